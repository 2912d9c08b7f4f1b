// MyImageScroll: row panels and highlight, row recolouring, virtual size, the "Add Images"
// button, visible-only buffering with hundreds of rows, thumbnails.
#include <gtest/gtest.h>

#include <vector>

#include <wx/bmpbuttn.h>

#include "core/source_image.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/check_box.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

namespace {

// The test's own list of `count` records, shown by the strip, with real row controls when
// asked; the strip shows no list again afterwards.
class StripRows {
public:
    StripRows(MyImageScroll* strip, int count, bool withControls) : strip_(strip)
    {
        strip->images = &sourceImages;
        for (int i = 0; i < count; ++i) {
            auto* image = new SourceImage;
            if (withControls) {
                const int y = i * imageRowHeight;
                const char* labels[] = {"OBJ", "TXT", "BLEND"};
                MyCheckbox** boxes[] = {&image->objSwitch, &image->txtSwitch, &image->blendSwitch};
                for (int k = 0; k < 3; ++k) {
                    *boxes[k] = new MyCheckbox(strip, wxID_ANY, wxBitmap(), labels[k], wxPoint(5 + 50 * k, y + 140),
                                               wxSize(15, 15));
                }
                image->removeButton = new wxBitmapButton(strip, wxID_ANY, Skin(skinBitmaps.but_minus),
                                                         wxPoint(145, y + 5), wxSize(15, 15), wxBORDER_NONE);
            }
            sourceImages.push_back(image);
        }
    }
    ~StripRows()
    {
        strip_->images = nullptr;
        for (SourceImage* image : sourceImages)
            delete image;
    }

    std::vector<SourceImage*> sourceImages;

private:
    MyImageScroll* strip_;
};

MyImageScroll* MakeStrip(wxWindow* parent, int height = 700)
{
    return new MyImageScroll(parent, wxID_ANY, wxPoint(10, 10), wxSize(200, height), wxBORDER_NONE);
}

wxImage DrawRowsOf(MyImageScroll* strip, int height)
{
    return DrawToImage(wxSize(200, height), [strip](wxDC& dc) { strip->DrawRows(dc); });
}

}  // namespace

TEST(ImageStrip, ConstructionMakesTheAddImagesButton)
{
    ScopedFrame frame;
    MyImageScroll* strip = MakeStrip(frame.get());
    EXPECT_EQ(strip->GetName(), "test canvas");
    EXPECT_EQ(strip->selectedRow, -1);
    ASSERT_NE(strip->addButton, nullptr);
    EXPECT_EQ(strip->addButton->GetId(), 300);
    EXPECT_EQ(strip->addButton->label, "Add Images");
    EXPECT_EQ(strip->addButton->GetPosition(), wxPoint(0, 2));
    EXPECT_EQ(strip->addButton->GetSize(), wxSize(160, 15));
    EXPECT_EQ(strip->addButton->GetBackgroundColour(), Cinputbg);
    EXPECT_TRUE(strip->addButton->icon.IsSameAs(*skinBitmaps.but_plus));
    EXPECT_TRUE(wxString(strip->GetClassInfo()->GetClassName()) == "MyImageScroll");

    // Its press reaches a binding on the button with id 300.
    int presses = 0;
    strip->addButton->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { presses += e.GetId() == 300; });
    SendMouse(strip->addButton, wxEVT_LEFT_DOWN, 20, 7, heldLeft);
    EXPECT_EQ(presses, 1);
}

TEST(ImageStrip, PanelsAndRowColoursFollowTheSelectedRow)
{
    ScopedFrame frame;
    MyImageScroll* strip = MakeStrip(frame.get());
    StripRows rows(strip, 3, true);
    struct Case {
        int selected;
        int highlightedRow;  // -1: none
    };
    for (const Case c : {Case{1, 1}, Case{0, 0}, Case{-5, -1}, Case{-1, -1}, Case{3, -1}}) {
        strip->selectedRow = c.selected;
        const wxImage image = DrawRowsOf(strip, 500);
        for (int row = 0; row < 3; ++row) {
            const wxColour fill = row == c.highlightedRow ? Cinputsel : CE1bg;
            EXPECT_EQ(PixelOf(image, 80, row * 160 + 80), fill) << "selected " << c.selected << " row " << row;
            EXPECT_EQ(PixelOf(image, 159, row * 160 + 80), fill);
        }
        // Two background lines between panels, nothing right of the 160-pixel panels.
        EXPECT_EQ(PixelOf(image, 80, 159), Cbg);
        EXPECT_EQ(PixelOf(image, 170, 80), Cbg);
        EXPECT_EQ(PixelOf(image, 80, 490), Cbg);
        // Rounded corners.
        EXPECT_EQ(PixelOf(image, 0, 160), Cbg);

        strip->UpdateRowColours();
        for (int row = 0; row < 3; ++row) {
            const wxColour colour = row == c.highlightedRow ? Cinputsel : Cbg;
            const SourceImage* image = rows.sourceImages[row];
            EXPECT_EQ(image->removeButton->GetBackgroundColour(), colour);
            for (MyCheckbox* box : {image->objSwitch, image->txtSwitch, image->blendSwitch}) {
                EXPECT_EQ(box->GetBackgroundColour(), colour);
                EXPECT_EQ(box->labelText->GetBackgroundColour(), colour);
            }
        }
    }
}

TEST(ImageStrip, VirtualSizeFollowsTheRowCount)
{
    ScopedFrame frame;
    MyImageScroll* strip = MakeStrip(frame.get());
    {
        // 30 pixels are less than the panel: nothing to scroll.
        StripRows rows(strip, 0, false);
        DrawRowsOf(strip, 100);
        EXPECT_EQ(strip->GetVirtualSize(), strip->GetClientSize());
    }
    {
        StripRows rows(strip, 20, false);
        DrawRowsOf(strip, 100);
        EXPECT_EQ(strip->GetVirtualSize().y, 3230);
        // 20 pixels narrower than the panel: never wider than what is shown.
        EXPECT_EQ(strip->GetVirtualSize().x, strip->GetClientSize().x);
    }
}

TEST(ImageStrip, HundredsOfRowsPaintOnlyWhatIsVisible)
{
    // 500 rows are 80030 pixels high, more than any X drawable may be; the strip must still
    // scroll to any row and show its panel there.
    ScopedFrame frame(wxSize(300, 760));
    MyImageScroll* strip = MakeStrip(frame.get());
    StripRows rows(strip, 500, false);
    strip->selectedRow = 401;
    strip->Refresh();
    strip->Update();
    Pump(50);
    EXPECT_EQ(strip->GetVirtualSize().y, 500 * 160 + 30);
    strip->Scroll(0, 401 * 160 / 10);
    Pump(50);
    const wxImage shot = CaptureWindow(strip);
    // Row 401 starts at the top of the view now: highlighted; row 402 below is not.
    EXPECT_EQ(PixelOf(shot, 80, 80), Cinputsel);
    EXPECT_EQ(PixelOf(shot, 80, 160 + 80), CE1bg);
    EXPECT_EQ(PixelOf(shot, 80, 159), Cbg);
}

TEST(ImageStrip, ThumbnailBecomesAnUprightBitmap)
{
    Thumbnail thumbnail;
    thumbnail.width = 128;
    thumbnail.height = 128;
    thumbnail.rgb.assign(128 * 128 * 3, 0);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            unsigned char* p = &thumbnail.rgb[(y * 128 + x) * 3];
            p[0] = y < 64 ? 255 : 0;  // red top half
            p[2] = y < 64 ? 0 : 255;  // blue bottom half
            p[1] = static_cast<unsigned char>(x);
        }
    }
    const wxImage image = ThumbnailToBitmap(thumbnail).ConvertToImage();
    ASSERT_EQ(image.GetSize(), wxSize(128, 128));
    EXPECT_EQ(PixelOf(image, 10, 10), wxColour(255, 10, 0));
    EXPECT_EQ(PixelOf(image, 100, 120), wxColour(0, 100, 255));
    EXPECT_FALSE(ThumbnailToBitmap(Thumbnail()).IsOk());
}
