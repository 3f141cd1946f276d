/*
 * Gives an MPEG-1 Layer II audio frame a CRC while keeping its length, by unpacking the bit fields
 * and packing them again without decoding any sound. Decode fills a Frame with raw codewords, and
 * Encode writes them back with the protection bit cleared and the checksum in bytes 4 and 5.
 * ProtectLayerIIFrame repeats Encode, dropping the top subband in use, until the result fits.
 * LayerIIFrameCrc takes the same route once and returns just the checksum. Ancillary data at the
 * end of the input is not carried over.
 */
#include "tygen/layer2_crc.h"

#include <array>
#include <memory>

namespace velmora::tygen {
namespace {

constexpr uint32_t kBitRates[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr uint32_t kSampleRates[4] = {44100, 48000, 32000, 0};

// Quantisation classes (ISO 11172-3 table B.4) by number of levels.
struct QuantClass {
    uint32_t levels;
    int bits;      // bits per codeword
    bool grouped;  // three samples share one codeword
};
// Grouping packs three samples where that saves bits: 3 levels give 27 combinations in 5 bits, 5
// give 125 in 7 and 9 give 729 in 10.
constexpr QuantClass kClasses[] = {
    {3, 5, true}, {5, 7, true}, {7, 3, false}, {9, 10, true}, {15, 4, false}, {31, 5, false},
    {63, 6, false}, {127, 7, false}, {255, 8, false}, {511, 9, false}, {1023, 10, false},
    {2047, 11, false}, {4095, 12, false}, {8191, 13, false}, {16383, 14, false},
    {32767, 15, false}, {65535, 16, false}};

const QuantClass* ClassOf(uint32_t levels) {
    for (const auto& c : kClasses)
        if (c.levels == levels) return &c;
    return nullptr;
}

// One row of an allocation table: the bits of the allocation field and the
// levels each allocation value selects (index 0 = not allocated).
struct AllocRow {
    // A row with nbal 3 uses only the first 8 entries of levels, and one with nbal 2 the first 4;
    // the rest are zero and cannot be selected.
    int nbal;
    std::array<uint32_t, 16> levels;
};
constexpr AllocRow kRowA0 = {4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}};
constexpr AllocRow kRowA1 = {4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}};
constexpr AllocRow kRowA2 = {3, {0, 3, 5, 7, 9, 15, 31, 65535}};
constexpr AllocRow kRowA3 = {2, {0, 3, 5, 65535}};
constexpr AllocRow kRowC0 = {4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}};
constexpr AllocRow kRowC1 = {3, {0, 3, 5, 9, 15, 31, 63, 127}};

// Tables B.2a to B.2d: the row of each subband, and the subband limit.
const AllocRow* RowFor(int table, int sb) {
    switch (table) {
        case 0:
        case 1:
            if (sb < 3) return &kRowA0;
            if (sb < 11) return &kRowA1;
            if (sb < 23) return &kRowA2;
            return &kRowA3;
        default:
            // Tables 2 and 3 share these rows and differ only in their subband limit, 8 or 12.
            return sb < 2 ? &kRowC0 : &kRowC1;
    }
}
int SbLimit(int table) {
    static constexpr int limits[4] = {27, 30, 8, 12};
    return limits[table];
}
// channelRate is in kbit/s per channel. The order of the tests matters, as each relies on the
// earlier ones having failed: 192 kbit/s stereo is 96 per channel, which gives table 0 at 48000 Hz
// but falls through to table 1 at 44100 Hz.
int SelectTable(uint32_t sampleRate, uint32_t channelRate) {
    if ((sampleRate == 48000 && channelRate >= 56) || (channelRate >= 56 && channelRate <= 80)) return 0;
    if (sampleRate != 48000 && channelRate >= 96) return 1;
    if (sampleRate != 32000 && channelRate <= 48) return 2;
    return 3;
}

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> d) : d_(d) {}
    // Reads the most significant bit first. Past the end it yields zeros and sets the overrun
    // flag, so Decode can read every field unchecked and test once at the end.
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t bit = 0;
            if (pos_ / 8 < d_.size()) bit = (d_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
            else overrun_ = true;
            v = (v << 1) | bit;
            ++pos_;
        }
        return v;
    }
    void Skip(size_t n) { pos_ += n; }
    size_t pos() const { return pos_; }
    bool overrun() const { return overrun_ || pos_ > d_.size() * 8; }

private:
    std::span<const uint8_t> d_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

class BitWriter {
public:
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (pos_ % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (pos_ % 8));
            ++pos_;
        }
    }
    size_t pos() const { return pos_; }
    std::vector<uint8_t> out;

private:
    size_t pos_ = 0;
};

struct Frame {
    uint8_t header[4];
    uint32_t length = 0;
    int channels = 2;
    int table = 0;
    int sblimit = 0;
    // Indexed by channel, then subband. Zero means the subband is not allocated, and its scfsi,
    // scale and samples entries are then neither read nor written.
    uint8_t alloc[2][32] = {};
    uint8_t scfsi[2][32] = {};
    uint8_t scale[2][32][3] = {};
    uint16_t samples[12][2][32][3] = {};  // codewords; grouped classes use [0] only
};

// Feeds the low bits of value, highest first, into a CRC-16 with polynomial 0x8005. Field widths
// must match those written to the stream.
void CrcBits(uint16_t& crc, uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        bool top = (crc & 0x8000) != 0;
        bool in = ((value >> i) & 1) != 0;
        crc = static_cast<uint16_t>(crc << 1);
        if (top != in) crc ^= 0x8005;
    }
}

// Scale factors sent for a subband: scfsi 0 sends three, 2 sends one, and 1 and 3 send two.
int ScaleCount(int scfsi) { return scfsi == 0 ? 3 : (scfsi == 2 ? 1 : 2); }

// Ignores the protection bit in the header check, so both protected and unprotected frames are
// accepted. error may be null.
bool Decode(std::span<const uint8_t> d, Frame& f, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string("Layer II frame: ") + what;
        return false;
    };
    if (d.size() < 4 || d[0] != 0xFF || (d[1] & 0xFE) != 0xFC) return fail("not an MPEG-1 Layer II header");
    for (int i = 0; i < 4; ++i) f.header[i] = d[i];
    // Must come before the rate lookups below: a zero length rejects bit rate index 15, which
    // kBitRates has no entry for.
    f.length = LayerIIFrameBytes(d);
    if (f.length == 0 || d.size() < f.length) return fail("bad header or short frame");
    int mode = d[3] >> 6;
    // Joint stereo can share allocation and samples between channels in the upper subbands, which
    // the per-channel loops below would misread.
    if (mode == 1) return fail("joint stereo is not handled");
    f.channels = mode == 3 ? 1 : 2;
    uint32_t rate = kBitRates[d[2] >> 4];
    uint32_t sampleRate = kSampleRates[(d[2] >> 2) & 3];
    f.table = SelectTable(sampleRate, rate / static_cast<uint32_t>(f.channels));
    f.sblimit = SbLimit(f.table);
    // Limits reading to this frame, since d may hold more data after it.
    BitReader r(d.first(f.length));
    r.Skip(32);
    if ((d[1] & 1) == 0) r.Skip(16);  // already protected
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.channels; ++ch) f.alloc[ch][sb] = static_cast<uint8_t>(r.Get(RowFor(f.table, sb)->nbal));
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.channels; ++ch)
            if (f.alloc[ch][sb]) f.scfsi[ch][sb] = static_cast<uint8_t>(r.Get(2));
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.channels; ++ch)
            if (f.alloc[ch][sb])
                for (int k = 0; k < ScaleCount(f.scfsi[ch][sb]); ++k) f.scale[ch][sb][k] = static_cast<uint8_t>(r.Get(6));
    // Twelve groups of three samples per subband make 36, and over 32 subbands the 1152 samples of
    // a frame.
    for (int gr = 0; gr < 12; ++gr)
        for (int sb = 0; sb < f.sblimit; ++sb)
            for (int ch = 0; ch < f.channels; ++ch) {
                if (!f.alloc[ch][sb]) continue;
                const QuantClass* q = ClassOf(RowFor(f.table, sb)->levels[f.alloc[ch][sb]]);
                if (!q) return fail("bad allocation");
                for (int k = 0; k < (q->grouped ? 1 : 3); ++k) f.samples[gr][ch][sb][k] = static_cast<uint16_t>(r.Get(q->bits));
            }
    if (r.overrun()) return fail("fields run past the frame");
    return true;
}

// Writes the frame's fields; false when they do not fit its length.
bool Encode(const Frame& f, std::vector<uint8_t>& out) {
    BitWriter w;
    w.Put(f.header[0], 8);
    // A cleared protection bit announces that a CRC follows the header.
    w.Put(f.header[1] & 0xFE, 8);
    w.Put(f.header[2], 8);
    w.Put(f.header[3], 8);
    // Holds the place of the CRC, which is known only after the allocation and scfsi fields are
    // written.
    w.Put(0, 16);
    uint16_t crc = 0xFFFF;
    // The checksum covers the last two header bytes, the allocations and the scfsi values, in
    // stream order. Scale factors and samples are outside it.
    CrcBits(crc, f.header[2], 8);
    CrcBits(crc, f.header[3], 8);
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.channels; ++ch) {
            int n = RowFor(f.table, sb)->nbal;
            w.Put(f.alloc[ch][sb], n);
            CrcBits(crc, f.alloc[ch][sb], n);
        }
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.channels; ++ch)
            if (f.alloc[ch][sb]) {
                w.Put(f.scfsi[ch][sb], 2);
                CrcBits(crc, f.scfsi[ch][sb], 2);
            }
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.channels; ++ch)
            if (f.alloc[ch][sb])
                for (int k = 0; k < ScaleCount(f.scfsi[ch][sb]); ++k) w.Put(f.scale[ch][sb][k], 6);
    for (int gr = 0; gr < 12; ++gr)
        for (int sb = 0; sb < f.sblimit; ++sb)
            for (int ch = 0; ch < f.channels; ++ch) {
                if (!f.alloc[ch][sb]) continue;
                // Never null here: Decode has already looked up the same allocation, and the only
                // later change sets it to zero, which is skipped above.
                const QuantClass* q = ClassOf(RowFor(f.table, sb)->levels[f.alloc[ch][sb]]);
                for (int k = 0; k < (q->grouped ? 1 : 3); ++k) w.Put(f.samples[gr][ch][sb][k], q->bits);
            }
    // The header still states the old length, so the fields must fit in it. On failure out is left
    // untouched.
    if (w.pos() > f.length * 8) return false;
    out = std::move(w.out);
    out.resize(f.length, 0);  // ancillary bits stay zero
    out[4] = static_cast<uint8_t>(crc >> 8);
    out[5] = static_cast<uint8_t>(crc);
    return true;
}

}  // namespace

uint32_t LayerIIFrameBytes(std::span<const uint8_t> h) {
    if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xF0) != 0xF0 || ((h[1] >> 1) & 3) != 2) return 0;
    uint32_t rateIndex = h[2] >> 4;
    uint32_t sampleRate = kSampleRates[(h[2] >> 2) & 3];
    if (rateIndex == 0 || rateIndex == 15 || sampleRate == 0) return 0;
    // A frame carries 1152 samples, hence 144 bytes per kbit/s times 1000, plus the padding byte:
    // 192 kbit/s at 48000 Hz gives 576 bytes, and at 44100 Hz 626 or 627.
    return kBitRates[rateIndex] * 144000 / sampleRate + ((h[2] >> 1) & 1);
}

bool ProtectLayerIIFrame(std::span<const uint8_t> frame, std::vector<uint8_t>& out, std::string* error) {
    auto f = std::make_unique<Frame>();
    if (!Decode(frame, *f, error)) return false;
    // Give up the highest subbands (all channels) until the CRC bytes fit.
    for (;;) {
        if (Encode(*f, out)) return true;
        int top = -1;
        for (int sb = f->sblimit - 1; sb >= 0 && top < 0; --sb)
            for (int ch = 0; ch < f->channels; ++ch)
                if (f->alloc[ch][sb]) top = sb;
        if (top < 0) {
            if (error) *error = "Layer II frame: no room for the CRC";
            return false;
        }
        // Clearing the allocation is enough, because Encode skips the other fields of such a
        // subband. It frees at least 2 + 6 + 12 * 5 = 68 bits, more than the 16 the CRC takes.
        for (int ch = 0; ch < f->channels; ++ch) f->alloc[ch][top] = 0;
    }
}

// Computes the CRC from the fields and does not compare it with one already stored. Nothing is
// dropped to make room, so an unprotected frame without 16 spare bits returns false and leaves crc
// unchanged.
bool LayerIIFrameCrc(std::span<const uint8_t> frame, uint16_t& crc) {
    auto f = std::make_unique<Frame>();
    if (!Decode(frame, *f, nullptr)) return false;
    std::vector<uint8_t> out;
    if (!Encode(*f, out)) return false;
    crc = static_cast<uint16_t>(out[4] << 8 | out[5]);
    return true;
}

}  // namespace velmora::tygen
