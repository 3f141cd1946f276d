#include "quillcut/core/group_reader.h"

#include <algorithm>
#include <memory>

#include "common/es_headers.h"
#include "common/start_codes.h"
#include "common/tmf_stream.h"
#include "velmora/core/job_context.h"
#include "velmora/core/packet_sink.h"
#include "velmora/ty/chunk_source.h"
#include "velmora/ty/stream_analysis.h"
#include "velmora/ty/ty_parser.h"

namespace velmora::quillcut {

namespace {

constexpr uint64_t kChunk = 131072;
constexpr uint64_t kNoChunkOffset = 0xFFFFFFFFFFFFFFFFull;

// Takes the parser's pictures; the bytes in front of a picture's first
// start code end the picture before it, as Velmora's intake does.
class PictureCapture : public PacketSink {
public:
    PictureCapture(std::vector<GroupPicture>& out, bool series2) : out_(out), series2_(series2) {}
    void AcceptPacket(MuxNodePtr node) override {
        if (!node || node->type != kNodeVideo || !node->data) return;
        const uint8_t* d = node->data.get();
        const ptrdiff_t found = FindStartPrefix(d, node->size);
        const size_t lead = found > 0 ? static_cast<size_t>(found) : 0;
        if (lead > 0 && !out_.empty()) {
            // A Series2 picture ends in the 16 zero bytes its PES header left;
            // its own last bytes go before them.
            std::vector<uint8_t>& prev = out_.back().data;
            auto at = prev.end();
            if (series2_ && prev.size() >= 16 && std::all_of(prev.end() - 16, prev.end(), [](uint8_t b) { return b == 0; }))
                at = prev.end() - 16;
            prev.insert(at, d, d + lead);
        }
        GroupPicture p;
        p.data.assign(d + lead, d + node->size);
        p.pts = node->pts;
        p.codingType = PictureType(p.data.data(), p.data.size());
        out_.push_back(std::move(p));
    }

private:
    std::vector<GroupPicture>& out_;
    bool series2_;
};

bool IsBad(const std::vector<uint32_t>& bad, uint64_t chunk) {
    return std::find(bad.begin(), bad.end(), static_cast<uint32_t>(chunk)) != bad.end() && chunk <= 0xFFFFFFFFu;
}

// Bytes of the I-picture from its picture start code, as the key record counts them.
size_t PictureBytes(const GroupPicture& p) {
    const ptrdiff_t at = FindStartCode(p.data.data(), p.data.size(), kCodePicture);
    return at < 0 ? 0 : p.data.size() - static_cast<size_t>(at);
}

}  // namespace

GroupReadResult GroupReader::ReadGroup(const std::string& source, const KeyRecordHeader& record,
                                       const std::vector<uint32_t>& badChunks, std::vector<GroupPicture>& out) {
    out.clear();
    if (record.chunkOffset() == kNoChunkOffset) return GroupReadResult::kNoOffset;
    std::unique_ptr<FileStream> in =
        IsContainerName(source) ? std::make_unique<TmfStream>() : std::make_unique<FileStream>();
    if (!in->Open(source, "rb")) return GroupReadResult::kCannotOpen;
    std::vector<uint8_t> chunk(kChunk);
    auto readChunk = [&](uint64_t number) {
        if (in->Seek(static_cast<int64_t>(number * kChunk)) < 0) return int64_t{-1};
        return in->Read(chunk.data(), chunk.size());
    };

    // The recorder family, once per key file, from the chunks after the first.
    if (family_ < 0) {
        for (uint64_t n = 1; n <= 9; ++n) {
            if (IsBad(badChunks, n)) continue;
            if (readChunk(n) != static_cast<int64_t>(kChunk)) break;
            const int f = FamilyTest(chunk.data(), chunk.size());
            if (f != 0) {
                family_ = f == 3 ? 2 : f == 2 ? 1 : 0;
                break;
            }
        }
    }

    Settings settings;
    JobContext ctx(settings);
    PictureCapture capture(out, family_ == 2);
    TyParser parser(ctx, &capture);
    parser.tivoType = family_ == 2 ? RecorderFamily::kSeries2
                      : family_ == 0 ? RecorderFamily::kStandalone
                                     : RecorderFamily::kDTivo;
    parser.analysisDone = 1;
    bool rateKnown = false;

    uint64_t number = record.chunkOffset() / kChunk;
    for (uint64_t read = 0; read < kMaxGroupReadBytes; read += kChunk, ++number) {
        while (IsBad(badChunks, number)) ++number;
        if (readChunk(number) != static_cast<int64_t>(kChunk)) return GroupReadResult::kEnded;
        if (!rateKnown) {
            // The frame period the parser splits double pictures by.
            if (const int code = SequenceFrameRate(chunk.data(), chunk.size()); code != 0) {
                rateKnown = true;
                parser.is25Hz = code == 3;
                parser.frameDuration = code == 3 ? 3600 : 3003;
            }
        }
        parser.chunkPos = static_cast<int64_t>(number * kChunk);
        parser.ParseChunk(chunk.data(), chunk.size());

        // The group must begin with the key frame itself: a group that began
        // earlier in the same chunk is dropped.
        for (;;) {
            size_t keys = 0, second = 0;
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i].codingType == 1 && ++keys == 2) second = i;
            if (keys < 2) break;
            if (out.front().codingType == 1 && PictureBytes(out.front()) == record.length) {
                if (keys >= 3) return GroupReadResult::kOk;
                break;
            }
            out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(second));
        }
    }
    return GroupReadResult::kEnded;
}

void TrimGroup(std::vector<GroupPicture>& g) {
    // The B-pictures shown before the key frame.
    for (int i = 0; i < 2 && g.size() > 1 && static_cast<int32_t>(g[1].pts - g[0].pts) < 0; ++i) g.erase(g.begin() + 1);
    size_t next = 1;
    while (next < g.size() && g[next].codingType != 1) ++next;
    if (next >= g.size()) return;
    size_t end = next + 1;
    while (end < g.size() && g[end].codingType == 3) ++end;
    g.resize(end);
}

}  // namespace velmora::quillcut
