#include "app/log_forwarding.h"

#include <wx/app.h>
#include <wx/thread.h>

void ForwardToLog(const LogRecord& record)
{
    WriteLogDefault(record);
    if (record.kind != LogKind::Diagnostic || record.level > wxLOG_Warning)
        return;
    if (wxThread::IsMain() || wxTheApp == nullptr) {
        LogRecordToWx(record);
        return;
    }
    // CallAfter queues the call for the GUI thread from any thread; the record's file and
    // function names are string literals, its text is copied.
    wxTheApp->CallAfter([copy = record] { LogRecordToWx(copy); });
}

void InstallLogForwarding()
{
    SetDefaultLogSink(ForwardToLog);
}
