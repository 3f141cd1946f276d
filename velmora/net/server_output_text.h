// The text of the server output window: what the TiVo's shell printed and
// the telnet thread's own lines, with the window's bounded-append rule and
// carriage returns that rewind the current line (a progress line redrawn
// in place shows once). No window here: a view reads text() or follows the
// finished lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

class ServerOutputText {
public:
    static constexpr size_t kTrimAbove = 21000;  // more than this: the first kTrimCount go
    static constexpr size_t kTrimCount = 5000;

    // Called with each line (without its line break) once a line feed ends it.
    using LineFinished = std::function<void(std::string_view line)>;
    void setLineFinished(LineFinished f) { lineFinished_ = std::move(f); }

    // Adds text at the end; "\n" ends a line.
    void Append(std::string_view text);
    // Shows text the TiVo sent: a carriage return followed by more text
    // rewinds the current line; a line feed ends it.
    void Show(std::string_view received);

    const std::string& text() const { return text_; }
    std::string_view currentLine() const { return std::string_view(text_).substr(lineStart_); }

private:
    void Trim();
    std::string text_;
    size_t lineStart_ = 0;
    bool pendingCR_ = false;
    LineFinished lineFinished_;
};

}  // namespace velmora
