/*
 * Cuts video and sub-picture data into fixed-size packs and hands each to the sink.
 * WriteMenuStream sets the pack order and advances its spans by the byte counts DataPack returns;
 * MenuPacker builds one pack at a time in a single reused buffer. Its clock stamps the pack header
 * and moves on only after the sink accepts the pack, so packs must be built in stream order. The
 * first failure ends the run, with earlier packs already delivered.
 */
#include "spuweave/menu_mux.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>

#include "common/ps_writer.h"
#include "common/trace.h"

namespace velmora {

namespace {

// The 1, 232 and 1, 58 pairs match the pstdScale and pstdSize values in WriteMenuStream; change
// them together.
constexpr StreamBound kMenuStreams[] = {
    {kStreamAllVideo, 1, 232},
    {kStreamAllAudio, 0, 32},
    {kStreamPrivate1, 1, 58},
    {kStreamPrivate2, 1, 2},
};

SystemHeader MenuSystemHeader() {
    SystemHeader h;
    // In MPEG units of 50 bytes/s: 25200 * 50 = 1,260,000 bytes/s, the speed behind kMenuScrStep.
    h.rateBound = 25200;
    h.audioBound = 1;
    h.audioLock = true;
    h.videoLock = true;
    h.videoBound = 1;
    h.packetRateRestriction = false;
    h.streams = kMenuStreams;
    return h;
}

class MenuPacker {
public:
    MenuPacker(const PackSink& sink, Trace* trace) : sink_(sink), trace_(trace) {}

    bool NavigationPack() {
        pack_.fill(0xCC);  // whatever the two areas leave over
        TraceScr();
        if (WriteNavigationPack(pack_, clock_, kMenuMuxRate, MenuSystemHeader()) == 0) return false;
        return Emit();
    }

    // One pack: pack header, a PES packet of `header` with the optional
    // sub-stream byte and as much of `data` as fits, then padding. Returns
    // the data bytes taken, or -1 when the sink failed.
    int64_t DataPack(PesHeader header, const uint8_t* subStream, std::span<const uint8_t> data) {
        const size_t extra = subStream != nullptr ? 1 : 0;
        // Measured before any stuffing is set. If 4 bytes stay free, stuffing grows the PES header
        // by 4 and the pack is full; if 10 stay free, a padding packet fills them.
        const size_t room = kMenuPackSize - kPackHeaderSize - PesHeaderSize(header) - extra;
        const size_t take = std::min(room, data.size());
        const size_t left = room - take;
        // A padding packet needs 6 bytes; fewer free bytes become PES stuffing.
        if (left > 0 && left < kPaddingHeaderSize) header.stuffing = static_cast<uint8_t>(left);

        TraceScr();
        size_t n = WritePackHeader(pack_, clock_, kMenuMuxRate);
        const size_t pesLen = WritePesHeader(std::span(pack_).subspan(n), header, extra + take);
        // Checked once for both writers: if the pack header failed, n is 0 and the PES header
        // merely went to the start of a pack that is never emitted.
        if (n == 0 || pesLen == 0) return -1;
        n += pesLen;
        if (subStream != nullptr) pack_[n++] = *subStream;
        // An empty span may have a null pointer, which memcpy must not get.
        if (take > 0) std::memcpy(pack_.data() + n, data.data(), take);
        n += take;
        if (n < kMenuPackSize && WritePaddingPacket(std::span(pack_).subspan(n), kMenuPackSize - n) == 0) return -1;
        if (!Emit()) return -1;
        return static_cast<int64_t>(take);
    }

    // A pack holding only a padding packet whose body begins with `body`.
    bool PaddingPack(std::span<const uint8_t> body) {
        TraceScr();
        const size_t n = WritePackHeader(pack_, clock_, kMenuMuxRate);
        if (n == 0 || WritePaddingPacket(std::span(pack_).subspan(n), kMenuPackSize - n) == 0) return false;
        // The padding packet already fills the pack, so `body` only overwrites its start. A body
        // that is too long fails here, before the sink sees anything.
        if (body.size() > kMenuPackSize - n - kPaddingHeaderSize) return false;
        std::memcpy(pack_.data() + n + kPaddingHeaderSize, body.data(), body.size());
        return Emit();
    }

private:
    bool Emit() {
        if (!sink_(pack_)) return false;
        // The navigation pack goes out at 0, the next at 43885, then 87770. A refused pack leaves
        // the clock unchanged.
        clock_ += kMenuScrStep;
        return true;
    }

    void TraceScr() {
        if (!TraceAt(trace_, 2)) return;
        trace_->Level(2, "###SCR == %" PRIu64 " (%lu)", clock_, static_cast<unsigned long>(clock_ & 0xFFFFFFFFu));
        // Splits the 27 MHz clock into its 90 kHz base and the remainder: 43885 gives 146 and 85.
        trace_->Level(2, " && /300 == %" PRIu64 " && %%300 == %" PRIu64 "\n", clock_ / 300, clock_ % 300);
    }

    // Held by reference, so the caller's sink must outlive the packer.
    const PackSink& sink_;
    Trace* trace_;
    uint64_t clock_ = 0;
    std::array<uint8_t, kMenuPackSize> pack_{};
};

}  // namespace

bool WriteMenuStream(std::span<const uint8_t> video, std::span<const uint8_t> subPicture, const PackSink& sink,
                     Trace* trace, std::span<const uint8_t> buttonTable) {
    MenuPacker packer(sink, trace);
    if (!packer.NavigationPack()) return false;

    // Only the first packet of each stream carries time stamps and the buffer size; `spuNext` and
    // `rest` leave them out.
    PesHeader first;
    first.streamId = kStreamVideo;
    first.flags = kPesFlagsPriority;
    first.pts = kMenuFirstPts;
    first.dts = kMenuFirstDts;
    first.pstd = true;
    first.pstdScale = 1;
    first.pstdSize = 232;
    int64_t took = packer.DataPack(first, nullptr, video);
    if (took < 0) return false;
    video = video.subspan(static_cast<size_t>(took));
    if (!buttonTable.empty() && !packer.PaddingPack(buttonTable)) return false;

    PesHeader spuFirst;
    spuFirst.streamId = kStreamPrivate1;
    spuFirst.flags = kPesFlagsPriority;
    spuFirst.pts = kMenuFirstPts;
    spuFirst.pstd = true;
    spuFirst.pstdScale = 1;
    spuFirst.pstdSize = 58;
    PesHeader spuNext;
    spuNext.streamId = kStreamPrivate1;
    spuNext.flags = kPesFlagsOriginal;
    const uint8_t subStream = kMenuSubStream;
    bool firstSpu = true;
    // `firstSpu` forces one sub-picture pack even when the unit is empty.
    while (firstSpu || !subPicture.empty()) {
        took = packer.DataPack(firstSpu ? spuFirst : spuNext, &subStream, subPicture);
        if (took < 0) return false;
        subPicture = subPicture.subspan(static_cast<size_t>(took));
        firstSpu = false;
    }

    PesHeader rest;
    rest.streamId = kStreamVideo;
    rest.flags = kPesFlagsOriginal;
    while (!video.empty()) {
        took = packer.DataPack(rest, nullptr, video);
        if (took < 0) return false;
        video = video.subspan(static_cast<size_t>(took));
    }
    return true;
}

}  // namespace velmora
