// Opening an engine that is loaded at run time (libsonvert.so,
// libquorvex.so): by full path, the program's directory first, then the
// installed library directory; never by a bare name through the system's
// search path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// The directories searched, in order.
std::vector<std::filesystem::path> EngineLibraryDirs();

// dlopen of the first `fileName` found in `dirs` (absolute ones only). The
// handle, or null with `tried` listing each place and why it failed.
void* OpenEngineLibrary(const char* fileName, const std::vector<std::filesystem::path>& dirs,
                        std::filesystem::path& found, std::string& tried);

// The loaders' own messages go to standard output, not to the job's log.
void SayOnStdout(const std::string& text);

// The looked-up entry point, or false.
template <typename Fn>
bool FindEntryPoint(void* handle, const char* name, Fn& out);

}  // namespace velmora

#include <dlfcn.h>

template <typename Fn>
bool velmora::FindEntryPoint(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    return out != nullptr;
}
