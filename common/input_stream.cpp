#include "common/input_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "common/trace.h"

namespace velmora {

FileStream::~FileStream() { Close(); }

int FileStream::Open(const std::string& name, const char* mode, Trace* trace) {
    if (open_ || mode == nullptr) return 0;
    int newMode;
    if (mode[0] == 'r') {
        newMode = kModeRead;
    } else if (mode[0] == 'w') {
        newMode = kModeWrite;
    } else {
        lastError_ = EINVAL;
        return 0;
    }
    bool exclusive = std::strchr(mode, 'x') != nullptr;
    const char* stdioMode = newMode == kModeRead ? "rb" : "wb";

    int fd;
    if (name == "stdin") {
        fd = ::dup(STDIN_FILENO);
        if (fd < 0) {
            int err = errno;
            lastError_ = err;
            if (trace != nullptr) {
                trace->Print("errno = %d\nCannot open the input file: %s\n", err, name.c_str());
            } else {
                std::fprintf(stderr, "errno = %d\nCannot open the input file: %s\n", err, name.c_str());
            }
            return 0;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
        int flags = O_CLOEXEC;
        if (newMode == kModeRead) {
            flags |= O_RDONLY;
        } else {
            flags |= O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
        }
        fd = ::open(name.c_str(), flags, 0666);
        if (fd < 0) {
            lastError_ = errno;
            return 0;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            lastError_ = EISDIR;
            return 0;
        }
        if (newMode == kModeRead) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    std::FILE* file = ::fdopen(fd, stdioMode);
    if (file == nullptr) {
        lastError_ = errno;
        ::close(fd);
        return 0;
    }
    if (!buffer_) {
        try {
            buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
        } catch (const std::bad_alloc&) {
        }
    }
    // Without the large buffer the stream still works, only slower.
    if (buffer_) std::setvbuf(file, buffer_.get(), _IOFBF, kBufferSize);

    file_ = file;
    fd_ = fd;
    name_ = name.substr(0, 255);
    mode_ = newMode;
    open_ = true;
    lastError_ = 0;
    readError_ = false;
    return 1;
}

int64_t FileStream::Read(void* buffer, size_t length) {
    if (!open_) return kStreamClosed;
    if (mode_ != kModeRead) {
        lastError_ = EBADF;
        return -1;
    }
    size_t n = std::fread(buffer, 1, length, file_);
    if (n < length) {
        if (std::ferror(file_)) {
            readError_ = true;
            lastError_ = errno;
        }
        // A later read may find more (a file still being written, a terminal).
        std::clearerr(file_);
    }
    bytesRead_ += n;
    return static_cast<int64_t>(n);
}

int64_t FileStream::Write(const void* buffer, size_t length) {
    if (!open_) return kStreamClosed;
    if (mode_ != kModeWrite) {
        lastError_ = EBADF;
        return -1;
    }
    size_t n = std::fwrite(buffer, 1, length, file_);
    if (n < length) lastError_ = errno;
    bytesWritten_ += n;
    return static_cast<int64_t>(n);
}

int64_t FileStream::Seek(int64_t offset) {
    if (!open_ || offset < 0) return -1;
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        lastError_ = errno;
        return -1;
    }
    return static_cast<int64_t>(::ftello(file_));
}

int64_t FileStream::Tell() const {
    if (!open_) return -1;
    return static_cast<int64_t>(::ftello(file_));
}

int FileStream::Flush() {
    if (!open_) return -1;
    if (std::fflush(file_) != 0) {
        lastError_ = errno;
        return -1;
    }
    return 0;
}

int FileStream::Close() {
    if (!open_) return 0;
    int rc = std::fclose(file_);
    if (rc != 0) lastError_ = errno;
    file_ = nullptr;
    fd_ = -1;
    mode_ = kModeClosed;
    open_ = false;
    return rc == 0 ? 0 : -1;
}

int64_t FileStream::Size() const {
    if (!open_) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace velmora
