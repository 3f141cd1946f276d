// The tessary command: `tessary IN.bmp OUT.yuv`.
#pragma once

namespace velmora {

// Pictures written: the still is shown this long (frames at 29.97 Hz).
constexpr int kTessaryFrames = 90;

// Exit code: 0 done; 1 usage; 2 the bitmap cannot be read or is refused;
// 3 the output cannot be created or written.
int RunTessary(int argc, char** argv);

}  // namespace velmora
