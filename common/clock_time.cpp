/*
 * Converts 90 kHz tick counts to clock text and back. Both directions meet at whole milliseconds,
 * so up to 89 ticks are lost in the text.
 */
#include "common/clock_time.h"

#include <cstdio>

#include "common/scan_fields.h"

namespace velmora {

char* FormatClockTime(uint32_t ticks, char* out, size_t size) {
    // The double constants (1/90 rounded up, 1/3600000) are part of the
    // format: files written earlier must read back to the same values.
    double ms = static_cast<double>(ticks) * 0.011111111111111112;
    // The factor just above 1/90 keeps exact milliseconds from truncating one too low: 90090 ticks
    // give 1001 ms, shown as 00:00:01.001.
    int hours = static_cast<int>(ms * 2.7777777777777776e-7);
    int rest = static_cast<int>(ms) - hours * 3600000;
    std::snprintf(out, size, "%2.2d:%2.2d:%2.2d.%-3.3d", hours, rest / 60000, (rest % 60000) / 1000,
                  rest % 1000);
    return out;
}

std::string FormatClockTime(uint32_t ticks) {
    char text[kClockTimeSize];
    return FormatClockTime(ticks, text, sizeof text);
}

uint32_t ClockFieldsToTicks(int hours, int minutes, int seconds, int millis) {
    uint32_t h = static_cast<uint32_t>(hours);
    uint32_t m = static_cast<uint32_t>(minutes);
    uint32_t s = static_cast<uint32_t>(seconds);
    uint32_t ms = static_cast<uint32_t>(millis);
    return (((h * 60u + m) * 60u + s) * 1000u + ms) * 90u;
}

uint32_t ParseClockTime(std::string_view text) {
    int f[4] = {};
    // The 7 counts four numbers and three separator runs. The last number is whole milliseconds,
    // not a fraction: "0:0:1.5" means 1005 ms.
    if (ScanFields(text, "%d%[:]%d%[:]%d%[.]%d", f, 4) != 7) return 0xFFFFFFFFu;
    return ClockFieldsToTicks(f[0], f[1], f[2], f[3]);
}

}  // namespace velmora
