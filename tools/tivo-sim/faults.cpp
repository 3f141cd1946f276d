/*
 * Turns the text of one --fault option into a setting in Faults. AddFault splits it at the first
 * '=', picks the branch by kind and checks the value before storing it, so a refused option leaves
 * the struct as it was. Calls on the same struct add up, and a repeated kind overwrites its
 * earlier value.
 */
#include "faults.h"

#include <arpa/inet.h>

#include <charconv>

namespace tivosim {

const char* const kFaultHelp =
    "  close-after=N     the stream ends (the connection is closed) after N bytes\n"
    "  reset-after=N     the connection is reset after N bytes\n"
    "  stall=S           the stream pauses S seconds after its first mebibyte\n"
    "  garbage           random bytes instead of the recording\n"
    "  oversized-list[=N] N made-up shows (default 2100) instead of the directory's\n"
    "  no-callback       two-connection stream requests get no call-back\n"
    "  callback-from=ADDR the call-back comes from local address ADDR first (e.g. 127.0.0.2),\n"
    "                    then, once refused, from the server's own address\n"
    "  rate=BPS          send at most BPS bytes a second\n"
    "  one-segment       telnet option requests and the prompt in one segment\n";

namespace {

// The whole text must be consumed, so "12k", "-1" and an empty string fail, as does a number too
// large for 64 bits.
bool Number(const std::string& text, uint64_t& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

}  // namespace

bool AddFault(const std::string& spec, Faults& f, std::string& error) {
    size_t eq = spec.find('=');
    std::string kind = spec.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : spec.substr(eq + 1);
    // Tells "garbage" from "garbage=": the plain switches require that no '=' was given and
    // otherwise end up as unknown faults.
    bool hasValue = eq != std::string::npos;
    uint64_t n = 0;
    // Leaves the parsed number in n. The limits passed in also keep the later casts to int64_t and
    // int from losing bits.
    auto needNumber = [&](uint64_t max) {
        if (Number(value, n) && n <= max) return true;
        error = "--fault " + kind + " needs a number up to " + std::to_string(max) + ", not '" + value + "'";
        return false;
    };
    if (kind == "close-after") {
        // Zero is accepted, because the field uses -1 for "not set".
        if (!needNumber(1ull << 50)) return false;
        f.closeAfter = static_cast<int64_t>(n);
    } else if (kind == "reset-after") {
        if (!needNumber(1ull << 50)) return false;
        f.resetAfter = static_cast<int64_t>(n);
    } else if (kind == "stall") {
        if (!needNumber(3600)) return false;
        f.stallSeconds = static_cast<int>(n);
    } else if (kind == "garbage" && !hasValue) {
        f.garbage = true;
    } else if (kind == "oversized-list") {
        // The default stands when there is no '='; otherwise needNumber overwrites it or refuses
        // the value.
        n = 2100;
        if (hasValue && !needNumber(1000000)) return false;
        f.oversizedList = n;
    } else if (kind == "no-callback" && !hasValue) {
        f.noCallback = true;
    } else if (kind == "callback-from") {
        in_addr a{};
        // The parsed address is used just as a check and the text is stored, so a host name such
        // as "localhost" is refused.
        if (inet_pton(AF_INET, value.c_str(), &a) != 1) {
            error = "--fault callback-from needs a dotted IPv4 address, not '" + value + "'";
            return false;
        }
        f.callbackFrom = value;
    } else if (kind == "rate") {
        // Zero is refused because a rate of 0 in Faults means no limit. The message here replaces
        // the one from needNumber.
        if (!needNumber(1ull << 40) || n == 0) {
            error = "--fault rate needs a number of bytes a second above 0";
            return false;
        }
        f.rate = n;
    } else if (kind == "one-segment" && !hasValue) {
        f.oneSegment = true;
    } else {
        error = "unknown fault: '" + spec + "'";
        return false;
    }
    return true;
}

}  // namespace tivosim
