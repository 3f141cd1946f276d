// The manifest tygen writes beside every recording (FILE.json): what was
// packed where, so tests can assert exact expectations. ReadManifest is the
// reader other tests use; WriteManifest is tygen's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::tygen {

constexpr uint32_t kChunkSize = 131072;
constexpr uint32_t kChunksPerPart = 4096;

// One picture as packed, in decode order.
struct ManifestPicture {
    uint32_t index = 0;        // decode order within the recording
    char type = 'I';           // 'I', 'P' or 'B'
    uint32_t temporalRef = 0;  // from the picture header
    uint32_t pts = 0;          // as written into its PES header
    uint32_t size = 0;         // elementary-stream bytes (leading sequence/GOP headers included)
    uint64_t chunk = 0;        // file chunk index in which its first record lies
    bool sequenceHeader = false;  // begins with a sequence header (and GOP header)
    bool closedGop = false;       // its GOP header has closed_gop set
    uint32_t source = 0;       // picture index in the encoded stream it was copied from
    uint32_t fields = 2;       // fields it shows: 3 when it repeats its first field
    bool topFieldFirst = true;
};

// One audio frame as packed (one PES packet per frame).
struct ManifestAudioFrame {
    uint32_t index = 0;
    uint32_t pts = 0;
    uint32_t size = 0;         // frame bytes without PES header
    std::string coding;        // "mp2" or "ac3"
    uint64_t chunk = 0;        // file chunk index in which its first record lies
    uint32_t source = 0;       // frame index in the encoded stream
    bool duplicate = false;    // a second copy of the frame before it (fault "audio-dup")
};

// An injected fault. Fields that do not apply are -1.
//   repeat-chunk      chunk = the copy, sourceChunk = the chunk repeated (the one before)
//   foreign-chunk     chunk = the inserted copy, sourceChunk = where it came from (earlier)
//   bad-chunk         chunk = inserted chunk whose numRecs high byte is >= 5
//   empty-chunk       chunk = inserted chunk with numRecs 0
//   no-byte-count     chunk = inserted copy of sourceChunk with every byteCount 0
//   pts-reset         picture = first picture with fallen time stamps, audioFrame likewise,
//                     amount = ticks subtracted (modulo 2^32)
//   audio-hole        audioFrame = index the missing frames would have had (the first frame
//                     after the hole has this index), count = frames left out, amount = ticks
//   audio-dup         audioFrame = index of the duplicate copy
//   split-start-code  picture = picture whose first record begins with count bytes of the
//                     previous picture; chunk = where that record lies
//   mid-gop-start     count = pictures of the first group left out before the recording begins
//   short-last-chunk  chunk = last chunk, amount = its length in bytes
//   tmf               the recording is a tar container (see tmfMembers)
// Chunks listed by repeat/foreign/bad/empty/no-byte-count carry no media of their own:
// every picture and audio frame above lies in ordinary chunks.
struct ManifestFault {
    std::string kind;
    int64_t chunk = -1;
    int64_t sourceChunk = -1;
    int64_t picture = -1;
    int64_t audioFrame = -1;
    int64_t count = -1;
    int64_t amount = -1;
};

struct ManifestPartHeader {
    uint64_t chunk = 0;   // file chunk index of the part header chunk
    uint32_t count = 0;   // chunks in that part, header chunk included
};

struct ManifestTmfMember {
    std::string name;
    uint64_t dataOffset = 0;  // byte offset of the member's data in the container file
    uint64_t size = 0;
};

// One segment of a programme with advertising (tygen --program), in display
// order: "show", "spot" (with its pattern and tone) or "black" (silent).
struct ManifestSegment {
    std::string kind;
    uint32_t firstPicture = 0;  // display index of its first picture in the recording
    uint32_t pictures = 0;
    uint32_t pts = 0;           // time stamp of its first picture (before any pts-reset fault)
    std::string pattern;        // spot only
    uint32_t tone = 0;          // Hz; spot only
};

struct Manifest {
    int version = 1;
    std::string family;        // "standalone", "dtivo", "series2"
    std::string audio;         // "mp2", "ac3"
    std::string rate;          // "29.97", "25"
    bool pulldown = false;     // film with 3:2 pulldown: pictures show 2 or 3 fields, time follows the fields
    uint32_t frameTicks = 0;   // 3003 or 3600
    uint32_t width = 0, height = 0;
    uint32_t sampleRate = 0;   // Hz
    uint32_t bitRate = 0;      // kbit/s
    bool crc = false;          // Layer II frames carry a CRC
    uint32_t audioFrameTicks = 0;  // 2160, 3240 or 2880
    uint32_t audioHeaderLen = 0;   // audio PES header bytes: 16, 11 or 14
    uint64_t seed = 0;
    uint32_t videoPtsBase = 0;
    uint32_t audioPtsBase = 0;
    int32_t avOffset = 0;      // audioPtsBase - videoPtsBase
    std::string container;     // "ty" or "tmf"
    uint64_t chunkCount = 0;   // chunks in the ty stream (part headers and fault chunks included)
    uint64_t tyBytes = 0;      // bytes of the ty stream (a short last chunk makes it uneven)
    std::string videoSource;   // cached elementary streams the media came from
    std::string audioSource;
    std::vector<ManifestPartHeader> partHeaders;
    std::vector<ManifestTmfMember> tmfMembers;
    std::vector<ManifestPicture> pictures;
    std::vector<ManifestAudioFrame> audioFrames;
    std::vector<ManifestFault> faults;
    std::vector<ManifestSegment> segments;  // empty unless made from a programme

    // Faults of one kind, in order.
    std::vector<const ManifestFault*> FaultsOf(const std::string& kind) const;
    // True for chunks that carry no media: part headers and inserted fault chunks.
    bool IsMediaFreeChunk(uint64_t chunk) const;
};

// Both return false and set *error (when given) on failure.
bool ReadManifest(const std::filesystem::path& path, Manifest& out, std::string* error = nullptr);
bool ParseManifest(const std::string& text, Manifest& out, std::string* error = nullptr);
bool WriteManifest(const std::filesystem::path& path, const Manifest& m, std::string* error = nullptr);
std::string ManifestToJson(const Manifest& m);

}  // namespace velmora::tygen
