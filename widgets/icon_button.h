// MyXIcns: the program's text button: an icon at its left edge and an 8-point label beside it
// (at x = icon width + 5, y = 1) on a rounded Cinputbg background; the label turns to the
// accent colour copied at construction while the pointer is over the button.
// MyResultButton: the preview button of the merged result: a thumbnail at (5, 5) on a rounded
// background that is Cinputsel while `selected` is 1, else Cinputbg.
//
// Both are plain windows drawn entirely by their paint handler. A left press raises a
// wxNotifyEvent of type wxEVT_BUTTON with the control's id and the control as event object,
// climbing to the owner; the press changes no state of the control. Cinputbg and Cinputfg are
// read from the theme globals at every paint; every mouse event is passed on and repaints.
#pragma once

#include <wx/bitmap.h>
#include <wx/validate.h>
#include <wx/window.h>

struct FIBITMAP;

class MyXIcns : public wxWindow {
public:
    MyXIcns(wxWindow* parent, wxWindowID id, const wxBitmap& icon, const wxString& label,
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
            const wxValidator& validator = wxDefaultValidator, const wxString& name = wxPanelNameStr);
    ~MyXIcns() override;

    // Draws the whole button into dc (control pixels), background colour first.
    void DrawButton(wxDC& dc);
    // The colour of the label's text: Cinputfg, hoverColour while the pointer is over the
    // button, either made readable on the button's Cinputbg face (ReadableOn, widgets/theme.h).
    wxColour LabelColour() const;

    wxBitmap icon;
    wxString label;
    int hover = 0;
    wxColour hoverColour;

private:
    void OnMouse(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class MyResultButton : public wxWindow {
public:
    MyResultButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = 0,
                   const wxValidator& validator = wxDefaultValidator, const wxString& name = wxPanelNameStr);
    ~MyResultButton() override;

    // Makes the thumbnail a width x height picture of dib (which stays the caller's): dib
    // scaled so that its longer side is `width`, aspect kept, upright, in the top-left corner,
    // the rest black. Any FreeImage type, reduced to 8 bits per channel as ConvertToBgr24
    // does (core/image_io.h: floats clamped to 0..1, not tone-mapped, alpha ignored): hand a
    // linear texture over gamma-encoded, as for display. False, and the old thumbnail kept, for
    // a null or empty dib, a width or height below 1, or a picture that cannot be converted.
    // Does not repaint.
    bool SetImage(FIBITMAP* dib, int width, int height);

    // Draws the whole button into dc (control pixels), background colour first.
    void DrawButton(wxDC& dc);

    wxBitmap thumbnail;
    wxString label;
    int selected = 0;

private:
    void OnMouse(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);

    wxDECLARE_EVENT_TABLE();
};
