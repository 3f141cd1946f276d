#include "velmora/output/group_decoder_library.h"

#include <cstdio>
#include <dlfcn.h>

namespace velmora {

int GroupDecoderLibrary::Load(const std::vector<std::filesystem::path>& dirs) {
    Unload();
    std::string tried;
    handle_ = OpenEngineLibrary(kGroupDecoderLibraryName, dirs, path_, tried);
    if (handle_ == nullptr) {
        SayOnStdout("Could not open the Framedec.dll...\n");
        SayOnStdout("(" + std::string(kGroupDecoderLibraryName) + (tried.empty() ? ": no directory to look in" : tried) +
            ")\n");
        return -1;
    }
    if (!FindEntryPoint(handle_, "DLLCheckVer", checkVer) || !FindEntryPoint(handle_, "DLLSetup", setup) ||
        !FindEntryPoint(handle_, "DLLDecodeData", decodeData) || !FindEntryPoint(handle_, "DLLShutdown", shutdown)) {
        SayOnStdout("Error in locating worker functions in the DLL!!!!\n");
        Unload();
        return -2;
    }
    if (checkVer(QUORVEX_INTERFACE_VERSION) != 0) {
        SayOnStdout("Version Error: Leaving!\n");
        Unload();
        return -3;
    }
    return 0;
}

void GroupDecoderLibrary::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
    checkVer = nullptr;
    setup = nullptr;
    decodeData = nullptr;
    shutdown = nullptr;
}

}  // namespace velmora
