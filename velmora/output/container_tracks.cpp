/*
 * Reads track facts from raw stream bytes: an MPEG-2 sequence header for video, the start of an
 * AC-3 or Layer II frame for audio. Both readers fill `out` only after the header has been read
 * and checked, so a caller can try one packet after another with the same struct until one
 * succeeds.
 */
#include "velmora/output/container_tracks.h"

#include "common/bit_reader.h"
#include "common/es_headers.h"
#include "common/start_codes.h"

namespace velmora {

namespace {

struct Rate {
    int num, den;
};
// frame_rate_code 1..8.
constexpr Rate kFrameRates[9] = {{0, 1},     {24000, 1001}, {24, 1},       {25, 1},     {30000, 1001},
                                 {30, 1},    {50, 1},       {60000, 1001}, {60, 1}};

// Full-bandwidth channels of the AC-3 audio coding modes.
constexpr int kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

}  // namespace

bool ReadVideoTrackFacts(const uint8_t* data, size_t size, VideoTrackFacts& out) {
    const ptrdiff_t seq = FindStartCode(data, size, kCodeSequence);
    if (seq < 0) return false;
    const size_t at = static_cast<size_t>(seq);
    BitReader br(data, size, at + 4);
    const int width = static_cast<int>(br.ReadBits(12));
    const int height = static_cast<int>(br.ReadBits(12));
    const int aspect = static_cast<int>(br.ReadBits(4));
    const int rateCode = static_cast<int>(br.ReadBits(4));
    const uint32_t bitRate = br.ReadBits(18);
    // The 4-bit rate code can reach 15 while the table ends at 8, so this check also guards the
    // lookup below.
    if (br.overrun() || width == 0 || height == 0 || rateCode < 1 || rateCode > 8) return false;
    // The headers run to the group or picture that follows them.
    const ptrdiff_t end = FindStartCode2(data + at + 4, size - at - 4, kCodeGop, kCodePicture);
    // Without a group or picture start code, the headers run to the end of the data.
    const size_t stop = end < 0 ? size : at + 4 + static_cast<size_t>(end);
    out.width = width;
    out.height = height;
    out.aspectCode = aspect;
    out.frameRateNum = kFrameRates[rateCode].num;
    out.frameRateDen = kFrameRates[rateCode].den;
    // 0x3FFFF marks a variable rate; the field counts units of 400 bit/s.
    out.bitRate = bitRate == 0x3FFFF ? 0 : int64_t{bitRate} * 400;
    out.headers.assign(data + at, data + stop);
    return true;
}

bool ReadAudioTrackFacts(const uint8_t* data, size_t size, AudioTrackFacts& out) {
    if (size >= 7 && data[0] == 0x0B && data[1] == 0x77) {
        int kbps = 0, rate = 0;
        if (Ac3Rates(data, size, kbps, rate) == 0 || rate == 0) return false;
        // bsi after the 5-byte sync information: bsid, bsmod, acmod, the
        // mix levels acmod implies, then lfeon.
        BitReader br(data, size, 5);
        br.Skip(5 + 3);
        const uint32_t acmod = br.ReadBits(3);
        // The skipped fields depend on acmod: for 7 both the centre and the surround level go,
        // four bits in all, and with lfeon set the count is 5 + 1 = 6 channels.
        if ((acmod & 1) != 0 && acmod != 1) br.Skip(2);
        if ((acmod & 4) != 0) br.Skip(2);
        if (acmod == 2) br.Skip(2);
        const uint32_t lfe = br.ReadBits(1);
        if (br.overrun()) return false;
        out.ac3 = true;
        out.sampleRate = rate;
        out.channels = kAc3Channels[acmod] + static_cast<int>(lfe);
        out.bitRate = kbps * 1000;
        out.frameSamples = 1536;
        return true;
    }
    if (size >= 4 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0) {
        int kbps = 0, rate = 0;
        if (LayerIIRates(data, size, kbps, rate) == 0 || rate == 0) return false;
        out.ac3 = false;
        out.sampleRate = rate;
        // The top two bits of the fourth byte are the channel mode: 3 is mono, the others carry
        // two channels.
        out.channels = (data[3] >> 6) == 3 ? 1 : 2;
        out.bitRate = kbps * 1000;
        out.frameSamples = 1152;
        return true;
    }
    return false;
}

}  // namespace velmora
