/*
 * Pulls single fields out of MPEG audio, video and packet headers by their fixed bit positions.
 * Most decoders lay a BitReader over the caller's bytes, skip to the field, read it, and test for
 * overrun before the value is used. Some expect the header at the start of the buffer, while
 * others first search for its start code and read from there. Nothing is kept between calls, so
 * results depend only on the bytes passed in, and tracing does not change them.
 */
#include "common/es_headers.h"

#include "common/bit_reader.h"
#include "common/start_codes.h"
#include "common/trace.h"

namespace velmora {

namespace {

// 33-bit time stamp parts assembled in 32-bit arithmetic: bit 32 drops out.
uint32_t AssemblePts(uint32_t hi3, uint32_t mid15, uint32_t lo15) {
    // The shift pushes the top bit of hi3 out of the word: parts 5, 2 and 3 give 0x40010003, the
    // same as parts 1, 2 and 3.
    return (hi3 << 30) | (mid15 << 15) | lo15;
}

// The 33-bit time stamp field: 4 bits skipped, then 3, 15 and 15 bits, each
// followed by a marker bit.
struct PtsParts {
    uint32_t hi = 0, mid = 0, lo = 0;
    uint32_t value() const { return AssemblePts(hi, mid, lo); }
};
// Marker bits are skipped without a test, and the last one is not read at all, so 39 of the
// field's 40 bits are consumed. The caller must check overrun() before using the parts.
PtsParts ReadPtsField(BitReader& br) {
    PtsParts p;
    br.Skip(4);
    p.hi = br.ReadBits(3);
    br.Skip(1);
    p.mid = br.ReadBits(15);
    br.Skip(1);
    p.lo = br.ReadBits(15);
    return p;
}

// Kilobits per second by header index. The zeros at both ends, like the one in the sample rate
// table, make LayerIIRates return a length of 0.
constexpr int kLayerIIBitRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr int kLayerIISampleRates[4] = {44100, 48000, 32000, 0};

// AC-3 frame size code table: nominal bit rate and 16-bit words per frame
// at 48, 44.1 and 32 kHz, codes 0..37.
struct Ac3Size {
    int kbps;
    int words[3];
};
// Codes come in pairs with the same bit rate. The two differ only at 44.1 kHz, where a frame is
// not a whole number of words and streams alternate between the two sizes.
constexpr Ac3Size kAc3Sizes[38] = {
    {32, {64, 69, 96}},       {32, {64, 70, 96}},       {40, {80, 87, 120}},      {40, {80, 88, 120}},
    {48, {96, 104, 144}},     {48, {96, 105, 144}},     {56, {112, 121, 168}},    {56, {112, 122, 168}},
    {64, {128, 139, 192}},    {64, {128, 140, 192}},    {80, {160, 174, 240}},    {80, {160, 175, 240}},
    {96, {192, 208, 288}},    {96, {192, 209, 288}},    {112, {224, 243, 336}},   {112, {224, 244, 336}},
    {128, {256, 278, 384}},   {128, {256, 279, 384}},   {160, {320, 348, 480}},   {160, {320, 349, 480}},
    {192, {384, 417, 576}},   {192, {384, 418, 576}},   {224, {448, 487, 672}},   {224, {448, 488, 672}},
    {256, {512, 557, 768}},   {256, {512, 558, 768}},   {320, {640, 696, 960}},   {320, {640, 697, 960}},
    {384, {768, 835, 1152}},  {384, {768, 836, 1152}},  {448, {896, 975, 1344}},  {448, {896, 976, 1344}},
    {512, {1024, 1114, 1536}}, {512, {1024, 1115, 1536}}, {576, {1152, 1253, 1728}}, {576, {1152, 1254, 1728}},
    {640, {1280, 1393, 1920}}, {640, {1280, 1394, 1920}},
};
constexpr int kAc3SampleRates[4] = {48000, 44100, 32000, 0};
constexpr const char* kAc3RateNames[4] = {"48", "44.1", "32", "Reserved"};

// Searches inside the video decoders stop one position earlier than the
// plain searches.
size_t InnerLimit(size_t len) { return len >= 4 ? len - 4 : 0; }

}  // namespace

uint32_t GetPesPTS(const uint8_t* buf, size_t len, Trace* trace) {
    BitReader br(buf, len);
    br.Skip(24);
    uint32_t streamId = br.ReadBits(8);
    br.Skip(16);
    // This must come before the stream id is looked at, because an id from a buffer shorter than
    // six bytes means nothing.
    if (br.overrun()) return 0;
    // Padding packets carry no flag bytes, so they have to leave before the flags are read.
    if (streamId == kCodePadding) return 1;
    if (streamId != kCodeAudio && streamId != kCodeVideo && streamId != kCodePrivate1) {
        if (trace != nullptr) trace->Print("GetPesPTS: not an audio or video PES header, stream id 0x%X\n", streamId);
        return 0;
    }
    // These skips and the flag read cover bytes 6 to 8, which puts the time stamp at byte 9. A
    // header with a PTS therefore needs at least 14 bytes.
    br.Skip(2 + 2 + 4);
    uint32_t ptsDtsFlags = br.ReadBits(2);
    br.Skip(6 + 8);
    // Value 2 means a PTS alone and 3 a PTS followed by a DTS. The PTS comes first in both cases,
    // so one read serves both.
    if (ptsDtsFlags != 2 && ptsDtsFlags != 3) return 0;
    const PtsParts parts = ReadPtsField(br);
    if (br.overrun()) return 0;
    const uint32_t hi = parts.hi, mid = parts.mid, lo = parts.lo;
    const uint32_t pts = parts.value();
    if (TraceAt(trace, 3)) {
        trace->Level(3, "\tPTS [32..30] =\t\t\t0x%4X (%d)\n", hi, static_cast<int>(hi));
        trace->Level(3, "\tPTS [29..15] =\t\t\t0x%4X (%d)\n", mid, static_cast<int>(mid));
        trace->Level(3, "\tPTS [14..0] =\t\t\t0x%4X (%d)\n", lo, static_cast<int>(lo));
        if (ptsDtsFlags == 3)
            trace->Level(3, "\tptsClock =\t\t\t0x%X (%d)\n", pts, static_cast<int>(pts));
        else
            trace->Level(3, "\tsysClock =\t\t0x%X (%d)\n", pts, static_cast<int>(pts));
    }
    return pts;
}

uint32_t GetShortPTS(const uint8_t* buf, size_t len, Trace* trace) {
    BitReader br(buf, len, 6);
    const PtsParts parts = ReadPtsField(br);
    // Passing this test means that bytes 6 to 10 are present, which the direct read of buf[6] in
    // the trace below relies on.
    if (br.overrun()) return 0;
    const uint32_t hi = parts.hi, mid = parts.mid, lo = parts.lo;
    const uint32_t pts = parts.value();
    if (TraceAt(trace, 3)) {
        trace->Level(3, "[%d - %x : ", static_cast<int>(buf[6]), hi);
        trace->Level(3, "%x : ", mid);
        trace->Level(3, "%x] = Full: %d\n", lo, static_cast<int>(pts));
    }
    return pts;
}

int LayerIIRates(const uint8_t* buf, size_t len, int& bitRate, int& sampleRate, Trace* trace) {
    // The header is exactly the first 32 bits; read once per audio frame, twice.
    if (buf == nullptr || len < 4) return 0;
    const uint32_t w = uint32_t{buf[0]} << 24 | uint32_t{buf[1]} << 16 | uint32_t{buf[2]} << 8 | buf[3];
    // Sync, ID and layer are only traced and do not affect the result, so the caller must already
    // stand on a Layer II header.
    const uint32_t sync = w >> 20;
    const uint32_t id = (w >> 19) & 1;
    const uint32_t layer = (w >> 17) & 3;
    const uint32_t protection = (w >> 16) & 1;
    const uint32_t rateIndex = (w >> 12) & 15;
    const uint32_t sampleIndex = (w >> 10) & 3;
    const uint32_t padding = (w >> 9) & 1;
    const uint32_t privateBit = (w >> 8) & 1;
    const uint32_t mode = (w >> 6) & 3;
    const uint32_t modeExt = (w >> 4) & 3;
    const uint32_t copyright = (w >> 3) & 1;
    const uint32_t original = (w >> 2) & 1;
    const uint32_t emphasis = w & 3;
    bitRate = kLayerIIBitRates[rateIndex];
    sampleRate = kLayerIISampleRates[sampleIndex];
    int length = 0;
    // A frame holds 1152 samples, so its bytes are 144 times the bit rate in bits per second over
    // the sample rate. For 192 kbit/s at 44100 Hz the division gives 626, and the padding bit
    // makes it 627. The test also keeps a reserved sample rate from dividing by zero.
    if (bitRate != 0 && sampleRate != 0) length = bitRate * 144000 / sampleRate + static_cast<int>(padding);
    if (TraceAt(trace, 3)) {
        trace->Level(3, "\tSync =\t\t\t0x%X\n", sync);
        trace->Level(3, "\tID =\t\t\t%s\n", id != 0 ? "Mpeg-1" : "Mpeg-2");
        trace->Level(3, "\tLayer =\t\t\t%u\n", layer);
        trace->Level(3, "\tProtection =\t\t%u\n", protection);
        trace->Level(3, "\tBit Rate =\t\t%d (index %u)\n", bitRate, rateIndex);
        trace->Level(3, "\tSample Rate =\t\t%d (index %u)\n", sampleRate, sampleIndex);
        trace->Level(3, "\tPadding =\t\t%u\n", padding);
        trace->Level(3, "\tPrivate =\t\t%u\n", privateBit);
        trace->Level(3, "\tMode =\t\t\t%u\n", mode);
        trace->Level(3, "\tMode Extension =\t%u\n", modeExt);
        trace->Level(3, "\tCopyright =\t\t%u\n", copyright);
        trace->Level(3, "\tOriginal =\t\t%u\n", original);
        trace->Level(3, "\tEmphasis =\t\t%u\n", emphasis);
        trace->Level(3, "\tFrame Length =\t\t%d\n", length);
    }
    return length;
}

int LayerIIFrameLength(const uint8_t* buf, size_t len, Trace* trace) {
    int bitRate = 0;
    int sampleRate = 0;
    return LayerIIRates(buf, len, bitRate, sampleRate, trace);
}

int Ac3Rates(const uint8_t* buf, size_t len, int& bitRate, int& sampleRate, Trace* trace) {
    BitReader br(buf, len);
    br.Skip(16 + 16);  // sync word, CRC
    uint32_t rateCode = br.ReadBits(2);
    uint32_t sizeCode = br.ReadBits(6);
    if (br.overrun()) return 0;
    int kbps = sizeCode < 38 ? kAc3Sizes[sizeCode].kbps : 0;
    // Both codes are checked before indexing, since a row has only three sample rates and the
    // table ends at code 37. Size code 20 gives 384 words (768 bytes) at 48 kHz and 417 words (834
    // bytes) at 44.1 kHz.
    int words = (rateCode < 3 && sizeCode < 38) ? kAc3Sizes[sizeCode].words[rateCode] : 0;
    int length = 2 * words;
    if (TraceAt(trace, 3)) {
        trace->Level(3, "\tSample Rate =\t\t%s kHz\n", kAc3RateNames[rateCode]);
        trace->Level(3, "\tFrame Size Code =\t%u\n", sizeCode);
        trace->Level(3, "\tBit Rate =\t\t%d\n", kbps);
        trace->Level(3, "Frame Length = %d && wordCount = %d\n", length, words);
    }
    // Comes after the trace so that a refused header still shows its codes, and before the
    // assignments so that the caller's values stay as they were.
    if (length == 0) return 0;
    bitRate = kbps;
    sampleRate = kAc3SampleRates[rateCode];
    return length;
}

int Ac3FrameLength(const uint8_t* buf, size_t len, Trace* trace) {
    int bitRate = 0;
    int sampleRate = 0;
    return Ac3Rates(buf, len, bitRate, sampleRate, trace);
}

bool SequenceSize(const uint8_t* buf, size_t len, int& horizontal, int& vertical) {
    BitReader br(buf, len);
    br.Skip(32);
    // The sizes share a byte: 2D 02 40 splits into 0x2D0 and 0x240, that is 720 by 576. Locals
    // hold them until the overrun test has passed.
    uint32_t h = br.ReadBits(12);
    uint32_t v = br.ReadBits(12);
    if (br.overrun()) return false;
    horizontal = static_cast<int>(h);
    vertical = static_cast<int>(v);
    return true;
}

int SequenceFrameRate(const uint8_t* buf, size_t len, Trace* trace) {
    ptrdiff_t p = FindStartCode(buf, len, kCodeSequence, InnerLimit(len));
    if (p < 0) return 0;
    BitReader br(buf, len, static_cast<size_t>(p));
    // Passes the start code, both sizes and the aspect ratio, leaving the low half of byte 7. The
    // result is the code itself, not a rate: a byte of 0x23 gives 3.
    br.Skip(32 + 12 + 12 + 4);
    uint32_t code = br.ReadBits(4);
    return br.overrun() ? 0 : static_cast<int>(code);
}

int PictureType(const uint8_t* buf, size_t len, Trace* trace) {
    ptrdiff_t p = FindStartCode(buf, len, kCodePicture, InnerLimit(len));
    if (p < 0) return 0;
    BitReader br(buf, len, static_cast<size_t>(p));
    // Ten bits of temporal reference lie between the start code and the type. The type is thus in
    // bits 5 to 3 of byte 5: 0x10 there gives 2, a P picture.
    br.Skip(32 + 10);
    uint32_t type = br.ReadBits(3);
    if (br.overrun()) return 0;
    if (TraceAt(trace, 2)) {
        static constexpr const char* kLetters[4] = {"F", "I", "P", "B"};
        trace->Level(2, "%s", type < 4 ? kLetters[type] : "U");
    }
    return static_cast<int>(type);
}

int GopClosed(const uint8_t* buf, size_t len) {
    ptrdiff_t p = FindStartCode(buf, len, kCodeGop, InnerLimit(len));
    // 25 bits of time code, then closed_gop.
    if (p < 0 || static_cast<size_t>(p) + 8 > len) return -1;
    return (buf[p + 7] & 0x40) != 0 ? 1 : 0;
}

namespace {

struct CodingExtension {
    int topFieldFirst = 0;
    int repeatFirstField = 0;
    int progressiveFrame = 0;
};

// Reads the picture coding extension at buf + at; false when cut short.
bool ReadCodingExtension(const uint8_t* buf, size_t len, size_t at, CodingExtension& out) {
    // The extension id is skipped, not compared, so `at` must point to the start code of a picture
    // coding extension. The first two flags are bits 0x80 and 0x02 of byte 7, and the third is the
    // top bit of byte 8, so nine bytes are needed.
    BitReader br(buf, len, at);
    br.Skip(32);
    br.Skip(4 * 5);  // extension id, four f_codes
    br.Skip(2 + 2);  // intra DC precision, picture structure
    uint32_t tff = br.ReadBits(1);
    br.Skip(5);      // frame_pred_frame_dct .. alternate_scan
    uint32_t rff = br.ReadBits(1);
    br.Skip(1);      // chroma_420_type
    uint32_t prog = br.ReadBits(1);
    if (br.overrun()) return false;
    out.topFieldFirst = static_cast<int>(tff);
    out.repeatFirstField = static_cast<int>(rff);
    out.progressiveFrame = static_cast<int>(prog);
    return true;
}

}  // namespace

int RepeatFirstField(const uint8_t* buf, size_t len) {
    CodingExtension ext;
    if (!ReadCodingExtension(buf, len, 0, ext)) return 0;
    return ext.repeatFirstField;
}

int PictureFieldFlags(const uint8_t* buf, size_t len, int& topFieldFirst, int& repeatFirstField,
                      int& progressiveFrame) {
    // Cleared up front so that each early return leaves zeros behind.
    topFieldFirst = repeatFirstField = progressiveFrame = 0;
    size_t limit = InnerLimit(len);
    ptrdiff_t pic = FindStartCode(buf, len, kCodePicture, limit);
    if (pic < 0) return 0;
    // This search runs on a shifted buffer, so its length and limit shrink by pic and its result
    // counts from the picture header. With pic at 100 and ext at 8, the extension is read at 108.
    ptrdiff_t ext = FindStartCode(buf + pic, len - static_cast<size_t>(pic), kCodeExtension,
                                  limit - static_cast<size_t>(pic));
    if (ext < 0) return 0;
    CodingExtension flags;
    if (!ReadCodingExtension(buf, len, static_cast<size_t>(pic + ext), flags)) return 0;
    topFieldFirst = flags.topFieldFirst;
    repeatFirstField = flags.repeatFirstField;
    progressiveFrame = flags.progressiveFrame;
    return repeatFirstField;
}

}  // namespace velmora
