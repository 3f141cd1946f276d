// Cut files: the stretches to leave out of a recording and its chapter
// points, as stream time stamps.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// Looks for the cut file of `inputPath` (in `outputDir` first when set, then
// beside the input) and fills `tables`. A line it cannot read gives kBadLine
// with the message logged; the tables then must not be used.
CutLoadResult LoadCutFile(const std::string& inputPath, const std::string& outputDir,
                          CutTables& tables, Trace& trace);

}  // namespace velmora
