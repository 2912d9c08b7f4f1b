// Log forwarding: the program's default log sink (core/log.h).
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
#pragma once

#include "core/log.h"

// The sink: WriteLogDefault, then the wx log for a diagnostic warning or error.
void ForwardToLog(const LogRecord& record);

// Makes ForwardToLog the default sink of every library. Called once at start-up.
void InstallLogForwarding();
