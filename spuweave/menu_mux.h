// The menu program stream: a navigation pack, the menu video and the
// sub-picture unit as sub-picture stream 0, in 2048-byte DVD packs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace velmora {

class Trace;

constexpr size_t kMenuPackSize = 2048;
constexpr uint32_t kMenuMuxRate = 760000;  // program_mux_rate of every pack (0xB98C0)
constexpr uint64_t kMenuScrStep = 43885;   // 27 MHz ticks per pack: 2048 bytes at 1,260,000 bytes/s
constexpr uint32_t kMenuFirstPts = 16020;  // video and sub-picture
constexpr uint32_t kMenuFirstDts = 7011;   // first video picture: PTS - 9009
constexpr uint8_t kMenuSubStream = 0x20;   // sub-picture stream 0 inside private stream 1

// Receives each finished pack (kMenuPackSize bytes); false when it could not be written.
using PackSink = std::function<bool(std::span<const uint8_t>)>;

// Writes the whole stream in this order: navigation pack, first video pack,
// the button table's pack when there is one (see button_sector.h), every
// sub-picture pack, the remaining video. No program end code follows.
// False as soon as the sink fails (or the table does not fit a pack).
bool WriteMenuStream(std::span<const uint8_t> video, std::span<const uint8_t> subPicture, const PackSink& sink,
                     Trace* trace = nullptr, std::span<const uint8_t> buttonTable = {});

}  // namespace velmora
