// Any bytes from the TiVo's telnet service, in two reads split anywhere (the
// first byte says where): every command gets exactly one three-byte refusal,
// the text stays within its 1,023 characters, the split changes nothing, and
// the output text never holds a carriage return.
#include <string>

#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/net/server_output_text.h"
#include "velmora/net/telnet_bytes.h"

namespace velmora::fuzz {

int FuzzTelnetBytes(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t split = std::min<size_t>(data[0], size - 1);
    const uint8_t* body = data + 1;
    size_t len = size - 1;

    TelnetBytes whole;
    TelnetText wholeText;
    std::string wholeReplies, trace;
    whole.Feed(body, len, wholeText, wholeReplies, &trace);

    TelnetBytes parts;
    TelnetText partText;
    std::string partReplies;
    parts.Feed(body, split, partText, partReplies, nullptr);
    parts.Feed(body + split, len - split, partText, partReplies, nullptr);

    FUZZ_CHECK(wholeText.text() == partText.text());
    FUZZ_CHECK(wholeReplies == partReplies);
    FUZZ_CHECK(wholeText.text().size() <= TelnetText::kCapacity);
    FUZZ_CHECK(wholeReplies.size() % 3 == 0);
    for (size_t i = 0; i < wholeReplies.size(); i += 3) {
        auto verb = static_cast<uint8_t>(wholeReplies[i + 1]);
        FUZZ_CHECK(static_cast<uint8_t>(wholeReplies[i]) == kIac);
        FUZZ_CHECK(verb == kWont || verb == kDont);
    }

    ServerOutputText out;
    size_t finished = 0;
    out.setLineFinished([&](std::string_view line) {
        FUZZ_CHECK(line.find('\n') == std::string_view::npos);
        ++finished;
    });
    for (int i = 0; i < 30; ++i) out.Show(wholeText.text());
    FUZZ_CHECK(out.text().find('\r') == std::string::npos);
    FUZZ_CHECK(out.text().size() <= ServerOutputText::kTrimAbove + TelnetText::kCapacity);
    (void)IsPrompt(wholeText.text(), "");
    return 0;
}

}  // namespace velmora::fuzz
