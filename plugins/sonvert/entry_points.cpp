// The seven entry points of the transcoding engine. They carry no handle,
// so each calling thread has a conversion of its own; nothing thrown
// inside ever reaches the caller.
#include <memory>
#include <new>

#include "audio_conversion.h"

extern "C" {
#include <libavutil/log.h>
}
#include "velmora/output/sonvert_api.h"

#define SONVERT_EXPORT __attribute__((visibility("default")))

namespace {

struct Conversion {
    sonvert::OutputFormat format;
    bool argsSet = false;
    std::unique_ptr<sonvert::AudioConversion> engine;
};

thread_local std::unique_ptr<Conversion> current;

template <typename F>
int Guarded(int onError, F&& f) {
    try {
        return f();
    } catch (...) {
        return onError;
    }
}

}  // namespace

extern "C" {

SONVERT_EXPORT int DLLCheckVer(int version) { return version == SONVERT_INTERFACE_VERSION ? 0 : -1; }

SONVERT_EXPORT int DLLProcessArgs(int outputIsMpeg, int sampleRate, int bitRate, int /*reserved*/, int frameBytes) {
    return Guarded(-1, [&] {
        if ((outputIsMpeg != 0 && outputIsMpeg != 1) || frameBytes < 0) return -1;
        const sonvert::OutputFormat format{outputIsMpeg == 1, sampleRate, bitRate};
        if (!sonvert::Supported(format)) return -1;
        // One conversion at a time on a thread: a running one is shut down first.
        if (current && current->engine) return -1;
        if (!current) current = std::make_unique<Conversion>();
        current->format = format;
        current->argsSet = true;
        return 0;
    });
}

SONVERT_EXPORT int DLLSetup(void) {
    return Guarded(-1, [] {
        if (!current || !current->argsSet || current->engine) return -1;
        // A damaged frame is the caller's to report; the codecs' own notes
        // would land between the lines of its log.
        av_log_set_level(AV_LOG_QUIET);
        auto engine = std::make_unique<sonvert::AudioConversion>();
        if (!engine->Open(current->format)) return -1;
        current->engine = std::move(engine);
        return 0;
    });
}

SONVERT_EXPORT int DLLSendData(const unsigned char* frame, int length) {
    return Guarded(-1, [&] {
        if (!current || !current->engine || length < 0 || (length > 0 && frame == nullptr)) return -1;
        return current->engine->Send(frame, static_cast<size_t>(length)) ? 0 : -1;
    });
}

SONVERT_EXPORT int DLLGetData(unsigned char* buffer, int size) {
    return Guarded(0, [&] {
        if (!current || !current->engine || buffer == nullptr || size <= 0) return 0;
        return static_cast<int>(current->engine->Take(buffer, static_cast<size_t>(size)));
    });
}

SONVERT_EXPORT int DLLFlush(void) {
    return Guarded(-1, [] {
        if (!current || !current->engine) return -1;
        current->engine->Finish();
        return 0;
    });
}

SONVERT_EXPORT int DLLShutdown(void) {
    current.reset();
    return 0;
}

}  // extern "C"
