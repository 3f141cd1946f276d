#include "velmora/output/transcode_library.h"

#include <cstdio>
#include <dlfcn.h>
#include <system_error>

#include "common/find_tool.h"

namespace velmora {

namespace {

void Say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

template <typename Fn>
bool Find(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    return out != nullptr;
}

}  // namespace

std::vector<std::filesystem::path> TranscodeLibraryDirs() {
    std::vector<std::filesystem::path> dirs;
    std::filesystem::path own = ProgramDirectory();
    if (!own.empty()) dirs.push_back(own);
#ifdef VELMORA_PLUGIN_RELDIR
    // An installation moved or installed under another prefix (cmake --install --prefix).
    if (!own.empty()) dirs.push_back((own / VELMORA_PLUGIN_RELDIR).lexically_normal());
#endif
#ifdef VELMORA_PLUGIN_DIR
    dirs.emplace_back(VELMORA_PLUGIN_DIR);
#endif
    return dirs;
}

bool TranscodeLibrary::Load(const std::vector<std::filesystem::path>& dirs) {
    Unload();
    std::string tried;
    for (const auto& dir : dirs) {
        // Only absolute paths: a relative one would depend on the current
        // directory, and a bare name on the system's search path.
        std::filesystem::path candidate = dir / kTranscodeLibraryName;
        if (!candidate.is_absolute()) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec)) {
            tried += "\n  " + candidate.string() + ": not found";
            continue;
        }
        // Kept mapped after dlclose: every discontinuity in the audio loads
        // the engine anew, and its codec libraries are large.
        handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle_ != nullptr) {
            path_ = candidate;
            break;
        }
        const char* why = dlerror();
        tried += "\n  " + candidate.string() + ": " + (why != nullptr ? why : "cannot be loaded");
    }
    if (handle_ == nullptr) {
        Say("Could not open the Sonvert.dll...\n");
        Say("(" + std::string(kTranscodeLibraryName) + (tried.empty() ? ": no directory to look in" : tried) + ")\n");
        return false;
    }
    if (!Find(handle_, "DLLCheckVer", checkVer) || !Find(handle_, "DLLProcessArgs", processArgs) ||
        !Find(handle_, "DLLSetup", setup) || !Find(handle_, "DLLSendData", sendData) ||
        !Find(handle_, "DLLGetData", getData) || !Find(handle_, "DLLFlush", flush) ||
        !Find(handle_, "DLLShutdown", shutdown)) {
        Say("Error in locating worker functions in the DLL!!!!\n");
        Unload();
        return false;
    }
    if (checkVer(SONVERT_INTERFACE_VERSION) != 0) {
        Say("Version Error: Leaving!\n");
        Unload();
        return false;
    }
    return true;
}

void TranscodeLibrary::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
    checkVer = nullptr;
    processArgs = nullptr;
    setup = nullptr;
    sendData = nullptr;
    getData = nullptr;
    flush = nullptr;
    shutdown = nullptr;
}

}  // namespace velmora
