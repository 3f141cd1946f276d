/*
 * Looks up each program, library and folder the window relies on and returns one text line per
 * item, clearing `complete` when one of the program's own pieces is absent.
 */
#include "velmora/shell/installation_check.h"

#include <filesystem>

#include "common/find_tool.h"
#include "velmora/output/transcode_library.h"

namespace velmora {

std::string InstallationReport(bool& complete) {
    std::string out;
    complete = true;
    auto line = [&](const std::string& name, const std::string& where, bool ours, bool found) {
        out += name + ": " + where + "\n";
        if (ours && !found) complete = false;
    };
    for (const char* tool : {"quillcut", "spuweave", "tessary"}) {
        FoundTool t = FindTool(tool);
        line(tool, t ? t.path.string() : t.error, true, bool(t));
    }
    // These two are listed for the user's information: `ours` is false, so a missing one shows its
    // error text but leaves `complete` as it is.
    for (const char* tool : {"mpeg2enc", "dvdauthor"}) {
        FoundTool t = FindTool(tool);
        line(tool, t ? t.path.string() : t.error, false, bool(t));
    }
    TranscodeLibrary engine;
    bool loaded = engine.Load();
    line(kTranscodeLibraryName, loaded ? engine.path().string() : "cannot find " + std::string(kTranscodeLibraryName),
         true, loaded);
    std::filesystem::path templates = ProgramDirectory() / "templates";
    // With an error code, a failing lookup counts as "not a directory" instead of throwing.
    std::error_code ec;
    bool haveTemplates = std::filesystem::is_directory(templates, ec);
    line("templates", haveTemplates ? templates.string() : "cannot find " + templates.string(), true, haveTemplates);
    return out;
}

}  // namespace velmora
