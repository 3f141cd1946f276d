// Shared pieces of the key file tests: a writer wired to a job context, and
// an independent decoding of the record layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli_run.h"
#include "common/mux_node.h"
#include "velmora/core/job_context.h"
#include "velmora/output/key_file_writer.h"

namespace velmora::keytest {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One record as it stands in the file.
struct RawRecord {
    uint32_t word[8] = {};  // recordNo, pts, length, height, width, reserved, offset lo, offset hi
    Bytes payload;
    uint32_t recordNo() const { return word[0]; }
    uint32_t pts() const { return word[1]; }
    uint32_t length() const { return word[2]; }
    uint32_t height() const { return word[3]; }
    uint32_t width() const { return word[4]; }
    uint64_t offset() const { return (uint64_t{word[7]} << 32) | word[6]; }
};

// Splits a key file into records; `magic` gets whether the 8 magic bytes lead.
inline std::vector<RawRecord> SplitRecords(const Bytes& file, bool& magic) {
    static const char kMagic[] = "QUILC004";
    magic = file.size() >= 8 && std::memcmp(file.data(), kMagic, 8) == 0;
    std::vector<RawRecord> out;
    size_t pos = magic ? 8 : 0;
    while (pos + 32 <= file.size()) {
        RawRecord r;
        for (int i = 0; i < 8; ++i) r.word[i] = Le32(file.data() + pos + 4 * i);
        pos += 32;
        size_t n = r.length();
        if (pos + n > file.size()) break;
        r.payload.assign(file.begin() + static_cast<ptrdiff_t>(pos), file.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
        out.push_back(std::move(r));
    }
    return out;
}

inline MuxNodePtr Node(const Bytes& bytes, uint32_t pts, uint64_t offset = kNoOffset, uint32_t type = kNodeVideo) {
    MuxNodePtr n = type == kNodeAudio ? NewAudioNode(static_cast<uint32_t>(bytes.size()), pts)
                                      : NewVideoNode(static_cast<uint32_t>(bytes.size()), pts);
    if (!bytes.empty()) std::memcpy(n->data.get(), bytes.data(), bytes.size());
    n->type = type;
    n->srcOffset = offset;
    return n;
}

// A key file writer with its own job context, writing into a scratch
// directory; `badChunks` are handed over before Close, as the driver does.
class KeyWriterRig {
public:
    explicit KeyWriterRig(int verbose = 0)
        : ctx(MakeSettings(dir.path(), verbose), &report), writer(ctx) {}
    static Settings MakeSettings(const fs::path& out, int verbose) {
        Settings s;
        s.outputDir = out.string();
        s.verbose = verbose;
        return s;
    }
    // Close, then the file's bytes.
    Bytes Finish() {
        writer.NoteSkippedChunks(badChunks);
        writer.Close();
        return clitest::ReadFile(writer.mainName());
    }

    clitest::ScratchDir dir;
    StringReport report;
    JobContext ctx;
    std::vector<uint64_t> badChunks;
    KeyFileWriter writer;
};

}  // namespace velmora::keytest
