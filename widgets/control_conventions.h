// Conventions shared by the skinned controls: the control font, the paint skeleton, the
// mouse-event tests, the hover state, the push-button click, and how a control raises its
// command event so that it climbs to the owner.
//
// Every control handles the whole mouse-event group (EVT_MOUSE_EVENTS: the five buttons'
// down, up and double click, motion, enter, leave, wheel, magnify) in one handler, draws
// itself in its paint handler, and raises its command event through its own event handler
// with the propagation level at its maximum, after its own state is updated.
#pragma once

#include <wx/dcclient.h>
#include <wx/event.h>
#include <wx/font.h>
#include <wx/gdicmn.h>

class wxWindow;

// The font of every text a skinned control draws or shows: Swiss family, normal style and
// weight, not underlined, the family's default face; 8 points unless a control says otherwise.
wxFont ControlFont(int points = 8);

// The paint handler of a control that draws itself entirely with its member `draw` (which
// also serves tests drawing into a memory DC): draw on a paint DC of the control.
template <class Control>
void PaintControl(Control* control, void (Control::*draw)(wxDC&))
{
    wxPaintDC dc(control);
    (control->*draw)(dc);
}

// Clears dc with the window's own background colour (the owner sets it): the first step of
// every control's drawing.
void ClearWithBackground(wxDC& dc, const wxWindow* window);

// True when any of the five mouse buttons is held during the event.
bool AnyMouseButtonHeld(const wxMouseEvent& event);

// Hover start: an enter event, or a motion with no mouse button held.
bool IsHoverEvent(const wxMouseEvent& event);

// A press of any button (double clicks are not presses) / a release of any button.
bool IsAnyPress(const wxMouseEvent& event);
bool IsAnyRelease(const wxMouseEvent& event);

// A leave event that really left the window. The toolkit also reports a leave when the
// pointer moves onto one of the window's own child windows (a label, a value box); such a
// leave still lies inside the window's client area and does not count.
bool LeftTheWindow(const wxWindow* window, const wxMouseEvent& event);

// Follows the pointer for a control's hover look: hover (0 or 1) becomes 1 on a hover event
// and 0 when the pointer has left (`left`). True when it changed, so the control repaints.
bool FollowHover(int& hover, const wxMouseEvent& event, bool left);
// The same with the leave that counts for most controls: LeftTheWindow(window, event).
bool FollowHover(int& hover, const wxWindow* window, const wxMouseEvent& event);

// The end of a push button's click, as the platform's button does it: true when a left press
// on the control (`pressed`, set by the control at the press) is released at `point` (control
// client pixels) inside its client area. Clears `pressed` either way. The pointer stays with
// the pressed window until the release (the platform's implicit grab), so the control sees
// the release wherever it happens.
bool ReleasedInside(bool& pressed, const wxWindow* control, const wxPoint& point);

// The click of a push button: a wxEVT_BUTTON wxCommandEvent with the control's id and the
// control as event object, handled by the control's own handlers and its owners.
void RaiseClick(wxWindow* control);

// Raises a command event of `control`: propagation to the maximum, processed at once through
// the control's own event handler, so it climbs the parent chain to the owner. Returns false
// when a handler destroyed the control meanwhile (the caller must not touch it any more).
bool RaiseControlEvent(wxWindow* control, wxCommandEvent& event);

// The point (window client pixels) of the pointer position given in another window's
// client pixels.
wxPoint ClientPointOf(const wxWindow* target, const wxWindow* source, const wxPoint& sourcePoint);
