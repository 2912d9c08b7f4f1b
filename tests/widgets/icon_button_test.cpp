// MyXIcns and MyResultButton: drawing, hover, the press event, thumbnails from FreeImage.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/widgets/gui_test_support.h"
#include "widgets/icon_button.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

#include <FreeImage.h>
#undef _WINDOWS_

namespace {

MyXIcns* MakeTextButton(wxWindow* parent, int id, const wxBitmap& icon, const wxString& label)
{
    auto* button = new MyXIcns(parent, id, icon, label, wxPoint(20, 20), wxSize(200, 17), wxBORDER_NONE,
                               wxDefaultValidator, "button");
    button->SetForegroundColour(Cinputfg);
    button->SetBackgroundColour(Cbg);
    return button;
}

wxImage Draw(MyXIcns* button)
{
    return DrawToImage(button->GetSize(), [button](wxDC& dc) { button->DrawButton(dc); });
}

wxImage Draw(MyResultButton* button)
{
    return DrawToImage(button->GetSize(), [button](wxDC& dc) { button->DrawButton(dc); });
}

// Leftmost column holding a pixel near `colour`, or -1.
int FirstColumnNear(const wxImage& image, const wxColour& colour, int tolerance)
{
    for (int x = 0; x < image.GetWidth(); ++x)
        if (AnyPixelNear(image, wxRect(x, 0, 1, image.GetHeight()), colour, tolerance))
            return x;
    return -1;
}

// A FreeImage picture of one colour.
FIBITMAP* Solid(int width, int height, int bpp, RGBQUAD colour)
{
    FIBITMAP* dib = FreeImage_Allocate(width, height, bpp);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            FreeImage_SetPixelColor(dib, x, y, &colour);
    return dib;
}

}  // namespace

TEST(TextButton, DrawsIconAndLabelBesideIt)
{
    ScopedFrame frame;
    const wxBitmap& icon = Skin(skinBitmaps.filebutton_mo);
    MyXIcns* withIcon = MakeTextButton(frame.get(), 208, icon, "Match Current");
    const wxImage image = Draw(withIcon);
    // The icon at (0, 0): its middle pixel as the skin has it over the button background.
    EXPECT_EQ(ColourDistance(PixelOf(image, 8, 8), SkinPixelOver(icon, 8, 8, Cinputbg)), 0);
    // Label text starts right of icon width + 5 and is drawn in Cinputfg.
    const int firstText = FirstColumnNear(image.GetSubImage(wxRect(17, 0, 183, 17)), Cinputfg, 60);
    ASSERT_GE(firstText, 0);
    EXPECT_GE(firstText + 17, 17 + 5);
    EXPECT_LE(firstText + 17, 17 + 8);
    // Rounded background in Cinputbg; the corner shows the window's background.
    EXPECT_EQ(PixelOf(image, 150, 16), Cinputbg);
    EXPECT_NE(PixelOf(image, 199, 0), Cinputbg);

    // Without an icon the label starts at x 5.
    MyXIcns* noIcon = MakeTextButton(frame.get(), 217, wxNullBitmap, "Match All");
    const int textStart = FirstColumnNear(Draw(noIcon), Cinputfg, 60);
    EXPECT_GE(textStart, 5);
    EXPECT_LE(textStart, 7);

    // With an icon and no label (the video player) nothing but background and icon is drawn.
    auto* player = new MyXIcns(frame.get(), 6001, Skin(skinBitmaps.vp_play), wxEmptyString, wxPoint(20, 60),
                               wxSize(25, 25), wxBORDER_NONE);
    player->SetBackgroundColour(Cbg);
    const wxImage playImage = Draw(player);
    for (int y = 2; y < 23; ++y)
        for (int x = 2; x < 23; ++x)
            ASSERT_LE(ColourDistance(PixelOf(playImage, x, y), SkinPixelOver(*skinBitmaps.vp_play, x, y, Cinputbg)), 2)
                << x << "," << y;

    // The toolkit label is not what is drawn.
    const wxImage before = Draw(withIcon);
    withIcon->SetLabel("Something else");
    EXPECT_EQ(std::memcmp(before.GetData(), Draw(withIcon).GetData(), 200 * 17 * 3), 0);
}

TEST(TextButton, HoverColourIsACopyAndThemeColoursAreReadAtPaint)
{
    ScopedFrame frame;
    MyXIcns* button = MakeTextButton(frame.get(), 208, wxNullBitmap, "Match Current");
    SendMouse(button, wxEVT_ENTER_WINDOW, 50, 8);
    EXPECT_EQ(button->hover, 1);
    EXPECT_GE(FirstColumnNear(Draw(button), Cinputsel, 60), 0);

    // New theme colours: new background and text colour, the old hover colour.
    const wxColour oldSelection = Cinputsel;
    Cinputbg = wxColour(20, 40, 100);
    Cinputfg = wxColour(250, 250, 120);
    Cinputsel = wxColour(0, 255, 0);
    EXPECT_EQ(PixelOf(Draw(button), 150, 16), wxColour(20, 40, 100));
    EXPECT_GE(FirstColumnNear(Draw(button), oldSelection, 60), 0);
    EXPECT_LT(FirstColumnNear(Draw(button), wxColour(0, 255, 0), 60), 0);
    SendMouse(button, wxEVT_LEAVE_WINDOW, 250, 8);
    EXPECT_EQ(button->hover, 0);
    EXPECT_GE(FirstColumnNear(Draw(button), wxColour(250, 250, 120), 60), 0);
    SetDefaultThemeColours();
}

TEST(TextButton, LeftPressRaisesOneButtonEventAndEndsHover)
{
    ScopedFrame frame;
    MyXIcns* first = MakeTextButton(frame.get(), 208, wxNullBitmap, "Match Current");
    MyXIcns* second = MakeTextButton(frame.get(), 217, wxNullBitmap, "Match All");
    second->Move(20, 60);
    SendMouse(first, wxEVT_MOTION, 50, 8);
    ASSERT_EQ(first->hover, 1);
    SendMouse(first, wxEVT_LEFT_DOWN, 50, 8, heldLeft);
    ASSERT_EQ(frame->events.size(), 1u);
    EXPECT_EQ(frame->events[0].type, wxEVT_BUTTON);
    EXPECT_EQ(frame->events[0].id, 208);
    EXPECT_EQ(frame->events[0].object, first);
    EXPECT_TRUE(frame->events[0].isNotify);
    EXPECT_EQ(first->hover, 0);
    // Releases, right presses and the wheel raise nothing.
    SendMouse(first, wxEVT_LEFT_UP, 50, 8);
    SendMouse(first, wxEVT_RIGHT_DOWN, 50, 8, heldRight);
    SendMouse(first, wxEVT_MOUSEWHEEL, 50, 8);
    EXPECT_EQ(frame->events.size(), 1u);
    SendMouse(second, wxEVT_LEFT_DOWN, 50, 8, heldLeft);
    ASSERT_EQ(frame->events.size(), 2u);
    EXPECT_EQ(frame->events[1].id, 217);
    EXPECT_EQ(frame->events[1].object, second);
}

TEST(TextButtonRealInput, PointerHoverAndClick)
{
    ScopedFrame frame;
    MyXIcns* button = MakeTextButton(frame.get(), 210, Skin(skinBitmaps.filebutton_mo), "Calculate Merge");
    RealMoveTo(button, 80, 8);
    EXPECT_EQ(button->hover, 1);
    EXPECT_TRUE(AnyPixelNear(CaptureWindow(button), wxRect(22, 0, 170, 17), Cinputsel, 40));
    RealLeftDown();
    RealLeftUp();
    EXPECT_EQ(frame->CountOf(wxEVT_BUTTON), 1);
    RealMoveTo(frame.get(), 400, 300);
    EXPECT_EQ(button->hover, 0);
}

TEST(ResultButton, ThumbnailKeepsTheAspectRatioInTheTopLeftCorner)
{
    ScopedFrame frame;
    auto* result = new MyResultButton(frame.get(), 215, wxEmptyString, wxPoint(10, 10), wxSize(160, 160));
    // Wide picture: top 75 rows filled, the rest black.
    FIBITMAP* wide = Solid(400, 200, 24, RGBQUAD{40, 200, 220, 0});  // BGR order: red 220
    ASSERT_TRUE(result->SetImage(wide, 150, 150));
    wxImage thumb = result->thumbnail.ConvertToImage();
    ASSERT_EQ(thumb.GetSize(), wxSize(150, 150));
    EXPECT_EQ(PixelOf(thumb, 10, 10), wxColour(220, 200, 40));
    EXPECT_EQ(PixelOf(thumb, 149, 74), wxColour(220, 200, 40));
    EXPECT_EQ(PixelOf(thumb, 10, 75), *wxBLACK);
    EXPECT_EQ(PixelOf(thumb, 10, 149), *wxBLACK);
    // Tall picture: left 75 columns.
    FIBITMAP* tall = Solid(100, 200, 32, RGBQUAD{255, 0, 0, 255});  // blue
    ASSERT_TRUE(result->SetImage(tall, 150, 150));
    thumb = result->thumbnail.ConvertToImage();
    EXPECT_EQ(PixelOf(thumb, 74, 100), wxColour(0, 0, 255));
    EXPECT_EQ(PixelOf(thumb, 75, 100), *wxBLACK);
    // Upright: FreeImage's bottom row is the picture's bottom.
    FIBITMAP* split = Solid(64, 64, 24, RGBQUAD{0, 0, 0, 0});
    RGBQUAD red{0, 0, 255, 0};
    for (int x = 0; x < 64; ++x)
        for (int y = 32; y < 64; ++y)
            FreeImage_SetPixelColor(split, x, y, &red);  // upper half in FreeImage rows
    ASSERT_TRUE(result->SetImage(split, 64, 64));
    thumb = result->thumbnail.ConvertToImage();
    EXPECT_EQ(PixelOf(thumb, 5, 5), wxColour(255, 0, 0));
    EXPECT_EQ(PixelOf(thumb, 5, 60), *wxBLACK);

    // Empty input or size keeps the old thumbnail.
    FIBITMAP* empty = FreeImage_AllocateT(FIT_BITMAP, 0, 0, 24);
    EXPECT_FALSE(result->SetImage(empty, 150, 150));
    EXPECT_FALSE(result->SetImage(nullptr, 150, 150));
    EXPECT_FALSE(result->SetImage(wide, 0, 150));
    EXPECT_EQ(result->thumbnail.GetSize(), wxSize(64, 64));
    for (FIBITMAP* dib : {wide, tall, split, empty})
        if (dib)
            FreeImage_Unload(dib);
}

TEST(ResultButton, FloatAndSixteenBitPicturesMakeThumbnails)
{
    ScopedFrame frame;
    auto* result = new MyResultButton(frame.get(), 215, wxEmptyString, wxPoint(10, 10), wxSize(160, 160));
    // The merged texture is float RGBA in linear colour.
    FIBITMAP* merged = FreeImage_AllocateT(FIT_RGBAF, 64, 64);
    for (int y = 0; y < 64; ++y) {
        auto* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(merged, y));
        for (int x = 0; x < 64; ++x)
            line[x] = FIRGBAF{0.8f, 0.4f, 0.1f, 1.0f};
    }
    ASSERT_TRUE(result->SetImage(merged, 150, 150));
    wxColour c = PixelOf(result->thumbnail.ConvertToImage(), 50, 50);
    EXPECT_GT(c.Red(), c.Green());
    EXPECT_GT(c.Green(), c.Blue());
    // Float colour is shown as it is, clamped to 0..1, never tone-mapped (a tone map washes
    // the merged face out): 0.8, 0.4, 0.1 are 204, 102, 26, and a value above 1 is white.
    EXPECT_NEAR(c.Red(), 204, 1);
    EXPECT_NEAR(c.Green(), 102, 1);
    EXPECT_NEAR(c.Blue(), 26, 1);
    for (int y = 0; y < 64; ++y) {
        auto* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(merged, y));
        for (int x = 0; x < 64; ++x)
            line[x] = FIRGBAF{x < 32 ? 0.05f : 3.0f, 0.5f, 0.0f, 0.0f};
    }
    ASSERT_TRUE(result->SetImage(merged, 150, 150));
    const wxImage split = result->thumbnail.ConvertToImage();
    // A 64-pixel picture is not enlarged: it fills the top-left 64 x 64.
    EXPECT_NEAR(PixelOf(split, 10, 30).Red(), 13, 1);
    EXPECT_EQ(PixelOf(split, 50, 30).Red(), 255);
    EXPECT_NEAR(PixelOf(split, 50, 30).Green(), 128, 1);
    // 16-bit grey comes back from FreeImage as 8-bit grey; it must not stay black.
    FIBITMAP* grey = FreeImage_AllocateT(FIT_UINT16, 64, 64);
    for (int y = 0; y < 64; ++y) {
        auto* line = reinterpret_cast<unsigned short*>(FreeImage_GetScanLine(grey, y));
        for (int x = 0; x < 64; ++x)
            line[x] = 40000;
    }
    ASSERT_TRUE(result->SetImage(grey, 150, 150));
    c = PixelOf(result->thumbnail.ConvertToImage(), 50, 50);
    EXPECT_GT(c.Red(), 100);
    EXPECT_EQ(c.Red(), c.Green());
    FreeImage_Unload(merged);
    FreeImage_Unload(grey);
}

TEST(ResultButton, SelectionColourAndPress)
{
    ScopedFrame frame;
    auto* result = new MyResultButton(frame.get(), 215, wxEmptyString, wxPoint(10, 10), wxSize(160, 160));
    result->SetBackgroundColour(Cbg);
    FIBITMAP* picture = Solid(150, 150, 24, RGBQUAD{0, 255, 0, 0});
    ASSERT_TRUE(result->SetImage(picture, 150, 150));
    FreeImage_Unload(picture);
    wxImage image = Draw(result);
    EXPECT_EQ(PixelOf(image, 2, 80), Cinputbg);
    EXPECT_EQ(PixelOf(image, 5, 5), wxColour(0, 255, 0));
    EXPECT_EQ(PixelOf(image, 154, 154), wxColour(0, 255, 0));
    EXPECT_EQ(PixelOf(image, 157, 80), Cinputbg);
    result->selected = 1;
    image = Draw(result);
    EXPECT_EQ(PixelOf(image, 2, 80), Cinputsel);

    SendMouse(result, wxEVT_LEFT_DOWN, 80, 80, heldLeft);
    ASSERT_EQ(frame->events.size(), 1u);
    EXPECT_EQ(frame->events[0].id, 215);
    EXPECT_EQ(frame->events[0].object, result);
    EXPECT_EQ(result->selected, 1);
    result->selected = 0;
    SendMouse(result, wxEVT_LEFT_DOWN, 80, 80, heldLeft);
    EXPECT_EQ(result->selected, 0);
}
