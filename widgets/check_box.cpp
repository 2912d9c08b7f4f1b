/*
 * Draws a skinned check box with a clickable label, and turns a press on either one into a command
 * event for the owner instead of toggling itself. The constructor builds the label and fits the
 * width, the paint handler draws the box from `value`, and the mouse handlers keep `hover` and the
 * label colour in step.
 */
#include "widgets/check_box.h"

#include "widgets/control_conventions.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

wxBEGIN_EVENT_TABLE(MyCheckbox, wxWindow)
    EVT_PAINT(MyCheckbox::OnPaint)
    EVT_LEFT_DOWN(MyCheckbox::OnLeftDown)
    EVT_MOUSE_EVENTS(MyCheckbox::OnMouse)
wxEND_EVENT_TABLE()

MyCheckbox::MyCheckbox(wxWindow* parent, wxWindowID id, const wxBitmap& boxBitmap, const wxString& label,
                       const wxPoint& pos, const wxSize& size, long style, const wxValidator& /*validator*/,
                       const wxString& name)
    : wxWindow(parent, id, pos, size, style, name), value(0), hover(0), labelColour(Cinputfg), hoverColour(Cinputsel),
      labelBackground(Cinputbg)
{
    labelText =
        new wxGenericStaticText(this, wxID_ANY, label, wxPoint(16, 1), wxDefaultSize, wxBORDER_NONE, "staticText");
    labelText->SetFont(ControlFont(8));
    labelText->SetBackgroundColour(labelBackground);
    // The background is set first because the readable text colour is worked out against the
    // label's own background.
    ShowLabelColour();
    labelText->SetSize(labelText->GetBestSize());
    labelText->Bind(wxEVT_LEFT_DOWN, &MyCheckbox::OnLabelLeftDown, this);
    const int boxWidth = boxBitmap.IsOk() ? boxBitmap.GetWidth() : 0;
    // Example: a 60-pixel label and a 13-pixel box bitmap give a width of 60 + 20 + 13 = 93
    // pixels, and the height stays as created.
    SetSize(labelText->GetSize().x + 20 + boxWidth, GetSize().y);
}

MyCheckbox::~MyCheckbox() = default;

void MyCheckbox::DrawBox(wxDC& dc)
{
    ClearWithBackground(dc, this);
    const wxBitmap& box = Skin(value == 1 ? skinBitmaps.cboxon : skinBitmaps.cboxoff);
    if (box.IsOk())
        dc.DrawBitmap(box, 0, 0, false);
}

wxColour MyCheckbox::LabelTextColour() const
{
    return ReadableOn(hover == 1 ? hoverColour : labelColour, labelText->GetBackgroundColour());
}

void MyCheckbox::ShowLabelColour()
{
    labelText->SetForegroundColour(LabelTextColour());
    labelText->Refresh();
}

void MyCheckbox::OnPaint(wxPaintEvent&)
{
    PaintControl(this, &MyCheckbox::DrawBox);
}

void MyCheckbox::OnLabelLeftDown(wxMouseEvent& event)
{
    // Hand the press on to the box, which treats it as its own.
    event.ResumePropagation(1);
    // Without Skip the event counts as handled and would not climb the one level that
    // ResumePropagation allows.
    event.Skip();
}

void MyCheckbox::OnLeftDown(wxMouseEvent& event)
{
    wxCommandEvent pressed(wxEVT_BUTTON, GetId());
    pressed.SetEventObject(this);
    // A false result means the owner destroyed the box while it handled the event, so nothing more
    // of the box may be touched.
    if (!RaiseControlEvent(this, pressed))
        return;
    event.Skip();
}

void MyCheckbox::OnMouse(wxMouseEvent& event)
{
    if (FollowHover(hover, this, event)) {
        ShowLabelColour();
        Refresh(true);
    }
    event.Skip();
}
