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
};

// Makes a new ProgramLog the active wx log target and returns the previous target (the
// caller's to delete). Called once at start-up.
wxLog* InstallProgramLog();
