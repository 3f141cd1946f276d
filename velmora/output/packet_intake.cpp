// The intake of every writer: what the parser hands over is repaired here
// before the writer's AddPacket sees it - pictures realigned on their start
// codes, GOP time-code marker bits set, everything before the first
// I-picture dropped, PTS resets bridged, duplicate audio dropped and audio
// holes filled with silence.
#include <cstring>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/start_codes.h"
#include "velmora/core/job_context.h"
#include "velmora/output/output_writer.h"
#include "velmora/output/silent_frames.h"

namespace velmora {

namespace {

// Audio that fell back further than this is a reset, not a repeat.
constexpr uint32_t kRepeatWindow = 900001;
// Longest hole filled with silence; a longer gap is a jump in the recording,
// and seconds of silence there would put the audio file out of step.
constexpr uint32_t kMaxHoleTicks = 10 * 90000;
// Audio held for a reset the video never shows (about 45 s of frames).
constexpr size_t kMaxResetHeld = 2000;
// Zero bytes at the end of every Series2 picture (its PES header's length).
constexpr uint32_t kSeries2Padding = 16;

bool Earlier(uint32_t pts, uint32_t last, uint32_t window) {
    return static_cast<int64_t>(pts) < static_cast<int64_t>(last) - static_cast<int64_t>(window);
}

// Drops the first n payload bytes of a node.
void DropFront(MuxNode& node, uint32_t n) {
    if (n == 0) return;
    if (n > node.size) n = node.size;
    std::memmove(node.data.get(), node.data.get() + n, node.size - n);
    node.size -= n;
}

}  // namespace

void OutputWriter::AcceptPacket(MuxNodePtr node) {
    if (!node) return;
    if (node->type == kNodeVideo) {
        AcceptVideo(std::move(node));
    } else if (node->type == kNodeAudio) {
        AcceptAudio(std::move(node));
    }
}

void OutputWriter::AcceptVideo(MuxNodePtr node) {
    const uint32_t fd = stream().frameDuration;

    // A time stamp that falls back by more than ten frames is a reset: the
    // pictures continue four frame periods after the last one. A second reset
    // adds to the first, so the output never runs backwards.
    if (node->pts != kNoPts) {
        if (lastVideoIn == 0) lastVideoIn = node->pts;
        if (Earlier(node->pts, lastVideoIn, 10 * fd)) {
            resetOffset = lastVideoIn + resetOffset + 4 * fd - node->pts;
            ++videoResets_;
        }
        lastVideoIn = node->pts;
        node->pts += resetOffset;
    }

    ptrdiff_t found = FindStartPrefix(node->data.get(), node->size);
    // Lent bytes stay as they are only behind owned bytes that start on a
    // start code; otherwise the search (and what follows) needs them all.
    if (found != 0 && node->lent) {
        if (!OwnPayload(*node, &ctx.trace)) return;
        found = FindStartPrefix(node->data.get(), node->size);
    }
    uint32_t k = found > 0 ? static_cast<uint32_t>(found) : 0;

    if (!videoSeen_ || !heldVideo) {
        videoSeen_ = true;
        DropFront(*node, k);
        heldVideo = std::move(node);
        return;
    }

    // The bytes before the first start code end the held picture.
    if (k > 0) {
        if (k > 3) ctx.trace.Print("\n\nWARNING: Found a video skip that is > 3 @ %u\n", k);
        AppendToHeld(node->data.get(), k);
        DropFront(*node, k);
    }

    MuxNodePtr released = std::move(heldVideo);
    heldVideo = std::move(node);
    ReleaseVideo(std::move(released));
}

void OutputWriter::AppendToHeld(const uint8_t* bytes, uint32_t k) {
    // The bytes go in at the picture's end.
    if (!OwnPayload(*heldVideo, &ctx.trace)) return;
    MuxNode& held = *heldVideo;
    // A Series2 picture ends in the 16 zero bytes left where its PES header
    // was taken out; its own last bytes belong before them.
    uint32_t at = held.size;
    if (tivoType == RecorderFamily::kSeries2 && held.size >= kSeries2Padding) {
        const uint8_t* tail = held.data.get() + held.size - kSeries2Padding;
        bool zeros = true;
        for (uint32_t i = 0; i < kSeries2Padding && zeros; ++i) zeros = tail[i] == 0;
        if (zeros) at = held.size - kSeries2Padding;
    }
    const uint32_t after = held.size - at;
    if (k <= 3 && held.alloc - held.size >= k) {
        uint8_t* d = held.data.get();
        std::memmove(d + at + k, d + at, after);
        std::memcpy(d + at, bytes, k);
        held.size += k;
        return;
    }
    MuxNodePtr grown = NewVideoNode(held.size + k, held.pts, &ctx.trace, NodeFill::kNone);
    if (!grown) return;
    uint8_t* g = grown->data.get();
    std::memcpy(g, held.data.get(), at);
    std::memcpy(g + at, bytes, k);
    std::memcpy(g + at + k, held.data.get() + at, after);
    grown->kind = held.kind;
    grown->mark = held.mark;
    grown->srcOffset = held.srcOffset;
    heldVideo = std::move(grown);
}

void OutputWriter::ReleaseVideo(MuxNodePtr node) {
    // A picture with lent bytes keeps them when its owned bytes hold the
    // group header (of a sequence start) and the picture header: what is
    // read of it from here on.
    if (node->lent) {
        const uint8_t* d = node->data.get();
        const uint32_t size = node->size;
        bool headers = PictureType(d, size) != 0;
        if (headers && size >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == kCodeSequence) {
            const ptrdiff_t gop = FindStartCode(d, size, kCodeGop);
            headers = gop >= 0 && static_cast<size_t>(gop) + 5 < size;
        }
        if (!headers && !OwnPayload(*node, &ctx.trace)) return;
    }
    uint8_t* d = node->data.get();
    const uint32_t size = node->size;

    // Recorders clear the marker bit of the GOP time code; decoders want it set.
    if (size >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == kCodeSequence) {
        ptrdiff_t gop = FindStartCode(d, size, kCodeGop);
        if (gop >= 0 && static_cast<size_t>(gop) + 5 < size) {
            uint8_t& b = d[gop + 5];
            ctx.trace.Level(3, "Flag value = %d == %d\n", b, b & 0x08);
            b |= 0x08;
        }
    }

    // Nothing before the first I-picture, nor the B-pictures right after it
    // (their references lie before the stream's start).
    int type = PictureType(d, size);
    switch (startGate) {
    case StartGate::kBeforeFirstI:
        if (type != 1) return;
        startGate = StartGate::kLeadingB;
        break;
    case StartGate::kLeadingB:
        if (type == 3) return;
        startGate = StartGate::kOpen;
        break;
    default:
        break;
    }
    ++picturesIn_;
    AddPacket(std::move(node));
}

void OutputWriter::AcceptAudio(MuxNodePtr node) {
    const uint32_t window = 10 * stream().frameDuration;
    const uint32_t pts = node->pts;

    if (lastAudioIn == 0) lastAudioIn = pts;

    if (audioResetState == 0) {
        if (!Earlier(pts, lastAudioIn, window)) {
            lastAudioIn = pts;
            PassAudio(std::move(node));
            return;
        }
        if (lastAudioIn - pts < kRepeatWindow) {
            if (recentAudio_.Contains(pts)) {
                ctx.trace.Print("Dropping a repeated audio frame @ %s\n", FormatClockTime(pts).c_str());
                return;
            }
        } else {
            ctx.trace.Print("\nPTS Reset Detected... Correction in progress...\n");
            audioResetState = 1;
        }
    } else if (audioResetState == 2) {
        // Correcting; a further fall back waits for the video's next reset.
        if (Earlier(pts, lastAudioRaw_, window) && lastAudioRaw_ - pts >= kRepeatWindow) {
            ctx.trace.Print("\nPTS Reset Detected... Correction in progress...\n");
            audioResetState = 1;
        } else {
            lastAudioRaw_ = pts;
            node->pts = pts + resetOffset;
            PassAudio(std::move(node));
            return;
        }
    }

    // The reset is seen on the audio side; hold the audio until the video
    // side has met it and knows the offset.
    if (videoResets_ == audioResets_) {
        resetHeld.Append(std::move(node));
        if (++resetHeldCount_ > kMaxResetHeld) {
            ctx.trace.Print("Audio time stamps fell back without the video; passing the held audio on unchanged.\n");
            ReleaseResetHeld(false);
        }
        return;
    }
    ReleaseResetHeld(true);
    audioResets_ = videoResets_;
    lastAudioRaw_ = pts;
    node->pts = pts + resetOffset;
    PassAudio(std::move(node));
    audioResetState = 2;
}

// `matched`: the video has met the reset, so the held audio takes its
// offset. Otherwise the audio fell back alone; it goes on under the offset
// already in force.
void OutputWriter::ReleaseResetHeld(bool matched) {
    resetHeldCount_ = 0;
    const bool shift = matched || audioResets_ > 0;
    while (MuxNodePtr held = resetHeld.PopFront()) {
        const uint32_t raw = held->pts;
        if (shift) {
            lastAudioRaw_ = raw;
            held->pts = raw + resetOffset;
        } else {
            lastAudioIn = raw;
        }
        if (matched && patchStarted_ && held->pts <= lastPatchedPts) {
            ctx.trace.Level(1, "Clipping overlapping Audio frames...\n");
            continue;
        }
        PassAudio(std::move(held));
    }
    if (!matched) audioResetState = shift ? 2 : 0;
}

bool RecentStamps::Contains(uint32_t pts) const {
    for (size_t i = Home(pts); uses_[i] != 0; i = (i + 1) & (kSlots - 1)) {
        if (keys_[i] == pts) return true;
    }
    return false;
}

void RecentStamps::Note(uint32_t pts) {
    if (count_ == kCapacity) {
        Drop(ring_[next_]);
    } else {
        ++count_;
    }
    ring_[next_] = pts;
    next_ = (next_ + 1) % kCapacity;
    size_t i = Home(pts);
    while (uses_[i] != 0 && keys_[i] != pts) i = (i + 1) & (kSlots - 1);
    keys_[i] = pts;
    ++uses_[i];
}

// One use of `pts` (held in the table) ends; an emptied slot is closed by
// moving later entries of its probe run back, so no lookup stops short.
void RecentStamps::Drop(uint32_t pts) {
    size_t i = Home(pts);
    while (keys_[i] != pts || uses_[i] == 0) i = (i + 1) & (kSlots - 1);
    if (--uses_[i] != 0) return;
    for (size_t j = (i + 1) & (kSlots - 1); uses_[j] != 0; j = (j + 1) & (kSlots - 1)) {
        const size_t home = Home(keys_[j]);
        // Entry j may fill the hole at i unless its home lies in (i, j].
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        keys_[i] = keys_[j];
        uses_[i] = uses_[j];
        uses_[j] = 0;
        i = j;
    }
}

void OutputWriter::PassAudio(MuxNodePtr node) {
    // The same frame twice (a repeated record or packet) would put the audio
    // file out of step by one frame.
    if (recentAudio_.Contains(node->pts)) {
        ctx.trace.Print("Dropping a repeated audio frame @ %s\n", FormatClockTime(node->pts).c_str());
        return;
    }
    recentAudio_.Note(node->pts);
    PatchHoles(std::move(node));
}

void OutputWriter::PatchHoles(MuxNodePtr node) {
    const uint32_t pts = node->pts;
    if (!patchStarted_) {
        patchStarted_ = true;
        lastPatchedPts = pts;
        SubmitAudio(std::move(node));
        return;
    }

    const bool hole = ctx.settings.patchAudio && audioFrameTicks != 0 &&
                      static_cast<uint32_t>(pts - lastPatchedPts - 1) > audioFrameTicks;
    const uint8_t* d = node->data.get();
    const bool ac3 = node->size > 0 && d[0] == 0x0B;
    int bitRate = 0;
    int sampleRate = 0;
    int crc = 0;
    if (hole) {
        // Every hole is reported at level 2, also those that cannot be filled
        // (AC-3, unknown recorder).
        LayerIIRates(d, node->size, bitRate, sampleRate);
        crc = node->size > 1 && d[1] == 0xFC ? 1 : 0;
        ctx.trace.Level(2, "Detected Tivo Type: %s\n", tivoType == RecorderFamily::kStandalone ? "Standalone" : "DTivo/Series2");
        ctx.trace.Level(2, "Bit rate == %d && freq = %d && doError = %d\n", bitRate, sampleRate, crc);
    }
    if (hole && (tivoType == RecorderFamily::kStandalone || tivoType == RecorderFamily::kDTivo || tivoType == RecorderFamily::kSeries2) && !ac3) {
        uint32_t header = 0;
        if (node->size >= 4) header = (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
        if (header != fillHeader_ || fillFrame_.empty()) {
            fillHeader_ = header;
            BuildSilentLayerII(d, node->size, fillFrame_);
        }
        if (fillFrame_.empty()) {
            ctx.trace.Print("Sorry... Could not patch the audio hole. Unknown audio info\n:\tType == %s && freq = %d && "
                            "bitrate = %d && err = %d\n",
                            tivoType == RecorderFamily::kStandalone ? "SATivo" : "DTivo", sampleRate, bitRate, crc);
        } else if (pts > lastPatchedPts && pts - lastPatchedPts > kMaxHoleTicks) {
            ctx.trace.Print("Audio gap of %u ticks after %s is too long to fill; left as it is.\n", pts - lastPatchedPts,
                            FormatClockTime(lastPatchedPts).c_str());
        } else if (pts > lastPatchedPts) {
            uint32_t n = (pts - lastPatchedPts) / audioFrameTicks - 1;
            ctx.trace.Print("\nAudDIFF: \t Need to add %u empty audio packets!\n", n);
            if (ctx.trace.at(2)) {
                ctx.trace.Print("AudDIFF: \t Last good Timestamp = %s\n", FormatClockTime(lastPatchedPts).c_str());
            }
            const uint32_t length = static_cast<uint32_t>(fillFrame_.size());
            for (uint32_t k = 1; k <= n; ++k) {
                uint32_t fillPts = lastPatchedPts + k * audioFrameTicks;
                if (ctx.trace.at(2)) {
                    ctx.trace.Print("AudDIFF: \t Fill PTS %u == %s\n", fillPts, FormatClockTime(fillPts).c_str());
                }
                MuxNodePtr fill = NewAudioNode(length, fillPts, &ctx.trace, NodeFill::kNone);
                if (!fill) break;
                std::memcpy(fill->data.get(), fillFrame_.data(), length);
                recentAudio_.Note(fillPts);
                SubmitAudio(std::move(fill));
            }
            if (ctx.trace.at(2)) {
                ctx.trace.Print("AudDIFF: \t Next good Timestamp = %s\n", FormatClockTime(pts).c_str());
            }
            ctx.trace.Print("Successfully filled in the Audio hole!\n");
        }
    }

    lastPatchedPts = pts;
    SubmitAudio(std::move(node));
}

}  // namespace velmora
