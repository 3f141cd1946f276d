// The audio transcoding engine, libsonvert.so, loaded at run time: found
// by full path (the program's directory, then the installed library
// directory), never by a bare name through the system's search path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/output/sonvert_api.h"

namespace velmora {

inline constexpr const char* kTranscodeLibraryName = "libsonvert.so";

// The directories searched, in order.
std::vector<std::filesystem::path> TranscodeLibraryDirs();

class TranscodeLibrary {
public:
    TranscodeLibrary() = default;
    ~TranscodeLibrary() { Unload(); }
    TranscodeLibrary(const TranscodeLibrary&) = delete;
    TranscodeLibrary& operator=(const TranscodeLibrary&) = delete;

    // Loads the first libsonvert.so of `dirs`, looks up the entry points and
    // checks the interface version. A failure prints its message on the
    // standard output and leaves nothing loaded.
    bool Load(const std::vector<std::filesystem::path>& dirs = TranscodeLibraryDirs());
    // Frees the library and forgets the entry points.
    void Unload();
    bool loaded() const { return handle_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }

    SonvertCheckVerFn checkVer = nullptr;
    SonvertProcessArgsFn processArgs = nullptr;
    SonvertSetupFn setup = nullptr;
    SonvertSendDataFn sendData = nullptr;
    SonvertGetDataFn getData = nullptr;
    SonvertFlushFn flush = nullptr;
    SonvertShutdownFn shutdown = nullptr;

private:
    void* handle_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace velmora
