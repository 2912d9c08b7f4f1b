#include "widgets/control_conventions.h"

#include <wx/weakref.h>
#include <wx/window.h>

wxFont ControlFont(int points)
{
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                  wxEmptyString, wxFONTENCODING_DEFAULT);
}

bool AnyMouseButtonHeld(const wxMouseEvent& event)
{
    return event.LeftIsDown() || event.MiddleIsDown() || event.RightIsDown() ||
           event.Aux1IsDown() || event.Aux2IsDown();
}

bool IsHoverEvent(const wxMouseEvent& event)
{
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
    for (const wxWindow* child : window->GetChildren()) {
        if (child->IsShown() && !child->IsTopLevel() && child->GetScreenRect().Contains(screen))
            return false;
    }
    return true;
}

bool RaiseControlEvent(wxWindow* control, wxCommandEvent& event)
{
    wxWeakRef<wxWindow> alive(control);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    control->GetEventHandler()->ProcessEvent(event);
    return alive.get() != nullptr;
}

wxPoint ClientPointOf(const wxWindow* target, const wxWindow* source, const wxPoint& sourcePoint)
{
    return target->ScreenToClient(source->ClientToScreen(sourcePoint));
}
