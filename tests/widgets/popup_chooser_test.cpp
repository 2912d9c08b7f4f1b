// MyPopup, MyPopupNew and their list window MyPopupDialog: geometry, picks by release,
// the top band, notifications, typing, hover, and the pointer under X's implicit grab.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <wx/dialog.h>

#include "tests/widgets/gui_test_support.h"
#include "widgets/popup_chooser.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

namespace {

const wxString sizes[] = {"512x512", "1024x1024", "2048x2048", "4096x4096", "8192x8192"};
const wxString schemes[] = {"Dark", "Darker", "Light", "Custom"};

MyPopupNew* MakeSizeChooser(wxWindow* parent, int id = 209, int count = 5, const wxString* items = sizes)
{
    auto* chooser = new MyPopupNew(parent, id, wxNullBitmap, 0, 8, count, items, wxPoint(100, 45), wxSize(200, 15),
                                   wxBORDER_NONE | 0x40);
    chooser->SetBackgroundColour(Cinputbg);
    return chooser;
}

MyPopup* MakeSchemeChooser(wxWindow* parent, int count = 4, const wxString* items = schemes)
{
    auto* chooser =
        new MyPopup(parent, 348, wxNullBitmap, 0, 8, count, items, wxPoint(100, 100), wxSize(200, 15), wxBORDER_NONE);
    chooser->SetBackgroundColour(Cinputbg);
    return chooser;
}

// Sends one event of the given type at list-window y, as the list would receive it.
void ListEvent(MyPopupDialog* list, wxEventType type, int y, int held = heldNone)
{
    list->HandleMouse(MouseEventAt(list, type, 50, y, held), y);
}

}  // namespace

TEST(ChooserGeometry, BoxArrowAndListPositions)
{
    ScopedFrame frame;
    MyPopupNew* chooser = MakeSizeChooser(frame.get());
    EXPECT_EQ(chooser->textBox->GetId(), 7291);
    EXPECT_EQ(chooser->textBox->GetName(), "text");
    EXPECT_EQ(chooser->textBox->GetPosition(), wxPoint(6, 1));
    EXPECT_EQ(chooser->textBox->GetSize().x, 160);
    EXPECT_EQ(chooser->textBox->GetValue(), "512x512");
    EXPECT_EQ(chooser->listWindow->GetSize(), wxSize(200, 6 * 16));
    EXPECT_EQ(chooser->listWindow->GetName(), "MAKE Umbra");
    EXPECT_FALSE(chooser->listWindow->IsShown());
    chooser->Refresh();
    chooser->Update();
    Pump(30);
    EXPECT_EQ(chooser->textBox->GetSize(), wxSize(176, 15));
    // Arrow at x 185 in the chooser, x 186 in the open list.
    const wxImage drawn = DrawToImage(chooser->GetSize(), [chooser](wxDC& dc) { chooser->DrawChooser(dc); });
    EXPECT_LE(ColourDistance(PixelOf(drawn, 185 + 7, 8), SkinPixelOver(*skinBitmaps.popupbutton, 7, 8, Cinputbg)), 2);
    const wxImage list = DrawToImage(wxSize(200, 96), [chooser](wxDC& dc) { chooser->listWindow->DrawList(dc, 200); });
    EXPECT_LE(ColourDistance(PixelOf(list, 186 + 7, 8), SkinPixelOver(*skinBitmaps.popupbutton_mo, 7, 8, Cinputbg)), 2);
}

// A list whose lower edge would cut a control under it, leaving a sliver of fewer than 16 rows
// of it in view (in the main window: the bottom rows of "Save Transformed Obj" under the
// one-item body-model list, its icon and letters looking like stray pixels of the list), covers
// that control to its end; a control left in view by 16 rows or more, a control below the list
// and a control beside it change nothing. The list opens with a real click and is read back
// from the screen: where it lengthened, its own background covers the control.
TEST(ChooserGeometry, AListCoversAControlItWouldCutToASliver)
{
    struct Control {
        int x, y, height;
    };
    struct Case {
        const char* name;
        std::vector<Control> controls;  // in the frame, 200 wide; the chooser is at (100, 45)
        int height;                     // of the open list; one item: 32 without controls
    };
    const Case cases[] = {
        {"button cut 5 rows above its end", {{100, 65, 17}}, 37},
        {"taller control cut 13 rows above its end", {{100, 50, 40}}, 45},
        {"control cut to a sliver, then one the lengthened list cuts", {{100, 70, 12}, {100, 80, 10}}, 45},
        {"16 rows left in view", {{100, 61, 32}}, 32},
        {"control just below the list", {{100, 77, 17}}, 32},
        {"control beside the list", {{310, 65, 17}}, 32},
    };
    const wxColour controlColour(200, 30, 30);
    constexpr int kSliver = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFrame frame;
        MyPopupNew* chooser = MakeSizeChooser(frame.get(), 209, 1, sizes);
        for (const Control& control : c.controls) {
            auto* window =
                new wxWindow(frame.get(), wxID_ANY, wxPoint(control.x, control.y), wxSize(200, control.height));
            window->SetBackgroundColour(controlColour);
        }
        chooser->Raise();
        Pump(50);
        RealClick(chooser, 40, 7);
        MyPopupDialog* list = chooser->listWindow;
        ASSERT_TRUE(list->IsShown());
        EXPECT_EQ(list->GetSize().y, c.height);
        // What the screen shows under the list's rows (chooser y 32 on), in the middle of the
        // list: the list's own background down to its end, then what lies under it.
        const wxImage shot = CaptureWindow(frame.get());
        const wxPoint origin = chooser->ClientToScreen(wxPoint(0, 0)) - frame->GetScreenRect().GetPosition();
        std::string column;  // per row: 'l' list background, 'c' a control, '.' anything else
        for (int y = 32; y < 32 + 2 * kSliver; ++y) {
            const wxColour seen = PixelOf(shot, origin.x + 100, origin.y + y);
            column += seen == Cinputbg ? 'l' : ColourDistance(seen, controlColour) <= 10 ? 'c' : '.';
        }
        // No sliver: a control shows under the list by 16 rows or not at all.
        EXPECT_EQ(column.substr(0, size_t(c.height - 32)), std::string(size_t(c.height - 32), 'l')) << column;
        const size_t shown = column.find_first_not_of('c', size_t(c.height - 32)) - size_t(c.height - 32);
        EXPECT_TRUE(shown == 0 || shown >= size_t(kSliver)) << column;
        list->Hide();
    }
}

TEST(ChooserList, ReleaseRowsAndTheTopBand)
{
    ScopedFrame frame;
    MyPopupNew* chooser = MakeSizeChooser(frame.get(), 209, 4, sizes);
    MyPopupDialog* list = chooser->listWindow;
    EXPECT_EQ(list->GetSize().y, 80);
    struct Case {
        int y;
        int row;  // -1: nothing picked
    };
    // Rows 16 pixels apart below the 16-pixel top band; the top band and y 0 pick nothing.
    const Case cases[] = {{16, 0}, {31, 0}, {32, 1}, {47, 1},  {64, 3},  {79, 3},
                          {0, -1}, {1, -1}, {8, -1}, {15, -1}, {80, -1}, {200, -1}};
    for (const Case& c : cases) {
        chooser->chosenIndex = 2;
        list->Open(chooser->ClientToScreen(wxPoint(0, 0)), 80);
        frame->events.clear();
        ListEvent(list, wxEVT_LEFT_UP, c.y);
        if (c.row < 0) {
            EXPECT_EQ(chooser->chosenIndex, 2) << "y " << c.y;
            EXPECT_TRUE(list->IsShown()) << "y " << c.y;
            EXPECT_TRUE(frame->events.empty()) << "y " << c.y;
        } else {
            EXPECT_EQ(chooser->chosenIndex, c.row) << "y " << c.y;
            EXPECT_EQ(list->pickedRow, c.row);
            EXPECT_EQ(list->currentRow, c.row);
            EXPECT_FALSE(list->IsShown()) << "y " << c.y;
            EXPECT_EQ(chooser->textBox->GetValue(), sizes[c.row]);
            ASSERT_EQ(frame->events.size(), 1u) << "y " << c.y;
            EXPECT_EQ(frame->events[0].type, wxEVT_COMBOBOX);
            EXPECT_EQ(frame->events[0].id, 209);
            EXPECT_EQ(frame->events[0].object, nullptr);
        }
        list->Hide();
    }
}

TEST(ChooserList, EveryButtonReleasePicksAndOtherEventsOnlyMoveTheHighlight)
{
    ScopedFrame frame;
    MyPopupNew* chooser = MakeSizeChooser(frame.get());
    MyPopupDialog* list = chooser->listWindow;
    for (wxEventType release : {wxEVT_RIGHT_UP, wxEVT_MIDDLE_UP, wxEVT_AUX1_UP, wxEVT_AUX2_UP}) {
        chooser->chosenIndex = 0;
        list->Open(chooser->ClientToScreen(wxPoint(0, 0)), 96);
        ListEvent(list, release, 40);
        EXPECT_EQ(chooser->chosenIndex, 1);
        EXPECT_FALSE(list->IsShown());
    }
    chooser->chosenIndex = 0;
    frame->events.clear();
    list->Open(chooser->ClientToScreen(wxPoint(0, 0)), 96);
    for (wxEventType other : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK, wxEVT_MOTION, wxEVT_MOUSEWHEEL, wxEVT_ENTER_WINDOW,
                              wxEVT_LEAVE_WINDOW, wxEVT_RIGHT_DOWN}) {
        ListEvent(list, other, 56);
        EXPECT_EQ(chooser->chosenIndex, 0);
        EXPECT_TRUE(list->IsShown());
        EXPECT_EQ(list->mouseY, 56);
    }
    EXPECT_TRUE(frame->events.empty());
    // The highlight is the row under the last position: row 2 (y 48 .. 63) in Cinputsel.
    const wxImage image = DrawToImage(wxSize(200, 96), [list](wxDC& dc) { list->DrawList(dc, 200); });
    EXPECT_EQ(PixelOf(image, 150, 56), Cinputsel);
    EXPECT_EQ(PixelOf(image, 150, 40), Cinputbg);
    EXPECT_EQ(PixelOf(image, 150, 47), Cbg);  // separator above row 2
    // After a click elsewhere first, a click on the top band closes the list without a pick.
    ListEvent(list, wxEVT_LEFT_UP, 8);
    EXPECT_FALSE(list->IsShown());
    EXPECT_EQ(chooser->chosenIndex, 0);
    EXPECT_TRUE(frame->events.empty());
    list->Hide();
}

TEST(Chooser, WithoutItemsShowsNoneOrNothingAndNeverOpens)
{
    ScopedFrame frame;
    auto* popup =
        new MyPopup(frame.get(), 348, wxNullBitmap, 0, 14, 0, nullptr, wxPoint(10, 10), wxSize(200, 15), wxBORDER_NONE);
    auto* popupNew = new MyPopupNew(frame.get(), wxID_ANY, wxNullBitmap, 0, 14, 0, nullptr, wxPoint(10, 40),
                                    wxSize(200, 15), wxBORDER_NONE);
    EXPECT_EQ(popup->textBox->GetValue(), "none");
    EXPECT_EQ(popupNew->textBox->GetValue(), "");
    EXPECT_EQ(popup->textBox->GetFont().GetPointSize(), 8);
    EXPECT_EQ(popupNew->textBox->GetFont().GetPointSize(), 8);
    EXPECT_EQ(popup->count, 0);
    for (DropDownChooser* chooser : {static_cast<DropDownChooser*>(popup), static_cast<DropDownChooser*>(popupNew)}) {
        SendMouse(chooser, wxEVT_LEFT_DOWN, 100, 7, heldLeft);
        EXPECT_FALSE(chooser->listWindow->IsShown());
        SendMouse(chooser, wxEVT_LEFT_UP, 100, 7);
    }
    // Items appended later by the owner count from the next paint on.
    popupNew->listWindow->items.Add("female.obj");
    popupNew->listWindow->items.Add("male.obj");
    popupNew->listWindow->items.Add("head.obj");
    popupNew->Refresh();
    popupNew->Update();
    Pump(30);
    EXPECT_EQ(popupNew->count, 3);
    EXPECT_EQ(popupNew->textBox->GetValue(), "female.obj");
    SendMouse(popupNew, wxEVT_LEFT_DOWN, 100, 7, heldLeft);
    EXPECT_TRUE(popupNew->listWindow->IsShown());
    EXPECT_EQ(popupNew->listWindow->GetSize().y, 64);
    SendMouse(popupNew, wxEVT_LEFT_UP, 300, 300);  // released away from the list: it closes
    EXPECT_FALSE(popupNew->listWindow->IsShown());
    EXPECT_EQ(popupNew->chosenIndex, 0);
}

TEST(Chooser, TypingNeverChangesTheChoice)
{
    ScopedFrame frame;
    MyPopupNew* sizesChooser = MakeSizeChooser(frame.get());
    MyPopup* schemeChooser = MakeSchemeChooser(frame.get());
    sizesChooser->chosenIndex = 3;
    sizesChooser->textBox->SetValue("typed");
    sizesChooser->Update();
    Pump(30);
    EXPECT_EQ(sizesChooser->textBox->GetValue(), "4096x4096");
    schemeChooser->chosenIndex = 1;
    schemeChooser->textBox->SetValue("typed");
    EXPECT_EQ(schemeChooser->textBox->GetValue(), "Darker");
    EXPECT_EQ(frame->CountOf(wxEVT_COMBOBOX), 0);
    EXPECT_EQ(sizesChooser->chosenIndex, 3);
}

TEST(Chooser, FontSizeChangesOnlyTheRowsInsideTheChooser)
{
    ScopedFrame frame;
    MyPopupNew* chooser = MakeSizeChooser(frame.get());
    const wxFont boxFont = chooser->textBox->GetFont();
    chooser->fontSize = 3;
    chooser->Refresh();
    chooser->Update();
    Pump(20);
    EXPECT_EQ(chooser->textBox->GetFont(), boxFont);
    EXPECT_EQ(chooser->listWindow->fontSize, 8);
    EXPECT_EQ(chooser->listWindow->RowPitch(), 16);
}

TEST(Chooser, IdMinusOneIsKeptForTheNotification)
{
    ScopedFrame frame;
    const wxString bodies[] = {"a.obj", "b.obj"};
    MyPopupNew* body = MakeSizeChooser(frame.get(), wxID_ANY, 2, bodies);
    EXPECT_EQ(body->chooserId, -1);
    body->listWindow->Open(body->ClientToScreen(wxPoint(0, 0)), 48);
    ListEvent(body->listWindow, wxEVT_LEFT_UP, 36);
    ASSERT_EQ(frame->events.size(), 1u);
    EXPECT_EQ(frame->events[0].id, -1);
    EXPECT_EQ(body->chosenIndex, 1);
}

TEST(Chooser, OnlyMyPopupShowsHover)
{
    ScopedFrame frame;
    MyPopup* scheme = MakeSchemeChooser(frame.get());
    MyPopupNew* sizesChooser = MakeSizeChooser(frame.get());
    const wxColour hover = scheme->hoverColour;
    SendMouse(scheme, wxEVT_ENTER_WINDOW, 100, 7);
    EXPECT_EQ(scheme->hover, 1);
    // The hover colour, made readable on the box (the default accent is a little too dark).
    EXPECT_EQ(scheme->textBox->GetForegroundColour(), ReadableOn(hover, scheme->textBackground));
    wxImage image = DrawToImage(scheme->GetSize(), [scheme](wxDC& dc) { scheme->DrawChooser(dc); });
    EXPECT_LE(ColourDistance(PixelOf(image, 185 + 2, 2), SkinPixelOver(*skinBitmaps.popupbutton_mo, 2, 2, Cinputbg)),
              2);
    SendMouse(scheme, wxEVT_LEAVE_WINDOW, 300, 7);
    EXPECT_EQ(scheme->hover, 0);
    EXPECT_EQ(scheme->textBox->GetForegroundColour(), scheme->textColour);
    image = DrawToImage(scheme->GetSize(), [scheme](wxDC& dc) { scheme->DrawChooser(dc); });
    EXPECT_LE(ColourDistance(PixelOf(image, 185 + 2, 2), SkinPixelOver(*skinBitmaps.popupbutton, 2, 2, Cinputbg)), 2);

    const wxColour before = sizesChooser->textBox->GetForegroundColour();
    SendMouse(sizesChooser, wxEVT_ENTER_WINDOW, 100, 7);
    SendMouse(sizesChooser, wxEVT_MOTION, 100, 7);
    EXPECT_EQ(sizesChooser->textBox->GetForegroundColour(), before);
}

TEST(ChooserRealInput, PlainClickOpensWithoutPickingThenAClickOnARowPicks)
{
    ScopedFrame frame;
    MyPopupNew* chooser = MakeSizeChooser(frame.get());
    chooser->chosenIndex = 2;
    // Click on the text of the chooser: the list opens over it and nothing is picked.
    RealMoveTo(chooser, 40, 7);
    RealLeftDown();
    ASSERT_TRUE(chooser->listWindow->IsShown());
    EXPECT_EQ(chooser->listWindow->currentRow, 2);
    EXPECT_EQ(chooser->listWindow->GetScreenPosition(), chooser->ClientToScreen(wxPoint(0, 0)));
    RealLeftUp();
    EXPECT_TRUE(chooser->listWindow->IsShown());
    EXPECT_EQ(chooser->chosenIndex, 2);
    EXPECT_EQ(frame->CountOf(wxEVT_COMBOBOX), 0);
    // The highlight follows the pointer; a click on row 4 picks it.
    RealMoveTo(chooser->listWindow, 60, 16 + 4 * 16 + 8);
    EXPECT_EQ(chooser->listWindow->mouseY, 16 + 4 * 16 + 8);
    RealLeftDown();
    RealLeftUp();
    EXPECT_FALSE(chooser->listWindow->IsShown());
    EXPECT_EQ(chooser->chosenIndex, 4);
    EXPECT_EQ(chooser->textBox->GetValue(), "8192x8192");
    EXPECT_EQ(frame->CountOf(wxEVT_COMBOBOX), 1);
}

TEST(ChooserRealInput, PressDragReleasePicksAndTheTopBandCloses)
{
    ScopedFrame frame;
    MyPopup* scheme = MakeSchemeChooser(frame.get());
    // Press on the chooser, drag down to row 1, release there.
    RealMoveTo(scheme, 120, 7);
    RealLeftDown();
    ASSERT_TRUE(scheme->listWindow->IsShown());
    RealMoveTo(scheme->listWindow, 120, 16 + 16 + 5);
    RealLeftUp();
    EXPECT_FALSE(scheme->listWindow->IsShown());
    EXPECT_EQ(scheme->chosenIndex, 1);
    EXPECT_EQ(scheme->textBox->GetValue(), "Darker");
    EXPECT_EQ(frame->CountOf(wxEVT_COMBOBOX), 1);
    // Open with a click, then click the top band: closed, nothing picked.
    RealMoveTo(scheme, 120, 7);
    RealLeftDown();
    RealLeftUp();
    ASSERT_TRUE(scheme->listWindow->IsShown());
    RealLeftDown();
    RealLeftUp();
    EXPECT_FALSE(scheme->listWindow->IsShown());
    EXPECT_EQ(scheme->chosenIndex, 1);
    EXPECT_EQ(frame->CountOf(wxEVT_COMBOBOX), 1);
}

namespace {

// A modal dialog holding a scheme chooser that records the choices reaching it. The test's
// steps run inside the dialog's modal loop, where GTK's grab is in force, as for a user.
class ChooserDialog : public wxDialog {
public:
    ChooserDialog() : wxDialog(nullptr, wxID_ANY, "Chooser", wxPoint(200, 200), wxSize(400, 300))
    {
        SetBackgroundColour(Cbg);
        chooser = MakeSchemeChooser(this);
        Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { ++choices; });
    }
    // Runs steps inside the modal loop, then ends it.
    void RunModal(const std::function<void()>& steps)
    {
        CallAfter([this, steps] {
            WaitFor([this] { return IsShownOnScreen(); });
            Pump(100);
            steps();
            EndModal(wxID_OK);
        });
        ShowModal();
    }
    MyPopup* chooser = nullptr;
    int choices = 0;
};

}  // namespace

TEST(ChooserInModalDialog, ClickOnARowPicksAndTheTopBandCloses)
{
    ChooserDialog dialog;
    MyPopupDialog* list = dialog.chooser->listWindow;
    dialog.RunModal([&] {
        // A click opens the list; moving over it highlights the row under the pointer.
        RealMoveTo(dialog.chooser, 120, 7);
        RealLeftDown();
        RealLeftUp();
        ASSERT_TRUE(list->IsShown());
        RealMoveTo(list, 120, 16 + 2 * 16 + 8);
        EXPECT_EQ(list->mouseY, 16 + 2 * 16 + 8);
        // A click on row 2 picks it: one choice, the list hidden.
        RealLeftDown();
        RealLeftUp();
        EXPECT_FALSE(list->IsShown());
        EXPECT_EQ(dialog.chooser->chosenIndex, 2);
        EXPECT_EQ(dialog.chooser->textBox->GetValue(), "Light");
        EXPECT_EQ(dialog.choices, 1);
        // Opened again, a click on the top band closes it without a pick.
        RealMoveTo(dialog.chooser, 120, 7);
        RealLeftDown();
        RealLeftUp();
        ASSERT_TRUE(list->IsShown());
        RealMoveTo(list, 60, 8);
        RealLeftDown();
        RealLeftUp();
        EXPECT_FALSE(list->IsShown());
        EXPECT_EQ(dialog.chooser->chosenIndex, 2);
        EXPECT_EQ(dialog.choices, 1);
        // Left open when the dialog ends.
        RealMoveTo(dialog.chooser, 120, 7);
        RealLeftDown();
        RealLeftUp();
        EXPECT_TRUE(list->IsShown());
    });
    Pump(100);
    EXPECT_FALSE(list->IsShown()) << "the list outlived its dialog";
    // Nothing is left on the screen to click: the place of row 1 picks nothing.
    RealMoveTo(dialog.chooser, 120, 16 + 16 + 8);
    RealLeftDown();
    RealLeftUp();
    EXPECT_EQ(dialog.chooser->chosenIndex, 2);
    EXPECT_EQ(dialog.choices, 1);
}

TEST(ChooserInModalDialog, AListOpenElsewhereClosesWhenAModalDialogStarts)
{
    ScopedFrame frame;
    MyPopupNew* sizesChooser = MakeSizeChooser(frame.get());
    RealMoveTo(sizesChooser, 40, 7);
    RealLeftDown();
    RealLeftUp();
    ASSERT_TRUE(sizesChooser->listWindow->IsShown());
    ChooserDialog dialog;
    bool shownDuringModal = true;
    dialog.RunModal([&] { shownDuringModal = sizesChooser->listWindow->IsShown(); });
    EXPECT_FALSE(shownDuringModal);
    EXPECT_EQ(frame->CountOf(wxEVT_COMBOBOX), 0);
}
