// ApplyButton and ApplySwitchButton: push buttons drawn from two skin bitmaps: the normal
// bitmap, or the hover bitmap while the pointer is over the button (from an enter or a
// button-free motion until a leave; presses and held-button motion keep it). Nothing else is
// drawn: no frame, focus mark or pressed look; the background is the window's colour.
//
// They behave like the platform's push button: a left press followed by a left release over
// the button raises one wxEVT_BUTTON (a wxCommandEvent with the button's id and the button as
// event object) that climbs to the owner; a press released outside raises nothing. A focused
// button clicks once for Return (on its press) and once for Space (on its release). They are
// drawn by the program, not by the platform's button, so they look the same everywhere.
// ApplyButton serves the OK and Cancel buttons of the configuration dialog, ApplySwitchButton
// its switch; they differ only in their constructors.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

// The common part: hover skinning and the click of a push button.
class SkinnedPushButton : public wxControl {
public:
    SkinnedPushButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal, const wxBitmap& hovered,
                      const wxPoint& pos, const wxSize& size, long style, const wxValidator& validator,
                      const wxString& name);
    ~SkinnedPushButton() override;

    // Draws the button into dc (button pixels), background colour first.
    void DrawButton(wxDC& dc);

    wxBitmap normalBitmap;
    wxBitmap hoverBitmap;
    int hover = 0;

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnMouse(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    // Raises the button's wxEVT_BUTTON.
    void Click();

    bool pressed_ = false;     // a left press started on this button and is not released yet
    bool spaceDown_ = false;   // Space went down on this button and is not released yet
    bool returnDown_ = false;  // Return is held: its repeats do not click again

    wxDECLARE_EVENT_TABLE();
};

class ApplyButton : public SkinnedPushButton {
public:
    // kind: every button of the program passes 0, the plain hover button.
    ApplyButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal, const wxBitmap& hovered, int kind = 0,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                const wxValidator& validator = wxDefaultValidator, const wxString& name = wxControlNameStr);
    ~ApplyButton() override;

    int kind = 0;
};

class ApplySwitchButton : public SkinnedPushButton {
public:
    ApplySwitchButton(wxWindow* parent, wxWindowID id, const wxBitmap& normal, const wxBitmap& hovered,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                      const wxValidator& validator = wxDefaultValidator, const wxString& name = wxControlNameStr);
    ~ApplySwitchButton() override;
};
