// DiagnosticsCapture: takes the libraries' diagnostic lines (core/log.h) while it lives, as
// a console would show them: statistics (wxLOG_Info) in Out(), warnings and failure causes in
// Err(), each text followed by a line end. Messages for the user are passed on to the sink
// that was set before. Header-only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace testsupport {

class DiagnosticsCapture {
public:
    DiagnosticsCapture()
        : previous_(SetDefaultLogSink([this](const LogRecord& r) { Take(r); }))
    {
    }
    ~DiagnosticsCapture() { SetDefaultLogSink(std::move(previous_)); }
    DiagnosticsCapture(const DiagnosticsCapture&) = delete;
    DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

    std::string Out() const { return out_; }
    std::string Err() const { return err_; }
    // Every diagnostic record, in order.
    const std::vector<LogRecord>& records() const { return records_; }

private:
    void Take(const LogRecord& r)
    {
        if (r.kind != LogKind::Diagnostic) {
            PassLogOn(previous_, r);
            return;
        }
        records_.push_back(r);
        (r.level == wxLOG_Info ? out_ : err_) += r.text + "\n";
    }

    LogSink previous_;
    std::string out_, err_;
    std::vector<LogRecord> records_;
};

}  // namespace testsupport
