// The show list: parsing a reply, list lines, orderings, request bytes,
// output names and the progress line.
#include <gtest/gtest.h>

#include "common/trace.h"
#include "velmora/net/dravend_client.h"
#include "velmora/net/output_name.h"
#include "velmora/net/show_list.h"
#include "velmora/net/show_order.h"
#include "velmora/net/transfer_progress.h"

namespace velmora {
namespace {

// Checks the text side of the network code without any connection: replies parsed into records,
// records turned into list lines, requests and file names, and the progress line. `Parse` feeds a
// reply to the parser with a trace that collects its messages, so a test can look at the table and
// at the log. The ordering and naming tests build their records by hand with `Show` instead.
ShowTable Parse(const std::string& reply, std::string* log = nullptr) {
    StringReport report;
    Trace trace(&report);
    ShowTable t;
    ParseShowList(reply, t, &trace);
    if (log != nullptr) *log = report.log;
    return t;
}

// A line makes a record when it opens with a tag; the plain text line and the Tcl message are
// passed over without a word in the log. The last line has no line end and still counts.
TEST(ShowList, RecordsTagsAndSkippedLines) {
    std::string log;
    ShowTable t = Parse(
        "garbage before any record\n"
        "<Title>:<News><EpisodeTitle>:<><TyStream>:</1234/1236><TotalSize>:<1024><Date>:<12/25><Day>:<Thu>"
        "<Year>:<12/25/2003><Station>:<KQED><FSID>:<1234>\n"
        "<Tcl created pool 0x81d3a20>\n"
        "<Title>:<Nova><Rating>:<PG><Year>:<1/5/2004><Description>:<Stars>",
        &log);
    ASSERT_EQ(t.shows.size(), 2u);
    const ShowRecord& a = t.shows[0];
    EXPECT_EQ(a.Title, "News");
    EXPECT_EQ(a.EpisodeTitle, "");
    // The slash in front of the value is dropped.
    EXPECT_EQ(a.TyStream, "1234/1236");
    EXPECT_EQ(a.TotalSize, "1024");
    EXPECT_EQ(a.Date, "12/25");
    EXPECT_EQ(a.Day, "Thu");
    EXPECT_EQ(a.Year, "12/25/2003");
    EXPECT_EQ(a.Station, "KQED");
    EXPECT_EQ(a.FSID, "1234");
    EXPECT_EQ(ListLine(a), "12/25 Thu News                            (N/A)                      1024m  1234/1236");
    const ShowRecord& b = t.shows[1];
    EXPECT_EQ(b.Title, "Nova");
    // Month and day are padded to two digits: `1/5/2004` becomes `01/05/2004`.
    EXPECT_EQ(b.Year, "01/05/2004");
    EXPECT_EQ(b.Description, "Stars");
    EXPECT_EQ(b.FSID, "");
    // An unknown tag is reported and skipped, and the tags after it are still read, as `Year` and
    // `Description` show.
    EXPECT_EQ(log, "Unknown tag <Rating>\n\ttag data <PG>\n");
}

TEST(ShowList, OddReplies) {
    EXPECT_TRUE(Parse("no records at all\n").shows.empty());
    EXPECT_TRUE(Parse("").shows.empty());
    // Unterminated items and a year that is not a date are taken as they come.
    ShowTable t = Parse("<Title>:<Cut off<Year>:<soon>\n<Title\n<>:<>");
    ASSERT_EQ(t.shows.size(), 3u);
    // A value runs to the next `>`. The one missing after `Cut off` lets the value swallow
    // `<Year`, so no year is set from it.
    EXPECT_EQ(t.shows[0].Title, "Cut off<Year");
    EXPECT_EQ(t.shows[1].Title, "");
    // Long fields are cut in the list line, which stays within 1,023 characters.
    ShowRecord big;
    big.Title = std::string(100, 'T');
    big.TyStream = std::string(5000, '1');
    EXPECT_EQ(ListLine(big).size(), 1023u);
    // The title sits at column 10 even with date and day empty, and is cut to 30 characters.
    EXPECT_EQ(ListLine(big).substr(10, 30), std::string(30, 'T'));
}

TEST(ShowList, RecordsBeyondTheTableAreDroppedWithOneMessage) {
    std::string reply;
    for (int i = 0; i < 2100; ++i) reply += "<Title>:<S" + std::to_string(i) + "><FSID>:<" + std::to_string(i) + ">\n";
    std::string log;
    ShowTable t = Parse(reply, &log);
    EXPECT_EQ(t.shows.size(), kMaxShows);
    // The table keeps the first 2048 shows and counts the rest: 2100 - 2048 = 52. With FSIDs from
    // 0, the last one kept is 2047.
    EXPECT_EQ(t.dropped, 52u);
    EXPECT_EQ(t.shows.back().FSID, "2047");
    EXPECT_EQ(log, "The show list holds more than 2048 shows: the last 52 are left out.\n");
}

ShowRecord Show(std::string title, std::string episode, std::string year, std::string day, std::string size,
                std::string station) {
    ShowRecord s;
    s.Title = std::move(title);
    s.EpisodeTitle = std::move(episode);
    s.Year = std::move(year);
    s.Day = std::move(day);
    s.TotalSize = std::move(size);
    s.Station = std::move(station);
    // A readable label for the expected orders, such as `A9`. It is built from the members because
    // the parameters have been moved from.
    s.FSID = s.Title + s.EpisodeTitle;
    return s;
}

TEST(ShowOrder, EveryOrderingIsStable) {
    ShowTable t;
    // The input order is B2, A9, B1, A1, so shows that tie are not in alphabetical order already
    // and a sort that isn't stable can be noticed. For the date orders, A9 and B1 tie and stay
    // that way round in both directions; the unreadable date counts as the earliest. Episodes are
    // ordered within their title. Lengths compare as numbers, with an empty one first: as text,
    // 1200 would come before 300.
    t.shows = {Show("B", "2", "01/05/2004", "sun", "1200", "KQED"), Show("A", "9", "12/31/2003", "Sat", "300", "ABC"),
               Show("B", "1", "12/31/2003", "Thu", "", "KQED"), Show("A", "1", "garbage", "Mon", "300", "ABC")};
    struct Case {
        ShowOrder order;
        std::vector<std::string> fsids;
    } cases[] = {
        {ShowOrder::kDateAscending, {"A1", "A9", "B1", "B2"}},
        {ShowOrder::kDateDescending, {"B2", "A9", "B1", "A1"}},
        {ShowOrder::kDayOfWeek, {"B2", "A1", "B1", "A9"}},  // "sun" counts as Sunday (1)
        {ShowOrder::kTitle, {"A9", "A1", "B2", "B1"}},
        {ShowOrder::kEpisode, {"A1", "A9", "B1", "B2"}},
        {ShowOrder::kLength, {"B1", "A9", "A1", "B2"}},
        {ShowOrder::kStation, {"A9", "A1", "B2", "B1"}},
    };
    for (const Case& c : cases) {
        // Each case sorts a fresh copy, because ties keep the order they come in and an earlier
        // sort would change it.
        ShowTable sorted = t;
        SortShows(sorted, c.order);
        std::vector<std::string> got;
        for (const ShowRecord& s : sorted.shows) got.push_back(s.FSID);
        EXPECT_EQ(got, c.fsids) << static_cast<int>(c.order);
    }
    // The figures are year * 1000 + month * 31 + day: 2003000 + 372 + 31 = 2003403, and 2004000 +
    // 31 + 5 = 2004036.
    EXPECT_EQ(DateKey("12/31/2003"), 2003403);
    EXPECT_EQ(DateKey("1/5/2004"), 2004036);
    ShowTable empty;
    SortShows(empty, ShowOrder::kEpisode);
    EXPECT_TRUE(empty.shows.empty());
}

// The exact bytes matter here: the two-connection request carries an address and a port ahead of
// the stream path and ends in CR LF, while the other two have no line end.
TEST(Requests, BytesOnTheWire) {
    ShowRecord a, b;
    a.FSID = "100";
    b.FSID = "200";
    EXPECT_EQ(DeleteRequest({&a, &b}), "DELETE 100,200");
    EXPECT_EQ(StreamRequest(SocketMode::kOneConnection, "1234/1236"), "TYSTREAM 1234/1236");
    EXPECT_EQ(StreamRequest(SocketMode::kTwoConnections, "1234/1236", "192.168.1.10", 1050),
              "TYSTRM2 192.168.1.10 1050 1234/1236\r\n");
}

// In the options, the first flag puts spaces around the dash between title and episode, the middle
// two add day and date, and the last adds the station. Empty parts leave no dash behind. Slashes,
// wildcards, quotes, angle brackets, colons and control characters each become a dash, but `|` is
// kept. Names stop at 200 bytes without splitting a UTF-8 character: after 199 letters, the two
// bytes of the accented one no longer fit, so 199 remain.
TEST(OutputName, NamingOptionsAndUnsafeCharacters) {
    ShowRecord news = Show("News", "", "12/25/2003", "Thu", "1", "KQED");
    struct Case {
        ShowRecord show;
        NamingOptions naming;
        std::string name;
    } cases[] = {
        {news, {false, true, true, true}, "News-Thu-12-25-2003-KQED"},
        {news, {}, "News"},
        {Show("Nova", "Stars", "", "", "", "ABC"), {true, false, false, true}, "Nova - Stars-ABC"},
        {Show("Nova", "Stars", "", "", "", ""), {}, "Nova-Stars"},
        {Show("What: Now?", "a/b\\c*\"<>|", "", "", "", ""), {}, "What- Now--a-b-c----|"},
        {Show("Tab\there\nnew\x7f", "", "", "", "", ""), {}, "Tab-here-new-"},
        {Show("", "", "", "", "", ""), {}, "show"},
        {Show(std::string(199, 'x') + "\xc3\xa9" + "tail", "", "", "", "", ""), {}, std::string(199, 'x')},
        {Show(std::string(300, 'y'), "", "", "", "", ""), {}, std::string(200, 'y')},
    };
    for (const Case& c : cases) EXPECT_EQ(ShowOutputName(c.show, c.naming), c.name);
}

TEST(Progress, StatusTextsAndRate) {
    // One object serves the three calls in turn, since the rate is averaged over them. The first,
    // at 0 ms, has no rate to add: counted as 0.00, it would pull the next one down to 1.00. A
    // file name in front also switches the line to shorter units.
    TransferProgress p("100");
    EXPECT_EQ(p.Text(1048576, 0, ""),
              "looping total = 1 mbytes (0 seconds) [0.00 meg/sec] 00:00:00 remaining...");
    // 2 MB in 1 s: rate 2.00; 98 MB left -> 49 s.
    EXPECT_EQ(p.Text(2u << 20, 1000, "News.mpg"),
              "News.mpg: looping total = 2 meg (1 sec) [2.00 m/s] 00:00:49 remaining...");
    // The mean of 2.00 and 1.00 is 1.50; 96 MB left -> 64 s.
    EXPECT_EQ(p.Text(4u << 20, 4000, ""),
              "looping total = 4 mbytes (4 seconds) [1.50 meg/sec] 00:01:04 remaining...");
    // An empty size counts as 0, so 0 - 2 MB at 1.00 a second gives the -2 seconds shown.
    TransferProgress none("");
    EXPECT_EQ(none.Text(2u << 20, 2000, ""),
              "looping total = 2 mbytes (2 seconds) [1.00 meg/sec] 00:00:-02 remaining...");
}

}  // namespace
}  // namespace velmora
