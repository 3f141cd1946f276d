// Helpers of the velmora-cli tests: running the real executable and
// collecting what it printed. Scratch directories, files and the ffmpeg
// check are the shared ones of tests/support, under the names these tests
// (and the folders that borrow this file) already use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_process.h"
#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora::clitest {

namespace fs = std::filesystem;

using test::FilesIn;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;
using test::WriteText;

// status: exit status, or -1 when it did not exit normally; a program that
// could not start says why in `err`.
using CliResult = ProcessResult;

fs::path CliPath();

// Runs velmora-cli with `args` in directory `cwd` (stdin empty).
CliResult RunCli(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path());

// Runs any program; its standard output and error are returned.
CliResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd = fs::current_path());

// Number of non-overlapping occurrences of `needle` in `text`.
size_t CountOf(const std::string& text, const std::string& needle);

// "ffmpeg -v error [-f FORMAT] -i FILE -f null -": what it printed (empty = decodes cleanly).
std::string DecodeErrors(const fs::path& file, const std::string& format = "");

}  // namespace velmora::clitest
