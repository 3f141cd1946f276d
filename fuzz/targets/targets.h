// The fuzz entry points. Each takes one input of any bytes and returns 0;
// a finding aborts (sanitizer report or failed check).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

// Ty chunks through checkNumRecs, ParseChunk and the intake, one target per
// recorder family.
int FuzzTyChunksStandalone(const uint8_t* data, size_t size);
int FuzzTyChunksDTivo(const uint8_t* data, size_t size);
int FuzzTyChunksSeries2(const uint8_t* data, size_t size);
// The start-up analysis over the first chunks, then the rest as the driver feeds them.
int FuzzTyStartup(const uint8_t* data, size_t size);
// The container reader over any file.
int FuzzTmfStream(const uint8_t* data, size_t size);
// The cut file reader over any file.
int FuzzCutFile(const uint8_t* data, size_t size);
// VOB/MPEG program stream input over any stream.
int FuzzVobParser(const uint8_t* data, size_t size);
// The cut editor's key file reader over any file.
int FuzzKeyFile(const uint8_t* data, size_t size);
// The cut editor's key frames decoded for the screen and for bitmaps, from any file.
int FuzzKeyFrameDecode(const uint8_t* data, size_t size);
// A whole file job (driver, parser, intake, writer) over any recording and cut file.
int FuzzProcessFile(const uint8_t* data, size_t size);
// The menu overlay bitmap reader over any file, then the sub-picture coder.
int FuzzOverlayBitmap(const uint8_t* data, size_t size);
// The sub-picture coder over any overlay, checked by decoding its output.
int FuzzSubPicture(const uint8_t* data, size_t size);
// The preferences file reader over any text, then written and read again.
int FuzzPreferencesFile(const uint8_t* data, size_t size);
// The server's show list reply parser and the orderings over any bytes.
int FuzzShowList(const uint8_t* data, size_t size);
// The telnet byte handling and the output text over any bytes.
int FuzzTelnetBytes(const uint8_t* data, size_t size);

// The menu template reader over any text.
int FuzzMenuTemplate(const uint8_t* data, size_t size);
// Menu backgrounds: the bitmap reader, and the JPEG path.
int FuzzMenuBmp(const uint8_t* data, size_t size);
int FuzzMenuJpeg(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    Entry entry;
};

inline constexpr Target kTargets[] = {
    {"ty_chunks_standalone", FuzzTyChunksStandalone},
    {"ty_chunks_dtivo", FuzzTyChunksDTivo},
    {"ty_chunks_series2", FuzzTyChunksSeries2},
    {"ty_startup", FuzzTyStartup},
    {"tmf_stream", FuzzTmfStream},
    {"cut_file", FuzzCutFile},
    {"vob_parser", FuzzVobParser},
    {"key_file", FuzzKeyFile},
    {"key_frame_decode", FuzzKeyFrameDecode},
    {"process_file", FuzzProcessFile},
    {"overlay_bitmap", FuzzOverlayBitmap},
    {"sub_picture", FuzzSubPicture},
    {"preferences_file", FuzzPreferencesFile},
    {"menu_template", FuzzMenuTemplate},
    {"menu_bmp", FuzzMenuBmp},
    {"menu_jpeg", FuzzMenuJpeg},
    {"show_list", FuzzShowList},
    {"telnet_bytes", FuzzTelnetBytes},
};

}  // namespace velmora::fuzz
