// Builds ty chunks for tests from a list of records.
#pragma once

#include "common/ty_chunk.h"

#include <cstdint>
#include <vector>

namespace velmora::test {

struct Rec {
    uint32_t size;
    uint8_t subType;
    uint8_t type;
    bool headerOnly = false;
    std::vector<uint8_t> data = {};  // payload start; the rest is filled with the record index
};

// A chunk of `total` bytes holding the records; whatever does not fit in
// `total` is left out, so a short chunk is the prefix of the full one.
inline std::vector<uint8_t> MakeChunk(const std::vector<Rec>& recs, size_t total = kChunkSize) {
    std::vector<uint8_t> c(total, 0);
    auto put = [&](size_t at, uint8_t v) {
        if (at < c.size()) c[at] = v;
    };
    put(0, static_cast<uint8_t>(recs.size() & 0xFF));
    put(1, static_cast<uint8_t>(recs.size() >> 8));
    size_t payload = kChunkHeaderSize + kRecordHeaderSize * recs.size();
    for (size_t i = 0; i < recs.size(); ++i) {
        const Rec& r = recs[i];
        size_t h = kChunkHeaderSize + kRecordHeaderSize * i;
        put(h + 0, static_cast<uint8_t>((r.size >> 12) | (r.headerOnly ? 0x80 : 0)));
        put(h + 1, static_cast<uint8_t>(r.size >> 4));
        put(h + 2, static_cast<uint8_t>(((r.size & 0xF) << 4) | r.subType));
        put(h + 3, r.type);
        if (r.headerOnly) continue;
        for (uint32_t k = 0; k < r.size; ++k)
            put(payload + k, k < r.data.size() ? r.data[k] : static_cast<uint8_t>(i));
        payload += r.size;
    }
    return c;
}

}  // namespace velmora::test
