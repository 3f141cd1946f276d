/*
 * Looks up key frames by number or by time through the key file reader, guarded by an open flag.
 * Record checks the flag, and Read and TimeOf go through Record, so without a successful Open they
 * give false or 0.
 */
#include "quillcut/core/key_frames.h"

#include <filesystem>

namespace velmora::quillcut {

bool KeyFrames::Open(const std::string& path, std::string& message, const std::function<void(int)>& progress) {
    open_ = false;
    if (reader_.Open(path, &message) != KeyOpenResult::kOk) {
        reader_.Close();
        return false;
    }
    reader_.IndexPass(progress);
    if (reader_.lastKeyFrame() < 0) {
        message = "ERROR: The key file " + path + " holds no key frames.\n";
        if (!reader_.problems().empty()) message += reader_.problems().front() + "\n";
        reader_.Close();
        return false;
    }
    open_ = true;
    return true;
}

void KeyFrames::Close() {
    reader_.Close();
    open_ = false;
}

std::string KeyFrames::SourcePath() const {
    if (!reader_.hasSourcePath()) return {};
    std::filesystem::path source(reader_.sourcePath());
    if (source.is_absolute()) return source.string();
    // A source "../c/y" named by /a/b/x.key becomes /a/c/y; the ".." is resolved in the text
    // alone, without looking at the disk.
    return (std::filesystem::path(reader_.path()).parent_path() / source).lexically_normal().string();
}

bool KeyFrames::Record(int32_t k, KeyRecordHeader& out) { return open_ && reader_.RecordOfKeyFrame(k, out); }

bool KeyFrames::Read(int32_t k, KeyRecordHeader& header, std::vector<uint8_t>& payload) {
    return Record(k, header) && reader_.ReadPayload(header, payload);
}

uint32_t KeyFrames::TimeOf(int32_t k) {
    KeyRecordHeader h;
    return Record(k, h) ? h.pts : 0;
}

int32_t KeyFrames::KeyFrameForTime(uint32_t t) {
    if (!open_) return 0;
    const uint32_t n = WholeMillisecond(t);
    if (n == 0) return 0;
    // 0xFFFFFFFF % 90 is 75, so every t from 4294967220 up means the last key frame.
    if (n == WholeMillisecond(0xFFFFFFFFu)) return lastKeyFrame();
    const std::vector<KeyIndexEntry>& index = reader_.index();
    if (index.empty() || n < WholeMillisecond(index.front().pts)) return 0;
    size_t e = 0;
    while (e + 1 < index.size() && WholeMillisecond(index[e + 1].pts) <= n) ++e;
    // Counting forwards from the entry, header by header: the first key
    // frame at or after t.
    int32_t k = index[e].number;
    int64_t pos = static_cast<int64_t>(index[e].offset);
    const int32_t last = lastKeyFrame();
    KeyRecordHeader h;
    // Records follow one another, so header size plus payload length leads to the next header.
    // With stamps 0, 9000 and 18000, t = 9050 is cut to 9000 and gives key frame 1. An unreadable
    // header ends the walk at the number reached.
    while (k < last && reader_.ReadHeaderAt(pos, h) && WholeMillisecond(h.pts) < n) {
        pos += static_cast<int64_t>(kKeyHeaderSize) + static_cast<int64_t>(h.length);
        ++k;
    }
    return k;
}

}  // namespace velmora::quillcut
