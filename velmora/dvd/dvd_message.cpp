/*
 * Formats printf arguments into a string in two passes, one to measure and one to write; a
 * formatting error gives an empty string.
 */
#include "velmora/dvd/dvd_message.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace velmora {

std::string Formatted(const char* format, ...) {
    va_list args, copy;
    va_start(args, format);
    // Each pass uses up its va_list, so measuring gets a copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(size_t(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        out.assign(buf.data(), size_t(n));
    }
    va_end(args);
    return out;
}

}  // namespace velmora
