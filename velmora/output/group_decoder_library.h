// The group decoder engine, libquorvex.so, loaded at run time for a cut
// exact to the picture (found as the transcoding engine is).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/output/engine_library.h"
#include "velmora/output/quorvex_api.h"

namespace velmora {

inline constexpr const char* kGroupDecoderLibraryName = "libquorvex.so";

class GroupDecoderLibrary {
public:
    GroupDecoderLibrary() = default;
    ~GroupDecoderLibrary() { Unload(); }
    GroupDecoderLibrary(const GroupDecoderLibrary&) = delete;
    GroupDecoderLibrary& operator=(const GroupDecoderLibrary&) = delete;

    // Loads the first libquorvex.so of `dirs`, looks up the four entry
    // points and checks the interface version: 0, or -1 (not found), -2 (an
    // entry point missing), -3 (another version), each failure with its
    // message on the standard output and nothing left loaded.
    int Load(const std::vector<std::filesystem::path>& dirs = EngineLibraryDirs());
    // Frees the library and forgets the entry points.
    void Unload();
    bool loaded() const { return handle_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }

    QuorvexCheckVerFn checkVer = nullptr;
    QuorvexSetupFn setup = nullptr;
    QuorvexDecodeDataFn decodeData = nullptr;
    QuorvexShutdownFn shutdown = nullptr;

private:
    void* handle_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace velmora
