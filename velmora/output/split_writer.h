// The split writer: video and audio as two elementary stream files, a new
// pair of files for every stretch kept between cuts.
#pragma once

#include <string>

#include "velmora/output/output_writer.h"

namespace velmora {

class SplitWriter : public OutputWriter {
public:
    explicit SplitWriter(JobContext& ctx);
    ~SplitWriter() override;

    int Open(const std::string& name) override;
    void AddPacket(MuxNodePtr node) override;
    int Begin() override;
    void Pump(int how) override;
    void Close() override;

    const std::string& syncReport() const { return syncReport_; }
    int segmentNumber() const { return segmentNumber_; }

    // A kept stretch whose other stream never arrives is held at most this
    // many bytes; then its segment starts without the other stream.
    size_t pendingLimit = size_t{64} << 20;

private:
    void Keep(MuxNodePtr node, bool video);
    void BeginSegment();
    void WriteQueue(MuxQueue& queue, FileStream& file);

    std::string inputName_;
    std::string syncReport_ = "\n";
    int segmentNumber_ = 1;
    int videoState_ = 0;  // 0 before the first kept packet, 1 kept stretch, 2 inside a cut
    int audioState_ = 0;
    bool videoNewSegment_ = true;
    bool audioNewSegment_ = true;
    MuxQueue pendingVideo_;
    MuxQueue pendingAudio_;
    size_t pendingVideoBytes_ = 0;
    size_t pendingAudioBytes_ = 0;
    bool closed_ = false;
};

}  // namespace velmora
