// A simulator on loopback over a directory of its own, with one tygen
// recording made once per test program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "recording_expect.h"
#include "simulator.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora::nettest {

namespace fs = std::filesystem;

// A 4-second DTivo recording (about 2 MB), made on first use.
inline const fs::path& SampleRecording() {
    static test::ScratchDir* store = new test::ScratchDir("net-rec");
    static fs::path path = [] {
        fs::path p = *store / "sample.ty";
        clitest::Recording rec;
        std::string error = clitest::GenerateRecording({.family = tygen::Family::kDTivo, .seconds = 4}, p, rec);
        if (!error.empty()) ADD_FAILURE() << error;
        return p;
    }();
    return path;
}

class SimFixture : public ::testing::Test {
protected:
    // Copies the sample in as NAME with a description, and starts the simulator.
    void AddShow(const std::string& name, const std::string& description) {
        fs::copy_file(SampleRecording(), dir_ / name);
        if (!description.empty()) test::WriteText(dir_ / (name + ".show"), description);
    }
    void StartSim(const tivosim::Faults& faults = {}) {
        tivosim::SimOptions o;
        o.dir = dir_.path().string();
        o.port = 0;
        o.telnetPort = 0;
        o.faults = faults;
        std::string error;
        ASSERT_TRUE(sim_.Start(o, error)) << error;
    }
    // A fresh simulator (on a new port) with other faults.
    void RestartSim(const tivosim::Faults& faults) {
        sim_.Stop();
        StartSim(faults);
    }

    test::ScratchDir dir_{"net-sim"};
    test::ScratchDir out_{"net-out"};
    tivosim::Simulator sim_;
};

}  // namespace velmora::nettest
