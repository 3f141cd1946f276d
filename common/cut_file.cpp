/*
 * Reads cut files into fixed-size tables of cuts and chapter points, and builds the text of such
 * files. Loading pulls the file through one line at a time: each line is stripped of its line
 * ending, classified, and, unless it is a comment, handed to a callback that parses and stores it.
 * The callback stops the loop at the first cut line it cannot parse, and the tables are then
 * emptied, so a caller gets no half-read list. The writer emits the same line forms that the
 * loader takes.
 */
#include "common/cut_file.h"

#include <filesystem>
#include <memory>

#include "common/clock_time.h"
#include "common/scan_fields.h"
#include "common/trace.h"

namespace velmora {

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// One cut line: two clock times (with optional frame numbers), or two raw
// tick counts (with optional frame numbers). False for anything else.
bool ParseCutLine(std::string_view line, CutEntry& cut) {
    int f[10] = {};
    int n = ScanFields(line, "%d%[:]%d%[:]%d%[.]%d%[ \t,\n]%d%[:]%d%[:]%d%[.]%d %d %d", f, 10);
    // The count includes separator runs: eight numbers and seven runs make 15, and two frame
    // numbers make 17. A single frame number (16) is dropped, because frames count only as a pair.
    if (n >= 15) {
        cut.start = ClockFieldsToTicks(f[0], f[1], f[2], f[3]);
        cut.end = ClockFieldsToTicks(f[4], f[5], f[6], f[7]);
        bool frames = n >= 17;
        cut.startFrame = frames ? static_cast<uint32_t>(f[8]) : 0xFFFFFFFFu;
        cut.endFrame = frames ? static_cast<uint32_t>(f[9]) : 0xFFFFFFFFu;
        return true;
    }
    // Raw ticks: two numbers and one separator make 3, both frame numbers make 5. A malformed
    // clock line stops at its first ':' with a count of 1 and is refused. Values left in f by the
    // first scan do no harm, since only fields covered by the count are used.
    n = ScanFields(line, "%d%[ \t,\n]%d %d %d", f, 4);
    if (n < 3) return false;
    cut.start = static_cast<uint32_t>(f[0]);
    cut.end = static_cast<uint32_t>(f[1]);
    bool frames = n >= 5;
    cut.startFrame = frames ? static_cast<uint32_t>(f[2]) : 0xFFFFFFFFu;
    cut.endFrame = frames ? static_cast<uint32_t>(f[3]) : 0xFFFFFFFFu;
    return true;
}

void LogTables(const CutTables& tables, Trace& trace) {
    // Two buffers are needed because both stamps of a cut are formatted for the same Print call.
    char a[kClockTimeSize];
    char b[kClockTimeSize];
    trace.Print("CutList:\n");
    for (int i = 0; i < tables.cutCount; ++i) {
        const CutEntry& c = tables.cutTable[static_cast<size_t>(i)];
        trace.Print("\t%3d = (%9d) - %s -> (%9d) - %s\n", i, static_cast<int>(c.start),
                    FormatClockTime(c.start, a, sizeof a), static_cast<int>(c.end),
                    FormatClockTime(c.end, b, sizeof b));
    }
    trace.Print("Chapter List:\n");
    for (int i = 0; i < tables.chapterCount; ++i) {
        uint32_t t = tables.chapterTable[static_cast<size_t>(i)];
        trace.Print("\t%3d = (%9d) - %s\n", i, static_cast<int>(t), FormatClockTime(t, a, sizeof a));
    }
    trace.Print("\nCut list loaded!\n\n");
}

}  // namespace

bool ReadCutLine(std::FILE* file, std::string& line) {
    char buf[kCutLineMax + 1];
    // The buffer holds kCutLineMax characters and the NUL, and the line feed counts among those
    // characters. A blank line still returns true, with an empty string.
    if (std::fgets(buf, sizeof buf, file) == nullptr) return false;
    line.clear();
    for (const char* p = buf; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n') line.push_back(*p);
    }
    return true;
}

CutLineKind ClassifyCutLine(std::string_view line) {
    if (line.empty() || line[0] == '#' || line[0] == ';') return CutLineKind::kComment;
    static constexpr std::string_view kChap = "CHAP:";
    if (line.size() >= kChap.size()) {
        bool chap = true;
        for (size_t i = 0; i < kChap.size(); ++i) {
            // Only ASCII letters are folded, so the result does not depend on the locale. The
            // match starts at the first character: a line with a blank before "CHAP:" counts as a
            // cut.
            char c = line[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != kChap[i]) chap = false;
        }
        if (chap) return CutLineKind::kChapter;
    }
    return CutLineKind::kCut;
}

std::string FormatCutFile(const std::vector<CutFileCut>& cuts, const std::vector<std::string>& chapters,
                          std::string_view note) {
    std::string out = "# This cut file created by the Velmora Quillcut...\n";
    if (!note.empty()) {
        out += "# ";
        out.append(note);
        out += '\n';
    }
    out += '\n';
    for (const CutFileCut& c : cuts) {
        // Two ints of at most 11 characters with the blanks, line feed and NUL need 28 bytes. A
        // frame number of -1 is read back as 0xFFFFFFFF, the loader's value for no frame.
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "   %4d %4d\n", static_cast<int>(c.startFrame),
                      static_cast<int>(c.endFrame));
        out += c.text;
        out += numbers;
    }
    out += "# Chapters!\n";
    for (const std::string& c : chapters) out += "CHAP:" + c + "\n";
    out += "# Done!\n";
    return out;
}

void ForEachCutLine(std::FILE* file, const std::function<bool(CutLineKind, const std::string&)>& take) {
    std::string line;
    while (ReadCutLine(file, line)) {
        CutLineKind kind = ClassifyCutLine(line);
        if (kind != CutLineKind::kComment && !take(kind, line)) return;
    }
}

CutLoadResult LoadCutFile(const std::string& inputPath, const std::string& outputDir, CutTables& tables,
                          Trace& trace) {
    // Clearing first means that a missing file also leaves empty tables, not those of an earlier
    // load.
    tables = CutTables{};  // every word 0xFFFFFFFF, no cuts, no chapters

    FilePtr file;
    if (!outputDir.empty()) {
        // The extension is added, not replaced: a.mpg is looked up as a.mpg.cut.
        std::filesystem::path p = std::filesystem::path(outputDir) /
                                  (std::filesystem::path(inputPath).filename().string() + ".cut");
        file.reset(std::fopen(p.c_str(), "r"));
    }
    std::string besidePath = inputPath + ".cut";
    if (!file) file.reset(std::fopen(besidePath.c_str(), "r"));
    if (!file) {
        trace.Print("Error: Could not open the cut list file: '%s'\n", besidePath.c_str());
        return CutLoadResult::kNoFile;
    }

    bool warnedCuts = false;
    bool warnedChapters = false;
    bool bad = false;
    ForEachCutLine(file.get(), [&](CutLineKind kind, const std::string& line) {
        if (kind == CutLineKind::kChapter) {
            if (tables.chapterCount < kMaxChapters) {
                // The classifier guarantees the five characters of "CHAP:" that substr skips. Text
                // that does not scan is stored as 0xFFFFFFFF and still takes a slot.
                tables.chapterTable[static_cast<size_t>(tables.chapterCount++)] =
                    ParseClockTime(std::string_view(line).substr(5));
            } else if (!warnedChapters) {
                warnedChapters = true;
                trace.Print("WARNING: The cut file holds more than %d chapter points; the rest are ignored.\n",
                            kMaxChapters);
            }
            return true;
        }
        CutEntry cut;
        if (!ParseCutLine(line, cut)) {
            trace.Print("ERROR PARSING CUT FILE: Unknown line format: '%s'\n", line.c_str());
            bad = true;
            return false;
        }
        // A cut whose start and end are equal passes this test and is stored.
        if (cut.end < cut.start) {
            // It would cut from its start to the end of the recording.
            trace.Print("Cut line '%s' ignored: its end lies before its start.\n", line.c_str());
        } else if (tables.cutCount < kMaxCuts) {
            // Lines past the limit are still parsed before they are dropped, so a bad line after
            // the last free slot still fails the load.
            tables.cutTable[static_cast<size_t>(tables.cutCount++)] = cut;
        } else if (!warnedCuts) {
            warnedCuts = true;
            trace.Print("WARNING: The cut file holds more than %d cuts; the rest are ignored.\n", kMaxCuts);
        }
        return true;
    });
    if (bad) {
        tables = CutTables{};
        return CutLoadResult::kBadLine;
    }
    if (trace.verbose() != 0) LogTables(tables, trace);
    return CutLoadResult::kLoaded;
}

}  // namespace velmora
