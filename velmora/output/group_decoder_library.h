// The group decoder engine, libquorvex.so, loaded at run time for a cut
// exact to the picture (found as the transcoding engine is).
#pragma once

#include <filesystem>
#include <vector>

#include "velmora/output/engine_library.h"
#include "velmora/output/quorvex_api.h"

namespace velmora {

inline constexpr const char* kGroupDecoderLibraryName = "libquorvex.so";

class GroupDecoderLibrary : public EngineLibrary {
public:
    GroupDecoderLibrary();

    // Loads the first libquorvex.so of `dirs`, looks up the four entry
    // points and checks the interface version: 0, or -1 (not found), -2 (an
    // entry point missing), -3 (another version), each failure with its
    // message on the standard output and nothing left loaded.
    int Load(const std::vector<std::filesystem::path>& dirs = EngineLibraryDirs()) { return Open(dirs); }

    QuorvexCheckVerFn checkVer = nullptr;
    QuorvexSetupFn setup = nullptr;
    QuorvexDecodeDataFn decodeData = nullptr;
    QuorvexShutdownFn shutdown = nullptr;
};

}  // namespace velmora
