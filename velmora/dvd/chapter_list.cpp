/*
 * Turns the lines of a title's chapter file into whole seconds. ChapterSeconds loads the file and
 * hands its text to ChapterSecondsOf, which gathers the times the mode asks for, adds 0, sorts
 * them, drops repeats and cuts the list to kMaxChapters. A file that does not open counts as empty
 * text.
 */
#include "velmora/dvd/chapter_list.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "common/clock_time.h"

namespace velmora {

namespace {

constexpr uint32_t kNoTime = 0xFFFFFFFFu;
constexpr size_t kChapterLineMax = 255;

// The whole seconds of the time after `keyword`, kNoTime when it does not parse.
uint32_t Seconds(std::string_view line, std::string_view keyword) {
    const uint32_t ticks = ParseClockTime(line.substr(keyword.size()));
    // Ticks run at 90 kHz and the division rounds down, so 135000 ticks (1.5 s) become 1.
    return ticks == kNoTime ? kNoTime : ticks / 90000;
}

bool Starts(std::string_view line, std::string_view keyword) { return line.substr(0, keyword.size()) == keyword; }

}  // namespace

std::vector<uint32_t> ChapterSecondsOf(const std::string& text, ChapterMode mode, int minutes,
                                       const std::string& vobPath, const MessageSink& message) {
    std::vector<uint32_t> times;
    if (mode == ChapterMode::kEveryMinutes && minutes <= 0) {
        message("Chapters every " + std::to_string(minutes) + " minutes: " + vobPath + " gets no chapters.\n");
        return {0};
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > kChapterLineMax) line.resize(kChapterLineMax);
        uint32_t t = kNoTime;
        if (mode == ChapterMode::kEveryMinutes) {
            if (!Starts(line, "STOP: ")) continue;
            const uint32_t stop = Seconds(line, "STOP: ");
            if (stop == kNoTime) continue;
            const uint64_t step = uint64_t(minutes) * 60;
            // A chapter at the stop time itself is left out: 5 minutes with a stop at 900 s give
            // 300 and 600. The size test lets one time past kMaxChapters in, so the check further
            // down still notices the overflow.
            for (uint64_t s = step; s < stop && times.size() <= kMaxChapters; s += step) times.push_back(uint32_t(s));
            continue;
        }
        if (Starts(line, "CHP2: ")) t = Seconds(line, "CHP2: ");
        else if (mode == ChapterMode::kCutPoints && Starts(line, "CHAP: ")) t = Seconds(line, "CHAP: ");
        if (t != kNoTime) times.push_back(t);
    }
    times.push_back(0);
    // Sorting comes first because unique only drops equal neighbours; the cut below then keeps the
    // earliest times.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.size() > kMaxChapters) {
        message("More than 99 chapters for " + vobPath + ": the first 99 are kept.\n");
        times.resize(kMaxChapters);
    }
    return times;
}

std::vector<uint32_t> ChapterSeconds(const std::string& vobPath, ChapterMode mode, int minutes,
                                     const MessageSink& message) {
    std::ifstream in(vobPath + ".chp", std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    return ChapterSecondsOf(text.str(), mode, minutes, vobPath, message);
}

}  // namespace velmora
