// The settings a job reads, copied once when the job starts so a running job
// never sees a half-changed preference.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The two pack sizes of multiplexed output: "Standard Mux Output" (DVD)
// and "VCD/SVCD Mux Output".
constexpr uint32_t kStandardPackSize = 2048;
constexpr uint32_t kVcdPackSize = 2324;

struct Settings {
    std::string outputDir;          // empty: outputs go beside the input
    int verbose = 0;                // 0..3
    bool makeTextFiles = false;     // "Make .&TXT Files"
    uint32_t startChunk = 0;        // initial jump, in chunks (0 = from the start)
    uint32_t chunkLimit = 0;        // 0 = no limit
    bool patchAudio = false;        // "Patch &Audio Holes...": fill audio holes with silent frames
    std::string audioExt = "m2a";   // "m2a" or "mpa"
    bool uleadFix = false;          // "&ULead Tools Fix"
    bool altPackSize = false;       // 2324-byte packs (VCD/SVCD)
    int transcodeMode = 0;          // audio transcoding: 0 none, 1..8 (velmora/output/transcode_modes.h)

    uint32_t packSize() const { return altPackSize ? kVcdPackSize : kStandardPackSize; }
};

}  // namespace velmora
