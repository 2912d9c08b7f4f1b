// Helpers of the widget tests: event pumping, synthetic mouse events, real pointer input,
// pixel reading from memory drawings and from the screen, and an owner frame that records the
// command events its controls raise.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/image.h>

// Runs the toolkit's event processing for a moment (pending events, X events).
void Pump(int milliseconds = 30);

// Pumps until condition() holds or the time-out passes; returns condition().
bool WaitFor(const std::function<bool()>& condition, int timeoutMilliseconds = 3000);

// A mouse event of the given type at (x, y) in window pixels, sent synchronously to the
// window's own event handler. held: mask of buttons held (wxMOUSE_BTN_* bits as below).
enum HeldButtons { heldNone = 0, heldLeft = 1, heldMiddle = 2, heldRight = 4, heldAux1 = 8, heldAux2 = 16 };
wxMouseEvent MouseEventAt(wxWindow* window, wxEventType type, int x, int y, int held = heldNone, bool alt = false);
void SendMouse(wxWindow* window, wxEventType type, int x, int y, int held = heldNone, bool alt = false);

// Real pointer input through the X server (XTest): moves to a point in window pixels, presses
// and releases the left button. Each waits until the server has handled it.
void RealMoveTo(wxWindow* window, int x, int y);
// Waits until the X server has handled all input sent so far and the toolkit has dispatched
// the resulting events.
void SyncWithServer();
void RealLeftDown();
void RealLeftUp();
// A real left click at (x, y) in window pixels: move, press, release.
void RealClick(wxWindow* window, int x, int y);
// A real turn of the mouse wheel over (x, y) in window pixels: the pointer moves there and
// the wheel turns `notches` clicks, towards the end (down) for positive counts, towards the
// start (up) for negative ones. False when the X server takes no simulated wheel input.
bool RealWheel(wxWindow* window, int x, int y, int notches);
// A real key press and release of `key` (a wxKeyCode or a character).
void RealKey(int key);
// A real pointer move to a point of the screen, and a real left click there, sent to the X
// server without waiting and without handling any event: the event loop that runs next (the
// test's own, a modal dialog's) takes them, as it takes a person's. False when the X server
// takes no simulated input.
bool SendRealMoveTo(const wxPoint& screenPoint);
bool SendRealClickAt(const wxPoint& screenPoint);

// Draws with draw(dc) into a memory bitmap of the given size, pre-filled with `fill`, and
// returns the picture.
wxImage DrawToImage(const wxSize& size, const std::function<void(wxDC&)>& draw, const wxColour& fill = *wxBLACK);

// The window's area as the screen shows it now (after a repaint).
wxImage CaptureWindow(wxWindow* window);

// Where a top-level window (a frame, a dialog, a message box) lies in the X server's stacking
// of the screen's windows, read through a connection of our own: 0 at the bottom, higher
// further up; -1 when the window is not on the screen (hidden, or not mapped yet). Without a
// window manager the top-level windows are the root window's own children, stacked as the
// program raised them.
int StackingPlace(const wxWindow* topLevel);

// True when the top-level window `dialog` belongs to `owner` on the screen: GTK keeps it above
// `owner` (it is transient for it) and centres it on it.
bool BelongsTo(const wxWindow* dialog, const wxWindow* owner);

wxColour PixelOf(const wxImage& image, int x, int y);
// Largest channel difference between two colours.
int ColourDistance(const wxColour& a, const wxColour& b);
// True when some pixel of the rectangle lies within `tolerance` of the colour.
bool AnyPixelNear(const wxImage& image, const wxRect& area, const wxColour& colour, int tolerance);
// True when every pixel of the rectangle is exactly the colour.
bool AllPixelsAre(const wxImage& image, const wxRect& area, const wxColour& colour);

// The skin picture composited over a background colour, pixel (x, y).
wxColour SkinPixelOver(const wxBitmap& skin, int x, int y, const wxColour& background);

// One command event as an owner saw it.
struct SeenEvent {
    wxEventType type;
    int id;
    wxObject* object;
    bool isNotify;
};

// A shown top-level frame on Cbg that records every wxEVT_BUTTON, wxEVT_COMBOBOX and
// MY_EVT_SLIDER_CHANGED that reaches it. Destroyed at the end of the test.
class OwnerFrame : public wxFrame {
public:
    explicit OwnerFrame(const wxSize& clientSize = wxSize(600, 400));
    ~OwnerFrame() override;

    std::vector<SeenEvent> events;
    int CountOf(wxEventType type) const;

private:
    void Record(wxCommandEvent& event);
};

// Owns an OwnerFrame for the duration of a test and destroys it.
class ScopedFrame {
public:
    explicit ScopedFrame(const wxSize& clientSize = wxSize(600, 400));
    ~ScopedFrame();
    OwnerFrame* operator->() const { return frame_; }
    OwnerFrame* get() const { return frame_; }

private:
    OwnerFrame* frame_;
};

// Readable colours in test failures.
void PrintTo(const wxColour& colour, std::ostream* os);

// Writes the picture as a PNG file; false on failure.
bool SavePng(const wxImage& image, const std::string& path);
