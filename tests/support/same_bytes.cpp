/*
 * Compares the whole vectors first and looks for the differing position only on a mismatch.
 */
#include "tests/support/same_bytes.h"

namespace velmora::test {

::testing::AssertionResult SameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // When one buffer is a prefix of the other, i stops at the shorter size: {1, 2} against {1, 2,
    // 3} reports byte 2.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs expected " << want.size()
                                         << ", first difference at byte " << i;
}

}  // namespace velmora::test
