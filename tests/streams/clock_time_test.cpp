/*
 * Checks the conversion between 32-bit tick counts and clock text in both directions. A
 * millisecond is 90 ticks, so formatting drops the remainder and reading back gives the multiple
 * of 90 below.
 */
#include "common/clock_time.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// 0x12345678 is 305419896 ticks, or 3393554 ms and 36 ticks over, so it reads back as 305419860.
TEST(ClockTime, FormatsAndReadsBackOnTheMillisecondGrid) {
    struct Case {
        uint32_t ticks;
        const char* text;
        uint32_t back;
    } cases[] = {
        {0x12345678u, "00:56:33.554", 305419860u},
        {1u, "00:00:00.000", 0u},
        {0xFFFFFFFFu, "13:15:21.858", 0xFFFFFFB4u},
        {90u * 3723004u, "01:02:03.004", 90u * 3723004u},
        {0u, "00:00:00.000", 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatClockTime(c.ticks), c.text);
        EXPECT_EQ(ParseClockTime(c.text), c.back);
        EXPECT_EQ(ParseClockTime(FormatClockTime(c.ticks)), c.ticks - c.ticks % 90);
    }
}

// The seven fields are four numbers and three separators. Failure is 0xFFFFFFFF, which is not a
// multiple of 90, so no formatted time reads back as it.
TEST(ClockTime, ParseNeedsAllSevenFields) {
    struct Case {
        const char* text;
        uint32_t ticks;
    } cases[] = {
        {"12:34", 0xFFFFFFFFu},
        {"00:00:01", 0xFFFFFFFFu},
        {"00:00:01.", 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},
        {"   ", 0xFFFFFFFFu},
        {"x0:00:01.000", 0xFFFFFFFFu},
        {"1::2:::3..4", ClockFieldsToTicks(1, 2, 3, 4)},        // runs of separators
        {" 1: 2: 3. 4 trailing", ClockFieldsToTicks(1, 2, 3, 4)},  // numbers skip blanks
        {"100:00:00.000", 100u * 3600000u * 90u},                  // hours beyond two digits wrap in 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseClockTime(c.text), c.ticks);
    }
}

}  // namespace
}  // namespace velmora
