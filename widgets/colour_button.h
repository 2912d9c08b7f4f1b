// MyColorButton: a small owner-drawn swatch that shows one colour as a rounded rectangle
// (corner radius width / 10, at most 5) with a black outline on the window's background.
// A left press opens the toolkit's colour dialog ("Choose Color", preset to the colour); a
// colour confirmed with OK becomes the swatch's colour and raises a wxNotifyEvent wxEVT_BUTTON
// with the swatch's id (no event object) that climbs the parent chain. Cancel changes
// nothing. A press while the swatch's dialog is showing is ignored.
// The colour is kept twice: as fractions red/green/blue (0..1, 8-bit value / 255) that the
// paint draws from, and as `colour` (8-bit channels, alpha always 255) that owners read;
// truncating fraction * 255 gives the 8-bit value back exactly.
// Every mouse event except the left press is passed on to the parents as well.
#pragma once

#include <wx/colour.h>
#include <wx/validate.h>
#include <wx/window.h>

class MyColorButton : public wxWindow {
public:
    // red, green, blue: 0..255 (out-of-range values are clamped); kind: 0 opens the dialog.
    MyColorButton(wxWindow* parent, wxWindowID id, int red, int green, int blue, int kind = 0,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                  const wxValidator& validator = wxDefaultValidator, const wxString& name = wxPanelNameStr);
    ~MyColorButton() override;

    // Sets the colour (its alpha is ignored) and repaints. Raises no event.
    void SetColour(wxColour newColour);

    // Corner radius for a swatch of the given width.
    static int CornerRadius(int width);

    // Draws the swatch into dc (swatch pixels), background colour first.
    void DrawSwatch(wxDC& dc);

    int chooserState = 0;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    int hover = 0;
    int kind = 0;
    wxColour colour;

private:
    void OnMouse(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void StoreChannels(int r, int g, int b);

    wxDECLARE_EVENT_TABLE();
};
