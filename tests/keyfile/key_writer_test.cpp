// The key file writer on hand-made pictures: which nodes make records, what
// each record holds, the trailer records and the file naming.
#include <gtest/gtest.h>

#include "../vob/es_builder.h"
#include "common/key_file.h"
#include "key_test_support.h"

namespace velmora::keytest {
namespace {

using namespace velmora::estest;

// Feeds hand-made pictures to the key file writer through KeyWriterRig and checks the bytes it
// leaves behind. AddPacket takes the nodes, and Finish passes on the bad chunks, closes the writer
// and reads the file back, so a test sets rig.badChunks before that call. SplitRecords then
// decodes the layout without help from the reader. Other tests look at the log or the file name,
// which need no finished file.
TEST(KeyFileWriter, RecordsHoldIPicturesOnlyWithSizesOffsetsAndTrailers) {
    KeyWriterRig rig;
    const std::string source = "/rec/abcdefghijkl.ty";  // 20 characters
    ASSERT_EQ(source.size(), 20u);
    ASSERT_EQ(rig.writer.Open(source), 0);
    EXPECT_EQ(rig.writer.mainName(), (rig.dir.path() / "abcdefghijkl.ty.key").string());
    EXPECT_EQ(rig.writer.Begin(StreamInfo{}), 1);

    // No sequence header yet: 480 x 480.
    Bytes i0 = Cat({GopHeader(), PictureHeader(1), CodingExtension(false), Slice(300, 0x11)});
    // The one picture here with a sequence header; it changes the size from the default to 720 x
    // 576.
    Bytes i1 = Picture(1, 400, true, 720, 576);
    // Has no headers at all, so it must inherit 720 x 576, and its payload is the whole node.
    Bytes i2 = Cat({PictureHeader(1), CodingExtension(false), Slice(350, 0x22)});
    rig.writer.AddPacket(Node(i0, 1000, 0));
    rig.writer.AddPacket(Node(Picture(2, 200), 2000, 131072));
    rig.writer.AddPacket(Node(Bytes(500, 0x33), 2500, kNoOffset, kNodeAudio));
    rig.writer.Pump(PumpMode::kRoutine);
    rig.writer.AddPacket(Node(Picture(3, 200), 3000, 131072));
    rig.writer.AddPacket(Node(i1, 4000, 5 * 131072));
    // Lies beyond 4 GiB so that both offset words matter: the low one holds 131072 and the high
    // one 1.
    rig.writer.AddPacket(Node(i2, 5000, (uint64_t{1} << 32) + 131072));
    // 393216 is 3 * 131072, so the two records must hold the indexes 3 and 7.
    rig.badChunks = {393216, 131072 * 7};
    Bytes file = rig.Finish();

    bool magic = false;
    std::vector<RawRecord> r = SplitRecords(file, magic);
    ASSERT_TRUE(magic);
    // Three I-pictures, two bad chunks and the path; the P-picture, the B-picture and the audio
    // node leave nothing.
    ASSERT_EQ(r.size(), 6u);
    for (uint32_t k = 0; k < r.size(); ++k) {
        EXPECT_EQ(r[k].recordNo(), k);
        EXPECT_EQ(r[k].word[5], 0u) << "reserved";
    }
    struct Want {
        uint32_t pts, height, width;
        uint64_t offset;
        Bytes payload;
    };
    // Drops what stands before the first picture start code, as the writer is expected to do, and
    // returns the bytes unchanged if there is no such code.
    auto fromPicture = [](const Bytes& b) {
        for (size_t i = 0; i + 3 < b.size(); ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0)
                return Bytes(b.begin() + static_cast<ptrdiff_t>(i), b.end());
        return b;
    };
    const Want want[3] = {{1000, 480, 480, 0, fromPicture(i0)},
                          {4000, 576, 720, 5 * 131072, fromPicture(i1)},
                          {5000, 576, 720, (uint64_t{1} << 32) + 131072, i2}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r[k].pts(), want[k].pts);
        EXPECT_EQ(r[k].height(), want[k].height);
        EXPECT_EQ(r[k].width(), want[k].width);
        EXPECT_EQ(r[k].offset(), want[k].offset);
        EXPECT_EQ(r[k].payload, want[k].payload);
        EXPECT_EQ(r[k].length(), want[k].payload.size());
    }
    // Bad chunks by index, then the path with its NUL.
    for (int k = 3; k < 5; ++k) {
        EXPECT_EQ(r[k].pts(), 0xFFFFFFFFu);
        EXPECT_EQ(r[k].length(), 4u);
        // The fields are or-ed together, so one comparison shows that all four are zero.
        EXPECT_EQ(r[k].height() | r[k].width() | r[k].word[6] | r[k].word[7], 0u);
    }
    EXPECT_EQ(Le32(r[3].payload.data()), 3u);
    EXPECT_EQ(Le32(r[4].payload.data()), 7u);
    EXPECT_EQ(r[5].pts(), 0xFFFFFFFEu);
    // The 20 characters of the path and its NUL.
    EXPECT_EQ(r[5].length(), 21u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[5].payload.data())), source);
    EXPECT_EQ(r[5].payload.back(), 0);
    EXPECT_EQ(rig.report.log, "");
}

TEST(KeyFileWriter, WithoutAnyIPictureOnlyTrailersAndNoMagic) {
    KeyWriterRig rig;
    ASSERT_EQ(rig.writer.Open("show.ty"), 0);
    rig.writer.AddPacket(Node(Picture(2, 300, true), 100, 0));
    rig.writer.AddPacket(Node(Picture(3, 300), 200, 0));
    Bytes file = rig.Finish();
    // Starts as true so that the check below proves SplitRecords cleared it. Without the magic it
    // reads records from byte 0.
    bool magic = true;
    std::vector<RawRecord> r = SplitRecords(file, magic);
    EXPECT_FALSE(magic);
    // The P- and B-pictures make no record, which leaves the path record as number 0.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].recordNo(), 0u);
    EXPECT_EQ(r[0].pts(), 0xFFFFFFFEu);

    KeyFileReader reader;
    std::string message;
    // The file starts with the zero bytes of record number 0 where the magic would be, so the
    // reader refuses it.
    EXPECT_EQ(reader.Open(rig.writer.mainName(), &message), KeyOpenResult::kNotKeyFile);
}

TEST(KeyFileWriter, NodeWithoutPictureStartCodeIsWrittenWhole) {
    // The type then comes from the first bytes: a picture header body whose
    // coding type bits read 1 at bit 42.
    KeyWriterRig rig;
    ASSERT_EQ(rig.writer.Open("x.ty"), 0);
    Bytes raw = PictureHeader(1);
    raw[3] = 0x07;  // no longer a picture start code
    // The filler contains no zero byte, so it cannot form a picture start code by accident.
    raw.insert(raw.end(), 40, 0x5A);
    rig.writer.AddPacket(Node(raw, 77, 0));
    Bytes file = rig.Finish();
    bool magic = false;
    std::vector<RawRecord> r = SplitRecords(file, magic);
    ASSERT_TRUE(magic);
    ASSERT_EQ(r.size(), 2u);
    // With no picture start code to cut at, the payload keeps the changed first bytes too.
    EXPECT_EQ(r[0].payload, raw);
}

TEST(KeyFileWriter, BadNodeTypeIsLoggedAndDropped) {
    KeyWriterRig rig;
    ASSERT_EQ(rig.writer.Open("x.ty"), 0);
    // The last argument replaces the node type with 7, which is neither video nor audio; the
    // picture itself is a normal one.
    rig.writer.AddPacket(Node(Picture(1, 100), 1, 0, 7));
    EXPECT_EQ(rig.report.log, "Key ERROR: We got a bad internal packet type somehow?\n");
    EXPECT_TRUE(rig.writer.videoQueue.empty());
    EXPECT_TRUE(rig.writer.audioQueue.empty());
}

TEST(KeyFileWriter, VerboseTwoTracesEachRecord) {
    // The levels on both sides of 2 are included because the trace belongs to that level alone and
    // does not appear at 3.
    for (int verbose : {1, 2, 3}) {
        KeyWriterRig rig(verbose);
        ASSERT_EQ(rig.writer.Open("x.ty"), 0);
        Bytes pic = Picture(1, 100, true);
        // 61 seconds of the 90 kHz clock plus 450 ticks, or 5 ms, give 5490450, printed as
        // 00:01:01.005.
        rig.writer.AddPacket(Node(pic, 90000 * 61 + 450, 0));
        rig.writer.Pump(PumpMode::kRoutine);
        size_t length = pic.size() - 20;  // the sequence (12) and GOP (8) headers are left out
        // The allocation is expected to be 10 bytes larger than the picture. With the 20 header
        // bytes left out of the payload, DIFF comes to 30 whatever the picture size.
        std::string want = "And then there were none!\nKEY: size = " + std::to_string(length) +
                           "\nKEY: alloc= " + std::to_string(pic.size() + 10) +
                           "\nKEY: DIFF = " + std::to_string(pic.size() + 10 - length) +
                           "\nKEY: PTS  = (5490450) 00:01:01.005\n";
        if (verbose == 2)
            EXPECT_EQ(rig.report.log, want);
        else
            EXPECT_EQ(rig.report.log.find("KEY:"), std::string::npos) << verbose;
    }
}

TEST(KeyFileWriter, NeverOverwritesAnExistingKeyFile) {
    KeyWriterRig rig;
    clitest::WriteText(rig.dir / "show.ty.key", "keep me");
    ASSERT_EQ(rig.writer.Open("/elsewhere/show.ty"), 0);
    // The number goes before the .key ending, and the directory is the output directory, not that
    // of the source.
    EXPECT_EQ(rig.writer.mainName(), (rig.dir.path() / "show.ty-1.key").string());
    EXPECT_FALSE(fs::exists(rig.dir / "show.ty-1.m2a"));
    rig.Finish();
    // Read after the writer has closed, so an overwrite at any stage up to then would show.
    Bytes kept = clitest::ReadFile(rig.dir / "show.ty.key");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

}  // namespace
}  // namespace velmora::keytest
