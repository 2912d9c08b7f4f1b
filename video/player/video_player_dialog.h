// The video player window: VideoPlayerDialog (the modeless "Video Player" dialog) and its
// picture area VideoCanvas.
//
// Contents
//   VideoPlayerDialog   picture, six skinned buttons, frame label and slider, playback timer;
//                       opens videos, plays, steps, scrubs, hands frames to its parent
//   VideoCanvas         the picture area (drawn by the dialog)
//   DrawVideoFrame      the picture area's drawing, for any device context
//   FrameSliderRange    the slider's range for a video
//   FrameLabelText      the frame counter's text
//
// How the player reaches the main window (its parent), so it is built and tested on its own:
//   snapshot (button 666): a wxEVT_BUTTON command event with id kSnapEventId, the dialog as
//     event object and a new FreeImage bitmap of the current frame (24 bits, FreeImage's
//     bottom-up BGR layout; null without a frame) as client data, processed at once by the
//     parent's event handler. The receiver owns the bitmap (it takes it into a BitmapPtr,
//     core/image_io.h); a receiver that takes it must handle the event (not skip it). When
//     nobody handles the event the player releases the bitmap itself.
//   track (button 667): a wxEVT_BUTTON command event with id kTrackEventId, the dialog as event
//     object, no client data, processed at once by the parent's event handler, after playback
//     has stopped. The receiver runs the tracking (TrackVideo in commands/track_video.h) on
//     the dialog's `video`, which shows every frame it decodes.
//
// The decoding itself is VideoDecoder's (video/video_decoder.h): the dialog owns one as
// `video` and sets its hooks, so the frames the decoder shows appear in the picture area with
// the frame label and slider following, and a Stop of the decoder stops the playback timer.
// GUI thread only.
#pragma once

#include <cstdint>

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "video/video_decoder.h"

class MyXIcns;
class VideoCanvas;
class wxSlider;
class wxStaticText;

// Window ids of the player.
enum VideoPlayerIds {
    kPlayButtonId = 6001,
    kStopButtonId = 6002,
    kStepBackButtonId = 6003,
    kStepForwardButtonId = 5106,
    kSnapEventId = 666,   // snapshot button, and the event handed to the parent
    kTrackEventId = 667,  // track button, and the event handed to the parent
    kPlayTimerId = 6005,
};

// The slider range for a video whose first frame index is `firstFrame` with `frameCount`
// frames: first ... first + count - 1, clamped to the int range. `usable` is false when
// there are fewer than two frames (GTK cannot show a one-position range; the slider is then
// disabled at first ... first).
struct FrameSliderRange {
    int minimum = 0;
    int maximum = 0;
    bool usable = false;
};
FrameSliderRange FrameSliderRangeFor(std::int64_t firstFrame, std::int64_t frameCount);

// The frame counter: "Frame <current> / <count>", and when frames were lost since the video
// was opened or last seeked (VideoDecoder::FramesLost) " (<n> frames could not be decoded)":
// playback goes on past them, the picture showing the last frame that decoded until the next
// one does. Where the video's file ended before frames it cannot count
// (VideoDecoder::unreadUncounted), "; the file ends early" inside the brackets, or " (the file
// ends early)" without lost frames.
wxString FrameLabelText(std::int64_t currentFrame, std::int64_t frameCount, std::int64_t framesLost,
                        bool endsUncounted = false);

// Draws the picture area of the given client size into dc: black; without a bitmap (null or
// invalid) the text "No video frame" in white at (16, 16); otherwise the bitmap scaled by
// min(4, height / bitmap height, width / bitmap width) and centred. An area with a side of 0
// is only cleared.
void DrawVideoFrame(wxDC& dc, const wxSize& clientSize, const wxBitmap* bitmap);

class VideoPlayerDialog : public wxDialog {
public:
    // The hidden player: 900 x 700, caption, close box and resizable border, colours Cbg/Cfg.
    // The main window passes itself and "Video Player".
    VideoPlayerDialog(wxWindow* parent, const wxString& title = "Video Player");
    ~VideoPlayerDialog() override;

    // Opens the video file at path (UTF-8) and shows its first frame: picture, label "Frame
    // <first> / <count>", slider range and position (for a video that declares no length
    // "Frame <first> / 0" and a disabled slider until the count of its frames arrives a moment
    // later, TakeFrameCount). True when the video is ready (also when
    // no first frame could be decoded: the picture area then reads "No video frame"). On
    // failure the player is closed and the decoder has logged why. Does not show the dialog:
    // the caller centres and shows it.
    bool LoadVideo(const wxString& path);

    // Stops playback, then closes the video (picture and frame buffer released).
    void CloseVideo();

    // The decoder's operations, with the picture, label and slider following (see
    // video/video_decoder.h for what each does).
    bool DecodeOneFrame(bool show) { return video.DecodeOneFrame(show); }
    bool SeekToFrame(std::int64_t index) { return video.SeekToFrame(index); }
    BitmapPtr GetFrameBitmap() const { return video.GetFrameBitmap(); }

    // Rebuilds frameImage and frameBitmap from the decoder's frame buffer and repaints the
    // picture area at once. Nothing without a frame.
    void ShowFrame();

    // Stops playback: `playing` false, timer stopped, play button's window label "Play". A
    // timer tick that still arrives after it does nothing.
    void Stop();

    // The packet count of a video that declares no length, once the decoder has it (called on
    // the GUI thread after the decoder's frameCountFound): the slider gets its range and the
    // label the count. Nothing when the count is not there or was taken before.
    void TakeFrameCount();

    // Label FrameLabelText; the slider follows the current frame (clamped to its range), also
    // while a modal dialog (the tracking's progress) disables the window; lays the dialog out
    // again.
    void UpdateFrameLabel();

    // The timer interval for a frame rate: 1000 / fps rounded (halves away from zero), at
    // least 1 ms, at most INT_MAX ms; 40 for a rate that is not a positive number.
    static int PlaybackInterval(double fps);
    // The timer interval from the frame shown to the next one, by their times in the video
    // (VideoDecoder::SecondsToNextFrame: unevenly spaced video plays at its own pace once the
    // frame table is taken), as PlaybackInterval makes it.
    int NextFrameInterval() const;

    VideoDecoder video;  // the open video; the tracking export drives it directly

    VideoCanvas* canvas = nullptr;
    MyXIcns* playButton = nullptr;
    MyXIcns* stopButton = nullptr;
    MyXIcns* stepBackButton = nullptr;
    MyXIcns* stepForwardButton = nullptr;
    MyXIcns* snapButton = nullptr;
    MyXIcns* trackButton = nullptr;
    wxStaticText* frameLabel = nullptr;
    wxSlider* frameSlider = nullptr;
    wxTimer playTimer;
    bool playing = false;

    wxImage* frameImage = nullptr;    // the current frame, owned; null without a frame
    wxBitmap* frameBitmap = nullptr;  // drawn by the picture area, owned; null without a frame

    // Handlers, public so that the picture area can draw through the dialog.
    void OnCanvasPaint(wxPaintEvent& event);

private:
    void BuildControls();
    void ReleasePicture();
    void SetSliderRange();

    void OnPlay(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnStepBack(wxCommandEvent& event);
    void OnStepForward(wxCommandEvent& event);
    void OnSnap(wxCommandEvent& event);
    void OnTrack(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnSlider(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    // Set by Play when it did not start again from frame 0 itself, cleared by the first frame
    // a tick shows: a first tick that meets the end then starts again from frame 0.
    bool restartAtFirstTickEnd = false;

    wxDECLARE_EVENT_TABLE();
};

// The picture area: a borderless black child window whose paint the dialog handles; a left
// press or a mouse move repaints it.
class VideoCanvas : public wxWindow {
public:
    explicit VideoCanvas(VideoPlayerDialog* owner);
    ~VideoCanvas() override;

    VideoPlayerDialog* dialog;

private:
    void OnMouse(wxMouseEvent& event);
};
