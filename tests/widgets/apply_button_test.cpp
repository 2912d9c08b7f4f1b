// ApplyButton and ApplySwitchButton: hover skin by pointer, the click of a push button.
#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include "tests/widgets/gui_test_support.h"
#include "widgets/apply_button.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

namespace {

// The skin the button shows now, judged from its middle pixel on the screen.
bool ShowsSkin(wxWindow* button, const wxBitmap& skin, const wxColour& background, int x, int y)
{
    return ColourDistance(PixelOf(CaptureWindow(button), x, y), SkinPixelOver(skin, x, y, background)) <= 2;
}

}  // namespace

TEST(ApplyButtonRealInput, HoverSkinFollowsThePointerAndClicksNeedPressAndReleaseInside)
{
    ScopedFrame frame;
    auto* ok = new ApplyButton(frame.get(), 304, *skinBitmaps.butok, *skinBitmaps.butok_mo, 0, wxPoint(100, 100),
                               wxDefaultSize, wxBORDER_NONE);
    ok->SetBackgroundColour(COk);
    EXPECT_EQ(ok->GetSize(), skinBitmaps.butok->GetSize());
    EXPECT_EQ(ok->kind, 0);
    // x 3, y 11: a pixel where the normal and the hovered picture differ.
    EXPECT_TRUE(ShowsSkin(ok, *skinBitmaps.butok, COk, 3, 11));

    RealMoveTo(ok, 17, 11);
    EXPECT_EQ(ok->hover, 1);
    EXPECT_TRUE(ShowsSkin(ok, *skinBitmaps.butok_mo, COk, 3, 11));

    // Press and release inside: exactly one click with the button's id and object.
    RealLeftDown();
    EXPECT_EQ(frame->CountOf(wxEVT_BUTTON), 0);
    EXPECT_TRUE(ShowsSkin(ok, *skinBitmaps.butok_mo, COk, 3, 11));  // no pressed look
    RealLeftUp();
    ASSERT_EQ(frame->events.size(), 1u);
    EXPECT_EQ(frame->events[0].id, 304);
    EXPECT_EQ(frame->events[0].object, ok);

    // Press inside, release outside: no click.
    RealLeftDown();
    RealMoveTo(frame.get(), 400, 300);
    RealLeftUp();
    EXPECT_EQ(frame->events.size(), 1u);

    // Off the button the normal picture is back.
    RealMoveTo(frame.get(), 420, 320);
    EXPECT_EQ(ok->hover, 0);
    EXPECT_TRUE(ShowsSkin(ok, *skinBitmaps.butok, COk, 3, 11));
}

TEST(ApplyButton, EmptySkinsDrawOnlyTheBackgroundAndStillClick)
{
    ScopedFrame frame;
    auto* cancel = new ApplyButton(frame.get(), 305, wxNullBitmap, wxNullBitmap, 0, wxPoint(100, 100), wxSize(34, 22),
                                   wxBORDER_NONE);
    cancel->SetBackgroundColour(COk);
    const wxImage image = DrawToImage(cancel->GetSize(), [cancel](wxDC& dc) { cancel->DrawButton(dc); });
    EXPECT_TRUE(AllPixelsAre(image, wxRect(0, 0, 34, 22), COk));
    SendMouse(cancel, wxEVT_LEFT_DOWN, 10, 10, heldLeft);
    SendMouse(cancel, wxEVT_LEFT_UP, 10, 10);
    EXPECT_EQ(frame->CountOf(wxEVT_BUTTON), 1);
    // A release without a press on this button is no click.
    SendMouse(cancel, wxEVT_LEFT_UP, 10, 10);
    EXPECT_EQ(frame->CountOf(wxEVT_BUTTON), 1);
}

TEST(ApplySwitchButton, NeverKeepsTheHoverLookAfterThePointerLeft)
{
    ScopedFrame frame;
    auto* sw = new ApplySwitchButton(frame.get(), 349, *skinBitmaps.no1, *skinBitmaps.no1_mo, wxPoint(140, 9),
                                     wxSize(15, 15), wxBORDER_NONE);
    sw->SetBackgroundColour(Cbg);
    auto draw = [sw] { return DrawToImage(sw->GetSize(), [sw](wxDC& dc) { sw->DrawButton(dc); }); };
    SendMouse(sw, wxEVT_MOTION, 7, 7);
    EXPECT_EQ(sw->hover, 1);
    EXPECT_LE(ColourDistance(PixelOf(draw(), 7, 2), SkinPixelOver(*skinBitmaps.no1_mo, 7, 2, Cbg)), 2);
    // Held-button motion, presses and the wheel keep it; only leaving ends it.
    SendMouse(sw, wxEVT_LEFT_DOWN, 7, 7, heldLeft);
    SendMouse(sw, wxEVT_MOTION, 8, 7, heldLeft);
    SendMouse(sw, wxEVT_MOUSEWHEEL, 8, 7);
    EXPECT_EQ(sw->hover, 1);
    SendMouse(sw, wxEVT_LEAVE_WINDOW, 20, 7, heldLeft);
    EXPECT_EQ(sw->hover, 0);
    EXPECT_LE(ColourDistance(PixelOf(draw(), 7, 2), SkinPixelOver(*skinBitmaps.no1, 7, 2, Cbg)), 2);
}

// Real key presses through the X server on a focused button, as a keyboard user gives them:
// Space and Return each click once; other keys do not click.
TEST(ApplyButtonRealInput, AFocusedButtonClicksOnceForSpaceAndForReturn)
{
    ScopedFrame frame;
    auto* ok = new ApplyButton(frame.get(), 304, *skinBitmaps.butok, *skinBitmaps.butok_mo, 0, wxPoint(100, 100),
                               wxDefaultSize, wxBORDER_NONE);
    auto* cancel = new ApplyButton(frame.get(), 305, *skinBitmaps.butcancel, *skinBitmaps.butcancel_mo, 0,
                                   wxPoint(160, 100), wxDefaultSize, wxBORDER_NONE);
    auto* sw = new ApplySwitchButton(frame.get(), 349, *skinBitmaps.no1, *skinBitmaps.no1_mo, wxPoint(220, 100),
                                     wxSize(15, 15), wxBORDER_NONE);
    frame->Raise();
    RealMoveTo(frame.get(), 300, 300);  // keyboard input goes to the window under the pointer
    for (wxWindow* button : {static_cast<wxWindow*>(ok), static_cast<wxWindow*>(cancel), static_cast<wxWindow*>(sw)}) {
        SCOPED_TRACE(button->GetId());
        button->SetFocus();
        ASSERT_TRUE(WaitFor([button] { return wxWindow::FindFocus() == button; }));
        wxUIActionSimulator keys;
        for (int key : {int(WXK_SPACE), int(WXK_RETURN)}) {
            SCOPED_TRACE(key);
            frame->events.clear();
            keys.Char(key);
            SyncWithServer();
            ASSERT_EQ(frame->events.size(), 1u);
            EXPECT_EQ(frame->events[0].type, wxEVT_BUTTON);
            EXPECT_EQ(frame->events[0].id, button->GetId());
            EXPECT_EQ(frame->events[0].object, button);
        }
        frame->events.clear();
        keys.Char('a');
        SyncWithServer();
        EXPECT_TRUE(frame->events.empty());
    }
}
