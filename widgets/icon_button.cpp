#include "widgets/icon_button.h"

#include <algorithm>

#include <wx/image.h>

#include "widgets/control_conventions.h"
#include "widgets/theme.h"

// Last: FreeImage.h defines _WINDOWS_ on Linux, which wx headers read as "building for MSW";
// image_io.h includes it and undefines the macro.
#include "core/image_io.h"

namespace {

// Raises the press event of a left press; false when the owner destroyed the control.
bool RaisePress(wxWindow* control)
{
    wxNotifyEvent press(wxEVT_BUTTON, control->GetId());
    press.SetEventObject(control);
    return RaiseControlEvent(control, press);
}

// Largest thumbnail side we make; guards the toolkit image against absurd requests.
constexpr int maxThumbnailSide = 4096;

}  // namespace

wxBEGIN_EVENT_TABLE(MyXIcns, wxWindow)
    EVT_MOUSE_EVENTS(MyXIcns::OnMouse)
    EVT_PAINT(MyXIcns::OnPaint)
wxEND_EVENT_TABLE()

MyXIcns::MyXIcns(wxWindow* parent, wxWindowID id, const wxBitmap& iconBitmap, const wxString& labelText,
                 const wxPoint& pos, const wxSize& size, long style, const wxValidator& /*validator*/,
                 const wxString& name)
    : wxWindow(parent, id, pos, size, style, name), icon(iconBitmap), label(labelText), hover(0), hoverColour(Cinputsel)
{}

MyXIcns::~MyXIcns() = default;

void MyXIcns::DrawButton(wxDC& dc)
{
    const wxSize size = dc.GetSize();
    ClearWithBackground(dc, this);
    dc.SetBrush(wxBrush(Cinputbg));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRoundedRectangle(0, 0, size.x, size.y, 2.0);
    if (icon.IsOk())
        dc.DrawBitmap(icon, 0, 0, false);
    dc.SetFont(ControlFont(8));
    dc.SetTextForeground(LabelColour());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const int iconWidth = icon.IsOk() ? icon.GetWidth() : 0;
    dc.DrawText(label, iconWidth + 5, 1);
}

wxColour MyXIcns::LabelColour() const
{
    return ReadableOn(hover == 1 ? hoverColour : Cinputfg, Cinputbg);
}

void MyXIcns::OnPaint(wxPaintEvent&)
{
    PaintControl(this, &MyXIcns::DrawButton);
}

void MyXIcns::OnMouse(wxMouseEvent& event)
{
    if (IsHoverEvent(event)) {
        if (hover == 0) {
            hover = 1;
            Refresh();
        }
    } else {
        hover = 0;
    }
    if (event.LeftDown() && !RaisePress(this))
        return;
    event.Skip();
    Refresh(true);
}

wxBEGIN_EVENT_TABLE(MyResultButton, wxWindow)
    EVT_MOUSE_EVENTS(MyResultButton::OnMouse)
    EVT_PAINT(MyResultButton::OnPaint)
wxEND_EVENT_TABLE()

MyResultButton::MyResultButton(wxWindow* parent, wxWindowID id, const wxString& labelText, const wxPoint& pos,
                               const wxSize& size, long style, const wxValidator& /*validator*/, const wxString& name)
    : wxWindow(parent, id, pos, size, style, name), label(labelText), selected(0)
{}

MyResultButton::~MyResultButton() = default;

bool MyResultButton::SetImage(FIBITMAP* dib, int width, int height)
{
    if (!dib || FreeImage_GetWidth(dib) == 0 || FreeImage_GetHeight(dib) == 0)
        return false;
    if (width < 1 || height < 1 || width > maxThumbnailSide || height > maxThumbnailSide)
        return false;
    // Scaled without FreeImage's own conversion, which tone-maps floats into a washed-out
    // picture, then reduced to 8 bits per channel as every preview of the program is: floats
    // clamped, not tone-mapped (the main window hands over the merged texture's display copy,
    // the one the 3D view shows). Types FreeImage cannot scale are reduced first.
    BitmapPtr small(FreeImage_MakeThumbnail(dib, width, FALSE));
    if (!small) {
        const BitmapPtr reduced(ConvertToBgr24(dib));
        if (reduced)
            small.reset(FreeImage_MakeThumbnail(reduced.get(), width, FALSE));
    }
    if (!small)
        return false;
    const BitmapPtr thumb(ConvertToBgr24(small.get()));
    if (!thumb)
        return false;
    const int cw = std::min(width, static_cast<int>(FreeImage_GetWidth(thumb.get())));
    const int ch = std::min(height, static_cast<int>(FreeImage_GetHeight(thumb.get())));
    if (cw < 1 || ch < 1)
        return false;
    wxImage image(width, height, true);
    unsigned char* data = image.GetData();
    for (int i = 0; i < ch; ++i) {
        for (int j = 0; j < cw; ++j) {
            RGBQUAD colour{};
            FreeImage_GetPixelColor(thumb.get(), static_cast<unsigned>(j), static_cast<unsigned>(ch - 1 - i), &colour);
            unsigned char* pixel = data + (static_cast<size_t>(i) * width + j) * 3;
            pixel[0] = colour.rgbRed;
            pixel[1] = colour.rgbGreen;
            pixel[2] = colour.rgbBlue;
        }
    }
    thumbnail = wxBitmap(image);
    return true;
}

void MyResultButton::DrawButton(wxDC& dc)
{
    const wxSize size = dc.GetSize();
    ClearWithBackground(dc, this);
    dc.SetBrush(wxBrush(selected == 1 ? Cinputsel : Cinputbg));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRoundedRectangle(0, 0, size.x, size.y, 2.0);
    if (thumbnail.IsOk())
        dc.DrawBitmap(thumbnail, 5, 5, false);
}

void MyResultButton::OnPaint(wxPaintEvent&)
{
    PaintControl(this, &MyResultButton::DrawButton);
}

void MyResultButton::OnMouse(wxMouseEvent& event)
{
    if (event.LeftDown() && !RaisePress(this))
        return;
    event.Skip();
    Refresh(true);
}
