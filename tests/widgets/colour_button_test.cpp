// MyColorButton: exact colour channels, corner radius, drawing, the colour dialog answered by
// the toolkit's modal-dialog hook, and which mouse events reach the parents.
#include <gtest/gtest.h>

#include <functional>

#include <dlfcn.h>

#include <wx/colordlg.h>
#include <wx/modalhook.h>

#include "tests/widgets/gui_test_support.h"
#include "widgets/colour_button.h"
#include "widgets/theme.h"

namespace {

// Puts a colour into the platform's colour chooser, as a user would. The toolkit reads the
// answer back from the chooser widget after the hook, so setting the dialog's colour data is
// not enough. GTK is reached through the running process (the toolkit already loaded it).
void ChooseInDialog(wxColourDialog* dialog, const wxColour& colour)
{
    // Laid out like GDK's RGBA colour: four doubles from 0 to 1, which both setters take by
    // pointer.
    struct Rgba {
        double red, green, blue, alpha;
    };
    using GetType = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using SetRgba = void (*)(void*, const Rgba*);
    using GetSelection = void* (*)(void*);
    // RTLD_DEFAULT searches the libraries already in the process; nothing is loaded here. If any
    // symbol is missing, the assertion below fails and returns from this function without
    // choosing.
    auto isA = reinterpret_cast<IsA>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    auto chooserType = reinterpret_cast<GetType>(dlsym(RTLD_DEFAULT, "gtk_color_chooser_get_type"));
    auto chooserSet = reinterpret_cast<SetRgba>(dlsym(RTLD_DEFAULT, "gtk_color_chooser_set_rgba"));
    auto getSelection =
        reinterpret_cast<GetSelection>(dlsym(RTLD_DEFAULT, "gtk_color_selection_dialog_get_color_selection"));
    auto selectionSet = reinterpret_cast<SetRgba>(dlsym(RTLD_DEFAULT, "gtk_color_selection_set_current_rgba"));
    ASSERT_TRUE(isA && chooserType && chooserSet && getSelection && selectionSet);
    // Each channel is scaled to 0..1; for example, 12 becomes about 0.047. Alpha is always 1.
    const Rgba rgba{colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0, 1.0};
    void* widget = dialog->GetHandle();
    // The handle is either a GtkColorChooserDialog or a GtkColorSelectionDialog; the instance-type
    // check picks the matching setter.
    if (isA(widget, chooserType()))
        chooserSet(widget, &rgba);  // GtkColorChooserDialog
    else
        selectionSet(getSelection(widget), &rgba);  // GtkColorSelectionDialog
    // The dialog's own colour data is set as well, so both places hold the chosen colour.
    dialog->GetColourData().SetColour(colour);
}

// Answers every colour dialog: optionally sets a colour, then returns the given code.
class ColourDialogAnswer : public wxModalDialogHook {
public:
    // Registering in the constructor and unregistering in the destructor limits the hook to the
    // object's scope. The tests use blocks so that later dialogs are not answered.
    ColourDialogAnswer(int answer, const wxColour& choose, std::function<void()> whileShown = {})
        : answer_(answer), choose_(choose), whileShown_(std::move(whileShown))
    {
        Register();
    }
    ~ColourDialogAnswer() override { Unregister(); }

    // These record what the last colour dialog showed: how many were answered, the title and the
    // preset colour.
    int shown = 0;
    wxString title;
    wxColour preset;

protected:
    // Returning wxID_NONE lets a dialog that is not a colour dialog show normally. Any other value
    // becomes ShowModal's result without the dialog appearing.
    int Enter(wxDialog* dialog) override
    {
        auto* colourDialog = dynamic_cast<wxColourDialog*>(dialog);
        if (!colourDialog)
            return wxID_NONE;
        ++shown;
        title = colourDialog->GetTitle();
        preset = colourDialog->GetColourData().GetColour();
        // Runs while the swatch is still inside its modal call, before any colour is chosen.
        if (whileShown_)
            whileShown_();
        // An invalid colour, such as a default-built wxColour, leaves the preset in the dialog.
        if (choose_.IsOk())
            ChooseInDialog(colourDialog, choose_);
        return answer_;
    }
    void Exit(wxDialog*) override {}

private:
    int answer_;
    wxColour choose_;
    std::function<void()> whileShown_;
};

// The Cbg background is what shows wherever the swatch does not paint, such as rounded corners.
MyColorButton* MakeSwatch(wxWindow* parent, int id, int r, int g, int b, int width = 15)
{
    auto* swatch = new MyColorButton(parent, id, r, g, b, 0, wxPoint(30, 30), wxSize(width, 15), wxBORDER_NONE);
    swatch->SetBackgroundColour(Cbg);
    return swatch;
}

}  // namespace

// Every row matches the width divided by ten, rounded down, with a maximum of 5.
TEST(ColourSwatch, CornerRadiusByWidth)
{
    const struct {
        int width;
        int radius;
    } table[] = {{15, 1}, {9, 0}, {10, 1}, {49, 4}, {50, 5}, {400, 5}};
    for (const auto& row : table)
        EXPECT_EQ(MyColorButton::CornerRadius(row.width), row.radius) << row.width;
}

// All 256 values must come back exactly when the stored fractions are multiplied by 255 and
// truncated. The alpha of 17 given to SetColour must come out as 255.
TEST(ColourSwatch, EveryChannelValueRoundTripsExactly)
{
    ScopedFrame frame;
    MyColorButton* swatch = MakeSwatch(frame.get(), 337, 0, 0, 0);
    for (int v = 0; v <= 255; ++v) {
        MyColorButton built(frame.get(), wxID_ANY, v, 255 - v, v / 2, 0);
        EXPECT_EQ(static_cast<int>(built.red * 255), v);
        EXPECT_EQ(static_cast<int>(built.green * 255), 255 - v);
        EXPECT_EQ(static_cast<int>(built.blue * 255), v / 2);
        EXPECT_EQ(built.colour, wxColour(v, 255 - v, v / 2));
        swatch->SetColour(wxColour(v, v, 255 - v, 17));
        EXPECT_EQ(static_cast<int>(swatch->red * 255), v);
        EXPECT_EQ(static_cast<int>(swatch->blue * 255), 255 - v);
        EXPECT_EQ(swatch->colour.Alpha(), 255);
    }
}

TEST(ColourSwatch, DrawsTheColourInsideABlackOutline)
{
    ScopedFrame frame;
    // A width of 50 gives a corner radius of 5.
    MyColorButton* swatch = MakeSwatch(frame.get(), 337, 51, 102, 153, 50);
    const wxImage image = DrawToImage(swatch->GetSize(), [swatch](wxDC& dc) { swatch->DrawSwatch(dc); });
    EXPECT_EQ(PixelOf(image, 25, 7), wxColour(51, 102, 153));
    EXPECT_EQ(PixelOf(image, 25, 0), *wxBLACK);
    EXPECT_EQ(PixelOf(image, 0, 7), *wxBLACK);
    EXPECT_EQ(PixelOf(image, 0, 0), Cbg);  // rounded corner (radius 5)
    // The on-screen paint must match the drawing into memory at the swatch's centre.
    EXPECT_EQ(PixelOf(CaptureWindow(swatch), 25, 7), wxColour(51, 102, 153));
}

TEST(ColourSwatch, ConfirmedColourIsTakenAndAnnounced)
{
    ScopedFrame frame;
    MyColorButton* swatch = MakeSwatch(frame.get(), 341, 240, 170, 30);
    {
        // The alpha of 99 in the chosen colour is expected to become 255 in the swatch.
        ColourDialogAnswer answer(wxID_OK, wxColour(12, 34, 56, 99));
        SendMouse(swatch, wxEVT_LEFT_DOWN, 5, 5, heldLeft);
        EXPECT_EQ(answer.shown, 1);
        EXPECT_EQ(answer.title, "Choose Color");
        EXPECT_EQ(answer.preset, wxColour(240, 170, 30));
    }
    EXPECT_EQ(swatch->colour, wxColour(12, 34, 56, 255));
    EXPECT_EQ(static_cast<int>(swatch->green * 255), 34);
    EXPECT_EQ(swatch->chooserState, 0);
    ASSERT_EQ(frame->events.size(), 1u);
    EXPECT_EQ(frame->events[0].type, wxEVT_BUTTON);
    EXPECT_EQ(frame->events[0].id, 341);
    // The announcement carries no event object and is a notify event.
    EXPECT_EQ(frame->events[0].object, nullptr);
    EXPECT_TRUE(frame->events[0].isNotify);

    // OK without a change still announces; Cancel changes nothing and announces nothing.
    {
        // An invalid colour makes the hook skip choosing, so OK confirms the preset.
        ColourDialogAnswer answer(wxID_OK, wxColour());
        SendMouse(swatch, wxEVT_LEFT_DOWN, 5, 5, heldLeft);
    }
    EXPECT_EQ(frame->events.size(), 2u);
    EXPECT_EQ(swatch->colour, wxColour(12, 34, 56));
    {
        // A colour is chosen in the dialog but Cancel is answered, so the choice must not be
        // taken.
        ColourDialogAnswer answer(wxID_CANCEL, wxColour(200, 0, 0));
        SendMouse(swatch, wxEVT_LEFT_DOWN, 5, 5, heldLeft);
        EXPECT_EQ(answer.shown, 1);
    }
    EXPECT_EQ(frame->events.size(), 2u);
    EXPECT_EQ(swatch->colour, wxColour(12, 34, 56));
    EXPECT_EQ(swatch->chooserState, 0);
}

TEST(ColourSwatch, SecondPressWhileTheDialogShowsIsIgnored)
{
    ScopedFrame frame;
    MyColorButton* swatch = MakeSwatch(frame.get(), 337, 1, 2, 3);
    int stateWhileShown = -1;
    ColourDialogAnswer* answer = nullptr;
    // Runs inside the outer dialog's Enter. It records chooserState while the dialog is shown and
    // then sends a second press, which must not open another dialog.
    ColourDialogAnswer hook(wxID_OK, wxColour(9, 9, 9), [&] {
        stateWhileShown = swatch->chooserState;
        SendMouse(swatch, wxEVT_LEFT_DOWN, 5, 5, heldLeft);  // nested press
    });
    answer = &hook;
    SendMouse(swatch, wxEVT_LEFT_DOWN, 5, 5, heldLeft);
    EXPECT_EQ(answer->shown, 1);
    EXPECT_EQ(stateWhileShown, 3);
    EXPECT_EQ(frame->CountOf(wxEVT_BUTTON), 1);
}

// Mouse events are not command events, so the panel sees them only if the swatch passes them on
// itself.
TEST(ColourSwatch, MouseEventsOtherThanTheLeftPressReachTheParents)
{
    ScopedFrame frame;
    auto* panel = new wxWindow(frame.get(), wxID_ANY, wxPoint(10, 10), wxSize(300, 100));
    auto* swatch = new MyColorButton(panel, 337, 10, 20, 30, 0, wxPoint(20, 20), wxSize(15, 15));
    int motions = 0;
    int presses = 0;
    panel->Bind(wxEVT_MOTION, [&](wxMouseEvent&) { ++motions; });
    panel->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent&) { ++presses; });
    SendMouse(swatch, wxEVT_MOTION, 5, 5);
    EXPECT_EQ(motions, 1);
    EXPECT_EQ(swatch->hover, 1);
    {
        ColourDialogAnswer answer(wxID_CANCEL, wxColour());
        SendMouse(swatch, wxEVT_LEFT_DOWN, 5, 5, heldLeft);
    }
    // The left press opens the dialog and does not reach the panel.
    EXPECT_EQ(presses, 0);
    SendMouse(swatch, wxEVT_LEAVE_WINDOW, 30, 5);
    EXPECT_EQ(swatch->hover, 0);
}
