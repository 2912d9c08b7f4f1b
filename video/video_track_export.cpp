/*
 * Tracks a face through a video frame by frame, starting at the decoder's current frame, and
 * writes the tracked vertex positions as an MDD file. OnVideoTrack stops playback, asks for a save
 * path, resets the pipeline's tracking and then loops: it takes the current frame's bitmap, runs
 * it through ProcessVideoFrame (conversion, the pipeline's genface2, alignment to the first source
 * image's face), adds the mesh to the frame store and decodes the next frame. The loop ends when
 * the user cancels, the stream ends or a frame cannot be decoded. Timings add up in
 * TrackExportStats, and the store is written only when the loop ended without an exception or a
 * user stop.
 */
#include "video/video_track_export.h"

// wx before FreeImage: FreeImage.h defines _WINDOWS_, which wx takes for windows.h.
#include <wx/filename.h>

#include <FreeImage.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>

#include <opencv2/core.hpp>

#include "face/face_match.h"
#include "face/image_io.h"
#include "face/stopwatch.h"
#include "mesh/mdd_writer.h"

namespace {

using Clock = StageClock;

// The low 32 bits of a frame index, as the frame number of the MDD file.
int FrameNumberFromIndex(std::int64_t index)
{
    // The index goes through uint64 and then uint32, so only its low 32 bits are kept: 2^32 + 5
    // gives 5. Values of 2^31 and over then become negative ints.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(index)));
}

}  // namespace

std::string MddPathFromChoice(const std::string& chosen)
{
    // Keeps the folder and base name and puts the mdd extension on them: "out/take1.txt" becomes
    // "out/take1.mdd", and "take1" gets ".mdd" added.
    const wxFileName name(wxString::FromUTF8(chosen));
    wxFileName mdd(name.GetPath(), name.GetName(), "mdd");
    return mdd.GetFullPath().utf8_string();
}

int TruncatedFrameRate(double fps)
{
    // The negated test also catches NaN. Anything below 1, or too large for an int, gives 0;
    // otherwise the value is truncated, so 29.97 gives 29.
    if (!(fps >= 1.0) || fps >= static_cast<double>(INT_MAX) + 1.0)
        return 0;
    return static_cast<int>(fps);
}

void ProcessVideoFrame(VideoFacePipeline& pipeline, FIBITMAP* bitmap, int fpsInt, ObjectMesh& face,
                       const TrackExportSetup& setup, TrackExportStats* stats)
{
    if (TextureSideFromValue(setup.textureSize) < 1)
        return;
    // Seconds per frame at the whole frame rate: 25 gives 0.04. A rate of 0 falls back to the
    // pipeline's default.
    const double timeValue = fpsInt >= 1 ? 1.0 / fpsInt : video_pipeline::kDefaultTimeValue;

    Clock::time_point t = Clock::now();
    cv::Mat frame;
    // FreeImage keeps the bottom row first, so the picture is flipped to top row first. A null
    // bitmap leaves the Mat empty, and the pipeline is still called with it.
    if (bitmap != nullptr) {
        frame = FreeImageToBgr(bitmap);
        if (!frame.empty())
            cv::flip(frame, frame, 0);
    }
    if (stats)
        stats->convertMs += MillisecondsSince(t);

    VideoPipelineStats pipelineStats;
    pipeline.genface2(face, frame, timeValue, &pipelineStats);
    if (stats) {
        stats->modelsMs += pipelineStats.modelsMs;
        stats->detectionMs += pipelineStats.detectionMs;
        stats->landmarksMs += pipelineStats.landmarksMs;
        stats->stabilizerMs += pipelineStats.stabilizerMs;
        stats->geometryMs += pipelineStats.geometryMs;
    }

    t = Clock::now();
    // Alignment needs a usable frame rate and a first image that exists.
    if (fpsInt >= 1 && setup.images != nullptr && !setup.images->empty() && setup.images->front() != nullptr)
        AlignToReference(face, setup.images->front()->face);
    if (stats)
        stats->alignMs += MillisecondsSince(t);
}

std::string TrackProgressText(int frameNumber) { return "Tracking frame " + std::to_string(frameNumber); }

void OnVideoTrack(VideoDecoder& video, VideoFacePipeline& pipeline, CommandUi& ui, const TrackExportSetup& setup,
                  TrackExportStats* stats)
{
    static const char* kFunction = "OnVideoTrack";
    TrackExportStats local;
    // Without a caller's stats a local object collects them; either way they start from zero.
    TrackExportStats& s = stats ? *stats : local;
    s = TrackExportStats();

    // Playback stops before the question, so the player's timer cannot move on while the
    // dialog is open: the first frame tracked is the one the user saw when pressing the button.
    video.Stop();
    const std::string chosen =
        ui.ChooseSaveFile(track_export::kDialogMessage, "", track_export::kDialogWildcard, true);
    if (chosen.empty()) {
        s.cancelled = true;
        return;
    }
    s.path = MddPathFromChoice(chosen);

    pipeline.ResetTracking();
    MddFrameStore store(video.fps);
    // Frame numbers in the MDD start at the low 32 bits of the current frame and rise by one for
    // each decoded frame, whatever numbers the decoder gives those frames.
    std::int64_t counter = FrameNumberFromIndex(video.currentFrame);
    s.firstFrame = static_cast<int>(counter);

    const Clock::time_point loopStart = Clock::now();
    try {
        bool more = true;
        while (more) {
            // Progress returning false means the user cancelled: nothing is written.
            if (!ui.Progress(s.framesRead, 0, TrackProgressText(static_cast<int>(counter)))) {
                s.stopped = true;
                break;
            }
            MddFrameInput input;
            input.frameNumber = static_cast<int>(counter);
            ObjectMesh face;
            Clock::time_point t = Clock::now();
            const BitmapPtr bitmap(video.GetFrameBitmap());
            s.convertMs += MillisecondsSince(t);

            ProcessVideoFrame(pipeline, bitmap.get(), TruncatedFrameRate(video.fps), face, setup, &s);
            ++s.framesRead;

            const size_t n = face.VertexCount();
            input.x.reserve(n);
            input.y.reserve(n);
            input.z.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                input.x.push_back(face.x[i]);
                input.y.push_back(face.y[i]);
                input.z.push_back(face.z[i]);
            }
            // A frame without a face is left out; its number is skipped in the file.
            if (store.AddFrame(input))
                ++s.framesWritten;

            // Stop runs before each decode so the player's timer cannot advance the video while a
            // frame is being tracked.
            video.Stop();
            t = Clock::now();
            // Ends the loop on a closed video, at the end of the stream, or when no further frame
            // decodes. DecodeOneFrame(true) also shows the new frame.
            more = video.loaded && !video.atEnd && video.DecodeOneFrame(true);
            s.decodeMs += MillisecondsSince(t);
            ++counter;
        }
    } catch (const std::exception& e) {
        s.runtimeFailure = true;
        s.failure = e.what();
    } catch (...) {
        s.runtimeFailure = true;
        s.failure = "unknown error";
    }
    s.loopMs = MillisecondsSince(loopStart);
    // After an exception the error is logged and no file is written.
    if (s.runtimeFailure) {
        TESSAVANT_FACE_LOG(setup.log, wxLOG_Error, kFunction, "Video tracking stopped: " + s.failure);
        return;
    }
    if (s.stopped)
        return;

    const Clock::time_point t = Clock::now();
    s.written = store.Write(s.path, &s.writeError);
    s.writeMs = MillisecondsSince(t);
    if (!s.written)
        ui.Tell(track_export::kWriteFailedMessage, track_export::kMessageCaption, CommandUi::Severity::Information);
}
