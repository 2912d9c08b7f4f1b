/*
 * Implements the settings dialog and the two entry points that show it and save the settings. The
 * dialog edits copies: a local launchAtStartup and the colour panel's swatches.
 * TransferSettingsToControls refills these from the globals on every ShowModal, and only OnOK
 * writes them back into the globals. Button placement follows the client size through
 * PlaceButtons, which is called at construction, on every size change and on showing.
 * LoadSettingsAtStart and RunConfiguration run the modal loop and call SaveAndTell to write the
 * file and report through message boxes.
 */
#include "app/config_dialog.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/msgdlg.h>

#include "app/settings_file.h"
#include "widgets/control_conventions.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

namespace {

// Ids of the skinned buttons and the check box; the event table also routes wxID_EXIT to Cancel
// and wxID_OK to OK.
constexpr int okId = 304;
constexpr int cancelId = 305;
constexpr int launchId = 306;
constexpr int switchId = 349;

}  // namespace

wxBEGIN_EVENT_TABLE(MyConfigDialog, wxDialog)
    EVT_BUTTON(wxID_EXIT, MyConfigDialog::OnCancel)
    EVT_BUTTON(cancelId, MyConfigDialog::OnCancel)
    EVT_BUTTON(okId, MyConfigDialog::OnOK)
    EVT_BUTTON(wxID_OK, MyConfigDialog::OnOK)
    EVT_BUTTON(launchId, MyConfigDialog::OnLaunchBrowser)
    EVT_BUTTON(switchId, MyConfigDialog::OnSwitch)
    EVT_PAINT(MyConfigDialog::OnPaint)
    EVT_SIZE(MyConfigDialog::OnSize)
    EVT_SHOW(MyConfigDialog::OnShow)
    EVT_CHAR_HOOK(MyConfigDialog::OnCharHook)
wxEND_EVENT_TABLE()

MyConfigDialog::MyConfigDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name)
{
    // OnPaint clears the background itself, so the toolkit's erase is turned off.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(Cbg);
    SetForegroundColour(Cfg);
    // The dialog works on its own copy; the global changes only in OnOK.
    launchAtStartup = ::launchAtStartup;

    titleText =
        new wxStaticText(this, wxID_ANY, "Configuration", wxPoint(10, 5), wxDefaultSize, wxBORDER_NONE, "staticText");
    titleText->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    // Sized from the text in its own font: GTK's best size may still be that of the default
    // font here, which cut the heading off.
    const wxSize headingSize = titleText->GetTextExtent("Configuration");
    titleText->SetSize(wxSize(headingSize.x + 2, std::max(headingSize.y, titleText->GetBestSize().y)));

    switchButton =
        new ApplySwitchButton(this, switchId, Skin(skinBitmaps.no1), Skin(skinBitmaps.no1_mo), wxPoint(140, 9),
                              wxSize(15, 15), wxBORDER_NONE, wxDefaultValidator, wxEmptyString);
    // The heading is wider than the 130 pixels its place was made for in larger fonts: the
    // switch follows it.
    const int headingRight = titleText->GetPosition().x + titleText->GetSize().x;
    // For example, a heading at x 10 that is 140 wide ends at 150, so the switch moves to x 156. A
    // heading 23 high centres the 15-pixel switch at y 13.
    if (headingRight + 6 > 140)
        switchButton->Move(headingRight + 6, 9 + (titleText->GetSize().y - 15) / 2);
    switchButton->Show();

    launchCheckbox = new MyCheckbox(this, launchId, wxNullBitmap, "Launch Browser at Startup", wxPoint(30, 211),
                                    wxSize(48, 15), 0, wxDefaultValidator, "button");
    colourPanel = new MyColorButCanvas(this, wxID_ANY, wxPoint(20, 241), wxSize(400, 70), wxBORDER_NONE);
    colourPanel->SetForegroundColour(Cfg);
    colourPanel->SetBackgroundColour(Cbg);

    // When a skin bitmap did not load, its button is given a zero size rather than that of an
    // invalid bitmap.
    const wxBitmap& ok = Skin(skinBitmaps.butok);
    const wxBitmap& cancel = Skin(skinBitmaps.butcancel);
    okButton =
        new ApplyButton(this, okId, ok, Skin(skinBitmaps.butok_mo), 0, wxDefaultPosition,
                        ok.IsOk() ? ok.GetSize() : wxSize(0, 0), wxBORDER_NONE, wxDefaultValidator, wxEmptyString);
    cancelButton = new ApplyButton(this, cancelId, cancel, Skin(skinBitmaps.butcancel_mo), 0, wxDefaultPosition,
                                   cancel.IsOk() ? cancel.GetSize() : wxSize(0, 0), wxBORDER_NONE, wxDefaultValidator,
                                   wxEmptyString);
    // Placed from the initial client size; OnSize and OnShow move the buttons again once the real
    // size is known.
    PlaceButtons();

    // Runs only after every control exists, because it writes into the check box, the swatches and
    // the chooser.
    TransferSettingsToControls();
    launchCheckbox->Show();
}

MyConfigDialog::~MyConfigDialog() = default;

int MyConfigDialog::ShowModal()
{
    // The reload runs before the base loop starts, so the first paint already shows the current
    // settings.
    TransferSettingsToControls();
    return wxDialog::ShowModal();
}

void MyConfigDialog::PlaceButtons()
{
    // The client size is final only once GTK has laid the shown dialog out: called again on
    // every size and show.
    const wxSize client = GetClientSize();
    const wxBitmap& ok = Skin(skinBitmaps.butok);
    const int h = ok.IsOk() ? ok.GetHeight() : 0;
    // For example, a 440 x 545 client with 20-pixel-high bitmaps puts OK at (400, 516) and Cancel
    // at (360, 516).
    okButton->Move(client.x - 40, client.y - h - 9);
    cancelButton->Move(client.x - 80, client.y - h - 9);
}

void MyConfigDialog::TransferSettingsToControls()
{
    accepted = 0;
    launchAtStartup = ::launchAtStartup;
    launchCheckbox->value = launchAtStartup ? 1 : 0;
    launchCheckbox->Refresh();
    for (int i = 0; i < kSwatchCount; ++i)
        colourPanel->swatches[i]->SetColour(SwatchThemeColour(i));
    // Index 0 with PutChosenText shows "Current", which matches the swatches just loaded from the
    // theme.
    colourPanel->schemeChooser->chosenIndex = 0;
    colourPanel->schemeChooser->PutChosenText();
    // The theme may have changed since the last showing, so the controls are recoloured on every
    // load.
    ApplyThemeColours();
    Refresh(true);
}

void MyConfigDialog::ApplyThemeColours()
{
    SetBackgroundColour(Cbg);
    SetForegroundColour(Cfg);
    switchButton->SetForegroundColour(Cfg);
    switchButton->SetBackgroundColour(Cbg);
    titleText->SetForegroundColour(Cfg);
    titleText->SetBackgroundColour(Cbg);

    launchCheckbox->SetForegroundColour(Cinputfg);
    launchCheckbox->SetBackgroundColour(Cinputbg);
    launchCheckbox->labelColour = Cinputfg;
    launchCheckbox->labelBackground = Cinputbg;
    launchCheckbox->hoverColour = Cinputsel;
    // The label widget inside the check box gets its background set separately from the check box
    // itself.
    launchCheckbox->labelText->SetBackgroundColour(Cinputbg);
    launchCheckbox->ShowLabelColour();

    colourPanel->SetForegroundColour(Cfg);
    colourPanel->SetBackgroundColour(Cbg);
    for (wxStaticText* label : colourPanel->LabelsInColouringOrder()) {
        label->SetForegroundColour(Cfg);
        label->SetBackgroundColour(Cbg);
    }
    for (MyColorButton* swatch : colourPanel->swatches)
        swatch->SetBackgroundColour(Cbg);
    MyPopup* chooser = colourPanel->schemeChooser;
    chooser->SetForegroundColour(Cinputfg);
    chooser->SetBackgroundColour(Cinputbg);
    chooser->textColour = Cinputfg;
    chooser->textBackground = Cinputbg;
    chooser->hoverColour = Cinputsel;
    // The text box takes the colour BoxTextColour gives for the chooser's current hover state, so
    // the recolouring does not undo a hover.
    chooser->textBox->SetForegroundColour(chooser->BoxTextColour(chooser->hover == 1));
    chooser->textBox->SetBackgroundColour(Cinputbg);

    // Both buttons sit on the COk corner that OnPaint draws.
    okButton->SetBackgroundColour(COk);
    cancelButton->SetBackgroundColour(COk);
    switchButton->Refresh();
}

void MyConfigDialog::OnOK(wxCommandEvent&)
{
    accepted = 1;
    // Writes through the references SwatchThemeColour returns, so the global theme changes before
    // the loop ends; the caller saves and repaints.
    for (int i = 0; i < kSwatchCount; ++i)
        SwatchThemeColour(i) = colourPanel->swatches[i]->colour;
    ::launchAtStartup = launchAtStartup;
    EndModal(wxID_OK);
}

void MyConfigDialog::OnCancel(wxCommandEvent&)
{
    accepted = 0;
    EndModal(wxID_CANCEL);
}

void MyConfigDialog::OnLaunchBrowser(wxCommandEvent&)
{
    // Toggles only the dialog's copy, so a cancelled showing leaves the global as it was.
    launchAtStartup = !launchAtStartup;
    launchCheckbox->value = launchAtStartup ? 1 : 0;
    launchCheckbox->Refresh();
}

void MyConfigDialog::OnSwitch(wxCommandEvent&)
{
    // Shows the check box in whatever state it is in; this does not toggle anything.
    launchCheckbox->Show();
}

void MyConfigDialog::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(Cbg));
    dc.SetTextForeground(Cfg);
    dc.Clear();
    dc.SetBrush(wxBrush(COk));
    dc.SetPen(wxPen(COk, 1, wxPENSTYLE_SOLID));
    // The rectangle starts 100 pixels from the right and 30 from the bottom and reaches past both
    // client edges, so only its upper-left rounded corner shows, behind the buttons.
    dc.DrawRoundedRectangle(size.x - 100, size.y - 30, size.x + 20, size.y + 20, 10);
}

void MyConfigDialog::OnSize(wxSizeEvent& event)
{
    PlaceButtons();
    Refresh(true);
    // Skipped so the base class's own size handling still runs.
    event.Skip();
}

void MyConfigDialog::OnCharHook(wxKeyEvent& event)
{
    // The toolkit turns Escape into a click on a native Cancel or OK button, and the dialog
    // has none: Escape cancels here, as the close box does.
    if (event.GetKeyCode() == WXK_ESCAPE && IsModal()) {
        // Clears accepted, as OnCancel does.
        accepted = 0;
        EndModal(wxID_CANCEL);
        return;
    }
    // Other keys, and Escape outside a modal loop, go on to normal key handling.
    event.Skip();
}

void MyConfigDialog::OnShow(wxShowEvent& event)
{
    // Placement happens only on showing, because the client size is final then; hiding needs no
    // layout.
    if (event.IsShown())
        PlaceButtons();
    event.Skip();
}

namespace {

void SaveAndTell(MyConfigDialog* dialog, const wxString& exeDir)
{
    wxString message;
    wxString notice;
    wxWindow* parent = dialog->GetParent();
    // A failed save shows its error message. A successful save shows its notice only when it gave
    // one.
    if (!SaveSettings(exeDir, message, notice))
        wxMessageBox(message, "Message", wxOK | wxICON_ERROR | wxCENTRE, parent);
    else if (!notice.empty())
        wxMessageBox(notice, "Message", wxOK | wxICON_INFORMATION | wxCENTRE, parent);
}

}  // namespace

void LoadSettingsAtStart(MyConfigDialog* dialog, const wxString& exeDir)
{
    wxString message;
    switch (LoadSettings(exeDir, message)) {
    case SettingsReadResult::read:
        // The values just read replace those the constructor loaded into the controls.
        dialog->TransferSettingsToControls();
        return;
    // On a read failure the controls keep what the constructor loaded from the settings in memory.
    case SettingsReadResult::failed:
        wxMessageBox(wxString::Format("The settings file cannot be read; the program starts "
                                      "with the settings it has.\n%s",
                                      message),
                     "Message", wxOK | wxICON_WARNING | wxCENTRE, dialog->GetParent());
        return;
    case SettingsReadResult::noFile:
        // ShowModal reloads the controls itself, so no transfer is needed beforehand.
        if (dialog->ShowModal() == wxID_OK)
            SaveAndTell(dialog, exeDir);
        // The dialog is hidden, not destroyed, so the same instance serves later Configuration
        // commands.
        dialog->Hide();
        return;
    }
}

bool RunConfiguration(MyConfigDialog* dialog, const wxString& exeDir)
{
    const bool ok = dialog->ShowModal() == wxID_OK;
    if (ok)
        SaveAndTell(dialog, exeDir);
    // Hidden after the loop as well, whatever the result.
    dialog->Hide();
    return ok;
}
