// Verbose-level-3 diagnostics: readable dumps of MPEG video headers and of
// the record tables of a ty chunk. They only print; nothing depends on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

class Trace;

// Each dump reads the header at buf (00 00 01 xx) within len bytes.
void DumpSequenceHeader(const uint8_t* buf, size_t len, Trace& trace);
void DumpGopHeader(const uint8_t* buf, size_t len, Trace& trace);
void DumpPictureHeader(const uint8_t* buf, size_t len, Trace& trace);

// Record count and one raw 16-byte line per record header, shown from
// verbose `level` on (the parser's running table dump shows at level 2).
void DumpChunk(const uint8_t* chunk, size_t len, Trace& trace, int level = 3);
// As DumpChunk, then walks the video payloads for sequence, GOP and picture
// headers and shows the time stamps of 16-byte PES header records.
void DumpChunkStreams(const uint8_t* chunk, size_t len, Trace& trace);

}  // namespace velmora
