// Byte-exact comparison for gtest that names where two buffers part.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmora::test {

// EXPECT_TRUE(SameBytes(got, want)): on a mismatch says both sizes and the first differing byte.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want);

}  // namespace velmora::test
