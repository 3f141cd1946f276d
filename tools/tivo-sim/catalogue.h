// The recordings the simulator serves: the files of one directory, each
// described by a "NAME.show" file beside it (Key=Value lines) or by what
// its name, size and time say.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tivosim {

struct Recording {
    std::string path;
    uint64_t size = 0;
    std::string fsid;
    // Tags of the show list, in reply order (Title, EpisodeTitle, ...,
    // then any other key of the description file).
    std::vector<std::pair<std::string, std::string>> tags;
};

class Catalogue {
public:
    // False with `error` set when `dir` cannot be read.
    bool Load(const std::string& dir, std::string& error);

    // The show list reply (recordings not deleted, in name order), opened
    // by the script interpreter's pool line.
    std::string ShowList() const;
    // A made-up list of `count` shows (the oversized-list fault).
    static std::string MadeUpList(size_t count);

    // The recording of `fsid`, or null.
    const Recording* Find(const std::string& fsid) const;
    // Removes the FSIDs from the list; the reply text.
    std::string Delete(const std::string& fsidList);

private:
    std::vector<Recording> recordings_;
    mutable std::mutex mutex_;
    std::set<std::string> deleted_;
};

}  // namespace tivosim
