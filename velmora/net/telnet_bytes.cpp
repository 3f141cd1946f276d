/*
 * Splits a received byte stream into plain text and option commands, one byte at a time. Feed is a
 * state machine whose state and pending verb live in the object, so one TelnetBytes must see a
 * connection's reads in order and from the start. Text goes into a TelnetText that drops its
 * oldest characters when full, and answers are collected as raw bytes for the caller to send.
 * IsPrompt judges the gathered text.
 */
#include "velmora/net/telnet_bytes.h"

#include <cstdio>

namespace velmora {

void TelnetText::Add(char c) {
    // Makes room for exactly one character: with 1,023 held, 1023 - 1023 + 1 = 1 goes from the
    // front, and the push brings the length back to 1,023.
    if (text_.size() >= kCapacity) text_.erase(0, text_.size() - kCapacity + 1);
    text_.push_back(c);
}

uint8_t RefusalOf(uint8_t verb) {
    switch (verb) {
        case kWill: return kDont;
        case kDo: return kWont;
        case kWont: return kDont;
        case kDont: return kWont;
        default: return verb;
    }
}

namespace {

const char* VerbName(uint8_t verb) {
    switch (verb) {
        case kWill: return "WILL";
        case kWont: return "WONT";
        case kDo: return "DO";
        case kDont: return "DONT";
        default: return nullptr;
    }
}

const char* OptionName(uint8_t option) {
    switch (option) {
        case 1: return "ECHO";
        case 3: return "Suppress-Go-Ahead";
        case 5: return "Status";
        case 6: return "Timing Mark";
        case 24: return "Terminal Type";
        case 31: return "Window Size";
        case 32: return "Terminal Speed";
        case 33: return "Remote Flow Control";
        case 34: return "linemode";
        case 36: return "Env Variables";
        default: return nullptr;
    }
}

// An option without a name is followed by a space, not a line break, so its reply stays on the
// same line: WILL 39 gives "IAC WILL 39 Reply: WILL -> DONT", while DO 24 puts the reply on a
// second line.
void TraceCommand(uint8_t verb, uint8_t option, std::string& out) {
    char piece[64];
    out += "IAC ";
    if (const char* v = VerbName(verb)) {
        out += v;
        out += ' ';
    } else {
        std::snprintf(piece, sizeof piece, "%u ", verb);
        out += piece;
    }
    if (const char* o = OptionName(option)) {
        out += o;
        out += '\n';
    } else {
        std::snprintf(piece, sizeof piece, "%u ", option);
        out += piece;
    }
    const char* from = VerbName(verb);
    const char* to = VerbName(RefusalOf(verb));
    if (from != nullptr && to != nullptr) {
        out += "Reply: ";
        out += from;
        out += " -> ";
        out += to;
        out += '\n';
    }
    out += '\n';
}

}  // namespace

void TelnetBytes::Feed(const uint8_t* data, size_t len, TelnetText& text, std::string& replies, std::string* trace) {
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = data[i];
        switch (state_) {
            case State::kText:
                if (b == kIac)
                    state_ = State::kCommand;
                else if (b != 0)  // NUL only pads a bare carriage return
                    text.Add(static_cast<char>(b));
                break;
            case State::kCommand:
                if (b == kIac) {
                    text.Add(static_cast<char>(b));  // an escaped 255 data byte
                    state_ = State::kText;
                } else if (b >= kWill) {
                    // Only 251 to 254 get here, since 255 was taken above. The verb is kept
                    // because the option byte may come with the next read.
                    verb_ = b;
                    state_ = State::kOption;
                } else if (b == kSb) {
                    state_ = State::kSub;
                } else {
                    state_ = State::kText;  // a two-byte command (GA, NOP, ...): nothing to answer
                }
                break;
            case State::kOption:
                if (trace != nullptr) TraceCommand(verb_, b, *trace);
                replies.push_back(static_cast<char>(kIac));
                replies.push_back(static_cast<char>(RefusalOf(verb_)));
                replies.push_back(static_cast<char>(b));
                state_ = State::kText;
                break;
            case State::kSub:
                if (b == kIac) state_ = State::kSubIac;
                break;
            case State::kSubIac:
                // Only 255 240 ends a subnegotiation; any other byte after 255, an escaped 255
                // included, is dropped like the rest of the payload.
                state_ = b == kSe ? State::kText : State::kSub;
                break;
        }
    }
}

bool IsPrompt(const std::string& text, const std::string& prompt) {
    if (!prompt.empty()) return text.find(prompt) != std::string::npos;
    bool start = (!text.empty() && text[0] == '/') || text.rfind("ba", 0) == 0;
    // The length test keeps size() - 2 from wrapping below zero on a one-character text.
    return start && text.size() >= 2 && text[text.size() - 2] == '#';
}

}  // namespace velmora
