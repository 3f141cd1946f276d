// Opening an engine that is loaded at run time (libsonvert.so,
// libquorvex.so): by full path, the program's directory first, then the
// installed library directory; never by a bare name through the system's
// search path.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <vector>

namespace velmora {

// The directories searched, in order.
std::vector<std::filesystem::path> EngineLibraryDirs();

// One entry point an engine must have: its name and the pointer it fills.
class EngineEntryPoint {
public:
    template <typename Fn>
    EngineEntryPoint(const char* entryName, Fn& slot) : name(entryName), slot_(&slot), set_(&Set<Fn>) {}
    // Null forgets the entry point.
    void Fill(void* address) const { set_(slot_, address); }

    const char* name;

private:
    template <typename Fn>
    static void Set(void* slot, void* address) {
        *static_cast<Fn*>(slot) = reinterpret_cast<Fn>(address);
    }
    void* slot_;
    void (*set_)(void*, void*);
};

// An engine loaded at run time: its file, the entry points it must have
// (each filling a pointer of the derived class) and the interface version
// its check entry point must accept.
class EngineLibrary {
public:
    EngineLibrary(const char* fileName, const char* shownName, std::initializer_list<EngineEntryPoint> entries,
                  int (*&checkVer)(int), int version);
    // The derived class's pointers are gone by now: only the handle is closed.
    ~EngineLibrary() { CloseHandle(); }
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // Frees the library and forgets the entry points.
    void Unload();
    bool loaded() const { return handle_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }

protected:
    // Opens the first file of `dirs` (absolute ones only), looks up every
    // entry point, then checks the interface version: 0, or -1 (not found),
    // -2 (an entry point missing), -3 (another version). Each failure prints
    // its message on the standard output, not the job's log (the shown name
    // names the engine there), and leaves nothing loaded.
    int Open(const std::vector<std::filesystem::path>& dirs);

private:
    void CloseHandle();

    const char* fileName_;
    const char* shownName_;
    std::vector<EngineEntryPoint> entries_;
    int (**checkVer_)(int);
    int version_;
    void* handle_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace velmora
