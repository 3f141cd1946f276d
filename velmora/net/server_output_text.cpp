/*
 * Builds the text as one string plus the offset where its unfinished line begins. Show cuts
 * received characters into runs for Append, which passes each line to the callback as its line
 * feed arrives.
 */
#include "velmora/net/server_output_text.h"

namespace velmora {

void ServerOutputText::Trim() {
    if (text_.size() <= kTrimAbove) return;
    text_.erase(0, kTrimCount);
    // The offset shifts with the text: 20000 becomes 15000, and a line begun inside the cut now
    // starts at 0.
    lineStart_ = lineStart_ > kTrimCount ? lineStart_ - kTrimCount : 0;
}

void ServerOutputText::Append(std::string_view text) {
    Trim();
    while (!text.empty()) {
        size_t lf = text.find('\n');
        if (lf == std::string_view::npos) {
            text_.append(text);
            return;
        }
        text_.append(text.substr(0, lf + 1));
        if (lineFinished_) lineFinished_(std::string_view(text_).substr(lineStart_, text_.size() - 1 - lineStart_));
        lineStart_ = text_.size();
        text.remove_prefix(lf + 1);
    }
}

void ServerOutputText::Show(std::string_view received) {
    size_t run = 0;  // start of the ordinary characters not yet appended
    for (size_t i = 0; i < received.size(); ++i) {
        char c = received[i];
        if (c != '\r' && c != '\n') {
            // Erasing waits for an ordinary character, so "\r\n" keeps its line while "10%\r20%"
            // leaves "20%".
            if (pendingCR_) {
                text_.erase(lineStart_);
                pendingCR_ = false;
            }
            continue;
        }
        if (i > run) Append(received.substr(run, i - run));
        run = i + 1;
        if (c == '\r') {
            pendingCR_ = true;
        } else {
            Append("\n");
            pendingCR_ = false;
        }
    }
    if (run < received.size()) Append(received.substr(run));
}

}  // namespace velmora
