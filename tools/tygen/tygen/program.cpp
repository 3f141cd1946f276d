/*
 * Turns a short text into a list of programme segments, and that list into ffmpeg filter graphs
 * for picture and sound. ParseProgram converts seconds to whole pictures, and everything after it
 * counts in pictures. The video and audio graphs walk the same list in the same order, so they
 * must be given the same list and rate for their segment changes to coincide. ProgramKey condenses
 * the list into a text for cache file names.
 */
#include "tygen/program.h"

#include <charconv>
#include <cmath>

#include "tygen/media.h"

namespace velmora::tygen {
namespace {

// The pattern and tone tables are indexed by the same variant and must both have kVariants
// entries. ProgramKey hashes only the variant number, so after changing an entry, cached media is
// renewed only if the cache version in media.cpp changes too.
constexpr const char* kPatterns[] = {"smptebars", "rgbtestsrc", "testsrc", "smptehdbars", "pal75bars"};
constexpr uint32_t kTones[] = {440, 660, 880, 1320, 550};
constexpr uint32_t kVariants = 5;

bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// The fraction is passed as text because 29.97 would be only an approximation of the rate.
const char* RateText(VideoRate rate) { return rate == VideoRate::k25 ? "25" : "30000/1001"; }

}  // namespace

const char* SegmentKindName(SegmentKind k) {
    switch (k) {
        case SegmentKind::kShow: return "show";
        case SegmentKind::kSpot: return "spot";
        case SegmentKind::kBlack: return "black";
    }
    return "?";
}

// Variants wrap around: variant 5 shows smptebars with 440 Hz again, like variant 0.
const char* SpotPattern(uint32_t variant) { return kPatterns[variant % kVariants]; }
uint32_t SpotTone(uint32_t variant) { return kTones[variant % kVariants]; }

bool ParseProgram(std::string_view text, VideoRate rate, uint32_t gop, std::vector<ProgramSegment>& out,
                  std::string* error) {
    out.clear();
    const double fps = 90000.0 / FrameTicks(rate);
    std::vector<ProgramSegment> items;
    uint32_t spots = 0;
    size_t pos = 0;
    // The <= lets an empty text or a trailing comma produce one empty item, which the length check
    // refuses. After the last item pos is size + 1, which ends the loop.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string_view item = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (item.size() < 2 || (item[0] != 's' && item[0] != 'a'))
            return Fail(error, "a programme item is sN (show) or aN (spot), in seconds: '" + std::string(item) + "'");
        double seconds = 0;
        auto [end, ec] = std::from_chars(item.data() + 1, item.data() + item.size(), seconds);
        // The end check refuses trailing characters, as in s10x. The range is written as a negated
        // test so that NaN, which from_chars accepts, fails as well.
        if (ec != std::errc() || end != item.data() + item.size() || !(seconds >= 1 && seconds <= 3600))
            return Fail(error, "a programme item lasts 1 to 3600 seconds: '" + std::string(item) + "'");
        ProgramSegment s;
        s.kind = item[0] == 's' ? SegmentKind::kShow : SegmentKind::kSpot;
        // Rounds to the nearest picture: 30 s at 29.97 Hz is 899.1, so 899 pictures. Fractions of
        // a second are allowed.
        s.pictures = static_cast<uint32_t>(std::lround(seconds * fps));
        // Spots are numbered through the whole programme, not per break, so neighbouring spots
        // differ in pattern and tone.
        if (s.kind == SegmentKind::kSpot) s.variant = spots++;
        items.push_back(s);
    }
    uint32_t blacks = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // A black run between two spots, and between a break and a show.
        if (i > 0 && (items[i].kind == SegmentKind::kSpot || items[i - 1].kind == SegmentKind::kSpot)) {
            ProgramSegment b;
            b.kind = SegmentKind::kBlack;
            // Varies the length without randomness, so the same text gives the same programme: 4,
            // 9, 7, 5, 10, 8, 6 pictures, then again from 4.
            b.pictures = 4 + (blacks++ * 5) % 7;
            out.push_back(b);
        }
        out.push_back(items[i]);
    }
    if (gop > 0) {
        // With 100 pictures and a gop of 15, 10 are left over and the last segment grows by 5.
        // That segment is a show or a spot, as black runs only go in front of an item. A gop of 0
        // turns this off.
        const uint32_t over = ProgramPictures(out) % gop;
        if (over != 0) out.back().pictures += gop - over;
    }
    return true;
}

uint32_t ProgramPictures(const std::vector<ProgramSegment>& program) {
    uint32_t n = 0;
    for (const ProgramSegment& s : program) n += s.pictures;
    return n;
}

std::string ProgramKey(const std::vector<ProgramSegment>& program) {
    // Kind letters and lengths, folded into a short hash.
    uint64_t h = 1469598103934665603ull;
    // The hash is computed by hand since std::hash need not give the same value in another run,
    // and the key names files that outlast the process. Multiplying after each XOR makes the order
    // of the segments count.
    for (const ProgramSegment& s : program) {
        for (uint64_t v : {uint64_t{static_cast<uint32_t>(s.kind)}, uint64_t{s.pictures}, uint64_t{s.variant}}) {
            h ^= v;
            h *= 1099511628211ull;
        }
    }
    // Sixteen hex digits and the terminating NUL.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::to_string(program.size()) + "-" + buf;
}

std::string ProgramVideoGraph(const std::vector<ProgramSegment>& program, VideoRate rate, uint32_t width,
                              uint32_t height) {
    const std::string common = "size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + RateText(rate);
    std::string g, inputs;
    for (size_t i = 0; i < program.size(); ++i) {
        const ProgramSegment& s = program[i];
        std::string src = s.kind == SegmentKind::kShow   ? "testsrc2=" + common
                          : s.kind == SegmentKind::kSpot ? std::string(SpotPattern(s.variant)) + "=" + common
                                                         : "color=c=black:" + common;
        const std::string label = "[v" + std::to_string(i) + "]";
        // The sources have no duration of their own, so trim ends them by frame count. Timestamps
        // restart at zero and the pixel format is made equal, as concat needs for joining
        // segments.
        g += src + ",trim=end_frame=" + std::to_string(s.pictures) + ",setpts=PTS-STARTPTS,format=yuv420p" + label + ";";
        inputs += label;
    }
    return g + inputs + "concat=n=" + std::to_string(program.size()) + ":v=1:a=0[v]";
}

std::string ProgramAudioGraph(const std::vector<ProgramSegment>& program, VideoRate rate, uint32_t sampleRate) {
    // Each segment ends at the sample of its last picture's end, counted from
    // the start, so sound and pictures change together.
    const double samplesPerPicture = static_cast<double>(sampleRate) * FrameTicks(rate) / 90000.0;
    const std::string sr = std::to_string(sampleRate);
    std::string g, inputs;
    uint64_t pictures = 0, samples = 0;
    for (size_t i = 0; i < program.size(); ++i) {
        const ProgramSegment& s = program[i];
        pictures += s.pictures;
        // Rounds the running total, not each segment, so errors do not add up. At 48000 Hz and
        // 29.97 Hz a picture lasts 1601.6 samples: one-picture segments end at 1602 and 3203,
        // making them 1602 and 1601 samples long.
        const auto end = static_cast<uint64_t>(std::llround(static_cast<double>(pictures) * samplesPerPicture));
        // Every source is mono at the same sample rate, silence included, so the segments can be
        // joined directly.
        std::string src = s.kind == SegmentKind::kShow   ? "sine=frequency=1000:sample_rate=" + sr
                          : s.kind == SegmentKind::kSpot ? "sine=frequency=" + std::to_string(SpotTone(s.variant)) +
                                                               ":sample_rate=" + sr
                                                         : "anullsrc=r=" + sr + ":cl=mono";
        const std::string label = "[a" + std::to_string(i) + "]";
        g += src + ",atrim=end_sample=" + std::to_string(end - samples) + ",asetpts=PTS-STARTPTS" + label + ";";
        inputs += label;
        samples = end;
    }
    return g + inputs + "concat=n=" + std::to_string(program.size()) + ":v=0:a=1[a]";
}

}  // namespace velmora::tygen
