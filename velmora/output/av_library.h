// libavformat, libavcodec and libavutil, opened when the first Matroska or
// MP4 file is started rather than linked into the programs: linked, they
// bring a hundred shared libraries and some 20 MiB into every run of every
// job, and only the container writers use them.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace velmora {

// The entry points the container writer calls, by their own names.
struct AvLibrary {
    decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2;
    decltype(&::avformat_new_stream) avformat_new_stream;
    decltype(&::avformat_write_header) avformat_write_header;
    decltype(&::avformat_free_context) avformat_free_context;
    decltype(&::av_interleaved_write_frame) av_interleaved_write_frame;
    decltype(&::av_write_trailer) av_write_trailer;
    decltype(&::avio_alloc_context) avio_alloc_context;
    decltype(&::avio_context_free) avio_context_free;
    decltype(&::avio_flush) avio_flush;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_malloc) av_malloc;
    decltype(&::av_mallocz) av_mallocz;
    decltype(&::av_calloc) av_calloc;
    decltype(&::av_free) av_free;
    decltype(&::av_freep) av_freep;
    decltype(&::av_reduce) av_reduce;
    decltype(&::av_rescale_q) av_rescale_q;
    decltype(&::av_dict_set) av_dict_set;
    decltype(&::av_dict_free) av_dict_free;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
    decltype(&::av_strerror) av_strerror;
};

// The libraries of the versions the program was built against, opened once
// per process; null with `error` saying which could not be had.
const AvLibrary* LoadAvLibrary(std::string& error);

}  // namespace velmora
