// The show table: the recordings the TiVo's server lists, parsed from its
// reply to SHOWING, and the list line each one is shown with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Trace;

// One recording as the server describes it. Fields are named after the
// reply's tags; a tag the reply did not carry leaves its field empty.
struct ShowRecord {
    std::string Title;
    std::string EpisodeTitle;
    std::string Description;
    std::string TyStream;   // the recording's parts: FSIDs joined by "/"
    std::string TotalSize;  // megabytes, as text
    std::string Date;       // short date as shown
    std::string Day;        // "Sun" to "Sat"
    std::string Year;       // full date, m/d/y with two-digit fields
    std::string Station;
    std::string FSID;       // identifier for deletion
    uint64_t bytesReceived = 0;  // by the last transfer of this show
};

constexpr size_t kMaxShows = 2048;

struct ShowTable {
    std::vector<ShowRecord> shows;  // at most kMaxShows
    size_t dropped = 0;             // records of the last reply beyond kMaxShows
    bool cut = false;               // the reply was longer than the reader takes
    bool complete() const { return dropped == 0 && !cut; }
};

// Parses a whole show list reply into `table` (emptied first). Unknown tags
// are logged with their data; records beyond kMaxShows are dropped with one
// message. Any bytes are accepted.
void ParseShowList(std::string_view reply, ShowTable& table, Trace* log);

// "%5.5s %-3.3s %-30.30s  %-25.25s  %4.4sm  %s": Date, Day, Title,
// EpisodeTitle (or "(N/A)"), TotalSize, TyStream; at most 1,023 characters.
std::string ListLine(const ShowRecord& show);

// "Title-EpisodeTitle", or the title alone, as deletions are logged.
std::string ShowName(const ShowRecord& show);

}  // namespace velmora
