// The main window's commands that speak to the TiVo: the show list, the
// transfers, deletion and the server.
#include <QListWidget>

#include "velmora/shell/main_window.h"
#include "velmora/shell/menu_ids.h"

namespace velmora {

void MainWindow::NetworkCommand(int id) {
    using namespace cmd;
    switch (id) {
        case kGetSelected:
            if (shows_->selectedItems().isEmpty()) AppendLog("Sorry... You must select a show first...\n");
            break;
        case kGetParts:
            if (shows_->selectedItems().size() != 1) AppendLog("Sorry... You must select a SINGLE show first...\n");
            break;
        default:
            AppendLog("This command needs the TiVo network client, which is not part of this build yet.\n");
            break;
    }
}

}  // namespace velmora
