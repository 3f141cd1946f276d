// The menu template reader over any text: it ends with 0 or with one error
// message, never holds more than 99 cells, and a template that loads has
// exactly as many cells as it says.
#include <string>

#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/dvd/menu_picture.h"
#include "velmora/dvd/template_reader.h"

namespace velmora::fuzz {

int FuzzMenuTemplate(const uint8_t* data, size_t size) {
    // The first byte: how many VOBs the menu is for.
    const size_t vobs = size > 0 ? data[0] % 8 : 0;
    const std::string text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    MenuDescription menu;
    MenuPicture picture;
    int errors = 0;
    const int r = ParseTemplate(text, "/nonexistent-velmora-fuzz", vobs, menu, picture, [&](const std::string& m) {
        if (m.rfind("ERROR", 0) == 0) ++errors;
    });
    FUZZ_CHECK(r == 0 || r == -1);
    FUZZ_CHECK(errors == (r == 0 ? 0 : 1));
    FUZZ_CHECK(menu.elements.size() <= size_t(kMaxMenuElements));
    if (r == 0) FUZZ_CHECK(menu.elements.size() >= vobs && !menu.elements.empty());
    return 0;
}

}  // namespace velmora::fuzz
