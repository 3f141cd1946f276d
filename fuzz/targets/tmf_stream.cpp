// The container reader over any file: the member table must stay inside
// the file, and reads and seeks must hand out exactly the members' data in
// archive order, however the reads are cut.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/tmf_stream.h"
#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"

namespace velmora::fuzz {

int FuzzTmfStream(const uint8_t* data, size_t size) {
    static ScratchFile file("input.tmf");
    if (!file.Write({data, size})) return 0;

    CountingReport report;
    Trace trace(&report, 1);
    TmfStream s;
    FUZZ_CHECK(s.Open(file.path(), "r", &trace) == 1);
    FUZZ_CHECK(s.Tell() == 0);

    // The concatenation the members describe, straight from the file bytes.
    FUZZ_CHECK(s.memberCount() >= 0 && s.memberCount() <= kTmfMaxMembers);
    std::vector<uint8_t> expected;
    for (int i = 0; i < s.memberCount(); ++i) {
        const TmfMember& m = s.member(i);
        FUZZ_CHECK(m.dataOffset >= 2 * kTmfHeaderSize);  // behind the skipped member and its own header
        FUZZ_CHECK(m.length > 0);
        FUZZ_CHECK(m.dataOffset <= size && m.length <= size - m.dataOffset);
        if (i > 0) FUZZ_CHECK(m.dataOffset >= s.member(i - 1).dataOffset + s.member(i - 1).length);
        expected.insert(expected.end(), data + m.dataOffset, data + m.dataOffset + m.length);
    }
    FUZZ_CHECK(s.totalLength() == expected.size());

    // Read it all, in reads of varying size.
    static constexpr size_t kSteps[] = {131072, 1, 511, 512, 513, 4096, 7, 65536};
    std::vector<uint8_t> got(expected.size() + 1024);
    size_t done = 0;
    for (size_t k = size; done <= expected.size(); ++k) {
        size_t want = kSteps[k % std::size(kSteps)];
        if (done + want > got.size()) want = got.size() - done;
        int64_t n = s.Read(got.data() + done, want);
        FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) <= want);
        if (n == 0) break;
        done += static_cast<size_t>(n);
        FUZZ_CHECK(s.Tell() == static_cast<int64_t>(done));
    }
    FUZZ_CHECK(done == expected.size());
    FUZZ_CHECK(done == 0 || std::memcmp(got.data(), expected.data(), done) == 0);

    // Seeks anywhere, including member edges and past the end.
    std::vector<uint64_t> targets = {0, expected.size() / 2, expected.size(), expected.size() + 4096};
    uint64_t edge = 0;
    for (int i = 0; i < s.memberCount(); ++i) {
        edge += s.member(i).length;
        targets.push_back(edge);
        if (edge > 0) targets.push_back(edge - 1);
    }
    for (uint64_t t : targets) {
        int64_t pos = s.Seek(static_cast<int64_t>(t));
        uint64_t at = std::min<uint64_t>(t, expected.size());
        FUZZ_CHECK(pos == static_cast<int64_t>(at));
        uint8_t buf[1500];
        int64_t n = s.Read(buf, sizeof buf);
        size_t want = std::min<size_t>(sizeof buf, expected.size() - at);
        FUZZ_CHECK(n == static_cast<int64_t>(want));
        FUZZ_CHECK(want == 0 || std::memcmp(buf, expected.data() + at, want) == 0);
    }
    FUZZ_CHECK(s.Seek(-1) == -1);
    s.Close();
    FUZZ_CHECK(s.Read(got.data(), 1) == kStreamClosed);
    return 0;
}

}  // namespace velmora::fuzz
