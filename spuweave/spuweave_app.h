// The spuweave command: `spuweave <in.m2v> <in.bmp> <out.mpg>`.
#pragma once

namespace velmora {

constexpr const char* kSpuweaveVersion = "1.02";

// Runs the whole program and returns its exit code: 0 success or usage;
// 1 sub-picture buffer, bitmap or sub-picture size errors; -1 the video
// input cannot be opened; -2 the output cannot be created or written, or
// the video cannot be read completely.
int RunSpuweave(int argc, char** argv);

}  // namespace velmora
