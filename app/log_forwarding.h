// Log forwarding: the program's default log sink (core/log.h), and its log window.
//
// Every record still goes where it went before (WriteLogDefault: messages to the wx log,
// diagnostic lines to standard error). The warnings and errors among the diagnostic lines also
// go to the wx log at their level, so the user reads the cause beside the message of a failed
// command: "Face vertex k failed correlation (dist=d)" beside "Could not correlate face to
// body.". Statistics (wxLOG_Info) stay on standard error.
//
// Records may come from any thread (the tracking and the bake run on workers): a warning or
// error from another thread is handed to the GUI thread (wxApp::CallAfter) and logged there
// when it next handles its events, so the log target only ever runs on the GUI thread.
//
// The log window (ProgramLog) is the toolkit's: the messages logged since the last idle time
// in one box. It never opens while a modal dialog runs: its box would run inside that dialog
// and raise its own parent window over it, and the dialog would go on waiting unseen, with
// every window of the program ignoring the pointer. What is logged meanwhile waits for the end
// of the dialog; what is waiting when a modal dialog starts is shown before it, so a command's
// causes come before its own message.
//
// A box of the log belongs to a window: it is shown centred over it, transient for it. The
// toolkit gives a box to the window with the focus, or, with none, to the main window; a
// window just shown (the video player) has no focus yet, so its box would belong to the main
// window and bring it up over the player the person was working in. So what is waiting when a
// modal dialog starts is shown over the dialog's own window, and a command that shows another
// window tells what it logged over that window (ShowLogOver).
#pragma once

#include <wx/log.h>

#include "core/log.h"

// The sink: WriteLogDefault, then the wx log for a diagnostic warning or error.
void ForwardToLog(const LogRecord& record);

// Makes ForwardToLog the default sink of every library. Called once at start-up.
void InstallLogForwarding();

// The toolkit's log window, waiting for modal dialogs (see above).
class ProgramLog : public wxLogGui {
public:
    void Flush() override;
    // Shows what is waiting now in boxes that belong to the top-level window of `owner` (when it
    // is on the screen; else as Flush does).
    void FlushOver(wxWindow* owner);
};

// When the active log target is a ProgramLog: shows what it holds now over `owner`'s window
// (ProgramLog::FlushOver). Nothing with another log target.
void ShowLogOver(wxWindow* owner);

// True while a modal dialog runs: GTK keeps a grab on it (gtk_dialog_run and the toolkit's
// ShowModal alike), and on an open menu.
bool ModalDialogRunning();

// Makes a new ProgramLog the active wx log target and returns the previous target (the
// caller's to delete). Called once at start-up.
wxLog* InstallProgramLog();
