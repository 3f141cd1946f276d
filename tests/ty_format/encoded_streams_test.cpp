// Frame lengths and video header fields checked against streams that ffmpeg
// encodes: walking a whole elementary stream by our frame lengths must land
// exactly on its end, and picture fields must agree with ffprobe.
#include "common/es_headers.h"
#include "common/start_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using test::ReadFile;

// Needs ffmpeg and ffprobe to be runnable by their bare names. Encoded files go to a scratch
// directory that belongs to the single test.
class EncodedStreams : public ::testing::Test {
protected:
    // Encodes one second of a stereo 440 Hz sine and returns the file's bytes. Codec, rate and bit
    // rate are all part of the file name, so the cases of one test do not overwrite each other.
    Bytes EncodeAudio(const std::string& codec, int rate, const std::string& bitrate, const std::string& format) {
        fs::path out = dir_ / (codec + std::to_string(rate) + bitrate + "." + format);
        ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=1:sample_rate=" + std::to_string(rate), "-ac", "2", "-c:a",
                      codec, "-b:a", bitrate, "-f", format, out.string()});
        // A function that returns a value cannot use ASSERT, so a failed encode is only noted
        // here; the callers' fatal size check then stops the test.
        EXPECT_EQ(r.status, 0) << "ffmpeg could not encode " << codec << ": " << r.Outcome() << " " << r.err;
        return ReadFile(out);
    }

    test::ScratchDir scratch_{"ty_format"};
    fs::path dir_ = scratch_.path();
};

TEST_F(EncodedStreams, LayerIIFrameLengthsTileTheStream) {
    struct Case {
        int rate;
        const char* bitrate;
        int kbps;
    };
    // 144 * bit rate / sample rate gives the frame length: 768 and 576 bytes for the first and
    // last case, but 626.9 for 44.1 kHz, which therefore needs padded frames.
    for (Case c : {Case{48000, "256k", 256}, Case{44100, "192k", 192}, Case{32000, "128k", 128}}) {
        Bytes es = EncodeAudio("mp2", c.rate, c.bitrate, "mp2");
        ASSERT_GT(es.size(), 4000u);
        size_t pos = 0, frames = 0, padded = 0;
        // A header takes four bytes. One to three stray bytes at the end leave the loop and then
        // fail the comparison of pos with the size.
        while (pos + 4 <= es.size()) {
            ASSERT_EQ(es[pos], 0xFF) << "lost sync at " << pos;
            int kbps = 0, hz = 0;
            int len = LayerIIRates(es.data() + pos, es.size() - pos, kbps, hz);
            // Fatal, since a length of 0 would keep pos in place and the loop would never end.
            ASSERT_GT(len, 0);
            EXPECT_EQ(kbps, c.kbps);
            EXPECT_EQ(hz, c.rate);
            // The padding flag is bit 1 of the third header byte.
            padded += (es[pos + 2] >> 1) & 1;
            pos += static_cast<size_t>(len);
            ++frames;
        }
        EXPECT_EQ(pos, es.size()) << c.rate;
        // A frame holds 1152 samples, so one second gives about 27 frames even at 32 kHz.
        EXPECT_GT(frames, 20u);
        if (c.rate == 44100) {
            EXPECT_GT(padded, 0u);
        }
    }
}

TEST_F(EncodedStreams, Ac3FrameLengthsTileTheStream) {
    struct Case {
        int rate;
        const char* bitrate;
        int kbps;
    };
    for (Case c : {Case{48000, "384k", 384}, Case{44100, "384k", 384}, Case{32000, "384k", 384},
                   Case{44100, "192k", 192}, Case{48000, "640k", 640}}) {
        Bytes es = EncodeAudio("ac3", c.rate, c.bitrate, "ac3");
        ASSERT_GT(es.size(), 4000u);
        size_t pos = 0;
        // Counts how often each length occurs. At 44.1 kHz and 384 kbit/s a frame would be 1671.8
        // bytes, so the encoder mixes 1670 and 1672; the other rates divide evenly and give one
        // length.
        std::map<int, int> lengths;
        while (pos < es.size()) {
            ASSERT_EQ(es[pos], 0x0B) << "lost sync at " << pos;
            ASSERT_EQ(es[pos + 1], 0x77);
            int kbps = 0, hz = 0;
            int len = Ac3Rates(es.data() + pos, es.size() - pos, kbps, hz);
            ASSERT_GT(len, 0);
            EXPECT_EQ(kbps, c.kbps);
            EXPECT_EQ(hz, c.rate);
            ++lengths[len];
            pos += static_cast<size_t>(len);
        }
        EXPECT_EQ(pos, es.size()) << c.rate << " " << c.bitrate;
        // 44.1 kHz alternates the even and odd size code of one bit rate.
        EXPECT_EQ(lengths.size(), c.rate == 44100 ? 2u : 1u) << c.rate << " " << c.bitrate;
    }
}

// Fifteen interlaced, top-field-first pictures with B pictures are encoded, then read by ffprobe
// and by our own functions.
TEST_F(EncodedStreams, PictureHeadersAgreeWithProbe) {
    fs::path m2v = dir_ / "v.m2v";
    ProcessResult made = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001",
                   "-frames:v", "15", "-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-flags", "+ilme+ildct",
                   "-top", "1", "-f", "mpeg2video", m2v.string()});
    ASSERT_EQ(made.status, 0) << made.Outcome() << " " << made.err;
    ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                   "frame=pict_type,interlaced_frame,top_field_first", "-of", "default=noprint_wrappers=1", m2v.string()});
    ASSERT_EQ(probe.status, 0) << probe.Outcome() << " " << probe.err;
    std::map<std::string, int> probeTypes;
    int probeTff = 0, probeInterlaced = 0, probeFrames = 0;
    std::istringstream in(probe.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("pict_type=", 0) == 0) {
            // "pict_type=" is 10 characters long, so the rest of the line is the letter. The line
            // occurs once per frame and so also serves as the frame count.
            ++probeTypes[line.substr(10)];
            ++probeFrames;
        }
        if (line == "interlaced_frame=1") ++probeInterlaced;
        if (line == "top_field_first=1") ++probeTff;
    }
    ASSERT_EQ(probeFrames, 15);

    Bytes es = ReadFile(m2v);
    int w = 0, h = 0;
    ptrdiff_t seq = FindStartCode(es.data(), es.size(), kCodeSequence);
    ASSERT_EQ(seq, 0);
    ASSERT_TRUE(SequenceSize(es.data(), es.size(), w, h));
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(SequenceFrameRate(es.data(), es.size()), 4);

    std::map<std::string, int> ours;
    int pictures = 0;
    size_t at = 0;
    while (true) {
        ptrdiff_t p = FindPicture(es.data() + at, es.size() - at);
        if (p < 0) break;
        size_t start = at + static_cast<size_t>(p);
        // The search starts behind the picture's own 4-byte start code, or it would find that
        // again. A sequence header ends the picture too. With start 100 and a hit at 50, end is
        // 154.
        ptrdiff_t next = FindPictureOrSequence(es.data() + start + 4, es.size() - start - 4);
        size_t end = next < 0 ? es.size() : start + 4 + static_cast<size_t>(next);
        const uint8_t* pic = es.data() + start;
        size_t len = end - start;
        int type = PictureType(pic, len);
        // An unknown type lands under "?", where it shows up in the comparison of the two maps.
        ours[type == 1 ? "I" : type == 2 ? "P" : type == 3 ? "B" : "?"]++;
        // Starting at -1 makes a flag that was never written fail its check.
        int tff = -1, rff = -1, prog = -1;
        EXPECT_EQ(PictureFieldFlags(pic, len, tff, rff, prog), 0);
        EXPECT_EQ(tff, 1) << pictures;
        EXPECT_EQ(rff, 0) << pictures;
        EXPECT_EQ(prog, 0) << pictures;
        ++pictures;
        at = end;
    }
    EXPECT_EQ(pictures, 15);
    // ffprobe lists frames in display order and the loop walks them in coded order, so only the
    // totals per type can be compared.
    EXPECT_EQ(ours, probeTypes);
    EXPECT_EQ(probeTff, 15);
    EXPECT_EQ(probeInterlaced, 15);
}

}  // namespace
}  // namespace velmora
