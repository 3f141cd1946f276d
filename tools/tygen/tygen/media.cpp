/*
 * Produces test video and audio by running ffmpeg, keeps the results in a cache directory, and
 * cuts the bytes into pictures and frames. LoadVideo and LoadAudio derive a file name from the
 * parameters, encode when no such file exists, then read and parse the file, so new and cached
 * streams take the same path. New files are built under a temporary name and renamed, which makes
 * a file's presence under its final name the sign that it is complete. Pulldown video and
 * CRC-protected audio are made by rewriting the bytes of an ordinary encode. Failures return false
 * and put a text in the optional error string.
 */
#include "tygen/media.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/run_process.h"
#include "tygen/layer2_crc.h"

namespace velmora::tygen {
namespace {

// Bump when the encoding commands change, so stale cache entries are not used.
constexpr const char* kCacheVersion = "v1";

// A null error pointer means the caller does not want the text.
std::string Fail(std::string* error, std::string text) {
    if (error) *error = text;
    return text;
}

// A name in the cache directory unique to this process, renamed into place
// when complete so parallel test processes never see a half-written file.
std::filesystem::path TempBeside(const std::filesystem::path& p) {
    // The process id separates processes and the atomic counter separates calls within one. The
    // suffix follows the extension, so ffmpeg cannot tell the format from the name and the
    // commands below must pass -f.
    static std::atomic<unsigned> counter{0};
    return p.string() + ".part." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

// The temporary file lies in the target's directory, so the rename stays within one file system
// and replaces an existing target in one step. When two processes make the same entry, the later
// rename wins and readers see one whole file or the other.
bool MoveIntoPlace(const std::filesystem::path& tmp, const std::filesystem::path& target, std::string* error) {
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        Fail(error, "cannot rename into " + target.string());
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error) {
    std::filesystem::path tmp = TempBeside(path);
    {
        // The inner block destroys the stream, and so closes the file, before the rename publishes
        // it.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            Fail(error, "cannot write " + tmp.string());
            return false;
        }
    }
    return MoveIntoPlace(tmp, path, error);
}

bool EnsureDir(const std::filesystem::path& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // create_directories also returns false when the directory already exists, so the error code
    // decides.
    if (ec) {
        Fail(error, "cannot create the cache directory " + dir.string() + ": " + ec.message());
        return false;
    }
    return true;
}

// Runs ffmpeg into a temporary file, then moves it to `target`.
bool EncodeInto(std::vector<std::string> argv, const std::filesystem::path& target, std::string* error) {
    std::filesystem::path tmp = TempBeside(target);
    // The output path must be the last argument; callers end argv with the output options and
    // leave the path out. argv is a copy, so the caller's list stays as it was.
    argv.push_back(tmp.string());
    ProcessOptions options;
    options.mergeOutput = true;
    ProcessResult run = RunProcess(argv, options);
    if (!run.Succeeded()) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        // A process that never started has no outcome or output to quote, so its start error is
        // reported instead.
        Fail(error, run.started ? argv[0] + " failed (" + run.Outcome() + "): " + run.out : run.error);
        return false;
    }
    return MoveIntoPlace(tmp, target, error);
}

}  // namespace

// Ticks of a 90 kHz clock: 90000 / 25 = 3600, and 90000 * 1001 / 30000 = 3003.
uint32_t FrameTicks(VideoRate rate) { return rate == VideoRate::k25 ? 3600 : 3003; }

uint32_t AudioFrameTicks(AudioCoding coding, uint32_t sampleRate) {
    if (sampleRate == 0) return 0;
    // Multiplying first keeps the precision, and 1536 * 90000 still fits in 32 bits. At 48000 Hz
    // this gives 2880 for AC-3 and 2160 for Layer II; at 44100 Hz the division truncates, Layer II
    // giving 2351.
    return (coding == AudioCoding::kAc3 ? 1536u : 1152u) * 90000u / sampleRate;
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        Fail(error, "cannot open " + path.string());
        return false;
    }
    f.seekg(0, std::ios::end);
    // The length comes from seeking to the end. An empty file reads successfully as an empty
    // vector, which the parsers here then refuse.
    auto size = f.tellg();
    f.seekg(0);
    out.resize(static_cast<size_t>(size));
    f.read(reinterpret_cast<char*>(out.data()), size);
    if (!f) {
        Fail(error, "cannot read " + path.string());
        return false;
    }
    return true;
}

uint32_t Ac3FrameBytes(std::span<const uint8_t> h) {
    static constexpr uint32_t kRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    static constexpr uint32_t kWords44[19] = {69, 87, 104, 121, 139, 174, 208, 243, 278, 348, 417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
    if (h.size() < 5 || h[0] != 0x0B || h[1] != 0x77) return 0;
    // Byte 4 follows the two sync bytes and a two-byte CRC. Its top two bits select the sample
    // rate and the low six the frame size, two codes for each of the 19 bit rates, hence the limit
    // of 38.
    uint32_t fscod = h[4] >> 6, code = h[4] & 0x3F;
    if (code >= 38) return 0;
    switch (fscod) {
        // A frame is 1536 samples, 32 ms at 48 kHz, so kbit/s times 4 gives bytes: 192 kbit/s
        // makes 768.
        case 0: return kRates[code / 2] * 4;
        // At 44.1 kHz the length is no whole number of words, so the odd code of a pair is one
        // 16-bit word longer: code 20 gives 417 words or 834 bytes, code 21 gives 836.
        case 1: return (kWords44[code / 2] + (code & 1)) * 2;
        // At 32 kHz a frame lasts 48 ms, hence 6 bytes per kbit/s.
        case 2: return kRates[code / 2] * 6;
        default: return 0;
    }
}

// Scans once for start codes. Headers are held back until their picture arrives, and a picture's
// size is known only when the next one begins or the scan ends. The pictures therefore cover the
// data from byte 0 without gaps. Size and frame rate are taken from the first sequence header, and
// only while width is 0, so pass a fresh stream.
bool ParseVideo(VideoStream& s, std::string* error) {
    s.pictures.clear();
    const auto& d = s.data;
    long headerStart = -1;   // start of sequence/GOP headers waiting for their picture
    bool pendingSeq = false, pendingClosed = false;
    bool progressiveSequence = false;
    size_t end = d.size();
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        uint8_t code = d[i + 3];
        if (code == 0xB7) {  // sequence end: not part of any picture
            end = i;
            break;
        }
        if (code == 0xB3) {
            // A header cut off by the end of the data stops the scan; end stays at the data size,
            // so its bytes remain with the last picture.
            if (i + 11 >= d.size()) break;
            if (s.width == 0) {
                // Two 12-bit numbers share three bytes: 2D 01 E0 gives width 0x2D0 = 720 and
                // height 0x1E0 = 480.
                s.width = (uint32_t(d[i + 4]) << 4) | (d[i + 5] >> 4);
                s.height = (uint32_t(d[i + 5] & 0x0F) << 8) | d[i + 6];
                s.frameRateCode = d[i + 7] & 0x0F;
            }
            // Only the first waiting header sets the start, so a sequence header followed by a GOP
            // header counts from the sequence header.
            if (headerStart < 0) headerStart = static_cast<long>(i);
            pendingSeq = true;
        } else if (code == 0xB8) {
            if (i + 7 >= d.size()) break;
            if (headerStart < 0) headerStart = static_cast<long>(i);
            // The 25-bit time code takes bytes 4 to 6 and the top bit of byte 7; closed_gop is the
            // bit after it.
            pendingClosed = (d[i + 7] & 0x40) != 0;
        } else if (code == 0x00) {
            if (i + 5 >= d.size()) break;
            VideoPicture p;
            p.offset = headerStart >= 0 ? static_cast<size_t>(headerStart) : i;
            p.headerBytes = i - p.offset;
            // temporal_reference has ten bits: all of byte 4 and the top two of byte 5. The
            // three-bit coding type follows.
            p.temporalRef = (uint32_t(d[i + 4]) << 2) | (d[i + 5] >> 6);
            uint32_t t = (d[i + 5] >> 3) & 7;
            if (t < 1 || t > 3) {
                Fail(error, "video: picture of unknown coding type at byte " + std::to_string(i));
                return false;
            }
            p.type = "?IPB"[t];
            p.sequenceHeader = pendingSeq;
            // closedGop is reported only for a picture that also has a sequence header in front of
            // it.
            p.closedGop = pendingSeq && pendingClosed;
            // This picture's start, leading headers included, ends the one before it. The first
            // picture must start at byte 0, otherwise leading bytes would belong to no picture.
            if (!s.pictures.empty()) s.pictures.back().size = p.offset - s.pictures.back().offset;
            else if (p.offset != 0) {
                Fail(error, "video: stream does not begin with a header");
                return false;
            }
            s.pictures.push_back(p);
            headerStart = -1;
            pendingSeq = pendingClosed = false;
        } else if (code == 0xB5) {
            if (i + 8 >= d.size()) break;
            const uint8_t id = d[i + 4] >> 4;
            // The four-bit profile and level halves come first, which puts progressive_sequence at
            // 0x08 of byte 5.
            if (id == 1) progressiveSequence = (d[i + 5] & 0x08) != 0;
            if (id == 8 && !s.pictures.empty()) {
                // picture coding extension: top_field_first, repeat_first_field
                s.pictures.back().topFieldFirst = (d[i + 7] & 0x80) != 0;
                // In a progressive sequence this flag repeats whole frames, not a field, so it is
                // ignored there and Fields() stays 2.
                s.pictures.back().repeatFirstField = !progressiveSequence && (d[i + 7] & 0x02) != 0;
            }
        }
        // Together with the loop's own step this moves past the 00 00 01 prefix to the code byte.
        i += 2;
    }
    if (s.pictures.empty() || !s.pictures[0].sequenceHeader || s.pictures[0].type != 'I') {
        Fail(error, "video: stream does not begin with a sequence header and an I-picture");
        return false;
    }
    // The last picture has no follower; it runs to the sequence end code, or to the end of the
    // data when there is none.
    s.pictures.back().size = end - s.pictures.back().offset;
    return true;
}

// Works in two passes. The first checks the stream, changes the sequence fields and notes each
// picture's extension; the second sets the field flags, which need the sizes of all earlier
// groups. When it returns false the bytes may already be partly changed, so the caller must drop
// them, as LoadVideo does.
bool ApplyPulldown(std::vector<uint8_t>& d, std::string* error) {
    // Where each picture coding extension is, and the picture's place in
    // display order (its group's first display index + temporal_reference).
    struct Extension {
        size_t at;
        size_t group;
        uint32_t temporalRef;
    };
    std::vector<Extension> extensions;
    std::vector<uint32_t> groupSize;
    uint32_t temporalRef = 0;
    bool inPicture = false;
    for (size_t i = 0; i + 9 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const uint8_t code = d[i + 3];
        if (code == 0xB3) {
            // The low half of this byte is the frame rate code, 1 for 24000/1001 and 4 for
            // 30000/1001. The high half, the aspect ratio, is kept.
            if ((d[i + 7] & 0x0F) != 1) {
                Fail(error, "video: pulldown needs film-rate (24000/1001) pictures");
                return false;
            }
            d[i + 7] = static_cast<uint8_t>((d[i + 7] & 0xF0) | 4);  // 30000/1001
        } else if (code == 0xB8) {
            // temporal_reference restarts in each group, so every group header opens a new picture
            // count.
            groupSize.push_back(0);
        } else if (code == 0x00) {
            if (groupSize.empty()) {
                Fail(error, "video: a picture before the first group header");
                return false;
            }
            temporalRef = (uint32_t(d[i + 4]) << 2) | (d[i + 5] >> 6);
            ++groupSize.back();
            inPicture = true;
        } else if (code == 0xB5) {
            const uint8_t id = d[i + 4] >> 4;
            // With this bit left set, decoders would take repeat_first_field as a repeated frame.
            if (id == 1) d[i + 5] &= static_cast<uint8_t>(~0x08);  // progressive_sequence = 0
            if (id == 8 && inPicture) {
                // A progressive frame picture with frame prediction: the only
                // kind that may repeat a field in an interlaced sequence.
                if ((d[i + 6] & 0x03) != 3 || (d[i + 7] & 0x40) == 0 || (d[i + 8] & 0x80) == 0) {
                    Fail(error, "video: pulldown needs progressive frame pictures");
                    return false;
                }
                extensions.push_back({i, groupSize.size() - 1, temporalRef});
                // Only the first coding extension after a picture header is taken.
                inPicture = false;
            }
        }
        i += 2;
    }
    std::vector<uint32_t> groupBase(groupSize.size(), 0);
    // Running sum of the group sizes: groups of 12, 12 and 12 pictures get bases 0, 12 and 24.
    for (size_t g = 1; g < groupSize.size(); ++g) groupBase[g] = groupBase[g - 1] + groupSize[g - 1];
    for (const Extension& e : extensions) {
        // Four film pictures show 3 + 2 + 3 + 2 = 10 fields, which is five frames. The fields run
        // TBT, BT, BTB, TB, so each picture starts on the opposite parity to the one before it,
        // also where the pattern wraps.
        static constexpr uint8_t kFlags[4] = {0x82, 0x00, 0x02, 0x80};  // top_field_first 0x80, repeat_first_field 0x02
        // B-pictures are coded out of display order, so the position in the file will not do. In
        // the second group of 12, temporal reference 2 is display picture 14, and 14 % 4 = 2
        // selects 0x02.
        const uint32_t display = groupBase[e.group] + e.temporalRef;
        d[e.at + 7] = static_cast<uint8_t>((d[e.at + 7] & ~0x82) | kFlags[display % 4] | 0x01);  // chroma_420_type = 1
    }
    if (extensions.empty()) {
        Fail(error, "video: no picture coding extensions to mark for pulldown");
        return false;
    }
    return true;
}

// Steps from frame to frame by the length in each header and never searches for a sync word.
// coding must be set beforehand, since it selects the header format. The rates are overwritten at
// each frame, so the last frame's values remain.
bool ParseAudio(AudioStream& s, std::string* error) {
    s.frames.clear();
    const auto& d = s.data;
    size_t pos = 0;
    // Fewer than 8 bytes at the end are ignored, which also keeps the header reads below within
    // the data.
    while (pos + 8 <= d.size()) {
        std::span<const uint8_t> at(d.data() + pos, d.size() - pos);
        uint32_t len = 0;
        if (s.coding == AudioCoding::kLayerII) {
            len = LayerIIFrameBytes(at);
            if (len) {
                // Byte 2 holds the bit rate index in its top four bits and the sample rate index
                // in the next two: 0xA4 means 192 kbit/s at 48000 Hz.
                s.sampleRate = (at[2] >> 2 & 3) == 1 ? 48000 : ((at[2] >> 2 & 3) == 2 ? 32000 : 44100);
                static constexpr uint32_t kRates[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
                s.bitRate = kRates[at[2] >> 4];
                // The protection bit is inverted: 0 means a CRC is present.
                s.crc = (at[1] & 1) == 0;
            }
        } else {
            len = Ac3FrameBytes(at);
            if (len) {
                uint32_t fscod = at[4] >> 6;
                s.sampleRate = fscod == 0 ? 48000 : (fscod == 1 ? 44100 : 32000);
                static constexpr uint32_t kRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
                s.bitRate = kRates[(at[4] & 0x3F) / 2];
            }
        }
        if (len == 0 || pos + len > d.size()) {
            // A partial frame at the very end is left out; anything else is damage.
            if (len != 0) break;
            Fail(error, "audio: no frame header at byte " + std::to_string(pos));
            return false;
        }
        s.frames.push_back({pos, len});
        pos += len;
    }
    if (s.frames.empty()) {
        Fail(error, "audio: no frames");
        return false;
    }
    return true;
}

bool LoadVideo(const VideoParams& params, const std::filesystem::path& cacheDir, VideoStream& out, std::string* error) {
    if (!EnsureDir(cacheDir, error)) return false;
    bool pal = params.rate == VideoRate::k25;
    const bool program = !params.program.empty();
    if (params.pulldown && (pal || program)) {
        Fail(error, "video: pulldown is made at 29.97 Hz from the test clip only");
        return false;
    }
    // Whatever changes the encoded bytes has to show in this name, or a wrong cache entry would be
    // taken. The defaults give video-2997-20s-v1.m2v. With a programme its key replaces the
    // seconds, which are then unused.
    std::string name = std::string("video-") + (pal ? "25" : (params.pulldown ? "2997-pulldown" : "2997")) + "-" +
                       (program ? "program-" + ProgramKey(params.program) : std::to_string(params.seconds) + "s") + "-" +
                       kCacheVersion + ".m2v";
    // Clearing the stream also zeroes the width, without which ParseVideo would keep the old
    // dimensions.
    out = VideoStream{};
    out.path = cacheDir / name;
    if (!std::filesystem::exists(out.path)) {
        std::string src = std::string("testsrc2=size=") + (pal ? "720x576:rate=25" : "720x480:rate=30000/1001") +
                          ":duration=" + std::to_string(params.seconds);
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", src};
        if (program)
            argv = {"ffmpeg", "-nostdin", "-v", "error", "-filter_complex",
                    ProgramVideoGraph(params.program, params.rate, 720, pal ? 576 : 480), "-map", "[v]"};
        if (params.pulldown) {
            // Film pictures, coded progressive; their field flags are set below.
            argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=720x480:rate=24000/1001:duration=" + std::to_string(params.seconds),
                    "-c:v", "mpeg2video", "-b:v", "3M", "-maxrate", "6M", "-bufsize", "1835k", "-g", "12", "-bf", "2",
                    "-aspect", "4:3", "-pix_fmt", "yuv420p", "-f", "mpeg2video", "-y"};
        } else {
            // Interlaced coding, top field first, with a group of about half a second at either
            // rate: 12 pictures at 25 Hz, 15 at 29.97 Hz.
            argv.insert(argv.end(), {"-c:v", "mpeg2video", "-b:v", "3M", "-maxrate", "6M", "-bufsize", "1835k",
                                     "-flags", "+ilme+ildct", "-top", "1", "-g", pal ? "12" : "15", "-bf", "2",
                                     "-aspect", "4:3", "-pix_fmt", "yuv420p", "-f", "mpeg2video", "-y"});
        }
        if (!params.pulldown) {
            if (!EncodeInto(argv, out.path, error)) return false;
        } else {
            // The film encode is only an intermediate step, so it gets a temporary name; the cache
            // name appears once the flags are written.
            const std::filesystem::path film = TempBeside(out.path);
            std::vector<uint8_t> es;
            bool ok = EncodeInto(argv, film, error) && ReadWholeFile(film, es, error) && ApplyPulldown(es, error) &&
                      WriteFileAtomically(out.path, es, error);
            std::error_code ec;
            // Runs after success and failure alike. The error code overload keeps a missing file
            // from throwing.
            std::filesystem::remove(film, ec);
            if (!ok) return false;
        }
    }
    if (!ReadWholeFile(out.path, out.data, error)) return false;
    return ParseVideo(out, error);
}

bool LoadAudio(const AudioParams& params, const std::filesystem::path& cacheDir, AudioStream& out, std::string* error) {
    if (!EnsureDir(cacheDir, error)) return false;
    bool ac3 = params.coding == AudioCoding::kAc3;
    if (ac3 && params.crc) {
        Fail(error, "audio: CRC protection applies to Layer II only");
        return false;
    }
    const bool program = !params.program.empty();
    // The picture rate is part of a programme's name because the segment lengths in samples depend
    // on it. An example without a programme is audio-mp2-48000-192-crc-20s-v1.mp2.
    auto baseName = [&](bool crc) {
        const std::string length =
            program ? std::string("program-") + (params.rate == VideoRate::k25 ? "25-" : "2997-") + ProgramKey(params.program)
                    : std::to_string(params.seconds) + "s";
        return std::string("audio-") + (ac3 ? "ac3-" : "mp2-") + std::to_string(params.sampleRate) + "-" +
               std::to_string(params.bitRate) + (crc ? "-crc-" : "-") + length + "-" + kCacheVersion +
               (ac3 ? ".ac3" : ".mp2");
    };
    // The unprotected file is needed for both variants, since the CRC one is built from its
    // frames.
    std::filesystem::path plain = cacheDir / baseName(false);
    if (!std::filesystem::exists(plain)) {
        std::string src = "sine=frequency=1000:sample_rate=" + std::to_string(params.sampleRate) +
                          ":duration=" + std::to_string(params.seconds);
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", src};
        if (program)
            argv = {"ffmpeg", "-nostdin", "-v", "error", "-filter_complex",
                    ProgramAudioGraph(params.program, params.rate, params.sampleRate), "-map", "[a]"};
        argv.insert(argv.end(), {"-ac", ac3 ? "6" : "2", "-c:a", ac3 ? "ac3" : "mp2",
                                         "-b:a", std::to_string(params.bitRate) + "k", "-f", ac3 ? "ac3" : "mp2", "-y"});
        if (!EncodeInto(argv, plain, error)) return false;
    }
    out = AudioStream{};
    out.coding = params.coding;
    out.path = plain;
    if (params.crc) {
        out.path = cacheDir / baseName(true);
        if (!std::filesystem::exists(out.path)) {
            AudioStream src;
            src.coding = params.coding;
            // src.coding was set above because ParseAudio reads it to choose the header format.
            if (!ReadWholeFile(plain, src.data, error) || !ParseAudio(src, error)) return false;
            std::vector<uint8_t> prot, frame;
            prot.reserve(src.data.size());
            // Copies whole frames only, so a partial frame at the end of the plain file does not
            // reach the protected one.
            for (const auto& f : src.frames) {
                if (!ProtectLayerIIFrame(src.Bytes(f), frame, error)) return false;
                prot.insert(prot.end(), frame.begin(), frame.end());
            }
            if (!WriteFileAtomically(out.path, prot, error)) return false;
        }
    }
    if (!ReadWholeFile(out.path, out.data, error)) return false;
    if (!ParseAudio(out, error)) return false;
    // Checks what the headers say against the request, for cached files too. For AC-3 both crc
    // values are false here.
    if (out.sampleRate != params.sampleRate || out.bitRate != params.bitRate || out.crc != params.crc) {
        Fail(error, "audio: " + out.path.string() + " does not have the requested rates");
        return false;
    }
    return true;
}

}  // namespace velmora::tygen
