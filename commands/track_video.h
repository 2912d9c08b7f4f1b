// Tracking a video into an MDD point cache: the face of every frame from the one the player
// shows to the end of the video, run through the video-frame face pipeline, moved onto the
// face of image 0 and written as an MDD point cache.
//
// Contents
//   TrackVideoSettings   texture-size value, the log sink
//   TrackVideoFigures    what one tracking did, with per-stage times (for tessavant-bench)
//   MddPathFromChoice    the MDD path for the file the user chose
//   FramesToGo           how many frames a tracking from the decoder's frame will run
//   TrackProgressText    the progress text before a frame
//   TrackNoVideoText     the message when no video is open
//   TrackWriteFailedText the message when the MDD file was not written
//   TrackLostFramesText  the warning when frames of the video could not be decoded
//   TrackEndsEarlyText   the warning when the video's file ends before frames it cannot count
//   ProcessVideoFrame    one frame bitmap -> the aligned face
//   TrackVideo           the whole command
//
// TrackVideo (state, video, pipeline, settings, ui), step by step:
//   1. playback stops (VideoDecoder::Stop), so the frame the user sees stays the first one;
//      with no video open (none loaded, or the last one failed to open), TrackNoVideoText is
//      told at once ("Error writing:" and that no video is open; error icon; outcome
//      Refused), before any file question, and nothing else happens; a loaded video none of
//      whose frames decode (the decoder holds no frame) is told at once,
//      kNoDecodableFrameMessage (error icon; outcome Refused), and nothing else happens;
//   2. the file question (CommandUi::ChooseSaveFile with track_export::kDialogMessage, no
//      proposed name, kDialogWildcard, overwrite prompt); cancelled: nothing happens (outcome
//      NotRun);
//   3. the path: the chosen folder and file name with its extension replaced by "mdd"; a file
//      name longer than 255 bytes is refused before any frame is tracked: "Error writing:"
//      and FileNamesTooLongText of the path (core/file_names.h; caption kMessageCaption, error
//      icon; outcome Refused), nothing written;
//   4. the tracking state of the pipeline is reset (VideoFacePipeline::ResetTracking), so the
//      video does not start from the face of the previous export; the models are kept;
//   5. the video's frame table is taken when it is there (VideoDecoder::TakeFrameCount); the
//      first frame number is then the decoder's currentFrame (its low 32 bits);
//   6. per frame, at least once: CommandUi::Progress(place, total, TrackProgressText(...))
//      with place the frame's place in the video counted from the first tracked frame (frames
//      lost on the way are passed over, not started) and total = FramesToGo (0 when the video
//      does not tell its frame count: the progress pulses until the count of its packets
//      arrives, VideoDecoder::TakeFrameCount), raised to place + 1 when the video runs longer
//      than it said; when the user stopped it nothing is written (outcome Cancelled); the
//      frame (the decoder's current frame as BGR, the pixels of GetFrameBitmap),
//      ProcessVideoFrame, the face's vertices as one MDD frame at the frame's own time in the
//      video (VideoDecoder::CurrentSeconds) and with its number (the decoder's currentFrame, its
//      low 32 bits; a frame without a time, of a raw stream, follows the one before past the
//      frames lost between them, at its number over the rate), so that lost frames and frames
//      without a face leave gaps of their length (frames without a face are left out), Stop,
//      then the next frame while a video is loaded and not at its end: it is decoded and
//      converted on a second thread while the frames before it
//      are worked on (DecodeOneFrame(false), one frame ahead, in order) and shown (the
//      decoder's Show) after Stop, as DecodeOneFrame(true) would show it. The frames go
//      through a VideoTrackingFlow on WorkerThreads() threads, several in flight: each frame's
//      face, messages and MDD frame are exactly those of ProcessVideoFrame called frame after
//      frame, and they come in frame order; when the user stops, the frames already started
//      are finished (their messages come) and nothing is written. Each MDD frame's positions go
//      to the MDD file's temporary file as the frame is stored (MddFrameStore made for the
//      path: the first frame with a face makes the missing folders and the temporary file), so
//      the tracking keeps no positions in memory; when that file cannot be made or written (a
//      full disk), no further frame is read, the frames already started are finished and the
//      failure is told as in 7 (outcome Failed);
//   7. with a known total and nothing failed, Progress(frames, frames, kWritingProgressText)
//      ends the progress full (its answer is not taken); the MDD file is written with each
//      frame's own time (frame number / the video's frame rate, 25 when unknown, for a frame
//      without one); a failure tells TrackWriteFailedText: "Error writing:" and its cause
//      (caption kMessageCaption, error icon), the one report of it (outcome Refused when no
//      frame had a face, else Failed);
//   8. when the file was written and frames of the video were lost on the way (from the
//      first tracked frame on, and before it when it is the first the video gave: see
//      VideoDecoder's lost frames; or past where reading ended), the warning
//      TrackLostFramesText; when the video's file ends before frames that cannot be counted (a
//      transport stream cut short: VideoDecoder::unreadUncounted), TrackEndsEarlyText instead
//      (caption kMessageCaption, warning icon; outcome Done).
// A runtime failure inside the loop (a model file missing or broken, a failing model run,
// memory) ends the command (outcome Failed): it is logged as an error naming the cause
// (function "OnVideoTrack"), nothing is written and the program goes on; when the next frame
// had been read meanwhile, the decoder holds it and shows it. No frame outlives its pass.
// Whenever the file is not written (stopped, a runtime failure, a failed write), its temporary
// file is removed and a file already at the path stays as it was.
//
// GUI-free: the file question, the message and the progress go through the CommandUi the caller
// supplies (core/command_ui.h). Runs synchronously on the GUI thread; the reader thread only
// decodes and converts (the decoder's messages are held and sent to the decoder's sink on the
// calling thread when its frame is taken), the flow's threads only run the face steps (their
// messages are sent on the calling thread when their frame is taken), and every hook and
// question runs on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "commands/command_report.h"
#include "commands/command_state.h"
#include "core/command_ui.h"
#include "core/log.h"
#include "core/source_image.h"
#include "face/video_pipeline.h"
#include "video/video_decoder.h"

struct FIBITMAP;

// The file dialog the main window shows for the MDD file.
namespace track_export {
constexpr const char* kDialogMessage = "Save mdd";
constexpr const char* kDialogWildcard = "all files (*.*)|*.*";
constexpr const char* kDialogName = "filedlg";
constexpr const char* kWriteFailedMessage = "Error writing";
constexpr const char* kMessageCaption = "Message";
constexpr const char* kWritingProgressText = "Writing the MDD file";
constexpr const char* kNoVideoMessage = "No video is open: there is nothing to track.";
constexpr const char* kNoDecodableFrameMessage =
    "None of the frames of the video could be decoded: there is nothing to track.";
}  // namespace track_export

struct TrackVideoSettings {
    double textureSize = 2048;  // the texture-size slider's value; below 1 no face is made
    LogSink log;                // where a runtime failure is reported; empty: the default sink
};

// What one tracking did besides its report. Times in milliseconds (steady clock), summed over
// the frames.
struct TrackVideoFigures {
    std::string path;        // the MDD path
    int firstFrame = 0;      // number of the first frame
    int framesRead = 0;      // frames run through the pipeline
    int framesWritten = 0;   // frames stored in the MDD file
    bool faceFound = false;  // a tracked frame had a face: there was something to write
    // Frames of the video lost from the first frame on: skipped by the decoder because they
    // did not decode, or past where reading ended (VideoDecoder::FramesLost).
    std::int64_t framesUndecodable = 0;
    // The video's file ends before its video does (VideoDecoder::endsEarly), and the frames
    // after the last one read cannot be counted (VideoDecoder::unreadUncounted).
    bool endsEarly = false;
    bool framesAfterUncounted = false;
    // ...because reading stopped at damage before the end of the file (VideoDecoder::stoppedInside).
    bool stoppedInside = false;
    int lastFrame = 0;          // the number of the last frame tracked
    bool written = false;       // the file was written
    std::string writeError;     // the writer's error text when it failed
    std::string failure;        // the cause of a runtime failure that ended the loop, or ""
    bool modelFailure = false;  // that failure came from opening or running the face models
    double loopMs = 0;          // the whole frame loop
    double decodeMs = 0, convertMs = 0, modelsMs = 0, detectionMs = 0, landmarksMs = 0, stabilizerMs = 0,
           geometryMs = 0, alignMs = 0, writeMs = 0;
};

// The MDD path for the file chosen in the dialog: its folder and its name without the last
// extension, with ".mdd" ("F/take.abc" -> "F/take.mdd", "F/take" -> "F/take.mdd").
std::string MddPathFromChoice(const std::string& chosen);

// The frames a tracking from the decoder's current frame runs over, as far as the video
// tells: from currentFrame to its last frame (firstFrame + frameCount - 1), at least 1; 1 when
// no video is loaded or the decoder is at the end (one pass over the frame it holds); 0 when
// the video gives no frame count.
int FramesToGo(const VideoDecoder& video);

// Progress text before a frame at place `done` (from 0) of `total`: "Frame <done + 1> of
// <total>"; with the total unknown (0), "Tracking frame <frameNumber>" (the video's index).
std::string TrackProgressText(int done, int total, int frameNumber);

// The message when no video is open: "Error writing:", a line end and kNoVideoMessage.
std::string TrackNoVideoText();

// The message when the MDD file was not written: "Error writing:", a line end and the cause:
// "No face was found in the tracked frames: there is nothing to write." when no frame had a
// face (faceFound false), else the writer's error (which names the file and the system's
// reason).
std::string TrackWriteFailedText(const TrackVideoFigures& figures);

// The warning when frames were lost: "<lost> of <video frames> frames of the video could not be
// decoded; the MDD holds the <written> tracked frames." (without " of <video frames>" when
// the video does not tell its frame count, 0).
std::string TrackLostFramesText(std::int64_t lost, std::int64_t videoFrames, int written);

// The warning when the video's file ends before frames it cannot count: "The video's file ends
// early, after frame <lastFrame>: the frames after it cannot be counted; the MDD holds the
// <written> tracked frames.", with "<lost> frames of the video could not be decoded, and " in
// front (its first letter upper-case) when frames were lost before.
std::string TrackEndsEarlyText(std::int64_t lost, int lastFrame, int written, bool stoppedInside);

// The frame rate truncated to an int for ProcessVideoFrame: 0 for rates below 1, NaN and
// rates beyond the int range.
int TruncatedFrameRate(double fps);

// Fills `face` (pass it empty) with the face of one frame:
//   1. the texture side (the settings' value truncated) below 1: nothing, the face stays empty;
//   2. the time value is 1 / fpsInt, or 0.04 when fpsInt is below 1;
//   3. the bitmap (may be null: an empty frame) becomes an 8-bit BGR matrix, top row first;
//   4. VideoFacePipeline::genface2; without a face the face stays empty;
//   5. with fpsInt >= 1 and an image 0 in images: AlignToReference onto its face; images
//      empty: the face stays as the pipeline made it.
// The bitmap stays the caller's. Runtime failures of the models leave the call.
void ProcessVideoFrame(VideoFacePipeline& pipeline, FIBITMAP* bitmap, int fpsInt, ObjectMesh& face,
                       const std::vector<SourceImage*>& images, const TrackVideoSettings& settings = {},
                       TrackVideoFigures* figures = nullptr);
// The same for a frame already in the pipeline's form: 8-bit BGR, top row first (empty: an
// empty frame).
void ProcessVideoFrame(VideoFacePipeline& pipeline, const cv::Mat& frame, int fpsInt, ObjectMesh& face,
                       const std::vector<SourceImage*>& images, const TrackVideoSettings& settings = {},
                       TrackVideoFigures* figures = nullptr);

// The whole command (see the file comment): tracks `video` (the player's decoder; it ends
// stopped, holding the last frame it decoded) with `pipeline` (the program's video-frame face
// pipeline), moving every face onto the face of the state's image 0. Reads nothing else of
// the state and changes nothing of it.
CommandReport TrackVideo(CommandState& state, VideoDecoder& video, VideoFacePipeline& pipeline,
                         const TrackVideoSettings& settings, CommandUi& ui, TrackVideoFigures* figures = nullptr);
