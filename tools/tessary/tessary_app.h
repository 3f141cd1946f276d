// The tessary command: `tessary [-p] IN.bmp OUT.yuv`.
#pragma once

namespace velmora {

// Exit code: 0 done; 1 usage; 2 the bitmap cannot be read or is refused;
// 3 the output cannot be created or written.
int RunTessary(int argc, char** argv);

}  // namespace velmora
