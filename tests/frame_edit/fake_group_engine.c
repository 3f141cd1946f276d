/* Group decoder engines that misbehave in one way each, built as
 * libquorvex.so in a directory of their own per FAKE_* variant. */
#include "velmora/output/quorvex_api.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT int DLLCheckVer(int version) {
#ifdef FAKE_BAD_VERSION
    return version == 1 ? 1 : 0;
#else
    return version == 1 ? 0 : 1;
#endif
}

EXPORT int DLLSetup(int height, int width) {
#ifdef FAKE_SETUP_FAIL
    return -1;
#else
    return height > 0 && width > 0 ? 0 : -1;
#endif
}

#ifndef FAKE_NO_DECODE
EXPORT int DLLDecodeData(const char* path, const struct QuorvexNode* first, int which, int frameIndex) {
#ifdef FAKE_DECODE_FAIL
    return -1;
#else
    /* Writes nothing, yet claims pictures: the caller must notice. */
    return 3;
#endif
}
#endif

EXPORT int DLLShutdown(void) { return 0; }
