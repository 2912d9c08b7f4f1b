// LogCatcher: catches every wx log record while it lives, for tests that check what the
// program told the user. Header-only; shared by the test programs.
#pragma once

#include <wx/log.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

class LogCatcher : public wxLog {
public:
    struct Record {
        wxLogLevel level;
        std::string text;
    };
    LogCatcher() { previous_ = wxLog::SetActiveTarget(this); }
    ~LogCatcher() override { wxLog::SetActiveTarget(previous_); }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;

    const std::vector<Record>& records() const { return records_; }

    // Every record's text, one per line.
    std::string All() const
    {
        std::string all;
        for (const Record& r : records_)
            all += r.text + "\n";
        return all;
    }
    // True when a record of exactly this level and text was logged.
    bool Has(wxLogLevel level, const std::string& text) const
    {
        return std::any_of(records_.begin(), records_.end(),
                           [&](const Record& r) { return r.level == level && r.text == text; });
    }
    // Records of exactly this level.
    size_t Count(wxLogLevel level) const
    {
        return static_cast<size_t>(
            std::count_if(records_.begin(), records_.end(), [&](const Record& r) { return r.level == level; }));
    }
    // Records of error level or worse.
    size_t ErrorCount() const
    {
        return static_cast<size_t>(
            std::count_if(records_.begin(), records_.end(), [](const Record& r) { return r.level <= wxLOG_Error; }));
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        records_.push_back({level, text.utf8_string()});
    }

private:
    wxLog* previous_ = nullptr;
    std::vector<Record> records_;
};

}  // namespace testsupport
