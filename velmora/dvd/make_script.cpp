/*
 * Builds a shell script on disk one command at a time. Create has to come first: it sets the path
 * that Append reopens, and it truncates the script of an earlier build. Append opens and closes
 * the file for its one line, so the commands added so far are on disk even if a later step of the
 * build fails.
 */
#include "velmora/dvd/make_script.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/run_process.h"

namespace velmora {

bool MakeScript::Write(const std::string& text, const char* mode, std::string& error) {
    std::FILE* f = std::fopen(path_.c_str(), mode);
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
    // fclose flushes the buffer, so a full disk may show up only here; an earlier failure keeps
    // its own errno.
    if (f != nullptr && std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) error = "Could not write " + path_.string() + ": " + std::strerror(err);
    return ok;
}

bool MakeScript::Create(const std::filesystem::path& folder, std::string& error) {
    path_ = folder / "make.sh";
    if (!Write("#!/bin/sh\n# The DVD build's tool runs; run again to repeat them.\nset -e\ncd \"$(dirname \"$0\")\"\n",
               "w", error))
        return false;
    // fopen gives a new file no execute bits.
    if (::chmod(path_.c_str(), 0755) != 0) {
        error = "Could not make " + path_.string() + " runnable: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool MakeScript::Append(const std::vector<std::string>& argv, std::string& error) {
    return Write(QuoteCommandLine(argv) + "\n", "a", error);
}

}  // namespace velmora
