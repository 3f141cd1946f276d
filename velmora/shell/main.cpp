// velmora: the main window.
#include <unistd.h>

#include <QApplication>
#include <string>
#include <vector>

#include "velmora/shell/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    QApplication::setApplicationVersion(VELMORA_VERSION);
    QApplication::setDesktopFileName("velmora");
    // Velmora.ini lives in the directory the program was started in.
    std::string dir;
    std::vector<char> buf(4096);
    if (getcwd(buf.data(), buf.size()) != nullptr) dir = buf.data();
    velmora::MainWindow window(dir);
    window.show();
    return QApplication::exec();
}
