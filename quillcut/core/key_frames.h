// Key frame access for the cut editor: an open key file checked and indexed,
// key frames by number and by time, and the recording the key file names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/key_file.h"

namespace velmora::quillcut {

class KeyFrames {
public:
    // Checks the file and runs the index pass. On failure `message` gets the
    // text to show and nothing of an earlier file stays in use. A file
    // without a single key frame is a failure too (there is nothing to show).
    // `progress` gets the key frame number at each index entry.
    bool Open(const std::string& path, std::string& message, const std::function<void(int)>& progress = {});
    void Close();
    bool isOpen() const { return open_; }

    const std::string& path() const { return reader_.path(); }
    int32_t lastKeyFrame() const { return open_ ? reader_.lastKeyFrame() : -1; }
    uint32_t width() const { return reader_.width(); }
    uint32_t height() const { return reader_.height(); }
    const std::vector<uint32_t>& badChunks() const { return reader_.badChunks(); }
    // What the index pass found damaged (empty for a sound file).
    const std::vector<std::string>& problems() const { return reader_.problems(); }

    // The recording the key file was made from. A relative path stands for
    // one beside the key file, whatever the current directory is now.
    std::string SourcePath() const;

    // Header of key frame k; false when out of range or the file ends first.
    bool Record(int32_t k, KeyRecordHeader& out);
    // Header and payload of key frame k.
    bool Read(int32_t k, KeyRecordHeader& header, std::vector<uint8_t>& payload);
    // Time stamp of key frame k (0 when it cannot be read).
    uint32_t TimeOf(int32_t k);

    // The first key frame whose time stamp is at or after t, comparing whole
    // milliseconds; 0xFFFFFFFF (and its millisecond) means the last one.
    int32_t KeyFrameForTime(uint32_t t);

private:
    KeyFileReader reader_;
    bool open_ = false;
};

// A time stamp cut to its whole millisecond, as it comes back from its
// clock text.
inline uint32_t WholeMillisecond(uint32_t t) { return t - t % 90; }

}  // namespace velmora::quillcut
