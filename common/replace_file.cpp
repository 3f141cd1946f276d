/*
 * Writes the bytes to a temporary file beside the target and flushes it, and only then gives it
 * the target's name, by link or by rename. The name therefore never shows a half-written file.
 * Once the temporary file exists, each failure unlinks it and sets error.
 */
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
        // write may take fewer bytes than asked, so each round continues from done.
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
    // The same directory is used because neither link nor rename works across file systems. A bare
    // out.bin gives ./.out.bin.XXXXXX.
    std::string pattern = ((dir.empty() ? std::filesystem::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error = Reason("cannot create a file beside " + path, errno);
        return false;
    }
    // Keep the mode of the file it replaces; a new one is readable by all, as files usually are.
    struct stat st {};
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved at once, since close and unlink may change errno.
    int writeError = errno;
    // The descriptor is closed even after a failed write, but the first error is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        writeError = errno;
    }
    if (!ok) {
        ::unlink(pattern.c_str());
        error = Reason("cannot write " + path, writeError);
        return false;
    }
    if (existing == ExistingFile::kKeep) {
        // link() refuses a name that exists, so nothing can slip in between a check and the write.
        if (::link(pattern.c_str(), path.c_str()) != 0) {
            int e = errno;
            ::unlink(pattern.c_str());
            error = e == EEXIST ? path + " exists already; it is not overwritten" : Reason("cannot write " + path, e);
            return false;
        }
        ::unlink(pattern.c_str());
        // The data stays under path; unlink removed only its second name.
        return true;
    }
    // rename replaces an existing target in one step.
    if (std::rename(pattern.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(pattern.c_str());
        error = Reason("cannot write " + path, e);
        return false;
    }
    return true;
}

}  // namespace velmora
