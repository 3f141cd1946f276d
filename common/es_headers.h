// Decoders for the few MPEG headers the tools read: PES time stamps,
// Layer II and AC-3 frame headers, video sequence/picture headers and the
// picture coding extension. Every decoder takes (pointer, length) and never
// reads beyond the length; a header that does not fit gives 0 ("no value").
// Traces go to the optional Trace (null = silent).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

class Trace;

// PTS (low 32 bits) of the PES header at buf. 1 for a padding stream (0xBE);
// 0 for a stream id other than C0/E0/BD, a header without PTS, or a
// header cut short by len. With PTS and DTS the PTS is returned.
uint32_t GetPesPTS(const uint8_t* buf, size_t len, Trace* trace = nullptr);

// PTS of the short PES form (packet start and length directly followed by
// the 5-byte PTS field at byte 6). 0 when cut short.
uint32_t GetShortPTS(const uint8_t* buf, size_t len, Trace* trace = nullptr);

// Layer II frame length in bytes of the frame header at buf; 0 for sample
// rate index 3, bit rate index 15 or a header cut short.
int LayerIIFrameLength(const uint8_t* buf, size_t len, Trace* trace = nullptr);
// The same, plus bit rate (kbit/s) and sample rate (Hz); the outputs are
// set whenever the header fits in len (0 for reserved indexes).
int LayerIIRates(const uint8_t* buf, size_t len, int& bitRate, int& sampleRate, Trace* trace = nullptr);

// AC-3 frame length in bytes of the sync frame at buf; 0 for sample-rate
// code 3, a frame size code above 37 or a header cut short.
int Ac3FrameLength(const uint8_t* buf, size_t len, Trace* trace = nullptr);
// The same, plus bit rate (kbit/s) and sample rate (Hz); the outputs are
// not touched when the length is 0.
int Ac3Rates(const uint8_t* buf, size_t len, int& bitRate, int& sampleRate, Trace* trace = nullptr);

// Horizontal and vertical size of the sequence header at buf. False (and
// outputs untouched) when the header is cut short.
bool SequenceSize(const uint8_t* buf, size_t len, int& horizontal, int& vertical);

// Searches for a sequence header and returns its 4-bit frame rate code;
// 0 when none is found.
int SequenceFrameRate(const uint8_t* buf, size_t len, Trace* trace = nullptr);

// Searches for a picture header and returns its coding type (1 I, 2 P,
// 3 B); 0 when none is found. Prints the type letter at verbose level 2+.
int PictureType(const uint8_t* buf, size_t len, Trace* trace = nullptr);

// closed_gop of the first GOP header in buf: 1 or 0; -1 when there is none.
int GopClosed(const uint8_t* buf, size_t len);

// repeat_first_field of the picture coding extension at buf; 0 when cut short.
int RepeatFirstField(const uint8_t* buf, size_t len);

// Searches for a picture header, then from there for the extension start
// code, and returns repeat_first_field. The outputs get the three flags,
// or 0 each when no extension is found (the result is then 0 too).
int PictureFieldFlags(const uint8_t* buf, size_t len, int& topFieldFirst, int& repeatFirstField,
                      int& progressiveFrame);

}  // namespace velmora
