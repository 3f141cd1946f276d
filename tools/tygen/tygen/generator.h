// tygen: writes a ty recording of one recorder family from encoded media,
// with faults on demand, and the manifest of what went where.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tygen/manifest.h"
#include "velmora/core/stream_info.h"
#include "tygen/media.h"

namespace velmora::tygen {

// The recorder families tygen makes: kStandalone, kDTivo and kSeries2.
using Family = velmora::RecorderFamily;

enum class FaultKind {
    kRepeatChunk,
    kForeignChunk,
    kBadChunk,
    kEmptyChunk,
    kNoByteCount,
    kPtsReset,
    kAudioHole,
    kAudioDup,
    kSplitStartCode,
    kMidGopStart,
    kShortLastChunk,
    kTmf,
};

// KIND[@SECONDS][:N] on the command line. `at` < 0: placed by the generator
// (spread over the recording). `count` < 0: the kind's default (audio-hole 3
// frames, pts-reset 3600 seconds back, split-start-code 3 pictures,
// mid-gop-start 4 pictures, tmf 3 ty members).
struct FaultRequest {
    FaultKind kind = FaultKind::kRepeatChunk;
    double at = -1;
    int64_t count = -1;
};

struct GenOptions {
    Family family = Family::kDTivo;
    AudioCoding audio = AudioCoding::kLayerII;
    VideoRate rate = VideoRate::k2997;
    uint32_t sampleRate = 0;  // 0: 32000 on Standalone, 48000 otherwise
    uint32_t bitRate = 0;     // 0: 192 for Layer II, 384 for AC-3
    bool crc = false;
    bool pulldown = false;    // 29.97 Hz: film pictures with 3:2 pulldown field flags
    double seconds = 10;      // video length, rounded up to whole groups
    uint64_t minBytes = 0;    // when larger, keep going until the ty stream is this long
    uint64_t seed = 1;
    std::vector<FaultRequest> faults;
    std::filesystem::path out;       // the manifest goes to out + ".json"
    std::filesystem::path cacheDir;  // encoded media
    bool overwrite = false;          // replace an existing recording and manifest
    uint32_t clipSeconds = 20;       // length of the encoded media; longer recordings loop it
    uint32_t partChunks = kChunksPerPart;  // recorders use 4096; smaller only to test part headers
    // A programme with advertising (see tygen/program.h): when set, it is the
    // media and sets the length; ResolveOptions fills `segments` from it.
    std::string program;
    std::vector<ProgramSegment> segments;
};

const char* FamilyName(Family f);
bool ParseFamily(std::string_view text, Family& out);
const char* FaultName(FaultKind k);
bool ParseFault(std::string_view text, FaultRequest& out, std::string* error);

// Where the encoded media is cached when no directory is given: $TYGEN_CACHE,
// else tygen-cache beside the directory of the running program.
std::filesystem::path DefaultCacheDir();

// Fills in the defaults and rejects impossible combinations.
bool ResolveOptions(GenOptions& opts, std::string* error);

// Writes opts.out and opts.out.json. False with *error; nothing existing is
// replaced unless opts.overwrite.
bool Generate(const GenOptions& opts, Manifest& manifest, std::string* error);

}  // namespace velmora::tygen
