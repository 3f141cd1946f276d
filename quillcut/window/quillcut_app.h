// The editor program with its window: settings from the current
// directory, the key file from the command line, the settings saved at the end.
#pragma once

namespace velmora::quillcut {

int RunQuillcutApp(int argc, char** argv);

}  // namespace velmora::quillcut
