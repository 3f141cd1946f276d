/*
 * Presents the data of a container's members as one continuous stream, without the headers and
 * padding between them. Open walks the headers once and fills a table of data offsets and lengths;
 * Seek turns a logical offset into a member and its logical start; Read moves the file only when
 * its position does not already match. Calls written with FileStream:: work on physical file
 * offsets, while this class's own Seek, Tell and Read use logical ones.
 */
#include "common/tmf_stream.h"

#include <algorithm>

#include "common/trace.h"

namespace velmora {

namespace {

// A size of 0 stays 0 and an exact multiple is unchanged; one byte more takes another whole block.
uint64_t RoundUpToHeader(uint64_t n) {
    return (n + kTmfHeaderSize - 1) / kTmfHeaderSize * kTmfHeaderSize;
}

}  // namespace

uint64_t TmfMemberSize(const uint8_t* header) {
    uint64_t size = 0;
    // The size is octal text, and characters other than 0 to 7 are skipped: "00000001000" followed
    // by a NUL gives 512. Twelve digits of three bits make at most 36 bits, so size cannot
    // overflow.
    for (size_t i = 124; i < 136; ++i) {
        uint8_t c = header[i];
        if (c >= '0' && c <= '7') size = size * 8 + (c - '0');
    }
    return size;
}

int TmfStream::Open(const std::string& name, const char* mode, Trace* trace) {
    if (FileStream::Open(name, mode, trace) == 0) return 0;
    memberCount_ = 0;
    totalLength_ = 0;
    int64_t fileSize = Size();

    uint8_t header[kTmfHeaderSize];
    int64_t got = FileStream::Read(header, sizeof header);
    if (got == static_cast<int64_t>(sizeof header)) {
        // Starts the walk at the second header: the first member is stepped over and its data
        // never enters the table.
        nextHeader_ = kTmfHeaderSize + RoundUpToHeader(TmfMemberSize(header));
        bool warnedFull = false;
        for (;;) {
            if (FileStream::Seek(static_cast<int64_t>(nextHeader_)) < 0) break;
            if (FileStream::Read(header, sizeof header) < static_cast<int64_t>(sizeof header)) break;
            uint64_t dataOffset = nextHeader_ + kTmfHeaderSize;
            uint64_t length = TmfMemberSize(header);
            nextHeader_ = dataOffset + RoundUpToHeader(length);
            bool pastEnd = false;
            if (fileSize >= 0 && dataOffset + length > static_cast<uint64_t>(fileSize)) {
                // The min keeps the subtraction from wrapping when the data would start beyond the
                // end of the file; held is then 0 and the member is not added.
                uint64_t held = static_cast<uint64_t>(fileSize) - std::min<uint64_t>(dataOffset, fileSize);
                if (trace != nullptr) {
                    trace->Print("WARNING: Container member at 0x%llx claims %llu bytes but the file holds only "
                                 "%llu; using what is there.\n",
                                 static_cast<unsigned long long>(dataOffset - kTmfHeaderSize),
                                 static_cast<unsigned long long>(length), static_cast<unsigned long long>(held));
                }
                length = held;
                pastEnd = true;
            }
            // Empty members (tar's end blocks among them) add nothing to the stream.
            if (length > 0) {
                if (memberCount_ < kTmfMaxMembers) {
                    members_[static_cast<size_t>(memberCount_)] = TmfMember{dataOffset, length};
                    ++memberCount_;
                    totalLength_ += length;
                } else if (!warnedFull) {
                    warnedFull = true;
                    if (trace != nullptr) {
                        trace->Print("WARNING: The container '%s' has more than %d members; only the first %d "
                                     "are read.\n",
                                     name.c_str(), kTmfMaxMembers, kTmfMaxMembers);
                    }
                }
            }
            if (pastEnd) break;
        }
    }
    if (memberCount_ == 0 && trace != nullptr) {
        trace->Print("WARNING: The container '%s' holds no recording data.\n", name.c_str());
    }
    // No real file offset equals -1, so the first Read has to seek. The header scan has left the
    // file somewhere else.
    physicalPos_ = -1;
    bytesRead_ = 0;  // count recording data only, not the headers just scanned
    Seek(0);
    return 1;
}

int64_t TmfStream::Seek(int64_t offset) {
    if (!open_ || offset < 0) return -1;
    uint64_t target = std::min<uint64_t>(static_cast<uint64_t>(offset), totalLength_);
    uint64_t start = 0;
    int i = 0;
    // With members of 100 and 50 bytes, offset 100 selects the second with a start of 100. An
    // offset of 500 is cut to 150 and leaves current_ at memberCount_, where Read returns 0.
    while (i < memberCount_ && start + members_[static_cast<size_t>(i)].length <= target) {
        start += members_[static_cast<size_t>(i)].length;
        ++i;
    }
    current_ = i;
    currentStart_ = start;
    logicalPos_ = target;
    // The physical move happens at the next read.
    return static_cast<int64_t>(logicalPos_);
}

int64_t TmfStream::Tell() const {
    if (!open_) return -1;
    return static_cast<int64_t>(logicalPos_);
}

int64_t TmfStream::Read(void* buffer, size_t length) {
    if (!open_) return kStreamClosed;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length && current_ < memberCount_) {
        const TmfMember& m = members_[static_cast<size_t>(current_)];
        uint64_t within = logicalPos_ - currentStart_;
        if (within >= m.length) {
            currentStart_ += m.length;
            ++current_;
            continue;
        }
        int64_t physical = static_cast<int64_t>(m.dataOffset + within);
        if (physical != physicalPos_) {
            if (FileStream::Seek(physical) != physical) {
                physicalPos_ = -1;
                break;
            }
            physicalPos_ = physical;
        }
        // Stops at the member's end so that no padding or header is read as data. With members of
        // 100 and 50 bytes, 30 bytes from offset 90 come as 10 and then 20.
        size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, m.length - within));
        int64_t got = FileStream::Read(out + done, want);
        if (got <= 0) {
            physicalPos_ = -1;
            break;
        }
        done += static_cast<size_t>(got);
        logicalPos_ += static_cast<uint64_t>(got);
        physicalPos_ += got;
        if (static_cast<size_t>(got) < want) break;  // the file shrank under us
    }
    return static_cast<int64_t>(done);
}

}  // namespace velmora
