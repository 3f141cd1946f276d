// The cut file reader over any file: the tables never take more than they
// hold, every line is read in pieces of at most kCutLineMax characters, and
// the counts match the lines of each kind.
#include <algorithm>
#include <string>

#include "common/cut_file.h"
#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"

namespace velmora::fuzz {

namespace {

struct LineCounts {
    int chapters = 0;
    int cuts = 0;
};

// The lines as a reader of at most kCutLineMax characters at a time sees
// them (text stops at a NUL byte, CR and LF removed).
LineCounts CountLines(const uint8_t* data, size_t size) {
    LineCounts c;
    size_t i = 0;
    while (i < size) {
        size_t n = 0;
        std::string line;
        bool ended = false;
        while (i < size && n < kCutLineMax) {
            char ch = static_cast<char>(data[i++]);
            ++n;
            if (ch == '\0') ended = true;
            if (!ended && ch != '\r' && ch != '\n') line.push_back(ch);
            if (ch == '\n') break;
        }
        switch (ClassifyCutLine(line)) {
            case CutLineKind::kChapter: ++c.chapters; break;
            case CutLineKind::kCut: ++c.cuts; break;
            case CutLineKind::kComment: break;
        }
    }
    return c;
}

}  // namespace

int FuzzCutFile(const uint8_t* data, size_t size) {
    static ScratchFile file("show.ty.cut");
    static const std::string input = file.path().substr(0, file.path().size() - 4);
    if (!file.Write({data, size})) return 0;

    const LineCounts lines = CountLines(data, size);
    CutTables first;
    for (int verbose = 0; verbose < 2; ++verbose) {
        CountingReport report;
        Trace trace(&report, verbose);
        CutTables tables;
        CutLoadResult r = LoadCutFile(input, "", tables, trace);
        FUZZ_CHECK(r == CutLoadResult::kLoaded || r == CutLoadResult::kBadLine);
        FUZZ_CHECK(tables.cutCount >= 0 && tables.cutCount <= kMaxCuts);
        FUZZ_CHECK(tables.chapterCount >= 0 && tables.chapterCount <= kMaxChapters);
        if (r == CutLoadResult::kLoaded) {
            // A cut whose end lies before its start is logged and left out.
            FUZZ_CHECK(tables.cutCount <= std::min(lines.cuts, kMaxCuts));
            for (int i = 0; i < tables.cutCount; ++i) FUZZ_CHECK(tables.cutTable[i].end >= tables.cutTable[i].start);
            FUZZ_CHECK(tables.chapterCount == std::min(lines.chapters, kMaxChapters));
        } else {
            FUZZ_CHECK(lines.cuts > 0);
            FUZZ_CHECK(tables.cutCount == 0 && tables.chapterCount == 0);
        }
        // Entries past the counts stay untouched.
        for (int i = tables.cutCount; i < kMaxCuts; ++i) FUZZ_CHECK(tables.cutTable[i].start == 0xFFFFFFFFu);
        for (int i = tables.chapterCount; i < kMaxChapters; ++i) FUZZ_CHECK(tables.chapterTable[i] == 0xFFFFFFFFu);
        // The verbose level changes the log only.
        if (verbose == 0) {
            first = tables;
        } else {
            FUZZ_CHECK(first.cutCount == tables.cutCount && first.chapterCount == tables.chapterCount);
            for (int i = 0; i < tables.cutCount; ++i) {
                FUZZ_CHECK(first.cutTable[i].start == tables.cutTable[i].start);
                FUZZ_CHECK(first.cutTable[i].end == tables.cutTable[i].end);
            }
        }
    }
    return 0;
}

}  // namespace velmora::fuzz
