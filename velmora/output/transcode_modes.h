// The audio transcoding modes: the one table of what each mode makes.
#pragma once

#include <cstdint>

namespace velmora {

struct TranscodeMode {
    int number;            // 0 = none
    const char* menuText;  // the "Audio" menu's entry
    int sampleRate;        // Hz of the output
    int bitRate;           // bit/s of the output
    bool mpegOut;          // Layer II out; false: AC-3
};

inline constexpr int kTranscodeModeCount = 9;

inline constexpr TranscodeMode kTranscodeModes[kTranscodeModeCount] = {
    {0, "  &None", 48000, 160000, true},
    {1, "  #&1 - sVCD - 44.1 @ 160", 44100, 160000, true},
    {2, "  #&2 - sVCD - 44.1 @ 192", 44100, 192000, true},
    {3, "  #&3 - sVCD - 44.1 @ 224", 44100, 224000, true},
    {4, "  #4& - DVD - 48 @ 160", 48000, 160000, true},
    {5, "  #&5 - DVD - 48 @ 192", 48000, 192000, true},
    {6, "  #&6 - DVD - 48 @ 224", 48000, 224000, true},
    {7, "  #&7 - Dolby - 48 @ 384", 48000, 384000, false},
    {8, "  #&8 - Only LayerII to Dolby - 48 @ 384", 48000, 384000, false},
};

// Mode 8 leaves AC-3 input as it is; every other mode refuses it.
inline constexpr int kModeAc3PassThrough = 8;

inline bool ValidTranscodeMode(int mode) { return mode >= 0 && mode < kTranscodeModeCount; }

// DVD players take only 48 kHz audio: these modes cannot go into a VOB.
inline bool TranscodeModeIs44100(int mode) {
    return ValidTranscodeMode(mode) && mode != 0 && kTranscodeModes[mode].sampleRate == 44100;
}

// The audio coding the multiplexer announces: the detected one without
// transcoding, else what the mode makes.
inline bool MuxAudioIsAc3(int mode, bool detectedAc3) {
    if (!ValidTranscodeMode(mode) || mode == 0) return detectedAc3;
    return !kTranscodeModes[mode].mpegOut;
}

}  // namespace velmora
