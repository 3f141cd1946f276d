/*
 * Runs the jobs that talk to a TiVo from the command line. One table of command words and options
 * drives recognition, parsing and part of the help. RunNetCommand finds the entry, parses the
 * arguments into Parsed, answers help and addresses at once, then merges preferences with the
 * given options and hands over to one Run function per job. The list, delete and get jobs begin by
 * reading the show list, which supplies the records they print, delete or name files by. The get
 * and start-server jobs also watch for stop signals through atomic flags that the working code
 * polls.
 */
#include "velmora/cli/net_commands.h"
#include "velmora/cli/cli_options.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "velmora/cli/console.h"
#include "velmora/cli/stop_signal.h"
#include "velmora/jobs/preferences.h"
#include "velmora/jobs/transfer_job.h"
#include "velmora/net/dravend_client.h"
#include "velmora/net/local_addresses.h"
#include "velmora/net/show_order.h"
#include "velmora/net/telnet_session.h"

namespace velmora {

namespace {

// One accepted option. shortName may be null, longName may not: Parse compares it unchecked and
// uses it as the key under which the value is stored.
struct NetOption {
    const char* shortName;
    const char* longName;
    bool takesValue;
};

// One row of the command table. The word selects the job in RunNetCommand, while args and help are
// only text for the usage output.
struct NetCommand {
    const char* word;
    const char* args;  // what follows the options in the usage line
    const char* help;
    std::vector<NetOption> options;
};

// The table is built on the first call and lives until the process ends, so the pointers and
// references that FindCommand and OptionsOf hand out stay valid.
const std::vector<NetCommand>& Commands() {
    static const NetOption kServer[] = {{nullptr, "--tivo", true}, {nullptr, "--port", true}};
    // Puts the options shared by the TiVo jobs in front of a job's own. The addresses entry does
    // without it, since that job contacts no TiVo and so takes only help.
    auto with = [](std::vector<NetOption> extra) {
        std::vector<NetOption> all(std::begin(kServer), std::end(kServer));
        all.push_back({"-h", "--help", false});
        all.push_back({"-v", "--verbose", true});
        all.push_back({nullptr, "--preferences", true});
        all.push_back({nullptr, "--no-preferences", false});
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    static const std::vector<NetCommand> commands = {
        {"list", "[--sort ORDER]", "the TiVo's show list, one line per show",
         with({{nullptr, "--sort", true}})},
        {"get", "[options] FSID... | --all", "fetch shows: stored as .ty files or processed as they arrive",
         with({{nullptr, "--mode", true},
               {nullptr, "--sockets", true},
               {nullptr, "--local-address", true},
               {nullptr, "--use-spaces", false},
               {nullptr, "--use-day", false},
               {nullptr, "--use-date", false},
               {nullptr, "--use-station", false},
               {nullptr, "--auto-key", false},
               {"-o", "--output-dir", true},
               {"-n", "--chunk-limit", true},
               {nullptr, "--vcd", false},
               {"-t", "--text-files", false},
               {nullptr, "--all", false},
               {nullptr, "--stall-seconds", true}})},
        {"get-parts", "[get's options] FSID/FSID/...", "fetch the listed parts of a recording as one transfer",
         {}},
        {"delete", "FSID...", "delete shows on the TiVo; prints its reply and the list afterwards", with({})},
        {"start-server", "[options]", "start the TiVo's server over telnet and show what it prints",
         with({{nullptr, "--telnet-port", true},
               {nullptr, "--script", true},
               {nullptr, "--prompt", true},
               {nullptr, "--seconds", true}})},
        {"addresses", "", "this machine's addresses the TiVo can call back on", {{"-h", "--help", false}}},
    };
    return commands;
}

// Exact match only, with no abbreviations. Null means the word is not one of these jobs, which is
// what IsNetCommand tests.
const NetCommand* FindCommand(const std::string& word) {
    for (const NetCommand& c : Commands())
        if (word == c.word) return &c;
    return nullptr;
}

// get-parts takes get's options.
const NetCommand& OptionsOf(const NetCommand& c) {
    // The result for get is dereferenced without a test, so the table must keep an entry with
    // exactly that word. The empty option list of get-parts is never consulted.
    return std::strcmp(c.word, "get-parts") == 0 ? *FindCommand("get") : c;
}

// The outcome of Parse. Since a flag is stored with an empty value, has() is the way to test for
// one; get() returns the fallback only when the option was not given, not when its value is empty.
struct Parsed {
    std::map<std::string, std::string> values;  // long name -> value ("" for flags)
    std::vector<std::string> words;
    bool has(const char* name) const { return values.count(name) != 0; }
    std::string get(const char* name, const std::string& fallback = "") const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

// Sorts the arguments into options and plain words. It starts at 2 because argv[0] is the program
// and argv[1] the command word. On failure `error` is set and `out` may already hold the options
// before the bad one.
bool Parse(const NetCommand& command, int argc, const char* const* argv, Parsed& out, std::string& error) {
    const auto& options = OptionsOf(command).options;
    bool done = false;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        // The first \"--\" ends the options and is dropped; a second one is then kept as a plain
        // word.
        if (!done && word == "--") {
            done = true;
            continue;
        }
        // A lone \"-\" or an empty argument is too short to be an option and counts as a plain
        // word.
        if (done || word.size() < 2 || word[0] != '-') {
            out.words.push_back(word);
            continue;
        }
        OptionWord opt = SplitOptionWord(word);
        const NetOption* o = nullptr;
        for (const NetOption& c : options)
            if ((c.shortName != nullptr && opt.name == c.shortName) || opt.name == c.longName) o = &c;
        if (o == nullptr) {
            error = "unknown option for " + std::string(command.word) + ": " + opt.name;
            return false;
        }
        if (!TakeOptionValue(opt, o->takesValue, o->longName, argc, argv, i, error)) return false;
        // Stored under the long name whichever form was typed, so -o and --output-dir are read
        // alike later. An option given twice keeps its last value.
        out.values[o->longName] = opt.value;
    }
    return true;
}

// Accepts decimal digits only, over the whole text: \"12x\", \"-1\", \" 5\" and \"\" all fail. The
// value is stored before the comparison with max, so \"70000\" with max 65535 returns false yet
// leaves 70000 in `out`; callers use it only after true. There is no lower bound, so callers that
// refuse 0 test for it themselves.
bool Number(const std::string& text, uint64_t max, uint64_t& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && p == text.data() + text.size() && out <= max;
}

// The log of the list and delete jobs; list writes it to standard error so
// standard output holds only the list.
class StreamReport : public JobReport {
public:
    explicit StreamReport(std::FILE* to) : to_(to) {}
    void AppendLog(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), to_); }

private:
    // Borrowed, not owned: the stream is never closed here and must outlive the report.
    std::FILE* to_;
};

// Velmora.ini of the current directory, --preferences FILE or none; the
// options given win over what it holds. False with `error` when a named
// file cannot be read.
bool LoadPreferences(const Parsed& p, Preferences& prefs, bool& read, std::string& error) {
    read = false;
    if (p.has("--no-preferences")) return true;
    std::string path = p.get("--preferences", kPreferencesFileName);
    read = ReadPreferencesFile(path, prefs);
    // A missing file is an error only if it was named on the command line. Without the default
    // file the job goes on with `read` false and the preferences as constructed.
    if (!read && p.has("--preferences")) {
        error = "cannot read the preferences file: " + path;
        return false;
    }
    return true;
}

// Fills in the server from the options, then the preferences. Port and stall time keep the values
// TivoServer starts with unless an option replaces them.
bool ServerOf(const Parsed& p, const Preferences& prefs, bool prefsRead, TivoServer& server, std::string& error) {
    // The address from the preferences counts only if a file was read. An explicitly empty --tivo
    // does not fall back to it and ends in the error below.
    server.host = p.get("--tivo", prefsRead ? prefs.tivoAddress : "");
    if (server.host.empty()) {
        error = "--tivo HOST is required (the TiVo's address or name; or ADDR: in Velmora.ini)";
        return false;
    }
    uint64_t n = 0;
    if (p.has("--port")) {
        if (!Number(p.get("--port"), 65535, n) || n == 0) {
            error = "invalid value for --port: '" + p.get("--port") + "' (1 to 65535)";
            return false;
        }
        server.port = static_cast<uint16_t>(n);
    }
    // Only get and get-parts have this option in their table; for the other jobs has() is false
    // here because Parse would have refused it.
    if (p.has("--stall-seconds")) {
        if (!Number(p.get("--stall-seconds"), 3600, n) || n == 0) {
            error = "invalid value for --stall-seconds: '" + p.get("--stall-seconds") + "' (1 to 3600)";
            return false;
        }
        server.stallSeconds = static_cast<int>(n);
    }
    return true;
}

// Leaves `verbose` as the caller set it when the option is absent. Unlike the port, 0 is a valid
// value here.
bool VerboseOf(const Parsed& p, int& verbose, std::string& error) {
    uint64_t n = 0;
    if (!p.has("--verbose")) return true;
    if (!Number(p.get("--verbose"), 3, n)) {
        error = "invalid value for --verbose: '" + p.get("--verbose") + "' (0 to 3)";
        return false;
    }
    verbose = static_cast<int>(n);
    return true;
}

// Both the sort name and stray arguments are checked before the TiVo is contacted, so a bad
// command line costs no connection.
int RunList(const Parsed& p, const TivoServer& server, int verbose) {
    ShowOrder order = ShowOrder::kDateAscending;
    bool sort = false;
    if (p.has("--sort")) {
        auto o = ShowOrderByName(p.get("--sort"));
        if (!o) return UsageError("invalid value for --sort: '" + p.get("--sort") +
                                  "' (date, date-desc, day, title, episode, length or station)");
        order = *o;
        sort = true;
    }
    if (!p.words.empty()) return UsageError("list takes no arguments: " + p.words.front());
    StreamReport report(stderr);
    Trace log(&report, verbose);
    ShowTable table;
    if (ReadShowList(server, table, log) != 0) return 1;
    // Without --sort the table keeps the order in which it was read; the initial value of `order`
    // is then not used.
    if (sort) SortShows(table, order);
    for (const ShowRecord& s : table.shows) std::printf("%s\n", ListLine(s).c_str());
    if (!table.complete()) std::fprintf(stderr, "velmora-cli: the show list is incomplete (see above)\n");
    // An incomplete list is still printed, but the exit status 1 lets a script tell it from a full
    // one.
    return table.complete() ? 0 : 1;
}

// The show of the list with that FSID (the last one, should two share it).
const ShowRecord* ShowWithFsid(const ShowTable& table, const std::string& fsid) {
    // The result points into the table, so the table must outlive it and its shows must not be
    // changed or reordered meanwhile.
    const ShowRecord* found = nullptr;
    for (const ShowRecord& s : table.shows)
        if (s.FSID == fsid) found = &s;
    return found;
}

// Every FSID is looked up before DeleteShows is called, so one unknown FSID among several ends the
// job with nothing deleted.
int RunDelete(const Parsed& p, const TivoServer& server, int verbose) {
    if (p.words.empty()) return UsageError("delete needs the FSIDs of the shows to delete");
    StreamReport report(stdout);
    Trace log(&report, verbose);
    ShowTable table;
    if (ReadShowList(server, table, log) != 0) return 1;
    std::vector<const ShowRecord*> chosen;
    for (const std::string& fsid : p.words) {
        const ShowRecord* found = ShowWithFsid(table, fsid);
        if (found == nullptr) {
            std::fprintf(stderr, "velmora-cli: no show with FSID %s in the list; nothing deleted\n", fsid.c_str());
            return 1;
        }
        chosen.push_back(found);
    }
    // A table of its own for the list read afterwards: `chosen` still points into the first one
    // during the call.
    ShowTable after;
    if (DeleteShows(server, chosen, after, log) != 0) return 1;
    for (const ShowRecord& s : after.shows) std::printf("%s\n", ListLine(s).c_str());
    return 0;
}

// Serves get and, with `parts` set, get-parts. It settles the options first, then reads the show
// list, turns the request into items, and transfers them one after another. Bad options therefore
// return before any connection is made.
int RunGet(const Parsed& p, const Preferences& prefs, const TivoServer& server, int verbose, bool parts) {
    TransferJob job;
    job.request.server = server;
    ApplyPreferences(prefs, job.settings);
    job.settings.verbose = verbose;
    // The mode from the preferences is turned into the word --mode would take, so both sources go
    // through the one chain of comparisons below. A multiplex preference with no container gives
    // \"multiplex\", with MP4 \"mp4\", and with another container \"mkv\".
    const char* modeName = prefs.networkMode == NetworkMode::kVSplit ? "vsplit" : "tystream";
    if (prefs.networkMode == NetworkMode::kMultiplex) {
        modeName = !prefs.networkContainer                          ? "multiplex"
                   : *prefs.networkContainer == ContainerKind::kMp4 ? "mp4"
                                                                    : "mkv";
    }
    std::string mode = p.get("--mode", modeName);
    if (mode == "tystream")
        job.mode = NetworkMode::kTyStream;
    else if (mode == "vsplit")
        job.mode = NetworkMode::kVSplit;
    else if (mode == "multiplex")
        job.mode = NetworkMode::kMultiplex;
    else if (mode == "mkv" || mode == "mp4") {
        // mkv and mp4 are multiplex mode plus a container. Plain multiplex leaves the container as
        // TransferJob starts it.
        job.mode = NetworkMode::kMultiplex;
        job.container = mode == "mkv" ? ContainerKind::kMatroska : ContainerKind::kMp4;
    } else
        return UsageError("invalid value for --mode: '" + mode + "' (tystream, vsplit, multiplex, mkv or mp4)");
    // Kept as text so that the preference and the option pass the same test; \"01\" or \"2 \" is
    // refused.
    std::string sockets = p.get("--sockets", prefs.doubleSocket ? "2" : "1");
    if (sockets != "1" && sockets != "2") return UsageError("invalid value for --sockets: '" + sockets + "' (1 or 2)");
    job.request.stream.mode = sockets == "1" ? SocketMode::kOneConnection : SocketMode::kTwoConnections;
    job.request.stream.localAddress = p.get("--local-address", prefs.localIp);
    // The naming options can only add to the preferences: each is on if either source asks for it.
    // Turning one off that the file turns on takes --no-preferences or another file.
    job.request.naming = {prefs.useSpace || p.has("--use-spaces"), prefs.useDay || p.has("--use-day"),
                          prefs.useDate || p.has("--use-date"), prefs.useStation || p.has("--use-station")};
    job.autoKeyFiles = prefs.autoKeys || p.has("--auto-key");
    if (p.has("--text-files")) job.settings.makeTextFiles = true;
    if (p.has("--vcd")) job.settings.altPackSize = true;
    uint64_t n = 0;
    if (p.has("--chunk-limit")) {
        // The bound is the largest 32-bit value, so the cast below cannot cut anything off.
        if (!Number(p.get("--chunk-limit"), 0xFFFFFFFFu, n)) return UsageError("invalid value for --chunk-limit");
        job.settings.chunkLimit = static_cast<uint32_t>(n);
    }
    if (p.has("--output-dir")) {
        std::string dir = p.get("--output-dir");
        if (dir.empty()) return UsageError("invalid value for --output-dir");
        // With the slash in place access() also fails for a plain file: \"/tmp/a.ty/\" is not a
        // directory. A path that already ends in a slash is left alone.
        if (dir.back() != '/') dir += '/';
        if (access(dir.c_str(), W_OK) != 0)
            return UsageError("the output directory does not exist or cannot be written: " + dir);
        job.request.outputDir = dir;
    }
    job.settings.outputDir = job.request.outputDir;  // the preferences' OUTDIR is for file jobs
    if (parts && (p.words.size() != 1 || p.has("--all")))
        return UsageError("get-parts needs one FSID list such as 1234/1236");
    // Exactly one of the two must be given. With neither, both sides are true; with both, both are
    // false; either way they are equal and the call is refused. With FSIDs alone it is false ==
    // true, and the job goes on.
    if (!parts && p.words.empty() == !p.has("--all")) return UsageError("get needs FSIDs or --all (not both)");

    // The shows come from the list, which gives their names and sizes.
    StreamReport listReport(stdout);
    Trace listLog(&listReport, verbose);
    ShowTable table;
    if (ReadShowList(server, table, listLog) != 0) return 1;
    // One transfer: the show record and the '/'-joined FSIDs to fetch for it. The record is a
    // copy, so it does not depend on the table.
    struct Item {
        ShowRecord show;
        std::string fsids;
    };
    std::vector<Item> items;
    if (parts) {
        std::string list = p.words.front();
        // \"1234/1236\" gives \"1234\". With no slash, find returns npos and substr takes the
        // whole text.
        std::string first = list.substr(0, list.find('/'));
        Item item{{}, list};
        // The title for the case that no show in the list contains the first part.
        item.show.Title = "parts";
        // Slashes around both sides make only whole FSIDs match: \"/1234/1236/\" contains
        // \"/1234/\" but not \"/123/\". The FSIDs to fetch stay those given, whatever show is
        // matched, and the last match wins.
        for (const ShowRecord& s : table.shows)
            if (("/" + s.TyStream + "/").find("/" + first + "/") != std::string::npos) item.show = s;
        items.push_back(item);
    } else if (p.has("--all")) {
        // TyStream, not FSID, is what gets requested: it can name several parts joined by '/'.
        for (const ShowRecord& s : table.shows) items.push_back({s, s.TyStream});
    } else {
        for (const std::string& fsid : p.words) {
            const ShowRecord* found = ShowWithFsid(table, fsid);
            if (found == nullptr) {
                std::fprintf(stderr, "velmora-cli: no show with FSID %s in the list\n", fsid.c_str());
                return 1;
            }
            items.push_back({*found, found->TyStream});
        }
    }

    std::vector<uint64_t> sizes;
    // Takes the leading number of TotalSize as mebibytes and shifts it into bytes, so 700 becomes
    // 734003200. Negative numbers are raised to 0 first, since the cast to unsigned would make
    // them huge.
    for (const Item& i : items) sizes.push_back(static_cast<uint64_t>(std::max(0LL, LeadingNumber(i.show.TotalSize))) << 20);
    Console console(false, sizes);
    // Declared before the watch, so it is destroyed after it: the watcher thread, which writes to
    // it, has been joined by then.
    std::atomic<bool> running{true};
    StopSignalWatch watch([&] { running = false; });
    int failed = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // Keeps a stop that came during one transfer from starting the next; the running transfer
        // gets the same flag.
        if (!running.load()) break;
        // One job object serves all the items; only the FSIDs change from one transfer to the
        // next.
        job.request.fsids = items[i].fsids;
        TransferResult r = RunTransfer(job, items[i].show, console.ReportFor(i), running);
        console.ItemDone(i);
        // A failure is counted and reported, but the remaining shows are still tried.
        if (!TransferSucceeded(r.status)) {
            ++failed;
            std::fprintf(stderr, "velmora-cli: %s: %s\n", r.path.empty() ? items[i].fsids.c_str() : r.path.c_str(),
                         TransferStatusText(r.status));
        }
    }
    console.Finish();
    // A stop gives 1 even if every transfer that ran succeeded, since shows may have been left
    // out.
    if (!running.load()) {
        std::fprintf(stderr, "velmora-cli: stopped\n");
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

// Prints the server output as the output window shows it: each line once
// it is finished (a line redrawn with carriage returns shows in its last
// form), the unfinished last line at the end.
class ConsoleTelnetView : public TelnetView {
public:
    void Alert(std::string_view caption, std::string_view text) override {
        // A string_view need not end in a null character, so the lengths are passed as precisions.
        std::fprintf(stderr, "velmora-cli: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
        alerted = true;
    }
    bool alerted = false;
};

// Runs the telnet session on a second thread while this one waits for its end, a stop signal or
// the time limit. It returns 0 only if the session reported a start and was then closed from this
// side.
int RunStartServer(const Parsed& p, const Preferences& prefs, const std::string& host, int verbose) {
    if (!p.words.empty()) return UsageError("start-server takes no arguments: " + p.words.front());
    TelnetConfig config;
    config.host = host;
    config.verbose = verbose;
    config.executeString = prefs.serverScript;
    config.prompt = prefs.serverPrompt;
    uint64_t n = 0;
    if (p.has("--telnet-port")) {
        if (!Number(p.get("--telnet-port"), 65535, n) || n == 0) return UsageError("invalid value for --telnet-port");
        config.port = static_cast<uint16_t>(n);
    }
    if (p.has("--script")) config.executeString = p.get("--script");
    // Checked after the option has been applied, so a script from the preferences is held to the
    // same limit.
    if (config.executeString.size() > 1023) return UsageError("--script is longer than 1023 characters");
    config.prompt = p.get("--prompt", config.prompt);
    // 0 means no time limit, whether --seconds is absent or given as 0.
    int seconds = 0;
    if (p.has("--seconds")) {
        if (!Number(p.get("--seconds"), 1000000, n)) return UsageError("invalid value for --seconds");
        seconds = static_cast<int>(n);
    }
    ConsoleTelnetView view;
    TelnetSession session(config, view);
    // Set before the session runs, so no finished line is missed. The flush makes each line appear
    // at once even when standard output is a pipe or a file, where it would otherwise be held in a
    // buffer.
    session.output().setLineFinished([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    std::atomic<bool> running{true};
    std::atomic<bool> userStop{false};
    // Needs no atomic: the telnet thread writes it and this thread reads it only after the join.
    bool started = false;
    {
        // Separate from `running` so that the two endings can be told apart: the watcher clears
        // only this one, and the loop then sets userStop. If `running` turns false first, the
        // session ended by itself.
        std::atomic<bool> watched{true};
        // The time limit goes through the same callback as a signal, so running out of time also
        // counts as a stop by the user.
        StopSignalWatch watch([&] { watched = false; }, seconds);
        std::thread telnet([&] { started = session.Run(running); });
        // Apart from a stop, only `running` turning false ends this loop, so session.Run must
        // clear it when it finishes on its own.
        while (running.load()) {
            if (!watched.load()) {
                userStop = true;
                running = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Must come before `started` and the session's output are read below, and before the
        // thread object is destroyed, which would terminate the process if it were still joinable.
        telnet.join();
    }
    std::string_view rest = session.output().currentLine();
    if (!rest.empty()) std::printf("%.*s\n", static_cast<int>(rest.size()), rest.data());
    // A session that ends without a stop gives 1 even if it had started, because the server is
    // meant to run until it is closed from here.
    if (userStop.load() && started) {
        std::printf("Closed the telnet connection: the server ends with it.\n");
        return 0;
    }
    return 1;
}

}  // namespace

bool IsNetCommand(const std::string& word) { return FindCommand(word) != nullptr; }

std::string NetHelpText() {
    std::string text =
        "\n"
        "Jobs with a TiVo (velmora-cli JOB --help for each one's options):\n";
    for (const NetCommand& c : Commands()) {
        std::string line = "  ";
        line += c.word;
        // Pads to column 14 but leaves at least one space: \"  list\" grows from 6 to 14
        // characters, while \"  start-server\" already has 14 and becomes 15.
        line.resize(std::max<size_t>(14, line.size() + 1), ' ');
        line += c.help;
        text += line + "\n";
    }
    return text;
}

namespace {

// Builds the help of one job from its table entry and the option texts below. Those texts are
// written out by hand, so a new option in Commands() needs its line here too.
std::string CommandHelp(const NetCommand& c) {
    std::string text = "Usage: velmora-cli " + std::string(c.word);
    if (std::strcmp(c.word, "addresses") != 0) text += " --tivo HOST [--port N]";
    text += std::string(" ") + c.args + "\n\n" + c.help + ".\n\n";
    std::string w = c.word;
    if (w != "addresses")
        text +=
            "  --tivo HOST            the TiVo: a dotted quad (192.168.1.240) or a name\n"
            "  --port N               its server's port (default 3565)\n"
            "  -v, --verbose N        verbose level 0-3 of the log (default 0)\n"
            "  --preferences FILE     start from FILE instead of ./Velmora.ini (the options given win)\n"
            "  --no-preferences       read no preferences file\n";
    if (w == "list")
        text +=
            "  --sort ORDER           date (ascending), date-desc, day (of the week), title,\n"
            "                         episode (title, then episode title), length, station;\n"
            "                         default: the server's order\n"
            "The list goes to standard output, the log to standard error.\n";
    if (w == "get" || w == "get-parts")
        text +=
            "  --mode MODE            tystream: store the stream as NAME.ty (default, or MODE: of\n"
            "                         the preferences);\n"
            "                         vsplit: video and audio elementary streams as it arrives;\n"
            "                         multiplex: an MPEG-2 program stream as it arrives;\n"
            "                         mkv, mp4: Matroska or MP4 as it arrives, titled by the show\n"
            "  --sockets 1|2          1: the stream comes back on the request connection (default);\n"
            "                         2: the TiVo connects back to us\n"
            "  --local-address ADDR   the address the TiVo connects back to (see 'addresses';\n"
            "                         default: the one facing the TiVo)\n"
            "  --use-spaces           name \"Title - Episode\" instead of \"Title-Episode\"\n"
            "  --use-day, --use-date, --use-station   add the day, date or station to the name\n"
            "  --auto-key             make a key file of each stored .ty file\n"
            "  -o, --output-dir DIR   where the files go (default: the current directory)\n"
            "  -n, --chunk-limit N    live modes: stop at chunk N (counting the ten analysis chunks)\n"
            "      --vcd              multiplex mode: 2324-byte packs\n"
            "  -t, --text-files       live modes: copy the log into a .txt file beside the outputs\n"
            "      --stall-seconds N  give up on a server silent for N seconds (default 60)\n"
            "  --all                  get every show of the list\n"
            "get takes the FSIDs of the shows (see 'list'); get-parts one list of parts\n"
            "joined by '/', fetched one after another into one file. Existing files are never\n"
            "replaced (NAME-1.ty, NAME-2.ty, ... are used). Ctrl-C stops after what arrived.\n";
    if (w == "delete") text += "Deletes the shows with these FSIDs (all must be in the list).\n";
    if (w == "start-server")
        text +=
            "  --telnet-port N        the TiVo's telnet port (default 23)\n"
            "  --script TEXT          the command that starts the server (default\n"
            "                         \"/var/hack/Dravend_mfs7 -s /var/hack/Kavrin.tcl\")\n"
            "  --prompt TEXT          the shell prompt to wait for (default: a line that begins\n"
            "                         with / or ba and ends in \"# \")\n"
            "  --seconds N            close the connection after N seconds (default: at Ctrl-C)\n"
            "Shows what the TiVo prints until then; closing the connection ends the server.\n";
    if (w == "addresses") text += "Non-loopback addresses first.\n";
    text += "  -h, --help             this text\n";
    return text;
}

}  // namespace

// The caller must make sure that argv[1] exists; main tests argc first.
int RunNetCommand(int argc, const char* const* argv) {
    const NetCommand* command = FindCommand(argv[1]);
    Parsed p;
    std::string error;
    if (command == nullptr || !Parse(*command, argc, argv, p, error)) return UsageError(error);
    // Answered before the preferences and the server are looked at, so help needs no --tivo.
    // Parsing comes first, though: an unknown option beside --help is still an error.
    if (p.has("--help")) {
        std::fputs(CommandHelp(*command).c_str(), stdout);
        return 0;
    }
    std::string word = command->word;
    // Handled before ServerOf, which would demand a TiVo address that this job has no use for.
    if (word == "addresses") {
        if (!p.words.empty()) return UsageError("addresses takes no arguments");
        std::vector<std::string> mine = LocalAddresses();
        for (const std::string& a : mine) std::printf("%s\n", a.c_str());
        if (mine.empty()) std::fprintf(stderr, "velmora-cli: this machine has no IPv4 address\n");
        return mine.empty() ? 1 : 0;
    }
    Preferences prefs;
    bool prefsRead = false;
    TivoServer server;
    int verbose = 0;
    // The order matters: ServerOf falls back on what LoadPreferences has read. The first failure
    // skips the rest and leaves its text in `error`.
    if (!LoadPreferences(p, prefs, prefsRead, error) || !ServerOf(p, prefs, prefsRead, server, error) ||
        !VerboseOf(p, verbose, error))
        return UsageError(error);
    if (word == "list") return RunList(p, server, verbose);
    if (word == "delete") return RunDelete(p, server, verbose);
    if (word == "get") return RunGet(p, prefs, server, verbose, false);
    if (word == "get-parts") return RunGet(p, prefs, server, verbose, true);
    // Reached by elimination, for start-server. A new word in the table needs its own test above,
    // or it would land here.
    return RunStartServer(p, prefs, server.host, verbose);
}

}  // namespace velmora
