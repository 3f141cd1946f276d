/*
 * Reads the whole bitmap into memory, converts it once, then writes the stream header followed by
 * the same picture format.frames times, each behind a frame header. The output is opened after the
 * conversion has succeeded, so a refused bitmap creates no file. Each failing stage prints to
 * stderr and returns its own exit code.
 */
#include "tools/tessary/tessary_app.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/bmp_file.h"
#include "common/input_stream.h"
#include "tools/tessary/bmp_to_yuv.h"

namespace velmora {

namespace {

constexpr uint64_t kMaxBitmapFile = uint64_t{64} << 20;

// A short write counts as a failure, since the result must equal the full size.
bool WriteAll(FileStream& out, const void* data, size_t size) {
    return out.Write(data, size) == static_cast<int64_t>(size);
}

}  // namespace

int RunTessary(int argc, char** argv) {
    // "-p" first: a 720x576 bitmap and a PAL (25 Hz) stream.
    const bool pal = argc == 4 && std::strcmp(argv[1], "-p") == 0;
    // argc includes the program name, so 3 means two file names; 4 is accepted just when the first
    // argument is -p.
    if (argc != 3 && !pal) {
        std::fputs("USAGE: tessary <in.bmp> <out.yuv>\n", stderr);
        return 1;
    }
    const TvFormat& format = pal ? kTessaryPal : kTessaryNtsc;
    const std::string inName = argv[pal ? 2 : 1];
    const std::string outName = argv[pal ? 3 : 2];

    std::vector<uint8_t> file;
    int err = 0;
    switch (ReadWholeFile(inName, file, kMaxBitmapFile, &err)) {
        case FileReadResult::kOk:
            break;
        case FileReadResult::kTooLarge:
            std::fprintf(stderr, "ERROR: The bitmap file is too large: %s\n", inName.c_str());
            return 2;
        case FileReadResult::kCannotOpen:
        case FileReadResult::kShortRead:
            std::fprintf(stderr, "ERROR: Cannot read the bitmap file %s: %s\n", inName.c_str(), std::strerror(err));
            return 2;
    }
    std::vector<uint8_t> frame;
    const TessaryStatus status = BmpToYuvFrame(file, frame, format);
    if (status != TessaryStatus::kOk) {
        std::fputs(TessaryStatusMessage(status, format), stderr);
        return 2;
    }

    // Never replaces an existing file; a failed write removes what it created.
    FileStream out;
    if (!out.Open(PlainFileName(outName), "wbx")) {
        std::fprintf(stderr, "ERROR: Cannot create the output file %s: %s\n", outName.c_str(),
                     std::strerror(out.lastError()));
        return 3;
    }
    bool ok = WriteAll(out, format.streamHeader, std::strlen(format.streamHeader));
    // The first failed write ends the loop through ok. For NTSC each of the 15 passes adds 6 +
    // 518400 bytes.
    for (int i = 0; ok && i < format.frames; ++i) {
        ok = WriteAll(out, kTessaryFrameHeader, std::strlen(kTessaryFrameHeader)) &&
             WriteAll(out, frame.data(), frame.size());
    }
    // Closing can report an error that the buffered writes did not, so it counts even when they
    // all succeeded.
    if (out.Close() != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "ERROR: Could not write the output file %s: %s\n", outName.c_str(),
                     std::strerror(out.lastError()));
        ::unlink(outName.c_str());
        return 3;
    }
    return 0;
}

}  // namespace velmora
