// Shared pieces of the cut editor tests: key files made by velmora-cli from
// tygen recordings, hand-made key files, the reference I-pictures of a
// recording, and prompts that answer from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "common/key_file.h"
#include "quillcut/core/editor.h"
#include "recording_expect.h"
#include "tests/support/scratch_dir.h"

namespace velmora::quillcut::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct KeyCase {
    const char* name;
    tygen::Family family;
    tygen::VideoRate rate;
    std::vector<std::string> faults;
    bool pulldown = false;  // tygen --pulldown
};
inline void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// A tygen recording of `seconds` as `name` in `dir` (a ".tmf" name with the
// "tmf" fault) and its key file as velmora-cli writes it beside it. Empty on
// success, else what failed.
std::string MakeKeyFile(const KeyCase& c, double seconds, const fs::path& dir, clitest::Recording& rec,
                        fs::path& keyFile, const std::string& name = "show.ty");

// The recording's I-picture of each key frame time stamp, from the encoded
// media it was packed from, each behind its group's sequence header: an
// elementary stream ffmpeg decodes independently of us.
Bytes ReferenceKeyStream(const clitest::Recording& rec, const std::vector<uint32_t>& keyPts);

// ffmpeg's decoding of an elementary stream as raw frames of `pixFmt`,
// through the filter graph `filter` when one is given.
Bytes FfmpegRawFrames(const fs::path& m2v, const std::string& pixFmt, std::string& errors,
                      const std::string& filter = "");

// A key file from parts: magic, records, trailer.
struct HandRecord {
    uint32_t pts = 0;
    uint32_t width = 720, height = 480;
    Bytes payload;
};
Bytes HandKeyFile(const std::vector<HandRecord>& records, const std::vector<uint32_t>& badChunks,
                  const std::string& source);

// A key file of `frames` intra-coded key frames of the given size, one
// second apart from LongKeyPts(0), each showing the test source's clock at
// its own time stamp; made in `dir` as `name`.
std::string MakeLongKeyFile(const fs::path& dir, const std::string& name, int frames, uint32_t width,
                            uint32_t height, fs::path& out);
inline uint32_t LongKeyPts(int k) { return 180000 + static_cast<uint32_t>(k) * 90000; }

// Prompts that record what the editor asked and answer from queues.
class ScriptedPrompts : public EditorPrompts {
public:
    void Beep() override { ++beeps; }
    void Warn(const std::string& caption, const std::string& text) override { warnings.push_back(caption + "|" + text); }
    void Inform(const std::string& caption, const std::string& text) override { infos.push_back(caption + "|" + text); }
    Answer Ask(const std::string& caption, const std::string& text) override {
        questions.push_back(caption + "|" + text);
        if (answers.empty()) return Answer::kCancel;
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::string ChooseOpenFile(const std::string& title, const std::string& filter, const std::string&) override {
        return Next(title + "|" + filter);
    }
    std::string ChooseSaveFile(const std::string& title, const std::string& filter, const std::string&,
                               const std::string&) override {
        return Next(title + "|" + filter);
    }

    int beeps = 0;
    std::vector<std::string> warnings, infos, questions, dialogs;
    std::deque<Answer> answers;
    std::deque<std::string> paths;

private:
    std::string Next(const std::string& what) {
        dialogs.push_back(what);
        if (paths.empty()) return {};
        std::string p = paths.front();
        paths.pop_front();
        return p;
    }
};

}  // namespace velmora::quillcut::test
