// Replays the recorded fuzz findings (tests/fuzz_regress/cases/TARGET/) and
// the seed corpora (fuzz/corpus/TARGET/) through the fuzz entry points. A
// fault comes back as a sanitizer report or a failed check, which ends the
// test binary with an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets/targets.h"

namespace velmora::fuzz {

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t Replay(const Target& t, const fs::path& dir) {
    size_t n = 0;
    for (const fs::path& p : InputsIn(dir)) {
        SCOPED_TRACE(p.string());
        std::vector<uint8_t> data = ReadFile(p);
        EXPECT_EQ(t.entry(data.data(), data.size()), 0);
        ++n;
    }
    return n;
}

const fs::path kCases = fs::path(VELMORA_SOURCE_DIR) / "tests/fuzz_regress/cases";

// Only the targets with recorded findings: a replay of none would pass for anything.
std::vector<Target> TargetsWithFindings() {
    std::vector<Target> out;
    std::error_code ec;
    for (const Target& t : kTargets)
        if (fs::is_directory(kCases / t.name, ec)) out.push_back(t);
    return out;
}

class FuzzFindings : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzFindings, FindingsStayFixed) {
    EXPECT_GT(Replay(GetParam(), kCases / GetParam().name), 0u) << "an empty case folder for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzFindings, ::testing::ValuesIn(TargetsWithFindings()),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

// Every case folder belongs to a target, so no finding is left unreplayed.
TEST(FuzzFindingsFolders, EachNamesATarget) {
    for (const auto& e : fs::directory_iterator(kCases)) {
        const std::string name = e.path().filename().string();
        const bool known = std::any_of(std::begin(kTargets), std::end(kTargets),
                                       [&](const Target& t) { return name == t.name; });
        EXPECT_TRUE(known) << "no fuzz target " << name;
    }
}

class FuzzRegress : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegress, SeedCorpusRuns) {
    size_t n = Replay(GetParam(), fs::path(VELMORA_SOURCE_DIR) / "fuzz/corpus" / GetParam().name);
    EXPECT_GT(n, 0u) << "no seed corpus for " << GetParam().name;
}

// Odd inputs every target must take in its stride.
TEST_P(FuzzRegress, EdgeInputs) {
    const Entry entry = GetParam().entry;
    EXPECT_EQ(entry(nullptr, 0), 0);
    const uint8_t one = 0xFF;
    EXPECT_EQ(entry(&one, 1), 0);
    std::vector<uint8_t> zeros(300000, 0);
    EXPECT_EQ(entry(zeros.data(), zeros.size()), 0);
    std::vector<uint8_t> ones(300000, 0xFF);
    EXPECT_EQ(entry(ones.data(), ones.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegress, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmora::fuzz
