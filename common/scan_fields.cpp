/*
 * Walks a format and a text side by side with one index into each and returns at the first
 * mismatch, so the result tells how far the text fitted. With "%d:%d", the text "1:02" stores 1
 * and 2 and returns 2, while "1;02" stores 1 and returns 1.
 */
#include "common/scan_fields.h"

#include <cstdint>

namespace velmora {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int ScanFields(std::string_view text, std::string_view format, int* ints, int maxInts) {
    size_t in = 0;
    size_t f = 0;
    int conversions = 0;
    int stored = 0;
    while (f < format.size()) {
        char fc = format[f];
        if (IsSpace(fc)) {
            while (f < format.size() && IsSpace(format[f])) ++f;
            while (in < text.size() && IsSpace(text[in])) ++in;
            continue;
        }
        if (fc != '%') {
            if (in >= text.size() || text[in] != fc) return conversions;
            ++in;
            ++f;
            continue;
        }
        ++f;
        if (f >= format.size()) return conversions;
        if (format[f] == 'd') {
            ++f;
            while (in < text.size() && IsSpace(text[in])) ++in;
            bool negative = false;
            if (in < text.size() && (text[in] == '-' || text[in] == '+')) {
                negative = text[in] == '-';
                ++in;
            }
            size_t digitsStart = in;
            // Saturate like strtol, then keep the low 32 bits as the int store does.
            int64_t value = 0;
            bool overflow = false;
            while (in < text.size() && text[in] >= '0' && text[in] <= '9') {
                int digit = text[in] - '0';
                // Tests before multiplying, so value never overflows. Later digits are still
                // consumed, and the scan goes on after the whole number.
                if (value > (INT64_MAX - digit) / 10) overflow = true;
                if (!overflow) value = value * 10 + digit;
                ++in;
            }
            if (in == digitsStart) return conversions;
            if (overflow) value = negative ? INT64_MIN : INT64_MAX;
            else if (negative) value = -value;
            // The text "4294967297" stores 1. A field beyond maxInts is parsed and counted, but
            // its value is dropped.
            if (stored < maxInts && ints != nullptr) ints[stored] = static_cast<int>(static_cast<uint32_t>(value));
            ++stored;
            ++conversions;
            continue;
        }
        if (format[f] == '[') {
            // The set is a plain list of characters that ends at the first ']': a '-' or a leading
            // '^' in it stands for itself. An empty set matches nothing and ends the scan.
            size_t setStart = ++f;
            while (f < format.size() && format[f] != ']') ++f;
            std::string_view set = format.substr(setStart, f - setStart);
            if (f < format.size()) ++f;  // the ']'
            size_t runStart = in;
            while (in < text.size() && set.find(text[in]) != std::string_view::npos) ++in;
            if (in == runStart) return conversions;
            ++conversions;
            continue;
        }
        return conversions;  // no other conversions are used
    }
    return conversions;
}

}  // namespace velmora
