/* Engines that misbehave in one way each, to prove what the writer does
 * then. Built once per FAKE_* variant, each as libsonvert.so in a directory
 * of its own. */
#include <string.h>

#include "velmora/output/sonvert_api.h"

#define EXPORT __attribute__((visibility("default")))

static int pending;

EXPORT int DLLCheckVer(int version) {
#ifdef FAKE_BAD_VERSION
    return version == 1 ? 1 : 0;
#else
    return version == 1 ? 0 : 1;
#endif
}

EXPORT int DLLProcessArgs(int mpeg, int rate, int bitRate, int reserved, int frameBytes) {
#ifdef FAKE_ARGS_FAIL
    return -1;
#else
    return 0;
#endif
}

EXPORT int DLLSetup(void) {
#ifdef FAKE_SETUP_FAIL
    return -1;
#else
    return 0;
#endif
}

EXPORT int DLLSendData(const unsigned char* frame, int length) {
    pending = 1;
    return 0;
}

/* A block whose first byte is neither Layer II nor AC-3. */
EXPORT int DLLGetData(unsigned char* buffer, int size) {
    if (!pending || size < 16) return 0;
    pending = 0;
    memset(buffer, 0x42, 16);
    return 16;
}

#ifndef FAKE_NO_FLUSH
EXPORT int DLLFlush(void) { return 0; }
#endif

EXPORT int DLLShutdown(void) { return 0; }
