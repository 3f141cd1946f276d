// The tessary command: `tessary IN.bmp OUT.yuv`.
#pragma once

namespace velmora {

// Pictures written: 15 at 29.97 Hz, which mpeg2enc -f 8 codes as exactly one
// group of pictures. The menu stream carries one navigation pack, so the
// whole clip is one VOBU, and a VOBU must stay within a second.
constexpr int kTessaryFrames = 15;

// Exit code: 0 done; 1 usage; 2 the bitmap cannot be read or is refused;
// 3 the output cannot be created or written.
int RunTessary(int argc, char** argv);

}  // namespace velmora
