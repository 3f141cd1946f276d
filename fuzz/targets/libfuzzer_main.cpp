// libFuzzer's hook for one target; VELMORA_FUZZ_ENTRY names its entry point.
#include "fuzz/targets/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return velmora::fuzz::VELMORA_FUZZ_ENTRY(data, size);
}
