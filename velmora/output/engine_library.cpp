#include "velmora/output/engine_library.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <system_error>

#include "common/find_tool.h"

namespace velmora {

std::vector<std::filesystem::path> EngineLibraryDirs() {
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

namespace {

// dlopen of the first `fileName` found in `dirs`. The handle, or null with
// `tried` listing each place and why it failed.
void* OpenEngineLibrary(const char* fileName, const std::vector<std::filesystem::path>& dirs,
                        std::filesystem::path& found, std::string& tried) {
    tried.clear();
    found.clear();
    for (const auto& dir : dirs) {
        // Only absolute paths: a relative one would depend on the current
        // directory, and a bare name on the system's search path.
        std::filesystem::path candidate = dir / fileName;
        if (!candidate.is_absolute()) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec)) {
            tried += "\n  " + candidate.string() + ": not found";
            continue;
        }
        // Kept mapped after dlclose: an engine may be loaded anew many times
        // in one job, and its codec libraries are large.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle != nullptr) {
            found = candidate;
            return handle;
        }
        const char* why = dlerror();
        tried += "\n  " + candidate.string() + ": " + (why != nullptr ? why : "cannot be loaded");
    }
    return nullptr;
}

void SayOnStdout(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

EngineLibrary::EngineLibrary(const char* fileName, const char* shownName,
                             std::initializer_list<EngineEntryPoint> entries, int (*&checkVer)(int), int version)
    : fileName_(fileName), shownName_(shownName), entries_(entries), checkVer_(&checkVer), version_(version) {}

int EngineLibrary::Open(const std::vector<std::filesystem::path>& dirs) {
    Unload();
    std::string tried;
    handle_ = OpenEngineLibrary(fileName_, dirs, path_, tried);
    if (handle_ == nullptr) {
        SayOnStdout("Could not open the " + std::string(shownName_) + "...\n");
        SayOnStdout("(" + std::string(fileName_) + (tried.empty() ? ": no directory to look in" : tried) + ")\n");
        return -1;
    }
    for (const EngineEntryPoint& entry : entries_) {
        void* address = dlsym(handle_, entry.name);
        if (address == nullptr) {
            SayOnStdout("Error in locating worker functions in the DLL!!!!\n");
            Unload();
            return -2;
        }
        entry.Fill(address);
    }
    if ((*checkVer_)(version_) != 0) {
        SayOnStdout("Version Error: Leaving!\n");
        Unload();
        return -3;
    }
    return 0;
}

void EngineLibrary::CloseHandle() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

void EngineLibrary::Unload() {
    CloseHandle();
    for (const EngineEntryPoint& entry : entries_) entry.Fill(nullptr);
}

}  // namespace velmora
