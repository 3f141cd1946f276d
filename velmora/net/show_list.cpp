/*
 * Turns the server's reply into a table of records and formats those records for display.
 * ParseShowList takes one record per line and hands it to ParseItems, which walks the tag and
 * value pairs and stores them through a table of member pointers. Nothing here reports a parse
 * error: malformed input yields whatever fields could be read, and unknown tags and surplus
 * records are mentioned in the log if there is one.
 */
#include "velmora/net/show_list.h"

#include <cstdio>

#include "common/trace.h"

namespace velmora {

namespace {

// Reads up to `digits` decimal digits at text[pos]; false when there are none.
bool ReadNumber(std::string_view text, size_t& pos, int& out) {
    size_t start = pos;
    long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Once value reaches 100000000, further digits are consumed but ignored, so the result is
        // at most 999999999 and fits an int.
        if (value < 100000000) value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    out = static_cast<int>(value);
    return pos > start;
}

// "1/5/2004" -> "01/05/2004"; a value that is not three numbers stays as it is.
std::string NormaliseYear(std::string_view value) {
    int n[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= value.size() || value[pos] != '/') return std::string(value);
            ++pos;
        }
        if (!ReadNumber(value, pos, n[i])) return std::string(value);
    }
    // Each number has at most nine digits, so three of them with two slashes need 29 characters at
    // most. Anything after the third number is dropped.
    char text[48];
    std::snprintf(text, sizeof text, "%.2d/%.2d/%.2d", n[0], n[1], n[2]);
    return text;
}

struct TagField {
    std::string_view tag;
    std::string ShowRecord::*field;
};

// In the order the tags are tried; the first whose name is a prefix of the tag wins.
const TagField kTags[] = {
    {"Title", &ShowRecord::Title},       {"EpisodeTitle", &ShowRecord::EpisodeTitle},
    {"Description", &ShowRecord::Description}, {"TyStream", &ShowRecord::TyStream},
    {"TotalSize", &ShowRecord::TotalSize}, {"Date", &ShowRecord::Date},
    {"Day", &ShowRecord::Day},           {"Year", &ShowRecord::Year},
    {"Station", &ShowRecord::Station},   {"FSID", &ShowRecord::FSID},
};

// Searches for delimiters: "<Title>:<News>" gives the tag "Title" and the value "News". A value
// ends at the next '>', so it may contain '<'; where '>' is missing, the record's end takes its
// place. A repeated tag overwrites the earlier value.
void ParseItems(std::string_view record, ShowRecord& show, Trace* log) {
    size_t p = record.find('<');
    while (p != std::string_view::npos) {
        size_t tagEnd = record.find('>', p + 1);
        if (tagEnd == std::string_view::npos) tagEnd = record.size();
        std::string_view tag = record.substr(p + 1, tagEnd - p - 1);
        size_t valueStart = tagEnd + 1;
        if (record.substr(std::min(valueStart, record.size()), 2) == ":<") valueStart += 2;
        // Without a closing '>' valueStart is one past the end, and substr would throw if it were
        // not clamped.
        valueStart = std::min(valueStart, record.size());
        size_t valueEnd = record.find('>', valueStart);
        if (valueEnd == std::string_view::npos) valueEnd = record.size();
        std::string_view value = record.substr(valueStart, valueEnd - valueStart);

        const TagField* known = nullptr;
        for (const TagField& t : kTags)
            if (tag.substr(0, t.tag.size()) == t.tag) {
                known = &t;
                break;
            }
        if (known == nullptr) {
            if (log != nullptr) {
                log->Text("Unknown tag <" + std::string(tag) + ">\n");
                log->Text("\ttag data <" + std::string(value) + ">\n");
            }
        } else if (known->field == &ShowRecord::TyStream) {
            // The first character is dropped whatever it is: "/12/13" becomes "12/13". An empty
            // value is taken from 0, since substr(1) on it would throw.
            show.TyStream = std::string(value.substr(value.empty() ? 0 : 1));
        } else if (known->field == &ShowRecord::Year) {
            show.Year = NormaliseYear(value);
        } else {
            show.*(known->field) = std::string(value);
        }
        p = valueEnd < record.size() ? record.find('<', valueEnd + 1) : std::string_view::npos;
    }
}

}  // namespace

void ParseShowList(std::string_view reply, ShowTable& table, Trace* log) {
    table.shows.clear();
    table.dropped = 0;
    table.cut = false;
    size_t pos = reply.find('<');
    while (pos != std::string_view::npos) {
        size_t end = reply.find('\n', pos);
        if (end == std::string_view::npos) end = reply.size();
        std::string_view record = reply.substr(pos, end - pos);
        pos = end < reply.size() ? reply.find('<', end + 1) : std::string_view::npos;
        // Tested ahead of the limit, so such a line counts neither as a show nor as dropped.
        if (record.find("Tcl created pool") != std::string_view::npos) continue;
        if (table.shows.size() >= kMaxShows) {
            ++table.dropped;
            continue;
        }
        ShowRecord show;
        ParseItems(record, show, log);
        table.shows.push_back(std::move(show));
    }
    if (table.dropped > 0 && log != nullptr)
        log->Print("The show list holds more than %zu shows: the last %zu are left out.\n", kMaxShows,
                   table.dropped);
}

std::string ListLine(const ShowRecord& show) {
    char line[1024];
    // The precisions cut as well as the widths pad, so "12/25/2004" shows as "12/25" and the
    // columns before TyStream keep a fixed number of bytes. TyStream comes last because its length
    // varies.
    std::snprintf(line, sizeof line, "%5.5s %-3.3s %-30.30s  %-25.25s  %4.4sm  %s", show.Date.c_str(),
                  show.Day.c_str(), show.Title.c_str(),
                  show.EpisodeTitle.empty() ? "(N/A)" : show.EpisodeTitle.c_str(), show.TotalSize.c_str(),
                  show.TyStream.c_str());
    return line;
}

std::string ShowName(const ShowRecord& show) {
    return show.EpisodeTitle.empty() ? show.Title : show.Title + "-" + show.EpisodeTitle;
}

}  // namespace velmora
