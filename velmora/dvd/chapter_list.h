// The chapter points of one title from the chapter file beside its VOB
// ("NAME.vob.chp": CHAP:, CHP2: and STOP: lines of clock times).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/dvd/menu_description.h"
#include "velmora/dvd/dvd_message.h"

namespace velmora {

// A DVD title holds at most 99 chapters.
constexpr size_t kMaxChapters = 99;

// Whole seconds, sorted and without repeats, starting with 0:
//  kCutPoints: every "CHAP: " and "CHP2: " line; kUserPoints: every
//  "CHP2: " line; kEveryMinutes: minutes x 60, x 120, ... below the "STOP: "
//  time. Lines whose time does not parse are skipped; a missing or empty
//  file gives {0}. `message` hears of 0 minutes and of chapters past 99.
std::vector<uint32_t> ChapterSeconds(const std::string& vobPath, ChapterMode mode, int minutes,
                                     const MessageSink& message);
// The same over the file's text.
std::vector<uint32_t> ChapterSecondsOf(const std::string& text, ChapterMode mode, int minutes,
                                       const std::string& vobPath, const MessageSink& message);

}  // namespace velmora
