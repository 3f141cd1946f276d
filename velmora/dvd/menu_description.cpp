/*
 * Turns the title's size text into a usable number and makes default element names.
 */
#include "velmora/dvd/menu_description.h"

#include <cstdlib>

namespace velmora {

int MenuDescription::TitleSize() const {
    const int size = std::atoi(titleSizeText.c_str());
    // "36pt" gives 36; "abc", "0" and "201" give 28.
    return size > 0 && size <= 200 ? size : 28;
}

std::string DefaultElementName(int number) { return "Menu Element " + std::to_string(number); }

}  // namespace velmora
