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

bool Number(std::string_view word, double& out) {
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size() && std::isfinite(out);
}

struct Span {
    size_t first, last;  // key frame numbers
    bool toEnd;
};

}  // namespace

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

std::vector<CutFileCut> ProposeCuts(const std::vector<AdBreak>& breaks, const std::vector<uint32_t>& keyPts,
                                    uint32_t frameTicks) {
    std::vector<CutFileCut> cuts;
    if (keyPts.empty()) return cuts;
    // Ticks from the first key frame; the stamps may wrap past 2^32 on the way.
    std::vector<int64_t> rel;
    rel.reserve(keyPts.size());
    int64_t at = 0;
    for (size_t k = 0; k < keyPts.size(); ++k) {
        if (k > 0) at += static_cast<int32_t>(keyPts[k] - keyPts[k - 1]);
        rel.push_back(at);
    }
    // The detector writes times to a hundredth of a second: an edge within
    // half a picture of a key frame is on it.
    const int64_t half = frameTicks / 2;
    const size_t last = keyPts.size() - 1;
    std::vector<Span> spans;
    for (const AdBreak& b : breaks) {
        const int64_t s = std::llround(b.start * 90000.0);
        const int64_t e = std::llround(b.end * 90000.0);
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
        const uint32_t start = sp.first == 0 ? 1u : keyPts[sp.first];
        const uint32_t end = sp.toEnd ? 0xFFFFFFFFu : keyPts[sp.last];
        cuts.push_back({FormatClockTime(start) + "   " + FormatClockTime(end), -1, -1});
    }
    return cuts;
}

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

std::string CutFileCandidate(const std::string& inputPath, const std::string& outputDir, int n) {
    const std::string base =
        outputDir.empty() ? inputPath
                          : (std::filesystem::path(outputDir) / std::filesystem::path(inputPath).filename()).string();
    if (n <= 0) return base + ".cut";
    if (n == 1) return base + "-proposed.cut";
    return base + "-proposed-" + std::to_string(n) + ".cut";
}

}  // namespace velmora
