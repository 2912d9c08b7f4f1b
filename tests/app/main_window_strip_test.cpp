// The image strip of the real main window at its smallest size with six rows, more than it
// shows at once: the real mouse wheel turned over each kind of row control and over the
// "Add Images" button scrolls it, as a drag of its scroll bar does; the rows stay on their
// panels through scrolling and resizing; a real click on a thumbnail puts the selection colour
// behind that row only. Screenshots are kept in <build>/test-artifacts/app.
#include <gtest/gtest.h>

#include <functional>

#include <wx/bmpbuttn.h>

#include "tests/app/main_window_support.h"
#include "widgets/check_box.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/theme.h"

namespace {

using apptest::ExpectRowsPlaced;
using apptest::ExpectStripShows;
using apptest::KeepScreenshot;
using apptest::MainWindow;
using apptest::ShownWhole;
using apptest::StripScroll;

constexpr int kRows = 6;

// The main window at 1280 x 800 with six rows of the three photographs, nothing selected, the
// pointer off the 3D view.
class MainWindowStrip : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(opened.photos.size(), 3u);
        apptest::DropPhotographs(f, opened.photos, kRows);
        window.Settle();
        ASSERT_EQ(sourceImages.size(), size_t(kRows));
        RealMoveTo(strip, 175, 10);
    }

    apptest::PhotographWindow opened{"strip"};
    MainWindow& window = opened.window;
    MyFrame* f = opened.f;
    MyImageScroll* strip = f->imageStrip;
};

// The first row that shows `control` of its row whole; -1 when none does.
int FirstRowShowing(const MyImageScroll* strip, const std::function<wxWindow*(SourceImage*)>& control)
{
    for (size_t i = 0; i < sourceImages.size(); ++i) {
        if (ShownWhole(strip, control(sourceImages[i])))
            return int(i);
    }
    return -1;
}

// The wheel turned `notches` clicks over the middle of a control (down when positive).
void WheelOver(wxWindow* control, int notches)
{
    const wxSize size = control->GetClientSize();
    ASSERT_TRUE(RealWheel(control, size.x / 2, size.y / 2, notches)) << "the X server takes no wheel input";
}

// Turns the wheel down over the strip's empty right part until the strip stops moving.
void WheelToTheEnd(const MainWindow& window, MyImageScroll* strip)
{
    for (int turn = 0; turn < 40; ++turn) {
        const int before = StripScroll(strip);
        ASSERT_TRUE(RealWheel(strip, 175, strip->GetClientSize().y / 2, 1));
        window.Settle();
        if (StripScroll(strip) == before)
            return;
    }
    FAIL() << "the strip never reached its end";
}

TEST_F(MainWindowStrip, TheRealWheelOverEveryRowControlScrollsTheStrip)
{
    // Six rows and the margin below them are taller than the strip: the last rows and
    // "Add Images" are out of view at first.
    EXPECT_EQ(strip->GetVirtualSize().y, kRows * imageRowHeight + 30);
    EXPECT_EQ(StripScroll(strip), 0);
    EXPECT_FALSE(ShownWhole(strip, sourceImages.back()->thumbnailButton));
    EXPECT_FALSE(ShownWhole(strip, strip->addButton));
    KeepScreenshot(f, "strip_six_rows_1280x800.png");
    EXPECT_GE(ExpectStripShows(CaptureWindow(strip), f, -1), 3);

    // One notch down over each kind of control, taken from the first row that shows it whole.
    const struct {
        const char* name;
        std::function<wxWindow*(SourceImage*)> control;
    } targets[] = {
        {"thumbnail", [](SourceImage* r) -> wxWindow* { return r->thumbnailButton; }},
        {"OBJ switch", [](SourceImage* r) -> wxWindow* { return r->objSwitch; }},
        {"TXT switch's label", [](SourceImage* r) -> wxWindow* { return r->txtSwitch->labelText; }},
        {"BLEND switch", [](SourceImage* r) -> wxWindow* { return r->blendSwitch; }},
        {"remove button", [](SourceImage* r) -> wxWindow* { return r->removeButton; }},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        const int row = FirstRowShowing(strip, target.control);
        ASSERT_GE(row, 0) << "no row shows it whole";
        const int before = StripScroll(strip);
        WheelOver(target.control(sourceImages[size_t(row)]), 1);
        window.Settle();
        EXPECT_GT(StripScroll(strip), before) << "row " << row;
        ExpectRowsPlaced(f);
    }

    // On to the end: the last row and "Add Images" come into view, on their panels.
    WheelToTheEnd(window, strip);
    EXPECT_TRUE(ShownWhole(strip, sourceImages.back()->thumbnailButton));
    EXPECT_TRUE(ShownWhole(strip, sourceImages.back()->blendSwitch));
    EXPECT_TRUE(ShownWhole(strip, strip->addButton));
    ExpectRowsPlaced(f);
    KeepScreenshot(f, "strip_six_rows_scrolled_1280x800.png");
    EXPECT_GE(ExpectStripShows(CaptureWindow(strip), f, -1), 3);

    // Back up by a notch over "Add Images".
    const int atTheEnd = StripScroll(strip);
    WheelOver(strip->addButton, -1);
    window.Settle();
    EXPECT_LT(StripScroll(strip), atTheEnd);
    ExpectRowsPlaced(f);
}

TEST_F(MainWindowStrip, TheScrollBarAndResizingKeepTheRowsOnTheirPanels)
{
    // The scroll bar's thumb at the strip's right edge, dragged down by 200 pixels.
    const int barX = strip->GetSize().x - 4;
    RealMoveTo(strip, barX, 60);
    RealLeftDown();
    for (int y = 80; y <= 260; y += 20)
        RealMoveTo(strip, barX, y);
    RealLeftUp();
    window.Settle();
    EXPECT_GT(StripScroll(strip), 200);
    ExpectRowsPlaced(f);
    EXPECT_GE(ExpectStripShows(CaptureWindow(strip), f, -1), 3);

    // Taller, the window shows more of the strip, which keeps its rows in place while it lets
    // go of the scrolling it no longer needs; back at the smallest size, likewise.
    WheelToTheEnd(window, strip);
    const int atTheEnd = StripScroll(strip);
    f->SetSize(kMinFrameWidth, 1000);
    window.Settle();
    EXPECT_LT(StripScroll(strip), atTheEnd);
    EXPECT_TRUE(ShownWhole(strip, strip->addButton));
    ExpectRowsPlaced(f);
    EXPECT_GE(ExpectStripShows(CaptureWindow(strip), f, -1), 4);
    f->SetSize(kMinFrameWidth, kMinFrameHeight);
    window.Settle();
    ExpectRowsPlaced(f);
    EXPECT_GE(ExpectStripShows(CaptureWindow(strip), f, -1), 3);
}

TEST_F(MainWindowStrip, AClickOnAThumbnailHighlightsThatRowOnly)
{
    MainWindow::RealClick(sourceImages[1]->thumbnailButton);
    window.Settle();
    EXPECT_EQ(currentImage, 1);
    EXPECT_EQ(strip->selectedRow, 1);
    KeepScreenshot(f, "strip_second_row_selected_1280x800.png");
    EXPECT_GE(ExpectStripShows(CaptureWindow(strip), f, 1), 3);
    for (size_t i = 0; i < sourceImages.size(); ++i) {
        const wxColour colour = i == 1 ? Cinputsel : Cbg;
        const SourceImage* record = sourceImages[i];
        EXPECT_EQ(record->removeButton->GetBackgroundColour(), colour) << "row " << i;
        for (const MyCheckbox* box : {record->objSwitch, record->txtSwitch, record->blendSwitch})
            EXPECT_EQ(box->labelText->GetBackgroundColour(), colour) << "row " << i;
    }

    // Scrolled to the end, a click on the last row moves the highlight there.
    WheelToTheEnd(window, strip);
    MainWindow::RealClick(sourceImages.back()->thumbnailButton);
    window.Settle();
    EXPECT_EQ(currentImage, kRows - 1);
    EXPECT_GE(ExpectStripShows(CaptureWindow(strip), f, kRows - 1), 3);
}

}  // namespace
