/*
 * Prepares and starts the program. MyApp::OnInit first makes a ProgramLog the wx log target, then
 * PrepareProgram installs the log sink, the image readers, the dark GTK preference, the theme
 * colours and skin bitmaps from the executable's folder, and lists the body models. OpenMainWindow
 * then creates and shows the frame. An exception escaping an event handler is shown in a message
 * box, and the program keeps running.
 */
#include "app/my_app.h"

#include "app/log_forwarding.h"
#include "app/my_frame.h"
#include "app/program_globals.h"
#include "core/image_io.h"
#include "widgets/embedded_pictures.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

#include <dlfcn.h>

#include <exception>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>

namespace {

// Asks GTK for the dark variant of the theme, whatever the desktop prefers. wxWidgets 3.2 has
// no call for it, so the setting is made on GTK's own settings object, which the toolkit has
// already loaded; no GTK header is needed.
void PreferDarkAppearance()
{
    using GetDefault = void* (*)();
    using SetProperty = void (*)(void*, const char*, ...);
    auto getDefault = reinterpret_cast<GetDefault>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    auto setProperty = reinterpret_cast<SetProperty>(dlsym(RTLD_DEFAULT, "g_object_set"));
    // When either GTK symbol is not found in the process, the theme preference is left as it was.
    if (!getDefault || !setProperty)
        return;
    if (void* settings = getDefault())
        setProperty(settings, "gtk-application-prefer-dark-theme", 1, static_cast<void*>(nullptr));
}

wxString CurrentExceptionText()
{
    try {
        // Rethrows the exception being handled to read its text, so this only works while one is
        // being handled.
        throw;
    } catch (const std::exception& e) {
        return wxString::FromUTF8(e.what());
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void PrepareProgram(const wxString& dataFolder)
{
    InstallLogForwarding();
    InstallImageIo();
    // The PNG handler is added only when none is registered, so no duplicate is added.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    PreferDarkAppearance();
    SetDefaultThemeColours();
    LoadSkinBitmaps(dataFolder);
    bodyModelFolder = wxFileName(dataFolder, "obj").GetFullPath();
    bodyModelPaths = ListBodyModels(bodyModelFolder);
}

MyFrame* OpenMainWindow()
{
    auto* frame = new MyFrame("Tessavant");
    frame->SetIcons(ProgramIcons());
    frame->SetBackgroundColour(Cbg);
    frame->SetForegroundColour(Cfg);
    InitFreeImage();
    frame->Refresh(true);
    frame->Show(true);
    return frame;
}

bool MyApp::OnInit()
{
    // InstallProgramLog hands back the previous target, which the caller must delete.
    delete InstallProgramLog();
    PrepareProgram(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath());
    OpenMainWindow();
    return true;
}

bool MyApp::OnExceptionInMainLoop()
{
    const wxString what = CurrentExceptionText();
    wxMessageBox(wxString::Format("The command failed: %s", what), "Message", wxOK | wxICON_ERROR);
    // Returning true keeps the main loop running after the message.
    return true;
}

void MyApp::OnUnhandledException()
{
    wxLogError("Unhandled error: %s", CurrentExceptionText());
}
