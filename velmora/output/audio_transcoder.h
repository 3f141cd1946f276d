// The audio output stage with transcoding on: every Layer II frame goes
// through the engine, and what the engine returns becomes new audio
// frames whose time stamps are counted from the last (re)start, so they
// never drift. A discontinuity in the input restarts the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "common/mux_node.h"
#include "velmora/output/transcode_library.h"
#include "velmora/output/transcode_modes.h"

namespace velmora {

class Trace;

class AudioTranscoder {
public:
    // Where finished frames go (the writer's AddPacket).
    using Sink = std::function<void(MuxNodePtr)>;

    // `mode` 1..8 of the mode table.
    AudioTranscoder(Trace& trace, int mode, Sink sink);
    ~AudioTranscoder();
    AudioTranscoder(const AudioTranscoder&) = delete;
    AudioTranscoder& operator=(const AudioTranscoder&) = delete;

    // The analysis's reference frame duration (ticks) and length (bytes).
    void SetReference(uint32_t frameTicks, uint32_t frameBytes);

    // One audio frame. False when the job must end; the reason is logged
    // and nothing more is taken.
    bool Submit(MuxNodePtr node);
    // The writer's drain at Close: the engine's last frames out, then
    // unloaded. False when the engine failed on them.
    bool Finish();
    bool failed() const { return failed_; }

    // The output time stamp of frame `n` after a (re)start at `clock`
    // (27 MHz): counted, never summed, so nothing accumulates.
    static uint32_t OutputPts(uint64_t clock, uint64_t n, uint32_t samplesPerFrame, uint32_t sampleRate);

    // A stamp this close to the expected one (1 ms) still follows on: the
    // recorder rounds its stamps.
    static constexpr uint32_t kContinuityTolerance = 90;

    // Where the engine is looked for; tests point it elsewhere.
    std::vector<std::filesystem::path> searchDirs = TranscodeLibraryDirs();

    bool transcoding = false;  // the engine is loaded and set up
    uint32_t lastIn = 0;       // pts of the last frame sent
    uint32_t expectedPts = 0;  // where the next frame should start
    uint64_t engineClock = 0;  // 27 MHz time of the first frame since the last (re)start
    uint64_t framesOut = 0;    // frames produced since the last (re)start
    int restarts = 0;          // discontinuities met

private:
    // (Re)starts at the frame `first`.
    bool Start(const MuxNode& first);
    // Flush, collect, shut down, unload.
    bool Stop();
    bool Collect();
    bool Fail(const char* message);
    uint32_t ExpectedAfter(uint64_t frames) const;

    Trace& trace_;
    const TranscodeMode& mode_;
    Sink sink_;
    TranscodeLibrary lib_;
    uint32_t frameTicks_ = 0;
    uint32_t frameBytes_ = 0;
    uint32_t startPts_ = 0;   // pts of the first frame since the last (re)start
    uint64_t framesIn_ = 0;   // frames sent since then
    int inRate_ = 0;          // their sampling rate, 0 when unknown
    bool started_ = false;
    bool failed_ = false;
    std::vector<uint8_t> buffer_;
};

}  // namespace velmora
