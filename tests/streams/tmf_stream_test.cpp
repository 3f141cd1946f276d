#include "common/tmf_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/trace.h"
#include "common/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

// Byte i of the recording held in a test container.
std::string Recording(uint64_t from, uint64_t length) {
    std::string s(length, '\0');
    for (uint64_t i = 0; i < length; ++i) {
        uint64_t at = from + i;
        s[i] = static_cast<char>((at * 131 + (at >> 10)) & 0xFF);
    }
    return s;
}

std::string Header(const std::string& name, uint64_t size) {
    std::string h(kTmfHeaderSize, '\0');
    h.replace(0, name.size(), name);
    char octal[13];
    std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
    h.replace(124, 11, octal);
    return h;
}

std::string Padded(std::string data) {
    data.resize((data.size() + kTmfHeaderSize - 1) / kTmfHeaderSize * kTmfHeaderSize, '\0');
    return data;
}

// A container: a 1000-byte first member, then the recording cut into members of the given sizes.
std::string Container(const std::vector<uint64_t>& sizes) {
    std::string out = Header("showing.xml", 1000) + Padded(std::string(1000, 'x'));
    uint64_t at = 0;
    int part = 0;
    for (uint64_t size : sizes) {
        out += Header("part" + std::to_string(part++) + ".ty", size) + Padded(Recording(at, size));
        at += size;
    }
    return out + std::string(2 * kTmfHeaderSize, '\0');  // end of archive
}

std::string ReadAt(TmfStream& s, int64_t offset, size_t length) {
    std::string buf(length, '\0');
    s.Seek(offset);
    int64_t got = s.Read(buf.data(), length);
    buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buf;
}

TEST(TmfStream, LayoutMatchesTar) {
    test::ScratchDir dir;
    dir.Write("showing.xml", std::string(1000, 'x'));
    dir.Write("a.ty", Recording(0, 70000));
    dir.Write("b.ty", Recording(70000, 100000));
    std::string tmf = dir.File("show.tmf");
    ProcessResult tar = RunProcess({"tar", "--format=ustar", "-cf", tmf, "-C", dir.path().string(), "showing.xml", "a.ty", "b.ty"});
    ASSERT_TRUE(tar.Succeeded()) << tar.Outcome() << tar.err;

    // A 1000-byte first member: its data fills two blocks, the next header follows at 1536.
    EXPECT_EQ(test::ReadText(tmf).substr(1536, 4), "a.ty");
    TmfStream s;
    ASSERT_EQ(s.Open(tmf, "r"), 1);
    ASSERT_EQ(s.memberCount(), 2);  // tar's zero end blocks add no members
    EXPECT_EQ(s.member(0).dataOffset, 2048u);
    EXPECT_EQ(s.member(0).length, 70000u);
    EXPECT_EQ(s.totalLength(), 170000u);
    EXPECT_EQ(s.Tell(), 0);
    std::string all(200000, '\0');
    EXPECT_EQ(s.Read(all.data(), all.size()), 170000);
    all.resize(170000);
    EXPECT_EQ(all, Recording(0, 170000));
}

TEST(TmfStream, ReadsDeliverTheConcatenation) {
    test::ScratchDir dir;
    const std::vector<uint64_t> sizes = {70000, 100000, 262144, 1};
    const uint64_t total = 432145;
    std::string path = dir.Write("rec.tmf", Container(sizes));
    TmfStream s;
    ASSERT_EQ(s.Open(path, "r"), 1);
    ASSERT_EQ(s.memberCount(), 4);
    ASSERT_EQ(s.totalLength(), total);

    struct Case {
        int64_t seek;
        size_t length;
        size_t expect;
    } cases[] = {
        {0, 131072, 131072},        // spans the first two members
        {70000, 1000, 1000},        // starts on a member boundary
        {69999, 2, 2},              // one byte on each side
        {123456, 131072, 131072},   // a logical seek into the second member
        {100000, 340000, 332145},   // across three members to the end
        {static_cast<int64_t>(total) - 1, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seek);
        EXPECT_EQ(ReadAt(s, c.seek, c.length), Recording(static_cast<uint64_t>(c.seek), c.expect));
        EXPECT_EQ(s.Tell(), c.seek + static_cast<int64_t>(c.expect));
    }

    // Sequential reads that stop exactly on a boundary carry on behind the next header.
    s.Seek(0);
    std::string a(70000, '\0');
    std::string b(131072, '\0');
    ASSERT_EQ(s.Read(a.data(), a.size()), 70000);
    ASSERT_EQ(s.Read(b.data(), b.size()), 131072);
    EXPECT_EQ(a + b, Recording(0, 70000 + 131072));

    // Past the last member: end of data, not the start of the file.
    EXPECT_EQ(s.Seek(static_cast<int64_t>(total) + 5000), static_cast<int64_t>(total));
    char byte;
    EXPECT_EQ(s.Read(&byte, 1), 0);
    EXPECT_EQ(s.Seek(-1), -1);
}

TEST(TmfStream, DamagedContainersAreReadAsFarAsTheyGo) {
    test::ScratchDir dir;

    // More members than the table holds: the first 100 are used.
    std::vector<uint64_t> many(105, 600);
    std::string manyPath = dir.Write("many.tmf", Container(many));
    StringReport report;
    Trace trace(&report);
    TmfStream s;
    ASSERT_EQ(s.Open(manyPath, "r", &trace), 1);
    EXPECT_EQ(s.memberCount(), kTmfMaxMembers);
    EXPECT_EQ(s.totalLength(), 60000u);
    EXPECT_NE(report.log.find("has more than 100 members; only the first 100 are read"), std::string::npos)
        << report.log;
    EXPECT_EQ(ReadAt(s, 0, 70000), Recording(0, 60000));
    s.Close();

    // The last member claims more than the file holds: clipped to what is there.
    std::string cut = Header("showing.xml", 1000) + Padded(std::string(1000, 'x')) + Header("a.ty", 1000) +
                      Padded(Recording(0, 1000)) + Header("b.ty", 5000) + Recording(1000, 300);
    std::string cutPath = dir.Write("cut.tmf", cut);
    report.log.clear();
    ASSERT_EQ(s.Open(cutPath, "r", &trace), 1);
    EXPECT_EQ(s.memberCount(), 2);
    EXPECT_EQ(s.member(1).length, 300u);
    EXPECT_NE(report.log.find("claims 5000 bytes but the file holds only 300"), std::string::npos) << report.log;
    EXPECT_EQ(ReadAt(s, 0, 131072), Recording(0, 1300));
    s.Close();

    // Too short to hold even one header.
    std::string tinyPath = dir.Write("tiny.tmf", "not a container");
    report.log.clear();
    ASSERT_EQ(s.Open(tinyPath, "r", &trace), 1);
    EXPECT_EQ(s.memberCount(), 0);
    EXPECT_EQ(ReadAt(s, 0, 100), "");
    EXPECT_NE(report.log.find("holds no recording data"), std::string::npos);
}

TEST(TmfStream, OctalSizeIgnoresOtherCharacters) {
    std::string h(kTmfHeaderSize, '\0');
    h.replace(124, 11, " 0 17 8x9 1");
    EXPECT_EQ(TmfMemberSize(reinterpret_cast<const uint8_t*>(h.data())), 0171u);
}

}  // namespace
}  // namespace velmora
