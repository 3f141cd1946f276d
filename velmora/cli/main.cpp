// velmora-cli: the jobs of the main window, headless.
#include <sys/stat.h>

#include <cstdio>

#include "velmora/cli/cli_options.h"
#include "velmora/cli/console.h"
#include "velmora/cli/dvd_command.h"
#include "velmora/cli/net_commands.h"
#include "velmora/cli/stop_signal.h"
#include "velmora/jobs/job_runner.h"

namespace {

// Follows symbolic links, so a link to a recording gives the recording's size. A missing file, a
// directory or a device gives 0 rather than an error.
uint64_t FileSize(const std::string& name) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    // The DVD build takes VOB files, not recordings: a program of its own.
    if (argc >= 2 && std::string(argv[1]) == "dvd") return StartDvdBuilder(argc - 1, argv + 1);
    // Tested before ParseCommandLine because these words have an option table of their own. argv
    // goes on unshifted: RunNetCommand looks up argv[1] itself.
    if (argc > 1 && IsNetCommand(argv[1])) return RunNetCommand(argc, argv);
    CliCommand cmd;
    std::string error;
    if (!ParseCommandLine(argc, argv, cmd, error)) return UsageError(error);
    if (cmd.help) {
        std::fputs(HelpText().c_str(), stdout);
        std::fputs(("\nDVD build:\n" + DvdHelpText()).c_str(), stdout);
        return 0;
    }
    if (!cmd.settings.outputDir.empty()) {
        struct stat st {};
        if (stat(cmd.settings.outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "velmora-cli: the output directory does not exist: %s\n",
                         cmd.settings.outputDir.c_str());
            return 2;
        }
    }

    JobRecord job = MakeJobRecord(cmd.job->kind, cmd.settings, cmd.files);
    job.adBreaks = cmd.adBreaks;
    // A null result means the job is accepted; otherwise it is the reason to print, and nothing
    // has been started yet.
    if (const char* why = JobRefusal(job)) {
        std::fprintf(stderr, "velmora-cli: %s\n", why);
        return 2;
    }
    std::vector<uint64_t> sizes;
    // Same order as job.fileList, because the file's index also selects its report and its entry
    // in ok.
    for (const std::string& f : job.fileList) sizes.push_back(FileSize(f));
    Console console(cmd.parallel > 1 && job.fileList.size() > 1, sizes);
    JobRunner runner(job);

    // char, not bool: vector<bool> packs its bits, so callbacks on different threads would write
    // to the same byte.
    std::vector<char> ok(job.fileList.size(), 0);
    size_t failed = 0;
    {
        // A stop signal becomes a Stop request, so every running file still closes its outputs.
        StopSignalWatch watch([&] { runner.Stop(); });
        failed = runner.Run(
            cmd.parallel, [&](size_t i) { return console.ReportFor(i); },
            [&](size_t i, bool good) {
                ok[i] = good ? 1 : 0;
                console.ItemDone(i);
            });
    }
    console.Finish();

    if (failed != 0) {
        // Entries start at 0 and only a good result sets 1, so files that a stop kept from being
        // reported are listed as well as failed ones.
        for (size_t i = 0; i < ok.size(); ++i)
            if (!ok[i]) std::fprintf(stderr, "velmora-cli: not processed: %s\n", job.fileList[i].c_str());
        if (runner.stopped()) std::fprintf(stderr, "velmora-cli: stopped\n");
    }
    return failed == 0 ? 0 : 1;
}
