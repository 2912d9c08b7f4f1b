// MyCheckbox: the skinned check box: the skin "cboxon" (value 1) or "cboxoff" (any other
// value) at the top-left corner, and a label at (16, 1) in the 8-point control font.
//
// The box never toggles itself: a left press on the box or on its label raises one
// wxEVT_BUTTON (a wxCommandEvent with the box's id and the box as event object) that climbs
// to the owner, whose handler flips `value` and repaints. While the pointer is over the box
// the label shows the hover colour. Whatever the colours, the label's text is drawn readable
// on its background (LabelTextColour). The label's three colours are copies of Cinputfg,
// Cinputsel and Cinputbg taken at construction; the box area is cleared with the window's own
// background colour, which the owner sets.
// The width is fitted at construction: label width + 20 + width of the given box bitmap
// (which only sizes the control); the height stays as created.
#pragma once

#include <wx/bitmap.h>
#include <wx/generic/stattextg.h>
#include <wx/validate.h>
#include <wx/window.h>

class MyCheckbox : public wxWindow {
public:
    MyCheckbox(wxWindow* parent, wxWindowID id, const wxBitmap& boxBitmap, const wxString& label,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
               const wxValidator& validator = wxDefaultValidator, const wxString& name = wxPanelNameStr);
    ~MyCheckbox() override;

    // Clears dc with the window's background colour and draws the box skin at (0, 0).
    void DrawBox(wxDC& dc);
    // The label's text colour now: labelColour, hoverColour while the pointer is over the box,
    // made readable on the label's own background (ReadableOn, widgets/theme.h).
    wxColour LabelTextColour() const;
    // Gives the label that colour; owners that change the label's background call it.
    void ShowLabelColour();

    // The label: a window the program draws itself, so it takes the pointer on every
    // platform. Owners may set its colours.
    wxGenericStaticText* labelText = nullptr;
    int value = 0;
    int hover = 0;
    wxColour labelColour;
    wxColour hoverColour;
    wxColour labelBackground;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnLabelLeftDown(wxMouseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
