#include "common/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// A front end that keeps no text: the levels still hold (the traces run),
// nothing is formatted for it, and a text copy still gets every line.
TEST(Trace, ReportTakingNoTextKeepsLevelsAndTheTextCopy) {
    struct NoText : StringReport {
        bool TakesText() const override { return false; }
    } report;
    Trace t(&report, 2);
    t.Print("a%d\n", 1);
    t.Level(2, "b\n");
    t.Text("c\n");
    EXPECT_EQ(report.log, "");
    EXPECT_TRUE(t.at(2));
    EXPECT_FALSE(t.formats(2));

    std::FILE* copy = std::tmpfile();
    ASSERT_NE(copy, nullptr);
    t.setTextCopy(copy);
    EXPECT_TRUE(t.formats(2));
    EXPECT_FALSE(t.formats(3));
    t.Level(2, "d%d\n", 2);
    t.Text("e\n");
    std::rewind(copy);
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, copy), 5u);
    EXPECT_STREQ(buf, "d2\ne\n");
    std::fclose(copy);
    EXPECT_EQ(report.log, "");
}

}  // namespace
}  // namespace velmora
