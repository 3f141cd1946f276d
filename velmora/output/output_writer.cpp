#include "velmora/output/output_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "velmora/core/job_context.h"
#include "velmora/output/audio_transcoder.h"

namespace velmora {

namespace {

// Enough for any directory of recordings; stops a runaway search.
constexpr int kMaxNameCounter = 100000;

bool Taken(const std::string& path) {
    std::error_code ec;
    // symlink_status: a dangling link is a taken name too.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// Undoes a half-finished Open: the files it created itself are still empty.
void Discard(FileStream& file, const std::string& path) {
    if (!file.isOpen()) return;
    file.Close();
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

TextFileStream::~TextFileStream() { Close(); }

int TextFileStream::Open(const std::string& name, const char* mode, Trace* trace) {
    if (FileStream::Open(name, mode, trace) == 0) return 0;
    if (this->mode() != kModeWrite) return 1;
    // Its own descriptor on the same open file, so closing both is clean.
    int fd = ::dup(descriptor());
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file_ == nullptr) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        FileStream::Close();
        lastError_ = err;
        return 0;
    }
    return 1;
}

int TextFileStream::Flush() {
    if (file_ != nullptr && std::fflush(file_) != 0) {
        lastError_ = errno;
        return -1;
    }
    return FileStream::Flush();
}

int TextFileStream::Close() {
    int rc = 0;
    if (file_ != nullptr) {
        if (std::fclose(file_) != 0) {
            lastError_ = errno;
            rc = -1;
        }
        file_ = nullptr;
    }
    return FileStream::Close() == 0 ? rc : -1;
}

OutputWriter::OutputWriter(JobContext& context, WriterMode outputMode)
    : writeLogFile(context.settings.makeTextFiles), mode(outputMode), ctx(context) {
    // A key file carries no audio: nothing to transcode.
    const int transcode = ctx.settings.transcodeMode;
    if (transcode != 0 && ValidTranscodeMode(transcode) && mode != WriterMode::kKeyFile) {
        transcoder_ = std::make_unique<AudioTranscoder>(ctx.trace, transcode,
                                                        [this](MuxNodePtr node) { AddPacket(std::move(node)); });
    }
}

OutputWriter::~OutputWriter() { CloseFiles(); }

int OutputWriter::Begin(const StreamInfo& info) {
    stream_ = info;
    tivoType = info.family;
    audioFrameTicks = info.audioFrameTicks;
    audioFrameBytes = info.audioFrameBytes;
    if (transcoder_ && info.audioFrameTicks != 0) transcoder_->SetReference(info.audioFrameTicks, info.audioFrameBytes);
    return BeginOutput();
}

WriterState OutputWriter::Pump(PumpMode how) {
    PumpQueues(how);
    return state_;
}

int OutputWriter::Open(const std::string& name) {
    namespace fs = std::filesystem;
    const Settings& s = ctx.settings;
    std::string prefix = name;
    if (!s.outputDir.empty()) prefix = (fs::path(s.outputDir) / fs::path(name).filename()).string();

    // Only the two known audio extensions: the setting must not be able to
    // point the file anywhere else.
    const char* audioExt = s.audioExt == "mpa" ? "mpa" : "m2a";
    static constexpr const char* kMainExt[6] = {"m2v", "mpg", "key", "vob", "mkv", "mp4"};
    const char* mainExt = kMainExt[static_cast<int>(mode)];
    const char* secondExt = mode == WriterMode::kVob ? "vob.chp" : audioExt;

    CloseFiles();
    mainName_.clear();
    secondName_.clear();
    logName_.clear();

    for (int counter = 0; counter < kMaxNameCounter; ++counter) {
        std::string base = counter == 0 ? prefix : prefix + "-" + std::to_string(counter);
        std::string mainPath = base + "." + mainExt;
        std::string secondPath = base + "." + secondExt;
        std::string logPath = base + ".txt";
        // A name is free only when none of the files it would create exists.
        if (Taken(mainPath) || (openSecondFile && Taken(secondPath)) || (writeLogFile && Taken(logPath))) continue;

        // Exclusive create: a file that appears between the check and the
        // open is never replaced; the search then moves on.
        struct Want {
            FileStream* file;
            const std::string* path;
            bool on;
        };
        const Want wants[3] = {{&mainFile, &mainPath, true},
                               {&secondFile, &secondPath, openSecondFile},
                               {&logFile, &logPath, writeLogFile}};
        bool clash = false;
        for (const Want& w : wants) {
            if (!w.on) continue;
            if (w.file->Open(*w.path, "wxb") == 1) continue;
            int err = w.file->lastError();
            for (const Want& undo : wants) Discard(*undo.file, *undo.path);
            if (err == EEXIST) {
                clash = true;
                break;
            }
            ctx.trace.Print("Failed to open file %s: %s\n", w.path->c_str(), std::strerror(err != 0 ? err : EIO));
            failed_ = true;
            return -1;
        }
        if (clash) continue;

        // The disk works while the job goes on.
        mainFile.StartBackgroundWrites();
        if (openSecondFile) secondFile.StartBackgroundWrites();
        mainName_ = mainPath;
        if (openSecondFile) secondName_ = secondPath;
        if (writeLogFile) {
            logName_ = logPath;
            ctx.trace.setTextCopy(logFile.handle());
        }
        return 0;
    }
    ctx.trace.Print("Failed to open file %s.%s: %s\n", prefix.c_str(), mainExt, std::strerror(EEXIST));
    failed_ = true;
    return -1;
}

std::vector<std::string> OutputWriter::OutputFiles() const {
    std::vector<std::string> out;
    for (const std::string* f : {&mainName_, &secondName_, &logName_})
        if (!f->empty()) out.push_back(*f);
    return out;
}

void OutputWriter::RemoveOutputFiles() {
    CloseFiles();
    std::error_code ec;
    for (const std::string& f : OutputFiles()) std::filesystem::remove(f, ec);
}

void OutputWriter::CheckCutsLeftSomething() {
    if (ctx.cuts.cutCount <= 0 || picturesIn_ == 0 || picturesKept_ != 0 || nothingLeft_) return;
    ctx.trace.Print("ERROR: the cuts leave nothing of this recording\n");
    nothingLeft_ = true;
}

void OutputWriter::CloseFiles() {
    if (logFile.isOpen()) ctx.trace.setTextCopy(nullptr);
    for (FileStream* f : {&mainFile, &secondFile, static_cast<FileStream*>(&logFile)}) {
        if (!f->isOpen()) continue;
        if (f->Close() != 0) ReportWriteError(*f);
    }
}

void OutputWriter::ReportWriteError(FileStream& file) {
    if (failed_) return;
    failed_ = true;
    int err = file.lastError() != 0 ? file.lastError() : EIO;
    ctx.trace.Print("Failed to write file %s: %s\n", file.name().c_str(), std::strerror(err));
}

void OutputWriter::WriteNode(FileStream& file, const MuxNode& node) {
    if (node.size == 0 || !node.data) return;
    int64_t n = file.Write(node.data.get(), node.size);
    if (n != static_cast<int64_t>(node.size)) ReportWriteError(file);
}

void OutputWriter::FlushFiles() {
    for (FileStream* f : {&mainFile, &secondFile, static_cast<FileStream*>(&logFile)}) {
        if (f->isOpen() && f->Flush() != 0) ReportWriteError(*f);
    }
}

void OutputWriter::Drain() {
    if (transcoder_ && !transcoder_->Finish() && !failed_) TranscodeFailed();
    // The held picture takes the same way as every other one, so the start
    // gate and the GOP repair apply to it too.
    if (heldVideo) ReleaseVideo(std::move(heldVideo));
}

void OutputWriter::SubmitAudio(MuxNodePtr node) {
    if (!node) return;
    // A stopped job, or a writer that takes nothing more, writes no more audio.
    if (!ctx.running.load() || state_ != WriterState::kGoing) return;
    if (!transcoder_) {
        AddPacket(std::move(node));
        return;
    }
    if (!transcoder_->Submit(std::move(node))) TranscodeFailed();
}

void OutputWriter::TranscodeFailed() { ReportCannotGoOn(); }

}  // namespace velmora
