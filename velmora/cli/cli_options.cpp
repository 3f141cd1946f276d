/*
 * Turns the argument vector into a CliCommand and builds the help text. ParseCommandLine goes over
 * the words twice: a first pass settles which preferences file applies and copies it into the
 * settings, then a second pass lays each option on top, so the command line wins. Both passes look
 * options up in one table, which tells them whether the next word is a value. A refusal travels
 * back as false with the error string filled, and the caller decides how to show it, for instance
 * through UsageError.
 */
#include "velmora/cli/cli_options.h"

#include "velmora/cli/net_commands.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "velmora/output/transcode_modes.h"

namespace velmora {

namespace {

// The "1 to 64" message in ApplyOption and the --jobs line of the help text spell this number out,
// so change all three together.
constexpr int kMaxParallel = 64;

// Accepts plain decimal digits and nothing else. from_chars takes no blanks or sign for an
// unsigned type, so " 5", "+5" and "-1" fail. It stops at the first foreign character, so p == end
// refuses "12x" and "0x10". A number too big for 64 bits comes back as an error in ec. After a
// false return `out` may already hold a number above `max`, so callers must not use it.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out <= max;
}

struct OptionSpec {
    const char* shortName;
    const char* longName;
    bool takesValue;
};

// takesValue decides in both passes whether the following word is swallowed, so a wrong flag here
// shifts the reading of the rest of the line. A new entry also needs a branch in ApplyOption, or
// it is accepted without effect. --preferences and --no-preferences have no branch there because
// LoadCliPreferences has already acted on them.
const OptionSpec kOptions[] = {
    {"-h", "--help", false},        {"-o", "--output-dir", true}, {"-v", "--verbose", true},
    {"-t", "--text-files", false},  {"-s", "--start-chunk", true}, {"-n", "--chunk-limit", true},
    {nullptr, "--patch-audio", false}, {nullptr, "--no-patch-audio", false},
    {"-a", "--audio-ext", true},    {"-j", "--jobs", true},
    {nullptr, "--pack-size", true}, {nullptr, "--vcd", false},  {nullptr, "--ulead", false},
    {nullptr, "--no-text-files", false}, {nullptr, "--no-ulead", false},
    {nullptr, "--preferences", true}, {nullptr, "--no-preferences", false},
    {nullptr, "--transcode", true},
    {nullptr, "--ad-methods", true}, {nullptr, "--ad-black", true}, {nullptr, "--ad-silence", true},
    {nullptr, "--ad-exact", false},
};

// Matches whole words: abbreviations and joined forms such as "-v2" are not found, and "--jobs=4"
// must go through SplitOptionWord first. The null test on shortName is needed because comparing a
// std::string with a null pointer is undefined. The result points into the static table and stays
// valid.
const OptionSpec* FindOption(const std::string& word) {
    for (const OptionSpec& o : kOptions)
        if ((o.shortName != nullptr && word == o.shortName) || word == o.longName) return &o;
    return nullptr;
}

// Stores one option in `cmd`. The branches compare the long name, so "-o" and "--output-dir" meet
// in one place and messages show the long form. Each branch overwrites its field, so the last of
// several repeated options wins.
bool ApplyOption(const OptionSpec& o, const std::string& value, CliCommand& cmd, std::string& error) {
    std::string name = o.longName;
    uint64_t n = 0;
    // Returns false itself, so a branch can fill the message and leave with one `return bad(...)`.
    auto bad = [&](const char* what) {
        error = "invalid value for " + name + ": '" + value + "' (" + what + ")";
        return false;
    };
    if (name == "--help") {
        cmd.help = true;
    } else if (name == "--output-dir") {
        // The empty value has to be refused first, since back() on an empty string is undefined.
        // The slash added below turns "out" into "out/" and leaves "out/" alone, so a file name
        // can be appended directly.
        if (value.empty()) return bad("a directory");
        cmd.settings.outputDir = value;
        if (cmd.settings.outputDir.back() != '/') cmd.settings.outputDir += '/';
    } else if (name == "--verbose") {
        if (!ParseNumber(value, 3, n)) return bad("0 to 3");
        cmd.settings.verbose = static_cast<int>(n);
    } else if (name == "--text-files" || name == "--no-text-files") {
        // The --no- form exists so that the command line can switch off what the preferences file
        // switched on.
        cmd.settings.makeTextFiles = name == "--text-files";
    } else if (name == "--start-chunk") {
        if (!ParseNumber(value, std::numeric_limits<uint32_t>::max(), n)) return bad("a chunk count");
        cmd.settings.startChunk = static_cast<uint32_t>(n);
    } else if (name == "--chunk-limit") {
        if (!ParseNumber(value, std::numeric_limits<uint32_t>::max(), n)) return bad("a chunk count, 0 = none");
        cmd.settings.chunkLimit = static_cast<uint32_t>(n);
    } else if (name == "--patch-audio") {
        cmd.settings.patchAudio = true;
    } else if (name == "--no-patch-audio") {
        cmd.settings.patchAudio = false;
    } else if (name == "--audio-ext") {
        if (value != "m2a" && value != "mpa") return bad("m2a or mpa");
        cmd.settings.audioExt = value;
    } else if (name == "--pack-size") {
        if (value != "2048" && value != "2324") return bad("2048 or 2324");
        // --pack-size and --vcd write the same flag, so "--vcd --pack-size 2048" ends with it off.
        cmd.settings.altPackSize = value == "2324";
    } else if (name == "--vcd") {
        cmd.settings.altPackSize = true;
    } else if (name == "--ulead" || name == "--no-ulead") {
        cmd.settings.uleadFix = name == "--ulead";
    } else if (name == "--transcode") {
        // The bound follows kTranscodeModeCount, but the message and the help text name the range
        // as literals and must be updated with it.
        if (!ParseNumber(value, kTranscodeModeCount - 1, n)) return bad("0 to 8");
        cmd.settings.transcodeMode = static_cast<int>(n);
    } else if (name == "--ad-methods") {
        // The value is a sum of flags, such as 65 = 1 + 64. Zero would select no method at all, so
        // it is refused although it parses.
        if (!ParseNumber(value, 255, n) || n == 0) return bad("1 to 255, a sum of comskip's detection methods");
        cmd.adBreaks.methods = static_cast<int>(n);
    } else if (name == "--ad-black") {
        if (!ParseNumber(value, 255, n)) return bad("0 to 255");
        cmd.adBreaks.blackLevel = static_cast<int>(n);
    } else if (name == "--ad-silence") {
        if (!ParseNumber(value, 100000, n)) return bad("0 to 100000");
        cmd.adBreaks.silenceLevel = static_cast<int>(n);
    } else if (name == "--ad-exact") {
        cmd.adBreaks.exactEdges = true;
    } else if (name == "--jobs") {
        if (!ParseNumber(value, kMaxParallel, n) || n == 0) return bad("1 to 64");
        cmd.parallel = static_cast<int>(n);
    }
    return true;
}

// The preferences file the command line names (--preferences FILE, or none
// with --no-preferences), read before the options so that they win.
bool LoadCliPreferences(int argc, const char* const* argv, CliCommand& cmd, std::string& error) {
    // `path` and `named` together hold three cases: the default file, which may be missing; a file
    // the user named, which must be readable; and an empty path, which means read nothing. The
    // last preferences option on the line wins.
    std::string path = kPreferencesFileName;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Words after "--" are job or file names, so the scan stops where the main pass stops
        // taking options.
        if (word == "--") break;
        if (word == "--no-preferences") {
            path.clear();
            named = false;
        } else if (word == "--preferences" && i + 1 < argc) {
            // A "--preferences" at the very end does not get here. The main pass reports its
            // missing value.
            path = argv[++i];
            named = true;
        } else if (word.rfind("--preferences=", 0) == 0) {
            // "--preferences=" with nothing behind it leaves the path empty and so acts like
            // --no-preferences.
            path = word.substr(std::strlen("--preferences="));
            named = true;
        } else if (const OptionSpec* o = FindOption(word); o != nullptr && o->takesValue) {
            // In "-o --no-preferences" the second word is a directory name and must not be taken
            // for an option. A word like "--jobs=4" is not found in the table, so nothing is
            // skipped after it, which is right because its value is inline.
            ++i;  // its value is no option
        }
    }
    if (path.empty()) return true;
    // The read is tried in either case, and `named` is tested after a failure, so a missing
    // default file passes silently.
    if (!ReadPreferencesFile(path, cmd.prefs) && named) {
        error = "cannot read the preferences file: " + path;
        return false;
    }
    ApplyPreferences(cmd.prefs, cmd.settings);
    return true;
}

}  // namespace

// Splits long options at the first '=', so "--output-dir=a=b" gives the value "a=b". Short options
// are left whole, which makes "-o=x" an unknown option. inlineValue is set even for "--title=", so
// that an empty value is not replaced by the next word.
OptionWord SplitOptionWord(const std::string& word) {
    OptionWord opt{word, {}, false};
    size_t eq = word.find('=');
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
        opt.value = word.substr(eq + 1);
        opt.name.resize(eq);
        opt.inlineValue = true;
    }
    return opt;
}

// `i` is the caller's loop index. Moving it past the value keeps the loop from reading that word
// again as an option or file. The next word is taken whatever it looks like, so in "-o -v" the
// value is "-v".
bool TakeOptionValue(OptionWord& opt, bool takesValue, const char* longName, int argc, const char* const* argv,
                     int& i, std::string& error) {
    if (takesValue && !opt.inlineValue) {
        if (i + 1 >= argc) {
            error = "missing value for " + opt.name;
            return false;
        }
        opt.value = argv[++i];
    } else if (!takesValue && opt.inlineValue) {
        error = std::string(longName) + " takes no value";
        return false;
    }
    return true;
}

bool ParseCommandLine(int argc, const char* const* argv, CliCommand& cmd, std::string& error) {
    // Must run before the loop below, or the file would overwrite settings given as options.
    if (!LoadCliPreferences(argc, argv, cmd, error)) return false;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!optionsDone && word == "--") {
            // From here on a word starting with '-' can name a file. A second "--" is no longer
            // special and is taken as a job or file name.
            optionsDone = true;
            continue;
        }
        // The size test lets a lone "-" through as an ordinary word.
        if (!optionsDone && word.size() > 1 && word[0] == '-') {
            OptionWord opt = SplitOptionWord(word);
            const OptionSpec* o = FindOption(opt.name);
            if (o == nullptr) {
                error = "unknown option: " + opt.name;
                return false;
            }
            if (!TakeOptionValue(opt, o->takesValue, o->longName, argc, argv, i, error)) return false;
            if (!ApplyOption(*o, opt.value, cmd, error)) return false;
            continue;
        }
        // The first word that is no option names the job and the later ones are files. Options may
        // stand before, between or after them.
        if (cmd.job == nullptr) {
            cmd.job = FindJob(word);
            // A job that is listed but not available is refused like an unknown one. The pointer
            // is reset so that a failed parse leaves no unusable job in `cmd`.
            if (cmd.job == nullptr || !cmd.job->available) {
                error = "unknown job: " + word;
                cmd.job = nullptr;
                return false;
            }
            continue;
        }
        cmd.files.push_back(word);
    }
    // Help needs neither job nor file, so it is tested before those checks. It comes after the
    // loop, so a bad option beside --help is still an error.
    if (cmd.help) return true;
    if (cmd.job == nullptr) {
        error = "no job given";
        return false;
    }
    if (cmd.files.empty()) {
        error = "no input file given";
        return false;
    }
    return true;
}

namespace {

// A menu entry as a terminal user reads it: no mnemonic marks, no indent.
std::string PlainMenuText(const char* menuText) {
    // The out.empty() test limits the space rule to the indent: "  &Join files" becomes "Join
    // files", with the inner space kept.
    std::string out;
    for (const char* p = menuText; *p != '\0'; ++p)
        if (*p != '&' && !(out.empty() && *p == ' ')) out += *p;
    return out;
}

}  // namespace

int UsageError(const std::string& error) {
    std::fprintf(stderr, "velmora-cli: %s\nTry 'velmora-cli --help'.\n", error.c_str());
    return 2;
}

std::string HelpText() {
    std::string text =
        "Usage: velmora-cli JOB [options] FILE...\n"
        "       velmora-cli --help\n"
        "\n"
        "Turns TiVo recordings (ty streams, .tmf containers) into standard MPEG-2.\n"
        "Each FILE is processed on its own; outputs never overwrite existing files\n"
        "(a taken name moves on to NAME-1, NAME-2, ...). A cut file NAME.cut beside\n"
        "the input (or in the output directory) leaves its stretches out.\n"
        "\n"
        "Jobs:\n";
    for (const JobInfo& j : AllJobs()) {
        // Leaves out the jobs that ParseCommandLine would refuse.
        if (!j.available) continue;
        std::string line = "  ";
        line += j.cliName;
        // Pads indent and name to a 14-character column where the help starts. A name longer than
        // 12 characters would be cut here.
        line.resize(14, ' ');
        line += j.help;
        if (j.menuText != nullptr) {
            line += "\n              (the \"";
            line += PlainMenuText(j.menuText);
            line += "\" job of the main window)";
        }
        text += line + "\n";
    }
    text += NetHelpText();
    text +=
        "\n"
        "Options:\n"
        "  -o, --output-dir DIR   write the outputs into DIR (default: beside each input)\n"
        "  -v, --verbose N        verbose level 0-3 of the job log (default 0)\n"
        "  -t, --text-files       also copy each job's log into a .txt file beside its outputs\n"
        "      --no-text-files    no .txt files (when the preferences ask for them)\n"
        "  -s, --start-chunk N    initial jump: start N chunks (N x 131072 bytes) into the input\n"
        "  -n, --chunk-limit N    length: stop when the chunk counter, which counts the ten\n"
        "                         analysis chunks first, reaches N (default 0 = no limit)\n"
        "      --patch-audio      fill Layer II audio holes with silent frames";
    // The mark is taken from a fresh Settings, so the help follows the struct's default. The text
    // block above ends without a line break to leave room for it.
    bool patchDefault = Settings{}.patchAudio;
    text += patchDefault ? " (default)\n" : "\n";
    text += "      --no-patch-audio   leave audio holes as they are";
    text += patchDefault ? "\n" : " (default)\n";
    text +=
        "  -a, --audio-ext EXT    extension of the audio file: m2a (default) or mpa\n"
        "  -j, --jobs N           process N files at once (1-64, default 1); each file's log\n"
        "                         is then printed whole when it is done, in input order\n"
        "      --pack-size N      multiplex jobs: pack size 2048 (default) or 2324\n"
        "      --vcd              the same as --pack-size 2324 (VCD/SVCD mux output)\n"
        "      --ulead            split-mux: the ULead Tools fix\n"
        "      --no-ulead         split-mux: no ULead Tools fix (the default)\n"
        "      --transcode N      re-encode the audio (default 0: as it is):\n"
        "                         1-3  Layer II 44.1 kHz, 160/192/224 kbit/s; not for VOB\n"
        "                         4-6  Layer II 48 kHz, 160/192/224 kbit/s\n"
        "                         7    AC-3 48 kHz, 384 kbit/s\n"
        "                         8    as 7, but AC-3 audio stays as it is\n"
        "      --ad-methods N     adbreaks: comskip's detection methods, a sum of 1 black frames,\n"
        "                         2 logo, 4 scene changes, 64 silence (default 65, from\n"
        "                         velmora-comskip.ini beside the program)\n"
        "      --ad-black N       adbreaks: a frame whose average brightness is at most N is black\n"
        "      --ad-silence N     adbreaks: a frame whose volume is at most N is silent\n"
        "      --ad-exact         adbreaks: cut edges at the break's own pictures (re-encoded\n"
        "                         by mux and vob), not moved inward onto key frames\n"
        "      --preferences FILE read the settings from FILE instead of ./Velmora.ini\n"
        "      --no-preferences   read no preferences file: every setting at its default\n"
        "  -h, --help             this text\n"
        "\n"
        "Settings not given on the command line come from Velmora.ini in the current\n"
        "directory, the file the main window keeps (output directory, text files, pack\n"
        "size, ULead fix, audio holes, audio extension, transcoding mode); options given\n"
        "here win.\n"
        "\n"
        "The job log goes to standard output. On a terminal, standard error shows a\n"
        "progress line (MB done, MB/s, time left).\n"
        "Exit status: 0 when every file was processed, 1 when any failed, 2 for a bad\n"
        "command line.\n";
    return text;
}

}  // namespace velmora
