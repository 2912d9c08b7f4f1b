// MySliderNew: value box, track geometry, dragging, typing, SetValue and the event rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <wx/uiaction.h>

#include "tests/widgets/gui_test_support.h"
#include "widgets/theme.h"
#include "widgets/value_slider.h"

namespace {

// A slider as the main window builds one: 200 x 15, box 50, Cinputbg, bar 60/110/60.
MySliderNew* MakeSlider(wxWindow* parent, int id, double range, double start)
{
    auto* slider = new MySliderNew(parent, id, wxNullBitmap, 4096, 50, wxPoint(20, 20), wxSize(200, 15), wxBORDER_NONE,
                                   wxDefaultValidator, "button");
    slider->SetBackgroundColour(Cinputbg);
    slider->minimum = 0;
    slider->range = range;
    // The pointer has not entered the slider yet, so this SetValue sends no change event.
    slider->SetValue(start);
    return slider;
}

wxImage DrawSlider(MySliderNew* slider)
{
    // Draws with DrawSlider into an offscreen image of the slider's size, so pixel checks need no
    // real paint event.
    return DrawToImage(slider->GetSize(), [slider](wxDC& dc) { slider->DrawSlider(dc); });
}

// An owner with a static event table, the way the main window receives its sliders.
class TableOwner : public wxWindow {
public:
    explicit TableOwner(wxWindow* parent) : wxWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(500, 300)) {}
    int radius = 0;
    int opacity = 0;

private:
    void OnRadius(wxCommandEvent&) { ++radius; }
    void OnOpacity(wxCommandEvent&) { ++opacity; }
    wxDECLARE_EVENT_TABLE();
};

// Each entry binds one slider id, 213 or 214, to its own counter, so the tests can tell which
// slider an event came from.
wxBEGIN_EVENT_TABLE(TableOwner, wxWindow)
    EVT_MY_SLIDER_CHANGED(213, TableOwner::OnRadius)
    EVT_MY_SLIDER_CHANGED(214, TableOwner::OnOpacity)
wxEND_EVENT_TABLE()

}  // namespace

TEST(ValueSliderText, ShowsTheDigitsTheValueNeedsWithoutLocale)
{
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // The decimals are a minimum, not a fixed count: 0.125 with 2 keeps "0.125". At most six
    // decimals appear (1/3 gives "0.333333", 4096 with 9 gives six zeros). A negative count acts
    // as 0. Tiny values lose their sign ("-1e-7" with 2 gives "0.00").
    const Case cases[] = {
        {50, 0, "50"},  {2048, 0, "2048"},   {10000, 0, "10000"}, {0.5, 2, "0.50"},
        {1, 2, "1.00"}, {0.125, 2, "0.125"}, {-0.5, 0, "-0.5"},   {1.0 / 3.0, 0, "0.333333"},
        {1e-7, 0, "0"}, {-1e-7, 2, "0.00"},  {137.5, 0, "137.5"}, {4096, 9, "4096.000000"},
        {7, -3, "7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSliderValue(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
    // Two significant digits of the span.
    EXPECT_EQ(SliderDecimals(1), 2);
    EXPECT_EQ(SliderDecimals(200), 0);
    EXPECT_EQ(SliderDecimals(10000), 0);
    EXPECT_EQ(SliderDecimals(10), 1);
    EXPECT_EQ(SliderDecimals(0.001), 5);
    EXPECT_EQ(SliderDecimals(-1), 2);
    EXPECT_EQ(SliderDecimals(0), 2);
    EXPECT_EQ(SliderDecimals(1e-30), 6);
}

TEST(ValueSliderText, ReadsTheLongestLeadingNumber)
{
    struct Case {
        const char* text;
        bool ok;
        double number;
    };
    // Leading spaces and a sign are accepted, and trailing text is ignored. A comma is not a
    // decimal point. An overflowing exponent such as 1e999 fails rather than giving infinity.
    const Case cases[] = {
        {"12abc", true, 12}, {"1e3", true, 1000},     {"  7", true, 7}, {"+5", true, 5}, {"-3.5", true, -3.5},
        {".5", true, 0.5},   {"50.000000", true, 50}, {"", false, 0},   {"-", false, 0}, {"abc", false, 0},
        {"--1", false, 0},   {"1e999", false, 0},     {",5", false, 0},
    };
    for (const Case& c : cases) {
        // Seeded with a value no case expects, so a case that reports success without writing the
        // number still fails.
        double number = -12345;
        EXPECT_EQ(ParseLeadingNumber(c.text, number), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(number, c.number) << c.text;
        }
    }
    double number = 0;
    // "nan" is accepted as a number, so callers that need finite values must check for NaN
    // themselves.
    ASSERT_TRUE(ParseLeadingNumber("nan", number));
    EXPECT_TRUE(std::isnan(number));
}

TEST(ValueSlider, ConstructionShowsTheInitialValueInTheBox)
{
    ScopedFrame frame;
    auto* slider =
        new MySliderNew(frame.get(), 214, wxNullBitmap, 4096, 50, wxPoint(0, 0), wxSize(200, 15), wxBORDER_NONE);
    EXPECT_EQ(slider->valueBox->GetId(), 190);
    EXPECT_EQ(slider->valueBox->GetName(), "text");
    // The default range is 1, which gives 2 decimals, so 4096 shows as "4096.00".
    EXPECT_EQ(slider->valueBox->GetValue(), "4096.00");
    EXPECT_DOUBLE_EQ(slider->value, 4096);
    EXPECT_DOUBLE_EQ(slider->minimum, 0);
    EXPECT_DOUBLE_EQ(slider->range, 1);
    // Starts at 1 (pointer outside), the state in which value changes send no event.
    EXPECT_EQ(slider->mouseOutside, 1);
    EXPECT_EQ(slider->valueBox->GetSize().x, 50);
    // On a 200-pixel slider with a 50-pixel box, the track starts at x 62 and runs 126 pixels to x
    // 188.
    EXPECT_EQ(slider->TrackStart(), 62);
    EXPECT_EQ(slider->TrackLength(), 126);
    EXPECT_EQ(frame->CountOf(MY_EVT_SLIDER_CHANGED), 0);
}

TEST(ValueSlider, PressesAndDragsMapTheTrackOntoTheRange)
{
    ScopedFrame frame;
    MySliderNew* radius = MakeSlider(frame.get(), 213, 200, 50);
    // Entering the window lets the slider send change events for what follows.
    SendMouse(radius, wxEVT_ENTER_WINDOW, 100, 7);
    struct Case {
        int x;
        double value;
    };
    // The gap left of the track gives the minimum, the end of the track and beyond the maximum.
    const Case presses[] = {{55, 0}, {62, 0}, {125, 100}, {188, 200}, {199, 200}};
    for (const Case& c : presses) {
        SendMouse(radius, wxEVT_LEFT_DOWN, c.x, 7, heldLeft);
        EXPECT_NEAR(radius->value, c.value, 1e-4) << "press at x " << c.x;
    }
    // Events from the presses above are dropped, so only the drag's events are checked below.
    frame->events.clear();
    SendMouse(radius, wxEVT_LEFT_DOWN, 62, 7, heldLeft);
    for (int x = 70; x <= 188; x += 8)
        SendMouse(radius, wxEVT_MOTION, std::min(x, 188), 7, heldLeft);
    // The loop already ends at 188; this motion makes sure the final position is the track's end.
    SendMouse(radius, wxEVT_MOTION, 188, 7, heldLeft);
    SendMouse(radius, wxEVT_LEFT_UP, 188, 7);
    EXPECT_DOUBLE_EQ(radius->value, 200);
    EXPECT_EQ(radius->valueBox->GetValue(), "200");
    ASSERT_FALSE(frame->events.empty());
    for (const SeenEvent& e : frame->events) {
        EXPECT_EQ(e.type, MY_EVT_SLIDER_CHANGED);
        EXPECT_EQ(e.id, 213);
        EXPECT_EQ(e.object, radius);
    }
    // A motion without a held button changes nothing.
    const size_t seen = frame->events.size();
    // No button flag is passed, so this motion counts as a hover, not a drag.
    SendMouse(radius, wxEVT_MOTION, 70, 7);
    EXPECT_DOUBLE_EQ(radius->value, 200);
    EXPECT_EQ(frame->events.size(), seen);
}

// A drag step's value is rounded to the slider's step, so the box shows exactly the value the
// owner reads, in as few digits as the span needs.
TEST(ValueSlider, DragValuesLandOnTheStepTheBoxShows)
{
    ScopedFrame frame;
    struct Case {
        double range;
        int x;
        double value;
        const char* text;
    };
    // x 100 is 38 of the 126 track pixels: 0.30159 of the span.
    const Case cases[] = {{1, 100, 0.30, "0.30"}, {200, 100, 60, "60"}, {10000, 100, 3016, "3016"},
                          {10, 100, 3.0, "3.0"},  {1, 188, 1, "1.00"},  {200, 62, 0, "0"}};
    for (const Case& c : cases) {
        MySliderNew* slider = MakeSlider(frame.get(), wxID_ANY, c.range, 0);
        SendMouse(slider, wxEVT_LEFT_DOWN, c.x, 7, heldLeft);
        EXPECT_DOUBLE_EQ(slider->value, c.value) << c.range << " at x " << c.x;
        EXPECT_EQ(slider->valueBox->GetValue(), c.text) << c.range << " at x " << c.x;
        double shown = 0;
        ASSERT_TRUE(ParseLeadingNumber(slider->valueBox->GetValue(), shown));
        // Exact equality holds because the stored value is already rounded to the shown step.
        EXPECT_EQ(shown, slider->value);
        // Destroyed so the next case's slider, created at the same spot, is the only one under the
        // mouse events.
        slider->Destroy();
    }
}

TEST(ValueSlider, DrawsTheBarOverTheTrackShare)
{
    ScopedFrame frame;
    MySliderNew* radius = MakeSlider(frame.get(), 213, 200, 100);
    const wxImage image = DrawSlider(radius);
    const wxColour bar(60, 110, 60);
    // Half of the 126-pixel track: the bar fills x 62 .. 124, outlined in black.
    EXPECT_EQ(PixelOf(image, 90, 7), bar);
    EXPECT_EQ(PixelOf(image, 62, 7), *wxBLACK);
    EXPECT_EQ(PixelOf(image, 90, 2), *wxBLACK);
    EXPECT_EQ(PixelOf(image, 150, 7), Cinputbg);
    EXPECT_EQ(PixelOf(image, 90, 0), Cinputbg);
    // Values beyond the span draw a full or no bar; a range of 0 counts as 1.
    radius->value = 500;
    EXPECT_EQ(PixelOf(DrawSlider(radius), 180, 7), bar);
    radius->value = -5;
    EXPECT_EQ(PixelOf(DrawSlider(radius), 70, 7), Cinputbg);
    // Drawing resets a range of 0 to 1, so value 1 then draws a full bar.
    radius->range = 0;
    radius->value = 1;
    EXPECT_EQ(PixelOf(DrawSlider(radius), 180, 7), bar);
    EXPECT_DOUBLE_EQ(radius->range, 1);
}

TEST(ValueSlider, AltDragDrawsTheBarLighterUntilTheNextRepaint)
{
    ScopedFrame frame;
    MySliderNew* opacity = MakeSlider(frame.get(), 214, 1, 0.2);
    SendMouse(opacity, wxEVT_ENTER_WINDOW, 100, 7);
    // The trailing true marks Alt as held, which altHeld confirms. Releasing without it clears
    // altHeld and restores the normal bar color.
    SendMouse(opacity, wxEVT_LEFT_DOWN, 150, 7, heldLeft, true);
    EXPECT_EQ(opacity->altHeld, 1);
    EXPECT_EQ(PixelOf(DrawSlider(opacity), 100, 7), wxColour(80, 130, 80));
    SendMouse(opacity, wxEVT_LEFT_UP, 150, 7, heldNone, true);
    EXPECT_EQ(opacity->altHeld, 0);
    EXPECT_EQ(PixelOf(DrawSlider(opacity), 100, 7), wxColour(60, 110, 60));
}

TEST(ValueSlider, TypedTextIsBoundedToFiniteNumbersInsideTheSpan)
{
    ScopedFrame frame;
    MySliderNew* opacity = MakeSlider(frame.get(), 214, 1, 0.5);
    SendMouse(opacity, wxEVT_ENTER_WINDOW, 100, 7);  // pointer over the slider: events go out
    struct Case {
        const char* typed;
        double value;  // expected value afterwards
        int events;    // events sent by this change
    };
    // Empty, "-", "abc" and non-finite text change nothing and send nothing. Finite numbers are
    // clamped to 0..1 and send one event each, and "0.75xyz" reads its leading 0.75.
    const Case cases[] = {
        {"", 0.5, 0},  {"-", 0.5, 0}, {"7", 1, 1},     {"0.25", 0.25, 1},    {"500", 1, 1},    {"-20", 0, 1},
        {"nan", 0, 0}, {"inf", 0, 0}, {"1e999", 0, 0}, {"0.75xyz", 0.75, 1}, {"abc", 0.75, 0},
    };
    for (const Case& c : cases) {
        frame->events.clear();
        opacity->valueBox->SetValue(c.typed);
        EXPECT_DOUBLE_EQ(opacity->value, c.value) << "typed '" << c.typed << "'";
        EXPECT_EQ(frame->CountOf(MY_EVT_SLIDER_CHANGED), c.events) << "typed '" << c.typed << "'";
    }
    // Leaving the box tidies it to the value the slider holds.
    opacity->valueBox->SetValue("500");
    // Delivered straight to the box's handler, as if focus had left the box. The box text is then
    // rewritten from the stored value, so "500" becomes "1.00".
    wxFocusEvent leave(wxEVT_KILL_FOCUS, opacity->valueBox->GetId());
    leave.SetEventObject(opacity->valueBox);
    opacity->valueBox->GetEventHandler()->ProcessEvent(leave);
    EXPECT_EQ(opacity->valueBox->GetValue(), "1.00");
    // A typed value with more digits than the step keeps them, in the box too.
    opacity->valueBox->SetValue("0.333");
    opacity->valueBox->GetEventHandler()->ProcessEvent(leave);
    // A typed value is kept as typed, not rounded to the drag step of 0.01.
    EXPECT_DOUBLE_EQ(opacity->value, 0.333);
    EXPECT_EQ(opacity->valueBox->GetValue(), "0.333");
}

TEST(ValueSlider, ProgramValuesAreNotClampedAndSendNothingWhileThePointerIsAway)
{
    ScopedFrame frame;
    MySliderNew* size = MakeSlider(frame.get(), wxID_ANY, 10000, 2048);
    EXPECT_EQ(size->valueBox->GetValue(), "2048");
    EXPECT_DOUBLE_EQ(size->value, 2048);
    // NaN is ignored. Out-of-span values from the program are stored unclamped, unlike typed or
    // dragged ones.
    size->SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(size->value, 2048);
    size->SetValue(20000);
    EXPECT_DOUBLE_EQ(size->value, 20000);
    EXPECT_EQ(size->valueBox->GetValue(), "20000");
    EXPECT_EQ(frame->CountOf(MY_EVT_SLIDER_CHANGED), 0);
    // With the pointer over the slider the same call does send, exactly once.
    SendMouse(size, wxEVT_ENTER_WINDOW, 100, 7);
    size->SetValue(4096);
    EXPECT_EQ(frame->CountOf(MY_EVT_SLIDER_CHANGED), 1);
    // After leaving, mouseOutside is set again, so the next SetValue is silent.
    SendMouse(size, wxEVT_LEAVE_WINDOW, 300, 7);
    size->SetValue(512);
    EXPECT_EQ(frame->CountOf(MY_EVT_SLIDER_CHANGED), 1);
}

TEST(ValueSlider, TwoSlidersReachTheirOwnerWithTheirOwnIds)
{
    ScopedFrame frame;
    MySliderNew* radius = MakeSlider(frame.get(), 213, 200, 50);
    MySliderNew* opacity = MakeSlider(frame.get(), 214, 1, 1);
    // Moved below the other slider so the two do not overlap.
    opacity->Move(20, 60);
    int radiusEvents = 0;
    int opacityEvents = 0;
    frame->Bind(
        MY_EVT_SLIDER_CHANGED,
        [&](wxCommandEvent& e) {
            ++radiusEvents;
            // Skip passes the event on, so the frame's own record still sees it and can confirm
            // the sender.
            e.Skip();
        },
        213);
    frame->Bind(
        MY_EVT_SLIDER_CHANGED,
        [&](wxCommandEvent& e) {
            ++opacityEvents;
            e.Skip();
        },
        214);
    SendMouse(opacity, wxEVT_ENTER_WINDOW, 100, 7);
    SendMouse(opacity, wxEVT_LEFT_DOWN, 100, 7, heldLeft);
    EXPECT_EQ(radiusEvents, 0);
    EXPECT_EQ(opacityEvents, 1);
    ASSERT_EQ(frame->events.size(), 1u);
    EXPECT_EQ(frame->events[0].object, opacity);
    SendMouse(radius, wxEVT_ENTER_WINDOW, 100, 7);
    SendMouse(radius, wxEVT_LEFT_DOWN, 100, 7, heldLeft);
    EXPECT_EQ(radiusEvents, 1);
    EXPECT_EQ(opacityEvents, 1);
}

TEST(ValueSlider, StaticEventTableEntriesReceiveTheirSliderOnly)
{
    ScopedFrame frame;
    auto* owner = new TableOwner(frame.get());
    MySliderNew* radius = MakeSlider(owner, 213, 200, 50);
    MySliderNew* opacity = MakeSlider(owner, 214, 1, 1);
    opacity->Move(20, 60);
    SendMouse(radius, wxEVT_ENTER_WINDOW, 100, 7);
    SendMouse(radius, wxEVT_LEFT_DOWN, 100, 7, heldLeft);
    SendMouse(radius, wxEVT_MOTION, 120, 7, heldLeft);
    // Two events: one from the press and one from the motion.
    EXPECT_EQ(owner->radius, 2);
    EXPECT_EQ(owner->opacity, 0);
    EXPECT_TRUE(frame->events.empty());  // handled by the owner's table, not passed on
}

TEST(ValueSliderRealInput, DraggingWithThePointerMovesTheValue)
{
    ScopedFrame frame;
    MySliderNew* radius = MakeSlider(frame.get(), 213, 200, 50);
    RealMoveTo(radius, 62, 7);
    EXPECT_EQ(radius->mouseOutside, 0);
    RealLeftDown();
    EXPECT_NEAR(radius->value, 0, 1e-4);
    RealMoveTo(radius, 125, 7);
    RealMoveTo(radius, 188, 7);
    RealLeftUp();
    EXPECT_DOUBLE_EQ(radius->value, 200);
    EXPECT_EQ(radius->valueBox->GetValue(), "200");
    EXPECT_GE(frame->CountOf(MY_EVT_SLIDER_CHANGED), 2);
    // Moving the real pointer away sets mouseOutside again.
    RealMoveTo(frame.get(), 400, 300);
    EXPECT_EQ(radius->mouseOutside, 1);

    // A drag that leaves the slider stops at its edge: the value keeps the last inside
    // position, and no change goes unannounced.
    RealMoveTo(radius, 125, 7);
    RealLeftDown();
    const double atPress = radius->value;
    EXPECT_NEAR(atPress, 100, 1e-4);
    const int events = frame->CountOf(MY_EVT_SLIDER_CHANGED);
    // y 60 lies below the 15-pixel slider, so these motions never reach it and neither the value
    // nor the event count changes.
    RealMoveTo(radius, 150, 60);
    RealMoveTo(radius, 188, 60);
    RealLeftUp();
    EXPECT_DOUBLE_EQ(radius->value, atPress);
    EXPECT_EQ(frame->CountOf(MY_EVT_SLIDER_CHANGED), events);
}

TEST(ValueSliderRealInput, TypingIntoTheFocusedBoxSendsWhereverThePointerIs)
{
    ScopedFrame frame;
    MySliderNew* radius = MakeSlider(frame.get(), 213, 200, 50);
    RealMoveTo(radius->valueBox, 20, 7);
    RealLeftDown();
    RealLeftUp();
    ASSERT_TRUE(WaitFor([radius] { return wxWindow::FindFocus() == radius->valueBox; }))
        << "the value box did not take the keyboard focus";
    // Pointer away from the slider: only the box's keyboard focus lets events out now.
    RealMoveTo(frame.get(), 400, 300);  // pointer away: the focus alone lets events out
    radius->valueBox->SelectAll();
    frame->events.clear();
    wxUIActionSimulator keys;
    keys.Text("120");
    SyncWithServer();
    WaitFor([radius] { return radius->valueBox->GetValue() == "120"; });
    EXPECT_EQ(radius->valueBox->GetValue(), "120");
    EXPECT_DOUBLE_EQ(radius->value, 120);
    // "1", "12", "120": one event per change.
    EXPECT_EQ(frame->CountOf(MY_EVT_SLIDER_CHANGED), 3);
    // Typing 1200 exceeds the 200 span, so the value clamps to 200 while the box keeps "1200".
    keys.Text("0");  // 1200 is beyond the span: the value stays at the end of the track
    SyncWithServer();
    WaitFor([radius] { return radius->valueBox->GetValue() == "1200"; });
    EXPECT_DOUBLE_EQ(radius->value, 200);
}
