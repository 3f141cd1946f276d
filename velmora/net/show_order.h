// The "Group By" orderings of the show table. Every ordering is stable:
// shows with equal keys keep their relative order.
#pragma once

#include <optional>
#include <string>

#include "velmora/net/show_list.h"

namespace velmora {

enum class ShowOrder {
    kDateAscending,   // "Group By &Date (Asc)"
    kDateDescending,  // "Group By &Date (Desc)"
    kDayOfWeek,       // "Group By Day of &Week"
    kTitle,           // "Group By &Show Title"
    kEpisode,         // "Group By &Episode Title": by title, then episode title
    kLength,          // "Group By &Length"
    kStation,         // "Group By &Station"
};

void SortShows(ShowTable& table, ShowOrder order);

// Sort keys, exposed for the window's and the tests' use.
int DayOrder(const std::string& day);              // "Sun" 1 .. "Sat" 7, anything else 1
long long DateKey(const std::string& year);        // m/d/y -> y*1000 + m*31 + d
long long LeadingNumber(const std::string& text);  // "1200m" -> 1200, "" -> 0

// velmora-cli's words: date, date-desc, day, title, episode, length, station.
std::optional<ShowOrder> ShowOrderByName(const std::string& name);

}  // namespace velmora
