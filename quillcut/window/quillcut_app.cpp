/*
 * Runs the editor between loading and saving its settings: opens the window, waits in the event
 * loop and writes the last settings back.
 */
#include "quillcut/window/quillcut_app.h"

#include <QApplication>
#include <QMessageBox>
#include <filesystem>

#include "quillcut/core/editor_settings.h"
#include "quillcut/window/quillcut_window.h"

namespace velmora::quillcut {

int RunQuillcutApp(int argc, char** argv) {
    QApplication app(argc, argv);
    // Read where the program was started, and written there at the end.
    std::error_code ec;
    // With the error code, a failing current_path() gives an empty path and does not throw.
    const std::string ini = SettingsPath(std::filesystem::current_path(ec).string());
    EditorSettings settings;
    LoadSettings(ini, settings);
    int status = 0;
    EditorSettings last = settings;
    {
        // The window is gone before saving starts, so its settings, position included, are taken
        // inside the block.
        QuillcutWindow window(settings);
        window.show();
        const QStringList args = app.arguments();
        // Exactly one argument is opened as key file; with none or several, no file is opened.
        if (args.size() == 2) window.OpenKeyFile(args[1].toStdString());
        status = app.exec();
        last = window.settings();
    }
    std::string error;
    if (!SaveSettings(ini, last, error))
        QMessageBox::warning(nullptr, QStringLiteral("Quillcut"),
                             QStringLiteral("Warning: Unable to save settings into the .INI file."));
    return status;
}

}  // namespace velmora::quillcut
