#include "video/player/video_player_dialog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <FreeImage.h>
#undef _WINDOWS_

#include "video/frame_hand_over.h"
#include "widgets/icon_button.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

namespace {

int ClampToInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

// ---- Free helpers ------------------------------------------------------------------------

FrameSliderRange FrameSliderRangeFor(std::int64_t firstFrame, std::int64_t frameCount)
{
    FrameSliderRange range;
    range.minimum = ClampToInt(firstFrame);
    if (frameCount < 2) {
        range.maximum = range.minimum;
        return range;
    }
    // first + count - 1 without overflow: count is at least 2 here.
    const std::int64_t last = firstFrame > INT64_MAX - (frameCount - 1) ? INT64_MAX : firstFrame + (frameCount - 1);
    range.maximum = ClampToInt(last);
    range.usable = range.maximum > range.minimum;
    return range;
}

void DrawVideoFrame(wxDC& dc, const wxSize& clientSize, const wxBitmap* bitmap)
{
    const int cw = clientSize.GetWidth();
    const int ch = clientSize.GetHeight();
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    if (!bitmap || !bitmap->IsOk()) {
        dc.SetTextForeground(*wxWHITE);
        dc.DrawText("No video frame", 16, 16);
        return;
    }
    const int bw = bitmap->GetWidth();
    const int bh = bitmap->GetHeight();
    // An area without pixels (a collapsed window) has nothing to scale to.
    if (cw <= 0 || ch <= 0 || bw <= 0 || bh <= 0)
        return;
    const double scale = std::min({4.0, static_cast<double>(ch) / bh, static_cast<double>(cw) / bw});
    const int dw = static_cast<int>(std::lround(bw * scale));
    const int dh = static_cast<int>(std::lround(bh * scale));
    dc.SetUserScale(scale, scale);
    const int x = static_cast<int>(((cw - dw) / 2) / scale);
    const int y = static_cast<int>(((ch - dh) / 2) / scale);
    dc.DrawBitmap(*bitmap, x, y, false);
    dc.SetUserScale(1.0, 1.0);
}

wxString FrameLabelText(std::int64_t currentFrame, std::int64_t frameCount, std::int64_t framesLost, bool endsUncounted)
{
    wxString text =
        wxString::Format("Frame %lld / %lld", static_cast<long long>(currentFrame), static_cast<long long>(frameCount));
    const wxString ending = endsUncounted ? "the file ends early" : "";
    if (framesLost == 1)
        text += " (1 frame could not be decoded" + (ending.empty() ? wxString() : "; " + ending) + ")";
    else if (framesLost > 1)
        text += wxString::Format(" (%lld frames could not be decoded", static_cast<long long>(framesLost)) +
                (ending.empty() ? wxString() : "; " + ending) + ")";
    else if (!ending.empty())
        text += " (" + ending + ")";
    return text;
}

int VideoPlayerDialog::PlaybackInterval(double fps)
{
    if (!(fps > 0.0) || !std::isfinite(fps))
        return 40;
    const double interval = std::round(1000.0 / fps);  // halves away from zero
    if (interval >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return std::max(1, static_cast<int>(interval));
}

// ---- VideoPlayerDialog ---------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(VideoPlayerDialog, wxDialog)
    EVT_BUTTON(kPlayButtonId, VideoPlayerDialog::OnPlay)
    EVT_BUTTON(kStopButtonId, VideoPlayerDialog::OnStop)
    EVT_BUTTON(kStepBackButtonId, VideoPlayerDialog::OnStepBack)
    EVT_BUTTON(kStepForwardButtonId, VideoPlayerDialog::OnStepForward)
    EVT_BUTTON(kSnapEventId, VideoPlayerDialog::OnSnap)
    EVT_TIMER(kPlayTimerId, VideoPlayerDialog::OnTimer)
    EVT_SLIDER(wxID_ANY, VideoPlayerDialog::OnSlider)
    EVT_CLOSE(VideoPlayerDialog::OnClose)
wxEND_EVENT_TABLE()

VideoPlayerDialog::VideoPlayerDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(900, 700), wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER,
               "dialog"),
      playTimer(this, kPlayTimerId)
{
    video.showFrame = [this] {
        ShowFrame();
        UpdateFrameLabel();
    };
    video.stop = [this] { Stop(); };
    // The packet count of a video that declares no length arrives on the counting thread: the
    // label and the slider take it on the GUI thread.
    video.frameCountFound = [this] { CallAfter(&VideoPlayerDialog::TakeFrameCount); };
    BuildControls();
    SetBackgroundColour(Cbg);
    SetForegroundColour(Cfg);
}

VideoPlayerDialog::~VideoPlayerDialog()
{
    playTimer.Stop();
    // The controls the hooks touch are being destroyed: close without them (CloseVideo also
    // waits for the counting thread, which calls frameCountFound).
    video.showFrame = nullptr;
    video.stop = nullptr;
    video.CloseVideo();
    video.frameCountFound = nullptr;
    ReleasePicture();
}

void VideoPlayerDialog::BuildControls()
{
    canvas = new VideoCanvas(this);
    canvas->SetMinSize(wxSize(640, 360));

    auto makeButton = [this](int id, const wxBitmap* skin) {
        auto* button = new MyXIcns(this, id, Skin(skin), wxEmptyString, wxPoint(10, 10), wxSize(25, 25), wxBORDER_NONE,
                                   wxDefaultValidator, "button");
        button->SetForegroundColour(Cinputfg);
        button->SetBackgroundColour(Cinputbg);
        return button;
    };
    playButton = makeButton(kPlayButtonId, skinBitmaps.vp_play);
    stopButton = makeButton(kStopButtonId, skinBitmaps.vp_stop);
    stepBackButton = makeButton(kStepBackButtonId, skinBitmaps.vp_stepm);
    stepForwardButton = makeButton(kStepForwardButtonId, skinBitmaps.vp_stepp);
    snapButton = makeButton(kSnapEventId, skinBitmaps.vp_snap);
    trackButton = makeButton(kTrackEventId, skinBitmaps.vp_track);
    trackButton->Bind(wxEVT_BUTTON, &VideoPlayerDialog::OnTrack, this);
    playButton->SetLabel("Play");

    frameLabel = new wxStaticText(this, wxID_ANY, "Frame 0 / 0", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    frameLabel->SetForegroundColour(Cinputfg);
    frameLabel->SetBackgroundColour(Cbg);

    frameSlider = new wxSlider(this, wxID_ANY, 0, 0, 100, wxDefaultPosition, wxDefaultSize,
                               wxSL_HORIZONTAL | wxSL_LABELS, wxDefaultValidator, "slider");
    frameSlider->SetForegroundColour(Cinputfg);
    frameSlider->SetBackgroundColour(Cbg);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    const int flags = wxALIGN_CENTER_VERTICAL | wxRIGHT;
    buttons->Add(playButton, 0, flags, 4);
    buttons->Add(stopButton, 0, flags, 12);
    buttons->Add(stepBackButton, 0, flags, 4);
    buttons->Add(stepForwardButton, 0, flags, 12);
    buttons->Add(snapButton, 0, flags, 22);
    buttons->Add(trackButton, 0, flags, 12);
    buttons->AddStretchSpacer(1);
    buttons->Add(frameLabel, 0, flags, 8);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(canvas, 1, wxEXPAND | wxALL, 8);
    outer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    outer->Add(frameSlider, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(outer);
}

void VideoPlayerDialog::ReleasePicture()
{
    delete frameImage;
    frameImage = nullptr;
    delete frameBitmap;
    frameBitmap = nullptr;
}

bool VideoPlayerDialog::LoadVideo(const wxString& path)
{
    ReleasePicture();
    const bool ready = video.LoadVideo(path.utf8_string());
    if (!ready) {
        // Nothing of the previous video stays on show: empty picture, "Frame 0 / 0", slider
        // disabled.
        SetSliderRange();
        UpdateFrameLabel();
        canvas->Refresh();
        return false;
    }
    ShowFrame();
    UpdateFrameLabel();
    SetSliderRange();
    UpdateFrameLabel();
    Layout();
    return true;
}

void VideoPlayerDialog::CloseVideo()
{
    video.CloseVideo();  // stops playback through the stop hook
    ReleasePicture();
    if (canvas)
        canvas->Refresh();
}

void VideoPlayerDialog::SetSliderRange()
{
    const FrameSliderRange range = FrameSliderRangeFor(video.firstFrame, video.frameCount);
    // GTK cannot show a range of one position (it makes it 0 ... 1): with fewer than two
    // frames the slider stays at the first frame, disabled.
    frameSlider->SetRange(range.minimum, range.usable ? range.maximum : range.minimum + 1);
    frameSlider->SetValue(range.minimum);
    frameSlider->Enable(range.usable);
}

void VideoPlayerDialog::TakeFrameCount()
{
    if (!video.TakeFrameCount())
        return;
    SetSliderRange();
    UpdateFrameLabel();
}

void VideoPlayerDialog::ShowFrame()
{
    const int width = video.frameWidth;
    const int height = video.frameHeight;
    if (video.frameBuffer.empty() || width <= 0 || height <= 0 ||
        video.frameBuffer.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
        return;
    }
    auto* image = new wxImage(width, height, false);
    std::memcpy(image->GetData(), video.frameBuffer.data(), video.frameBuffer.size());
    auto* bitmap = new wxBitmap(*image);
    ReleasePicture();
    frameImage = image;
    frameBitmap = bitmap;
    canvas->Refresh();
    canvas->Update();
}

void VideoPlayerDialog::Stop()
{
    playing = false;
    playTimer.Stop();
    if (playButton)
        playButton->SetLabel("Play");
}

void VideoPlayerDialog::UpdateFrameLabel()
{
    frameLabel->SetLabel(FrameLabelText(video.currentFrame, video.frameCount, video.FramesLost(),
                                        video.atEnd && video.endsEarly && video.unreadUncounted));
    // The slider's own state: while a modal progress dialog disables the player window (the
    // tracking), IsEnabled() is false, yet the slider must still follow the frames shown.
    if (video.frameCount > 0 && frameSlider->IsThisEnabled()) {
        const int value = ClampToInt(std::min(video.currentFrame, video.firstFrame + video.frameCount - 1));
        frameSlider->SetValue(std::clamp(value, frameSlider->GetMin(), frameSlider->GetMax()));
    }
    Layout();
}

// ---- Handlers ------------------------------------------------------------------------------

void VideoPlayerDialog::OnPlay(wxCommandEvent&)
{
    if (playing) {
        Stop();
        return;
    }
    if (!video.loaded)
        return;
    // Play at the end starts again from frame 0. On the last frame before the decoder has met
    // the end (paused there by a click that came as it was shown, stepped or scrubbed to it) the
    // first tick meets it, and starts again from frame 0 the same way.
    restartAtFirstTickEnd = !video.atEnd;
    if (video.atEnd && !video.SeekToFrame(0))
        return;
    playing = true;
    playButton->SetLabel("Pause");
    playTimer.Start(NextFrameInterval(), wxTIMER_CONTINUOUS);
}

int VideoPlayerDialog::NextFrameInterval() const
{
    const double seconds = video.SecondsToNextFrame();
    return PlaybackInterval(seconds > 0.0 ? 1.0 / seconds : video.fps);
}

void VideoPlayerDialog::OnStop(wxCommandEvent&)
{
    Stop();
    video.SeekToFrame(0);
}

void VideoPlayerDialog::OnStepBack(wxCommandEvent&)
{
    Stop();
    video.SeekToFrame(video.currentFrame <= 0 ? 0 : video.currentFrame - 1);
}

void VideoPlayerDialog::OnStepForward(wxCommandEvent&)
{
    Stop();
    // The frames skipped on the way to the end count too, though no new frame is shown.
    if (video.loaded && !video.atEnd && !video.DecodeOneFrame(true))
        UpdateFrameLabel();
}

void VideoPlayerDialog::OnTimer(wxTimerEvent&)
{
    // A tick that was already queued when playback stopped (a pause click, Stop, a step, the
    // slider, the track request, closing) shows nothing: the player stays on the frame it
    // stopped at.
    if (!playing)
        return;
    if (!video.loaded) {
        Stop();
        return;
    }
    if (!video.atEnd && video.DecodeOneFrame(true)) {
        restartAtFirstTickEnd = false;
        // Each frame stays for its own time: where the video's spacing changes, so does the
        // timer's.
        const int interval = NextFrameInterval();
        if (interval != playTimer.GetInterval())
            playTimer.Start(interval, wxTIMER_CONTINUOUS);
        return;
    }
    // The end, or a frame that could not be converted. The end met at the first tick means that
    // playback was started on the last frame: it starts again from frame 0 (once: a video
    // whose only frame is the first stops there).
    if (restartAtFirstTickEnd && video.atEnd) {
        restartAtFirstTickEnd = false;
        if (video.SeekToFrame(0))
            return;
    }
    Stop();
    UpdateFrameLabel();  // the frames skipped on the way to the end
}

void VideoPlayerDialog::OnSlider(wxCommandEvent& event)
{
    Stop();
    video.SeekToFrame(event.GetInt());
}

void VideoPlayerDialog::OnClose(wxCloseEvent& event)
{
    Stop();
    CloseVideo();
    event.Skip();  // the dialog's default close handling hides it
}

void VideoPlayerDialog::OnSnap(wxCommandEvent&)
{
    wxWindow* parent = GetParent();
    HandOverFrame(video, [this, parent](FIBITMAP* bitmap) {
        if (!parent)
            return false;
        wxCommandEvent snap(wxEVT_BUTTON, kSnapEventId);
        snap.SetEventObject(this);
        snap.SetClientData(bitmap);
        return parent->GetEventHandler()->ProcessEvent(snap);
    });
}

void VideoPlayerDialog::OnTrack(wxCommandEvent&)
{
    // A running timer would go on decoding inside the file dialog the receiver shows, and
    // tracking would then start at a later frame than the one on screen.
    Stop();
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    wxCommandEvent track(wxEVT_BUTTON, kTrackEventId);
    track.SetEventObject(this);
    parent->GetEventHandler()->ProcessEvent(track);
}

// ---- VideoCanvas ---------------------------------------------------------------------------

VideoCanvas::VideoCanvas(VideoPlayerDialog* owner)
    : wxWindow(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "panel"), dialog(owner)
{
    SetBackgroundColour(*wxBLACK);
    Bind(wxEVT_PAINT, &VideoPlayerDialog::OnCanvasPaint, owner);
    Bind(wxEVT_LEFT_DOWN, &VideoCanvas::OnMouse, this);
    Bind(wxEVT_MOTION, &VideoCanvas::OnMouse, this);
}

VideoCanvas::~VideoCanvas() = default;

void VideoCanvas::OnMouse(wxMouseEvent&)
{
    Refresh();
}

void VideoPlayerDialog::OnCanvasPaint(wxPaintEvent&)
{
    wxPaintDC dc(canvas);
    DrawVideoFrame(dc, canvas->GetClientSize(), frameBitmap);
}
