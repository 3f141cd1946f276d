/*
 * Builds a DVD folder from a menu description by drawing the menu bitmaps and running external
 * tools one after another. Builder::Run first checks the folder and collects the titles, which
 * also fixes the TV system and menu height that later steps read. Then each tool works on the
 * files the one before it left in the folder: bitmap, raw video, MPEG video, menu stream, title
 * sets, and last the disc menu. The first failure is reported to the user and ends the build with
 * -1.
 */
#include "velmora/dvd/dvd_build.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "common/es_headers.h"
#include "common/find_tool.h"
#include "common/run_process.h"
#include "velmora/dvd/chapter_list.h"
#include "velmora/dvd/dvd_clean.h"
#include "velmora/dvd/dvdauthor_xml.h"
#include "velmora/dvd/make_script.h"
#include "velmora/dvd/menu_bitmaps.h"
#include "velmora/dvd/menu_render.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCaption = "Velmora";
constexpr size_t kMaxButtons = 36;  // what a DVD menu can highlight
// Only the first 4 MiB of each VOB are searched for a sequence header.
constexpr size_t kProbeBytes = size_t{4} << 20;

// One title of the disc: the element's own VOB first, then its extra VOBs, in playing order.
struct Title {
    size_t element;
    std::vector<TitleFile> files;
};

// 25 Hz or not, from the first sequence header of the VOB; nullopt when none is found.
std::optional<bool> Is25Hz(const std::string& vob) {
    std::ifstream in(vob, std::ios::binary);
    std::vector<uint8_t> head(kProbeBytes);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // Passes on just the bytes really read, so a file shorter than kProbeBytes is not searched
    // past its end.
    const int code = SequenceFrameRate(head.data(), size_t(in.gcount()));
    if (code == 0) return std::nullopt;
    // Code 3 in an MPEG sequence header means 25 Hz; every other rate found counts as not 25 Hz.
    return code == 3;
}

// The tools run with the DVD folder as working directory, so a path relative to our own directory
// would point elsewhere for them. When the path cannot be made absolute it comes back unchanged.
std::string Absolute(const std::string& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs.lexically_normal().string();
}

// A VIDEO_TS folder that is missing or cannot be listed sets ec and counts as holding nothing.
bool VideoTsHoldsFiles(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir / "VIDEO_TS", ec);
    return !ec && it != fs::directory_iterator();
}

// One button per linked element: its rectangle widened by a pixel each way
// and kept inside the menu.
std::string ButtonArgument(const MenuRect& r, uint32_t height) {
    // With a height of 480, a bottom of 479 widens to 480 and is clamped back to 479, the last
    // line of the menu.
    const int l = std::clamp(r.left - 1, 0, int(kMenuWidth) - 1), t = std::clamp(r.top - 1, 0, int(height) - 1);
    const int rr = std::clamp(r.right + 1, 0, int(kMenuWidth) - 1), b = std::clamp(r.bottom + 1, 0, int(height) - 1);
    // The max keeps a reversed rectangle from ending before it starts: left 50 and right 10 become
    // 49 and 11, and the right edge is then raised to 49.
    return std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(std::max(l, rr)) + "," +
           std::to_string(std::max(t, b));
}

// Holds the state of a single build. CollectTitles fills titles_, pal_ and height_, and the rest
// of Run depends on them; the references must outlive the object, which BuildDvd ensures by using
// it as a temporary.
class Builder {
public:
    Builder(MenuDescription& menu, const MenuPicture& picture, const DvdBuildOptions& options, DvdBuildReport& report)
        : menu_(menu), picture_(picture), options_(options), report_(report), dir_(menu.dvdDir) {}

    int Run() {
        std::error_code ec;
        if (!fs::is_directory(dir_, ec)) return Fail("Destination directory does not exist!");
        // An earlier build's titles left in VIDEO_TS would join this disc: ask about those too.
        if (fs::exists(dir_ / "menu.bmp", ec) || VideoTsHoldsFiles(dir_)) {
            const Answer a = report_.Ask(
                "Sorry... There are already files in that DVD output directly.\r\n\r\nDo you want to Erase the entire "
                "fileset in that DVD directory?\n",
                "Velmora DVD Data Present");
            // No and Cancel both end here, before anything is deleted.
            if (a != Answer::kYes) return -1;
            const MessageSink cleanup = [this](const std::string& t) { report_.Message(t, "Velmora DVD Cleanup"); };
            if (CleanDvdDir(dir_, cleanup) != 0) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Must come before the drawing, because it sets height_ and pal_. It also comes before
        // Steps, so a refused menu never gets a progress list.
        if (!CollectTitles()) return -1;
        report_.Steps(DvdBuildSteps(menu_));

        // Both layers are drawn at the same height, so that the overlay's highlights fall on the
        // buttons of the picture.
        const RgbImage picture = RenderMenu(menu_, picture_, MenuLayer::kPicture, options_.showBoxes, height_);
        const RgbImage overlay = RenderMenu(menu_, picture_, MenuLayer::kOverlay, false, height_);
        std::string error;
        // The script has to exist before the first Tool call, which appends to it. The chain stops
        // at the first failure, so error holds that step's text.
        if (!WriteBuildFile(dir_ / "menu.bmp", MenuBitmapBytes(picture), error) ||
            !WriteBuildFile(dir_ / "overlay.bmp", OverlayBitmapBytes(overlay), error) || !script_.Create(dir_, error))
            return Fail(error);
        // What an interrupted earlier build left; the tools would refuse to replace it.
        for (const char* f : {"menu.yuv", "menu.m2v", "menu.mpg"}) fs::remove(dir_ / f, ec);

        std::vector<std::string> convert = {"menu.bmp", "menu.yuv"};
        // The switch goes ahead of the file names: "-p menu.bmp menu.yuv" for PAL.
        if (pal_) convert.insert(convert.begin(), "-p");
        if (!Tool("tessary", convert,
                  "There was an error running Tessary...\nPlease check the directories for the .EXE and the menu.bmp "
                  "file.\n"))
            return -1;
        std::vector<std::string> encode = {"-q", "1", "-f", "8"};
        // The options must end up before the output and input names, so a PAL run reads "-q 1 -f 8
        // -n p -o menu.m2v menu.yuv".
        if (pal_) encode.insert(encode.end(), {"-n", "p"});
        encode.insert(encode.end(), {"-o", "menu.m2v", "menu.yuv"});
        if (!Tool("mpeg2enc", encode, "There was an error running mpg2enc...\nPlease check the directories for the .EXE.\n"))
            return -1;
        std::vector<std::string> weave;
        if (pal_) weave.push_back("-p");
        // Walks the elements in the same order and with the same vob test as CollectTitles. That
        // keeps the nth rectangle here, the nth entry of titles_ and the nth button in vmgm.xml
        // together; a change to one loop needs the same change in the other.
        for (const MenuElement& e : menu_.elements)
            if (e.vob >= 0) weave.insert(weave.end(), {"-b", ButtonArgument(e.button, height_)});
        weave.insert(weave.end(), {"menu.m2v", "overlay.bmp", "menu.mpg"});
        if (!Tool("spuweave", weave,
                  "There was an error running Spuweave...\nPlease check the directories for the .EXE and the menu.bmp "
                  "file.\n"))
            return -1;
        // Tick numbers are positions in the list from DvdBuildSteps. With three titles, 0 is the
        // menu bitmap, 1 to 3 are the titles and 4 is the disc menu.
        report_.Tick(0);

        std::vector<int> numbers;
        for (size_t i = 0; i < titles_.size(); ++i) {
            // IsDvdBuildFile recognises this name pattern, so a later clean-up removes these
            // files; change both together.
            const std::string xml = "vts" + std::to_string(i + 1) + ".xml";
            if (!WriteText(xml, TitleSetXml(titles_[i].files, pal_ ? TvSystem::kPal : TvSystem::kNtsc))) return -1;
            // Each run adds one title set with a single title to the disc in the current folder,
            // so title i of the list becomes disc title i + 1, the number the menu button jumps
            // to.
            if (!Tool("dvdauthor", {"-o", ".", "-x", xml},
                      "There was an error running DVDAuthor...\nPlease check the directories and libraries for it.\n"))
                return -1;
            report_.Tick(i + 1);
            numbers.push_back(int(i + 1));
        }
        // The menu comes last, since its buttons jump to titles that the runs above have made.
        if (!WriteText("vmgm.xml", MenuXml("menu.mpg", numbers, pal_ ? TvSystem::kPal : TvSystem::kNtsc))) return -1;
        if (!Tool("dvdauthor", {"-o", ".", "-x", "vmgm.xml"},
                  "There was an error running DVDAuthor -T...\nThe program was found it just didn't work.\nCheck the "
                  "output file log!!!"))
            return -1;
        report_.Tick(titles_.size() + 1);
        report_.Message("DVD successfully created!\n", kCaption);
        return 0;
    }

private:
    // Tells the user and gives Run its failure value. Refuse does the same for the bool helpers,
    // so when one of them returns false the message has already been shown and Run just returns
    // -1.
    int Fail(const std::string& text) {
        report_.Message(text, kCaption);
        return -1;
    }
    bool Refuse(const std::string& text) {
        Fail(text);
        return false;
    }

    // The titles in element order, with their chapters; the paths checked,
    // and one TV system for the whole disc.
    bool CollectTitles() {
        // Chapter remarks do not stop the build, so they go to the log and not to a message box.
        const MessageSink note = [this](const std::string& t) { report_.Log(t); };
        std::optional<bool> pal;
        size_t buttons = 0;
        for (size_t i = 0; i < menu_.elements.size(); ++i) {
            const MenuElement& e = menu_.elements[i];
            // An element without a VOB makes neither a title nor a button. Skipping negative
            // values here also keeps the cast below from wrapping to a huge index.
            if (e.vob < 0) continue;
            if (size_t(e.vob) >= menu_.vobs.size()) return Refuse("There is a menu element linked to no loaded VOB!");
            Title t{i, {}};
            std::vector<std::string> paths = {menu_.vobs[size_t(e.vob)]};
            paths.insert(paths.end(), e.extraVobs.begin(), e.extraVobs.end());
            for (const std::string& p : paths) {
                // The absolute path is what lands in the XML, so the name check looks at that and
                // not at the path as the user gave it.
                const std::string abs = Absolute(p);
                if (!DvdauthorTakesPath(abs))
                    return Refuse("The VOB file name '" + p +
                                "' ends in '|' or holds control characters, which dvdauthor would misread; please "
                                "rename the file.");
                std::error_code ec;
                if (!fs::is_regular_file(abs, ec)) return Refuse("Cannot find the VOB file '" + p + "'");
                const std::optional<bool> is25 = Is25Hz(abs);
                // A VOB whose rate was not found neither sets the TV system nor clashes with it:
                // unknown, 25 Hz, unknown makes a PAL disc, while 25 Hz followed by 29.97 Hz is
                // refused.
                if (is25 && pal && *is25 != *pal)
                    return Refuse("The VOB files mix 25 Hz and 29.97 Hz video ('" + p +
                                "'); a DVD holds one TV system, so build one disc of each.");
                if (is25) pal = is25;
                // The chapter file is looked up beside each VOB, so an extra VOB brings its own
                // chapters with times counted from its own start.
                t.files.push_back({abs, ChapterSeconds(abs, e.chapterMode, e.chapterMinutes, note)});
            }
            titles_.push_back(std::move(t));
            ++buttons;
        }
        if (titles_.empty()) return Refuse("There are no menu elements linked to a VOB!");
        if (buttons > kMaxButtons) return Refuse("A DVD menu holds at most 36 buttons.");
        // The menu follows the titles: 720x576 at 25 Hz for PAL titles.
        pal_ = pal.value_or(false);
        height_ = pal_ ? kMenuHeightPal : kMenuHeightNtsc;
        return true;
    }

    bool WriteText(const std::string& name, const std::string& text) {
        std::string error;
        if (WriteBuildFile(dir_ / name, std::vector<uint8_t>(text.begin(), text.end()), error)) return true;
        return Refuse(error);
    }

    // Runs a tool in the DVD folder after recording its line in make.sh;
    // its output lines go to the log as they come.
    bool Tool(const std::string& name, const std::vector<std::string>& args, const std::string& failure) {
        const FoundTool found = FindTool(name, options_.toolsDir);
        if (!found) return Refuse(failure + found.error);
        std::vector<std::string> argv = {found.path.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        // Recorded before the run, so make.sh also holds the command that failed.
        if (!script_.Append(argv, error)) return Refuse(error);
        report_.Log(QuoteCommandLine(argv));
        ProcessOptions o;
        // The first argument already is the path FindTool gave, so no search is needed.
        o.searchPath = false;
        o.workingDir = dir_;
        o.running = options_.running;
        o.mergeOutput = true;
        o.onLine = [this](size_t, OutputStream, std::string_view line) { report_.Log(line); };
        const ProcessResult r = RunProcess(argv, o);
        // Tested before success, so that a stop asked for by the user is not reported as a tool
        // error.
        if (r.stopped) return Refuse("The DVD build was stopped.");
        if (!r.Succeeded()) return Refuse(failure + name + ": " + r.Outcome());
        return true;
    }

    MenuDescription& menu_;
    const MenuPicture& picture_;
    const DvdBuildOptions& options_;
    DvdBuildReport& report_;
    fs::path dir_;
    std::vector<Title> titles_;
    bool pal_ = false;
    uint32_t height_ = kMenuHeightNtsc;
    MakeScript script_;
};

}  // namespace

// Leaves out elements with an index outside vobs, so it can be called on a menu that has not been
// checked. For a menu that CollectTitles accepts, the list has two names more than there are
// titles.
std::vector<std::string> DvdBuildSteps(const MenuDescription& menu) {
    std::vector<std::string> steps = {"Menu BMP"};
    for (const MenuElement& e : menu.elements)
        if (e.vob >= 0 && size_t(e.vob) < menu.vobs.size())
            steps.push_back(fs::path(menu.vobs[size_t(e.vob)]).filename().string());
    steps.push_back("Create Menu");
    return steps;
}

int BuildDvd(MenuDescription& menu, const MenuPicture& picture, const DvdBuildOptions& options,
             DvdBuildReport& report) {
    return Builder(menu, picture, options, report).Run();
}

}  // namespace velmora
