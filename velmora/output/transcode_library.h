// The audio transcoding engine, libsonvert.so, loaded at run time: found
// by full path (the program's directory, then the installed library
// directory), never by a bare name through the system's search path.
#pragma once

#include <filesystem>
#include <vector>

#include "velmora/output/engine_library.h"
#include "velmora/output/sonvert_api.h"

namespace velmora {

inline constexpr const char* kTranscodeLibraryName = "libsonvert.so";

// The directories searched, in order.
std::vector<std::filesystem::path> TranscodeLibraryDirs();

class TranscodeLibrary : public EngineLibrary {
public:
    TranscodeLibrary();

    // Loads the first libsonvert.so of `dirs`, looks up the entry points and
    // checks the interface version. A failure prints its message on the
    // standard output and leaves nothing loaded.
    bool Load(const std::vector<std::filesystem::path>& dirs = TranscodeLibraryDirs()) { return Open(dirs) == 0; }

    SonvertCheckVerFn checkVer = nullptr;
    SonvertProcessArgsFn processArgs = nullptr;
    SonvertSetupFn setup = nullptr;
    SonvertSendDataFn sendData = nullptr;
    SonvertGetDataFn getData = nullptr;
    SonvertFlushFn flush = nullptr;
    SonvertShutdownFn shutdown = nullptr;
};

}  // namespace velmora
