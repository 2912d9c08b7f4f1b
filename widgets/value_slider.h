// MySliderNew: the horizontal value slider. A borderless text box on the left shows the value
// with the digits it needs (the slider's step decimals at least: "50" on a span of 200, "0.50"
// on a span of 1; up to six when a value needs them) and can be typed into; right of it a flat
// track on which a filled bar shows where the value lies between `minimum` and `minimum` +
// `range`.
//
// Geometry, recomputed from the current sizes: track start x0 = box width + 12, track length
// L = slider width - box width - 24; the bar covers (x0, 2) .. (x0 + t*L, height - 2) with
// t = (value - minimum) / range clamped to [0, 1].
//
// Pointer: a press of any button or a motion with a button held sets the value from the
// pointer's x (clamped to the track), rounded to the slider's step decimals, so the box shows
// the very value the owner reads; the slider keeps every mouse event to itself, has no
// hover look and does not capture the mouse: a drag stops where the pointer leaves the slider.
// Typing: a text that starts with a finite number sets the value, clamped to the slider's
// span [minimum, minimum + range]; anything else (empty, "-", letters, nan, inf, out of the
// double range) is ignored. The box is tidied to the value when it loses the focus.
// Sends MY_EVT_SLIDER_CHANGED (a plain wxCommandEvent with the slider's id and the slider as
// event object) after each value change from the box text, when the pointer is over the
// slider or the box has the keyboard focus; receivers read `value`.
#pragma once

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/textctrl.h>
#include <wx/validate.h>
#include <wx/window.h>

// The program's own command event type, taken from the toolkit once at static initialisation.
wxDECLARE_EVENT(MY_EVT_SLIDER_CHANGED, wxCommandEvent);

// Static event-table entry for a slider's change: EVT_MY_SLIDER_CHANGED(213, MyFrame::OnRadius).
#define EVT_MY_SLIDER_CHANGED(id, func) wx__DECLARE_EVT1(MY_EVT_SLIDER_CHANGED, id, wxCommandEventHandler(func))

// Decimals of a slider's step: two significant digits of its span, 0 to 6 (span 1: 2, span
// 200 or 10000: 0, span 10: 1). A span of 0 or not a number counts as 1.
int SliderDecimals(double range);

// Prints a value the way the slider's box shows it: fixed notation with at least `decimals`
// decimals (0 to 6) and up to six when the value needs them, trailing zeros beyond that
// dropped ("50", "0.50", "0.125", "2048"); independent of the process locale. The text reads
// back as the value rounded to six decimals.
wxString FormatSliderValue(double value, int decimals);

// Reads the longest leading number of a text the way the C library reads a double in the
// classic locale (leading blanks skipped, '+' or '-', decimals, exponent, "nan", "inf").
// False when the text has no leading number or the number is out of the double range.
bool ParseLeadingNumber(const wxString& text, double& number);

class MySliderNew : public wxWindow {
public:
    MySliderNew(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, double initial, double boxWidth,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                const wxValidator& validator = wxDefaultValidator, const wxString& name = wxPanelNameStr);
    ~MySliderNew() override;

    // The program's way of setting the value: a not-a-number argument is ignored; otherwise
    // `value` = v and the box shows it, and the slider's text handling runs (so the event goes
    // out only under its usual condition). The program's value is not clamped.
    void SetValue(double v);

    // Draws the background and the bar for the current value into dc (slider pixels).
    void DrawSlider(wxDC& dc);

    // Decimals of this slider's step (SliderDecimals of `range`).
    int Decimals() const { return SliderDecimals(range); }

    // Track geometry for the current sizes.
    int TrackStart() const;
    int TrackLength() const;

    double value = 0.0;
    double minimum = 0.0;
    double range = 1.0;
    int barColour[3] = {60, 110, 60};
    wxTextCtrl* valueBox = nullptr;
    int altHeld = 0;
    int mouseOutside = 1;

private:
    void OnMouse(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnText(wxCommandEvent& event);
    void OnBoxKillFocus(wxFocusEvent& event);
    void DrawBar(wxDC& dc, bool lighter);
    void WriteBox(double v);

    bool writingBox_ = false;  // the slider itself is writing the box (not the user typing)

    wxDECLARE_EVENT_TABLE();
};
