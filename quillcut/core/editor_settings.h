// The editor's settings between runs: "Quillcut.ini" in the directory the
// editor was started in.
#pragma once

#include <string>

namespace velmora::quillcut {

struct EditorSettings {
    int posX = 0;
    int posY = 0;
    int speed = 0;  // 0..3: the wait after each key frame while playing
    int cuts = 1;   // 1: playing shows the cut regions; 0: it steps over them
};

// The wait of each play speed, in milliseconds.
int PlayWaitMs(int speed);

std::string SettingsPath(const std::string& directory);

// Reads the file over `s`: a key that is missing keeps its value; a value
// that is not a number, or out of its range, gives that key's default.
// False when the file cannot be opened (then `s` is the defaults).
bool LoadSettings(const std::string& path, EditorSettings& s);

// Writes every key; the file is replaced whole or not at all.
bool SaveSettings(const std::string& path, const EditorSettings& s, std::string& error);

}  // namespace velmora::quillcut
