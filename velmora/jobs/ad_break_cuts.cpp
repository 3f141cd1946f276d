/*
 * Turns the detector's text output into cut entries, with two text helpers for the job around it.
 * The functions share no state and open no file. ParseEdl yields breaks in seconds, in order and
 * without overlap; WidenOverBlack may then move their edges by the flags from ParseFrameArray.
 * ProposeCuts relies on that order: it maps each break to a Span of key frame indices, joins
 * neighbours, and only at the end goes back to time stamps.
 */
#include "velmora/jobs/ad_break_cuts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "common/clock_time.h"

namespace velmora {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !IsBlank(line[j])) ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// The whole word must be the number, so "12.5s" fails. from_chars also accepts "inf" and "nan",
// which is why isfinite is asked as well.
bool Number(std::string_view word, double& out) {
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size() && std::isfinite(out);
}

// Groups to cut, as indices into keyPts. `last` is the group where the stream resumes, or with
// toEnd the final one, which is cut too. A startFrame or endFrame of -1 means that the edge lies
// on the key frame itself; otherwise it is a field entry counted from that key frame.
struct Span {
    size_t first, last;  // key frame numbers
    bool toEnd;
    int32_t startFrame = -1, endFrame = -1;
};

}  // namespace

// Blank lines are skipped but counted, so `error` gives the true line number. One bad line drops
// the breaks read before it: the caller gets the whole list or none.
bool ParseEdl(std::string_view text, std::vector<AdBreak>& breaks, std::string& error) {
    breaks.clear();
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++lineNo;
        std::vector<std::string_view> w = Words(line);
        if (w.empty()) continue;
        AdBreak b;
        double action = 0;
        // The third word must be a number, but its value is not used. A break may start exactly
        // where the one before ended; an earlier start fails, which keeps the list sorted for the
        // later steps.
        const bool ok = (w.size() == 2 || w.size() == 3) && Number(w[0], b.start) && Number(w[1], b.end) &&
                        (w.size() == 2 || Number(w[2], action)) && b.start >= 0 && b.end > b.start &&
                        (breaks.empty() || b.start >= breaks.back().end);
        if (!ok) {
            error = "line " + std::to_string(lineNo) + " of the detector's cut list cannot be read: '" +
                    std::string(line.substr(0, 80)) + "'";
            breaks.clear();
            return false;
        }
        breaks.push_back(b);
    }
    return true;
}

bool ParseFrameArray(std::string_view text, std::vector<bool>& black, std::string& error) {
    black.clear();
    size_t pos = 0, column = std::string_view::npos;
    int lineNo = 0;
    auto fail = [&](const char* why) {
        error = "line " + std::to_string(lineNo) + " of the detector's frame list " + why;
        black.clear();
        return false;
    };
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++lineNo;
        while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
        if (line.empty() || line.rfind("sep=", 0) == 0) continue;
        std::vector<std::string_view> cells;
        for (size_t a = 0;;) {
            const size_t c = line.find(',', a);
            std::string_view cell = line.substr(a, c == std::string_view::npos ? std::string_view::npos : c - a);
            while (!cell.empty() && IsBlank(cell.front())) cell.remove_prefix(1);
            cells.push_back(cell);
            if (c == std::string_view::npos) break;
            a = c + 1;
        }
        if (column == std::string_view::npos) {
            for (size_t i = 0; i < cells.size(); ++i)
                if (cells[i] == "isblack") column = i;
            if (column == std::string_view::npos || cells[0] != "frame") return fail("names no isblack column");
            continue;
        }
        // Picture numbers must run 1, 2, 3 without a gap, because only the position in `black`
        // remains of them: picture 251 becomes black[250]. A missing line would shift the flags
        // after it.
        double frame = 0, value = 0;
        if (cells.size() <= column || !Number(cells[0], frame) || !Number(cells[column], value) ||
            frame != static_cast<double>(black.size() + 1))
            return fail("cannot be read");
        black.push_back(value != 0);
    }
    if (column == std::string_view::npos) return fail("names no isblack column");
    return true;
}

// Works in picture numbers. With 0.04 s pictures, a break from 10 s to 20 s has first = 250 and
// end = 500; if 248, 249 and 500 are black and 247 and 501 are not, it becomes 9.92 s to 20.04 s.
void WidenOverBlack(std::vector<AdBreak>& breaks, const std::vector<bool>& black, double frameSeconds, int limit) {
    if (frameSeconds <= 0) return;
    const int64_t n = static_cast<int64_t>(black.size());
    int64_t floor = 0;  // in pictures: never back over the break before, nor on into the next
    for (size_t i = 0; i < breaks.size(); ++i) {
        AdBreak& b = breaks[i];
        int64_t first = std::llround(b.start / frameSeconds);
        int64_t end = std::llround(b.end / frameSeconds);  // the first picture after the break
        // The next break is not widened yet, so this is its start as detected. When its turn
        // comes, `floor` holds it back from the pictures taken here.
        const int64_t ceiling =
            std::min<int64_t>(n, i + 1 < breaks.size() ? std::llround(breaks[i + 1].start / frameSeconds) : n);
        for (int k = 0; k < limit && first > floor && first <= n && black[static_cast<size_t>(first - 1)]; ++k)
            --first;
        for (int k = 0; k < limit && end >= 0 && end < ceiling && black[static_cast<size_t>(end)]; ++k) ++end;
        // Rounding to a picture can move an edge inward, as 10.03 s to 251 x 0.04 = 10.04 s; min
        // and max then keep the detector's edge.
        b.start = std::min(b.start, static_cast<double>(first) * frameSeconds);
        b.end = std::max(b.end, static_cast<double>(end) * frameSeconds);
        floor = std::max(floor, end);
    }
}

std::vector<CutFileCut> ProposeCuts(const std::vector<AdBreak>& breaks, const std::vector<uint32_t>& keyPts,
                                    uint32_t frameTicks, bool exact) {
    std::vector<CutFileCut> cuts;
    if (keyPts.empty()) return cuts;
    // Ticks from the first key frame; the stamps may wrap past 2^32 on the way.
    std::vector<int64_t> rel;
    rel.reserve(keyPts.size());
    int64_t at = 0;
    for (size_t k = 0; k < keyPts.size(); ++k) {
        // The signed 32-bit difference carries over a wrap: from 0xFFFFFF00 to 0x00000E10 it is
        // 3856. Neighbours must be less than 2^31 ticks apart, and the binary searches below need
        // the sums ascending.
        if (k > 0) at += static_cast<int32_t>(keyPts[k] - keyPts[k - 1]);
        rel.push_back(at);
    }
    // The detector writes times to a hundredth of a second: an edge within
    // half a picture of a key frame is on it.
    const int64_t half = frameTicks / 2;
    const size_t last = keyPts.size() - 1;
    std::vector<Span> spans;
    // The group showing the picture at `t`, and that picture's number in it.
    auto groupOf = [&](int64_t t, size_t& key) {
        // The group is the last key frame not past t + half. With key frames at 0 and 43200 and
        // 3600 ticks per picture, t = 54000 gives key 1 and picture (10800 + 1800) / 3600 = 3. A
        // time just before its key frame counts as picture 0.
        key = static_cast<size_t>(std::upper_bound(rel.begin(), rel.end(), t + half) - rel.begin());
        key = key == 0 ? 0 : key - 1;
        const int64_t ticks = frameTicks == 0 ? 1 : frameTicks;
        return static_cast<int32_t>(std::max<int64_t>(0, (t - rel[key] + half) / ticks));
    };
    for (const AdBreak& b : breaks) {
        const int64_t s = std::llround(b.start * 90000.0);
        const int64_t e = std::llround(b.end * 90000.0);
        if (exact) {
            Span sp{};
            const int32_t n = groupOf(s, sp.first);
            const int32_t m = groupOf(e, sp.last);
            sp.toEnd = rel[last] <= e + half;
            if (sp.toEnd) sp.last = last;
            if (!sp.toEnd && sp.last <= sp.first) continue;  // both edges in one group
            // With picture 3 as the edge, a cut starting there enters at field 6, and one ending
            // there has field 5 as its last, the second field of picture 2.
            sp.startFrame = n > 0 ? 2 * n : -1;
            if (sp.toEnd && n == 0 && sp.first > 0) {
                // A cut to the end from a key frame would lose the pictures
                // shown before it but sent after it: it starts after the
                // last picture of the group before instead.
                --sp.first;
                const int64_t ticks = frameTicks == 0 ? 1 : frameTicks;
                // The rounded group length gives its picture count: 43200 ticks at 3600 each are
                // 12 pictures, fields 0 to 23, so the cut enters at 24.
                sp.startFrame = static_cast<int32_t>(2 * ((rel[sp.first + 1] - rel[sp.first] + half) / ticks));
            }
            sp.endFrame = !sp.toEnd && m > 0 ? 2 * m - 1 : -1;
            // Equal indices join too, since the earlier cut would end in the very group where this
            // one begins.
            if (!spans.empty() && (spans.back().toEnd || spans.back().last >= sp.first)) {
                // The show between them is shorter than a group: one cut.
                if (sp.last > spans.back().last || sp.toEnd) {
                    spans.back().last = sp.last;
                    spans.back().endFrame = sp.endFrame;
                }
                spans.back().toEnd = spans.back().toEnd || sp.toEnd;
                continue;
            }
            spans.push_back(sp);
            continue;
        }
        // With key frames every 43200 ticks and 3600 per picture, a break from 1 s to 3 s gives
        // first = 3 (129600) and end = 6 (259200), so groups 3 to 5 are cut.
        const size_t first = static_cast<size_t>(std::lower_bound(rel.begin(), rel.end(), s - half) - rel.begin());
        if (first > last) continue;
        const bool toEnd = rel[last] <= e + half;
        size_t end = static_cast<size_t>(std::upper_bound(rel.begin(), rel.end(), e + half) - rel.begin());
        end = end == 0 ? 0 : end - 1;
        if (!toEnd && end <= first) continue;  // not one whole group inside the break
        if (!spans.empty() && (spans.back().toEnd || spans.back().last >= first)) {
            spans.back().last = std::max(spans.back().last, end);
            spans.back().toEnd = spans.back().toEnd || toEnd;
            continue;
        }
        spans.push_back({first, toEnd ? last : end, toEnd});
    }
    for (const Span& sp : spans) {
        // A cut that enters the first group at a later field needs that key frame's real stamp, so
        // 1 is kept for a cut from the very beginning. Stamps come from keyPts, not `rel`, as the
        // recording has them.
        const uint32_t start = sp.first == 0 && sp.startFrame < 0 ? 1u : keyPts[sp.first];
        const uint32_t end = sp.toEnd ? 0xFFFFFFFFu : keyPts[sp.last];
        cuts.push_back({FormatClockTime(start) + "   " + FormatClockTime(end), sp.startFrame, sp.endFrame});
    }
    return cuts;
}

// A line matches by the trimmed text before its first "=", so a key behind a comment sign is left
// alone and its override goes to the end. A key that occurs twice is replaced in both places.
std::string ComposeIni(std::string_view shipped, const std::vector<std::pair<std::string, int>>& overrides) {
    std::vector<bool> used(overrides.size(), false);
    std::string out;
    size_t pos = 0;
    while (pos < shipped.size()) {
        size_t nl = shipped.find('\n', pos);
        std::string_view line = shipped.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? shipped.size() : nl + 1;
        size_t k = 0;
        while (k < line.size() && IsBlank(line[k])) ++k;
        size_t eq = line.find('=', k);
        std::string_view key = eq == std::string_view::npos ? std::string_view{} : line.substr(k, eq - k);
        while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
        bool replaced = false;
        for (size_t i = 0; i < overrides.size() && !key.empty(); ++i) {
            if (key == overrides[i].first) {
                out += overrides[i].first + "=" + std::to_string(overrides[i].second) + "\n";
                used[i] = replaced = true;
                break;
            }
        }
        if (!replaced) {
            out.append(line);
            out += '\n';
        }
    }
    for (size_t i = 0; i < overrides.size(); ++i)
        if (!used[i]) out += overrides[i].first + "=" + std::to_string(overrides[i].second) + "\n";
    return out;
}

// The input's extension stays in the name: "rec.ts" gives "rec.ts.cut", then
// "rec.ts-proposed.cut". The disk is not consulted; the caller looks for a free name.
std::string CutFileCandidate(const std::string& inputPath, const std::string& outputDir, int n) {
    const std::string base =
        outputDir.empty() ? inputPath
                          : (std::filesystem::path(outputDir) / std::filesystem::path(inputPath).filename()).string();
    if (n <= 0) return base + ".cut";
    if (n == 1) return base + "-proposed.cut";
    return base + "-proposed-" + std::to_string(n) + ".cut";
}

}  // namespace velmora
