/*
 * Merges the reports of several jobs, which may run at once, into one log on standard output and
 * one progress line on standard error. Each job's ItemReport passes its calls on to Console with
 * its index, and a mutex there guards the shared state. Unbuffered text goes straight to WriteOut,
 * while buffered text waits in its item until ItemDone finds the earlier items done. Finish writes
 * whatever is left.
 */
#include "velmora/cli/console.h"

#include <unistd.h>

#include <cstdio>

namespace velmora {

// Takes no lock of its own: Console touches `held` and `done` with mutex_ held. Console owns these
// objects, so a pointer from ReportFor ends with it.
class Console::ItemReport : public JobReport {
public:
    ItemReport(Console& console, size_t index) : console_(console), index_(index) {}
    void AppendLog(std::string_view text) override { console_.Log(index_, text); }
    void Progress(uint64_t bytesDone, uint64_t total) override { console_.Progress(index_, bytesDone, total); }

    std::string held;
    bool done = false;

private:
    Console& console_;
    size_t index_;
};

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// DrawProgress passes -1 when there is no rate yet. The upper bound is 99:59:59. 75.4 gives
// "01:15" and 3661 gives "1:01:01".
std::string TimeText(double seconds) {
    if (seconds < 0 || seconds > 359999) return "--:--";
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%02ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

// Members are set up in the order of the class declaration: done_ reads the size of `sizes` before
// total_ moves it away. lastDraw_ starts one interval back so that the first report is drawn at
// once.
Console::Console(bool buffered, std::vector<uint64_t> sizes)
    : buffered_(buffered),
      progressOn_(isatty(STDERR_FILENO) == 1),
      sharedTerminal_(progressOn_ && isatty(STDOUT_FILENO) == 1),
      done_(sizes.size(), 0),
      total_(std::move(sizes)),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_ - kRedrawInterval) {
    for (size_t i = 0; i < total_.size(); ++i) items_.push_back(std::make_unique<ItemReport>(*this, i));
}

// Harmless after an explicit Finish, which leaves nothing to print a second time.
Console::~Console() { Finish(); }

JobReport* Console::ReportFor(size_t index) { return items_.at(index).get(); }

void Console::Log(size_t index, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffered_) {
        items_[index]->held.append(text);
        return;
    }
    WriteOut(text);
}

void Console::WriteOut(std::string_view text) {
    if (!sharedTerminal_) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    // Progress and log share the screen: write only whole lines, so erasing
    // the progress line never takes part of a log line with it.
    size_t lastBreak = text.rfind('\n');
    if (lastBreak == std::string_view::npos) {
        heldLine_.append(text);
        return;
    }
    EraseProgress();
    // The held start of the line goes out first: "ab" followed by "c\nde" prints "abc" with its
    // line break and then holds "de".
    std::fwrite(heldLine_.data(), 1, heldLine_.size(), stdout);
    heldLine_.clear();
    std::fwrite(text.data(), 1, lastBreak + 1, stdout);
    heldLine_.append(text.substr(lastBreak + 1));
    std::fflush(stdout);
}

void Console::ItemDone(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[index]->done = true;
    // A file that stopped early counts as fully read, so its rest no longer adds to the time left.
    if (done_[index] < total_[index]) done_[index] = total_[index];
    if (!buffered_) return;
    // If files 0 and 2 are done, 0 is printed and 2 waits. When 1 finishes, both follow.
    while (nextToPrint_ < items_.size() && items_[nextToPrint_]->done) {
        ItemReport& item = *items_[nextToPrint_];
        WriteOut(item.held);
        item.held.clear();
        item.held.shrink_to_fit();
        ++nextToPrint_;
    }
    std::fflush(stdout);
}

void Console::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffered_) {
        // Prints logs in file order whether or not their items were reported done.
        for (; nextToPrint_ < items_.size(); ++nextToPrint_) {
            WriteOut(items_[nextToPrint_]->held);
            items_[nextToPrint_]->held.clear();
        }
    }
    EraseProgress();
    if (!heldLine_.empty()) {
        std::fwrite(heldLine_.data(), 1, heldLine_.size(), stdout);
        heldLine_.clear();
    }
    std::fflush(stdout);
}

void Console::Progress(size_t index, uint64_t done, uint64_t total) {
    // Read without the lock because it does not change after construction.
    if (!progressOn_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    done_[index] = done;
    // A total of 0 keeps the size given at construction.
    if (total != 0) total_[index] = total;
    auto now = std::chrono::steady_clock::now();
    // The counts are stored already, so a skipped redraw loses nothing.
    if (now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    DrawProgress();
}

void Console::EraseProgress() {
    if (!progressShown_) return;
    // Returns to the first column and clears to the end of the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progressShown_ = false;
}

void Console::DrawProgress() {
    uint64_t done = 0, total = 0;
    size_t finished = 0;
    for (size_t i = 0; i < done_.size(); ++i) {
        done += done_[i];
        // Taking the larger value keeps total - done from wrapping below zero when a file reports
        // more than its size.
        total += total_[i] > done_[i] ? total_[i] : done_[i];
        if (items_[i]->done) ++finished;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double mb = done / 1048576.0;
    double rate = secs > 0 ? mb / secs : 0;
    // With 300 of 900 MB done in 60 s the rate is 5 MB/s, and the remaining 600 MB take 120 s,
    // shown as "02:00".
    double left = rate > 0 ? (total - done) / 1048576.0 / rate : -1;
    char line[160];
    std::snprintf(line, sizeof line, "\r\033[K%.1f of %.1f MB, %.1f MB/s, %s left [%zu/%zu files]", mb,
                  total / 1048576.0, rate, TimeText(left).c_str(), finished, items_.size());
    std::fputs(line, stderr);
    std::fflush(stderr);
    progressShown_ = true;
}

}  // namespace velmora
