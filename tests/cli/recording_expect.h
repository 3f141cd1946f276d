// What a split job must write for a tygen recording, worked out from its
// manifest and the encoded media it was packed from - independently of the
// parser and writer code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tygen/generator.h"

namespace velmora::clitest {

struct Recording {
    std::filesystem::path path;
    tygen::Manifest m;
    tygen::VideoStream video;
    tygen::AudioStream audio;
};

// Generates `opts` into `path` (and path.json) and loads its media. Empty
// on success, else what went wrong.
std::string MakeRecording(tygen::GenOptions opts, const std::filesystem::path& path, Recording& out);

// The kind of recording most tests want: family, coding, rate, length and
// the faults by the names tygen's --fault takes; the rest as tygen defaults.
struct RecordingSpec {
    tygen::Family family = tygen::GenOptions{}.family;
    tygen::AudioCoding audio = tygen::GenOptions{}.audio;
    tygen::VideoRate rate = tygen::GenOptions{}.rate;
    double seconds = tygen::GenOptions{}.seconds;
    std::vector<std::string> faults = {};
    std::string program = {};  // tygen --program: a programme with advertising
    bool pulldown = false;     // tygen --pulldown: film with 3:2 pulldown field flags
};

// MakeRecording for `spec`; an unknown fault name is an error too.
std::string GenerateRecording(const RecordingSpec& spec, const std::filesystem::path& path, Recording& out);

// The recordings the multiplexer and container jobs are run on end to end:
// every family and coding (both rates among them) clean, then one of each
// kind of damage tygen injects, by the name its --fault takes.
struct RecordingCase {
    const char* name;
    tygen::Family family;
    tygen::AudioCoding audio;
    tygen::VideoRate rate;
    const char* fault;  // "" for a clean recording
};
enum class RecordingSet { kClean, kDamaged, kAll };
std::vector<RecordingCase> MuxRecordings(RecordingSet set);

// A four-second DTivo recording "x.ty" in a directory of its own, made once
// for a test suite (SetUpTestSuite); `error` says why when it could not be.
struct SuiteRecording {
    SuiteRecording();
    ~SuiteRecording();
    std::filesystem::path dir;
    std::filesystem::path path;
    Recording rec;
    std::string error;
};

// One node as the writer receives it.
struct ExpectedNode {
    std::vector<uint8_t> bytes;
    uint32_t pts = 0;
    bool fill = false;  // a silent frame put into an audio hole
};

struct ExpectedRun {
    uint64_t endChunk = 0;       // first chunk index not read
    uint32_t firstVidPTS = 0xFFFFFFFF;
    std::vector<ExpectedNode> video;
    std::vector<ExpectedNode> audio;
    std::vector<uint64_t> badChunks;  // offsets the parser must have skipped
    uint32_t standardFrameLength = 0;
    uint32_t standardAudioSize = 0;
};

struct RunSettings {
    uint32_t startChunk = 0;
    uint32_t chunkLimit = 0;
    bool patchAudio = true;
};

ExpectedRun Expect(const Recording& r, const RunSettings& s);

// What the parser leaves out around damaged chunks (refused by the record
// count rule, part headers aside), as indexes into the manifest's lists:
// the picture and the audio frame being assembled when one came, what the
// chunk itself carried, the pictures after it up to the next I-picture, and
// the B-pictures right after that I-picture when its group is open.
struct DamageLoss {
    std::set<uint32_t> pictures, audioFrames;
};
DamageLoss LossAround(const tygen::Manifest& m, const std::set<uint64_t>& damaged);

std::vector<uint8_t> Concat(const std::vector<ExpectedNode>& nodes);

// A cut [start, end] in time stamps, as the cut file states it.
struct CutSpan {
    uint32_t start, end;
};

// The kept stretches of a stream (packets strictly inside a cut dropped,
// on the whole-millisecond grid); cuts in ascending order.
std::vector<std::vector<ExpectedNode>> Stretches(const std::vector<ExpectedNode>& nodes,
                                                 const std::vector<CutSpan>& cuts);

// The sync report line of a segment.
std::string SyncLine(int segment, uint32_t videoPts, uint32_t audioPts);

}  // namespace velmora::clitest
