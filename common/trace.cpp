/*
 * Formats printf-style messages and hands the finished text to the job's report, the text copy
 * file, or both. Print and Level go through vprint to Text, which checks each destination by
 * itself. Level drops a message above the verbose level before any formatting.
 */
#include "common/trace.h"

#include <cstdarg>
#include <vector>

namespace velmora {

void Trace::vprint(const char* fmt, va_list args) {
    // Nobody to read it: not worth the formatting.
    if ((report_ == nullptr || !report_->TakesText()) && textCopy_ == nullptr) return;
    char small[1024];
    va_list copy;
    // A va_list is used up by one formatting pass, so the first runs on a copy and args stays
    // valid for the second.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    // n excludes the terminating NUL: 1023 characters still fit, 1024 take the heap path.
    if (static_cast<size_t>(n) < sizeof small) {
        Text(std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, args);
    Text(std::string_view(big.data(), static_cast<size_t>(n)));
}

void Trace::Text(std::string_view text) {
    if (report_ != nullptr && report_->TakesText()) report_->AppendLog(text);
    if (textCopy_ != nullptr) std::fwrite(text.data(), 1, text.size(), textCopy_);
}

void Trace::Print(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprint(fmt, args);
    va_end(args);
}

void Trace::Level(int level, const char* fmt, ...) {
    if (verbose_ < level) return;
    va_list args;
    va_start(args, fmt);
    vprint(fmt, args);
    va_end(args);
}

}  // namespace velmora
