// velmora: the main window.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "velmora/dvd/make_menu_dialog.h"
#include "velmora/shell/installation_check.h"
#include "velmora/shell/main_window.h"

int main(int argc, char** argv) {
    // The two printing options are handled before QApplication exists, so they work without a
    // display.
    if (argc == 2 && std::strcmp(argv[1], "--check-install") == 0) {
        bool complete = false;
        std::fputs(velmora::InstallationReport(complete).c_str(), stdout);
        // Exit status 0 means complete, so a script can test the installation without reading the
        // report.
        return complete ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("velmora " VELMORA_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    QApplication::setApplicationVersion(VELMORA_VERSION);
    QApplication::setDesktopFileName("velmora");
    // Velmora.ini lives in the directory the program was started in.
    std::string dir;
    std::vector<char> buf(4096);
    // If getcwd fails, `dir` stays empty; the window then warns and neither reads nor writes a
    // preferences file.
    if (getcwd(buf.data(), buf.size()) != nullptr) dir = buf.data();
    velmora::MainWindow window(dir);
    window.SetMakeMenu(velmora::MakeMenu);
    window.show();
    return QApplication::exec();
}
