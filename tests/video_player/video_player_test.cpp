// The video player window under a private X server, driven with real pointer input: opening a
// clip made by ffmpeg (label, slider, picture), the playback timer, play/pause, stepping and
// the slider at both ends, a stream starting at 2 s, the snapshot handed to the parent
// (checked pixel by pixel against the decoder's frame), the track request (playback stopped,
// the frame shown, the real tracking export), closing while playing, the picture's scaling and
// centring, the empty picture, damaged videos, a video that declares no length and a phone
// video stored on its side. A screenshot of the player showing the astronaut clip is
// written to <build>/video_player_screenshot.png (a test artefact, not committed).
//
// No test races the playback timer: a test that acts while the player plays holds playback at
// a frame of its choosing first (PlaybackHold), so that it passes however slow the machine is
// (many tests at once, a sanitizer, valgrind).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/evtloop.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include "core/image_io.h"
#include "tests/support/recording_ui.h"
#include "tests/video/reference_media.h"
#include "tests/video/test_media.h"
#include "tests/commands/track_support.h"
#include "tests/video/video_test_support.h"
#include "tests/widgets/gui_test_support.h"
#include "video/player/video_player_dialog.h"
#include "commands/track_video.h"
#include "widgets/icon_button.h"

namespace {

using testmedia::IndexedClip;
using videotest::IndexedClipOf;
using videotest::MadeClip;
using videotest::ShownIndex;

// The main window's stand-in: the player's parent. Takes every snapshot bitmap (and releases
// them at the end) and runs `onTrack` for every track request.
class ReceiverFrame : public wxFrame {
public:
    ReceiverFrame() : wxFrame(nullptr, wxID_ANY, "receiver", wxPoint(0, 0), wxSize(200, 100))
    {
        Bind(wxEVT_BUTTON, &ReceiverFrame::OnSnap, this, kSnapEventId);
        Bind(wxEVT_BUTTON, &ReceiverFrame::OnTrack, this, kTrackEventId);
    }
    ~ReceiverFrame() override
    {
        for (FIBITMAP* b : snaps) {
            if (b)
                FreeImage_Unload(b);
        }
    }

    std::vector<FIBITMAP*> snaps;
    std::vector<wxObject*> snapObjects;
    int trackRequests = 0;
    wxObject* trackObject = nullptr;
    std::function<void(VideoPlayerDialog*)> onTrack;

private:
    void OnSnap(wxCommandEvent& event)
    {
        snaps.push_back(static_cast<FIBITMAP*>(event.GetClientData()));
        snapObjects.push_back(event.GetEventObject());
    }
    void OnTrack(wxCommandEvent& event)
    {
        ++trackRequests;
        trackObject = event.GetEventObject();
        EXPECT_EQ(event.GetClientData(), nullptr);
        if (onTrack)
            onTrack(dynamic_cast<VideoPlayerDialog*>(event.GetEventObject()));
    }
};

// How long a test lets playback run towards a frame or the end before it gives up: long, as
// the machine may be slow (many tests at once, a sanitizer); it only ends a test that would
// hang.
constexpr int kPlaybackTimeOutMs = 60000;

// Holds playback at a frame the test chooses, however slow the machine: the player's timer
// goes on ticking and the player goes on playing, but while it shows `frame` its ticks are
// held back here instead of reaching it. A click that follows thus meets a player that is
// still playing, on that frame, as a person's click would; playback never runs on to the end
// first. Ticks that come while the player is not playing pass on to it (and are counted):
// a stopped player must not decode on, and the hold hides nothing of that.
class PlaybackHold {
public:
    PlaybackHold(VideoPlayerDialog* player, std::int64_t frame) : player_(player), frame_(frame)
    {
        player_->Bind(wxEVT_TIMER, &PlaybackHold::OnTick, this, kPlayTimerId);
    }
    ~PlaybackHold() { player_->Unbind(wxEVT_TIMER, &PlaybackHold::OnTick, this, kPlayTimerId); }
    PlaybackHold(const PlaybackHold&) = delete;
    PlaybackHold& operator=(const PlaybackHold&) = delete;

    // Waits until a tick is held back on the frame (the timer still runs there); false when
    // playback stopped before.
    bool Reached()
    {
        WaitFor([&] { return held > 0 || !player_->playing; }, kPlaybackTimeOutMs);
        return held > 0;
    }

    int held = 0;  // ticks held back on the frame
    int late = 0;  // ticks that came while the player was not playing

private:
    void OnTick(wxTimerEvent& event)
    {
        if (!player_->playing) {
            ++late;
            event.Skip();
        } else if (player_->video.currentFrame == frame_) {
            ++held;
        } else {
            event.Skip();
        }
    }

    VideoPlayerDialog* player_;
    std::int64_t frame_;
};

// Queues a timer tick on the player while it handles the next button or slider command, so
// that the tick arrives just after the command: the tick that was due as a person clicked.
class TickBehindTheNextCommand {
public:
    explicit TickBehindTheNextCommand(VideoPlayerDialog* player) : player_(player)
    {
        player_->Bind(wxEVT_BUTTON, &TickBehindTheNextCommand::OnCommand, this);
        player_->Bind(wxEVT_SLIDER, &TickBehindTheNextCommand::OnCommand, this);
    }
    ~TickBehindTheNextCommand()
    {
        player_->Unbind(wxEVT_BUTTON, &TickBehindTheNextCommand::OnCommand, this);
        player_->Unbind(wxEVT_SLIDER, &TickBehindTheNextCommand::OnCommand, this);
    }
    TickBehindTheNextCommand(const TickBehindTheNextCommand&) = delete;
    TickBehindTheNextCommand& operator=(const TickBehindTheNextCommand&) = delete;

    bool queued = false;

private:
    void OnCommand(wxCommandEvent& event)
    {
        if (!queued) {
            queued = true;
            player_->GetEventHandler()->QueueEvent(new wxTimerEvent(player_->playTimer));
        }
        event.Skip();  // the player handles the command first
    }

    VideoPlayerDialog* player_;
};

// A shown receiver with a player (hidden, as the main window makes it), destroyed at the end.
class PlayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        receiver = new ReceiverFrame;
        receiver->Show();
        player = new VideoPlayerDialog(receiver, "Video Player");
        Pump();
    }
    void TearDown() override
    {
        receiver->Destroy();  // destroys the player with it
        Pump();
    }

    // Loads and shows the player the way the main window does.
    void Open(const std::string& path)
    {
        ASSERT_TRUE(player->LoadVideo(wxString::FromUTF8(path)));
        player->Centre();
        player->Show();
        ASSERT_TRUE(WaitFor([&] { return player->IsShownOnScreen(); }));
        Pump(60);
    }

    // A real click into the middle of a control.
    void Click(wxWindow* control)
    {
        const wxSize size = control->GetClientSize();
        RealMoveTo(control, size.x / 2, size.y / 2);
        RealLeftDown();
        RealLeftUp();
        SyncWithServer();
    }

    void MoveSlider(int value)
    {
        player->frameSlider->SetValue(value);
        wxCommandEvent event(wxEVT_SLIDER, player->frameSlider->GetId());
        event.SetEventObject(player->frameSlider);
        event.SetInt(player->frameSlider->GetValue());
        player->frameSlider->GetEventHandler()->ProcessEvent(event);
    }

    std::string Label() const { return player->frameLabel->GetLabel().utf8_string(); }

    ReceiverFrame* receiver = nullptr;
    VideoPlayerDialog* player = nullptr;
};

// ---- Construction --------------------------------------------------------------------------

TEST_F(PlayerTest, BuiltHiddenWithItsControlsAndAnEmptyPicture)
{
    EXPECT_FALSE(player->IsShown());
    EXPECT_EQ(player->GetTitle(), "Video Player");
    EXPECT_EQ(player->GetSize(), wxSize(900, 700));
    EXPECT_EQ(player->GetWindowStyleFlag() & (wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER),
              wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER);
    EXPECT_EQ(player->GetParent(), receiver);
    const std::pair<MyXIcns*, int> buttons[] = {{player->playButton, 6001},     {player->stopButton, 6002},
                                                {player->stepBackButton, 6003}, {player->stepForwardButton, 5106},
                                                {player->snapButton, 666},      {player->trackButton, 667}};
    for (const auto& [button, id] : buttons) {
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetId(), id);
        EXPECT_EQ(button->GetSize(), wxSize(25, 25));
        EXPECT_TRUE(button->label.empty());
        EXPECT_TRUE(button->icon.IsOk()) << id;
    }
    EXPECT_EQ(Label(), "Frame 0 / 0");
    EXPECT_EQ(player->playTimer.GetId(), 6005);
    EXPECT_FALSE(player->playing);
    EXPECT_EQ(player->frameBitmap, nullptr);

    // Shown without a video: black with "No video frame" in white at the top left.
    player->Show();
    ASSERT_TRUE(WaitFor([&] { return player->IsShownOnScreen(); }));
    Pump(100);
    const wxImage shot = CaptureWindow(player->canvas);
    EXPECT_GE(player->canvas->GetClientSize().x, 640);
    EXPECT_GE(player->canvas->GetClientSize().y, 360);
    EXPECT_TRUE(AnyPixelNear(shot, wxRect(16, 16, 100, 16), *wxWHITE, 40));
    EXPECT_TRUE(AllPixelsAre(shot, wxRect(0, 0, 12, 12), *wxBLACK));
    EXPECT_TRUE(AllPixelsAre(shot, wxRect(200, 60, 300, 200), *wxBLACK));

    // The buttons do nothing harmful without a video.
    for (MyXIcns* button : {player->playButton, player->stopButton, player->stepBackButton, player->stepForwardButton})
        Click(button);
    EXPECT_FALSE(player->playing);
    EXPECT_FALSE(player->playTimer.IsRunning());
    Click(player->snapButton);
    ASSERT_EQ(receiver->snaps.size(), 1u);
    EXPECT_EQ(receiver->snaps[0], nullptr);  // a snapshot without a frame hands over null
}

// ---- Opening, timer, play and pause ---------------------------------------------------------

TEST_F(PlayerTest, OpensAtTheFirstFrameWithLabelSliderAndPicture)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    EXPECT_EQ(Label(), "Frame 0 / 30");
    EXPECT_TRUE(player->frameSlider->IsEnabled());
    EXPECT_EQ(player->frameSlider->GetMin(), 0);
    EXPECT_EQ(player->frameSlider->GetMax(), 29);
    EXPECT_EQ(player->frameSlider->GetValue(), 0);
    ASSERT_NE(player->frameBitmap, nullptr);
    EXPECT_EQ(player->frameBitmap->GetWidth(), 64);
    EXPECT_EQ(player->frameBitmap->GetHeight(), 48);
    EXPECT_EQ(ShownIndex(player->video), 0);
    // The picture on screen is frame 0's colour (red 0, green 0, blue 40).
    const wxImage shot = CaptureWindow(player->canvas);
    const wxSize area = player->canvas->GetClientSize();
    EXPECT_LE(ColourDistance(PixelOf(shot, area.x / 2, area.y / 2), wxColour(0, 0, 40)), 6);
}

TEST_F(PlayerTest, TimerIntervalFollowsTheFrameRate)
{
    const std::pair<double, int> table[] = {{25.0, 40}, {30000.0 / 1001, 33}, {30.0, 33},      {2000.0, 1}, {5000.0, 1},
                                            {1e9, 1},   {1.0, 1000},          {1e-9, INT_MAX}, {0.0, 40},   {-5.0, 40},
                                            {NAN, 40},  {INFINITY, 40}};
    for (const auto& [fps, ms] : table)
        EXPECT_EQ(VideoPlayerDialog::PlaybackInterval(fps), ms) << fps;

    for (const auto& [rate, ms] : {std::pair<const char*, int>{"25", 40}, {"30000/1001", 33}}) {
        SCOPED_TRACE(rate);
        const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", rate, 64, 48, 30));
        ASSERT_FALSE(path.empty());
        Open(path);
        PlaybackHold hold(player, 0);
        Click(player->playButton);
        EXPECT_TRUE(player->playing);
        EXPECT_TRUE(player->playTimer.IsRunning());
        EXPECT_EQ(player->playTimer.GetInterval(), ms);
        ASSERT_TRUE(hold.Reached());
        Click(player->playButton);
        EXPECT_FALSE(player->playing);
        EXPECT_FALSE(player->playTimer.IsRunning());
    }
}

// Unevenly spaced video plays at its own pace: once the frame table is there (taken when it is
// read, while the first frame is shown), frames that come closer than the average rate are
// numbered one after another, and each stays for its own time. A photograph of the window is
// kept as <build>/video_player_variable_rate.png.
TEST_F(PlayerTest, UnevenlySpacedVideoPlaysAtItsOwnPace)
{
    // A screen recording through mpdecimate: frames a thirtieth of a second apart where the
    // picture moves, up to 1.5 s apart where it stood still; 134 frames, 10.7 a second on average.
    std::string error;
    const std::string path = referencemedia::MpdecimateMp4(&error);
    ASSERT_FALSE(path.empty()) << error;
    const referencemedia::StreamTimes times = referencemedia::FramePresentationTimes(path, &error);
    ASSERT_TRUE(times.ok) << error;
    const std::vector<double> seconds = times.Seconds();
    ASSERT_EQ(seconds.size(), 134u);
    // The frame before the shortest step and the frame before the longest.
    size_t shortest = 0, longest = 0;
    for (size_t k = 1; k + 1 < seconds.size(); ++k) {
        const double step = seconds[k + 1] - seconds[k];
        if (step < seconds[shortest + 1] - seconds[shortest])
            shortest = k;
        if (step > seconds[longest + 1] - seconds[longest])
            longest = k;
    }
    Open(path);
    ASSERT_TRUE(WaitFor([&] { return player->video.HasFrameTable(); }, kPlaybackTimeOutMs));
    EXPECT_EQ(Label(), "Frame 0 / 134");
    EXPECT_EQ(player->frameSlider->GetMax(), 133);
    for (const size_t frame : {shortest, longest}) {
        SCOPED_TRACE(frame);
        const int interval = int(std::lround(1000.0 * (seconds[frame + 1] - seconds[frame])));
        MoveSlider(int(frame) - 1);
        PlaybackHold hold(player, std::int64_t(frame));
        Click(player->playButton);
        ASSERT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
        EXPECT_EQ(player->playTimer.GetInterval(), interval);
        EXPECT_EQ(Label(), "Frame " + std::to_string(frame) + " / 134");
        Click(player->playButton);
        EXPECT_FALSE(player->playing);
    }
    EXPECT_EQ(std::lround(1000.0 * (seconds[shortest + 1] - seconds[shortest])), 33);
    EXPECT_GT(std::lround(1000.0 * (seconds[longest + 1] - seconds[longest])), 1000);
    Pump(100);
    EXPECT_TRUE(SavePng(CaptureWindow(player), std::string(TESSAVANT_BIN_DIR) + "/../video_player_variable_rate.png"));
}

TEST_F(PlayerTest, PlayTwicePausesAndPlayAtTheEndRestarts)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    EXPECT_EQ(player->playButton->GetLabel(), "Play");
    {
        PlaybackHold hold(player, 3);
        Click(player->playButton);
        EXPECT_TRUE(player->playing);
        EXPECT_EQ(player->playButton->GetLabel(), "Pause");
        ASSERT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
        Click(player->playButton);
        EXPECT_FALSE(player->playing);
        EXPECT_FALSE(player->playTimer.IsRunning());
        EXPECT_EQ(player->playButton->GetLabel(), "Play");
        Pump(200);
        EXPECT_EQ(hold.late, 0);  // the timer ticks no more
    }
    EXPECT_EQ(player->video.currentFrame, 3);
    EXPECT_EQ(Label(), "Frame 3 / 30");
    EXPECT_EQ(player->frameSlider->GetValue(), 3);
    EXPECT_EQ(ShownIndex(player->video), 3);

    // Playing on runs to the end and stops there by itself, on the last frame.
    Click(player->playButton);
    ASSERT_TRUE(WaitFor([&] { return !player->playing; }, kPlaybackTimeOutMs));
    EXPECT_TRUE(player->video.atEnd);
    EXPECT_FALSE(player->playTimer.IsRunning());
    EXPECT_EQ(player->video.currentFrame, 29);
    EXPECT_EQ(Label(), "Frame 29 / 30");
    // Play after the end starts again from frame 0.
    PlaybackHold hold(player, 2);
    Click(player->playButton);
    EXPECT_TRUE(player->playing);
    EXPECT_FALSE(player->video.atEnd);
    ASSERT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
    EXPECT_EQ(ShownIndex(player->video), 2);
    Click(player->stopButton);
    EXPECT_FALSE(player->playing);
    EXPECT_EQ(player->video.currentFrame, 0);
    EXPECT_EQ(ShownIndex(player->video), 0);
}

// A tick of the playback timer that was already queued when a command stopped playback comes
// after the command: the player stays on the frame the command left it at (paused, stopped,
// stepped back or forward, scrubbed) and decodes nothing more.
TEST_F(PlayerTest, TickQueuedAsPlaybackStopsShowsNoFurtherFrame)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    struct Case {
        const char* command;
        std::function<void()> give;
        std::int64_t frame;  // where the command leaves the player, playing from frame 5
    } cases[] = {
        {"pause", [&] { Click(player->playButton); }, 5},
        {"stop", [&] { Click(player->stopButton); }, 0},
        {"step back", [&] { Click(player->stepBackButton); }, 4},
        {"step forward", [&] { Click(player->stepForwardButton); }, 6},
        {"slider", [&] { MoveSlider(20); }, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        MoveSlider(0);
        PlaybackHold hold(player, 5);
        Click(player->playButton);
        ASSERT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
        TickBehindTheNextCommand tick(player);
        c.give();
        ASSERT_TRUE(tick.queued);
        ASSERT_TRUE(WaitFor([&] { return hold.late > 0; }, kPlaybackTimeOutMs)) << "the queued tick never came";
        Pump(50);
        EXPECT_FALSE(player->playing);
        EXPECT_FALSE(player->playTimer.IsRunning());
        EXPECT_EQ(player->video.currentFrame, c.frame);
        EXPECT_EQ(ShownIndex(player->video), c.frame);
        EXPECT_EQ(Label(), "Frame " + std::to_string(c.frame) + " / 30");
        EXPECT_EQ(player->frameSlider->GetValue(), c.frame);
        EXPECT_EQ(hold.late, 1);  // the queued tick, and no tick of the timer
    }
}

// Play on the last frame starts again from frame 0, however the player came to stand there:
// after playback met the end, and also before the decoder has met it: paused by a click that
// came as the last frame was shown, scrubbed or stepped to it. A video whose only frame is
// its first plays that frame and stops (no endless restarting).
TEST_F(PlayerTest, PlayOnTheLastFrameStartsAgainFromFrameZero)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    struct Case {
        const char* how;
        std::function<void()> reachLastFrame;
    } cases[] = {
        {"playback met the end",
         [&] {
             MoveSlider(26);
             Click(player->playButton);
             WaitFor([&] { return !player->playing; }, kPlaybackTimeOutMs);
         }},
        {"paused as the last frame was shown",
         [&] {
             MoveSlider(26);
             PlaybackHold hold(player, 29);
             Click(player->playButton);
             EXPECT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
             Click(player->playButton);
         }},
        {"slider", [&] { MoveSlider(29); }},
        {"step forward",
         [&] {
             MoveSlider(28);
             Click(player->stepForwardButton);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.reachLastFrame();
        ASSERT_FALSE(player->playing);
        ASSERT_EQ(player->video.currentFrame, 29);
        PlaybackHold hold(player, 2);
        Click(player->playButton);
        if (!hold.Reached()) {
            ADD_FAILURE() << "stopped at frame " << player->video.currentFrame;
            continue;
        }
        EXPECT_EQ(ShownIndex(player->video), 2);
        EXPECT_EQ(Label(), "Frame 2 / 30");
        EXPECT_EQ(player->playButton->GetLabel(), "Pause");
        EXPECT_FALSE(player->video.atEnd);
        Click(player->playButton);
        EXPECT_FALSE(player->playing);
    }

    const std::string single = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 1));
    ASSERT_FALSE(single.empty());
    Open(single);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Click(player->playButton);
        ASSERT_TRUE(WaitFor([&] { return !player->playing; }, kPlaybackTimeOutMs));
        EXPECT_TRUE(player->video.atEnd);
        EXPECT_EQ(ShownIndex(player->video), 0);
        EXPECT_EQ(Label(), "Frame 0 / 1");
    }
}

// ---- Stepping and the slider ---------------------------------------------------------------

TEST_F(PlayerTest, StepsAndSliderStayInRange)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    // Step back at the first frame shows the first frame again.
    Click(player->stepBackButton);
    EXPECT_EQ(player->video.currentFrame, 0);
    EXPECT_EQ(ShownIndex(player->video), 0);
    Click(player->stepForwardButton);
    Click(player->stepForwardButton);
    EXPECT_EQ(player->video.currentFrame, 2);
    EXPECT_EQ(ShownIndex(player->video), 2);
    EXPECT_EQ(Label(), "Frame 2 / 30");
    Click(player->stepBackButton);
    EXPECT_EQ(player->video.currentFrame, 1);
    EXPECT_EQ(ShownIndex(player->video), 1);

    // The slider at its maximum shows the last frame.
    MoveSlider(player->frameSlider->GetMax());
    EXPECT_EQ(player->video.currentFrame, 29);
    EXPECT_EQ(ShownIndex(player->video), 29);
    EXPECT_EQ(Label(), "Frame 29 / 30");
    // Step forward at the last frame stays there.
    Click(player->stepForwardButton);
    Click(player->stepForwardButton);
    EXPECT_EQ(player->video.currentFrame, 29);
    EXPECT_EQ(ShownIndex(player->video), 29);
    EXPECT_EQ(player->frameSlider->GetValue(), 29);
    // The slider in the middle and at its minimum.
    MoveSlider(13);
    EXPECT_EQ(ShownIndex(player->video), 13);
    EXPECT_EQ(Label(), "Frame 13 / 30");
    MoveSlider(player->frameSlider->GetMin());
    EXPECT_EQ(ShownIndex(player->video), 0);
    // Moving the slider stops playback.
    PlaybackHold hold(player, 2);
    Click(player->playButton);
    ASSERT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
    MoveSlider(20);
    EXPECT_FALSE(player->playing);
    EXPECT_FALSE(player->playTimer.IsRunning());
    EXPECT_EQ(ShownIndex(player->video), 20);
}

// A stream whose first timestamp is 2 s starts at frame 50: the slider runs 50 ... 79 and
// both ends are reached; Stop goes back to frame 50.
TEST_F(PlayerTest, StreamStartingAtTwoSecondsReachesItsFirstAndLastFrames)
{
    IndexedClip clip = IndexedClipOf("libx264", "mp4", "25", 64, 48, 30);
    clip.startSeconds = 2.0;
    const std::string path = MadeClip(clip);
    ASSERT_FALSE(path.empty());
    Open(path);
    EXPECT_EQ(Label(), "Frame 50 / 30");
    EXPECT_EQ(player->frameSlider->GetMin(), 50);
    EXPECT_EQ(player->frameSlider->GetMax(), 79);
    EXPECT_EQ(player->frameSlider->GetValue(), 50);
    MoveSlider(79);
    EXPECT_EQ(player->video.currentFrame, 79);
    EXPECT_EQ(ShownIndex(player->video), 29);
    MoveSlider(50);
    EXPECT_EQ(player->video.currentFrame, 50);
    EXPECT_EQ(ShownIndex(player->video), 0);
    MoveSlider(60);
    Click(player->stepBackButton);
    EXPECT_EQ(player->video.currentFrame, 59);
    Click(player->stopButton);
    EXPECT_EQ(player->video.currentFrame, 50);
    EXPECT_EQ(ShownIndex(player->video), 0);
    EXPECT_EQ(player->frameSlider->GetValue(), 50);
}

// Slider ranges: first ... first + count - 1, clamped to int; fewer than two frames make no
// usable range (GTK shows an empty range as 0 ... 1).
TEST(FrameSliderRange, FromFirstFrameAndCountClampedToInt)
{
    struct Case {
        std::int64_t first, count;
        int minimum, maximum;
        bool usable;
    } cases[] = {
        {0, 30, 0, 29, true},
        {50, 30, 50, 79, true},
        {0, 0, 0, 0, false},
        {0, 1, 0, 0, false},
        {7, -4, 7, 7, false},
        {0, INT64_MAX, 0, INT_MAX, true},
        {INT64_MAX - 3, INT64_MAX, INT_MAX, INT_MAX, false},
        {-20, 10, -20, -11, true},
        {std::int64_t(INT_MAX) - 5, 100, INT_MAX - 5, INT_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.count);
        const FrameSliderRange r = FrameSliderRangeFor(c.first, c.count);
        EXPECT_EQ(r.minimum, c.minimum);
        EXPECT_EQ(r.maximum, c.maximum);
        EXPECT_EQ(r.usable, c.usable);
    }
}

// A raw H.264 stream states no frame count: the slider is disabled, the label counts 0.
TEST_F(PlayerTest, VideoWithoutAFrameCountDisablesTheSlider)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "h264", "25", 64, 48, 20));
    ASSERT_FALSE(path.empty());
    Open(path);
    EXPECT_EQ(Label(), "Frame 0 / 0");
    EXPECT_FALSE(player->frameSlider->IsEnabled());
    Click(player->stepForwardButton);
    EXPECT_EQ(ShownIndex(player->video), 1);
    EXPECT_FALSE(player->frameSlider->IsEnabled());
}

// A file that is not a video: LoadVideo fails, the picture is empty, the counter is reset.
TEST_F(PlayerTest, FailedOpenLeavesAnEmptyClosedPlayer)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    MoveSlider(10);
    videotest::TempDir dir;
    videotest::WriteText(dir.File("notes.mp4"), "not a video\n");
    videotest::LogCatcher log;
    EXPECT_FALSE(player->LoadVideo(wxString::FromUTF8(dir.File("notes.mp4"))));
    EXPECT_TRUE(log.Has(wxLOG_Error, "avformat_open_input failed: \"" + dir.File("notes.mp4") +
                                         "\": Invalid data found when processing input."))
        << log.All();
    EXPECT_FALSE(player->video.loaded);
    EXPECT_EQ(player->frameBitmap, nullptr);
    EXPECT_EQ(Label(), "Frame 0 / 0");
    EXPECT_FALSE(player->frameSlider->IsEnabled());
    Click(player->playButton);
    EXPECT_FALSE(player->playing);
}

// ---- Frame hand-over -----------------------------------------------------------------------

// The snapshot's bitmap, pixel by pixel: the decoder's frame (top row first, RGB) must be
// FreeImage's bottom-up BGR picture of the same size.
void ExpectSameFrame(FIBITMAP* bitmap, const VideoDecoder& video)
{
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(FreeImage_GetBPP(bitmap), 24u);
    ASSERT_EQ(FreeImage_GetWidth(bitmap), unsigned(video.frameWidth));
    ASSERT_EQ(FreeImage_GetHeight(bitmap), unsigned(video.frameHeight));
    const int w = video.frameWidth, h = video.frameHeight;
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, h - 1 - y);
        const std::uint8_t* row = video.frameBuffer.data() + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x) {
            if (line[3 * x + FI_RGBA_RED] != row[3 * x] || line[3 * x + FI_RGBA_GREEN] != row[3 * x + 1] ||
                line[3 * x + FI_RGBA_BLUE] != row[3 * x + 2])
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(PlayerTest, SnapHandsTheShownFrameToTheParentPixelByPixel)
{
    std::string error;
    const std::string path = testmedia::AstronautClip(false, &error);
    ASSERT_FALSE(path.empty()) << error;
    Open(path);
    MoveSlider(20);
    ASSERT_EQ(player->video.currentFrame, 20);
    Click(player->snapButton);
    ASSERT_EQ(receiver->snaps.size(), 1u);
    EXPECT_EQ(receiver->snapObjects[0], player);
    ExpectSameFrame(receiver->snaps[0], player->video);
    // The picture is upright: the astronaut's helmet/suit (bright) is at the bottom of the
    // frame and dark space is at its top-left; FreeImage's scanline 0 is the bottom row.
    FIBITMAP* snap = receiver->snaps[0];
    const BYTE* bottom = FreeImage_GetScanLine(snap, 2);
    const BYTE* top = FreeImage_GetScanLine(snap, 381);
    EXPECT_LT(top[3 * 4 + FI_RGBA_GREEN], 60);
    EXPECT_GT(int(bottom[3 * 200 + FI_RGBA_RED]) + bottom[3 * 200 + FI_RGBA_GREEN] + bottom[3 * 200 + FI_RGBA_BLUE],
              3 * 60);

    // A second snap of the next frame is a new bitmap, owned by the receiver as well.
    Click(player->stepForwardButton);
    Click(player->snapButton);
    ASSERT_EQ(receiver->snaps.size(), 2u);
    EXPECT_NE(receiver->snaps[1], receiver->snaps[0]);
    ExpectSameFrame(receiver->snaps[1], player->video);
}

// A player without a parent has nobody to hand a snapshot to: it releases the bitmap itself
// (the sanitizer build sees the leak otherwise).
TEST(VideoPlayer, SnapWithoutReceiverReleasesTheBitmap)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 10));
    ASSERT_FALSE(path.empty());
    auto* player = new VideoPlayerDialog(nullptr);
    ASSERT_TRUE(player->LoadVideo(wxString::FromUTF8(path)));
    wxCommandEvent press(wxEVT_BUTTON, kSnapEventId);
    player->GetEventHandler()->ProcessEvent(press);
    player->Destroy();
    Pump();
}

TEST_F(PlayerTest, TrackStopsPlaybackAndStartsAtTheFrameShown)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    std::int64_t frameAtRequest = -1;
    std::string labelAtRequest;
    bool playingAtRequest = true, timerAtRequest = true;
    receiver->onTrack = [&](VideoPlayerDialog* p) {
        ASSERT_EQ(p, player);
        playingAtRequest = p->playing;
        timerAtRequest = p->playTimer.IsRunning();
        frameAtRequest = p->video.currentFrame;
        labelAtRequest = Label();
        // A tick that was due as the track button was pressed, then the file dialog's modal
        // loop: events go on being processed while it is open.
        p->GetEventHandler()->QueueEvent(new wxTimerEvent(p->playTimer));
        Pump(300);
        EXPECT_EQ(p->video.currentFrame, frameAtRequest);
    };
    PlaybackHold hold(player, 4);
    Click(player->playButton);
    ASSERT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
    Click(player->trackButton);
    EXPECT_EQ(receiver->trackRequests, 1);
    EXPECT_EQ(receiver->trackObject, player);
    EXPECT_FALSE(playingAtRequest);
    EXPECT_FALSE(timerAtRequest);
    EXPECT_EQ(frameAtRequest, 4);
    EXPECT_EQ(hold.late, 1);  // the queued tick came, and no tick of the timer
    EXPECT_EQ(labelAtRequest, "Frame " + std::to_string(frameAtRequest) + " / 30");
    EXPECT_EQ(ShownIndex(player->video), frameAtRequest);
    EXPECT_EQ(player->playButton->GetLabel(), "Play");
    // The button's own press went no further than the player.
    EXPECT_TRUE(receiver->snaps.empty());
}

// The track button runs the real tracking export from the frame shown: the MDD file starts at
// that frame and holds every frame to the end; the player shows each frame as it goes.
TEST_F(PlayerTest, TrackRunsTheTrackingExportOverTheRestOfTheVideo)
{
    std::string error;
    tracktest::FaceClip faceClip;
    faceClip.frames = 12;
    const std::string path = tracktest::MakeFaceClip(faceClip, &error);
    ASSERT_FALSE(path.empty()) << error;
    Open(path);
    MoveSlider(5);
    ASSERT_EQ(player->video.currentFrame, 5);

    videotest::TempDir dir;
    testsupport::RecordingUi ui;
    ui.savePath = dir.File("take.mov");
    tracktest::LogCatcher records{tracktest::LogCatcher::kSinksOnly};
    VideoPipelineSetup pipelineSetup;
    pipelineSetup.log = records.Sink();
    VideoFacePipeline pipeline(pipelineSetup);
    TrackVideoSettings settings;
    settings.log = records.Sink();
    TrackVideoFigures stats;
    std::vector<std::string> labels;
    int repaints = 0;
    player->canvas->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++repaints;
        event.Skip();
    });
    player->frameLabel->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        labels.push_back(Label());
        event.Skip();
    });
    CommandReport report;
    receiver->onTrack = [&](VideoPlayerDialog* p) {
        report = tracktest::Track({}, p->video, pipeline, settings, ui, &stats);
    };
    Click(player->trackButton);
    ASSERT_EQ(receiver->trackRequests, 1);
    EXPECT_EQ(stats.failure, "") << records.All();
    EXPECT_EQ(report.outcome, CommandReport::Outcome::Done);
    EXPECT_EQ(stats.firstFrame, 5);
    EXPECT_EQ(stats.framesRead, 7);
    ASSERT_TRUE(stats.written) << stats.writeError;
    const tracktest::MddFile mdd = tracktest::ReadMdd(dir.File("take.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    EXPECT_EQ(mdd.frames, 7);
    ASSERT_FALSE(mdd.times.empty());
    EXPECT_NEAR(mdd.times.front(), 5 / 25.0, 1e-6);
    // The player followed: it stands on the last frame with the counter on it.
    EXPECT_TRUE(player->video.atEnd);
    EXPECT_EQ(player->video.currentFrame, 11);
    EXPECT_EQ(Label(), "Frame 11 / 12");
    EXPECT_EQ(player->frameSlider->GetValue(), 11);
    EXPECT_GE(repaints, 6);  // every frame decoded was painted at once
}

// ---- Closing -------------------------------------------------------------------------------

TEST_F(PlayerTest, ClosingWhilePlayingStopsTheTimerAndHides)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    {
        PlaybackHold hold(player, 2);
        Click(player->playButton);
        ASSERT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
        ASSERT_TRUE(player->playTimer.IsRunning());
        EXPECT_TRUE(player->Close());
        Pump(100);
        EXPECT_EQ(hold.late, 0);
    }
    EXPECT_FALSE(player->playTimer.IsRunning());
    EXPECT_FALSE(player->playing);
    EXPECT_FALSE(player->IsShown());
    EXPECT_FALSE(player->video.loaded);
    EXPECT_EQ(player->frameBitmap, nullptr);
    EXPECT_TRUE(player->video.frameBuffer.empty());

    // The same player serves the next video, from its first frame and stopped.
    const std::string other = MadeClip(IndexedClipOf("mpeg4", "mkv", "30", 64, 48, 30));
    ASSERT_FALSE(other.empty());
    Open(other);
    EXPECT_EQ(Label(), "Frame 0 / 30");
    EXPECT_EQ(player->playButton->GetLabel(), "Play");
    EXPECT_EQ(ShownIndex(player->video), 0);
    EXPECT_FALSE(player->playing);
}

// ---- The picture ---------------------------------------------------------------------------

// A bitmap with a distinct colour in each quadrant, to find where and how it was drawn.
wxBitmap QuadrantBitmap(int w, int h)
{
    wxImage image(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, lower = y >= h / 2;
            image.SetRGB(x, y, right ? 230 : 30, lower ? 200 : 60, lower == right ? 210 : 20);
        }
    }
    return wxBitmap(image);
}

// The bounding box of the pixels that are not black.
wxRect PictureBox(const wxImage& image)
{
    int left = image.GetWidth(), top = image.GetHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            if (image.GetRed(x, y) > 8 || image.GetGreen(x, y) > 8 || image.GetBlue(x, y) > 8) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? wxRect() : wxRect(left, top, right - left + 1, bottom - top + 1);
}

TEST(VideoCanvasDrawing, ScalesUpToFourTimesAndCentres)
{
    struct Case {
        wxSize area, bitmap;
        wxRect drawn;
    } cases[] = {
        {{1920, 1080}, {320, 240}, {320, 60, 1280, 960}},  // enlarged four times at most
        {{640, 360}, {1920, 1080}, {0, 0, 640, 360}},      // a third, filling the area
        {{800, 300}, {100, 100}, {250, 0, 300, 300}},      // height-limited, centred sideways
        {{300, 800}, {100, 100}, {0, 250, 300, 300}},      // width-limited, centred vertically
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitmap.x << "x" << c.bitmap.y << " in " << c.area.x << "x" << c.area.y);
        const wxBitmap bitmap = QuadrantBitmap(c.bitmap.x, c.bitmap.y);
        const wxImage drawn = DrawToImage(
            c.area, [&](wxDC& dc) { DrawVideoFrame(dc, c.area, &bitmap); }, *wxRED);
        const wxRect box = PictureBox(drawn);
        EXPECT_NEAR(box.x, c.drawn.x, 1);
        EXPECT_NEAR(box.y, c.drawn.y, 1);
        EXPECT_NEAR(box.width, c.drawn.width, 2);
        EXPECT_NEAR(box.height, c.drawn.height, 2);
        // Upright and not mirrored: the quadrants' colours where they belong.
        const int cx = c.drawn.x + c.drawn.width / 4, cy = c.drawn.y + c.drawn.height / 4;
        EXPECT_LE(ColourDistance(PixelOf(drawn, cx, cy), wxColour(30, 60, 210)), 4);
        EXPECT_LE(ColourDistance(PixelOf(drawn, cx + c.drawn.width / 2, cy), wxColour(230, 60, 20)), 4);
        EXPECT_LE(ColourDistance(PixelOf(drawn, cx, cy + c.drawn.height / 2), wxColour(30, 200, 20)), 4);
        EXPECT_LE(
            ColourDistance(PixelOf(drawn, cx + c.drawn.width / 2, cy + c.drawn.height / 2), wxColour(230, 200, 210)),
            4);
    }
}

TEST(VideoCanvasDrawing, EmptyAreaAndNoFrame)
{
    const wxBitmap bitmap = QuadrantBitmap(32, 24);
    // An area with a side of 0 is only cleared (no scale of 0, no division by zero).
    for (const wxSize area : {wxSize(0, 100), wxSize(100, 0), wxSize(0, 0)}) {
        const wxImage drawn = DrawToImage(
            wxSize(100, 100), [&](wxDC& dc) { DrawVideoFrame(dc, area, &bitmap); }, *wxRED);
        EXPECT_TRUE(AllPixelsAre(drawn, wxRect(0, 0, 100, 100), *wxBLACK));
    }
    // No frame: black with white text at (16, 16).
    const wxImage empty = DrawToImage(
        wxSize(300, 100), [&](wxDC& dc) { DrawVideoFrame(dc, wxSize(300, 100), nullptr); }, *wxRED);
    const wxRect text = PictureBox(empty);
    EXPECT_GE(text.x, 16);
    EXPECT_GE(text.y, 16);
    EXPECT_LT(text.x, 24);
    EXPECT_GT(text.width, 50);
    EXPECT_TRUE(AnyPixelNear(empty, text, *wxWHITE, 30));
    EXPECT_TRUE(AllPixelsAre(empty, wxRect(0, 0, 300, 14), *wxBLACK));
}

// In the real window: a 320 x 240 frame in a picture area of at least 1280 x 960 is drawn
// four times larger, centred.
TEST_F(PlayerTest, SmallFrameIsDrawnFourTimesLargerAndCentred)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 320, 240, 5));
    ASSERT_FALSE(path.empty());
    player->SetSize(wxSize(1340, 1120));
    Open(path);
    player->Move(0, 0);
    Pump(100);
    const wxSize area = player->canvas->GetClientSize();
    ASSERT_GE(area.x, 1280) << "dialog " << player->GetSize().x << "x" << player->GetSize().y;
    ASSERT_GE(area.y, 960) << "dialog " << player->GetSize().x << "x" << player->GetSize().y;
    const wxImage shot = CaptureWindow(player->canvas);
    const wxRect box = PictureBox(shot);
    EXPECT_NEAR(box.width, 1280, 2);
    EXPECT_NEAR(box.height, 960, 2);
    // The offset is placed in the scaled coordinates (whole units of 4 pixels), so the
    // picture sits up to 3 pixels left of or above the exact centre.
    EXPECT_LE(box.x, (area.x - 1280) / 2);
    EXPECT_GT(box.x, (area.x - 1280) / 2 - 4);
    EXPECT_LE(box.y, (area.y - 960) / 2);
    EXPECT_GT(box.y, (area.y - 960) / 2 - 4);
}

// The player showing a frame of a real clip, photographed from the screen.
TEST_F(PlayerTest, ScreenshotOfTheAstronautClip)
{
    std::string error;
    const std::string path = testmedia::AstronautClip(false, &error);
    ASSERT_FALSE(path.empty()) << error;
    Open(path);
    MoveSlider(24);
    Pump(150);
    const wxImage shot = CaptureWindow(player);
    const std::string file = std::string(TESSAVANT_BIN_DIR) + "/../video_player_screenshot.png";
    EXPECT_TRUE(SavePng(shot, file)) << file;
    // The frame fills the picture area's height (384 scaled to the area), centred.
    const wxImage picture = CaptureWindow(player->canvas);
    const wxSize area = player->canvas->GetClientSize();
    const wxRect box = PictureBox(picture);
    EXPECT_NEAR(box.height, area.y, 2);
    EXPECT_NEAR(box.x + box.width / 2, area.x / 2, 2);
    EXPECT_EQ(Label(), "Frame 24 / 48");
}

// ---- Awkward sizes and damaged videos ---------------------------------------------------------

// A 360 x 288 clip (a common camera size whose rows are no multiple of the converter's vector
// width) opens, plays (held at frame 12, then paused there) and shows the right frame; a
// photograph of the window is kept as <build>/video_player_360x288.png.
TEST_F(PlayerTest, Plays360By288Videos)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 360, 288, 30));
    ASSERT_FALSE(path.empty());
    Open(path);
    EXPECT_EQ(Label(), "Frame 0 / 30");
    PlaybackHold hold(player, 12);
    Click(player->playButton);
    ASSERT_TRUE(hold.Reached()) << "stopped at frame " << player->video.currentFrame;
    Click(player->playButton);
    EXPECT_FALSE(player->playing);
    EXPECT_FALSE(player->playTimer.IsRunning());
    const std::int64_t shown = player->video.currentFrame;
    EXPECT_EQ(shown, 12);
    EXPECT_EQ(ShownIndex(player->video), shown);
    EXPECT_EQ(Label(), "Frame 12 / 30");
    Pump(100);
    EXPECT_EQ(hold.late, 0);  // paused: the timer ticks no more
    // The picture on screen is that frame's colour, up to its bottom right corner.
    const wxImage picture = CaptureWindow(player->canvas);
    const wxSize area = player->canvas->GetClientSize();
    const wxColour expected(int(shown % 32) * 8, int(shown / 32) * 64, 40);
    EXPECT_LE(ColourDistance(PixelOf(picture, area.x / 2, area.y / 2), expected), 8);
    const wxRect box = PictureBox(picture);
    EXPECT_NEAR(box.height, area.y, 2);
    EXPECT_LE(ColourDistance(PixelOf(picture, box.GetRight() - 1, box.GetBottom() - 1), expected), 8);
    EXPECT_TRUE(SavePng(CaptureWindow(player), std::string(TESSAVANT_BIN_DIR) + "/../video_player_360x288.png"));
}

// A video whose key frames 10 to 15 declare frames over the size limit: playback goes on past
// them to the end, the picture holding frame 9 until frame 16 comes, and the counter says how
// many frames could not be decoded; seeking into the damage shows the next frame that
// decodes, and a seek back starts the count again. A photograph of the window at the end is
// kept as <build>/video_player_damaged.png.
TEST_F(PlayerTest, PlaysPastFramesThatDoNotDecode)
{
    std::string error;
    const std::string path = testmedia::LaterKeyFramesOverTheSizeLimit(&error);
    ASSERT_FALSE(path.empty()) << error;
    Open(path);
    EXPECT_EQ(Label(), "Frame 0 / 26");
    std::vector<int> shown;
    player->canvas->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        if (shown.empty() || shown.back() != ShownIndex(player->video))
            shown.push_back(ShownIndex(player->video));
        event.Skip();
    });
    Click(player->playButton);
    ASSERT_TRUE(WaitFor([&] { return !player->playing; }, kPlaybackTimeOutMs));
    EXPECT_TRUE(player->video.atEnd);
    EXPECT_EQ(player->video.currentFrame, 25);
    EXPECT_EQ(ShownIndex(player->video), 25);
    EXPECT_EQ(Label(), "Frame 25 / 26 (6 frames could not be decoded)");
    // Frames 10 to 15 never came; the ones around them did.
    for (int k = 10; k <= 15; ++k)
        EXPECT_EQ(std::count(shown.begin(), shown.end(), k), 0) << k;
    for (int k : {9, 16, 25})
        EXPECT_EQ(std::count(shown.begin(), shown.end(), k), 1) << k;
    Pump(100);
    EXPECT_TRUE(SavePng(CaptureWindow(player), std::string(TESSAVANT_BIN_DIR) + "/../video_player_damaged.png"));

    MoveSlider(12);
    EXPECT_EQ(player->video.currentFrame, 16);
    EXPECT_EQ(ShownIndex(player->video), 16);
    MoveSlider(5);
    EXPECT_EQ(ShownIndex(player->video), 5);
    EXPECT_EQ(Label(), "Frame 5 / 26");
    for (int k = 0; k < 5; ++k)
        Click(player->stepForwardButton);
    EXPECT_EQ(ShownIndex(player->video), 16);
    EXPECT_EQ(Label(), "Frame 16 / 26 (6 frames could not be decoded)");
}

// The header of an MPEG-4 AVI declares its 100 frames, but with its index damaged FFmpeg reads
// only the first: once reading has met the end (at the first step forward, or already while the
// first frame was decoded when the decoder's threads wanted more packets first), the counter
// says that 99 frames could not be decoded, and the picture stays on the one frame there is.
TEST_F(PlayerTest, TellsTheFramesThatReadingNeverReaches)
{
    const std::string avi = MadeClip(IndexedClipOf("mpeg4", "avi", "25", 64, 48, 100));
    ASSERT_FALSE(avi.empty());
    std::string error;
    const std::string damaged = testmedia::AviWithDamagedIndex(avi, &error);
    ASSERT_FALSE(damaged.empty()) << error;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        player->video.decoderThreads = threads;
        Open(damaged);
        EXPECT_EQ(Label().rfind("Frame 0 / 100", 0), 0u) << Label();
        Click(player->stepForwardButton);
        EXPECT_TRUE(player->video.atEnd);
        EXPECT_EQ(ShownIndex(player->video), 0);
        EXPECT_EQ(Label(), "Frame 0 / 100 (99 frames could not be decoded)");
    }
}

// The counter follows the video's time. An AVI whose header declares 999 frames over an index
// of 72 shows "/ 72" and plays to its last frame without a loss; an MP4 whose first key frame
// is damaged opens at frame 24 with the 24 frames before it lost, its slider still starting at
// frame 0; a WebM with a stretch zeroed steps over the hole to the frame after it, the counter
// telling the frames lost there. A photograph of the window after the hole is kept as
// <build>/video_player_hole.png.
TEST_F(PlayerTest, CounterFollowsTheVideosTime)
{
    std::string error;
    const std::string avi = MadeClip(IndexedClipOf("mpeg4", "avi", "24", 64, 48, 72));
    ASSERT_FALSE(avi.empty());
    const std::string raised = testmedia::AviDeclaringFrames(avi, 999, &error);
    ASSERT_FALSE(raised.empty()) << error;
    Open(raised);
    EXPECT_EQ(Label(), "Frame 0 / 72");
    EXPECT_EQ(player->frameSlider->GetMax(), 71);
    MoveSlider(70);
    Click(player->stepForwardButton);
    Click(player->stepForwardButton);
    EXPECT_TRUE(player->video.atEnd);
    EXPECT_EQ(ShownIndex(player->video), 71);
    EXPECT_EQ(Label(), "Frame 71 / 72");

    IndexedClip recipe = IndexedClipOf("libx264", "mp4", "25", 64, 48, 72);
    recipe.gop = 24;
    recipe.bFrames = 0;
    const std::string clip = MadeClip(recipe);
    ASSERT_FALSE(clip.empty());
    const std::string damaged = testmedia::DamagedMp4(clip, 0, 0, &error);
    ASSERT_FALSE(damaged.empty()) << error;
    Open(damaged);
    EXPECT_EQ(ShownIndex(player->video), 24);
    EXPECT_EQ(Label(), "Frame 24 / 72 (24 frames could not be decoded)");
    EXPECT_EQ(player->frameSlider->GetMin(), 0);
    EXPECT_EQ(player->frameSlider->GetMax(), 71);

    // Key frames every 10 frames; the hole ends the frames of one and starts again at a later
    // one.
    const std::string source = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 120));
    ASSERT_FALSE(source.empty());
    const std::string webm = testmedia::FfmpegMedia(
        "indexed-vp8", "webm", {"-i", source, "-c:v", "libvpx", "-b:v", "1M", "-g", "10", "-auto-alt-ref", "0"},
        &error);
    ASSERT_FALSE(webm.empty()) << error;
    const long long size = static_cast<long long>(videotest::ReadBytes(webm).size());
    const std::string holed = testmedia::WithBytesZeroed(webm, size * 4 / 10, size / 5, &error);
    ASSERT_FALSE(holed.empty()) << error;
    // Where the hole is: the frames ffprobe decodes of it (one decoding thread), numbered by
    // their times at the clip's 25 frames a second.
    const referencemedia::StreamTimes decoded = referencemedia::FramePresentationTimes(holed, &error);
    ASSERT_TRUE(decoded.ok) << error;
    std::vector<std::int64_t> frames;
    for (const double seconds : decoded.Seconds())
        frames.push_back(std::llround(seconds * 25));
    size_t after = 1;
    while (after < frames.size() && frames[after] == frames[after - 1] + 1)
        ++after;
    ASSERT_LT(after, frames.size()) << "no hole met";
    const int before = int(frames[after - 1]);
    const int next = int(frames[after]);
    Open(holed);
    MoveSlider(before);
    EXPECT_EQ(ShownIndex(player->video), before);
    Click(player->stepForwardButton);
    EXPECT_EQ(ShownIndex(player->video), next);
    EXPECT_EQ(Label(), "Frame " + std::to_string(next) + " / 120 (" + std::to_string(next - before - 1) +
                           " frames could not be decoded)");
    Pump(100);
    EXPECT_TRUE(SavePng(CaptureWindow(player), std::string(TESSAVANT_BIN_DIR) + "/../video_player_hole.png"));
    MoveSlider(119);
    EXPECT_EQ(ShownIndex(player->video), 119);
    EXPECT_EQ(Label(), "Frame 119 / 120");
}

// A transport stream cut short (a recording copied off a camera that stopped part-way): the
// container declares no end, so the frames after the cut cannot be counted. Played past its last
// frame, the counter says the file ends early. A photograph of the window is kept as
// <build>/video_player_cut_short.png.
TEST_F(PlayerTest, AFileCutShortWithoutADeclaredEndIsToldAtItsEnd)
{
    std::string error;
    const std::string whole = referencemedia::LongTransportStream(&error);
    ASSERT_FALSE(whole.empty()) << error;
    const std::string cut =
        testmedia::CutShort(whole, static_cast<long long>(videotest::ReadBytes(whole).size() * 6 / 10), &error);
    ASSERT_FALSE(cut.empty()) << error;
    Open(cut);
    ASSERT_TRUE(WaitFor([&] { return player->video.HasFrameTable(); }, kPlaybackTimeOutMs));
    const std::int64_t last = player->video.firstFrame + player->video.frameCount - 1;
    MoveSlider(int(last));
    EXPECT_EQ(Label().rfind("Frame " + std::to_string(last) + " / ", 0), 0u) << Label();
    EXPECT_EQ(Label().find("ends early"), std::string::npos) << "told before the end: " << Label();
    Click(player->stepForwardButton);
    EXPECT_TRUE(player->video.atEnd);
    EXPECT_TRUE(player->video.endsEarly);
    EXPECT_TRUE(player->video.unreadUncounted);
    const std::string label = Label();
    EXPECT_EQ(label.rfind("Frame " + std::to_string(last) + " / " + std::to_string(player->video.frameCount) + " (", 0),
              0u)
        << label;
    EXPECT_EQ(label.substr(label.size() - std::string("the file ends early)").size()), "the file ends early)") << label;
    Pump(100);
    EXPECT_TRUE(SavePng(CaptureWindow(player), std::string(TESSAVANT_BIN_DIR) + "/../video_player_cut_short.png"));
}

// ---- Videos that declare no length, and phone videos --------------------------------------

// A WebM written live, as a browser's recorder writes it (no duration, no cues): its first frame
// shows at once with "Frame 0 / 0" and the slider disabled; the count of its frames arrives a
// moment later from the counting thread, through the event loop, and the label and slider take
// it. Playing then runs to "Frame 95 / 96", and the slider goes to any frame. A photograph of the
// window is kept as <build>/video_player_live_webm.png.
TEST_F(PlayerTest, VideoWithoutALengthGetsItsCountInTheBackground)
{
    const std::string clip = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 96));
    ASSERT_FALSE(clip.empty());
    std::string error;
    const std::string live = testmedia::LiveWebm(clip, &error);
    ASSERT_FALSE(live.empty()) << error;
    ASSERT_TRUE(player->LoadVideo(wxString::FromUTF8(live)));
    // Nothing of the count before the event loop has run.
    EXPECT_EQ(Label(), "Frame 0 / 0");
    EXPECT_FALSE(player->frameSlider->IsEnabled());
    EXPECT_EQ(ShownIndex(player->video), 0);
    player->Centre();
    player->Show();
    ASSERT_TRUE(WaitFor([&] { return Label() == "Frame 0 / 96"; }, 10000)) << Label();
    EXPECT_TRUE(player->frameSlider->IsEnabled());
    EXPECT_EQ(player->frameSlider->GetMin(), 0);
    EXPECT_EQ(player->frameSlider->GetMax(), 95);

    Click(player->playButton);
    ASSERT_TRUE(WaitFor([&] { return !player->playing; }, kPlaybackTimeOutMs));
    EXPECT_EQ(Label(), "Frame 95 / 96");
    EXPECT_EQ(ShownIndex(player->video), 95);
    EXPECT_EQ(player->frameSlider->GetValue(), 95);
    MoveSlider(50);
    EXPECT_EQ(ShownIndex(player->video), 50);
    EXPECT_EQ(Label(), "Frame 50 / 96");
    Click(player->stepBackButton);
    EXPECT_EQ(ShownIndex(player->video), 49);
    Pump(100);
    EXPECT_TRUE(SavePng(CaptureWindow(player), std::string(TESSAVANT_BIN_DIR) + "/../video_player_live_webm.png"));
}

// A portrait video stored on its side, as phones store it, with the turn in its display
// matrix: the player shows it upright (a picture taller than wide, the astronaut's face the
// right way up), and the snapshot hands the upright frame on. A photograph of the window is
// kept as <build>/video_player_phone_video.png.
TEST_F(PlayerTest, PhoneVideoStoredOnItsSideIsShownUpright)
{
    std::string error;
    const std::string astronaut = testmedia::AstronautClip(false, &error);
    ASSERT_FALSE(astronaut.empty()) << error;
    const std::string portrait = testmedia::FfmpegMedia("portrait", "mp4",
                                                        {"-i", astronaut, "-vf", "crop=256:384:64:0", "-c:v", "libx264",
                                                         "-crf", "18", "-preset", "veryfast", "-pix_fmt", "yuv420p"},
                                                        &error);
    ASSERT_FALSE(portrait.empty()) << error;
    const std::string sideways = testmedia::StoredOnItsSide(portrait, &error);
    ASSERT_FALSE(sideways.empty()) << error;
    VideoDecoder upright;
    ASSERT_TRUE(upright.LoadVideo(portrait));

    Open(sideways);
    EXPECT_EQ(Label(), "Frame 0 / 48");
    EXPECT_EQ(player->video.frameWidth, 256);
    EXPECT_EQ(player->video.frameHeight, 384);
    ASSERT_NE(player->frameBitmap, nullptr);
    EXPECT_EQ(player->frameBitmap->GetWidth(), 256);
    EXPECT_EQ(player->frameBitmap->GetHeight(), 384);
    // On screen: a picture two thirds as wide as it is tall, filling the area's height.
    Pump(100);
    const wxImage picture = CaptureWindow(player->canvas);
    const wxRect box = PictureBox(picture);
    EXPECT_NEAR(box.height, player->canvas->GetClientSize().y, 2);
    EXPECT_NEAR(double(box.width) / box.height, 256.0 / 384.0, 0.02);
    EXPECT_TRUE(SavePng(CaptureWindow(player), std::string(TESSAVANT_BIN_DIR) + "/../video_player_phone_video.png"));

    // The snapshot is the upright frame: the same picture as the clip stored upright, up to the
    // second coding of the side-stored copy.
    Click(player->snapButton);
    ASSERT_EQ(receiver->snaps.size(), 1u);
    FIBITMAP* snap = receiver->snaps[0];
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(FreeImage_GetWidth(snap), 256u);
    ASSERT_EQ(FreeImage_GetHeight(snap), 384u);
    const BitmapPtr reference = upright.GetFrameBitmap();
    ASSERT_NE(reference, nullptr);
    double difference = 0;
    for (unsigned y = 0; y < 384; ++y) {
        const BYTE* a = FreeImage_GetScanLine(snap, int(y));
        const BYTE* b = FreeImage_GetScanLine(reference.get(), int(y));
        for (unsigned i = 0; i < 256 * 3; ++i)
            difference += std::abs(int(a[i]) - int(b[i]));
    }
    EXPECT_LT(difference / (256.0 * 384.0 * 3.0), 4.0);
}

TEST(FrameLabelText, CountsTheFramesThatCouldNotBeDecoded)
{
    EXPECT_EQ(FrameLabelText(3, 30, 0), "Frame 3 / 30");
    EXPECT_EQ(FrameLabelText(3, 30, 1), "Frame 3 / 30 (1 frame could not be decoded)");
    EXPECT_EQ(FrameLabelText(52, 0, 17), "Frame 52 / 0 (17 frames could not be decoded)");
    EXPECT_EQ(FrameLabelText(88, 88, 0, true), "Frame 88 / 88 (the file ends early)");
    EXPECT_EQ(FrameLabelText(88, 88, 2, true), "Frame 88 / 88 (2 frames could not be decoded; the file ends early)");
}

}  // namespace
