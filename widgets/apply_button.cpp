/*
 * Mouse events track hover and a pending left press, and key events track Return and Space; each
 * path ends in Click, which raises the button event through RaiseClick. Painting goes through
 * PaintControl to DrawButton, which clears with the background and then draws the hover or normal
 * bitmap at the origin. ApplyButton and ApplySwitchButton only forward their constructors, and
 * ApplyButton also stores kind.
 */
#include "widgets/apply_button.h"

#include "widgets/control_conventions.h"

wxBEGIN_EVENT_TABLE(SkinnedPushButton, wxControl)
    EVT_MOUSE_EVENTS(SkinnedPushButton::OnMouse)
    EVT_PAINT(SkinnedPushButton::OnPaint)
    EVT_KEY_DOWN(SkinnedPushButton::OnKeyDown)
    EVT_KEY_UP(SkinnedPushButton::OnKeyUp)
    EVT_KILL_FOCUS(SkinnedPushButton::OnKillFocus)
wxEND_EVENT_TABLE()

SkinnedPushButton::SkinnedPushButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal, const wxBitmap& hovered,
                                     const wxPoint& pos, const wxSize& size, long style, const wxValidator& validator,
                                     const wxString& name)
    : normalBitmap(normal), hoverBitmap(hovered)
{
    // When the default size is passed, the initial size becomes the normal bitmap's size, or 0 x 0
    // when that bitmap is not ok.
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
    ClearWithBackground(dc, this);
    // Only a hover value of exactly 1 shows the hover bitmap. A bitmap that is not ok leaves just
    // the cleared background.
    const wxBitmap& shown = hover == 1 ? hoverBitmap : normalBitmap;
    if (shown.IsOk())
        dc.DrawBitmap(shown, 0, 0, true);
}

void SkinnedPushButton::OnPaint(wxPaintEvent&)
{
    PaintControl(this, &SkinnedPushButton::DrawButton);
}

void SkinnedPushButton::OnMouse(wxMouseEvent& event)
{
    // Skip lets the event reach other handlers; the press and release handling below still runs
    // after it.
    if (FollowHover(hover, this, event))
        Refresh(true);
    event.Skip();

    // The click of a push button. A quick second click arrives as a double click; it is a
    // press all the same.
    if (event.LeftDown() || event.LeftDClick()) {
        pressed_ = true;
    } else if (event.LeftUp() && ReleasedInside(pressed_, this, event.GetPosition())) {
        Click();
    }
}

void SkinnedPushButton::Click()
{
    RaiseClick(this);
}

// The keys of a focused push button: Return clicks when pressed, Space when released after
// its press on this button (held keys repeat presses only, so each clicks once).
void SkinnedPushButton::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        // returnDown_ turns autorepeated presses into a single click until Return is released or
        // focus leaves.
        if (!returnDown_) {
            returnDown_ = true;
            Click();
        }
        return;
    case WXK_SPACE:
    case WXK_NUMPAD_SPACE:
        spaceDown_ = true;
        return;
    default:
        event.Skip();
    }
}

void SkinnedPushButton::OnKeyUp(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        returnDown_ = false;
        return;
    case WXK_SPACE:
    case WXK_NUMPAD_SPACE:
        // Only a Space whose press reached this button clicks, so a Space pressed elsewhere and
        // released here does nothing.
        if (spaceDown_) {
            spaceDown_ = false;
            Click();
        }
        return;
    default:
        event.Skip();
    }
}

void SkinnedPushButton::OnKillFocus(wxFocusEvent& event)
{
    // Clearing both flags when focus is lost keeps a key released in another window from leaving
    // Return blocked or Space armed.
    spaceDown_ = false;
    returnDown_ = false;
    event.Skip();
}

ApplyButton::ApplyButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal, const wxBitmap& hovered,
                         int buttonKind, const wxPoint& pos, const wxSize& size, long style,
                         const wxValidator& validator, const wxString& name)
    : SkinnedPushButton(parent, id, normal, hovered, pos, size, style, validator, name), kind(buttonKind)
{}

ApplyButton::~ApplyButton() = default;

ApplySwitchButton::ApplySwitchButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal, const wxBitmap& hovered,
                                     const wxPoint& pos, const wxSize& size, long style, const wxValidator& validator,
                                     const wxString& name)
    : SkinnedPushButton(parent, id, normal, hovered, pos, size, style, validator, name)
{}

ApplySwitchButton::~ApplySwitchButton() = default;
