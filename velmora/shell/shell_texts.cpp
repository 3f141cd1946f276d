/*
 * Turns plain values and file-system answers into the strings and lists a window shows. A file
 * system that cannot be asked shows up as an empty result, not as an exception. The directory
 * functions share one convention: a path ends in "/", and an empty path stands for the list of
 * roots.
 */
#include "velmora/shell/shell_texts.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velmora {

namespace fs = std::filesystem;

bool BoundedAppend(std::string& log, std::string_view text) {
    bool trimmed = false;
    // Cutting to one less than the limit leaves room for the log's first character, so the loop
    // below can always reach a fit.
    if (text.size() >= kLogLimit) {
        // Only its end can be shown; keep the log's first character as the rule does.
        text = text.substr(text.size() - (kLogLimit - 1));
    }
    // A log of 20,000 with 2,000 to add loses 5,000 once and ends at 17,000. The test on the log's
    // size ends the loop when one character is left.
    while (log.size() + text.size() > kLogLimit && log.size() > 1) {
        log.erase(1, std::min(kLogTrimCount, log.size() - 1));
        trimmed = true;
    }
    log.append(text);
    return trimmed;
}

std::string FreeSpaceText(uint64_t freeBytes) {
    char text[64];
    uint64_t mib = freeBytes >> 20;
    // The shift drops fractions: 2,560 MiB shows as "2 Gig".
    if (mib <= 1000) std::snprintf(text, sizeof text, "Free Space: %" PRIu64 " Meg", mib);
    else std::snprintf(text, sizeof text, "Free Space: %" PRIu64 " Gig", freeBytes >> 30);
    return text;
}

std::optional<std::string> FreeSpaceText(const std::string& dir) {
    struct statvfs st {};
    if (dir.empty() || statvfs(dir.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes that an unprivileged user may still fill; widening
    // it first keeps the product in 64 bits.
    return FreeSpaceText(static_cast<uint64_t>(st.f_bavail) * st.f_frsize);
}

std::string NamePreviewText(bool useSpace, bool useDay, bool useDate, bool useStation) {
    std::string text = "-> Title";
    text += useSpace ? " - Episode" : "-Episode";
    if (useDay) text += "-Day";
    if (useDate) text += "-01/01/04";
    if (useStation) text += "-ABC";
    return text;
}

std::string ArrowItemText(std::string_view value) {
    std::string text = "  -> \"";
    text += value;
    text += "\"";
    return text;
}

std::string DvdSizeText(uint64_t bytes) {
    uint64_t mib = bytes >> 20;
    // 45 MiB is one percent, so 2,250 MiB reads 50.00% and 2.20 Gig.
    double percent = static_cast<double>(mib) / 45.0;
    char text[96];
    std::snprintf(text, sizeof text, "%6.2lf Gig (%6.2lf%% DVD - %s)", static_cast<double>(mib) / 1024.0, percent,
                  percent < 100.0 ? "OK" : "BAD!!!!!");
    return text;
}

std::string ParentPath(const std::string& path) {
    if (path.empty() || path == "/") return "";
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // With trailing slashes gone, the last slash ends the parent: "/home/ann/" gives "/home/", and
    // "/home/" gives "/".
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    return p.substr(0, slash + 1);
}

std::string HomeDirectory() {
    std::string home;
    // A relative HOME is passed over for the password database, since pickers need an absolute
    // path.
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    } else {
        home = "/";
    }
    if (home.back() != '/') home += '/';
    return home;
}

std::vector<std::string> PickerRoots() {
    std::vector<std::string> roots = {"/"};
    std::string home = HomeDirectory();
    // A home of "/" is not listed twice.
    if (home != "/") roots.push_back(home);
    return roots;
}

bool HasExtension(std::string_view name, const std::vector<std::string>& extensions) {
    for (const std::string& ext : extensions) {
        if (ext.empty() || name.size() < ext.size()) continue;
        std::string_view tail = name.substr(name.size() - ext.size());
        bool same = std::equal(tail.begin(), tail.end(), ext.begin(), ext.end(), [](char a, char b) {
            // Folds ASCII letters alone, so the result does not depend on the locale.
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
            return lower(a) == lower(b);
        });
        if (same) return true;
    }
    return false;
}

DirListing ListDirectory(const std::string& dir, const std::vector<std::string>& extensions) {
    DirListing out;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return out;
    out.readable = true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        std::error_code typeError;
        // Links are followed, so a link to a directory is listed as one. An entry whose type
        // cannot be read goes in neither list.
        if (it->is_directory(typeError)) {
            out.dirs.push_back(name);
        } else if (it->is_regular_file(typeError) && HasExtension(name, extensions)) {
            out.files.push_back(name);
        }
    }
    // Directory order is unspecified; this sort is by byte value, with capitals before small
    // letters.
    std::sort(out.dirs.begin(), out.dirs.end());
    std::sort(out.files.begin(), out.files.end());
    return out;
}

}  // namespace velmora
