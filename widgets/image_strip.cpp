/*
 * Shows a vertical strip of 160 by 160 image rows with an Add Images button above them, and
 * highlights one selected row. SelectRow stores the index, recolours each row's controls through
 * UpdateRowColours, and repaints. The paint handler draws the rounded row backgrounds into a
 * buffer the size of the client area and keeps the virtual size in step with the row count. Rows
 * are read through `images`; a null pointer means no rows.
 */
#include "widgets/image_strip.h"

#include <algorithm>

#include <wx/bmpbuttn.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "widgets/check_box.h"
#include "widgets/icon_button.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

const int imageRowWidth = 160;
const int imageRowHeight = 160;

namespace {

constexpr int addButtonId = 300;

void SetRowControlBackground(wxWindow* window, const wxColour& colour)
{
    if (window) {
        window->SetBackgroundColour(colour);
        window->Refresh();
    }
}

}  // namespace

// Copies the packed RGB bytes straight into the image; a thumbnail that is not OK gives an empty
// bitmap.
wxBitmap ThumbnailToBitmap(const Thumbnail& thumbnail)
{
    if (!thumbnail.IsOk())
        return wxBitmap();
    wxImage image(thumbnail.width, thumbnail.height, false);
    std::copy(thumbnail.rgb.begin(), thumbnail.rgb.end(), image.GetData());
    return wxBitmap(image);
}

// Allows construction through the default constructor followed by Build.
wxIMPLEMENT_DYNAMIC_CLASS(MyImageScroll, wxScrolledWindow);

wxBEGIN_EVENT_TABLE(MyImageScroll, wxScrolledWindow)
    EVT_PAINT(MyImageScroll::OnPaint)
    EVT_MOUSE_EVENTS(MyImageScroll::OnMouse)
wxEND_EVENT_TABLE()

MyImageScroll::MyImageScroll() = default;

MyImageScroll::MyImageScroll(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    Build(parent, id, pos, size, style);
}

void MyImageScroll::Build(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, pos, size, style, "test canvas");
    addButton = new MyXIcns(this, addButtonId, Skin(skinBitmaps.but_plus), "Add Images", wxPoint(0, 2), wxSize(160, 15),
                            wxBORDER_NONE, wxDefaultValidator, "button");
    addButton->SetForegroundColour(Cinputfg);
    addButton->SetBackgroundColour(Cinputbg);
    // -1 means no row is selected, so every row takes the unselected colours.
    selectedRow = -1;
    SetScrollRate(10, 10);
}

MyImageScroll::~MyImageScroll() = default;

void MyImageScroll::SelectRow(int row)
{
    selectedRow = row;
    UpdateRowColours();
    // Update paints at once instead of waiting for the next paint.
    Refresh();
    Update();
}

void MyImageScroll::UpdateRowColours()
{
    if (images == nullptr)
        return;
    for (size_t i = 0; i < images->size(); ++i) {
        SourceImage* image = (*images)[i];
        if (!image)
            continue;
        // Only the row whose index equals selectedRow gets Cinputsel; null entries are skipped.
        const wxColour colour = static_cast<int>(i) == selectedRow ? Cinputsel : Cbg;
        SetRowControlBackground(image->removeButton, colour);
        SetRowControlBackground(image->objSwitch, colour);
        SetRowControlBackground(image->txtSwitch, colour);
        SetRowControlBackground(image->blendSwitch, colour);
        for (MyCheckbox* box : {image->objSwitch, image->txtSwitch, image->blendSwitch}) {
            if (box) {
                SetRowControlBackground(box->labelText, colour);
                box->ShowLabelColour();  // readable on the highlight too
            }
        }
    }
}

void MyImageScroll::DrawRows(wxDC& dc)
{
    dc.SetBackground(wxBrush(Cbg));
    dc.Clear();
    const size_t rows = images != nullptr ? images->size() : 0;
    for (size_t i = 0; i < rows; ++i) {
        const wxColour& fill = static_cast<int>(i) == selectedRow ? Cinputsel : CE1bg;
        dc.SetPen(wxPen(fill, 1, wxPENSTYLE_SOLID));
        dc.SetBrush(wxBrush(fill));
        // Each row is 158 pixels tall, which leaves a 2-pixel gap before the next row starts at i
        // × 160.
        dc.DrawRoundedRectangle(0, static_cast<int>(i) * imageRowHeight, imageRowWidth, imageRowHeight - 2, 5);
    }
    // Example: 3 rows need 3 × 160 + 30 = 510 pixels. The sum is kept in long long and capped at
    // 2^30 so that it fits an int.
    const long long height = static_cast<long long>(rows) * imageRowHeight + 30;
    const wxSize wanted(GetSize().x - 20, static_cast<int>(std::min<long long>(height, 1 << 30)));
    // The size set last, not GetVirtualSize(), which is never narrower than the client area:
    // compared with that, every paint would set the scroll bars again.
    if (m_virtualSize != wanted)
        SetVirtualSize(wanted);
}

void MyImageScroll::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DoPrepareDC(dc);
    // Buffer the visible part only: a bitmap of the client size, drawn with the scroll offset.
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0)
        return;
    wxBitmap buffer(client);
    wxMemoryDC memory(buffer);
    const wxPoint view = CalcUnscrolledPosition(wxPoint(0, 0));
    // Shifting the origin by the scroll position lets DrawRows use virtual coordinates: when
    // scrolled to y = 320, row 2, which starts at 320, lands at the top of the buffer.
    memory.SetDeviceOrigin(-view.x, -view.y);
    DrawRows(memory);
    memory.SetDeviceOrigin(0, 0);
    // The bitmap is released from the memory DC before it is drawn onto the window.
    memory.SelectObject(wxNullBitmap);
    dc.DrawBitmap(buffer, view.x, view.y, false);
}

void MyImageScroll::OnMouse(wxMouseEvent& event)
{
    // Skipped so that the toolkit's default handling of mouse events still runs.
    event.Skip();
}
