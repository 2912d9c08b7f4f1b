/*
 * Holds the helpers that every skinned control shares: its font, its clearing step, its reading of
 * mouse events and its raising of command events. FollowHover relies on IsHoverEvent and
 * LeftTheWindow, and RaiseControlEvent lets a caller find out whether the control survived the
 * handlers of its own event.
 */
#include "widgets/control_conventions.h"

#include <wx/brush.h>
#include <wx/weakref.h>
#include <wx/window.h>

wxFont ControlFont(int points)
{
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString,
                  wxFONTENCODING_DEFAULT);
}

void ClearWithBackground(wxDC& dc, const wxWindow* window)
{
    dc.SetBackground(wxBrush(window->GetBackgroundColour()));
    dc.Clear();
}

bool AnyMouseButtonHeld(const wxMouseEvent& event)
{
    return event.LeftIsDown() || event.MiddleIsDown() || event.RightIsDown() || event.Aux1IsDown() ||
           event.Aux2IsDown();
}

bool IsHoverEvent(const wxMouseEvent& event)
{
    // A motion with a button held is a drag, and a drag does not start the hover look.
    return event.Entering() || (event.GetEventType() == wxEVT_MOTION && !AnyMouseButtonHeld(event));
}

bool IsAnyPress(const wxMouseEvent& event)
{
    return event.ButtonDown(wxMOUSE_BTN_ANY);
}

bool IsAnyRelease(const wxMouseEvent& event)
{
    return event.ButtonUp(wxMOUSE_BTN_ANY);
}

bool LeftTheWindow(const wxWindow* window, const wxMouseEvent& event)
{
    if (!event.Leaving())
        return false;
    const wxRect client(window->GetClientSize());
    if (!client.Contains(event.GetPosition()))
        return true;
    // Inside the client area: left for a child window only if the pointer is over one.
    const wxPoint screen = window->ClientToScreen(event.GetPosition());
    // Children are compared in screen coordinates; hidden and top-level children are not counted
    // as holding the pointer.
    for (const wxWindow* child : window->GetChildren()) {
        if (child->IsShown() && !child->IsTopLevel() && child->GetScreenRect().Contains(screen))
            return false;
    }
    return true;
}

bool FollowHover(int& hover, const wxMouseEvent& event, bool left)
{
    // Example: hover 0 and an enter event give hover 1 and true; a later real leave gives 0 and
    // true; more motion while hover is 1 gives false, so the control does not repaint.
    if (IsHoverEvent(event) && hover == 0) {
        hover = 1;
        return true;
    }
    if (left && hover == 1) {
        hover = 0;
        return true;
    }
    return false;
}

bool FollowHover(int& hover, const wxWindow* window, const wxMouseEvent& event)
{
    return FollowHover(hover, event, LeftTheWindow(window, event));
}

bool ReleasedInside(bool& pressed, const wxWindow* control, const wxPoint& point)
{
    // A release with no recorded press, or a release outside the client area, is not a click.
    const bool click = pressed && wxRect(control->GetClientSize()).Contains(point);
    pressed = false;
    return click;
}

void RaiseClick(wxWindow* control)
{
    wxCommandEvent clicked(wxEVT_BUTTON, control->GetId());
    clicked.SetEventObject(control);
    control->HandleWindowEvent(clicked);
}

bool RaiseControlEvent(wxWindow* control, wxCommandEvent& event)
{
    // The reference is taken before processing, because a handler may delete the control and the
    // reference then reads null.
    wxWeakRef<wxWindow> alive(control);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    control->GetEventHandler()->ProcessEvent(event);
    return alive.get() != nullptr;
}

wxPoint ClientPointOf(const wxWindow* target, const wxWindow* source, const wxPoint& sourcePoint)
{
    return target->ScreenToClient(source->ClientToScreen(sourcePoint));
}
