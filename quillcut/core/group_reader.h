// Re-reading one group of pictures from the recording a key file names:
// the chunks from the key frame's own chunk on go through the recording
// parser of Velmora (so pictures are rebuilt by the same rules, for every
// recorder family), the chunks Velmora skipped as bad are skipped again,
// and the pictures from the key frame to just past the next one come out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/key_file.h"

namespace velmora::quillcut {

// One coded picture in decode order.
struct GroupPicture {
    std::vector<uint8_t> data;  // elementary-stream bytes, leading sequence/GOP headers included
    uint32_t pts = 0;
    int codingType = 0;  // 1 I, 2 P, 3 B
};

// Reading stops after this much of the recording: a key frame whose group
// never completes must not read the whole file.
constexpr uint64_t kMaxGroupReadBytes = uint64_t{64} << 20;

enum class GroupReadResult {
    kOk = 0,
    kCannotOpen = -1,  // the recording cannot be opened
    kEnded = -2,       // the recording ended (or the read limit passed) before the group was complete
    kNoOffset = -3,    // the key file holds no chunk offsets (made from a program stream)
};

class GroupReader {
public:
    // A new key file: the recorder family is found again.
    void Reset() { family_ = -1; }
    // `badChunks` are chunk numbers (offset / 131072), as the key file lists them.
    GroupReadResult ReadGroup(const std::string& source, const KeyRecordHeader& record,
                              const std::vector<uint32_t>& badChunks, std::vector<GroupPicture>& out);
    int family() const { return family_; }

private:
    int family_ = -1;  // 0 Standalone, 1 DTivo, 2 Series2; -1 until found
};

// Cuts a rebuilt group to what the decoder needs: without the B-pictures
// shown before the key frame, and up to the next I-picture and the
// B-pictures right after it (they are shown before it and belong to the
// group). A list without a second I-picture stays whole.
void TrimGroup(std::vector<GroupPicture>& group);

}  // namespace velmora::quillcut
