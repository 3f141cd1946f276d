// The tar-style recording container (.tmf): a first member that is not
// part of the recording, then members whose data, in archive order, is
// the ty stream. Reads and seeks work on that concatenation.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/input_stream.h"

namespace velmora {

constexpr size_t kTmfHeaderSize = 512;
constexpr int kTmfMaxMembers = 100;

struct TmfMember {
    uint64_t dataOffset = 0;  // file offset just behind the member's header
    uint64_t length = 0;      // data bytes (clipped to what the file holds)
};

// The member size of a container header: the 12 bytes at offset 124 read as
// octal, characters other than '0'..'7' ignored. `header` must hold 512 bytes.
uint64_t TmfMemberSize(const uint8_t* header);

class TmfStream : public FileStream {
public:
    // Reads the member table. Problems of the container (too many members,
    // a member running past the end of the file) are reported through
    // `trace`; what can be read is still offered. Ends positioned at 0.
    int Open(const std::string& name, const char* mode, Trace* trace = nullptr) override;
    // Reads the concatenated member data from the current logical position;
    // a read crossing a member boundary continues in the next member.
    int64_t Read(void* buffer, size_t length) override;
    // Logical offset into the concatenated data. An offset at or past the
    // end leaves the stream at the end (reads return 0) and returns the
    // total length.
    int64_t Seek(int64_t offset) override;
    int64_t Tell() const override;

    int memberCount() const { return memberCount_; }
    const TmfMember& member(int i) const { return members_[static_cast<size_t>(i)]; }
    uint64_t totalLength() const { return totalLength_; }

private:
    std::array<TmfMember, kTmfMaxMembers> members_{};
    int memberCount_ = 0;
    uint64_t nextHeader_ = 0;
    uint64_t totalLength_ = 0;
    int64_t physicalPos_ = -1;  // file position, -1 when not known
    uint64_t logicalPos_ = 0;
    int current_ = 0;           // member holding logicalPos_
    uint64_t currentStart_ = 0; // logical offset of that member's first byte
};

}  // namespace velmora
