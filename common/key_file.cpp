/*
 * Packs and unpacks the 32-byte record headers of a key file and reads such a file back. Open()
 * clears the reader's state, checks the magic and notes the file size; IndexPass() then walks the
 * records once and builds the sparse index that RecordOfKeyFrame() works from. That method starts
 * at an index entry and steps from header to header. ReadPayload() takes its bytes from wherever
 * the file stands, so it has to follow directly on a header read.
 */
#include "common/key_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

// Shifting the value out byte by byte gives the same file on hosts of either byte order:
// 0x01020304 is stored as 04 03 02 01.
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Replaces each %s with the path and copies all else as it stands. The path is never parsed as a
// format, so a percent sign in a file name comes out unchanged.
std::string Format(const char* fmt, const std::string& path) {
    std::string out;
    for (const char* c = fmt; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == 's') {
            out += path;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

std::string Problem(const char* what, int64_t offset) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s (record at byte %" PRId64 ")", what, offset);
    return buf;
}

}  // namespace

void EncodeKeyRecordHeader(const KeyRecordHeader& h, uint8_t out[kKeyHeaderSize]) {
    // The order here is the order on disk, word i at byte 4 * i. DecodeKeyRecordHeader() repeats
    // it with fixed offsets, so the two must change together.
    const uint32_t words[8] = {h.recordNo, h.pts,      h.length,        h.height,
                               h.width,    h.reserved, h.chunkOffsetLo, h.chunkOffsetHi};
    for (int i = 0; i < 8; ++i) PutLe32(out + 4 * i, words[i]);
}

KeyRecordHeader DecodeKeyRecordHeader(const uint8_t in[kKeyHeaderSize]) {
    KeyRecordHeader h;
    h.recordNo = GetLe32(in);
    h.pts = GetLe32(in + 4);
    h.length = GetLe32(in + 8);
    h.height = GetLe32(in + 12);
    h.width = GetLe32(in + 16);
    h.reserved = GetLe32(in + 20);
    h.chunkOffsetLo = GetLe32(in + 24);
    h.chunkOffsetHi = GetLe32(in + 28);
    return h;
}

KeyOpenResult KeyFileReader::Open(const std::string& path, std::string* message) {
    file_.Close();
    path_ = path;
    first_ = {};
    hasFirst_ = false;
    lastKeyFrame_ = -1;
    index_.clear();
    badChunks_.clear();
    sourcePath_.clear();
    hasSourcePath_ = false;
    problems_.clear();

    auto fail = [&](KeyOpenResult r, const char* fmt) {
        file_.Close();
        if (message != nullptr) *message = Format(fmt, path);
        return r;
    };
    if (file_.Open(path, "rb") != 1) return fail(KeyOpenResult::kNotFound, "Input file %s not found\n");
    fileSize_ = file_.Size();
    uint8_t magic[kKeyMagicSize] = {};
    int64_t got = file_.Read(magic, kKeyMagicSize);
    // Two steps tell a foreign file from another version. A 6-byte file holding QUILC0 passes this
    // test, having the five kind bytes, then fails the next one for its length and is reported as
    // the wrong version.
    if (got < static_cast<int64_t>(kKeyKindSize) || std::memcmp(magic, kKeyMagic, kKeyKindSize) != 0)
        return fail(KeyOpenResult::kNotKeyFile, "ERROR: Input file %s is NOT Quillcut Key File.\n");
    if (got < static_cast<int64_t>(kKeyMagicSize) || std::memcmp(magic, kKeyMagic, kKeyMagicSize) != 0)
        return fail(KeyOpenResult::kWrongVersion,
                    "ERROR: Input Key File %s is the wrong version.\n\nPlease rebuild the key file.\n\n"
                    "This will not effect an existing .cut file only the a new .key file is needed.");
    // The first record's sizes size the editor's window and decoder.
    hasFirst_ = ReadHeaderAt(static_cast<int64_t>(kKeyMagicSize), first_);
    if (!hasFirst_) first_ = {};
    file_.Seek(static_cast<int64_t>(kKeyMagicSize));
    return KeyOpenResult::kOk;
}

bool KeyFileReader::ReadHeaderAt(int64_t offset, KeyRecordHeader& out) {
    // out is written only after a full header was read, so a failed call leaves it as it was.
    if (file_.Seek(offset) != offset) return false;
    uint8_t buf[kKeyHeaderSize];
    if (file_.Read(buf, kKeyHeaderSize) != static_cast<int64_t>(kKeyHeaderSize)) return false;
    out = DecodeKeyRecordHeader(buf);
    return true;
}

bool KeyFileReader::IndexPass(const std::function<void(int)>& progress) {
    if (!file_.isOpen()) return false;
    index_.clear();
    badChunks_.clear();
    sourcePath_.clear();
    hasSourcePath_ = false;
    problems_.clear();
    bool badChunksFull = false;

    int64_t pos = static_cast<int64_t>(kKeyMagicSize);
    int32_t keyFrames = 0;
    file_.Seek(pos);
    for (;;) {
        uint8_t buf[kKeyHeaderSize];
        int64_t got = file_.Read(buf, kKeyHeaderSize);
        // Zero bytes here is the normal end, right behind a whole record. 1 to 31 bytes mean a cut
        // header, which is noted, and the results gathered so far are kept.
        if (got < static_cast<int64_t>(kKeyHeaderSize)) {
            if (got > 0) problems_.push_back(Problem("The key file ends inside a record header", pos));
            break;
        }
        KeyRecordHeader h = DecodeKeyRecordHeader(buf);
        int64_t payloadAt = pos + static_cast<int64_t>(kKeyHeaderSize);
        int64_t left = fileSize_ >= payloadAt ? fileSize_ - payloadAt : 0;

        if (h.isBadChunk()) {
            // Always one word, whatever the length says.
            uint8_t word[4];
            if (file_.Read(word, 4) != 4) {
                problems_.push_back(Problem("The key file ends inside a bad-chunk record", pos));
                break;
            }
            // Records beyond the limit are still stepped over, so the key frames behind them get
            // counted.
            if (badChunks_.size() < kMaxBadChunks) {
                badChunks_.push_back(GetLe32(word));
            } else if (!badChunksFull) {
                badChunksFull = true;
                problems_.push_back(Problem("More than 256 bad chunks; only the first 256 are used", pos));
            }
            // The file already stands here after the word was read, so no seek is needed: a record
            // at byte 8 ends at 8 + 32 + 4 = 44.
            pos = payloadAt + 4;
            continue;
        }
        if (h.isSourcePath()) {
            // The path is the NUL-terminated text at the start of the payload,
            // so a length that runs past the end still leaves it readable.
            bool pastEnd = h.length > left;
            if (pastEnd)
                problems_.push_back(Problem("The source path record runs past the end of the key file", pos));
            uint64_t avail = pastEnd ? static_cast<uint64_t>(left) : h.length;
            // The buffer bounds the read whatever the length says. With a length of 300 and no
            // NUL, 256 bytes are read, len comes out as 256 and 255 are kept.
            size_t take = avail < kMaxPathBytes ? static_cast<size_t>(avail) : kMaxPathBytes;
            char text[kMaxPathBytes] = {};
            if (file_.Read(text, take) != static_cast<int64_t>(take)) {
                if (!pastEnd) problems_.push_back(Problem("The key file ends inside the source path record", pos));
                break;
            }
            size_t len = strnlen(text, take);
            if (pastEnd && len == take) break;  // cut off inside the path: no path rather than a wrong one
            if (len == take && take == kMaxPathBytes) {
                // No NUL within the room the editor has for the path.
                len = kMaxPathBytes - 1;
                problems_.push_back(Problem("The source path is longer than 255 bytes; it is cut short", pos));
            }
            sourcePath_.assign(text, len);
            hasSourcePath_ = true;
            if (pastEnd) break;
            pos = payloadAt + static_cast<int64_t>(h.length);
            if (file_.Seek(pos) != pos) break;
            continue;
        }
        // A key frame record; one whose data is not all there is not counted.
        if (h.length > left) {
            problems_.push_back(Problem("A key frame record runs past the end of the key file", pos));
            break;
        }
        if (keyFrames % kIndexStep == 0) {
            index_.push_back({keyFrames, h.pts, static_cast<uint64_t>(pos)});
            if (progress) progress(keyFrames);
        }
        ++keyFrames;
        pos = payloadAt + static_cast<int64_t>(h.length);
        if (file_.Seek(pos) != pos) break;
    }
    // Each break in the loop leads here, so a file cut short still gives the key frames counted up
    // to that point. With none found the result is -1.
    lastKeyFrame_ = keyFrames - 1;
    file_.Seek(static_cast<int64_t>(kKeyMagicSize));
    return true;
}

bool KeyFileReader::RecordOfKeyFrame(int32_t k, KeyRecordHeader& out) {
    if (!file_.isOpen() || k < 0 || k > lastKeyFrame_ || index_.empty()) return false;
    // For k = 120 this picks entry 2, which is key frame 100, and the loop reads 21 headers, the
    // last one being the answer.
    size_t e = static_cast<size_t>(k / kIndexStep);
    if (e >= index_.size()) e = index_.size() - 1;
    int64_t pos = static_cast<int64_t>(index_[e].offset);
    for (int32_t i = index_[e].number;; ++i) {
        if (!ReadHeaderAt(pos, out)) return false;
        if (i == k) return true;
        pos += static_cast<int64_t>(kKeyHeaderSize) + static_cast<int64_t>(out.length);
    }
}

bool KeyFileReader::ReadPayload(const KeyRecordHeader& h, std::vector<uint8_t>& out) {
    int64_t at = file_.Tell();
    // The length comes from the file, so it is held against the bytes left before out is resized;
    // a wrong one could otherwise ask for up to 4 GiB.
    if (at < 0 || fileSize_ < at || static_cast<uint64_t>(fileSize_ - at) < h.length) return false;
    out.resize(h.length);
    return h.length == 0 || file_.Read(out.data(), h.length) == static_cast<int64_t>(h.length);
}

}  // namespace velmora
