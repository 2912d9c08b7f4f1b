// The application object: start-up of the program and the last line of defence against
// exceptions that leave an event handler.
#pragma once

#include <wx/app.h>
#include <wx/string.h>

class MyFrame;

// Start-up of the program before any window: the libraries' warnings and errors forwarded to
// the wx log (app/log_forwarding.h), the image-file callbacks, the PNG handler, the dark
// appearance, the default theme colours, the skins from <dataFolder>/img and the body models
// of <dataFolder>/obj.
void PrepareProgram(const wxString& dataFolder);

// Creates the main window with its icon and colours, shown. PrepareProgram must have run.
MyFrame* OpenMainWindow();

class MyApp : public wxApp {
public:
    // Installs the program's log window (app/log_forwarding.h), prepares the globals (image
    // callbacks, theme colours, skins, body models), creates the main window and shows it.
    // Always returns true.
    bool OnInit() override;

    // An exception that leaves an event handler would end a wxGTK program and lose the
    // user's work: report it and carry on instead.
    bool OnExceptionInMainLoop() override;
    void OnUnhandledException() override;
};

wxDECLARE_APP(MyApp);
