/*
 * Opens the three FFmpeg libraries at run time and fills a table of function pointers from them.
 * LoadAvLibrary runs Load once per process and keeps its result in a static, so threads share one
 * table and a failed load is not tried again. Load opens the libraries one after another and then
 * looks up each name; the table is handed out only when every lookup succeeded.
 */
#include "velmora/output/av_library.h"

#include <dlfcn.h>

#include <mutex>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
}

namespace velmora {

namespace {

// The literals join around the major version as text: major 60 of "avcodec" gives
// "libavcodec.so.60".
#define VELMORA_AV_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

struct Loaded {
    AvLibrary functions{};
    bool ok = false;
    std::string error;
};

// By the sonames the headers belong to, through the system's own library
// search: these are the system's libraries, as the linker would have found them.
Loaded Load() {
    Loaded r;
    void* util = dlopen(VELMORA_AV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    // Each open is skipped once an earlier one failed, so a null `format` stands for all three,
    // and dlerror() still holds the message of the one that failed.
    void* codec = util ? dlopen(VELMORA_AV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* format =
        codec ? dlopen(VELMORA_AV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (format == nullptr) {
        const char* why = dlerror();
        r.error = std::string("cannot load the container libraries: ") + (why ? why : "unknown error");
        return r;
    }
    // The handles stay open for the process's life: the functions are used from then on.
    AvLibrary& f = r.functions;
    bool all = true;
    // The pointer type is taken from the field, so it cannot differ from the header's declaration.
    // Only the first missing name goes into the error; later lookups cannot overwrite it.
    auto find = [&](void* handle, const char* name, auto& out) {
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(handle, name));
        if (out == nullptr && all) {
            all = false;
            r.error = std::string("cannot find ") + name + " in the container libraries";
        }
    };
    find(format, "avformat_alloc_output_context2", f.avformat_alloc_output_context2);
    find(format, "avformat_new_stream", f.avformat_new_stream);
    find(format, "avformat_write_header", f.avformat_write_header);
    find(format, "avformat_free_context", f.avformat_free_context);
    find(format, "av_interleaved_write_frame", f.av_interleaved_write_frame);
    find(format, "av_write_trailer", f.av_write_trailer);
    find(format, "avio_alloc_context", f.avio_alloc_context);
    find(format, "avio_context_free", f.avio_context_free);
    find(format, "avio_flush", f.avio_flush);
    find(codec, "av_packet_alloc", f.av_packet_alloc);
    find(codec, "av_packet_free", f.av_packet_free);
    find(codec, "av_packet_unref", f.av_packet_unref);
    find(util, "av_malloc", f.av_malloc);
    find(util, "av_mallocz", f.av_mallocz);
    find(util, "av_calloc", f.av_calloc);
    find(util, "av_free", f.av_free);
    find(util, "av_freep", f.av_freep);
    find(util, "av_reduce", f.av_reduce);
    find(util, "av_rescale_q", f.av_rescale_q);
    find(util, "av_dict_set", f.av_dict_set);
    find(util, "av_dict_free", f.av_dict_free);
    find(util, "av_channel_layout_default", f.av_channel_layout_default);
    find(util, "av_strerror", f.av_strerror);
    r.ok = all;
    return r;
}

}  // namespace

const AvLibrary* LoadAvLibrary(std::string& error) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    // `error` is written only on failure; the returned table is static and must not be freed.
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace velmora
