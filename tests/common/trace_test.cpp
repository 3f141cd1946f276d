#include "common/trace.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(Trace, LevelsFilterAndLongLinesSurvive) {
    StringReport report;
    Trace t(&report, 1);
    t.Print("a%d\n", 1);
    t.Level(2, "hidden\n");
    t.Level(1, "shown\n");
    std::string longText(3000, 'x');
    t.Print("%s", longText.c_str());
    EXPECT_EQ(report.log, "a1\nshown\n" + longText);
    EXPECT_TRUE(t.at(1));
    EXPECT_FALSE(t.at(2));
    EXPECT_FALSE(TraceAt(nullptr, 0));
}

}  // namespace
}  // namespace velmora
