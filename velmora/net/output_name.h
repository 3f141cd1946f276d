// The output name of a transfer, built from the show's fields and the
// naming options.
#pragma once

#include <string>

#include "velmora/net/show_list.h"

namespace velmora {

struct NamingOptions {
    bool useSpaces = false;   // "Title - Episode" instead of "Title-Episode"
    bool useDay = false;      // append "-Day"
    bool useDate = false;     // append "-Year" (the full date)
    bool useStation = false;  // append "-Station"
};

constexpr size_t kMaxNameBytes = 200;

// The file name without extension: characters that cannot or should not be
// in a file name (/ \ : * ? " < > and control characters) become "-"; at
// most kMaxNameBytes bytes (never cutting a UTF-8 sequence); "show" when
// nothing is left.
std::string ShowOutputName(const ShowRecord& show, const NamingOptions& naming);

// `dir` (empty or ending in "/") + name + ".ty", or name-1.ty, name-2.ty, ...
// for the first that does not exist yet.
std::string FreeTyName(const std::string& dir, const std::string& name);

}  // namespace velmora
