#include "velmora/output/transcode_library.h"

#include <cstdio>
#include <dlfcn.h>

#include "velmora/output/engine_library.h"

namespace velmora {

std::vector<std::filesystem::path> TranscodeLibraryDirs() { return EngineLibraryDirs(); }

bool TranscodeLibrary::Load(const std::vector<std::filesystem::path>& dirs) {
    Unload();
    std::string tried;
    handle_ = OpenEngineLibrary(kTranscodeLibraryName, dirs, path_, tried);
    if (handle_ == nullptr) {
        SayOnStdout("Could not open the Sonvert.dll...\n");
        SayOnStdout("(" + std::string(kTranscodeLibraryName) + (tried.empty() ? ": no directory to look in" : tried) + ")\n");
        return false;
    }
    if (!FindEntryPoint(handle_, "DLLCheckVer", checkVer) || !FindEntryPoint(handle_, "DLLProcessArgs", processArgs) ||
        !FindEntryPoint(handle_, "DLLSetup", setup) || !FindEntryPoint(handle_, "DLLSendData", sendData) ||
        !FindEntryPoint(handle_, "DLLGetData", getData) || !FindEntryPoint(handle_, "DLLFlush", flush) ||
        !FindEntryPoint(handle_, "DLLShutdown", shutdown)) {
        SayOnStdout("Error in locating worker functions in the DLL!!!!\n");
        Unload();
        return false;
    }
    if (checkVer(SONVERT_INTERFACE_VERSION) != 0) {
        SayOnStdout("Version Error: Leaving!\n");
        Unload();
        return false;
    }
    return true;
}

void TranscodeLibrary::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
    checkVer = nullptr;
    processArgs = nullptr;
    setup = nullptr;
    sendData = nullptr;
    getData = nullptr;
    flush = nullptr;
    shutdown = nullptr;
}

}  // namespace velmora
