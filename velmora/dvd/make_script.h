// make.sh in the DVD folder: every tool run of the build as the one
// POSIX-quoted line that ran, so that running the script repeats the
// build. It changes into its own folder first, so a copy of the folder
// (with the menu pictures and the .xml files) builds the same disc.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

class MakeScript {
public:
    // Starts the script anew (it is a file of the build), run bit set.
    bool Create(const std::filesystem::path& folder, std::string& error);
    bool Append(const std::vector<std::string>& argv, std::string& error);

private:
    bool Write(const std::string& text, const char* mode, std::string& error);
    std::filesystem::path path_;
};

}  // namespace velmora
