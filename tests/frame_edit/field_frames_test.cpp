// Field entries of the frame editor's list back to frames: a frame goes
// where its first field goes, repeated fields counted.
#include <gtest/gtest.h>

#include <vector>

#include "common/field_frames.h"

namespace velmora {
namespace {

TEST(FieldFramesTest, AFrameGoesWithItsFirstField) {
    // Frames of 2, 3 (repeat first field), 2, 3 fields: entries 0-1, 2-4, 5-6, 7-9.
    const std::vector<uint8_t> fields{2, 3, 2, 3};
    struct Case {
        int entry, frame, keptBeforeStart, firstAfterEnd;
    };
    const Case cases[] = {
        {-1, -1, 0, 0}, {0, 0, 0, 1}, {1, 0, 1, 1}, {2, 1, 1, 2}, {3, 1, 2, 2},
        {4, 1, 2, 2},   {5, 2, 2, 3}, {7, 3, 3, 4}, {9, 3, 4, 4}, {10, -1, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(FrameOfField(fields, c.entry), c.frame);
        EXPECT_EQ(FramesBeforeCutStart(fields, c.entry), c.keptBeforeStart);
        EXPECT_EQ(FirstFrameAfterCutEnd(fields, c.entry), c.firstAfterEnd);
    }
    EXPECT_EQ(FrameOfField({}, 0), -1);
}

}  // namespace
}  // namespace velmora
