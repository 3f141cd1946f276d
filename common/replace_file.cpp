#include "common/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool WriteAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteWholeFile(const std::string& path, std::string_view bytes, ExistingFile existing, std::string& error) {
    std::filesystem::path target(path);
    std::filesystem::path dir = target.parent_path();
    std::string pattern = ((dir.empty() ? std::filesystem::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error = Reason("Cannot write " + path, errno);
        return false;
    }
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int writeError = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        writeError = errno;
    }
    // mkstemp makes the file 0600; a file written for the user gets the usual mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(pattern.c_str(), 0666 & ~mask);
    if (!ok) {
        ::unlink(pattern.c_str());
        error = Reason("Cannot write " + path, writeError);
        return false;
    }
    if (existing == ExistingFile::kKeep) {
        // link() refuses a name that exists, so nothing can slip in between a check and the write.
        if (::link(pattern.c_str(), path.c_str()) != 0) {
            int e = errno;
            ::unlink(pattern.c_str());
            error = e == EEXIST ? path + " exists already; it is not overwritten" : Reason("Cannot write " + path, e);
            return false;
        }
        ::unlink(pattern.c_str());
        return true;
    }
    if (std::rename(pattern.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(pattern.c_str());
        error = Reason("Cannot write " + path, e);
        return false;
    }
    return true;
}

}  // namespace velmora
