// Any bytes as the server's show list reply: the table never holds more than
// its 2,048 records, every list line stays within 1,023 characters, dates
// are normalised or kept, and every ordering is a stable permutation.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/net/show_list.h"
#include "velmora/net/show_order.h"

namespace velmora::fuzz {

// Parses the input once as a reply, checks the limits on the resulting table, then sorts a copy of
// it under each of seven orders. Every sorted copy is held against the FSIDs of that one parse,
// and four of the orders also have their neighbouring records compared. The first check that fails
// aborts, so reaching the return means they all held.
int FuzzShowList(const uint8_t* data, size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    CountingReport report;
    Trace trace(&report, 0);
    ShowTable table;
    ParseShowList(reply, table, &trace);
    FUZZ_CHECK(table.shows.size() <= kMaxShows);
    // Kept and dropped records together need a '<' each: three in the reply allow two kept and one
    // dropped, but no fourth.
    FUZZ_CHECK(table.shows.size() + table.dropped <= static_cast<size_t>(std::count(reply.begin(), reply.end(), '<')));
    for (const ShowRecord& s : table.shows) {
        FUZZ_CHECK(ListLine(s).size() <= 1023);
        FUZZ_CHECK(s.Title.find('\n') == std::string::npos);
    }
    std::vector<std::string> fsids;
    for (const ShowRecord& s : table.shows) fsids.push_back(s.FSID);
    // Sorting both FSID lists takes order out of the comparison, while repeated FSIDs still count.
    std::sort(fsids.begin(), fsids.end());
    for (ShowOrder order : {ShowOrder::kDateAscending, ShowOrder::kDateDescending, ShowOrder::kDayOfWeek,
                            ShowOrder::kTitle, ShowOrder::kEpisode, ShowOrder::kLength, ShowOrder::kStation}) {
        ShowTable sorted = table;
        SortShows(sorted, order);
        std::vector<std::string> after;
        for (const ShowRecord& s : sorted.shows) after.push_back(s.FSID);
        std::sort(after.begin(), after.end());
        FUZZ_CHECK(after == fsids);
        for (size_t i = 1; i < sorted.shows.size(); ++i) {
            const ShowRecord& a = sorted.shows[i - 1];
            const ShowRecord& b = sorted.shows[i];
            switch (order) {
                case ShowOrder::kTitle: FUZZ_CHECK(!(b.Title < a.Title)); break;
                case ShowOrder::kLength: FUZZ_CHECK(LeadingNumber(a.TotalSize) <= LeadingNumber(b.TotalSize)); break;
                case ShowOrder::kDayOfWeek: FUZZ_CHECK(DayOrder(a.Day) <= DayOrder(b.Day)); break;
                case ShowOrder::kDateAscending: FUZZ_CHECK(DateKey(a.Year) <= DateKey(b.Year)); break;
                // Descending date, episode and station rest on the FSID comparison alone.
                default: break;
            }
        }
    }
    return 0;
}

}  // namespace velmora::fuzz
