/*
 * Runs the external detector over a recording and writes a proposed cut file for the breaks it
 * reports. FindAdBreaks goes from top to bottom: two runs of the file driver put a program stream
 * and a key file into a private directory, the detector reads the stream there, and its lists
 * become cuts on the recording's own key frames. Later stages read the files of earlier ones, so
 * the order matters. A failed stage is traced and ends the job without a cut file, except for the
 * frame list, which it can do without.
 */
#include "velmora/jobs/ad_breaks.h"

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/find_tool.h"
#include "common/key_file.h"
#include "common/private_dir.h"
#include "common/replace_file.h"
#include "common/run_process.h"
#include "velmora/core/job_context.h"
#include "velmora/jobs/ad_break_cuts.h"
#include "velmora/jobs/process_file.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds the search for a free name; the last one tried ends in "-proposed-99.cut".
constexpr int kMaxCandidates = 100;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An empty file is a success with empty text, which ParseEdl then reads as no breaks.
bool ReadText(const fs::path& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// One pass of the file driver with its outputs in `dir` and no cut file
// applied: an empty one in `dir` is the first the driver looks for.
bool RunPass(const std::string& input, JobKind kind, const JobRecord& job, const fs::path& dir, JobContext& ctx,
             ProcessDetails& details) {
    JobRecord pass = MakeJobRecord(kind, job.settings, {input});
    // The output directory is swapped in the shared context for this one call and put back before
    // the status is looked at, so a failure restores it too. Left changed, the proposal would
    // later be named inside the private directory.
    const std::string keepDir = ctx.settings.outputDir;
    ctx.settings.outputDir = dir.string();
    ProcessStatus st = ProcessFile(input, pass, ctx, &details);
    ctx.settings.outputDir = keepDir;
    if (st != ProcessStatus::kDone) {
        ctx.trace.Print("ERROR: the %s pass for the detector ended: %s\n", JobInfoOf(kind).cliName,
                        ProcessStatusText(st));
        return false;
    }
    return true;
}

// Key frame records lie one after another, a header and then `length` bytes, so from the first
// record's offset each header leads to the next. The stamps are appended in file order, one per
// key frame, as ProposeCuts indexes them.
bool KeyFrameTimes(const fs::path& keyFile, std::vector<uint32_t>& pts, std::string& error) {
    KeyFileReader r;
    if (r.Open(keyFile.string(), &error) != KeyOpenResult::kOk || !r.IndexPass()) {
        if (error.empty()) error = "cannot read " + keyFile.string();
        return false;
    }
    if (r.lastKeyFrame() < 0 || r.index().empty()) {
        error = "the recording holds no key frame";
        return false;
    }
    int64_t pos = static_cast<int64_t>(r.index().front().offset);
    for (int32_t k = 0; k <= r.lastKeyFrame(); ++k) {
        KeyRecordHeader h;
        if (!r.ReadHeaderAt(pos, h)) {
            error = "the key file ends inside key frame " + std::to_string(k);
            return false;
        }
        pts.push_back(h.pts);
        pos += static_cast<int64_t>(kKeyHeaderSize) + static_cast<int64_t>(h.length);
    }
    return true;
}

// comskip's progress lines end in the percentage done ("..., 24%").
int ProgressPercent(std::string_view line) {
    if (line.empty() || line.back() != '%') return -1;
    size_t i = line.size() - 1;
    int value = 0, scale = 1, digits = 0;
    // Reads the digits from the right: 24% is 4 x 1 + 2 x 10. At most three are taken, and a value
    // above 100 counts as no progress line.
    while (i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9' && digits < 3) {
        value += (line[--i] - '0') * scale;
        scale *= 10;
        ++digits;
    }
    return digits > 0 && value <= 100 ? value : -1;
}

}  // namespace

// Returns true also when there is nothing to cut; false means that a step failed and no cut file
// was written. The cheap checks come first, before the recording is read twice.
bool FindAdBreaks(const std::string& input, const JobRecord& job, JobContext& ctx) {
    Trace& t = ctx.trace;
    const Clock::time_point began = Clock::now();

    FoundTool comskip = FindTool("comskip");
    if (!comskip) {
        t.Print("ERROR: comskip, the commercial detector, cannot be found (Debian package comskip); "
                "no cut file written.\n");
        return false;
    }
    const fs::path shippedIni = ProgramDirectory() / kAdBreaksIniName;
    std::string iniText;
    if (!ReadText(shippedIni, iniText)) {
        t.Print("ERROR: the detector settings %s are missing; no cut file written.\n", shippedIni.c_str());
        return false;
    }
    std::error_code ec;
    // The recording is read twice (program stream, key frames): a pipe will not do.
    if (!fs::is_regular_file(input, ec)) {
        t.Print("ERROR: %s is no recording file (adbreaks reads a file twice, not a pipe); no cut file written.\n",
                input.c_str());
        return false;
    }

    // The proposal goes where the multiplexers look for the cut file; the
    // program stream, as large as the recording, beside it.
    const fs::path cutDir = fs::path(CutFileCandidate(input, ctx.settings.outputDir, 0)).parent_path();
    // A bare file name has an empty parent path, so the current directory is named explicitly.
    PrivateDir work(cutDir.empty() ? fs::path(".") : cutDir, ".velmora-adbreaks-");
    if (work.path().empty()) {
        t.Print("ERROR: cannot make a private directory in %s for the detector's input; no cut file written.\n",
                cutDir.c_str());
        return false;
    }
    const std::string base = fs::path(input).filename().string();
    // Must be there before the first pass, or a cut file lying beside the recording could be
    // applied and the detector would not see all of it.
    std::ofstream(work.path() / (base + ".cut")) << "# No cuts: the detector sees the whole recording.\n";

    // Handed to both passes; its frameDuration later gives the length of a picture for widening
    // the breaks and placing the cuts.
    ProcessDetails details;
    t.Print("Writing the program stream for the detector...\n");
    if (!RunPass(input, JobKind::kMux, job, work.path(), ctx, details)) return false;
    t.Print("Reading the key frames...\n");
    if (!RunPass(input, JobKind::kKey, job, work.path(), ctx, details)) return false;
    std::vector<uint32_t> keyPts;
    std::string error;
    if (!KeyFrameTimes(work.path() / (base + ".key"), keyPts, error)) {
        t.Print("ERROR: %s; no cut file written.\n", error.c_str());
        return false;
    }

    std::vector<std::pair<std::string, int>> overrides;
    // A negative option means not set, and the value in the shipped settings stays.
    if (job.adBreaks.methods >= 0) overrides.emplace_back("detect_method", job.adBreaks.methods);
    if (job.adBreaks.blackLevel >= 0) overrides.emplace_back("max_avg_brightness", job.adBreaks.blackLevel);
    if (job.adBreaks.silenceLevel >= 0) overrides.emplace_back("max_volume", job.adBreaks.silenceLevel);
    // Whatever the options, the detector writes its EDL and nothing else we
    // need; for exact edges also its frame list, to find the black pictures.
    overrides.emplace_back("output_edl", 1);
    if (job.adBreaks.exactEdges) overrides.emplace_back("output_framearray", 1);
    const fs::path ini = work.path() / "comskip.ini";
    if (!WriteWholeFile(ini.string(), ComposeIni(iniText, overrides), ExistingFile::kKeep, error)) {
        t.Print("ERROR: %s; no cut file written.\n", error.c_str());
        return false;
    }

    // The input's extension is kept: "rec.ts" becomes "rec.ts.mpg", whose stem "rec.ts" is in turn
    // the name under which the detector's .edl and .csv are looked up.
    const fs::path stream = work.path() / (base + ".mpg");
    const std::vector<std::string> argv = {comskip.path.string(), "--ini=" + ini.string(),
                                           "--output=" + work.path().string(), stream.string()};
    t.Print("Running the detector: %s\n", QuoteCommandLine(argv).c_str());
    const uint64_t total = static_cast<uint64_t>(fs::file_size(input, ec));
    JobReport* report = t.report();
    ProcessOptions opts;
    opts.searchPath = false;
    opts.workingDir = work.path();
    opts.running = &ctx.running;
    opts.onLine = [&](size_t, OutputStream, std::string_view line) {
        const int pct = ProgressPercent(line);
        if (pct >= 0 && report != nullptr) {
            // Dividing first keeps the product within `total`: 24 percent of 1000050 bytes is
            // reported as 240000.
            report->Progress(total / 100 * static_cast<uint64_t>(pct), total);
            report->SetStatus("Finding commercials: " + std::to_string(pct) + "%");
        }
    };
    const Clock::time_point detectorStart = Clock::now();
    ProcessResult r = RunProcess(argv, opts);
    const Clock::duration detector = Clock::now() - detectorStart;
    // 0: breaks found, 1: none found; anything else is a failure.
    const fs::path edl = work.path() / (stream.stem().string() + ".edl");
    std::string edlText;
    // ReadText stands last, so the list is read only after an accepted exit. Status 1 needs the
    // file as well, though it may hold no break.
    if (!r.started || r.stopped || r.timedOut || (r.status != 0 && r.status != 1) || !ReadText(edl, edlText)) {
        t.Print("ERROR: comskip %s%s; no cut file written.\n", r.Outcome().c_str(),
                r.Succeeded() || r.status == 1 ? " without writing its cut list" : "");
        const std::string& said = r.err.empty() ? r.out : r.err;
        // Only the last 400 characters are shown, since a tool's final words tell most about why
        // it ended.
        if (!said.empty()) t.Print("comskip said: %s\n", said.substr(said.size() > 400 ? said.size() - 400 : 0).c_str());
        return false;
    }
    std::vector<AdBreak> breaks;
    if (!ParseEdl(edlText, breaks, error)) {
        t.Print("ERROR: %s; no cut file written.\n", error.c_str());
        return false;
    }
    // Status 0 promises at least one break, so an empty list contradicts it. With status 1 an
    // empty list is a normal result and leads to the message that none were found.
    if (r.status == 0 && breaks.empty()) {
        t.Print("ERROR: comskip reported breaks but its cut list is empty; no cut file written.\n");
        return false;
    }

    const Clock::time_point afterDetector = Clock::now();
    if (job.adBreaks.exactEdges && !breaks.empty()) {
        std::string csv;
        std::vector<bool> black;
        // Without the frame list the breaks are still usable, only not widened, so a failure here
        // warns and goes on.
        if (ReadText(work.path() / (stream.stem().string() + ".csv"), csv) && ParseFrameArray(csv, black, error)) {
            // A second at most: black runs between spots last a few pictures.
            const double frameSeconds = details.frameDuration / 90000.0;
            WidenOverBlack(breaks, black, frameSeconds, static_cast<int>(std::lround(1.0 / frameSeconds)));
        } else {
            t.Print("WARNING: the detector's frame list cannot be read (%s): the edges stay where it put them.\n",
                    error.empty() ? "missing" : error.c_str());
        }
    }
    std::vector<CutFileCut> cuts = ProposeCuts(breaks, keyPts, details.frameDuration, job.adBreaks.exactEdges);
    for (size_t i = 0; i < breaks.size(); ++i)
        t.Print("Break %zu: %.2f s to %.2f s of the recording\n", i + 1, breaks[i].start, breaks[i].end);
    bool ok = true;
    if (cuts.empty()) {
        t.Print("No commercial breaks found%s; no cut file written.\n",
                breaks.empty() ? "" : " that hold a whole group of pictures");
    } else {
        const std::string text =
            FormatCutFile(cuts, {}, "Proposed by velmora-cli adbreaks from comskip's commercial breaks: "
                                    "check it in quillcut before cutting.");
        std::string written;
        // Names already taken are skipped, and kKeep covers a file that appears between the check
        // and the write: the next name is tried. A write that fails with the path still absent has
        // another cause, which a new name would not cure, so the search stops.
        for (int n = 0; n < kMaxCandidates && written.empty(); ++n) {
            const std::string path = CutFileCandidate(input, ctx.settings.outputDir, n);
            if (fs::exists(path, ec)) continue;
            if (WriteWholeFile(path, text, ExistingFile::kKeep, error)) written = path;
            else if (!fs::exists(path, ec)) break;
        }
        if (written.empty()) {
            t.Print("ERROR: cannot write the proposed cut file: %s\n", error.c_str());
            ok = false;
        } else {
            for (const CutFileCut& c : cuts) t.Print("Proposed cut: %s\n", c.text.c_str());
            t.Print("%zu cut%s proposed in %s\n", cuts.size(), cuts.size() == 1 ? "" : "s", written.c_str());
        }
    }
    // The time outside the detector: what came before its start plus what followed once its cut
    // list was parsed.
    const Clock::duration ours = (detectorStart - began) + (Clock::now() - afterDetector);
    t.Print("Detector %.2f s; program stream, key frames and cut file %.2f s\n", Seconds(detector), Seconds(ours));
    return ok;
}

}  // namespace velmora
