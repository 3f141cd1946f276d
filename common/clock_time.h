// Time stamps shown as clock time: 90 kHz ticks as "hh:mm:ss.mmm" (hours
// may take more than two digits). Traces, cut files, chapter files and the
// sync report all use this pair, so comparisons happen on whole
// milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Longest text FormatClockTime can produce, with its terminating NUL.
constexpr size_t kClockTimeSize = 24;

// "%2.2d:%2.2d:%2.2d.%-3.3d" of the time stamp in milliseconds.
std::string FormatClockTime(uint32_t ticks);
// The same into a caller's buffer (at least kClockTimeSize bytes); returns `out`.
char* FormatClockTime(uint32_t ticks, char* out, size_t size);

// Reads "h:m:s.ms" back (runs of ':' and '.' accepted, as the scan format
// "%d%[:]%d%[:]%d%[.]%d" does); 0xFFFFFFFF unless all seven fields scan.
uint32_t ParseClockTime(std::string_view text);

// ((h * 60 + m) * 60 + s) * 1000 + ms, times 90, in unsigned 32-bit arithmetic.
uint32_t ClockFieldsToTicks(int hours, int minutes, int seconds, int millis);

}  // namespace velmora
