// Menu templates (*.TMP): a line-oriented text file that fills in a whole
// menu at once (background, DVD folder, title and its font, and the
// rectangle, font and chapter rule of each cell).
#pragma once

#include <filesystem>
#include <string>

#include "velmora/dvd/dvd_message.h"
#include "velmora/dvd/menu_description.h"

namespace velmora {

class MenuPicture;

// Reads `file` into `menu` (the header values and one element per cell;
// the elements' names and VOB links stay) and loads the background into
// `picture`. `vobsLoaded` is the number of VOBs the menu is for. Returns 0,
// or -1 after a message; values applied before an error stay applied.
int LoadTemplate(const std::filesystem::path& file, size_t vobsLoaded, MenuDescription& menu, MenuPicture& picture,
                 const MessageSink& message);

// Reads a template from memory (the same rules; the background is looked
// up against `folder`). For the fuzzer and for tests.
int ParseTemplate(const std::string& text, const std::filesystem::path& folder, size_t vobsLoaded,
                  MenuDescription& menu, MenuPicture& picture, const MessageSink& message);

}  // namespace velmora
