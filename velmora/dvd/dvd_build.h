// The DVD build: the menu picture and overlay drawn, then tessary (bitmap to
// video), mpeg2enc, spuweave (menu stream with its sub-picture and button
// table) and dvdauthor (one title set per menu element, then the menu) run
// in the DVD folder; every tool run is recorded in make.sh.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/dvd/menu_description.h"

namespace velmora {

class MenuPicture;

enum class Answer { kYes, kNo, kCancel };

// How the build talks to its user: the dialog with message boxes and the
// progress list, velmora-cli with its terminal.
class DvdBuildReport {
public:
    virtual ~DvdBuildReport() = default;
    virtual Answer Ask(const std::string& question, const std::string& caption) = 0;
    virtual void Message(const std::string& text, const std::string& caption) = 0;
    virtual void Steps(const std::vector<std::string>& names) = 0;
    virtual void Tick(size_t step) = 0;
    // Each command line as it starts, and each line the tools print.
    virtual void Log(std::string_view line) = 0;
};

struct DvdBuildOptions {
    std::filesystem::path toolsDir;              // the tools folder setting; may be empty
    const std::atomic<bool>* running = nullptr;  // the job's run flag: a drop ends the running tool
    bool showBoxes = false;
};

// The names of the progress steps: "Menu BMP", each linked element's VOB, "Create Menu".
std::vector<std::string> DvdBuildSteps(const MenuDescription& menu);

// 0 when "DVD successfully created!" was said, else -1 after a message.
int BuildDvd(MenuDescription& menu, const MenuPicture& picture, const DvdBuildOptions& options,
             DvdBuildReport& report);

}  // namespace velmora
