// The fault modes of the simulator: what a misbehaving TiVo does.
#pragma once

#include <cstdint>
#include <string>

namespace tivosim {

struct Faults {
    int64_t closeAfter = -1;   // close-after=N: the stream ends after N bytes
    int64_t resetAfter = -1;   // reset-after=N: the connection is reset after N bytes
    int stallSeconds = 0;      // stall=S: the stream pauses S seconds after its first mebibyte
    bool garbage = false;      // garbage: random bytes instead of the recording
    size_t oversizedList = 0;  // oversized-list[=N]: N made-up shows (default 2,100) instead of the directory
    bool noCallback = false;   // no-callback: two-connection requests get no call-back
    std::string callbackFrom;  // callback-from=ADDR: the call-back comes from ADDR first, then from the server's address
    uint64_t rate = 0;         // rate=BPS: at most BPS bytes a second
    bool oneSegment = false;   // one-segment: telnet option requests and prompt in one segment
};

// Applies one "--fault" value; false with `error` set for one it does not know.
bool AddFault(const std::string& spec, Faults& faults, std::string& error);

extern const char* const kFaultHelp;

}  // namespace tivosim
