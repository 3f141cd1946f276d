/*
 * Turns the four settings into lines of key, colon and decimal number, and reads them back.
 * Loading matches each line against the known keys and hands the rest to a strict number reader,
 * so a bad value costs only its own key. Saving formats the whole text in memory and passes it on
 * in a single write.
 */
#include "quillcut/core/editor_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/replace_file.h"

namespace velmora::quillcut {

namespace {

// Window positions beyond this are no screen's.
constexpr long kMaxPosition = 32767;

// The whole rest of the line as a decimal number within [lo, hi].
bool ReadValue(std::string_view text, long lo, long hi, int& out) {
    std::string s(text);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // Anything left after the digits fails, so "2x" is refused, while " 2" passes because strtol
    // skips leading blanks. `out` is untouched on failure.
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int PlayWaitMs(int speed) {
    static constexpr int kWait[4] = {0, 30, 100, 250};
    // Speed 2 gives 100 ms; an index outside the table gives 0, no wait.
    return speed >= 0 && speed < 4 ? kWait[speed] : 0;
}

std::string SettingsPath(const std::string& directory) {
    return (std::filesystem::path(directory) / "Quillcut.ini").string();
}

bool LoadSettings(const std::string& path, EditorSettings& s) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) {
        s = EditorSettings{};
        return false;
    }
    const EditorSettings defaults;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, file.get()) != nullptr) {
        std::string_view line(buf);
        line = line.substr(0, line.find_first_of("\r\n"));
        auto key = [&](std::string_view k, long lo, long hi, int& value, int fallback) {
            if (line.substr(0, k.size()) != k) return false;
            if (!ReadValue(line.substr(k.size()), lo, hi, value)) value = fallback;
            // A matched key counts as handled even when its value was bad, which ends the || chain
            // below: "SPEED:7" is above 3 and sets the default 0.
            return true;
        };
        key("POSX:", -kMaxPosition, kMaxPosition, s.posX, defaults.posX) ||
            key("POSY:", -kMaxPosition, kMaxPosition, s.posY, defaults.posY) ||
            key("SPEED:", 0, 3, s.speed, defaults.speed) || key("CUTS:", 0, 1, s.cuts, defaults.cuts);
    }
    return true;
}

bool SaveSettings(const std::string& path, const EditorSettings& s, std::string& error) {
    char text[256];
    // The "#" line and the blank one match no key when read back.
    std::snprintf(text, sizeof text,
                  "# Quillcut.ini - This is created automatically by Quillcut. Leave it alone!\n\n"
                  "POSX:%d\nPOSY:%d\nSPEED:%d\nCUTS:%d\n",
                  s.posX, s.posY, s.speed, s.cuts);
    return WriteWholeFile(path, text, ExistingFile::kReplace, error);
}

}  // namespace velmora::quillcut
