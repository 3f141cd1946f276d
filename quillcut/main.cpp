// quillcut [FILE.key] opens the editor; --list and --save-bitmap run without a window.
#include <cstdio>
#include <string>
#include <vector>

#include "quillcut/core/headless.h"

#ifdef QUILLCUT_WINDOW
#include "quillcut/window/quillcut_app.h"
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (velmora::quillcut::IsHeadless(args)) return velmora::quillcut::RunHeadless(args, stdout, stderr);
#ifdef QUILLCUT_WINDOW
    return velmora::quillcut::RunQuillcutApp(argc, argv);
#else
    std::fputs("quillcut: built without windows; only --list and --save-bitmap work\n", stderr);
    return 2;
#endif
}
