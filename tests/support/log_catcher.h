// LogCatcher: the tests' one way of catching what the program logs, while it lives, from any
// of three places (chosen at construction, any together):
//   kWxLog         the active wx log target: what the program tells the user and what reaches
//                  the toolkit's log (records with where "wx")
//   kDefaultSink   the libraries' default sink (core/log.h): every record no caller's sink
//                  takes (where "default")
//   kDiagnostics   the default sink as a console shows it: the diagnostic lines are kept
//                  (where "default"), Out() holds the statistics (wxLOG_Info) and Err() the
//                  warnings and failure causes; messages go on to the sink that was set before
// and from every caller's sink made by Sink() (where "sink"). Records are kept in the order
// they arrive, from any thread. Header-only.
#pragma once

#include <wx/log.h>
#include <wx/thread.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace testsupport {

// (Inside the class, ::LogRecord names the libraries' record: wxLog has a member LogRecord.)
class LogCatcher : public wxLog {
public:
    enum Source : unsigned {
        kSinksOnly = 0,  // only what the sinks made by Sink() are given
        kWxLog = 1,
        kDefaultSink = 2,
        kDiagnostics = 4,
    };

    // One caught record. A wx record is a message (kind) with the wx log's level, text and
    // function name (empty when the toolkit gave none), no file or line.
    struct Record {
        wxLogLevel level = wxLOG_Message;
        std::string text;
        std::string function;
        std::string where;  // "wx", "default" or "sink"
        LogKind kind = LogKind::Message;
        std::string file;
        int line = 0;
        bool onMainThread = true;  // delivered on the GUI (main) thread
    };

    explicit LogCatcher(unsigned sources = kWxLog) : sources_(sources)
    {
        if (sources_ & kWxLog)
            previousWx_ = wxLog::SetActiveTarget(this);
        if (sources_ & (kDefaultSink | kDiagnostics))
            previousSink_ = SetDefaultLogSink([this](const ::LogRecord& r) { FromDefaultSink(r); });
    }
    ~LogCatcher() override
    {
        if (sources_ & (kDefaultSink | kDiagnostics))
            SetDefaultLogSink(std::move(previousSink_));
        if (sources_ & kWxLog)
            wxLog::SetActiveTarget(previousWx_);
    }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;

    // A sink for a caller (a stage's `log`) whose records are caught here with where "sink".
    LogSink Sink()
    {
        return [this](const ::LogRecord& r) { Keep(Caught(r, "sink")); };
    }

    // Every record so far, in order (a copy: records may still arrive from other threads).
    std::vector<Record> records() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // Every record so far, in order, and none kept any more: what came since the last Take.
    std::vector<Record> Take()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(records_, {});
    }
    size_t size() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return records_.size();
    }
    bool empty() const { return size() == 0; }

    // Every record as "function: text" (or the text alone without a function name), one per
    // line: for failure messages.
    std::string All() const
    {
        std::string all;
        for (const Record& r : records())
            all += (r.function.empty() ? "" : r.function + ": ") + r.text + "\n";
        return all;
    }
    // True when a record of exactly this level and text was caught.
    bool Has(wxLogLevel level, const std::string& text) const
    {
        const std::vector<Record> all = records();
        return std::any_of(all.begin(), all.end(), [&](const Record& r) { return r.level == level && r.text == text; });
    }
    // Records of exactly this level.
    size_t Count(wxLogLevel level) const
    {
        const std::vector<Record> all = records();
        return size_t(std::count_if(all.begin(), all.end(), [&](const Record& r) { return r.level == level; }));
    }
    // Records of error level or worse.
    size_t ErrorCount() const
    {
        const std::vector<Record> all = records();
        return size_t(std::count_if(all.begin(), all.end(), [](const Record& r) { return r.level <= wxLOG_Error; }));
    }
    // With kDiagnostics: the statistics lines / the warning and failure lines, each text
    // followed by a line end, as a console shows them.
    std::string Out() const { return Console(true); }
    std::string Err() const { return Console(false); }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) override
    {
        Record r;
        r.level = level;
        r.text = text.utf8_string();
        r.function = info.func != nullptr ? info.func : "";
        r.where = "wx";
        r.onMainThread = wxThread::IsMain();
        Keep(std::move(r));
    }

private:
    static Record Caught(const ::LogRecord& from, const char* where)
    {
        Record r;
        r.level = from.level;
        r.text = from.text;
        r.function = from.function != nullptr ? from.function : "";
        r.where = where;
        r.kind = from.kind;
        r.file = from.file != nullptr ? from.file : "";
        r.line = from.line;
        r.onMainThread = wxThread::IsMain();
        return r;
    }
    void FromDefaultSink(const ::LogRecord& r)
    {
        if ((sources_ & kDefaultSink) == 0 && r.kind != LogKind::Diagnostic) {
            PassLogOn(previousSink_, r);
            return;
        }
        Keep(Caught(r, "default"));
    }
    void Keep(Record r)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(std::move(r));
    }
    std::string Console(bool statistics) const
    {
        std::string text;
        for (const Record& r : records()) {
            if (r.where == "default" && r.kind == LogKind::Diagnostic && (r.level == wxLOG_Info) == statistics)
                text += r.text + "\n";
        }
        return text;
    }

    const unsigned sources_;
    wxLog* previousWx_ = nullptr;
    LogSink previousSink_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace testsupport
