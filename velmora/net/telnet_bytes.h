// The byte level of the telnet connection to the TiVo: every option the
// TiVo asks about is refused (WILL -> DONT, DO -> WONT, WONT -> DONT,
// DONT -> WONT), every command of a read is answered and the text around
// the commands is kept. Commands split across reads are completed by the
// next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;

// Received text before it is shown: at most kCapacity characters, the last
// ones kept when more arrives.
class TelnetText {
public:
    static constexpr size_t kCapacity = 1023;
    void Add(char c);
    void Clear() { text_.clear(); }
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

class TelnetBytes {
public:
    // Takes one read: text goes to `text`, the answers to `replies` (to be
    // sent as they are) and, when `trace` is given, the trace lines of each
    // command and its answer to it.
    void Feed(const uint8_t* data, size_t len, TelnetText& text, std::string& replies, std::string* trace);

private:
    enum class State { kText, kCommand, kOption, kSub, kSubIac };
    State state_ = State::kText;
    uint8_t verb_ = 0;
};

// The verb that refuses `verb` (the same verb for any other).
uint8_t RefusalOf(uint8_t verb);

// The shell prompt test: `prompt` found anywhere in `text` when one is set;
// otherwise text begins with "/" or "ba" and its next-to-last character is
// "#" (as in "bash-2.02# ").
bool IsPrompt(const std::string& text, const std::string& prompt);

}  // namespace velmora
