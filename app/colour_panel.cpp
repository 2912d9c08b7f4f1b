/*
 * Builds the colour panel at fixed positions and keeps eleven swatches that mirror the global
 * theme colours. SwatchThemeColour maps a swatch index to a reference to its theme global, and
 * SchemeColour reads a fixed table for the three named schemes. The constructor creates labels and
 * swatches row by row. A choice in the scheme chooser reaches OnScheme, which recolours every
 * swatch from one of these two sources. The swatches hold edits only; writing them back into the
 * theme is left to whoever reads `swatches`.
 */
#include "app/colour_panel.h"

#include <wx/dcbuffer.h>

#include "widgets/control_conventions.h"
#include "widgets/theme.h"

namespace {

// KeepLabelClear uses this gap: a label's last pixel must stay left of its first swatch's x minus
// 4.
constexpr int labelGap = 4;  // pixels between a label and its swatch at least

// One row per swatch (id order); columns: "Umbraedit new", "Umbraedit old", "Umbraedit bright".
// A grey is written once for its three channels.
struct SchemeRow {
    // Indexed rgb[scheme - 1][channel], so scheme 1 reads column 0.
    unsigned char rgb[3][3];
};
// Row i belongs to swatch i, so the rows must stay in swatch-id order for SchemeColour(scheme, i)
// to pick the right element.
constexpr SchemeRow schemeTable[kSwatchCount] = {
    {{{180, 180, 180}, {180, 180, 180}, {0, 0, 0}}},      // Cfg
    {{{62, 62, 62}, {0, 0, 0}, {168, 168, 168}}},         // Cbg
    {{{230, 230, 230}, {200, 200, 200}, {0, 0, 0}}},      // Cinputfg
    {{{79, 79, 79}, {29, 29, 29}, {192, 192, 192}}},      // Cinputbg
    {{{240, 170, 30}, {240, 170, 30}, {104, 121, 166}}},  // Cinputsel
    {{{200, 200, 200}, {200, 200, 200}, {72, 72, 72}}},   // CE1fg
    {{{72, 72, 72}, {15, 15, 15}, {177, 177, 177}}},      // CE1bg
    {{{200, 200, 200}, {200, 200, 200}, {72, 72, 72}}},   // CE2fg
    {{{90, 90, 90}, {40, 40, 40}, {218, 218, 218}}},      // CE2bg
    {{{30, 30, 30}, {30, 30, 30}, {158, 158, 158}}},      // Cbut
    {{{23, 23, 23}, {23, 23, 23}, {130, 130, 130}}},      // COk
};

// "Current" has no table column and OnScheme treats it apart; indexes 1 ... 3 are SchemeColour's
// scheme numbers.
const wxString schemeNames[] = {"Current", "Umbraedit new", "Umbraedit old", "Umbraedit bright"};

}  // namespace

wxColour& SwatchThemeColour(int swatch)
{
    // Pointers rather than copies, so the returned reference writes straight into the theme
    // global; the order must match the swatch ids and schemeTable's rows.
    static wxColour* const colours[kSwatchCount] = {
        &Cfg, &Cbg, &Cinputfg, &Cinputbg, &Cinputsel, &CE1fg, &CE1bg, &CE2fg, &CE2bg, &Cbut, &COk,
    };
    wxASSERT(swatch >= 0 && swatch < kSwatchCount);
    return *colours[swatch];
}

wxColour SchemeColour(int scheme, int swatch)
{
    // For example, SchemeColour(2, 1) reads schemeTable[1].rgb[1], which gives (0, 0, 0) with
    // alpha 255.
    wxASSERT(scheme >= 1 && scheme <= 3 && swatch >= 0 && swatch < kSwatchCount);
    const unsigned char* c = schemeTable[swatch].rgb[scheme - 1];
    return wxColour(c[0], c[1], c[2], 255);
}

wxIMPLEMENT_DYNAMIC_CLASS(MyColorButCanvas, wxScrolledWindow);

wxBEGIN_EVENT_TABLE(MyColorButCanvas, wxScrolledWindow)
    EVT_PAINT(MyColorButCanvas::OnPaint)
    EVT_COMBOBOX(kSchemeChooserId, MyColorButCanvas::OnScheme)
    EVT_MOUSE_EVENTS(MyColorButCanvas::OnMouse)
wxEND_EVENT_TABLE()

MyColorButCanvas::MyColorButCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxScrolledWindow(parent, id, pos, size, style, "test canvas")
{
    // The paint handler fills the whole area itself, so the toolkit's erase is turned off, as
    // wxAutoBufferedPaintDC expects.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    headingLabel = AddLabel("Interface Color:", wxPoint(0, 0));
    // Each label with its swatches in a row: the first swatch 60 pixels right of the label's
    // place, the next 15 pixels further.
    struct LabelledSwatches {
        // A pointer to member, so that one loop can store each new label into its own named field
        // through this->*label.
        wxStaticText* MyColorButCanvas::*label;
        const char* text;
        wxPoint at;
        int firstSwatch;
        int swatchCount;
    };
    // For example, the "Input" row at (145, 20) puts swatch 2 at (205, 20) and swatch 3 at (220,
    // 20).
    const LabelledSwatches rows[] = {
        {&MyColorButCanvas::windowLabel, "Window", {30, 20}, 0, 2},
        {&MyColorButCanvas::inputLabel, "Input", {145, 20}, 2, 2},
        {&MyColorButCanvas::selectLabel, "Select", {260, 20}, 4, 1},
        {&MyColorButCanvas::element1Label, "Element1", {30, 37}, 5, 2},
        {&MyColorButCanvas::element2Label, "Element2", {145, 37}, 7, 2},
        {&MyColorButCanvas::titleBarLabel, "Title Bar", {260, 37}, 9, 1},
        {&MyColorButCanvas::imageBgLabel, "Image BG", {30, 54}, 10, 1},
    };
    for (const LabelledSwatches& row : rows) {
        this->*row.label = AddLabel(row.text, row.at);
        for (int k = 0; k < row.swatchCount; ++k)
            AddSwatch(row.firstSwatch + k, wxPoint(row.at.x + 60 + 15 * k, row.at.y));
        // This runs after the row's swatches exist, because it measures against the first of them.
        KeepLabelClear(this->*row.label, swatches[row.firstSwatch]);
    }

    wxBitmap blank(15, 15, 32);
    schemeChooser = new MyPopup(this, kSchemeChooserId, blank, 0, 8, 4, schemeNames, wxPoint(190, 54), wxSize(100, 15),
                                wxBORDER_NONE | 0x10);
    schemeChooser->SetForegroundColour(Cinputfg);
    schemeChooser->SetBackgroundColour(Cinputbg);
    schemeChooser->textColour = Cinputfg;
    schemeChooser->textBackground = Cinputbg;
    schemeChooser->hoverColour = Cinputsel;
    // 0 shows "Current", which matches swatches that start from the theme colours.
    schemeChooser->chosenIndex = 0;
    schemeChooser->Update();
}

MyColorButCanvas::~MyColorButCanvas() = default;

wxStaticText* MyColorButCanvas::AddLabel(const wxString& text, const wxPoint& pos)
{
    auto* label = new wxStaticText(this, wxID_ANY, text, pos, wxDefaultSize, wxBORDER_NONE, "staticText");
    label->SetFont(ControlFont(8));
    label->SetForegroundColour(Cfg);
    label->SetBackgroundColour(Cbg);
    label->SetSize(label->GetBestSize());
    return label;
}

void MyColorButCanvas::KeepLabelClear(wxStaticText* label, const wxWindow* right)
{
    // The labels' places leave 60 pixels before their swatches; where the font is wider, the
    // label moves left so that it does not run under its swatch.
    const int room = right->GetPosition().x - labelGap;
    // For example, with a swatch at x 90, room is 86. A label at x 30 that is 59 wide ends at 88,
    // so it moves to x 27 and now ends at 85.
    if (label->GetRect().GetRight() >= room)
        label->Move(room - label->GetSize().x, label->GetPosition().y);
}

void MyColorButCanvas::AddSwatch(int swatch, const wxPoint& pos)
{
    // The swatch starts with the theme colour's red, green and blue only; no alpha is passed.
    const wxColour& c = SwatchThemeColour(swatch);
    auto* button = new MyColorButton(this, kFirstSwatchId + swatch, c.Red(), c.Green(), c.Blue(), 0, pos,
                                     wxSize(15, 15), wxBORDER_NONE, wxDefaultValidator, wxEmptyString);
    button->SetBackgroundColour(Cbg);
    // Stored by index, so swatches[i] is the button with the id kFirstSwatchId + i.
    swatches[swatch] = button;
}

std::array<wxStaticText*, 8> MyColorButCanvas::LabelsInColouringOrder() const
{
    return {headingLabel,  windowLabel,   inputLabel,    selectLabel,
            element1Label, element2Label, titleBarLabel, imageBgLabel};
}

void MyColorButCanvas::Draw(wxDC& dc)
{
    dc.SetBackground(wxBrush(Cbg));
    dc.Clear();
}

void MyColorButCanvas::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    // PrepareDC shifts the origin by the scroll position before Draw clears the area.
    PrepareDC(dc);
    Draw(dc);
}

void MyColorButCanvas::OnScheme(wxCommandEvent&)
{
    const int scheme = schemeChooser->chosenIndex;
    // Index 0 takes the theme colours and 1 ... 3 take the table; any other index leaves the
    // swatches as they were.
    if (scheme < 0 || scheme > 3)
        return;
    for (int i = 0; i < kSwatchCount; ++i)
        swatches[i]->SetColour(scheme == 0 ? SwatchThemeColour(i) : SchemeColour(scheme, i));
    Refresh();
}

void MyColorButCanvas::OnMouse(wxMouseEvent& event)
{
    // The swatches pass their mouse events up; they end here.
    if (event.GetEventObject() == this)
        event.Skip();
}
