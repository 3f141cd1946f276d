#include "recording_expect.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "common/clock_time.h"
#include "velmora/output/silent_frames.h"

namespace velmora::clitest {

namespace tg = velmora::tygen;

std::string MakeRecording(tg::GenOptions opts, const std::filesystem::path& path, Recording& out) {
    std::string error;
    opts.out = path;
    opts.overwrite = true;
    if (!tg::ResolveOptions(opts, &error)) return "options: " + error;
    if (!tg::Generate(opts, out.m, &error)) return "generate: " + error;
    out.path = path;
    if (!tg::ReadWholeFile(out.m.videoSource, out.video.data, &error) || !tg::ParseVideo(out.video, &error))
        return "video source: " + error;
    out.audio.coding = out.m.audio == "ac3" ? tg::AudioCoding::kAc3 : tg::AudioCoding::kLayerII;
    if (!tg::ReadWholeFile(out.m.audioSource, out.audio.data, &error) || !tg::ParseAudio(out.audio, &error))
        return "audio source: " + error;
    return "";
}

std::string GenerateRecording(const RecordingSpec& spec, const std::filesystem::path& path, Recording& out) {
    tg::GenOptions opts;
    opts.family = spec.family;
    opts.audio = spec.audio;
    opts.rate = spec.rate;
    opts.seconds = spec.seconds;
    opts.program = spec.program;
    opts.pulldown = spec.pulldown;
    for (const std::string& name : spec.faults) {
        tg::FaultRequest fault;
        std::string error;
        if (!tg::ParseFault(name, fault, &error)) return "fault " + name + ": " + error;
        opts.faults.push_back(fault);
    }
    return MakeRecording(std::move(opts), path, out);
}

std::vector<RecordingCase> MuxRecordings(RecordingSet set) {
    using F = tygen::Family;
    using A = tygen::AudioCoding;
    using R = tygen::VideoRate;
    static const RecordingCase kCases[] = {
        {"standalone_mp2_2997", F::kStandalone, A::kLayerII, R::k2997, ""},
        {"standalone_mp2_25", F::kStandalone, A::kLayerII, R::k25, ""},
        {"dtivo_mp2_2997", F::kDTivo, A::kLayerII, R::k2997, ""},
        {"dtivo_ac3_25", F::kDTivo, A::kAc3, R::k25, ""},
        {"series2_mp2_25", F::kSeries2, A::kLayerII, R::k25, ""},
        {"series2_ac3_2997", F::kSeries2, A::kAc3, R::k2997, ""},
        {"reset", F::kDTivo, A::kLayerII, R::k2997, "pts-reset"},
        {"reset_ac3", F::kSeries2, A::kAc3, R::k2997, "pts-reset"},
        {"hole", F::kDTivo, A::kLayerII, R::k2997, "audio-hole"},
        {"hole_standalone", F::kStandalone, A::kLayerII, R::k2997, "audio-hole"},
        {"dup", F::kSeries2, A::kLayerII, R::k2997, "audio-dup"},
        {"midgop", F::kDTivo, A::kLayerII, R::k2997, "mid-gop-start"},
        {"split", F::kDTivo, A::kLayerII, R::k2997, "split-start-code"},
        {"bad", F::kDTivo, A::kAc3, R::k2997, "bad-chunk"},
        {"repeat", F::kStandalone, A::kLayerII, R::k2997, "repeat-chunk"},
    };
    std::vector<RecordingCase> out;
    for (const RecordingCase& c : kCases) {
        const bool damaged = c.fault[0] != '\0';
        if (set == RecordingSet::kAll || damaged == (set == RecordingSet::kDamaged)) out.push_back(c);
    }
    return out;
}

SuiteRecording::SuiteRecording() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-suite-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a directory";
        return;
    }
    dir = pattern;
    path = dir / "x.ty";
    tg::GenOptions o;
    o.family = tg::Family::kDTivo;
    o.seconds = 4;
    error = MakeRecording(o, path, rec);
}

SuiteRecording::~SuiteRecording() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

namespace {

// Chunks the checkNumRecs rule refuses: part headers, bad and empty chunks.
std::set<uint64_t> RefusedChunks(const tg::Manifest& m) {
    std::set<uint64_t> s;
    for (const auto& p : m.partHeaders) s.insert(p.chunk);
    for (const auto& f : m.faults)
        if (f.kind == "bad-chunk" || f.kind == "empty-chunk") s.insert(static_cast<uint64_t>(f.chunk));
    return s;
}

// Refused chunks that are damage (the inserted bad and empty chunks).
std::set<uint64_t> DamagedChunks(const tg::Manifest& m) {
    std::set<uint64_t> s;
    for (const auto& f : m.faults)
        if (f.kind == "bad-chunk" || f.kind == "empty-chunk") s.insert(static_cast<uint64_t>(f.chunk));
    return s;
}

// An item starting in chunk `from` whose successor starts in chunk `to` is
// hit by damage in (from, to], or when its own chunk is damaged.
bool Hit(const std::set<uint64_t>& damaged, uint64_t from, uint64_t to) {
    if (damaged.count(from)) return true;
    auto it = damaged.upper_bound(from);
    return it != damaged.end() && *it <= to;
}

// Chunks the sequencing checks reject.
std::set<uint64_t> RejectedChunks(const tg::Manifest& m) {
    std::set<uint64_t> s;
    for (const auto& f : m.faults)
        if (f.kind == "repeat-chunk" || f.kind == "foreign-chunk" || f.kind == "no-byte-count")
            s.insert(static_cast<uint64_t>(f.chunk));
    return s;
}

ptrdiff_t FirstPrefix(const std::vector<uint8_t>& b) {
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return static_cast<ptrdiff_t>(i);
    return -1;
}

int PictureCoding(const std::vector<uint8_t>& b) {
    for (size_t i = 0; i + 5 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) return (b[i + 5] >> 3) & 7;
    return 0;
}

uint32_t Ms(uint32_t pts) { return ParseClockTime(FormatClockTime(pts)); }

}  // namespace

DamageLoss LossAround(const tg::Manifest& m, const std::set<uint64_t>& damaged) {
    DamageLoss loss;
    if (damaged.empty()) return loss;
    const auto& pics = m.pictures;
    bool resync = false, leadingB = false;
    for (size_t i = 0; i < pics.size(); ++i) {
        const uint64_t next = i + 1 < pics.size() ? pics[i + 1].chunk : UINT64_MAX;
        if (Hit(damaged, pics[i].chunk, next)) {
            loss.pictures.insert(pics[i].index);
            resync = true;
            leadingB = false;
        } else if (resync) {
            if (pics[i].type == 'I') {
                resync = false;
                leadingB = !pics[i].closedGop;
            } else {
                loss.pictures.insert(pics[i].index);
            }
        } else if (leadingB) {
            if (pics[i].type == 'B')
                loss.pictures.insert(pics[i].index);
            else
                leadingB = false;
        }
    }
    const auto& frames = m.audioFrames;
    for (size_t j = 0; j < frames.size(); ++j) {
        const uint64_t next = j + 1 < frames.size() ? frames[j + 1].chunk : UINT64_MAX;
        if (Hit(damaged, frames[j].chunk, next)) loss.audioFrames.insert(frames[j].index);
    }
    return loss;
}

ExpectedRun Expect(const Recording& r, const RunSettings& s) {
    const tg::Manifest& m = r.m;
    ExpectedRun e;
    std::set<uint64_t> refused = RefusedChunks(m), rejected = RejectedChunks(m);
    uint64_t total = m.chunkCount;

    // The analysis takes ten chunks that pass the record-count rule, then
    // the loop reads until the counter (starting at 10) meets the limit.
    uint64_t c = s.startChunk, good = 0;
    while (c < total && good < 10) {
        if (!refused.count(c)) ++good;
        ++c;
    }
    uint64_t analysisEnd = c;
    if (s.chunkLimit != 0)
        e.endChunk = std::min<uint64_t>(total, analysisEnd + (s.chunkLimit > 10 ? s.chunkLimit - 10 : 0));
    else
        e.endChunk = total;
    // A short last piece is not a chunk.
    bool shortLast = !m.FaultsOf("short-last-chunk").empty();
    uint64_t lastWhole = shortLast ? total - 1 : total;
    for (uint64_t k = s.startChunk; k < std::min(e.endChunk, lastWhole); ++k)
        if (refused.count(k) || rejected.count(k)) e.badChunks.push_back(k * tg::kChunkSize);
    uint64_t parsedEnd = std::min(e.endChunk, lastWhole);
    auto parsed = [&](uint64_t chunk) { return chunk >= s.startChunk && chunk < parsedEnd; };

    // Video: from the first picture that begins with a sequence header; the
    // last picture begun is never finished.
    // Around damaged chunks the parser drops what it cannot complete.
    std::set<uint64_t> damaged;
    for (uint64_t k : DamagedChunks(m))
        if (parsed(k)) damaged.insert(k);
    const DamageLoss loss = LossAround(m, damaged);
    std::vector<const tg::ManifestPicture*> pics;
    for (const auto& p : m.pictures)
        if (parsed(p.chunk) && !loss.pictures.count(p.index)) pics.push_back(&p);
    size_t first = 0;
    while (first < pics.size() && !pics[first]->sequenceHeader) ++first;
    // First video time stamp of the analysis: the first sequence-header picture within it.
    for (size_t i = first; i < pics.size(); ++i)
        if (pics[i]->sequenceHeader && pics[i]->chunk < analysisEnd) {
            e.firstVidPTS = pics[i]->pts;
            break;
        }
    std::map<uint32_t, int64_t> splitBytes;  // picture index -> bytes of the previous picture it carries
    for (const auto* f : m.FaultsOf("split-start-code"))
        splitBytes[static_cast<uint32_t>(f->picture)] = f->count;
    bool series2 = m.family == "series2";
    std::vector<ExpectedNode> raw;
    for (size_t i = first; i + 1 < pics.size(); ++i) {
        const tg::ManifestPicture& p = *pics[i];
        auto bytes = r.video.Bytes(r.video.pictures.at(p.source));
        ExpectedNode n;
        n.pts = p.pts;
        // Bytes of the previous picture that tygen moved into this one's first record.
        if (auto it = splitBytes.find(p.index); it != splitBytes.end() && i > 0) {
            auto prev = r.video.Bytes(r.video.pictures.at(pics[i - 1]->source));
            n.bytes.insert(n.bytes.end(), prev.end() - it->second, prev.end());
        }
        size_t keep = bytes.size();
        if (auto it = splitBytes.find(pics[i + 1]->index); it != splitBytes.end()) keep -= it->second;
        n.bytes.insert(n.bytes.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(keep));
        raw.push_back(std::move(n));
    }
    // The intake: alignment on the first start code, bytes before it back to
    // the picture before; then the gate from the first I-picture on. A
    // Series2 picture keeps its 16 zero bytes (where its PES header was) as
    // its last bytes: what moves back goes in front of them, so the picture
    // data stays whole.
    std::vector<ExpectedNode> aligned;
    for (ExpectedNode& n : raw) {
        ptrdiff_t k = FirstPrefix(n.bytes);
        if (k < 0) k = 0;
        if (aligned.empty()) {
            n.bytes.erase(n.bytes.begin(), n.bytes.begin() + k);
        } else if (k > 0) {
            aligned.back().bytes.insert(aligned.back().bytes.end(), n.bytes.begin(), n.bytes.begin() + k);
            n.bytes.erase(n.bytes.begin(), n.bytes.begin() + k);
        }
        aligned.push_back(std::move(n));
    }
    if (series2)
        for (ExpectedNode& n : aligned) n.bytes.insert(n.bytes.end(), 16, 0);
    // Pictures after a time stamp reset continue four frame periods after the last one.
    uint32_t resetOffset = 0, lastIn = 0;
    int gate = 0;
    for (ExpectedNode& n : aligned) {
        if (lastIn == 0) lastIn = n.pts;
        if (int64_t{n.pts} < int64_t{lastIn} - 10 * int64_t{m.frameTicks}) resetOffset = 4 * m.frameTicks - n.pts + lastIn;
        lastIn = n.pts;
        n.pts += resetOffset;
        int type = PictureCoding(n.bytes);
        if (gate == 0) {
            if (type != 1) continue;
            gate = 1;
        } else if (gate == 1) {
            if (type == 3) continue;
            gate = 2;
        }
        e.video.push_back(std::move(n));
    }

    // Audio: every frame begun in the chunks read, but the last three (one
    // still gathering, one pending, one held) never leave the parser.
    std::vector<const tg::ManifestAudioFrame*> frames;
    for (const auto& f : m.audioFrames)
        if (parsed(f.chunk) && !loss.audioFrames.count(f.index)) frames.push_back(&f);
    if (frames.size() >= 3)
        frames.resize(frames.size() - 3);
    else
        frames.clear();
    // The reference values of the analysis.
    for (const auto& f : m.audioFrames)
        if (f.chunk >= s.startChunk && f.chunk < analysisEnd) {
            e.standardFrameLength = std::max(e.standardFrameLength, f.size);
            e.standardAudioSize = std::max(e.standardAudioSize, f.size + m.audioHeaderLen);
        }
    bool ac3 = m.audio == "ac3";
    uint32_t rate = m.sampleRate;
    uint32_t frameDur = (ac3 ? 1536u : 1152u) * 90000u / rate;
    size_t a = 0;
    // The early-audio gate: frames more than half a frame before the first picture are dropped.
    while (a < frames.size() && e.firstVidPTS != 0xFFFFFFFF && e.firstVidPTS > frames[a]->pts &&
           2 * uint64_t{e.firstVidPTS - frames[a]->pts} > frameDur)
        ++a;
    // Audio stamps after a reset move by the video's offset.
    uint32_t audioResetFrame = 0xFFFFFFFF;
    for (const auto* f : m.FaultsOf("pts-reset")) audioResetFrame = static_cast<uint32_t>(f->audioFrame);
    uint32_t lastPatched = 0;
    bool started = false;
    for (; a < frames.size(); ++a) {
        const tg::ManifestAudioFrame& f = *frames[a];
        if (f.duplicate) continue;
        auto bytes = r.audio.Bytes(r.audio.frames.at(f.source));
        ExpectedNode n;
        n.bytes.assign(bytes.begin(), bytes.end());
        n.pts = f.pts + (f.index >= audioResetFrame ? resetOffset : 0);
        if (started && s.patchAudio && !ac3 && n.pts - lastPatched - 1 > m.audioFrameTicks &&
            n.pts > lastPatched) {
            uint32_t holes = (n.pts - lastPatched) / m.audioFrameTicks - 1;
            std::vector<uint8_t> silent;
            BuildSilentLayerII(n.bytes.data(), n.bytes.size(), silent);
            for (uint32_t k = 1; k <= holes; ++k) {
                ExpectedNode fill;
                fill.fill = true;
                fill.pts = lastPatched + k * m.audioFrameTicks;
                fill.bytes.assign(n.bytes.size(), 0);
                std::memcpy(fill.bytes.data(), silent.data(), std::min(silent.size(), fill.bytes.size()));
                e.audio.push_back(std::move(fill));
            }
        }
        started = true;
        lastPatched = n.pts;
        e.audio.push_back(std::move(n));
    }
    return e;
}

std::vector<uint8_t> Concat(const std::vector<ExpectedNode>& nodes) {
    std::vector<uint8_t> out;
    for (const ExpectedNode& n : nodes) out.insert(out.end(), n.bytes.begin(), n.bytes.end());
    return out;
}

std::vector<std::vector<ExpectedNode>> Stretches(const std::vector<ExpectedNode>& nodes,
                                                 const std::vector<CutSpan>& cuts) {
    // A kept packet belongs to the stretch after every cut that ended at or
    // before its time: the B-pictures that follow the key picture at a cut's
    // end in decode order lie inside that cut, but they do not start another
    // stretch.
    std::vector<std::vector<ExpectedNode>> out(cuts.size() + 1);
    for (const ExpectedNode& n : nodes) {
        uint32_t t = Ms(n.pts);
        bool inside = false;
        size_t stretch = 0;
        for (const CutSpan& c : cuts) {
            if (Ms(c.start) < t && t < Ms(c.end)) inside = true;
            if (Ms(c.end) <= t) ++stretch;
        }
        if (!inside) out[stretch].push_back(n);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::string SyncLine(int segment, uint32_t v, uint32_t a) {
    char buf[160];
    if (a < v) {
        uint32_t d = (v - a) / 90;
        std::snprintf(buf, sizeof buf, "\nA/V Sync Offset segment %d: %ums (i.e. plays %ums early!)\n", segment, d,
                      d);
    } else {
        uint32_t d = (a - v) / 90;
        std::snprintf(buf, sizeof buf, "\nA/V Sync Offset segment %d: -%ums (i.e. plays %ums late!)\n", segment, d,
                      d);
    }
    return buf;
}

}  // namespace velmora::clitest
