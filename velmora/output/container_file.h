// Matroska and MP4 files over libavformat: the muxer opened on a file this
// system created itself (so the never-overwrite rule and the write-error
// check stay ours), one MPEG-2 video and one Layer II or AC-3 audio track
// copied as they are, chapters and the title, and the trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/output/container_tracks.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace velmora {

class FileStream;
struct AvLibrary;

enum class ContainerKind { kMatroska, kMp4 };

// The file extension of each kind ("mkv", "mp4").
const char* ContainerExtension(ContainerKind kind);

class ContainerFile {
public:
    enum Track { kVideo = 0, kAudio = 1 };

    ContainerFile();
    ~ContainerFile();
    ContainerFile(const ContainerFile&) = delete;
    ContainerFile& operator=(const ContainerFile&) = delete;

    // Starts the container in `out`, an open, empty file that stays owned
    // by the caller and must outlive this object's writing. A track is
    // left out when its facts are null. False with error() set.
    bool Start(FileStream& out, ContainerKind kind, const VideoTrackFacts* video, const AudioTrackFacts* audio,
               const std::string& title);
    bool started() const { return started_; }
    bool hasTrack(Track t) const { return streamOf_[t] >= 0; }

    // One picture or audio frame; times in 90 kHz ticks from the start of
    // the written stream. Decoding times must not fall; pts >= dts.
    bool Write(Track track, const uint8_t* data, size_t size, int64_t pts, int64_t dts, bool key);

    // Chapters start at these times (90 kHz ticks), each running to the
    // next one; the last to the end of the stream. An MP4 file whose first
    // chapter starts later also gets one at zero.
    void AddChapter(int64_t start);
    size_t chapterCount() const { return chapters_.size(); }
    // Packets whose times had to move to keep decoding times rising.
    uint64_t adjusted() const { return adjusted_; }

    // Writes the chapters and the trailer and flushes; the stream ends at
    // `end` (ticks). False with error() set; a file that failed earlier
    // still gets as much of its trailer as the muxer can write.
    bool Finish(int64_t end);

    const std::string& error() const { return error_; }

private:
    static int WriteBytes(void* opaque, uint8_t* buf, int size);
    static int64_t SeekBytes(void* opaque, int64_t offset, int whence);
    bool Fail(const char* what, int err);
    void Release();

    const AvLibrary* av_ = nullptr;
    FileStream* out_ = nullptr;
    ContainerKind kind_ = ContainerKind::kMatroska;
    AVFormatContext* fmt_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;
    int streamOf_[2] = {-1, -1};
    int64_t lastDts_[2] = {INT64_MIN, INT64_MIN};  // in the track's own time base
    uint64_t adjusted_ = 0;
    int64_t position_ = 0;  // of the file, as the muxer sees it
    int64_t size_ = 0;      // bytes the file holds
    int writeErrno_ = 0;    // the file's first failed write
    bool started_ = false;
    bool failed_ = false;
    std::vector<int64_t> chapters_;
    std::string error_;
};

}  // namespace velmora
