// Builds the committed seed corpora from tygen recordings (and writes the
// hand-made seeds of the small readers). Chunks are shrunk so a seed holds
// several of them: every record keeps its header and the start of its
// payload (where the start codes, PES headers and frame headers are), and
// its size field is rewritten to match.
//
//   make_seeds OUTDIR FILE...   (.ty/.tmf recordings, .key key files,
//                               .mpg/.vob program streams)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <iterator>
#include <string>
#include <vector>

#include "common/key_file.h"
#include "common/ty_chunk.h"
#include "fuzz/targets/rig.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/ty_parser.h"

namespace fs = std::filesystem;
using namespace velmora;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteSeed(const fs::path& dir, const std::string& name, const Bytes& b) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A cut file as the editor saves it, for the whole-job seeds.
const char kSavedCut[] =
    "# This cut file created by the Velmora Quillcut...\n\n"
    "00:00:00.000   00:01:10.010     -1   -1\n"
    "00:12:05.315   00:15:40.002     -1    3\n"
    "01:00:00.000   13:15:21.858      5   -1\n"
    "# Chapters!\nCHAP:00:05:00.000\nCHAP:00:20:00.500\n# Done!\n";

// A whole-job seed: option byte, cut file, then the recording's pieces.
void JobSeed(const fs::path& outDir, const std::string& name, uint8_t options, const std::string& cut,
             const uint8_t* pieces, size_t n) {
    Bytes seed{options};
    seed.insert(seed.end(), cut.begin(), cut.end());
    seed.insert(seed.end(), fuzz::kChunkMark.begin(), fuzz::kChunkMark.end());
    seed.insert(seed.end(), pieces, pieces + n);
    WriteSeed(outDir / "process_file", name, seed);
}


struct Caps {
    uint32_t picture;  // video records that start a picture (subtypes 6, 7, 10, 11)
    uint32_t video;    // other video records
    uint32_t audio;
    uint32_t other;
};

// A chunk with every payload cut to its cap.
Bytes Shrink(const uint8_t* c, const Caps& caps) {
    uint32_t n = ChunkNumRecs(c, kChunkSize);
    if (checkNumRecs(c, kChunkSize) == 0) return Bytes(c, c + 64);  // a bad chunk stays bad
    Bytes out(c, c + 4 + 16 * n);
    Bytes payload;
    size_t src = 4 + 16 * n;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* h = out.data() + 4 + 16 * i;
        TyRecord r = DecodeTyRecord(h);
        uint32_t len = r.payloadLength();
        uint32_t cap = r.isVideo() ? (r.subType == 6 || r.subType == 7 || r.subType >= 10 ? caps.picture : caps.video)
                       : r.isAudio() ? caps.audio
                                     : caps.other;
        uint32_t keep = std::min(len, cap);
        if (src + keep > kChunkSize) keep = 0;
        payload.insert(payload.end(), c + src, c + src + keep);
        src += len;
        if (!r.headerOnly) {
            h[0] = static_cast<uint8_t>(keep >> 12);
            h[1] = static_cast<uint8_t>(keep >> 4);
            h[2] = static_cast<uint8_t>((keep & 0xF) << 4 | r.subType);
        }
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void Join(Bytes& seed, const Bytes& piece, bool first) {
    if (!first) seed.insert(seed.end(), fuzz::kChunkMark.begin(), fuzz::kChunkMark.end());
    seed.insert(seed.end(), piece.begin(), piece.end());
}

// The values the start-up analysis finds, for the option bytes.
struct Found {
    RecorderFamily tivoType = RecorderFamily::kUnknown;
    AudioCoding audioType = AudioCoding::kLayerII;
    bool is25Hz = false;
    uint32_t firstVidPTS = 0xFFFFFFFF, audioDiff = 0, frameLength = 0;
};

Found Analyse(const Bytes& ty) {
    Settings s;
    JobContext ctx(s);
    TyParser parser(ctx);
    std::vector<std::span<const uint8_t>> pieces;
    for (size_t at = 0; at < ty.size(); at += kChunkSize)
        pieces.emplace_back(ty.data() + at, std::min(kChunkSize, ty.size() - at));
    fuzz::PieceSource in(pieces, false);
    Found f;
    if (parser.Startup(in) != 0) return f;
    f.tivoType = parser.tivoType;
    f.audioType = parser.audioType;
    f.is25Hz = parser.is25Hz;
    f.firstVidPTS = parser.firstVidPTS;
    f.audioDiff = parser.standardAudioDiff;
    f.frameLength = parser.standardFrameLength;
    return f;
}

// The ty stream of a container: the members after the first, in order.
Bytes TmfPayload(const Bytes& tmf) {
    Bytes out;
    if (tmf.size() < 512) return out;
    auto size = [&](size_t at) {
        uint64_t v = 0;
        for (size_t i = at + 124; i < at + 136; ++i)
            if (tmf[i] >= '0' && tmf[i] <= '7') v = v * 8 + (tmf[i] - '0');
        return v;
    };
    size_t next = 512 + (size(0) + 511) / 512 * 512;
    while (next + 512 <= tmf.size()) {
        uint64_t n = std::min<uint64_t>(size(next), tmf.size() - next - 512);
        out.insert(out.end(), tmf.begin() + next + 512, tmf.begin() + next + 512 + n);
        next += 512 + (n + 511) / 512 * 512;
    }
    return out;
}

// A container of the same shape as `tmf` with every member cut short.
Bytes ShrinkTmf(const Bytes& tmf) {
    Bytes out;
    size_t at = 0;
    bool first = true;
    while (at + 512 <= tmf.size()) {
        Bytes h(tmf.begin() + at, tmf.begin() + at + 512);
        uint64_t n = 0;
        for (size_t i = 124; i < 136; ++i)
            if (h[i] >= '0' && h[i] <= '7') n = n * 8 + (h[i] - '0');
        n = std::min<uint64_t>(n, tmf.size() - at - 512);
        uint64_t keep = first ? n : std::min<uint64_t>(n, 700 + out.size() % 900);
        std::snprintf(reinterpret_cast<char*>(h.data()) + 124, 12, "%011llo", static_cast<unsigned long long>(keep));
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), tmf.begin() + at + 512, tmf.begin() + at + 512 + keep);
        out.resize((out.size() + 511) / 512 * 512, 0);
        at += 512 + (n + 511) / 512 * 512;
        first = false;
    }
    return out;
}

void TySeeds(const fs::path& outDir, const fs::path& rec) {
    Bytes file = ReadAll(rec);
    std::string stem = rec.filename().string();
    if (rec.extension() == ".tmf") {
        WriteSeed(outDir / "tmf_stream", stem, ShrinkTmf(file));
        file = TmfPayload(file);
    }
    Found f = Analyse(file);
    if (f.tivoType == RecorderFamily::kUnknown) {
        std::fprintf(stderr, "%s: the analysis found no family; skipped\n", rec.c_str());
        return;
    }
    const size_t chunks = (file.size() + kChunkSize - 1) / kChunkSize;
    auto chunkAt = [&](size_t i) {
        Bytes c(kChunkSize, 0);
        size_t n = std::min(kChunkSize, file.size() - i * kChunkSize);
        std::memcpy(c.data(), file.data() + i * kChunkSize, n);
        return c;
    };

    // Start-up: the first twelve chunks, small payloads, full reads, for
    // the whole job; the start-up seed stops at the third good chunk. The
    // fuzzer joins chunks into longer inputs itself, while every seed byte
    // costs in each run made from it.
    const Caps small{160, 24, 64, 16};
    Bytes startup{1};
    Bytes startupSeed{1};
    int good = 0;
    for (size_t i = 0; i < std::min<size_t>(chunks, 12); ++i) {
        Bytes c = chunkAt(i);
        Bytes piece = Shrink(c.data(), small);
        Join(startup, piece, i == 0);
        if (good < 3) Join(startupSeed, piece, i == 0);
        if (checkNumRecs(c.data(), kChunkSize) != 0) ++good;
    }
    WriteSeed(outDir / "ty_startup", stem, startupSeed);
    {
        // The same chunks as a whole job: a different job per recording.
        static int job = 0;
        uint8_t options = static_cast<uint8_t>(job % 7 | (rec.extension() == ".tmf" ? 8 : 0) | (job % 2 ? 0x10 : 0));
        JobSeed(outDir, stem, options, job % 3 == 2 ? std::string() : std::string(kSavedCut), startup.data() + 1,
                startup.size() - 1);
        ++job;
    }
    {
        // The shrunk chunks must still tell the same story to the analysis.
        Bytes joined;
        auto pieces = fuzz::SplitPieces({startup.data() + 1, startup.size() - 1}, 64);
        for (auto p : pieces) {
            Bytes c(kChunkSize, 0);
            std::memcpy(c.data(), p.data(), std::min(p.size(), kChunkSize));
            joined.insert(joined.end(), c.begin(), c.end());
        }
        Found g = Analyse(joined);
        std::fprintf(stderr, "%s: family %d/%d audio %d/%d diff %u/%u first %u/%u\n", stem.c_str(), static_cast<int>(f.tivoType),
                     static_cast<int>(g.tivoType), static_cast<int>(f.audioType), static_cast<int>(g.audioType), f.audioDiff, g.audioDiff, f.firstVidPTS, g.firstVidPTS);
    }

    // Per family: a seed from every third chunk on, up to its first good
    // chunk (a bad chunk comes with the one after it), whole audio frames,
    // the option bytes as the analysis found them. One good chunk each, for
    // the reason above.
    static const char* kFamily[] = {"ty_chunks_standalone", "ty_chunks_dtivo", "ty_chunks_series2"};
    const Caps full{256, 32, 4000, 16};
    int made = 0;
    for (size_t start = 0; start < chunks; start += 3, ++made) {
        uint8_t flags = static_cast<uint8_t>((f.audioType == AudioCoding::kAc3 ? 1 : 0) | (f.is25Hz ? 2 : 0) | 4 | 0x40 |
                                             (made == 1 ? 3 << 3 : 0));
        Bytes seed{flags};
        for (int k = 0; k < 4; ++k) seed.push_back(static_cast<uint8_t>(f.firstVidPTS >> (8 * k)));
        seed.push_back(static_cast<uint8_t>(f.audioDiff / 90));
        seed.push_back(static_cast<uint8_t>(f.frameLength));
        seed.push_back(static_cast<uint8_t>(f.frameLength >> 8));
        seed.push_back(0);
        for (size_t i = start; i < chunks; ++i) {
            Bytes c = chunkAt(i);
            Join(seed, Shrink(c.data(), full), i == start);
            if (checkNumRecs(c.data(), kChunkSize) != 0) break;
        }
        WriteSeed(outDir / kFamily[static_cast<int>(f.tivoType)], stem + "-" + std::to_string(start), seed);
    }
}

// A key file with every key frame payload cut short (its length rewritten),
// and one whose key frames repeat until the sparse index has two entries.
void KeySeeds(const fs::path& outDir, const fs::path& key) {
    Bytes file = ReadAll(key);
    if (file.size() < kKeyMagicSize) return;
    std::vector<std::pair<KeyRecordHeader, Bytes>> frames, trailer;
    size_t at = kKeyMagicSize;
    while (at + kKeyHeaderSize <= file.size()) {
        KeyRecordHeader h = DecodeKeyRecordHeader(file.data() + at);
        size_t len = h.isBadChunk() ? 4 : h.length;
        if (at + kKeyHeaderSize + len > file.size()) break;
        Bytes payload(file.begin() + at + kKeyHeaderSize, file.begin() + at + kKeyHeaderSize + len);
        (h.isKeyFrame() ? frames : trailer).emplace_back(h, std::move(payload));
        at += kKeyHeaderSize + len;
    }
    auto build = [&](size_t count, size_t cap) {
        Bytes out(kKeyMagic, kKeyMagic + kKeyMagicSize);
        uint32_t no = 0;
        auto put = [&](KeyRecordHeader h, const Bytes& payload) {
            h.recordNo = no++;
            if (h.isKeyFrame() || h.isSourcePath()) h.length = static_cast<uint32_t>(payload.size());
            uint8_t head[kKeyHeaderSize];
            EncodeKeyRecordHeader(h, head);
            out.insert(out.end(), head, head + kKeyHeaderSize);
            out.insert(out.end(), payload.begin(), payload.end());
        };
        for (size_t i = 0; i < count && !frames.empty(); ++i) {
            const auto& [h, p] = frames[i % frames.size()];
            put(h, Bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min(cap, p.size()))));
        }
        for (const auto& [h, p] : trailer) put(h, p);
        return out;
    };
    std::string stem = key.filename().string();
    WriteSeed(outDir / "key_file", stem, build(std::min<size_t>(frames.size(), 4), 400));
    WriteSeed(outDir / "key_file", stem + "-index", build(60, 24));
}

// The start of a program stream (and a stretch from its middle, on a pack
// boundary), behind the option byte that picks how it is read.
void StreamSeeds(const fs::path& outDir, const fs::path& ps, int& n) {
    Bytes file = ReadAll(ps);
    static const uint8_t kOptions[] = {0x00, 0x20, 0x04, 0x08, 0x30, 0x14};
    std::string stem = ps.filename().string();
    auto slice = [&](size_t from, size_t len, const std::string& name) {
        if (from >= file.size()) return;
        Bytes seed{kOptions[n++ % std::size(kOptions)]};
        seed.insert(seed.end(), file.begin() + from, file.begin() + std::min(file.size(), from + len));
        WriteSeed(outDir / "vob_parser", name, seed);
    };
    slice(0, 65536, stem);
    JobSeed(outDir, stem, static_cast<uint8_t>(n % 7), n % 2 ? kSavedCut : "", file.data(),
            std::min<size_t>(file.size(), 65536));
    slice(file.size() / 2 / 2048 * 2048, 32768, stem + "-middle");
}

// Seeds of the small readers, written out here so they can be rebuilt.
void HandSeeds(const fs::path& outDir) {
    auto text = [&](const char* target, const char* name, const std::string& t) {
        WriteSeed(outDir / target, name, Bytes(t.begin(), t.end()));
    };
    // Cut files: as the editor saves them, and the other forms the reader takes.
    text("cut_file", "saved.cut",
         "# This cut file created by the Velmora Quillcut...\n\n"
         "00:00:00.000   00:01:10.010     -1   -1\n"
         "00:12:05.315   00:15:40.002     -1    3\n"
         "01:00:00.000   13:15:21.858      5   -1\n"
         "# Chapters!\nCHAP:00:05:00.000\nCHAP:00:20:00.500\n# Done!\n");
    text("cut_file", "forms.cut",
         "; raw ticks, commas, tabs, CRLF\r\n12345 67890\r\n100\t200 1 2\r\n"
         "01:00:00.000,01:05:00.000\r\nchap:00:10:00.000\r\nCHAP:nonsense\r\n00:00:01.000 00:00:02.000 7\r\n");
    text("cut_file", "bad-line.cut", "00:00:01.000   00:00:02.000\n   \nCHAP:00:00:03.000\n");
    text("cut_file", "long-line.cut", std::string(300, '1') + " 2\n" + std::string(254, '#') + "\n5 6\n");

    // Overlay bitmaps: a 720 x 480 8-bit picture with a few buttons, and
    // headers the reader must refuse.
    auto bmp = [](uint32_t w, int32_t h, uint16_t bits, uint32_t colours, bool shapes) {
        const uint32_t stride = (w * bits / 8 + 3) / 4 * 4;
        const uint32_t rows = static_cast<uint32_t>(h < 0 ? -h : h);
        const uint32_t offset = 54 + 4 * (colours != 0 ? colours : 256);
        Bytes b(offset + size_t{stride} * rows, 0);
        auto le = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        b[0] = 'B';
        b[1] = 'M';
        le(2, static_cast<uint32_t>(b.size()), 4);
        le(10, offset, 4);
        le(14, 40, 4);
        le(18, w, 4);
        le(22, static_cast<uint32_t>(h), 4);
        le(26, 1, 2);
        le(28, bits, 2);
        le(46, colours, 4);
        if (shapes) {
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    bool button = (y / 60) % 2 == 1 && (x / 120) % 2 == 1;
                    bool edge = x == 0 || x == w - 1 || y == 3;
                    b[offset + size_t{y} * stride + x] = button ? 1 : edge ? static_cast<uint8_t>(200) : 0;
                }
        }
        return b;
    };
    WriteSeed(outDir / "overlay_bitmap", "menu-overlay.bmp", bmp(720, 480, 8, 2, true));
    Bytes refused = bmp(720, 480, 24, 0, false);
    refused.resize(200);
    WriteSeed(outDir / "overlay_bitmap", "24bit-header.bmp", refused);
    Bytes topDown = bmp(720, -480, 8, 2, false);
    topDown.resize(200);
    WriteSeed(outDir / "overlay_bitmap", "top-down-header.bmp", topDown);

    // Sub-picture overlays as runs (10 bits of length - 1, top bit the colour).
    auto runs = [](std::initializer_list<std::pair<uint32_t, int>> list) {
        Bytes b;
        for (auto [len, colour] : list) {
            uint32_t v = (len - 1) & 0x3FF;
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8 | (colour ? 0x80 : 0)));
        }
        return b;
    };
    WriteSeed(outDir / "sub_picture", "buttons", runs({{100, 0}, {1, 1}, {619, 0}, {720 * 50, 0}, {200, 0}, {320, 1}}));
    WriteSeed(outDir / "sub_picture", "long-runs", runs({{600, 1}, {120, 0}, {256, 0}, {64, 1}, {63, 0}, {16, 1}}));
    WriteSeed(outDir / "sub_picture", "stripes", runs({{1, 1}, {1, 0}, {2, 1}, {3, 0}, {4, 1}, {15, 0}}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR RECORDING.ty|.tmf|.key|.mpg|.vob...\n");
        return 2;
    }
    fs::path out = argv[1];
    HandSeeds(out);
    int streams = 0;
    for (int i = 2; i < argc; ++i) {
        fs::path p = argv[i];
        std::string ext = p.extension().string();
        if (ext == ".key") {
            KeySeeds(out, p);
        } else if (ext == ".mpg" || ext == ".vob") {
            StreamSeeds(out, p, streams);
        } else {
            TySeeds(out, p);
        }
    }
    return 0;
}
