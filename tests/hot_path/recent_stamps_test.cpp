// The duplicate-audio lookup against a plain scan of the last 512 stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>

#include "velmora/output/output_writer.h"

namespace velmora {
namespace {

struct StampCase {
    const char* name;
    uint32_t range;  // stamps drawn from [0, range): small ranges repeat a lot
    uint32_t step;   // > 0: a steady clock with random repeats and jumps back
};

class RecentStampsMatch : public ::testing::TestWithParam<StampCase> {};

TEST_P(RecentStampsMatch, AgreesWithAScanOfTheLast512) {
    const StampCase& sc = GetParam();
    std::mt19937 rng(12345);
    RecentStamps set;
    std::deque<uint32_t> last;
    uint32_t clock = 90000;
    for (int i = 0; i < 20000; ++i) {
        uint32_t pts;
        if (sc.step == 0) {
            pts = rng() % sc.range;
        } else {
            clock += sc.step;
            uint32_t r = rng() % 16;
            pts = r == 0 && i > 600 ? clock - sc.step * (rng() % 600) : clock;
        }
        const bool expect = std::find(last.begin(), last.end(), pts) != last.end();
        ASSERT_EQ(set.Contains(pts), expect) << "step " << i << " pts " << pts;
        // Repeats are noted too (hole fill stamps are noted unchecked).
        set.Note(pts);
        last.push_back(pts);
        if (last.size() > RecentStamps::kCapacity) last.pop_front();
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RecentStampsMatch,
                         ::testing::Values(StampCase{"dense", 700, 0}, StampCase{"sparse", 100000, 0},
                                           StampCase{"few", 3, 0}, StampCase{"wide", 0xFFFFFFFFu, 0},
                                           StampCase{"layer2", 0, 2160}, StampCase{"ac3", 0, 2880},
                                           StampCase{"power_of_two", 0, 2048}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmora
