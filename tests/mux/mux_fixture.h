// A job context with its log, a scratch directory, and the written stream read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mux_media.h"
#include "ps_reader.h"
#include "velmora/core/job_context.h"
#include "velmora/output/program_stream_mux.h"

namespace velmora::muxtest {

class MuxFixture : public ::testing::Test {
protected:
    MuxFixture() : ctx(MakeSettings(dir.path()), &report) {}
    static Settings MakeSettings(const std::string& outDir) {
        Settings s;
        s.outputDir = outDir;
        return s;
    }
    std::string input() const { return dir / "show.ty"; }

    // Reads `path` as packs of `packSize`; fails the test when it does not parse.
    Stream Read(const std::string& path, size_t packSize) {
        Stream s;
        std::string error;
        EXPECT_TRUE(ReadStream(test::ReadFile(path), packSize, s, error)) << path << ": " << error;
        return s;
    }

    test::TempDir dir;
    StringReport report;
    JobContext ctx;
};

}  // namespace velmora::muxtest
