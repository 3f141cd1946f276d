// velmora-cli's side of the job reports: the log on standard output, a
// progress line on standard error when that is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/trace.h"

namespace velmora {

class Console {
public:
    // `buffered`: each file's log is held and printed whole, in file order,
    // once that file and all before it are done (several files at once).
    // `sizes`: the input sizes, for the time left.
    Console(bool buffered, std::vector<uint64_t> sizes);
    ~Console();

    JobReport* ReportFor(size_t index);
    void ItemDone(size_t index);
    // Prints what is still held and removes the progress line.
    void Finish();

private:
    class ItemReport;
    friend class ItemReport;

    void Log(size_t index, std::string_view text);
    void Progress(size_t index, uint64_t done, uint64_t total);
    void WriteOut(std::string_view text);  // caller holds mutex_
    void EraseProgress();                  // caller holds mutex_
    void DrawProgress();                   // caller holds mutex_

    std::mutex mutex_;
    bool buffered_;
    bool progressOn_;     // standard error is a terminal
    bool sharedTerminal_; // standard output is the same kind of terminal: keep whole lines
    bool progressShown_ = false;
    std::string heldLine_;  // start of a line not yet written (shared terminal)
    std::vector<std::unique_ptr<ItemReport>> items_;
    std::vector<uint64_t> done_;
    std::vector<uint64_t> total_;
    size_t nextToPrint_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace velmora
