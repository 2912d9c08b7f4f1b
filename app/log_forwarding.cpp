#include "app/log_forwarding.h"

#include <dlfcn.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/thread.h>

bool ModalDialogRunning()
{
    // Looked up in the GTK the toolkit runs on, as the program uses no GTK header.
    using CurrentGrab = void* (*)();
    static const auto currentGrab = reinterpret_cast<CurrentGrab>(dlsym(RTLD_DEFAULT, "gtk_grab_get_current"));
    return currentGrab != nullptr && currentGrab() != nullptr;
}

namespace {

// Shows what the program's log holds before a modal dialog starts, over the dialog's window.
class LogBeforeModalDialogs : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        ShowLogOver(dialog->GetParent());
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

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

void ProgramLog::Flush()
{
    // Kept for the next idle time after the dialog.
    if (ModalDialogRunning())
        return;
    wxLogGui::Flush();
}

void ProgramLog::FlushOver(wxWindow* owner)
{
    wxWindow* window = owner ? wxGetTopLevelParent(owner) : nullptr;
    // The toolkit gives a box without a parent to the window with the focus (wxGetActiveWindow).
    if (m_bHasMessages && window && window->IsShownOnScreen() && !ModalDialogRunning() &&
        wxGetTopLevelParent(wxGetActiveWindow()) != window)
        window->SetFocus();
    Flush();
}

void ShowLogOver(wxWindow* owner)
{
    if (auto* log = dynamic_cast<ProgramLog*>(wxLog::GetActiveTarget()))
        log->FlushOver(owner);
}

wxLog* InstallProgramLog()
{
    static LogBeforeModalDialogs* hook = [] {
        auto* h = new LogBeforeModalDialogs;
        h->Register();
        return h;
    }();
    (void)hook;
    return wxLog::SetActiveTarget(new ProgramLog);
}
