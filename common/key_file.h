// Key files: the index of the I-pictures of one recording, with the coded
// data of each, the chunks skipped as bad and the recording's path. Written
// by the key file writer, read by the cut editor.
//
// Layout: 8 magic bytes "QUILC004", then records end to end; each is a
// 32-byte header of eight little-endian u32 words and its payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/input_stream.h"

namespace velmora {

constexpr char kKeyMagic[8] = {'Q', 'U', 'I', 'L', 'C', '0', '0', '4'};
constexpr size_t kKeyMagicSize = 8;
constexpr size_t kKeyKindSize = 5;  // "QUILC": a key file; the three digits are its version
constexpr size_t kKeyHeaderSize = 32;
constexpr uint32_t kKeyPtsBadChunk = 0xFFFFFFFFu;
constexpr uint32_t kKeyPtsSourcePath = 0xFFFFFFFEu;
constexpr uint32_t kKeyChunkBytes = 131072;  // the bad-chunk payload is offset / this

struct KeyRecordHeader {
    uint32_t recordNo = 0;
    uint32_t pts = 0;
    uint32_t length = 0;  // payload bytes behind the header
    uint32_t height = 0;  // note the order: height before width
    uint32_t width = 0;
    uint32_t reserved = 0;
    uint32_t chunkOffsetLo = 0;
    uint32_t chunkOffsetHi = 0;

    uint64_t chunkOffset() const { return (uint64_t{chunkOffsetHi} << 32) | chunkOffsetLo; }
    bool isBadChunk() const { return pts == kKeyPtsBadChunk && height == 0 && width == 0; }
    bool isSourcePath() const { return pts == kKeyPtsSourcePath && height == 0 && width == 0; }
    bool isKeyFrame() const { return !isBadChunk() && !isSourcePath(); }
};

void EncodeKeyRecordHeader(const KeyRecordHeader& h, uint8_t out[kKeyHeaderSize]);
KeyRecordHeader DecodeKeyRecordHeader(const uint8_t in[kKeyHeaderSize]);

// One entry of the sparse index: every 50th key frame.
struct KeyIndexEntry {
    int32_t number = 0;   // key frame number, from 0
    uint32_t pts = 0;
    uint64_t offset = 0;  // file offset of the record header
};

enum class KeyOpenResult {
    kOk,
    kNotFound,      // cannot be opened for reading
    kNotKeyFile,    // the first five bytes are not "QUILC" (or the file is shorter)
    kWrongVersion,  // "QUILC" with other version digits
};

// The cut editor's reader. Open checks the file; IndexPass walks it once
// and builds the sparse index, the bad-chunk list and the source path.
// Nothing is read past the end of the file and no list grows past its
// limit; what does not fit or does not add up is noted in problems().
class KeyFileReader {
public:
    static constexpr int kIndexStep = 50;
    static constexpr size_t kMaxBadChunks = 256;
    static constexpr size_t kMaxPathBytes = 256;  // with the terminating NUL

    KeyFileReader() = default;
    KeyFileReader(const KeyFileReader&) = delete;
    KeyFileReader& operator=(const KeyFileReader&) = delete;

    // The magic and version checks, then the first record's header (whose
    // sizes set the picture size). On failure *message gets the text to show.
    KeyOpenResult Open(const std::string& path, std::string* message = nullptr);

    // Reads every header from byte 8 on. `progress` is called with the key
    // frame number at each index entry (the editor's "Read %d key frames"
    // title). Leaves the file at byte 8. False when the file is not open.
    bool IndexPass(const std::function<void(int)>& progress = {});

    // Header of key frame k (0 .. lastKeyFrame()); the file is left at its
    // payload. False when k is out of range or the file ends first.
    bool RecordOfKeyFrame(int32_t k, KeyRecordHeader& out);
    // The payload behind the header just read; false when the file ends first.
    bool ReadPayload(const KeyRecordHeader& h, std::vector<uint8_t>& out);

    // The header at a file offset (a key frame's, from the index or from
    // the header before it plus its length); the file is left at its payload.
    bool ReadHeaderAt(int64_t offset, KeyRecordHeader& out);

    void Close() { file_.Close(); }

    const std::string& path() const { return path_; }
    // The first record's header (zero when the file holds none).
    const KeyRecordHeader& firstHeader() const { return first_; }
    bool hasFirstHeader() const { return hasFirst_; }
    uint32_t width() const { return first_.width; }
    uint32_t height() const { return first_.height; }

    int32_t lastKeyFrame() const { return lastKeyFrame_; }  // -1 when none
    const std::vector<KeyIndexEntry>& index() const { return index_; }
    const std::vector<uint32_t>& badChunks() const { return badChunks_; }
    const std::string& sourcePath() const { return sourcePath_; }
    bool hasSourcePath() const { return hasSourcePath_; }
    // What the index pass found wrong (truncation, lengths past the end,
    // lists over their limits), one line each.
    const std::vector<std::string>& problems() const { return problems_; }

private:
    FileStream file_;
    std::string path_;
    int64_t fileSize_ = 0;
    KeyRecordHeader first_;
    bool hasFirst_ = false;
    int32_t lastKeyFrame_ = -1;
    std::vector<KeyIndexEntry> index_;
    std::vector<uint32_t> badChunks_;
    std::string sourcePath_;
    bool hasSourcePath_ = false;
    std::vector<std::string> problems_;
};

}  // namespace velmora
