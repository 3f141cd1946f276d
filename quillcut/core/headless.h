// The editor's forms for scripts and tests, without a window:
//   quillcut --list FILE.key               one line per key frame
//   quillcut --save-bitmap N OUT.bmp FILE.key   key frame N as Save Bitmap writes it
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velmora::quillcut {

// True when `args` (without the program name) is one of the forms above.
bool IsHeadless(const std::vector<std::string>& args);

// Runs it; the exit status. Results go to `out`, messages to `err`.
int RunHeadless(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace velmora::quillcut
