// The dvd command's side inside velmora-cli: its help text and the start of
// the program that builds (no Qt here).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/find_tool.h"
#include "velmora/cli/dvd_command.h"

namespace velmora {

std::string DvdHelpText() {
    return "  dvd         a DVD file set with a menu from VOB files (and their .chp files):\n"
           "              velmora-cli dvd (--template FILE | --title TEXT) -o DVDDIR VOB...\n"
           "                --background FILE  BMP or JPEG behind the menu\n"
           "                --name TEXT        the button text of the next VOB (repeat; default its name)\n"
           "                --chapters MODE    cut (cut file points), chap (user points), every:N minutes\n"
           "                --tools DIR        where tessary, spuweave, mpeg2enc, dvdauthor are looked for first\n"
           "                --boxes            frame the buttons in the menu picture\n"
           "                --yes              erase an earlier build in DVDDIR without asking\n";
}

int StartDvdBuilder(int argc, char** argv) {
    // Only the builder of this installation: one found on PATH may be of another version.
    const std::filesystem::path dir = ProgramDirectory();
    const std::filesystem::path builder = dir.empty() ? std::filesystem::path() : dir / "velmora-dvd";
    std::vector<char*> args;
    args.push_back(const_cast<char*>(builder.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    if (!builder.empty()) ::execv(builder.c_str(), args.data());
    const int err = builder.empty() ? ENOENT : errno;
    std::fprintf(stderr, "velmora-cli: cannot start the DVD builder %s: %s\n",
                 builder.empty() ? "velmora-dvd" : builder.c_str(), std::strerror(err));
    return 1;
}

}  // namespace velmora
