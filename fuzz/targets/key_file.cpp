// The key file reader of the cut editor over any file: open checks, the
// index pass, and reads of key frame records and payloads. Nothing may be
// read past the end of the file and no list may grow past its limit.
#include <string>
#include <vector>

#include "common/key_file.h"
#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"

namespace velmora::fuzz {

int FuzzKeyFile(const uint8_t* data, size_t size) {
    static ScratchFile file("show.ty.key");
    if (!file.Write({data, size})) return 0;

    KeyFileReader reader;
    std::string message;
    KeyOpenResult r = reader.Open(file.path(), &message);
    const bool magic = size >= 8 && std::string_view(reinterpret_cast<const char*>(data), 8) == "QUILC004";
    const bool kind = size >= 5 && std::string_view(reinterpret_cast<const char*>(data), 5) == "QUILC";
    FUZZ_CHECK(r == (magic ? KeyOpenResult::kOk : kind ? KeyOpenResult::kWrongVersion : KeyOpenResult::kNotKeyFile));
    if (r != KeyOpenResult::kOk) {
        FUZZ_CHECK(!message.empty());
        return 0;
    }
    FUZZ_CHECK(reader.hasFirstHeader() == (size >= 8 + kKeyHeaderSize));

    int calls = 0;
    FUZZ_CHECK(reader.IndexPass([&](int k) {
        FUZZ_CHECK(k == calls * KeyFileReader::kIndexStep);
        ++calls;
    }));
    const int32_t last = reader.lastKeyFrame();
    FUZZ_CHECK(last >= -1);
    const auto& index = reader.index();
    FUZZ_CHECK(index.size() == static_cast<size_t>(calls));
    FUZZ_CHECK(index.size() == static_cast<size_t>((last + 1 + KeyFileReader::kIndexStep - 1) / KeyFileReader::kIndexStep));
    for (size_t i = 0; i < index.size(); ++i) {
        FUZZ_CHECK(index[i].number == static_cast<int32_t>(i) * KeyFileReader::kIndexStep);
        FUZZ_CHECK(index[i].offset + kKeyHeaderSize <= size);
        if (i > 0) FUZZ_CHECK(index[i].offset > index[i - 1].offset);
    }
    FUZZ_CHECK(reader.badChunks().size() <= KeyFileReader::kMaxBadChunks);
    FUZZ_CHECK(reader.sourcePath().size() < KeyFileReader::kMaxPathBytes);

    // Key frames at the index entries, around them and past both ends.
    std::vector<int32_t> ks = {-1, 0, 1, last, last + 1, last / 2};
    for (const auto& e : index) {
        ks.push_back(e.number);
        ks.push_back(e.number + KeyFileReader::kIndexStep - 1);
    }
    for (int32_t k : ks) {
        KeyRecordHeader h;
        bool got = reader.RecordOfKeyFrame(k, h);
        if (k < 0 || k > last) FUZZ_CHECK(!got);
        if (!got) continue;
        std::vector<uint8_t> payload;
        if (reader.ReadPayload(h, payload)) FUZZ_CHECK(payload.size() == h.length);
    }
    reader.Close();
    return 0;
}

}  // namespace velmora::fuzz
