// The progress line of a transfer, updated at every whole mebibyte: the
// rate is the mean of the average rates seen so far, the time left comes
// from the show's listed size.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora {

class Trace;

class TransferProgress {
public:
    // `totalSizeText`: the show's TotalSize (megabytes, leading digits count).
    explicit TransferProgress(const std::string& totalSizeText);

    void Restart();  // the transfer's start time
    // The status text for `total` bytes received `elapsedMs` after the start.
    // `label`: empty for the store loop's form, else the live loop's form
    // with the output's name first.
    std::string Text(uint64_t total, int64_t elapsedMs, const std::string& label);
    // At a whole mebibyte of `total`: sets the status line and reports the
    // byte progress through the trace's report.
    void Report(uint64_t total, const std::string& label, Trace& log);
    int64_t ElapsedMs() const;

private:
    long long totalMb_;
    double rateSum_ = 0;
    int samples_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace velmora
