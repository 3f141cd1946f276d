// The key file writer (output mode 2): one record per I-picture, then a
// record per chunk the driver skipped as bad, then the recording's path.
// The cut editor reads the result (common/key_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/output/output_writer.h"

namespace velmora {

class KeyFileWriter : public OutputWriter {
public:
    explicit KeyFileWriter(JobContext& ctx);
    ~KeyFileWriter() override;

    // The common naming with the extension "key"; `name` is also the path
    // written into the source-path record.
    int Open(const std::string& name) override;
    void AddPacket(MuxNodePtr node) override;
    int BeginOutput() override;  // nothing precedes the records
    void PumpQueues(PumpMode how) override;
    void Close() override;
    // Each becomes a bad-chunk record at Close.
    void NoteSkippedChunks(const std::vector<uint64_t>& offsets) override { skippedChunks_ = offsets; }

    uint32_t keyRecordNo = 0;  // next recordNo
    bool needMagic = true;
    uint32_t seqHeight = 480;  // sizes of the last sequence header seen
    uint32_t seqWidth = 480;

private:
    void WriteKeyFrame(const MuxNode& node);
    void WriteRecord(uint32_t pts, const uint8_t* payload, uint32_t length, uint32_t height, uint32_t width,
                     uint64_t chunkOffset);
    void WriteBytes(const uint8_t* data, size_t n);

    std::string sourcePath_;
    std::vector<uint64_t> skippedChunks_;
    bool closed_ = false;
};

}  // namespace velmora
