#include "widgets/apply_button.h"

#include <wx/dcclient.h>

#include "widgets/control_conventions.h"

wxBEGIN_EVENT_TABLE(SkinnedPushButton, wxControl)
    EVT_MOUSE_EVENTS(SkinnedPushButton::OnMouse)
    EVT_PAINT(SkinnedPushButton::OnPaint)
wxEND_EVENT_TABLE()

SkinnedPushButton::SkinnedPushButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal,
                                     const wxBitmap& hovered, const wxPoint& pos,
                                     const wxSize& size, long style, const wxValidator& validator,
                                     const wxString& name)
    : normalBitmap(normal), hoverBitmap(hovered)
{
    Create(parent, id, pos, size, style, validator, name);
    if (size == wxDefaultSize)
        SetInitialSize(DoGetBestSize());
}

SkinnedPushButton::~SkinnedPushButton() = default;

wxSize SkinnedPushButton::DoGetBestSize() const
{
    return normalBitmap.IsOk() ? normalBitmap.GetSize() : wxSize(0, 0);
}

void SkinnedPushButton::DrawButton(wxDC& dc)
{
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const wxBitmap& shown = hover == 1 ? hoverBitmap : normalBitmap;
    if (shown.IsOk())
        dc.DrawBitmap(shown, 0, 0, true);
}

void SkinnedPushButton::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DrawButton(dc);
}

void SkinnedPushButton::OnMouse(wxMouseEvent& event)
{
    if (IsHoverEvent(event) && hover == 0) {
        hover = 1;
        Refresh(true);
    } else if (LeftTheWindow(this, event) && hover == 1) {
        hover = 0;
        Refresh(true);
    }
    event.Skip();

    // The click of a push button. The pointer stays with the pressed window until the release
    // (the platform's implicit grab), so the release is seen here wherever it happens.
    // A quick second click arrives as a double click; it is a press all the same.
    if (event.LeftDown() || event.LeftDClick()) {
        pressed_ = true;
    } else if (event.LeftUp()) {
        const bool click = pressed_ && wxRect(GetClientSize()).Contains(event.GetPosition());
        pressed_ = false;
        if (click) {
            wxCommandEvent clicked(wxEVT_BUTTON, GetId());
            clicked.SetEventObject(this);
            HandleWindowEvent(clicked);
        }
    }
}

ApplyButton::ApplyButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal,
                         const wxBitmap& hovered, int buttonKind, const wxPoint& pos,
                         const wxSize& size, long style, const wxValidator& validator,
                         const wxString& name)
    : SkinnedPushButton(parent, id, normal, hovered, pos, size, style, validator, name),
      kind(buttonKind)
{
}

ApplyButton::~ApplyButton() = default;

ApplySwitchButton::ApplySwitchButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal,
                                     const wxBitmap& hovered, const wxPoint& pos,
                                     const wxSize& size, long style, const wxValidator& validator,
                                     const wxString& name)
    : SkinnedPushButton(parent, id, normal, hovered, pos, size, style, validator, name)
{
}

ApplySwitchButton::~ApplySwitchButton() = default;
