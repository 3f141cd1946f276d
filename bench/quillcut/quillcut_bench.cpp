// The cut editor's speed figures, measured in one process:
//   quillcut_bench make-long IN.key OUT.key N   N key frames cycling through IN's, one a second
//   quillcut_bench run FILE.key                 open (check + index pass), show one key frame
//                                               (read, decode, convert, draw), step 1,000
//   quillcut_bench group FILE.key               a group re-read from the recording, and
//                                               decoded into the frame editor's field list
// Times are medians of several rounds, in milliseconds.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/key_file.h"
#include "quillcut/core/editor.h"
#include "quillcut/core/field_list.h"
#include "quillcut/core/group_reader.h"
#include "quillcut/core/key_frames.h"
#include "quillcut/core/picture_convert.h"

namespace {

using namespace velmora;
using namespace velmora::quillcut;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Takes its own copy, so sorting leaves the caller's samples in the order they were taken. With an
// even count the upper of the two middle values is returned: 200 samples give index 100, 7 give
// index 3. No samples give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int MakeLong(const char* in, const char* out, int n) {
    KeyFrames keys;
    std::string message;
    if (!keys.Open(in, message)) {
        std::fprintf(stderr, "%s", message.c_str());
        return 1;
    }
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(kKeyMagic, kKeyMagicSize);
    const int32_t have = keys.lastKeyFrame() + 1;
    std::vector<uint8_t> payload;
    // The input's records are reused in turn: with 5 key frames in the input, output record 7
    // carries the payload of input record 2. One payload buffer serves all the reads.
    for (int k = 0; k < n; ++k) {
        KeyRecordHeader h;
        if (!keys.Read(k % have, h, payload)) return 1;
        // Only the number and the time are rewritten; the other header fields, the payload length
        // among them, stay as read, because the payload is written out unchanged.
        h.recordNo = static_cast<uint32_t>(k);
        h.pts = 90000u + static_cast<uint32_t>(k) * 45045u;  // two hours of key frames 0.5 s apart
        uint8_t head[kKeyHeaderSize];
        EncodeKeyRecordHeader(h, head);
        o.write(reinterpret_cast<const char*>(head), kKeyHeaderSize);
        o.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    }
    // The file ends with a record that holds the recording's path instead of a picture, marked by
    // its special pts value and numbered after the last key frame. Its length is 8: the seven
    // characters of the name and the closing zero byte that sizeof counts.
    KeyRecordHeader path;
    const char source[] = "show.ty";
    path.recordNo = static_cast<uint32_t>(n);
    path.pts = kKeyPtsSourcePath;
    path.length = sizeof source;
    uint8_t head[kKeyHeaderSize];
    EncodeKeyRecordHeader(path, head);
    o.write(reinterpret_cast<const char*>(head), kKeyHeaderSize);
    o.write(source, sizeof source);
    return o ? 0 : 1;
}

// Lets the editor run unattended: warnings go to stderr, questions are answered with no, and the
// file choosers return an empty name at once, so no dialog can hold up a timed round.
class NoPrompts : public EditorPrompts {
public:
    void Beep() override {}
    void Warn(const std::string& c, const std::string& t) override { std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str()); }
    void Inform(const std::string&, const std::string&) override {}
    Answer Ask(const std::string&, const std::string&) override { return Answer::kNo; }
    std::string ChooseOpenFile(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string ChooseSaveFile(const std::string&, const std::string&, const std::string&, const std::string&) override {
        return {};
    }
};

// What the window does with a shown key frame: the palette picture drawn.
void Draw(const Editor& e, const QList<QRgb>& palette, QImage& target) {
    // The image borrows the editor's screen bytes rather than copying them, so it may not outlive
    // them. The row length is passed explicitly because Qt otherwise expects rows aligned to 4
    // bytes, while these are exactly one picture width long.
    QImage img(e.screen().data(), e.pictureWidth(), e.pictureHeight(), e.pictureWidth(), QImage::Format_Indexed8);
    img.setColorTable(palette);
    QPainter p(&target);
    p.drawImage(0, 0, img.copy());
}

int Run(const char* path) {
    // Opening: the checks and the index pass.
    std::vector<double> open;
    int32_t last = -1;
    // Each round opens the file with a fresh KeyFrames, so no index is carried over from the round
    // before. The clock is read before the object goes out of scope, which keeps its destruction
    // out of the figure.
    for (int round = 0; round < 7; ++round) {
        KeyFrames keys;
        std::string message;
        auto a = Clock::now();
        if (!keys.Open(path, message)) {
            std::fprintf(stderr, "%s", message.c_str());
            return 1;
        }
        open.push_back(Ms(a, Clock::now()));
        last = keys.lastKeyFrame();
    }

    NoPrompts prompts;
    Editor editor(prompts);
    if (!editor.OpenKeyFile(path)) return 1;
    QList<QRgb> palette;
    for (const PaletteColour& c : ScreenPalette()) palette.push_back(qRgb(c.r, c.g, c.b));
    // Allocated once, outside the timed loops, so the figures hold the drawing but not the
    // creation of the target.
    QImage target(editor.pictureWidth() + 200, editor.pictureHeight(), QImage::Format_RGB32);

    // One key frame shown: jumps to key frames all over the file, each read, decoded, converted, drawn.
    std::vector<double> show;
    for (int i = 0; i < 200; ++i) {
        // Strides of 7919, wrapped at the number of key frames, scatter the jumps: with 7,200 key
        // frames the first ones are 0, 719, 1438 and 2157. As 7919 is prime, a file of more than
        // 200 key frames gets no repeats unless its count is a multiple of 7919.
        const int32_t k = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % (last + 1));
        auto a = Clock::now();
        editor.SliderMoved(k);
        Draw(editor, palette, target);
        show.push_back(Ms(a, Clock::now()));
    }
    // Stepping through 1,000 key frames, as the ">" button and the Right key do.
    std::vector<double> step;
    for (int round = 0; round < 3; ++round) {
        // Every round starts from the first key frame, and going back there happens before the
        // clock starts. One sample covers all 1,000 steps with their drawing, not a single step.
        editor.ShowFirst();
        auto a = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            editor.StepKeyFrames(1);
            Draw(editor, palette, target);
        }
        step.push_back(Ms(a, Clock::now()));
    }
    std::printf("key frames          %d (%dx%d)\n", last + 1, editor.pictureWidth(), editor.pictureHeight());
    std::printf("open (index pass)   %.1f ms median of %zu\n", Median(open), open.size());
    std::printf("show one key frame  %.2f ms median of %zu (read, decode, convert, draw)\n", Median(show), show.size());
    std::printf("step 1,000          %.0f ms median of %zu\n", Median(step), step.size());
    return 0;
}

int Group(const char* path) {
    KeyFrames keys;
    std::string message;
    if (!keys.Open(path, message)) {
        std::fprintf(stderr, "%s", message.c_str());
        return 1;
    }
    GroupReader reader;
    std::vector<double> read, decode;
    size_t pictures = 0, fields = 0;
    for (int i = 0; i < 30; ++i) {
        // Cycles through key frames 1 to last - 2, leaving out the first and the last two: with a
        // last index of 20, k runs from 1 to 18 and then starts again at 1. In a file whose last
        // index is 3 or less, max keeps the divisor at 1 and every round uses key frame 1.
        const int32_t k = 1 + i % std::max(1, keys.lastKeyFrame() - 2);
        KeyRecordHeader record;
        if (!keys.Record(k, record)) return 1;
        std::vector<GroupPicture> group;
        auto a = Clock::now();
        // The pictures come from the recording named in the key file, not from the key file
        // itself, so that recording has to be readable too.
        if (reader.ReadGroup(keys.SourcePath(), record, keys.badChunks(), group) != GroupReadResult::kOk) {
            std::fprintf(stderr, "key frame %d: the group cannot be read\n", k);
            return 1;
        }
        // Trimming counts towards the read time, since the second clock reading follows it; the
        // decode time then covers the trimmed group only.
        TrimGroup(group);
        auto b = Clock::now();
        FieldList list;
        if (!DecodeFields(group, list, message)) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
        auto c = Clock::now();
        read.push_back(Ms(a, b));
        decode.push_back(Ms(b, c));
        // The counts printed below are those of the last round, whereas the times are medians over
        // all 30 groups.
        pictures = group.size();
        fields = list.size();
    }
    std::printf("re-read one group   %.1f ms median of %zu (%zu pictures, trimmed)\n", Median(read), read.size(),
                pictures);
    std::printf("decode one group    %.1f ms median of %zu (%zu fields, %ux%u)\n", Median(decode), decode.size(), fields,
                keys.width(), keys.height());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A count that is not a number is taken as 0 by atoi, which gives a file holding only the
    // source path record. Wrong arguments exit with 2, failures inside a command with 1.
    if (argc == 5 && std::strcmp(argv[1], "make-long") == 0) return MakeLong(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return Run(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "group") == 0) return Group(argv[2]);
    std::fprintf(stderr, "usage: quillcut_bench make-long IN.key OUT.key N | run FILE.key | group FILE.key\n");
    return 2;
}
