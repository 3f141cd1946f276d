#include "velmora/output/frame_accurate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/clock_time.h"
#include "common/find_tool.h"
#include "common/private_dir.h"
#include "common/run_process.h"
#include "velmora/core/job_context.h"
#include "velmora/output/group_decoder_library.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// A re-encoded group of a few dozen pictures is a few megabytes at most.
constexpr uintmax_t kMaxReencoded = uintmax_t{64} << 20;
// mpeg2enc takes well under a second for a group; this only stops a hang.
constexpr std::chrono::seconds kEncoderLimit{120};

// The sequence facts the re-encoded pictures must share with the source,
// so that no stream changes format in the middle.
struct SequenceFacts {
    int width = 0, height = 0, aspect = 0, rate = 0;
    bool operator==(const SequenceFacts&) const = default;
};

const uint8_t* FindCode(const uint8_t* p, const uint8_t* end, uint8_t code) {
    for (; end - p >= 4; ++p)
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code) return p;
    return nullptr;
}

bool ReadSequence(const uint8_t* data, size_t size, SequenceFacts& out) {
    const uint8_t* p = FindCode(data, data + size, 0xB3);
    if (p == nullptr || data + size - p < 8) return false;
    out.width = (p[4] << 4) | (p[5] >> 4);
    out.height = ((p[5] & 0x0F) << 8) | p[6];
    out.aspect = p[7] >> 4;
    out.rate = p[7] & 0x0F;
    return true;
}

std::string Describe(const SequenceFacts& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + ", aspect code " + std::to_string(f.aspect) +
           ", frame rate code " + std::to_string(f.rate);
}

const char* EdgeName(int which) { return which == 0 ? "start" : "end"; }

struct Splitter {
    JobContext& ctx;
    uint32_t faeBase;
    uint32_t frameDuration;
    MuxQueue& pieces;
    int count = 0;

    bool Add(const uint8_t* data, size_t size, int gopBase) {
        const uint8_t* pic = FindCode(data, data + size, 0x00);
        if (pic == nullptr || data + size - pic < 6) return false;
        const int tref = (pic[4] << 2) | (pic[5] >> 6);
        const int type = (pic[5] >> 3) & 7;
        const uint32_t pts = faeBase + static_cast<uint32_t>(gopBase + tref) * frameDuration;
        MuxNodePtr node = NewVideoNode(static_cast<uint32_t>(size), pts, &ctx.trace, NodeFill::kNone);
        if (!node) return false;
        std::memcpy(node->data.get(), data, size);
        ctx.trace.Level(2, "Found full pic %d: Pos = %d && size = %d && type = %d\n", count,
                        static_cast<int>(pic - data), static_cast<int>(size), type);
        pieces.Append(std::move(node));
        ++count;
        return true;
    }
};

// Cuts the stream into pictures: each piece runs from the headers before
// a picture (the first from offset 0) to the next picture's headers.
bool SplitPictures(const std::vector<uint8_t>& es, Splitter& out) {
    size_t size = es.size();
    // The sequence end code closes the file; the stream goes on after the splice.
    if (size >= 4 && es[size - 4] == 0 && es[size - 3] == 0 && es[size - 2] == 1 && es[size - 1] == 0xB7) size -= 4;
    size_t start = 0;
    bool hasPicture = false;
    int gopBase = 0, pieceGopBase = 0, pictures = 0;
    for (size_t p = 0; p + 4 <= size; ++p) {
        if (es[p] != 0 || es[p + 1] != 0 || es[p + 2] != 1) continue;
        const uint8_t code = es[p + 3];
        if (code != 0x00 && code != 0xB3 && code != 0xB8) continue;
        if (hasPicture) {
            if (!out.Add(es.data() + start, p - start, pieceGopBase)) return false;
            start = p;
            hasPicture = false;
        }
        if (code == 0xB8) gopBase = pictures;
        if (code == 0x00) {
            hasPicture = true;
            pieceGopBase = gopBase;
            ++pictures;
        }
    }
    if (hasPicture && !out.Add(es.data() + start, size - start, pieceGopBase)) return false;
    return true;
}

FrameEditResult Failed(JobContext& ctx, int status, const char* message) {
    ctx.trace.Print("%s", message);
    return {FrameEditOutcome::kFailed, status, 0};
}

FrameEditResult GroupEdge(JobContext& ctx, const FrameEditRequest& r, const std::string& why) {
    ctx.trace.Print("Cut %d: the frame-accurate %s (field %d) failed: %s; the cut %s is put at the group edge.\n",
                    r.cut, EdgeName(r.which), r.frameIndex, why.c_str(), EdgeName(r.which));
    return {FrameEditOutcome::kGroupEdge, 0, 0};
}

}  // namespace

FrameEditResult FrameAccurate(JobContext& ctx, const FrameEditRequest& r, MuxQueue& pieces) {
    pieces.FreeList();
    const MuxNode* first = r.group != nullptr ? r.group->front() : nullptr;
    SequenceFacts source;
    if (first == nullptr || !first->data || !ReadSequence(first->data.get(), first->size, source))
        return GroupEdge(ctx, r, "its group carries no sequence header");

    // 1. The engine: decode the pictures that stay into a raw-frame file.
    GroupDecoderLibrary engine;
    if (engine.Load(r.engineDirs != nullptr ? *r.engineDirs : EngineLibraryDirs()) != 0)
        return Failed(ctx, -1,
                      "\n\nFramedec ERROR: Could not open the DLL!\nPlease make sure it is in the same directory as the "
                      "EXE!\nLeaving...\n");
    if (engine.setup(source.height, source.width) != 0) {
        engine.Unload();
        return Failed(ctx, -2, "\n\nFramedec ERROR: Setup() failed. Leaving...\n");
    }
    PrivateDir dir({}, "velmora-fae-");
    if (dir.path().empty()) {
        engine.shutdown();
        return GroupEdge(ctx, r, std::string("no temporary directory could be made (") + std::strerror(errno) + ")");
    }
    const std::string stem = r.outputName.empty() ? std::string("group") : fs::path(r.outputName).filename().string();
    const fs::path y4m = dir.path() / (stem + ".y4m");
    const fs::path m2v = dir.path() / (stem + ".m2v");

    // The engine follows a plain C view of the group.
    std::vector<QuorvexNode> view;
    for (const MuxNode* n = first; n != nullptr; n = n->next.get()) {
        QuorvexNode q{};
        q.type = n->type;
        q.size = n->size;
        q.alloc = n->alloc;
        q.pts = n->pts;
        q.kind = n->kind;
        q.mark = n->mark;
        q.src_offset_lo = static_cast<uint32_t>(n->srcOffset);
        q.src_offset_hi = static_cast<uint32_t>(n->srcOffset >> 32);
        q.data = n->data.get();
        view.push_back(q);
    }
    for (size_t i = 0; i + 1 < view.size(); ++i) view[i].next = &view[i + 1];
    const int decoded = engine.decodeData(y4m.c_str(), view.data(), r.which, r.frameIndex);
    engine.shutdown();
    engine.Unload();
    if (decoded < 0) return Failed(ctx, -3, "\n\nFramedec ERROR: GOP Decode failed!!!\n");
    if (decoded == 0) {
        // No picture of the group stays: nothing to splice in.
        ctx.trace.Level(2, "Successfully decoded the CUT's starting GOP...\n");
        return {FrameEditOutcome::kSpliced, 0, 0};
    }

    // 2. The encoder, with an argument vector: no shell reads a path.
    const FoundTool encoder = FindTool("mpeg2enc");
    if (!encoder) return GroupEdge(ctx, r, encoder.error);
    const std::vector<std::string> argv{encoder.path.string(), "-q", "1",   "-f", "8",           "-g",
                                        "210",                 "-G", "210", "-o", m2v.string(), y4m.string()};
    ctx.trace.Level(2, "%s\n", QuoteCommandLine(argv).c_str());
    ProcessOptions options;
    options.searchPath = false;
    options.mergeOutput = true;
    options.running = &ctx.running;
    options.timeLimit = kEncoderLimit;
    const ProcessResult run = RunProcess(argv, options);
    std::error_code ec;
    if (!fs::exists(m2v, ec) || (!run.Succeeded() && !run.stopped))
        return GroupEdge(ctx, r, "mpeg2enc made no re-encoded pictures (" + run.Outcome() + ")");
    if (run.stopped) return GroupEdge(ctx, r, "the job was stopped");

    // 3. The re-encoded pictures, split and timed in display order.
    const uintmax_t size = fs::file_size(m2v, ec);
    std::ifstream in(m2v, std::ios::binary);
    if (ec || !in) return Failed(ctx, -4, "\n\nERROR: Could not open the re-compressed file!\nLeaving...\n");
    if (size > kMaxReencoded) return GroupEdge(ctx, r, "the re-encoded file is too large");
    std::vector<uint8_t> es(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(es.data()), static_cast<std::streamsize>(es.size()));
    if (static_cast<uintmax_t>(in.gcount()) != size)
        return Failed(ctx, -4, "Error: We couldn't read the entire re-compressed file!...\n");
    SequenceFacts made;
    if (!ReadSequence(es.data(), es.size(), made)) return GroupEdge(ctx, r, "the re-encoded file has no sequence header");
    if (!(made == source))
        return GroupEdge(ctx, r, "the re-encoded pictures are " + Describe(made) + ", the source " + Describe(source));
    Splitter splitter{ctx, r.faeBase, r.frameDuration, pieces};
    if (!SplitPictures(es, splitter) || splitter.count != decoded) {
        const int got = splitter.count;
        pieces.FreeList();
        return GroupEdge(ctx, r, "mpeg2enc gave " + std::to_string(got) + " pictures for " + std::to_string(decoded));
    }
    ctx.trace.Level(2, "Successfully decoded the CUT's starting GOP...\n");
    return {FrameEditOutcome::kSpliced, 0, splitter.count};
}

}  // namespace velmora
