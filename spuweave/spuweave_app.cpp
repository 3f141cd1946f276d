#include "spuweave/spuweave_app.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "common/bmp_file.h"
#include "common/input_stream.h"
#include "common/trace.h"
#include "spuweave/button_sector.h"
#include "spuweave/menu_mux.h"
#include "spuweave/sub_picture.h"

namespace velmora {

namespace {

constexpr int kExitBitmap = 1;
constexpr int kExitInput = -1;
constexpr int kExitOutput = -2;

// The whole video input. Regular files are read to their size; pipes
// ("stdin") to their end.
bool ReadVideo(FileStream& in, std::vector<uint8_t>& video) {
    try {
        const int64_t size = in.Size();
        if (size >= 0) {
            video.resize(static_cast<size_t>(size));
            return in.Read(video.data(), video.size()) == size;
        }
        constexpr size_t kStep = size_t{1} << 20;
        size_t used = 0;
        while (true) {
            video.resize(used + kStep);
            const int64_t got = in.Read(video.data() + used, kStep);
            if (got < 0 || in.readError()) return false;
            used += static_cast<size_t>(got);
            if (got == 0) break;
        }
        video.resize(used);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The program's messages go to the standard output, FileStream's own too.
class ConsoleReport : public JobReport {
public:
    void AppendLog(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
};

// Owns the output file while it is being written: a failed run removes
// the file it created rather than leave a broken menu stream behind.
class OutputFile {
public:
    ~OutputFile() {
        if (stream_.isOpen()) {
            stream_.Close();
            ::unlink(name_.c_str());
        }
    }
    bool Create(const std::string& name) {
        name_ = name;
        // Only the video input may be standard input; "stdin" here is a file.
        return stream_.Open(PlainFileName(name), "wbx") != 0;
    }
    int error() const { return stream_.lastError(); }
    bool Write(std::span<const uint8_t> bytes) {
        return stream_.Write(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
    }
    // Flushes and keeps the file; false (and the file removed) on a write error.
    bool Finish() {
        if (stream_.Close() != 0) {
            ::unlink(name_.c_str());
            return false;
        }
        return true;
    }

private:
    FileStream stream_;
    std::string name_;
};

}  // namespace

int RunSpuweave(int argc, char** argv) {
    std::vector<uint8_t> unit;
    try {
        unit.resize(kSubPictureBufferSize);
    } catch (const std::bad_alloc&) {
        std::fputs("ERROR: could not allocate space for sub-picture buffer!\n", stderr);
        if (argc >= 4) {
            std::fputs("ERROR: Setting up SubPict processor - Out of memory!!\n", stdout);
            return kExitBitmap;
        }
    }
    // Leading options, then the three file names as always: "-p" a PAL
    // menu (576 lines), "-b LEFT,TOP,RIGHT,BOTTOM" a button of the table a
    // DVD builder reads.
    bool pal = false;
    std::vector<const char*> buttonTexts;
    int first = 1;
    while (argc - first > 3) {
        const std::string_view opt = argv[first];
        if (opt == "-p") {
            pal = true;
            first += 1;
        } else if (opt == "-b" && argc - first > 4) {
            buttonTexts.push_back(argv[first + 1]);
            first += 2;
        } else {
            break;
        }
    }
    const uint32_t displayHeight = pal ? kDisplayHeightPal : kDisplayHeight;
    std::vector<ButtonRect> buttons;
    for (const char* text : buttonTexts) {
        const auto rect = ParseButtonRect(text, kDisplayWidth, displayHeight);
        if (!rect || buttons.size() == kMaxMenuButtons) {
            std::fprintf(stderr, "ERROR: Bad button '%s': LEFT,TOP,RIGHT,BOTTOM inside %ux%u, at most %zu buttons\n",
                         text, kDisplayWidth, displayHeight, kMaxMenuButtons);
            return kExitBitmap;
        }
        buttons.push_back(*rect);
    }
    if (argc - first != 3) {
        std::fputs("USAGE: Spuweave <in.m2v> <in.bmp> <out.mpg>\n", stdout);
        std::printf("  Version: %s\n", kSpuweaveVersion);
        return 0;
    }
    const std::string videoName = argv[first];
    const std::string bitmapName = argv[first + 1];
    const std::string outputName = argv[first + 2];

    ConsoleReport console;
    Trace trace(&console, 0);
    FileStream in;
    if (!in.Open(videoName, "rb", &trace)) {
        // FileStream reports a failed duplication of standard input itself.
        if (videoName != "stdin") {
            std::printf("errno = %d\n", in.lastError());
            std::printf("Cannot open the input file: %s\n", videoName.c_str());
        }
        return kExitInput;
    }

    OverlayCanvas canvas;
    const BitmapStatus bitmap = ReadOverlayBitmap(bitmapName, canvas, displayHeight);
    if (bitmap != BitmapStatus::kOk) {
        bool toStderr = true;
        const char* message = BitmapStatusMessage(bitmap, &toStderr);
        if (bitmap == BitmapStatus::kTooSmall && pal)
            message = "ERROR: The bitmap must be at least 720x576 pixels, stored bottom-up!\n";
        std::fputs(message, toStderr ? stderr : stdout);
        std::fputs("ERROR: Reading the bitmap file!\n", stdout);
        return kExitBitmap;
    }

    // Built before the output exists, so an oversized overlay leaves no file.
    size_t unitSize = 0;
    switch (BuildSubPictureUnit(canvas, unit, unitSize)) {
        case SubPictureStatus::kOk:
            break;
        case SubPictureStatus::kImageTooLarge:
            std::fputs("Error: RLE Image data too large!\n", stderr);
            return kExitBitmap;
        case SubPictureStatus::kUnitTooLarge:
            std::fputs("ERROR: Sub-Picture Image is too big for the buffer!\n", stderr);
            return kExitBitmap;
    }

    // Never replaces an existing file.
    OutputFile out;
    if (!out.Create(outputName)) {
        std::printf("errno = %d\n", out.error());
        std::printf("Cannot open the output file: %s\n", outputName.c_str());
        return kExitOutput;
    }

    std::vector<uint8_t> video;
    if (!ReadVideo(in, video)) {
        std::fputs("ERROR: Could not read the input data!\n", stdout);
        return kExitOutput;
    }
    in.Close();

    const PackSink sink = [&out](std::span<const uint8_t> pack) { return out.Write(pack); };
    std::vector<uint8_t> table;
    if (!buttons.empty()) table = ButtonSectorData(buttons, kMenuFirstPts);
    if (!WriteMenuStream(video, std::span(unit).first(unitSize), sink, &trace, table) || !out.Finish()) {
        std::printf("ERROR: Could not write the output file: %s\n", outputName.c_str());
        return kExitOutput;
    }
    return 0;
}

}  // namespace velmora
