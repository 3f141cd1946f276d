// A small, bounded scanner for the fixed field formats of clock times and
// cut lines. It follows the scanf rules those formats rely on: "%d" skips
// white space and reads a signed decimal, "%[set]" takes a non-empty run of
// the listed characters, white space in the format skips any white space,
// any other character must match. Unlike sscanf it needs no NUL, stores no
// text and has no buffer to overrun.
#pragma once

#include <string_view>

namespace velmora {

// Scans `text` with `format`; the values of the "%d" fields go to `ints`
// in order (at most `maxInts`). Returns the number of conversions that
// succeeded ("%[...]" runs count), stopping at the first that fails.
int ScanFields(std::string_view text, std::string_view format, int* ints, int maxInts);

}  // namespace velmora
