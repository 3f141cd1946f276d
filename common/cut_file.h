// Cut files: the stretches to leave out of a recording and its chapter
// points, as stream time stamps.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Trace;

constexpr int kMaxCuts = 256;
constexpr int kMaxChapters = 256;

struct CutEntry {
    uint32_t start = 0xFFFFFFFFu;
    uint32_t end = 0xFFFFFFFFu;
    uint32_t startFrame = 0xFFFFFFFFu;  // -1: group-accurate edge
    uint32_t endFrame = 0xFFFFFFFFu;
    // Working words of the cut application.
    uint32_t audioStart = 0xFFFFFFFFu;
    uint32_t audioEnd = 0xFFFFFFFFu;
    uint32_t resumeTime = 0xFFFFFFFFu;
};

struct CutTables {
    std::array<CutEntry, kMaxCuts> cutTable{};
    int cutCount = 0;
    std::array<uint32_t, kMaxChapters> chapterTable{};
    int chapterCount = 0;
    CutTables() { chapterTable.fill(0xFFFFFFFFu); }
};

enum class CutLoadResult { kLoaded, kNoFile, kBadLine };

// Longest piece of a cut file line taken at once; a longer line comes in pieces.
constexpr size_t kCutLineMax = 254;

// Reads the next line (at most kCutLineMax characters) with every CR and LF
// removed. False at end of file.
bool ReadCutLine(std::FILE* file, std::string& line);

enum class CutLineKind { kComment, kChapter, kCut };
// Empty or starting with '#' or ';': comment; "CHAP:" (any case): chapter; else a cut.
CutLineKind ClassifyCutLine(std::string_view line);

// Every chapter and cut line of the file, in order, until `take` returns false.
void ForEachCutLine(std::FILE* file, const std::function<bool(CutLineKind, const std::string&)>& take);

// A cut as the cut editor writes it: its "start   end" clock text and the
// frame-accurate field numbers (-1 for none).
struct CutFileCut {
    std::string text;
    int32_t startFrame = -1;
    int32_t endFrame = -1;
};

// The whole text of a cut file as the cut editor saves it: a comment line,
// an empty line, one line per cut ("%s   %4d %4d" of the text and the two
// numbers), "# Chapters!", one "CHAP:" line per chapter, "# Done!". A
// `note` becomes a second comment line ("# " and the note).
std::string FormatCutFile(const std::vector<CutFileCut>& cuts, const std::vector<std::string>& chapters,
                          std::string_view note = {});

// Looks for the cut file of `inputPath` (in `outputDir` first when set, then
// beside the input) and fills `tables`. A line it cannot read gives kBadLine
// with the message logged; the tables then must not be used.
CutLoadResult LoadCutFile(const std::string& inputPath, const std::string& outputDir,
                          CutTables& tables, Trace& trace);

}  // namespace velmora
