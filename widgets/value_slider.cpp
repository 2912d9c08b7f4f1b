/*
 * Draws a horizontal value slider: a text box on the left and, 12 pixels past it, a track whose
 * filled bar shows where value lies between minimum and minimum + range. Mouse presses and drags
 * set value from the pointer position and write it into the box. Typed text sets value through
 * OnText, and leaving the box puts a rejected entry back to value. Every box write goes through
 * WriteBox, whose flag lets OnText tell program writes from typing.
 */
#include "widgets/value_slider.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <wx/dcclient.h>

#include "widgets/control_conventions.h"
#include "widgets/theme.h"

// Raised by OnText when the pointer is over the slider or the box has focus, so program writes
// made while neither holds send nothing.
wxDEFINE_EVENT(MY_EVT_SLIDER_CHANGED, wxCommandEvent);

namespace {

// Routes the box's text events to OnText through the event table below.
constexpr int valueBoxId = 190;
constexpr int kMostDecimals = 6;  // the box never shows more

bool IsCBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Picks more decimals for smaller spans: range 1 gives 2, range 255 gives 0 (log10 floors to 2),
// range 0.01 gives 4. A span that is zero, NaN or infinite gives 2.
int SliderDecimals(double range)
{
    const double span = std::fabs(range);
    if (!(span > 0.0) || !std::isfinite(span))
        return 2;
    const int digits = 2 - static_cast<int>(std::floor(std::log10(span)));
    return std::clamp(digits, 0, kMostDecimals);
}

wxString FormatSliderValue(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, kMostDecimals);
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, kMostDecimals);
    if (result.ec != std::errc())
        return wxString();
    std::string text(buffer, result.ptr);
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        size_t end = text.size();
        // Trailing zeros go only past the first `decimals` digits, so decimals is a minimum, not a
        // rounding: 0.5 with 2 shows "0.50", while 0.123456 keeps all six digits.
        while (end > point + 1 + static_cast<size_t>(decimals) && text[end - 1] == '0')
            --end;
        if (end == point + 1)
            end = point;  // no decimals left: no point either
        text.resize(end);
    }
    // For example "-0.00" becomes "0.00".
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);  // a value that rounds to zero shows no sign
    return wxString::FromAscii(text.c_str());
}

bool ParseLeadingNumber(const wxString& text, double& number)
{
    const std::string s = text.ToStdString(wxConvUTF8);
    size_t i = 0;
    while (i < s.size() && IsCBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Rejects a second sign such as "--5", which from_chars would otherwise read as a negative
    // number. Text after the number is ignored, so "12abc" parses as 12.
    if (i >= s.size() || s[i] == '+' || s[i] == '-')
        return false;
    double parsed = 0.0;
    const auto result = std::from_chars(s.data() + i, s.data() + s.size(), parsed, std::chars_format::general);
    if (result.ec != std::errc())
        return false;  // no number, or out of the double range
    number = negative ? -parsed : parsed;
    return true;
}

wxBEGIN_EVENT_TABLE(MySliderNew, wxWindow)
    EVT_MOUSE_EVENTS(MySliderNew::OnMouse)
    EVT_PAINT(MySliderNew::OnPaint)
    EVT_TEXT(valueBoxId, MySliderNew::OnText)
wxEND_EVENT_TABLE()

MySliderNew::MySliderNew(wxWindow* parent, wxWindowID id, const wxBitmap& /*bitmap*/, double initial, double boxWidth,
                         const wxPoint& pos, const wxSize& size, long style, const wxValidator& /*validator*/,
                         const wxString& name)
    : wxWindow(parent, id, pos, size, style, name)
{
    minimum = 0.0;
    range = 1.0;
    mouseOutside = 1;
    altHeld = 0;
    // A NaN, infinite or negative width gives a box of width 0.
    const int width = std::isfinite(boxWidth) ? static_cast<int>(std::clamp(boxWidth, 0.0, 1e6)) : 0;
    valueBox = new wxTextCtrl(this, valueBoxId, wxEmptyString, wxPoint(0, 0), wxSize(width, GetSize().y), wxBORDER_NONE,
                              wxDefaultValidator, "text");
    valueBox->SetFont(ControlFont(8));
    valueBox->SetForegroundColour(Cinputfg);
    valueBox->SetBackgroundColour(Cinputbg);
    valueBox->Bind(wxEVT_KILL_FOCUS, &MySliderNew::OnBoxKillFocus, this);
    // Sets value through OnText, which parses the formatted text.
    WriteBox(initial);
    Refresh();
}

MySliderNew::~MySliderNew() = default;

int MySliderNew::TrackStart() const
{
    return valueBox->GetSize().x + 12;
}

int MySliderNew::TrackLength() const
{
    // Leaves a 12-pixel margin on each side of the track.
    return GetSize().x - valueBox->GetSize().x - 24;
}

void MySliderNew::WriteBox(double v)
{
    writingBox_ = true;
    // The flag must be true here, because OnText skips clamping only while it is set.
    valueBox->SetValue(FormatSliderValue(v, Decimals()));  // reports the change: OnText runs now
    writingBox_ = false;
}

void MySliderNew::SetValue(double v)
{
    if (std::isnan(v))
        return;
    value = v;
    WriteBox(v);
    valueBox->Refresh();
}

void MySliderNew::DrawBar(wxDC& dc, bool lighter)
{
    // Changes the member itself, so a zero span acts as 1 from then on.
    if (range == 0.0)
        range = 1.0;
    double t = (value - minimum) / range;
    if (!(t >= 0.0))
        t = 0.0;  // also catches NaN
    t = std::min(t, 1.0);
    const int add = lighter ? 20 : 0;
    dc.SetBrush(wxBrush(wxColour(static_cast<unsigned char>(std::clamp(barColour[0] + add, 0, 255)),
                                 static_cast<unsigned char>(std::clamp(barColour[1] + add, 0, 255)),
                                 static_cast<unsigned char>(std::clamp(barColour[2] + add, 0, 255)))));
    dc.SetPen(wxPen(*wxBLACK, 0, wxPENSTYLE_SOLID));
    const int length = std::max(TrackLength(), 0);
    // Truncated: with value 0.25 on a 0..1 span and a 200-pixel track, the bar is 50 pixels wide.
    const int barWidth = static_cast<int>(t * length);
    const int barHeight = GetSize().y - 4;
    if (barWidth > 0 && barHeight > 0)
        dc.DrawRectangle(TrackStart(), 2, barWidth, barHeight);
}

void MySliderNew::DrawSlider(wxDC& dc)
{
    const wxSize size = GetSize();
    dc.SetClippingRegion(0, 0, size.x, size.y);
    ClearWithBackground(dc, this);
    DrawBar(dc, altHeld == 1);
    dc.DestroyClippingRegion();
}

void MySliderNew::OnPaint(wxPaintEvent&)
{
    PaintControl(this, &MySliderNew::DrawSlider);
}

void MySliderNew::OnMouse(wxMouseEvent& event)
{
    if (event.Entering())
        mouseOutside = 0;
    else if (LeftTheWindow(this, event))
        mouseOutside = 1;

    // The platform keeps sending a held-button drag after the pointer left the slider (its
    // implicit pointer grab); the drag stops at the slider's edge all the same.
    const bool inside = wxRect(GetClientSize()).Contains(event.GetPosition());
    const bool dragStep =
        (event.GetEventType() == wxEVT_MOTION && AnyMouseButtonHeld(event) && inside) || IsAnyPress(event);
    // Any event that is not a press or an inside drag clears altHeld, so the lighter bar lasts
    // only while an Alt drag goes on.
    if (!dragStep) {
        altHeld = 0;
        return;
    }
    const int x0 = TrackStart();
    const int length = TrackLength();
    // With a 40-pixel box in a 300-pixel slider the track starts at 52 and is 236 long, so a press
    // at x = 170 gives t = 0.5.
    double t = length > 0 ? static_cast<double>(event.GetX() - x0) / length : (event.GetX() >= x0 ? 1.0 : 0.0);
    t = std::clamp(t, 0.0, 1.0);
    value = minimum + t * range;
    altHeld = event.AltDown() ? 1 : 0;

    {
        // Draw at once, without waiting for a repaint.
        wxClientDC dc(this);
        ClearWithBackground(dc, this);
        DrawBar(dc, false);
    }
    // The value the box can show: rounded to the step decimals.
    const double unit = std::pow(10.0, Decimals());
    // For example 0.4567 with two decimals becomes 0.46. Because WriteBox triggers OnText, value
    // itself becomes the stepped number.
    double stepped = std::round(value * unit) / unit;
    if (stepped == 0.0)
        stepped = 0.0;  // no "-0"
    WriteBox(stepped);
}

void MySliderNew::OnText(wxCommandEvent&)
{
    double number = 0.0;
    if (!ParseLeadingNumber(valueBox->GetValue(), number) || !std::isfinite(number))
        return;
    // Only typed numbers are clamped. A value written by the program or by a drag stays as it is,
    // even outside the span.
    if (!writingBox_) {
        // Typed by the user: keep it on the slider's own span.
        const double low = std::min(minimum, minimum + range);
        const double high = std::max(minimum, minimum + range);
        number = std::clamp(number, low, high);
    }
    value = number;
    Refresh();
    Update();
    const bool focused = wxWindow::FindFocus() == valueBox;
    if (mouseOutside == 0 || focused) {
        wxCommandEvent changed(MY_EVT_SLIDER_CHANGED, GetId());
        changed.SetEventObject(this);
        RaiseControlEvent(this, changed);
    }
}

void MySliderNew::OnBoxKillFocus(wxFocusEvent& event)
{
    double shown = 0.0;
    const bool parsed = ParseLeadingNumber(valueBox->GetValue(), shown);
    // A typed "500" on a 0..1 span has already set value to 1, but the box still shows 500. This
    // puts back "1.00" with ChangeValue, which sends no text event and so no change.
    if (!parsed || shown != value)
        valueBox->ChangeValue(FormatSliderValue(value, Decimals()));
    event.Skip();
}
