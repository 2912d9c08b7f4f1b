// MyColorButCanvas: the "Interface Color:" panel of the configuration dialog: eleven colour
// swatches (ids 337 ... 347), one per theme colour, with their labels, and the scheme chooser
// (id 348: "Current", "Umbraedit new", "Umbraedit old", "Umbraedit bright").
//
// The panel edits only its swatches: a scheme puts its colours into them ("Current" the
// present theme colours); the dialog loads them from the theme colours and copies them back on
// OK. The panel paints nothing but its Cbg background; mouse events that its swatches pass up
// end here without effect.
// GUI thread only.
#pragma once

#include <array>

#include <wx/colour.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include "widgets/colour_button.h"
#include "widgets/popup_chooser.h"

constexpr int kSwatchCount = 11;
constexpr int kFirstSwatchId = 337;  // swatch i has the id kFirstSwatchId + i
constexpr int kSchemeChooserId = 348;

// The theme colour each swatch stands for, in swatch-id order: Cfg, Cbg, Cinputfg, Cinputbg,
// Cinputsel, CE1fg, CE1bg, CE2fg, CE2bg, Cbut, COk.
wxColour& SwatchThemeColour(int swatch);

// The colour of a swatch in a scheme: scheme 1 "Umbraedit new" (the start-up defaults),
// 2 "Umbraedit old", 3 "Umbraedit bright"; alpha 255. Scheme 1 ... 3, swatch 0 ... 10.
wxColour SchemeColour(int scheme, int swatch);

class MyColorButCanvas : public wxScrolledWindow {
public:
    // Builds the panel and its children; the swatches start with the present theme colours
    // and the chooser shows "Current".
    MyColorButCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);
    ~MyColorButCanvas() override;

    // Paints the panel's background (Cbg) into dc of the panel's size.
    void Draw(wxDC& dc);

    MyPopup* schemeChooser = nullptr;
    std::array<MyColorButton*, kSwatchCount> swatches{};  // ids 337 ... 347 in order
    // The labels, in the order "Window", "Element1", "Element2", "Input", "Title Bar",
    // "Select", "Image BG", then the heading "Interface Color:".
    wxStaticText* windowLabel = nullptr;
    wxStaticText* element1Label = nullptr;
    wxStaticText* element2Label = nullptr;
    wxStaticText* inputLabel = nullptr;
    wxStaticText* titleBarLabel = nullptr;
    wxStaticText* selectLabel = nullptr;
    wxStaticText* imageBgLabel = nullptr;
    wxStaticText* headingLabel = nullptr;

    // The labels in the order the dialog colours them: heading, "Window", "Input", "Select",
    // "Element1", "Element2", "Title Bar", "Image BG".
    std::array<wxStaticText*, 8> LabelsInColouringOrder() const;

private:
    wxStaticText* AddLabel(const wxString& text, const wxPoint& pos);
    void AddSwatch(int swatch, const wxPoint& pos);
    void KeepLabelClear(wxStaticText* label, const wxWindow* right);
    void OnPaint(wxPaintEvent& event);
    void OnScheme(wxCommandEvent& event);
    void OnMouse(wxMouseEvent& event);

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(MyColorButCanvas);
    wxDECLARE_EVENT_TABLE();

public:
    // For the toolkit's creation by class name only: no window, no children.
    MyColorButCanvas() = default;
};
