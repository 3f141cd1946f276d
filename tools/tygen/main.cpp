// tygen: synthesizes a ty recording and its manifest.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tygen/generator.h"

namespace {

const char* kUsage =
    "usage: tygen --family standalone|dtivo|series2 --audio mp2|ac3 --rate 29.97|25\n"
    "             --seconds N --seed S [--fault KIND[@SECONDS][:N]]... --out FILE\n"
    "Writes the ty recording FILE and its manifest FILE.json.\n"
    "  --sample-rate HZ   Layer II: 48000 or 32000 (Standalone: 32000 only)\n"
    "  --bitrate KBPS     Layer II: 192 or 160; AC-3: 384\n"
    "  --crc              Layer II frames with CRC protection\n"
    "  --pulldown         29.97 Hz: film pictures (24000/1001) with 3:2 pulldown field flags\n"
    "  --megabytes N      keep going until the ty stream is at least N MiB\n"
    "  --cache DIR        where encoded media is kept (default $TYGEN_CACHE or <build>/tygen-cache)\n"
    "  --clip N           seconds of media to encode (default 20); longer recordings loop it\n"
    "  --overwrite        replace FILE and FILE.json when they exist\n"
    "  --program LIST     a programme with advertising instead of the looped clip; sets the length:\n"
    "                     sN a show segment, aN a spot of N seconds (spots in a row are one break),\n"
    "                     e.g. a20,a15,s200,a30,s180; black silent frames between spots and breaks\n"
    "Faults: repeat-chunk foreign-chunk bad-chunk empty-chunk no-byte-count pts-reset\n"
    "        audio-hole audio-dup split-start-code mid-gop-start short-last-chunk tmf\n"
    "  @SECONDS places the fault; :N is a count (audio-hole frames, pts-reset seconds back,\n"
    "  split-start-code pictures, mid-gop-start pictures left out, tmf ty members).\n";

// Accepts the text only when strtod uses all of it and the value lies within lo and hi, both
// included. The range test is written in the negative so that NaN, for which both comparisons are
// false, is refused as well. `out` is left alone on failure.
bool Number(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora::tygen;
    GenOptions o;
    bool familySet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Steps `i` onto the option's value, which the loop then passes over; a missing value ends
        // the program with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tygen: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Does not return, so the branches below can go on after it without an else and no
        // half-parsed option reaches Generate.
        auto bad = [&](const char* v) {
            std::fprintf(stderr, "tygen: bad value for %s: %s\n", a.c_str(), v);
            std::exit(2);
        };
        // Number yields a double, so whole-number options pass through here and lose any fraction
        // in the cast: "--bitrate 192.9" becomes 192.
        double d = 0;
        if (a == "--family") {
            const char* v = value();
            if (!ParseFamily(v, o.family)) bad(v);
            familySet = true;
        } else if (a == "--audio") {
            std::string v = value();
            if (v == "mp2") o.audio = AudioCoding::kLayerII;
            else if (v == "ac3") o.audio = AudioCoding::kAc3;
            else bad(v.c_str());
        } else if (a == "--rate") {
            std::string v = value();
            if (v == "29.97") o.rate = VideoRate::k2997;
            else if (v == "25") o.rate = VideoRate::k25;
            else bad(v.c_str());
        } else if (a == "--seconds") {
            const char* v = value();
            if (!Number(v, 0.001, 1e6, o.seconds)) bad(v);
        } else if (a == "--program") {
            o.program = value();
        } else if (a == "--seed") {
            const char* v = value();
            // 1e15 lies below 2^53, so each whole seed up to the limit survives the trip through a
            // double exactly, and the same text gives the same recording.
            if (!Number(v, 0, 1e15, d)) bad(v);
            o.seed = static_cast<uint64_t>(d);
        } else if (a == "--sample-rate") {
            const char* v = value();
            if (!Number(v, 1, 1e6, d)) bad(v);
            o.sampleRate = static_cast<uint32_t>(d);
        } else if (a == "--bitrate") {
            const char* v = value();
            if (!Number(v, 1, 1e4, d)) bad(v);
            o.bitRate = static_cast<uint32_t>(d);
        } else if (a == "--crc") {
            o.crc = true;
        } else if (a == "--pulldown") {
            o.pulldown = true;
        } else if (a == "--megabytes") {
            const char* v = value();
            if (!Number(v, 1, 1e6, d)) bad(v);
            // The fraction is dropped before the shift: 1.5 becomes 1, then 1048576 bytes.
            o.minBytes = static_cast<uint64_t>(d) << 20;
        } else if (a == "--cache") {
            o.cacheDir = value();
        } else if (a == "--clip") {
            const char* v = value();
            if (!Number(v, 2, 600, d)) bad(v);
            o.clipSeconds = static_cast<uint32_t>(d);
        } else if (a == "--fault") {
            FaultRequest f;
            std::string error;
            // Requests are kept in command-line order, which matters later: faults given without a
            // time are spread over the recording in that order.
            if (!ParseFault(value(), f, &error)) {
                std::fprintf(stderr, "tygen: %s\n", error.c_str());
                return 2;
            }
            o.faults.push_back(f);
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--overwrite") {
            o.overwrite = true;
        } else {
            std::fprintf(stderr, "tygen: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // `familySet` tells a family chosen by the user from the value GenOptions starts with. The
    // other options have no such check here; ResolveOptions fills in or refuses values when
    // Generate runs.
    if (!familySet || o.out.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Manifest m;
    std::string error;
    // Status 1 means that generation failed, and this includes option combinations that
    // ResolveOptions refuses, such as AC-3 for a Standalone. Status 2 is kept for errors found
    // while reading the command line.
    if (!Generate(o, m, &error)) {
        std::fprintf(stderr, "tygen: %s\n", error.c_str());
        return 1;
    }
    // The values are taken from the manifest because Generate works on its own copy of the
    // options: `o` may still hold 0 for a sample rate or bit rate that was left to the default,
    // while `m` has the one used.
    std::printf("%s: %s, %s %u Hz %u kbit/s%s, %s Hz, %zu pictures, %zu audio frames, %llu chunks, %zu faults\n",
                o.out.c_str(), m.family.c_str(), m.audio.c_str(), m.sampleRate, m.bitRate, m.crc ? " CRC" : "",
                m.rate.c_str(), m.pictures.size(), m.audioFrames.size(), static_cast<unsigned long long>(m.chunkCount),
                m.faults.size());
    return 0;
}
