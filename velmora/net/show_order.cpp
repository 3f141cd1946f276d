/*
 * Sorts the show table in place by keys computed from the records' text, and maps command words to
 * orderings. SortShows picks a key for the ordering; DateKey builds its key from parts read by
 * LeadingNumber, which also supplies the length key. Text that does not parse gets a fallback key
 * instead of an error, so no show is lost by sorting.
 */
#include "velmora/net/show_order.h"

#include <algorithm>

namespace velmora {

long long LeadingNumber(const std::string& text) {
    long long value = 0;
    size_t i = 0;
    bool negative = false;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < 100000000000LL) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

int DayOrder(const std::string& day) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int i = 0; i < 7; ++i)
        if (day == kDays[i]) return i + 1;
    return 1;
}

// "01/05/2004" gives 2004 * 1000 + 1 * 31 + 5 = 2004036. Month and day add at most 12 * 31 + 31 =
// 403, so real dates never run into the next year. Parts not reached stay 0, which puts an empty
// date first in ascending order.
long long DateKey(const std::string& year) {
    long long n[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= year.size() || year[pos] != '/') break;
            ++pos;
        }
        size_t end = pos;
        while (end < year.size() && (year[end] == '-' || year[end] == '+' || (year[end] >= '0' && year[end] <= '9')))
            ++end;
        n[i] = LeadingNumber(year.substr(pos, end - pos));
        pos = end;
    }
    return n[2] * 1000 + n[0] * 31 + n[1];
}

void SortShows(ShowTable& table, ShowOrder order) {
    auto& v = table.shows;
    auto by = [&](auto key) {
        std::stable_sort(v.begin(), v.end(), [&](const ShowRecord& a, const ShowRecord& b) { return key(a) < key(b); });
    };
    switch (order) {
        case ShowOrder::kDateAscending: by([](const ShowRecord& s) { return DateKey(s.Year); }); break;
        // Negating the key reverses the dates but keeps shows of equal date in their existing
        // order; reversing the sorted list would not.
        case ShowOrder::kDateDescending: by([](const ShowRecord& s) { return -DateKey(s.Year); }); break;
        case ShowOrder::kDayOfWeek: by([](const ShowRecord& s) { return DayOrder(s.Day); }); break;
        // The explicit reference return spares two string copies per comparison. Strings compare
        // by byte, so "Zoo" sorts before "apple".
        case ShowOrder::kTitle: by([](const ShowRecord& s) -> const std::string& { return s.Title; }); break;
        case ShowOrder::kEpisode:
            std::stable_sort(v.begin(), v.end(), [](const ShowRecord& a, const ShowRecord& b) {
                if (a.Title != b.Title) return a.Title < b.Title;
                return a.EpisodeTitle < b.EpisodeTitle;
            });
            break;
        case ShowOrder::kLength: by([](const ShowRecord& s) { return LeadingNumber(s.TotalSize); }); break;
        case ShowOrder::kStation: by([](const ShowRecord& s) -> const std::string& { return s.Station; }); break;
    }
}

std::optional<ShowOrder> ShowOrderByName(const std::string& name) {
    if (name == "date") return ShowOrder::kDateAscending;
    if (name == "date-desc") return ShowOrder::kDateDescending;
    if (name == "day") return ShowOrder::kDayOfWeek;
    if (name == "title") return ShowOrder::kTitle;
    if (name == "episode") return ShowOrder::kEpisode;
    if (name == "length") return ShowOrder::kLength;
    if (name == "station") return ShowOrder::kStation;
    return std::nullopt;
}

}  // namespace velmora
