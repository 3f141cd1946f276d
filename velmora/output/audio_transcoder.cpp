/*
 * Feeds compressed audio frames to an external engine and stamps what comes back. Submit starts
 * the engine at the first frame and restarts it when a stamp breaks the sequence; Start loads and
 * sets it up, Stop drains and unloads it, and Collect cuts its output into frames for the sink.
 * Input and output are both counted in frames from the stamp that opened the current run.
 * SetReference belongs before the first Submit and Finish after the last; once Fail has run, both
 * Submit and Finish return false.
 */
#include "velmora/output/audio_transcoder.h"

#include <cstring>

#include "common/es_headers.h"
#include "common/trace.h"

namespace velmora {

namespace {

// A frame's duration follows from these: at 48 kHz, 1152 samples are 2160 ticks of the 90 kHz
// clock and 1536 are 2880.
constexpr uint32_t kLayerIISamples = 1152;
constexpr uint32_t kAc3Samples = 1536;
constexpr uint8_t kMpegFirstByte = 0xFF;
constexpr uint8_t kAc3FirstByte = 0x0B;
// When neither the analysis nor the header gives a duration: 48 kHz.
constexpr uint32_t kFallbackFrameTicks = 2160;

constexpr const char* kDolbyMessage = "\n\nERROR: You can not transcode a Dolby Audio source!\nLeaving...\n\n";

}  // namespace

AudioTranscoder::AudioTranscoder(Trace& trace, int mode, Sink sink)
    : trace_(trace),
      mode_(kTranscodeModes[ValidTranscodeMode(mode) ? mode : 0]),
      sink_(std::move(sink)),
      buffer_(SONVERT_OUTPUT_BUFFER_SIZE) {}

AudioTranscoder::~AudioTranscoder() {
    // A writer ended without Close: free the engine's conversion all the same.
    if (transcoding && lib_.shutdown != nullptr) lib_.shutdown();
}

void AudioTranscoder::SetReference(uint32_t frameTicks, uint32_t frameBytes) {
    frameTicks_ = frameTicks;
    frameBytes_ = frameBytes;
}

// Works at 27 MHz and divides by 300 into 90 kHz ticks. Scaling the whole count n, not adding
// frame by frame, keeps rounding from piling up: from clock 0 at 44.1 kHz, frame 1 of 1152 samples
// is at 2351 and frame 100 at 235102, not 235100.
uint32_t AudioTranscoder::OutputPts(uint64_t clock, uint64_t n, uint32_t samplesPerFrame, uint32_t sampleRate) {
    return static_cast<uint32_t>((clock + n * samplesPerFrame * 27000000 / sampleRate) / 300);
}

uint32_t AudioTranscoder::ExpectedAfter(uint64_t frames) const {
    // From the frame count and the input's rate, so a 44.1 kHz input (2351.02
    // ticks a frame) does not wander off its own stamps.
    if (inRate_ > 0) return startPts_ + static_cast<uint32_t>(frames * kLayerIISamples * 90000 / inRate_);
    return startPts_ + static_cast<uint32_t>(frames * (frameTicks_ != 0 ? frameTicks_ : kFallbackFrameTicks));
}

// Shuts the engine down only if a conversion exists, and clears `transcoding` so the destructor
// does not do it again. Callers must return at once, as the library is unloaded.
bool AudioTranscoder::Fail(const char* message) {
    trace_.Print("%s", message);
    if (transcoding && lib_.shutdown != nullptr) lib_.shutdown();
    lib_.Unload();
    transcoding = false;
    failed_ = true;
    return false;
}

bool AudioTranscoder::Submit(MuxNodePtr node) {
    if (failed_) return false;
    if (!node || node->size == 0) return true;
    const uint8_t* d = node->data.get();

    if (d[0] == kAc3FirstByte) {
        if (mode_.number == kModeAc3PassThrough) {
            sink_(std::move(node));
            return true;
        }
        if (trace_.report() != nullptr) trace_.report()->Warn(kDolbyMessage);
        return Fail(kDolbyMessage);
    }

    const uint32_t pts = node->pts;
    if (!started_) {
        started_ = true;
        if (!Start(*node)) return false;
    } else {
        // Anything but the next frame within 1 ms - a gap, an overlap, a
        // jump - starts the engine again at this frame.
        const int32_t off = static_cast<int32_t>(pts - expectedPts);
        // The signed 32-bit difference holds where the stamps wrap: expected 4294967290 and
        // received 4 gives 10, not a huge jump back.
        if (off > static_cast<int32_t>(kContinuityTolerance) || off < -static_cast<int32_t>(kContinuityTolerance)) {
            trace_.Level(1, "Transcode: restart at %u (expected %u)\n", pts, expectedPts);
            ++restarts;
            // Stop comes first so that the old run's last output still gets its own stamps; Start
            // resets the clock and the count.
            if (!Stop() || !Start(*node)) return false;
        }
    }

    lastIn = pts;
    // Each frame with its own length: a padded frame or one of another bit
    // rate is not the reference length.
    lib_.sendData(d, static_cast<int>(node->size));
    node.reset();
    expectedPts = ExpectedAfter(++framesIn_);
    return Collect();
}

bool AudioTranscoder::Start(const MuxNode& first) {
    lastIn = expectedPts = startPts_ = first.pts;
    engineClock = uint64_t{first.pts} * 300;
    framesOut = 0;
    framesIn_ = 0;
    int bitRate = 0;
    inRate_ = 0;
    // If the header does not parse, inRate_ stays 0 and ExpectedAfter falls back to the reference
    // ticks.
    if (LayerIIFrameLength(first.data.get(), first.size) > 0) LayerIIRates(first.data.get(), first.size, bitRate, inRate_);

    if (!lib_.Load(searchDirs)) {
        return Fail(
            "\n\nTranscode ERROR: Could not open the Transcode DLL!\nPlease make sure it is in the same directory as "
            "the EXE!\nLeaving...\n");
    }
    if (lib_.processArgs(mode_.mpegOut ? 1 : 0, mode_.sampleRate, mode_.bitRate, 0, static_cast<int>(frameBytes_)) != 0)
        return Fail("\n\nTranscode ERROR: Couldn't set the initial args. Leaving...\n");
    transcoding = true;  // from here on the engine holds a conversion to shut down
    if (lib_.setup() != 0) return Fail("Transcode ERROR: Setup() failed. Leaving...\n");
    return true;
}

bool AudioTranscoder::Stop() {
    if (!transcoding) return true;
    lib_.flush();
    // The flushed output has to be fetched before shutdown. When Collect fails, Fail has already
    // shut down and unloaded the engine.
    if (!Collect()) return false;
    lib_.shutdown();
    lib_.Unload();
    transcoding = false;
    return true;
}

bool AudioTranscoder::Finish() {
    if (failed_) return false;
    return Stop();
}

bool AudioTranscoder::Collect() {
    const int capacity = static_cast<int>(buffer_.size());
    for (;;) {
        const int n = lib_.getData(buffer_.data(), capacity);
        if (n <= 0) return true;
        if (n > capacity) return Fail("\n\nTranscode ERROR: The engine returned more than its buffer holds. Leaving...\n");
        const uint8_t* b = buffer_.data();
        const bool mpeg = b[0] == kMpegFirstByte;
        if (!mpeg && b[0] != kAc3FirstByte) {
            trace_.Print("\n\nTranscode ERROR: The engine returned an unknown audio type (first byte 0x%02X).\n", b[0]);
            return Fail("Leaving...\n");
        }
        const uint32_t samples = mpeg ? kLayerIISamples : kAc3Samples;
        for (int at = 0; at < n;) {
            const size_t left = static_cast<size_t>(n - at);
            const int len = mpeg ? LayerIIFrameLength(b + at, left) : Ac3FrameLength(b + at, left);
            // A frame must lie wholly within this block, so a piece cut off at the end is an
            // error. Refusing a length of zero also keeps the loop from standing still.
            if (len <= 0 || static_cast<size_t>(len) > left || b[at] != b[0])
                return Fail("\n\nTranscode ERROR: The engine returned a broken audio frame. Leaving...\n");
            MuxNodePtr frame = NewAudioNode(static_cast<uint32_t>(len),
                                            OutputPts(engineClock, framesOut, samples, mode_.sampleRate), &trace_,
                                            NodeFill::kNone);
            if (!frame) return Fail("\n\nTranscode ERROR: Out of memory. Leaving...\n");
            std::memcpy(frame->data.get(), b + at, static_cast<size_t>(len));
            sink_(std::move(frame));
            // Counted after stamping, so the first frame of a run carries exactly the stamp of the
            // run's first input.
            ++framesOut;
            at += len;
        }
    }
}

}  // namespace velmora
