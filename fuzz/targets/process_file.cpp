// A whole file job over any recording and any cut file: the driver opens
// the input, reads the cut list, analyses, pumps every chunk through the
// parser and the chosen writer (split, multiplexers, VOB, key file) and
// closes down. Whatever the parser and the intake let through, the writers
// must take.
//
// Input: 1 option byte, then pieces separated by kChunkMark: the cut file
// (none when empty), then the recording - chunks zero-filled to full size,
// or, when the first starts with a pack start code, a program stream laid
// out as it comes.
//   bits 0-2 the job (split, mux, vob, mux-new, vob-new, split-mux, key,
//   split), bit 3 in a .tmf container, bit 4 patch audio holes,
//   bits 5-6 verbose level, bit 7 2324-byte packs
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ty_chunk.h"
#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/core/job_context.h"
#include "velmora/jobs/job_record.h"
#include "velmora/jobs/process_file.h"

namespace velmora::fuzz {

namespace {

constexpr size_t kMaxPieces = 24;

void PutOctal(uint8_t* header, uint64_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(v));
    for (size_t i = 0; i < 11; ++i) header[124 + i] = static_cast<uint8_t>(text[i]);
}

// The scratch recordings and their cut files, one set per size in whole
// chunks. An input goes to the set of its size, whose pages the inputs
// before it mostly left in place: a file cut shorter gives its pages back,
// and the job's map of the file would fault every one in afresh.
struct Scratch {
    explicit Scratch(const std::string& dir)
        : ty(dir + "/in.ty"), tmf(dir + "/in.tmf"), cutTy(dir + "/in.ty.cut"), cutTmf(dir + "/in.tmf.cut") {}
    ScratchFile ty, tmf, cutTy, cutTmf;
};

Scratch& ScratchFor(uint64_t length) {
    static std::vector<std::unique_ptr<Scratch>> sets;
    const size_t k = static_cast<size_t>(length / kChunkSize);
    if (sets.size() <= k) sets.resize(k + 1);
    if (!sets[k]) sets[k] = std::make_unique<Scratch>("size" + std::to_string(k));
    return *sets[k];
}

// The jobs' output directory, emptied after each job. It stays, with its
// listing open, so emptying it makes and removes no directory.
class OutputDir {
public:
    OutputDir() : path_(ScratchPath("out")) {
        ::mkdir(path_.c_str(), 0700);
        dir_ = ::opendir(path_.c_str());
    }
    ~OutputDir() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    const std::string& path() const { return path_; }
    void Empty() {
        std::error_code ec;
        if (dir_ == nullptr) {
            std::filesystem::remove_all(path_, ec);
            std::filesystem::create_directory(path_, ec);
            return;
        }
        ::rewinddir(dir_);
        while (const dirent* e = ::readdir(dir_)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (::unlinkat(::dirfd(dir_), e->d_name, 0) != 0) std::filesystem::remove_all(path_ + "/" + e->d_name, ec);
        }
    }

private:
    std::string path_;
    DIR* dir_ = nullptr;
};

}  // namespace

int FuzzProcessFile(const uint8_t* data, size_t size) {
    static OutputDir outputs;
    const std::string& outDir = outputs.path();

    std::span<const uint8_t> in(data, size);
    const uint32_t flags = OptionBytes(in, 0, 1);
    static constexpr JobKind kJobs[8] = {JobKind::kSplit,  JobKind::kMux,      JobKind::kVob, JobKind::kMuxNew,
                                         JobKind::kVobNew, JobKind::kSplitMux, JobKind::kKey, JobKind::kSplit};
    const JobKind kind = kJobs[flags & 7];
    const bool tmf = (flags & 8) != 0;

    std::span<const uint8_t> body = size > 1 ? in.subspan(1) : std::span<const uint8_t>();
    auto pieces = SplitPieces(body, kMaxPieces);
    const bool stream = pieces.size() > 1 && pieces[1].size() >= 4 && pieces[1][0] == 0 && pieces[1][1] == 0 &&
                        pieces[1][2] == 1 && pieces[1][3] == 0xBA;
    // The recording: a program stream as it comes, ty chunks each at its
    // own chunk offset, zero-filled (left as holes in the file). A container
    // holds it as one member behind a skipped first member.
    const uint64_t base = tmf ? 1024 : 0;
    std::vector<ScratchFile::Piece> layout;
    uint64_t end = 0;
    for (size_t i = 1; i < pieces.size(); ++i) {
        std::span<const uint8_t> p = pieces[i].first(std::min(pieces[i].size(), kChunkSize));
        const uint64_t at = stream ? end : (i - 1) * kChunkSize;
        layout.push_back({base + at, p});
        end = at + p.size();
    }
    uint8_t headers[1024] = {};
    uint64_t length = end;
    if (tmf) {
        PutOctal(headers, 0);
        PutOctal(headers + 512, end);
        layout.push_back({0, {headers, sizeof headers}});
        length = (base + end + 511) / 512 * 512 + 1024;
    }
    Scratch& scratch = ScratchFor(length);
    ScratchFile& input = tmf ? scratch.tmf : scratch.ty;
    ScratchFile& cut = tmf ? scratch.cutTmf : scratch.cutTy;
    if (!input.Write(layout, length)) return 0;
    if (pieces.empty() || pieces[0].empty()) {
        cut.Remove();
    } else if (!cut.Write(pieces[0])) {
        return 0;
    }

    Settings settings;
    settings.outputDir = outDir;
    settings.verbose = static_cast<int>((flags >> 5) & 3);
    settings.patchAudio = (flags & 0x10) != 0;
    settings.altPackSize = (flags & 0x80) != 0;
    CountingReport report;
    JobContext ctx(settings, &report);
    JobRecord job = MakeJobRecord(kind, settings, {input.path()});
    ProcessDetails details;
    ProcessStatus status = ProcessFile(input.path(), job, ctx, &details);

    FUZZ_CHECK(status != ProcessStatus::kNoInput);
    // A fresh output directory always takes the outputs. A cut edge exact
    // to the picture needs the group decoder engine, which this program has
    // none of: that fails the job, and the log says so.
    FUZZ_CHECK(status != ProcessStatus::kNoOutput || report.engineFailed);
    FUZZ_CHECK(std::is_sorted(details.badChunks.begin(), details.badChunks.end()));
    outputs.Empty();
    return 0;
}

}  // namespace velmora::fuzz

#ifdef VELMORA_FUZZ_ENTRY
// As a libFuzzer program: a whole job covers thousands of features, and
// the entropic schedule looks each one up in its list of rare features,
// which at the default threshold (255 hits) holds nearly all of them while
// the runs are few; that look-up took as long as the job itself. At 32 the
// list stays short, and the coverage after a minute was no lower. Put in
// front of the command line, whose own setting wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static char threshold[] = "-entropic_feature_frequency_threshold=32";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), threshold);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}
#endif
