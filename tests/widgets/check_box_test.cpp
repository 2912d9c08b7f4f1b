// MyCheckbox: fitted width, the press on box or label, drawing by value, hover colours.
#include <gtest/gtest.h>

#include "tests/widgets/gui_test_support.h"
#include "widgets/check_box.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

namespace {

MyCheckbox* MakeBox(wxWindow* parent, int id, const wxBitmap& bitmap, const wxString& label,
                    const wxPoint& pos = wxPoint(20, 20))
{
    auto* box = new MyCheckbox(parent, id, bitmap, label, pos, wxSize(15, 15), wxBORDER_NONE | 0x40, wxDefaultValidator,
                               "button");
    box->SetBackgroundColour(Cinputbg);
    return box;
}

wxImage DrawCheckBox(MyCheckbox* box)
{
    return DrawToImage(box->GetSize(), [box](wxDC& dc) { box->DrawBox(dc); });
}

}  // namespace

TEST(CheckBox, WidthFollowsLabelAndBitmapHeightStays)
{
    ScopedFrame frame;
    MyCheckbox* obj = MakeBox(frame.get(), wxID_ANY, wxBitmap(), "OBJ");
    const int labelWidth = obj->labelText->GetSize().x;
    EXPECT_GT(labelWidth, 10);
    EXPECT_EQ(obj->GetSize(), wxSize(labelWidth + 20, 15));
    EXPECT_EQ(obj->labelText->GetPosition(), wxPoint(16, 1));
    MyCheckbox* withBitmap = MakeBox(frame.get(), wxID_ANY, *skinBitmaps.cboxon, "OBJ", wxPoint(20, 60));
    EXPECT_EQ(withBitmap->GetSize().x, labelWidth + 20 + 15);
    EXPECT_EQ(obj->value, 0);
    EXPECT_EQ(obj->labelText->GetForegroundColour(), Cinputfg);
    EXPECT_EQ(obj->labelText->GetBackgroundColour(), Cinputbg);
}

TEST(CheckBox, DrawsOnlyValueOneAsOn)
{
    ScopedFrame frame;
    MyCheckbox* box = MakeBox(frame.get(), 306, wxBitmap(), "Launch Browser at Startup");
    struct Case {
        int value;
        const wxBitmap* skin;
    };
    for (const Case c : {Case{1, skinBitmaps.cboxon}, Case{0, skinBitmaps.cboxoff}, Case{2, skinBitmaps.cboxoff},
                         Case{-1, skinBitmaps.cboxoff}}) {
        box->value = c.value;
        const wxImage image = DrawCheckBox(box);
        for (int y = 2; y < 13; y += 3)
            for (int x = 2; x < 13; x += 3)
                EXPECT_LE(ColourDistance(PixelOf(image, x, y), SkinPixelOver(*c.skin, x, y, Cinputbg)), 2)
                    << "value " << c.value << " at " << x << "," << y;
    }
    // The box area is cleared with the window's own background, which owners change.
    box->SetBackgroundColour(Cinputsel);
    EXPECT_EQ(PixelOf(DrawCheckBox(box), 20, 7), Cinputsel);
}

TEST(CheckBox, PressOnBoxOrLabelRaisesOneEventAndChangesNothing)
{
    ScopedFrame frame;
    MyCheckbox* box = MakeBox(frame.get(), 306, wxBitmap(), "Launch Browser at Startup");
    MyCheckbox* other = MakeBox(frame.get(), 307, wxBitmap(), "Other", wxPoint(20, 60));
    const wxImage before = CaptureWindow(box);

    RealMoveTo(box, 7, 7);
    RealLeftDown();
    RealLeftUp();
    ASSERT_EQ(frame->events.size(), 1u);
    EXPECT_EQ(frame->events[0].type, wxEVT_BUTTON);
    EXPECT_EQ(frame->events[0].id, 306);
    EXPECT_EQ(frame->events[0].object, box);

    RealMoveTo(box->labelText, 10, 6);
    RealLeftDown();
    RealLeftUp();
    ASSERT_EQ(frame->events.size(), 2u);
    EXPECT_EQ(frame->events[1].id, 306);
    EXPECT_EQ(frame->events[1].object, box);
    EXPECT_EQ(box->value, 0);

    RealMoveTo(other, 7, 7);
    RealLeftDown();
    RealLeftUp();
    ASSERT_EQ(frame->events.size(), 3u);
    EXPECT_EQ(frame->events[2].id, 307);
    EXPECT_EQ(frame->events[2].object, other);

    // Nobody flipped the value: the box looks as before once the pointer is gone.
    RealMoveTo(frame.get(), 400, 300);
    const wxImage after = CaptureWindow(box);
    EXPECT_EQ(PixelOf(after, 7, 7), PixelOf(before, 7, 7));
}

TEST(CheckBox, HoverTurnsTheLabelToItsCopiedColours)
{
    ScopedFrame frame;
    MyCheckbox* box = MakeBox(frame.get(), wxID_ANY, wxBitmap(), "BLEND");
    const wxColour built = Cinputsel;
    Cinputsel = wxColour(0, 200, 255);  // later theme changes do not reach the copies
    Cinputfg = wxColour(10, 10, 10);
    SendMouse(box, wxEVT_ENTER_WINDOW, 5, 5);
    EXPECT_EQ(box->hover, 1);
    // The copy, made readable on the label (the default accent is a little too dark).
    EXPECT_EQ(box->labelText->GetForegroundColour(), ReadableOn(built, wxColour(79, 79, 79)));
    // Presses, held-button motion and the wheel leave the hover state alone.
    SendMouse(box, wxEVT_LEFT_DOWN, 5, 5, heldLeft);
    SendMouse(box, wxEVT_MOTION, 6, 5, heldLeft);
    SendMouse(box, wxEVT_MOUSEWHEEL, 6, 5);
    EXPECT_EQ(box->hover, 1);
    SendMouse(box, wxEVT_LEAVE_WINDOW, -3, 5);
    EXPECT_EQ(box->hover, 0);
    EXPECT_EQ(box->labelText->GetForegroundColour(), wxColour(230, 230, 230));
    SetDefaultThemeColours();

    // With the real pointer: moving from the box onto its own label keeps the hover.
    RealMoveTo(box, 7, 7);
    EXPECT_EQ(box->hover, 1);
    RealMoveTo(box->labelText, 8, 6);
    EXPECT_EQ(box->hover, 1);
    RealMoveTo(frame.get(), 400, 300);
    EXPECT_EQ(box->hover, 0);
}
