// Whole-file reads and writes for fixtures and results, and where the
// built programs are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

// Replace the file's contents; throws when the file cannot be written, so a
// fixture never goes missing unnoticed.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::filesystem::path& path, std::string_view text);

// Names of the regular files in `dir`, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& dir);

// A program of this build (velmora-cli, spuweave, tessary, ...).
std::filesystem::path BuiltProgram(std::string_view name);

}  // namespace velmora::test
