/*
 * Runs the dvd command: the arguments become a DvdArgs, then a MenuDescription with one element
 * per VOB and a MenuPicture, which go to BuildDvd. The order matters, since a template or the
 * default layout comes first and title, background and chapters from the command line are laid
 * over it. TerminalReport answers and prints for the build, and a stop signal reaches it through
 * gRunning. The exit status is 0 for success or help, 1 for a failure and 2 for a bad command
 * line.
 */
#include "velmora/cli/dvd_command.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "velmora/cli/cli_options.h"
#include "velmora/cli/stop_signal.h"
#include "velmora/dvd/dvd_build.h"
#include "velmora/dvd/menu_picture.h"
#include "velmora/dvd/menu_render.h"
#include "velmora/dvd/template_reader.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Cleared by the signal handler and handed to the build by pointer. A handler may touch an atomic
// only if it is lock-free, which the assertion below checks at compile time.
std::atomic<bool> gRunning{true};
static_assert(std::atomic<bool>::is_always_lock_free);
void OnStop(int) { gRunning.store(false); }

// The terminal's side of the build: messages and tool lines on stdout,
// errors and progress on stderr.
class TerminalReport : public DvdBuildReport {
public:
    explicit TerminalReport(bool yes) : yes_(yes) {}
    // Does not wait for input, so the command can run unattended: the answer is fixed by --yes,
    // and without it the answer is no.
    Answer Ask(const std::string& question, const std::string&) override {
        std::fprintf(stderr, "%s", Plain(question).c_str());
        if (yes_) {
            std::fputs("velmora-cli: --yes: erasing it.\n", stderr);
            return Answer::kYes;
        }
        std::fputs("velmora-cli: not erased (give --yes to erase an earlier build).\n", stderr);
        return Answer::kNo;
    }
    void Message(const std::string& text, const std::string&) override {
        std::string t = Plain(text);
        if (!t.empty() && t.back() != '\n') t += '\n';
        // The success message is recognized by its opening words and is the one text sent to
        // standard output, so rewording it in the build would move it to standard error.
        std::fputs(t.c_str(), t.rfind("DVD successfully created!", 0) == 0 ? stdout : stderr);
    }
    void Steps(const std::vector<std::string>& names) override {
        steps_ = names;
        std::fprintf(stderr, "steps:");
        for (const std::string& n : names) std::fprintf(stderr, " [%s]", n.c_str());
        std::fputc('\n', stderr);
    }
    void Tick(size_t step) override {
        // Step numbers index the list last given to Steps. A number outside it, or one that comes
        // before any list, prints nothing.
        if (step < steps_.size()) std::fprintf(stderr, "done: %s\n", steps_[step].c_str());
    }
    void Log(std::string_view line) override {
        // A string_view need not end in a null character, so the length is passed explicitly. The
        // flush keeps tool lines in step with the unbuffered standard error.
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (line.empty() || line.back() != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    static std::string Plain(const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != '\r') out += c;
        return out;
    }
    bool yes_;
    std::vector<std::string> steps_;
};

// titleSet tells an empty title that was given from no title at all.
struct DvdArgs {
    std::string templ, title, background, tools, outputDir, chapters;
    std::vector<std::string> names, vobs;
    bool titleSet = false, boxes = false, yes = false, help = false;
};

// Separate from the other commands' option table: there is no "--name=value" form and no "--"
// here. `error` must be empty on entry, because the final result is read from it.
bool Parse(int argc, char** argv, DvdArgs& a, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves the loop index onto the value, so the loop does not see that word again. The next
        // word is taken even if it starts with '-'.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--template") {
            if (!value(a.templ)) return false;
        } else if (arg == "--title") {
            if (!value(a.title)) return false;
            a.titleSet = true;
        } else if (arg == "--background") {
            if (!value(a.background)) return false;
        } else if (arg == "--tools") {
            if (!value(a.tools)) return false;
        } else if (arg == "-o" || arg == "--output-dir") {
            if (!value(a.outputDir)) return false;
        } else if (arg == "--name") {
            if (!value(v)) return false;
            a.names.push_back(v);
        } else if (arg == "--chapters") {
            if (!value(a.chapters)) return false;
        } else if (arg == "--boxes") {
            a.boxes = true;
        } else if (arg == "--yes") {
            a.yes = true;
        } else if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + std::string(arg);
            return false;
        } else {
            a.vobs.emplace_back(arg);
        }
    }
    // Help is accepted before the checks for required arguments.
    if (a.help) return true;
    if (a.outputDir.empty()) error = "dvd: -o DVDDIR is needed";
    else if (a.vobs.empty()) error = "dvd: no VOB files given";
    else if (a.templ.empty() && !a.titleSet && a.background.empty()) error = "dvd: give --template FILE or --title TEXT";
    else if (a.names.size() > a.vobs.size()) error = "dvd: more --name options than VOB files";
    return error.empty();
}

// "cut", "chap" or "every:N".
bool ParseChapters(const std::string& text, ChapterMode& mode, int& minutes) {
    if (text == "cut") mode = ChapterMode::kCutPoints;
    else if (text == "chap") mode = ChapterMode::kUserPoints;
    else if (text.rfind("every:", 0) == 0) {
        mode = ChapterMode::kEveryMinutes;
        char* end = nullptr;
        // The 6 is the length of "every:". The test below refuses "every:" without digits and
        // "every:5x" with a tail. A number too large for long is clamped by strtol and then fails
        // the upper bound, so the cast to int cannot lose anything.
        const long n = std::strtol(text.c_str() + 6, &end, 10);
        if (end == text.c_str() + 6 || *end != '\0' || n < 0 || n > 100000) return false;
        minutes = int(n);
    } else {
        return false;
    }
    return true;
}

// Without a template: the buttons in one column between the title and the
// signature line.
void DefaultLayout(MenuDescription& menu) {
    const int n = int(menu.elements.size());
    const int top = 110, bottom = 420;
    // Shares 310 units of height among the buttons: 4 buttons get a step of 77, a height of 69 and
    // a font size of 30 cut to 20. With 20 buttons the step is 15, the height 7 and the font size
    // 6 raised to 8. The inner max avoids dividing by zero when there are no elements.
    const int step = std::max(1, (bottom - top) / std::max(n, 1));
    for (int i = 0; i < n; ++i) {
        MenuElement& e = menu.elements[size_t(i)];
        e.layout = {100, top + i * step, 620, top + i * step + std::max(1, step - 8)};
        e.fontSize = std::clamp(step * 2 / 5, 8, 20);
    }
}

}  // namespace

int RunDvdCommand(int argc, char** argv) {
    DvdArgs a;
    std::string error;
    if (!Parse(argc, argv, a, error)) return UsageError(error);
    if (a.help) {
        std::fputs(DvdHelpText().c_str(), stdout);
        return 0;
    }
    EnsureMenuPainter();
    // Prints the messages of template and picture loading, which happen before the TerminalReport
    // exists.
    const MessageSink say = [](const std::string& t) {
        std::string s;
        for (char c : t)
            if (c != '\r') s += c;
        if (!s.empty() && s.back() != '\n') s += '\n';
        std::fputs(s.c_str(), stderr);
    };

    MenuDescription menu;
    menu.vobs = a.vobs;
    for (size_t i = 0; i < a.vobs.size(); ++i) {
        MenuElement e;
        e.vob = int(i);
        std::string stem = fs::path(a.vobs[i]).filename().string();
        // "MOVIE.vob" becomes "MOVIE". The length test keeps a file called just ".vob" from
        // getting an empty name.
        if (stem.size() > 4 && (stem.ends_with(".vob") || stem.ends_with(".VOB"))) stem.resize(stem.size() - 4);
        e.name = i < a.names.size() ? a.names[i] : stem;
        menu.elements.push_back(e);
    }
    MenuPicture picture;
    if (!a.templ.empty()) {
        if (LoadTemplate(a.templ, a.vobs.size(), menu, picture, say) != 0) {
            say("Load Template Error'ed out...");
            return 1;
        }
    } else {
        DefaultLayout(menu);
    }
    // Tests the flag, not the text, so an empty --title also replaces the template's title.
    if (a.titleSet) menu.title = a.title;
    if (!a.background.empty()) {
        // Comes after the template, so that --background takes the place of any picture loaded
        // with it.
        picture.Clear();
        picture.SetPath(a.background);
        if (picture.Load(say) != 0) {
            say("Failed to read the Bitmap '" + a.background + "'");
            return 1;
        }
    }
    if (!a.chapters.empty()) {
        ChapterMode mode = ChapterMode::kCutPoints;
        int minutes = 0;
        if (!ParseChapters(a.chapters, mode, minutes)) {
            std::fprintf(stderr, "velmora-cli: --chapters takes cut, chap or every:N\n");
            return 2;
        }
        // One mode goes to all elements. Without --chapters they keep what they already had.
        for (MenuElement& e : menu.elements) {
            e.chapterMode = mode;
            if (mode == ChapterMode::kEveryMinutes) e.chapterMinutes = minutes;
        }
    }
    menu.dvdDir = a.outputDir;
    // Parse accepts an empty --title, so that case is caught here unless a picture is loaded.
    if (menu.title.empty() && !picture.loaded()) {
        say("Menu must have a title!");
        return 1;
    }

    // Installed just before the build, since nothing earlier in this function looks at gRunning.
    CatchStopSignals(OnStop);

    TerminalReport report(a.yes);
    DvdBuildOptions options;
    options.toolsDir = a.tools;
    options.running = &gRunning;
    options.showBoxes = a.boxes;
    return BuildDvd(menu, picture, options, report) == 0 ? 0 : 1;
}

}  // namespace velmora
