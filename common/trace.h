// Job log and verbose traces. Every job owns one Trace; nothing here is
// process-wide, so several jobs can run side by side.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmora {

// What a running job reports to its front end (window or console).
class JobReport {
public:
    virtual ~JobReport() = default;
    virtual void AppendLog(std::string_view text) = 0;  // lines end in "\n"
    virtual void SetStatus(std::string_view /*text*/) {}
    virtual void Progress(uint64_t /*bytesDone*/, uint64_t /*bytesTotal*/) {}
    // A warning box in the window; the text is in the log already, so a
    // console has nothing more to show.
    virtual void Warn(std::string_view /*text*/) {}
    // False for a front end that keeps no log text: traces still run at
    // their levels (reading what they would show), but nothing is
    // formatted for it.
    virtual bool TakesText() const { return true; }
};

// Collects log text in memory; handy for tests and for building messages.
class StringReport : public JobReport {
public:
    void AppendLog(std::string_view text) override { log.append(text); }
    void SetStatus(std::string_view text) override { status.assign(text); }
    std::string log;
    std::string status;
};

class Trace {
public:
    explicit Trace(JobReport* report = nullptr, int verbose = 0) : report_(report), verbose_(verbose) {}

    int verbose() const { return verbose_; }
    void setVerbose(int level) { verbose_ = level; }
    JobReport* report() const { return report_; }
    // True when a trace of this verbose level would be shown.
    bool at(int level) const { return report_ != nullptr && verbose_ >= level; }
    // True when such a trace is also formatted into text: arguments that
    // are only text (a clock time) need making only then.
    bool formats(int level) const { return at(level) && (report_->TakesText() || textCopy_ != nullptr); }

    // Log text shown at every verbose level.
    void Print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Trace shown only from the given verbose level on.
    void Level(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void Text(std::string_view text);

    // "Make .TXT Files": every line logged is copied into this file too (not owned).
    void setTextCopy(std::FILE* file) { textCopy_ = file; }

private:
    void vprint(const char* fmt, va_list args);
    JobReport* report_;
    int verbose_;
    std::FILE* textCopy_ = nullptr;
};

// Trace helper for code that may run without a job (tests, tools): null means silent.
inline bool TraceAt(const Trace* t, int level) { return t != nullptr && t->at(level); }

}  // namespace velmora
