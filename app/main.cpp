// Process entry of the program.
#include "app/my_app.h"

#include <wx/log.h>

#include "core/process_environment.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
    SetProgramEnvironment();  // before any thread starts
    wxDisableAsserts();       // no assertion ever shows a dialog or stops the program
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
