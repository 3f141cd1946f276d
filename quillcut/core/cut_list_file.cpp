/*
 * Converts between the editor's two lists and the text of a cut file. Saving walks the cut lines
 * in sorted order, looks up the record behind each one for its frame numbers and writes the
 * formatted text in one go. Loading turns each line into a cut record or a chapter string and
 * touches the lists after the reading is done.
 */
#include "quillcut/core/cut_list_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/clock_time.h"
#include "common/cut_file.h"
#include "common/replace_file.h"
#include "common/scan_fields.h"

namespace velmora::quillcut {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Up to `most` words separated by white space.
std::vector<std::string> Words(const std::string& line, size_t most) {
    std::vector<std::string> out;
    size_t i = 0;
    // Words beyond `most` are dropped without notice, so a fifth word on a cut line has no effect.
    while (out.size() < most) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        size_t j = i;
        while (j < line.size() && !IsBlank(line[j])) ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// A word that is no number gives 0, unlike the -1 a record keeps when its line has no frame
// numbers.
int Decimal(const std::string& word) {
    int v = 0;
    return ScanFields(word, "%d", &v, 1) == 1 ? v : 0;
}

}  // namespace

std::string DefaultCutPath(const std::string& keyPath) {
    // Only the file name's extension: a dot in a directory name stays.
    return std::filesystem::path(keyPath).replace_extension(".cut").string();
}

CutRecord CutFromLine(const std::string& line) {
    std::vector<std::string> w = Words(line, 4);
    CutRecord c;
    // Three spaces whatever the file used, as AddCut joins them: lines and records are matched by
    // this text.
    c.text = (w.size() > 0 ? w[0] : std::string()) + "   " + (w.size() > 1 ? w[1] : std::string());
    c.start = w.empty() ? 0xFFFFFFFFu : ParseClockTime(w[0]);
    if (w.size() >= 2) {
        c.end = ParseClockTime(w[1]);
    } else {
        // One word: two clock times joined without white space ("a,b") keep
        // both, as the multiplexers read them; otherwise the cut ends where it starts.
        int f[8] = {};
        // Eight numbers and seven separators make 15, so a half-written second time does not
        // count.
        bool two = !w.empty() && ScanFields(w[0], "%d%[:]%d%[:]%d%[.]%d%[ \t,\n]%d%[:]%d%[:]%d%[.]%d", f, 8) >= 15;
        c.end = two ? ClockFieldsToTicks(f[4], f[5], f[6], f[7]) : c.start;
    }
    // A line of three words keeps both frame numbers at -1.
    if (w.size() == 4) {
        c.startFrame = Decimal(w[2]);
        c.endFrame = Decimal(w[3]);
    }
    return c;
}

bool SaveCutFile(const std::string& path, const CutLists& lists, std::string& error) {
    std::vector<CutFileCut> cuts;
    // Each line with its own record: loaded files may hold two equal lines.
    const std::vector<CutRecord>& records = lists.records();
    std::vector<bool> used(records.size(), false);
    for (const std::string& line : lists.cutLines()) {
        CutFileCut c{line, -1, -1};
        for (size_t i = 0; i < records.size(); ++i) {
            // Equal lines take their records in insertion order: with start frames 3 and 7, the
            // first line gets 3, the second 7.
            if (!used[i] && records[i].text == line) {
                used[i] = true;
                c.startFrame = records[i].startFrame;
                c.endFrame = records[i].endFrame;
                break;
            }
        }
        cuts.push_back(std::move(c));
    }
    return WriteWholeFile(path, FormatCutFile(cuts, lists.chapterLines()), ExistingFile::kReplace, error);
}

bool LoadCutList(const std::string& path, CutLists& lists) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) return false;
    std::vector<CutRecord> cuts;
    std::vector<std::string> chapters;
    ForEachCutLine(file.get(), [&](CutLineKind kind, const std::string& line) {
        if (kind == CutLineKind::kChapter)
            chapters.push_back(line.substr(5));
        else
            cuts.push_back(CutFromLine(line));
        return true;
    });
    lists.Replace(std::move(cuts), std::move(chapters));
    return true;
}

}  // namespace velmora::quillcut
