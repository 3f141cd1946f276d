#include "velmora/net/transfer_progress.h"

#include <cinttypes>
#include <cstdio>

#include "common/trace.h"
#include "velmora/net/show_order.h"

namespace velmora {

TransferProgress::TransferProgress(const std::string& totalSizeText)
    : totalMb_(LeadingNumber(totalSizeText)), start_(std::chrono::steady_clock::now()) {}

void TransferProgress::Restart() {
    start_ = std::chrono::steady_clock::now();
    rateSum_ = 0;
    samples_ = 0;
}

int64_t TransferProgress::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

std::string TransferProgress::Text(uint64_t total, int64_t elapsedMs, const std::string& label) {
    double mb = static_cast<double>(total) / 1048576.0;
    double seconds = static_cast<double>(elapsedMs) * 0.001;
    double rate = 0;
    long long left = 0;
    // With no bytes or no time yet, no sample is taken and nothing is divided by zero; the line
    // shows a zero rate and 00:00:00.
    if (mb > 0 && seconds > 0) {
        rateSum_ += mb / seconds;
        ++samples_;
        // For example, 10 MiB at 2 s gives 5.0 and 20 MiB at 5 s gives 4.0, so the mean is 4.5; of
        // 200 listed, 180 remain, which makes 40 seconds.
        rate = samples_ > 0 ? rateSum_ / samples_ : 1.0;
        left = static_cast<long long>(static_cast<double>(totalMb_ - static_cast<long long>(total / 1048576)) / rate);
    }
    long long h = left / 3600, m = (left - 3600 * h) / 60, s = left - 3600 * h - 60 * m;
    char text[1024];
    if (label.empty())
        std::snprintf(text, sizeof text,
                      "looping total = %" PRIu64 " mbytes (%d seconds) [%4.2lf meg/sec] %.2lld:%.2lld:%.2lld remaining...",
                      total / 1048576, static_cast<int>(elapsedMs / 1000), rate, h, m, s);
    else
        std::snprintf(text, sizeof text,
                      "%s: looping total = %" PRIu64 " meg (%d sec) [%4.2lf m/s] %.2lld:%.2lld:%.2lld remaining...",
                      label.c_str(), total / 1048576, static_cast<int>(elapsedMs / 1000), rate, h, m, s);
    return text;
}

void TransferProgress::Report(uint64_t total, const std::string& label, Trace& log) {
    JobReport* report = log.report();
    // Returns before Text, so without a report no sample is taken.
    if (report == nullptr) return;
    report->SetStatus(Text(total, ElapsedMs(), label));
    uint64_t expected = totalMb_ > 0 ? static_cast<uint64_t>(totalMb_) * 1048576 : 0;
    report->Progress(total, expected);
}

}  // namespace velmora
