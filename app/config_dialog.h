// MyConfigDialog: the settings dialog: the heading "Configuration", a small switch that shows
// the check box, the check box "Launch Browser at Startup", the colour panel (eleven swatches
// and the schemes, app/colour_panel.h) and the skinned OK and Cancel buttons, on the theme
// background with a COk corner behind the buttons.
//
// The main window builds it once, hidden, and shows it modally (ShowModal) at the first start
// and for its Configuration command. Every showing starts from the settings: the check box and
// the swatches are reloaded and `accepted` is cleared, so edits of a cancelled showing do not
// come back. OK applies the swatches to the theme colours and the check box to
// launchAtStartup and ends the loop with wxID_OK; Cancel applies nothing and ends it with
// wxID_CANCEL, as do Escape and the close box. The caller writes the settings file on wxID_OK.
// GUI thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>

#include "app/colour_panel.h"
#include "widgets/apply_button.h"
#include "widgets/check_box.h"

class MyConfigDialog : public wxDialog {
public:
    // Parent the main window; the program passes title "Config", size 450 x 580, the default
    // dialog style (title bar and close box) and the name "ConfigDialog".
    MyConfigDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxSize(450, 580), long style = wxDEFAULT_DIALOG_STYLE,
                   const wxString& name = "ConfigDialog");
    ~MyConfigDialog() override;

    // Reloads the controls from the settings, then runs the modal loop: wxID_OK after OK,
    // wxID_CANCEL after Cancel, Escape or the close box.
    int ShowModal() override;

    // Loads the settings into the controls: `accepted` 0, the check box from launchAtStartup,
    // the swatches from the theme colours, the scheme chooser to "Current", the colours.
    void TransferSettingsToControls();
    // Gives the controls their theme colours.
    void ApplyThemeColours();
    // Places OK and Cancel at the lower right corner of the present client area.
    void PlaceButtons();

    wxStaticText* titleText = nullptr;
    ApplySwitchButton* switchButton = nullptr;
    MyCheckbox* launchCheckbox = nullptr;
    MyColorButCanvas* colourPanel = nullptr;
    ApplyButton* okButton = nullptr;
    ApplyButton* cancelButton = nullptr;
    bool launchAtStartup = false;  // the dialog's copy, shown by the check box
    int accepted = 0;              // 1 after OK in this showing, else 0

private:
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnLaunchBrowser(wxCommandEvent& event);
    void OnSwitch(wxCommandEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnShow(wxShowEvent& event);
    void OnCharHook(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// Start-up (the main window's LoadSettings): reads the settings file into the settings and the
// theme colours and loads the dialog. With no file (a first start) shows the dialog modally
// and saves only after OK; Cancel writes nothing and the next start asks again. A file that
// cannot be read or written is told in a message box; the program goes on with the settings it
// has. exeDir: the program's folder.
void LoadSettingsAtStart(MyConfigDialog* dialog, const wxString& exeDir);

// The Configuration command: shows the dialog modally and, after OK, saves the settings (a
// failure, or a file that had to move to the user's folder, is told in a message box). True
// after OK: the caller repaints its windows in the new colours.
bool RunConfiguration(MyConfigDialog* dialog, const wxString& exeDir);
