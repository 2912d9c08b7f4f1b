// MyImageScroll: the scrolled panel that lists the source images. Its children are one row of
// controls per image of `images` (the program's sourceImages; rows made and placed by the main
// window) and, below the last
// row, its own "Add Images" button (id 300). It paints a rounded panel behind each row
// (imageRowWidth wide, imageRowHeight - 2 high, row i at y = i * imageRowHeight), Cinputsel
// behind the row `selectedRow`, CE1bg behind the others, on Cbg; and keeps its virtual size at
// (panel width - 20, rows * imageRowHeight + 30).
//
// Painting buffers only the visible part of the panel, so any number of rows stays within
// the largest bitmap the display allows.
// GUI thread only; the list is read while painting and recolouring.
#pragma once

#include <wx/bitmap.h>
#include <wx/scrolwin.h>

#include "core/source_image.h"

class MyXIcns;

// Size of one row of the image strip, in pixels.
extern const int imageRowWidth;   // 160
extern const int imageRowHeight;  // 160

// The toolkit bitmap of a record's thumbnail; an empty bitmap for an empty thumbnail.
wxBitmap ThumbnailToBitmap(const Thumbnail& thumbnail);

class MyImageScroll : public wxScrolledWindow {
public:
    MyImageScroll();  // for the toolkit's dynamic creation; call Create afterwards
    MyImageScroll(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = 0);
    ~MyImageScroll() override;

    // Recolours the rows' controls for selectedRow: the remove button, the three switches and
    // the switches' labels of the selected row get Cinputsel as background, the others Cbg.
    // Does not repaint the panel.
    void UpdateRowColours();
    // Makes `row` the selected row (-1: none): recolours the rows and repaints the panel now.
    void SelectRow(int row);

    // Paints the row panels into dc in logical (scrolled) coordinates and updates the virtual
    // size. dc may cover only part of the panel (its device origin set to the scroll offset).
    void DrawRows(wxDC& dc);

    MyXIcns* addButton = nullptr;
    int selectedRow = -1;
    // The records listed, read at every paint and recolour; the main window sets it to the
    // address of sourceImages. Null: no rows.
    const std::vector<SourceImage*>* images = nullptr;

private:
    void OnPaint(wxPaintEvent& event);
    void OnMouse(wxMouseEvent& event);
    void Build(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    wxDECLARE_DYNAMIC_CLASS(MyImageScroll);
    wxDECLARE_EVENT_TABLE();
};
