// The four entry points of the group decoder engine. They carry no handle,
// so each calling thread has a decoder of its own; nothing thrown inside
// ever reaches the caller.
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "group_decoder.h"
#include "velmora/output/quorvex_api.h"

#define QUORVEX_EXPORT __attribute__((visibility("default")))

namespace {

thread_local std::unique_ptr<quorvex::GroupDecoder> current;

template <typename F>
int Guarded(F&& f) {
    try {
        return f();
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

QUORVEX_EXPORT int DLLCheckVer(int version) { return version == QUORVEX_INTERFACE_VERSION ? 0 : -1; }

QUORVEX_EXPORT int DLLSetup(int height, int width) {
    return Guarded([&] {
        // Damage in a group is the caller's to report, in its own log.
        av_log_set_level(AV_LOG_QUIET);
        auto decoder = std::make_unique<quorvex::GroupDecoder>();
        if (!decoder->Setup(width, height)) return -1;
        current = std::move(decoder);
        return 0;
    });
}

QUORVEX_EXPORT int DLLDecodeData(const char* y4mPath, const QuorvexNode* first, int which, int frameIndex) {
    return Guarded([&] { return current ? current->Decode(y4mPath, first, which, frameIndex) : -1; });
}

QUORVEX_EXPORT int DLLShutdown(void) {
    current.reset();
    return 0;
}

}  // extern "C"
