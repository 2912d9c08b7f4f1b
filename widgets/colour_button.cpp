/*
 * Shows one colour as an owner-drawn swatch and lets a left press choose a new colour through the
 * toolkit's modal colour dialog. StoreChannels keeps the fractions used for painting and the 8-bit
 * `colour` in step. The mouse handler tracks hover, uses chooserState to stop a second dialog from
 * opening, and raises the change event only after the chosen colour is stored.
 */
#include "widgets/colour_button.h"

#include <algorithm>

#include <wx/colordlg.h>
#include <wx/weakref.h>

#include "widgets/control_conventions.h"

namespace {

int ToByte(double fraction)
{
    // Truncates and then clamps: 0.5 gives 127, and 1.2 gives 255.
    return std::clamp(static_cast<int>(fraction * 255.0), 0, 255);
}

}  // namespace

wxBEGIN_EVENT_TABLE(MyColorButton, wxWindow)
    EVT_MOUSE_EVENTS(MyColorButton::OnMouse)
    EVT_PAINT(MyColorButton::OnPaint)
wxEND_EVENT_TABLE()

MyColorButton::MyColorButton(wxWindow* parent, wxWindowID id, int r, int g, int b, int swatchKind, const wxPoint& pos,
                             const wxSize& size, long style, const wxValidator& /*validator*/, const wxString& name)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, style, name);
    chooserState = 0;
    hover = 0;
    kind = swatchKind;
    StoreChannels(r, g, b);
}

MyColorButton::~MyColorButton() = default;

void MyColorButton::StoreChannels(int r, int g, int b)
{
    // Example: (300, -4, 128) is stored as (255, 0, 128).
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    // v / 255.0 times 255, truncated, is v again for every v from 0 to 255.
    red = r / 255.0;
    green = g / 255.0;
    blue = b / 255.0;
    colour = wxColour(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), 255);
}

void MyColorButton::SetColour(wxColour newColour)
{
    StoreChannels(newColour.Red(), newColour.Green(), newColour.Blue());
    Refresh(true);
}

int MyColorButton::CornerRadius(int width)
{
    // Width 30 gives a radius of 3; width 80 gives 8, which is capped at 5.
    return std::min(width / 10, 5);
}

void MyColorButton::DrawSwatch(wxDC& dc)
{
    ClearWithBackground(dc, this);
    const wxSize size = GetClientSize();
    dc.SetBrush(wxBrush(wxColour(static_cast<unsigned char>(ToByte(red)), static_cast<unsigned char>(ToByte(green)),
                                 static_cast<unsigned char>(ToByte(blue)), 255)));
    dc.SetPen(wxPen(wxColour(0, 0, 0), 1, wxPENSTYLE_SOLID));
    dc.DrawRoundedRectangle(0, 0, size.x, size.y, CornerRadius(size.x));
}

void MyColorButton::OnPaint(wxPaintEvent&)
{
    PaintControl(this, &MyColorButton::DrawSwatch);
}

void MyColorButton::OnMouse(wxMouseEvent& event)
{
    if (FollowHover(hover, event, event.Leaving()))
        Refresh();
    if (!event.LeftDown()) {
        event.Skip();
        event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
        return;
    }
    // chooserState 3 marks an open dialog, so a press that arrives while ShowModal runs its own
    // event loop is ignored; a swatch whose kind is not 0 never opens a dialog.
    if (chooserState == 3 || kind != 0)
        return;
    chooserState = 3;
    // The weak reference becomes null if the swatch is destroyed during the modal loop; after that
    // loop, members are touched only while the reference is still set.
    wxWeakRef<wxWindow> alive(this);
    wxColourData data;
    data.SetColour(colour);
    wxColourDialog* dialog = new wxColourDialog(nullptr, &data);
    dialog->SetTitle("Choose Color");
    const int answer = dialog->ShowModal();
    if (alive && answer == wxID_OK) {
        const wxColour chosen = dialog->GetColourData().GetColour();
        StoreChannels(chosen.Red(), chosen.Green(), chosen.Blue());
        Refresh();
        wxNotifyEvent changed(wxEVT_BUTTON, GetId());
        RaiseControlEvent(this, changed);
    }
    dialog->Destroy();
    if (alive)
        chooserState = 0;
}
