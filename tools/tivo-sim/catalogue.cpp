/*
 * Builds a list of recordings from the files of a directory and answers list, lookup and delete
 * requests from it. Load must run first; it gives each file an id and a set of tags, which
 * ShowList prints in order. Delete leaves the file and its entry alone and just notes the id in
 * deleted_, which ShowList and Find consult. Find hands out pointers into recordings_, so they
 * last no longer than the next Load.
 */
#include "catalogue.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace tivosim {

namespace fs = std::filesystem;

namespace {

// Keys that Load's defaults table already emits, searched so that they are not appended a second
// time. The reply order comes from that table, so a key added there belongs here too.
constexpr const char* kOrder[] = {"Title", "EpisodeTitle", "Description", "TyStream", "TotalSize",
                                  "Date",  "Day",          "Year",        "Station",  "FSID"};

// Key=Value lines; blank lines and lines starting with # are skipped.
std::vector<std::pair<std::string, std::string>> ReadDescription(const fs::path& file) {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first '=', so "Title=A=B" gives the value "A=B". Spaces around it
        // are kept as part of key and value.
        out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

// The first of several equal keys wins. A key present with an empty value counts as found and
// suppresses the fallback.
std::string Value(const std::vector<std::pair<std::string, std::string>>& kv, const std::string& key,
                  const std::string& fallback) {
    for (const auto& [k, v] : kv)
        if (k == key) return v;
    return fallback;
}

}  // namespace

bool Catalogue::Load(const std::string& dir, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        recordings_.clear();
        deleted_.clear();
    }
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (!e.is_regular_file() || e.path().extension() == ".show") continue;
        files.push_back(e.path());
    }
    if (ec) {
        error = "cannot read " + dir + ": " + ec.message();
        return false;
    }
    // Directory iteration has no fixed order; sorting makes both the list and the numbering below
    // repeatable.
    std::sort(files.begin(), files.end());
    int next = 1001;
    for (const fs::path& f : files) {
        Recording r;
        r.path = f.string();
        struct stat st {};
        stat(r.path.c_str(), &st);
        r.size = static_cast<uint64_t>(st.st_size);
        auto kv = ReadDescription(r.path + ".show");
        r.fsid = Value(kv, "FSID", std::to_string(next));
        // The number advances even when the description supplies its own FSID, so a default id
        // depends on the file's place in the sort: 1001, 1003, 1005.
        next += 2;
        std::tm tm {};
        time_t t = st.st_mtime;
        localtime_r(&t, &tm);
        char date[16], day[8], year[16];
        std::strftime(date, sizeof date, "%m/%d", &tm);
        std::strftime(day, sizeof day, "%a", &tm);
        std::snprintf(year, sizeof year, "%d/%d/%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
        // TotalSize is in mebibytes, rounded to nearest: 600000 bytes give 1, 500000 give 0.
        const std::pair<const char*, std::string> defaults[] = {
            {"Title", f.stem().string()},
            {"EpisodeTitle", ""},
            {"Description", "Recorded by the simulator"},
            {"TyStream", "/" + r.fsid},
            {"TotalSize", std::to_string((r.size + 524288) / 1048576)},
            {"Date", date},
            {"Day", day},
            {"Year", year},
            {"Station", "SIM"},
            {"FSID", r.fsid},
        };
        for (const auto& [key, fallback] : defaults) r.tags.emplace_back(key, Value(kv, key, fallback));
        for (const auto& [k, v] : kv)
            if (std::find(std::begin(kOrder), std::end(kOrder), k) == std::end(kOrder)) r.tags.emplace_back(k, v);
        recordings_.push_back(std::move(r));
    }
    return true;
}

std::string Catalogue::ShowList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = "<Tcl created pool 0x81d3a20>\n";
    for (const Recording& r : recordings_) {
        if (deleted_.count(r.fsid) != 0) continue;
        for (const auto& [k, v] : r.tags) out += "<" + k + ">:<" + v + ">";
        out += "\n";
    }
    return out;
}

// The remainders vary the fields while keeping them in range. Entry 100 is "Show 100", "Episode
// 3", size 200, dated 05/17 on a Tue.
std::string Catalogue::MadeUpList(size_t count) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string out;
    char line[512];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line,
                      "<Title>:<Show %zu><EpisodeTitle>:<Episode %zu><Description>:<A made-up show of an "
                      "oversized list><TyStream>:</%zu><TotalSize>:<%zu><Date>:<%02zu/%02zu><Day>:<%s><Year>:<%zu/%zu/2004>"
                      "<Station>:<SIM%zu><FSID>:<%zu>\n",
                      i, i % 97, 100000 + i, 100 + i % 900, 1 + i % 12, 1 + i % 28, kDays[i % 7], 1 + i % 12,
                      1 + i % 28, i % 50, 100000 + i);
        out += line;
    }
    return out;
}

// A deleted id is refused before the search. If two recordings share an id, the first in name
// order is returned.
const Recording* Catalogue::Find(const std::string& fsid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deleted_.count(fsid) != 0) return nullptr;
    for (const Recording& r : recordings_)
        if (r.fsid == fsid) return &r;
    return nullptr;
}

std::string Catalogue::Delete(const std::string& fsidList) {
    std::string reply;
    size_t pos = 0;
    // The last piece sets comma to the size, so pos ends one past it and stops the loop. Empty
    // pieces, as in "1001,,1003", get no reply line.
    while (pos <= fsidList.size()) {
        size_t comma = fsidList.find(',', pos);
        if (comma == std::string::npos) comma = fsidList.size();
        std::string fsid = fsidList.substr(pos, comma - pos);
        pos = comma + 1;
        if (fsid.empty()) continue;
        // Find locks mutex_ itself and the mutex is not recursive, so the lock below may be taken
        // only after it returns. An id listed twice is reported as deleted, then as no recording.
        bool known = Find(fsid) != nullptr;
        if (known) {
            std::lock_guard<std::mutex> lock(mutex_);
            deleted_.insert(fsid);
        }
        reply += known ? "Deleted " + fsid + "\n" : "No recording " + fsid + "\n";
    }
    return reply;
}

}  // namespace tivosim
