// The split writer: video and audio as two elementary stream files, a new
// pair of files for every stretch kept between cuts.
#pragma once

#include <string>

#include "velmora/output/cut_use.h"
#include "velmora/output/output_writer.h"

namespace velmora {

class SplitWriter : public OutputWriter {
public:
    explicit SplitWriter(JobContext& ctx);
    ~SplitWriter() override;

    int Open(const std::string& name) override;
    void AddPacket(MuxNodePtr node) override;
    int BeginOutput() override;
    void PumpQueues(PumpMode how) override;
    void Close() override;

    const std::string& syncReport() const { return syncReport_; }
    int segmentNumber() const { return segmentNumber_; }

    // A kept stretch whose other stream never arrives is held at most this
    // many bytes; then its segment starts without the other stream.
    size_t pendingLimit = size_t{64} << 20;

private:
    // The cut state of one stream.
    struct Stream {
        int state = 0;            // 0 before the first kept packet, 1 kept stretch, 2 inside a cut
        int cut = -1;             // the cut the stream is in, or last left
        bool newSegment = true;   // kept packets go to `pending` until the segment begins
        bool needPicture = false; // video after a cut starts again at an I-picture
        MuxQueue pending;
        size_t pendingBytes = 0;
    };

    void Keep(MuxNodePtr node, Stream& stream, MuxQueue& queue);
    void BeginSegment();
    void WriteQueue(MuxQueue& queue, FileStream& file);

    std::string inputName_;
    std::string syncReport_ = "\n";
    int segmentNumber_ = 1;
    Stream video_;
    Stream audio_;
    bool closed_ = false;
    CutUse use_;
};

}  // namespace velmora
