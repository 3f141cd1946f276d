/*
 * Runs the windowless commands on a key file: a listing of its key frames, or one of them saved as
 * a bitmap. RunHeadless picks the command by the first argument and the exact argument count, and
 * both commands open the file through OpenKeys. The exit status is 0 on success, 1 when the work
 * fails and 2 for a wrong command line.
 */
#include "quillcut/core/headless.h"

#include <cinttypes>

#include "common/clock_time.h"
#include "common/scan_fields.h"
#include "quillcut/core/key_frame_bitmap.h"
#include "quillcut/core/key_frames.h"

namespace velmora::quillcut {

namespace {

constexpr const char* kUsage =
    "usage: quillcut [FILE.key]\n"
    "       quillcut --list FILE.key\n"
    "       quillcut --save-bitmap N OUT.bmp FILE.key\n";

// Damage found by the index pass is only reported here, one line per problem, and the file still
// counts as open. On failure the message loses its trailing line breaks, because the format adds
// its own.
bool OpenKeys(KeyFrames& keys, const std::string& path, std::FILE* err) {
    std::string message;
    if (keys.Open(path, message)) {
        for (const std::string& p : keys.problems()) std::fprintf(err, "quillcut: %s: %s\n", path.c_str(), p.c_str());
        return true;
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    std::fprintf(err, "quillcut: %s\n", message.c_str());
    return false;
}

int List(const std::string& path, std::FILE* out, std::FILE* err) {
    KeyFrames keys;
    if (!OpenKeys(keys, path, err)) return 1;
    KeyRecordHeader h;
    for (int32_t k = 0; k <= keys.lastKeyFrame(); ++k) {
        // Lines already printed stay printed, so status 1 can follow a partial list.
        if (!keys.Record(k, h)) {
            std::fprintf(err, "quillcut: key frame %d cannot be read\n", static_cast<int>(k));
            return 1;
        }
        std::fprintf(out, "%d %s %" PRIu32 " %" PRIu64 "\n", static_cast<int>(k), FormatClockTime(h.pts).c_str(),
                     h.length, h.chunkOffset());
    }
    return 0;
}

int SaveBitmap(const std::string& number, const std::string& bmp, const std::string& path, std::FILE* err) {
    int k = 0;
    int n = ScanFields(number, "%d", &k, 1);
    // The digit check turns away "-3", "+3" and "3x", which is why only the upper end of the range
    // is checked below.
    if (n != 1 || number.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(err, "quillcut: '%s' is not a key frame number\n%s", number.c_str(), kUsage);
        return 2;
    }
    KeyFrames keys;
    if (!OpenKeys(keys, path, err)) return 1;
    if (k > keys.lastKeyFrame()) {
        std::fprintf(err, "quillcut: %s has key frames 0 to %d\n", path.c_str(), static_cast<int>(keys.lastKeyFrame()));
        return 1;
    }
    Mpeg2Decoder decoder;
    std::string error;
    // A file of the user's is never replaced from the command line.
    if (!SaveKeyFrameBitmap(keys, decoder, k, bmp, ExistingFile::kKeep, error)) {
        std::fprintf(err, "quillcut: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// Only the first word counts: "--list" without a file is still headless and ends in the usage text
// with status 2, not in a window.
bool IsHeadless(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "--list" || args[0] == "--save-bitmap" || args[0] == "--help");
}

int RunHeadless(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() == 2 && args[0] == "--list") return List(args[1], out, err);
    if (args.size() == 4 && args[0] == "--save-bitmap") return SaveBitmap(args[1], args[2], args[3], err);
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(kUsage, out);
        return 0;
    }
    std::fputs(kUsage, err);
    return 2;
}

}  // namespace velmora::quillcut
