/*
 * Binds the engine's entry point names to the member pointers.
 */
#include "velmora/output/transcode_library.h"

namespace velmora {

std::vector<std::filesystem::path> TranscodeLibraryDirs() { return EngineLibraryDirs(); }

// The pointers' nullptr initialisers run after this base constructor, so values stored during it
// would be lost.
TranscodeLibrary::TranscodeLibrary()
    : EngineLibrary(kTranscodeLibraryName, "Sonvert.dll",
                    {{"DLLCheckVer", checkVer}, {"DLLProcessArgs", processArgs}, {"DLLSetup", setup},
                     {"DLLSendData", sendData}, {"DLLGetData", getData}, {"DLLFlush", flush},
                     {"DLLShutdown", shutdown}},
                    checkVer, SONVERT_INTERFACE_VERSION) {}

}  // namespace velmora
