// velmora-cli's command line: a job word, options, input files.
#pragma once

#include <string>
#include <vector>

#include "velmora/jobs/job_record.h"
#include "velmora/jobs/preferences.h"

namespace velmora {

struct CliCommand {
    bool help = false;
    const JobInfo* job = nullptr;
    // Velmora.ini of the current directory (or --preferences FILE) as read;
    // options of the command line are applied on top, to `settings` and, for
    // the settings only the file holds, to `prefs`.
    Preferences prefs;
    Settings settings;
    int parallel = 1;
    AdBreakOptions adBreaks;  // the adbreaks job's detector settings
    std::vector<std::string> files;
};

// Fills `cmd`: the preferences file first, then the options; false with
// `error` set for a command line that cannot run.
bool ParseCommandLine(int argc, const char* const* argv, CliCommand& cmd, std::string& error);

std::string HelpText();

// A command line refused: "velmora-cli: ERROR" and the pointer to --help on
// standard error; gives the exit status 2.
int UsageError(const std::string& error);

// One option word of a command line, as both option tables read it.
struct OptionWord {
    std::string name;   // "--name" of "--name=value", else the word itself
    std::string value;  // the inline value, or the next word once taken
    bool inlineValue = false;
};
OptionWord SplitOptionWord(const std::string& word);
// Takes the value from the word after argv[i] when the option needs one and
// none came inline; refuses an inline value for an option without one.
bool TakeOptionValue(OptionWord& opt, bool takesValue, const char* longName, int argc, const char* const* argv,
                     int& i, std::string& error);

}  // namespace velmora
