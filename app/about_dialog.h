// MyAboutDialog: the About box: the program's picture (the embedded "copyright", 350 x 450)
// with the credits of the libraries and data the program uses, each with its licence, drawn
// dark over the picture's light middle band, and the program's notice drawn light over its dark
// lower part. No title bar and no controls; a left click anywhere closes it (wxID_CANCEL).
// Made for one showing by ShowAboutBox.
// GUI thread only.
#pragma once

#include <wx/dialog.h>

// The credits, one block of lines per library or data set, and the notice.
extern const char* const aboutCredits[];
extern const int aboutCreditCount;
extern const char* const aboutNotice;

class MyAboutDialog : public wxDialog {
public:
    MyAboutDialog() = default;

    // Draws the box into dc of the given client size.
    static void DrawAbout(wxDC& dc, const wxSize& client);

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// Creates the About box over parent (title "About Tessavant", 350 x 450, stays on top, no
// title bar), runs it modally and destroys it.
void ShowAboutBox(wxWindow* parent);
