#include "velmora/output/frame_accurate.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/field_frames.h"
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

// How a source picture is shown: the fields of its picture coding extension.
struct ShownFields {
    bool known = false;  // a picture coding extension was found (none in MPEG-1)
    bool topFieldFirst = true;
    bool repeatFirstField = false;
    uint8_t Count() const { return repeatFirstField ? 3 : 2; }
};

// The picture coding extension after the picture header, or null.
uint8_t* CodingExtension(uint8_t* data, size_t size) {
    uint8_t* end = data + size;
    const uint8_t* pic = FindCode(data, end, 0x00);
    if (pic == nullptr) return nullptr;
    const uint8_t* ext = FindCode(pic + 4, end, 0xB5);
    if (ext == nullptr || end - ext < 9 || (ext[4] >> 4) != 8) return nullptr;
    return data + (ext - data);
}

ShownFields ReadShown(const MuxNode& n) {
    ShownFields f;
    if (const uint8_t* ext = CodingExtension(n.data.get(), n.size)) {
        f.known = true;
        f.topFieldFirst = (ext[7] & 0x80) != 0;
        f.repeatFirstField = (ext[7] & 0x02) != 0;
    }
    return f;
}

// The group's pictures in display order as the engine decodes and counts
// them: from the group's first picture to the one before the next
// I-picture (in decode order), by time stamp.
std::vector<ShownFields> GroupFields(const MuxNode* first) {
    uint32_t endPts = 0;
    bool bounded = false;
    for (const MuxNode* n = first->next.get(); n != nullptr; n = n->next.get())
        if (n->data && PictureType(n->data.get(), n->size) == 1) {
            endPts = n->pts;
            bounded = true;
            break;
        }
    std::vector<std::pair<uint32_t, ShownFields>> shown;
    for (const MuxNode* n = first; n != nullptr; n = n->next.get()) {
        if (!n->data || n->pts < first->pts || (bounded && n->pts >= endPts)) continue;
        shown.push_back({n->pts, ReadShown(*n)});
    }
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ShownFields> out;
    for (const auto& s : shown) out.push_back(s.second);
    return out;
}

// Half a frame duration per field; a whole number of ticks at every field
// count for frame durations that are even (3600) and exact for even field
// counts at 29.97 Hz, the rest rounded down.
uint32_t FieldTicks(uint64_t fields, uint32_t frameDuration) {
    return static_cast<uint32_t>(fields * frameDuration / 2);
}

// Sets the picture coding extension's field flags of a re-encoded picture
// to the source picture's. repeat_first_field is only allowed on a
// progressive frame in an interlaced sequence; false when the encoder
// made an interlaced picture where the source repeats a field.
bool CopyFieldFlags(uint8_t* data, size_t size, const ShownFields& source) {
    if (!source.known) return true;
    uint8_t* ext = CodingExtension(data, size);
    if (ext == nullptr) return !source.repeatFirstField;
    const bool progressiveFrame = (ext[8] & 0x80) != 0;
    if (source.repeatFirstField && !progressiveFrame) return false;
    ext[7] = static_cast<uint8_t>((ext[7] & ~0x82) | (source.topFieldFirst ? 0x80 : 0) |
                                  (source.repeatFirstField ? 0x02 : 0));
    return true;
}

struct Splitter {
    JobContext& ctx;
    uint32_t faeBase;
    uint32_t frameDuration;
    std::span<const ShownFields> fields;  // of the source pictures re-encoded, display order
    MuxQueue& pieces;
    int count = 0;
    std::string error;

    bool Add(const uint8_t* data, size_t size, int gopBase) {
        const uint8_t* pic = FindCode(data, data + size, 0x00);
        if (pic == nullptr || data + size - pic < 6) return false;
        const int tref = (pic[4] << 2) | (pic[5] >> 6);
        const int type = (pic[5] >> 3) & 7;
        const size_t display = static_cast<size_t>(gopBase + tref);
        if (display >= fields.size()) {
            error = "a re-encoded picture stands past the source pictures";
            return false;
        }
        uint64_t before = 0;
        for (size_t i = 0; i < display; ++i) before += fields[i].Count();
        const uint32_t pts = faeBase + FieldTicks(before, frameDuration);
        MuxNodePtr node = NewVideoNode(static_cast<uint32_t>(size), pts, &ctx.trace, NodeFill::kNone);
        if (!node) return false;
        std::memcpy(node->data.get(), data, size);
        if (!CopyFieldFlags(node->data.get(), size, fields[display])) {
            error = "the re-encoded pictures are interlaced where the source repeats fields";
            return false;
        }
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

FrameEditResult Failed(JobContext& ctx, const FrameEditRequest& r, int status, const char* message) {
    FrameEditResult result{FrameEditOutcome::kFailed, status, 0, 0, {}};
    result.why = message;
    if (!r.quiet) ctx.trace.Print("%s", message);
    return result;
}

FrameEditResult GroupEdge(JobContext& ctx, const FrameEditRequest& r, const std::string& why) {
    if (!r.quiet)
        ctx.trace.Print("Cut %d: the frame-accurate %s (field %d) failed: %s; the cut %s is put at the group edge.\n",
                        r.cut, EdgeName(r.which), r.frameIndex, why.c_str(), EdgeName(r.which));
    FrameEditResult result{FrameEditOutcome::kGroupEdge, 0, 0, 0, {}};
    result.why = why;
    return result;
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
        return Failed(ctx, r, -1,
                      "\n\nFramedec ERROR: Could not open the DLL!\nPlease make sure it is in the same directory as the "
                      "EXE!\nLeaving...\n");
    if (engine.setup(source.height, source.width) != 0) {
        engine.Unload();
        return Failed(ctx, r, -2, "\n\nFramedec ERROR: Setup() failed. Leaving...\n");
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
    if (decoded < 0) return Failed(ctx, r, -3, "\n\nFramedec ERROR: GOP Decode failed!!!\n");
    if (decoded == 0) {
        // No picture of the group stays: nothing to splice in.
        ctx.trace.Level(2, "Successfully decoded the CUT's starting GOP...\n");
        return {FrameEditOutcome::kSpliced, 0, 0, 0, {}};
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
    if (ec || !in) return Failed(ctx, r, -4, "\n\nERROR: Could not open the re-compressed file!\nLeaving...\n");
    if (size > kMaxReencoded) return GroupEdge(ctx, r, "the re-encoded file is too large");
    std::vector<uint8_t> es(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(es.data()), static_cast<std::streamsize>(es.size()));
    if (static_cast<uintmax_t>(in.gcount()) != size)
        return Failed(ctx, r, -4, "Error: We couldn't read the entire re-compressed file!...\n");
    SequenceFacts made;
    if (!ReadSequence(es.data(), es.size(), made)) return GroupEdge(ctx, r, "the re-encoded file has no sequence header");
    if (!(made == source))
        return GroupEdge(ctx, r, "the re-encoded pictures are " + Describe(made) + ", the source " + Describe(source));
    // The source pictures re-encoded, as the engine chose them by the field entry.
    std::vector<ShownFields> shown = GroupFields(first);
    std::vector<uint8_t> counts;
    for (const ShownFields& f : shown) counts.push_back(f.Count());
    const size_t from = r.which == 0 ? 0 : static_cast<size_t>(FirstFrameAfterCutEnd(counts, r.frameIndex));
    const size_t to = r.which == 0 ? static_cast<size_t>(FramesBeforeCutStart(counts, r.frameIndex)) : shown.size();
    if (to < from || to - from != static_cast<size_t>(decoded))
        return GroupEdge(ctx, r, "the engine wrote " + std::to_string(decoded) + " pictures where the group has " +
                                     std::to_string(to > from ? to - from : 0));
    const std::span<const ShownFields> kept(shown.data() + from, to - from);
    Splitter splitter{ctx, r.faeBase, r.frameDuration, kept, pieces, 0, {}};
    if (!SplitPictures(es, splitter) || splitter.count != decoded) {
        const int got = splitter.count;
        pieces.FreeList();
        if (!splitter.error.empty()) return GroupEdge(ctx, r, splitter.error);
        return GroupEdge(ctx, r, "mpeg2enc gave " + std::to_string(got) + " pictures for " + std::to_string(decoded));
    }
    uint64_t fields = 0;
    for (const ShownFields& f : kept) fields += f.Count();
    ctx.trace.Level(2, "Successfully decoded the CUT's starting GOP...\n");
    return {FrameEditOutcome::kSpliced, 0, splitter.count, FieldTicks(fields, r.frameDuration), {}};
}

}  // namespace velmora
