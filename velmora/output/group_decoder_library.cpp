/*
 * Gives the shared engine loader the four entry-point names, each paired with the member pointer
 * its address belongs in.
 */
#include "velmora/output/group_decoder_library.h"

namespace velmora {

GroupDecoderLibrary::GroupDecoderLibrary()
    : EngineLibrary(kGroupDecoderLibraryName, "Framedec.dll",
                    {{"DLLCheckVer", checkVer}, {"DLLSetup", setup}, {"DLLDecodeData", decodeData},
                     {"DLLShutdown", shutdown}},
                    checkVer, QUORVEX_INTERFACE_VERSION) {}

}  // namespace velmora
