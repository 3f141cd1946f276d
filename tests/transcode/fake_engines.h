// Where the misbehaving engines of fake_engine.c are built.
#pragma once

#include <filesystem>

namespace velmora::transcodetest {

inline std::filesystem::path FakeEngineDir(const char* variant) {
    return std::filesystem::path(VELMORA_BINARY_DIR) / "fake_engines" / variant;
}

}  // namespace velmora::transcodetest
