#include "commands/track_video.h"

// wx before FreeImage: FreeImage.h defines _WINDOWS_, which wx takes for windows.h.
#include <wx/filename.h>

#include <FreeImage.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/file_names.h"
#include "core/image_io.h"
#include "core/stopwatch.h"
#include "core/worker_threads.h"
#include "face/face_match.h"
#include "face/image_matrix.h"
#include "face/runtime_failure.h"
#include "face/video_tracking_flow.h"
#include "mesh/mdd_writer.h"

namespace {

// The low 32 bits of a frame index, as the frame number of the MDD file.
int FrameNumberFromIndex(std::int64_t index)
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(index)));
}

// The decoder's current frame (packed RGB, top row first) as the BGR matrix the pipeline
// takes, written into bgr: the same bytes as GetFrameBitmap read top row first. Empty when
// there is no frame. bgr's pixels are written over when its size and type fit, so they must
// be the caller's alone: no other matrix (and no other thread) may share them.
void CurrentFrameBgr(const VideoDecoder& video, cv::Mat& bgr)
{
    const size_t width = static_cast<size_t>(std::max(video.frameWidth, 0));
    const size_t height = static_cast<size_t>(std::max(video.frameHeight, 0));
    if (video.frameBuffer.empty() || width == 0 || height == 0 || video.frameBuffer.size() != width * height * 3) {
        bgr.release();
        return;
    }
    const cv::Mat rgb(video.frameHeight, video.frameWidth, CV_8UC3,
                      const_cast<std::uint8_t*>(video.frameBuffer.data()));
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
}

// Reads the next frame of the video on a helper thread while the caller runs the current
// one through the models: Start decodes one frame (without showing it) and converts it into
// the spare matrix the caller hands over; Finish waits for it and hands the frame back. Between
// Start and Finish the caller must leave the decoder alone. One frame ahead at most, so the
// frames stay in order. When the helper thread cannot be started, Finish reads the frame on
// the caller's thread instead; what reading it throws, Finish throws.
// Every frame matrix has one owner at a time, passed on by moving it: the caller, then the
// reader from Start to Finish (its slot next_), then the caller again, who moves it on to the
// tracking flow and gets it back with the finished frame, whose pixels become the next spare.
// So no thread looks at a matrix another thread may still hold.
// The decoder's messages meanwhile are held and passed on to its own sink by Finish, on the
// caller's thread, where they would have appeared had it decoded the frame itself.
class NextFrameReader {
public:
    explicit NextFrameReader(VideoDecoder& video)
        : video_(video), reader_(
                             1, [this](int) { Work(); },
                             [this] {
                                 {
                                     const std::lock_guard<std::mutex> lock(mutex_);
                                     quit_ = true;
                                 }
                                 wake_.notify_one();
                             })
    {}

    ~NextFrameReader()
    {
        reader_.Join();  // a frame asked for is read first; Work throws nothing
        // Left by an exception between Start and Finish: the decoder gets its sink back.
        if (holding_) {
            try {
                PassOnHeld();
            } catch (...) {}
        }
    }

    NextFrameReader(const NextFrameReader&) = delete;
    NextFrameReader& operator=(const NextFrameReader&) = delete;

    // spare: a matrix whose pixels nobody else holds (empty allowed); the frame is converted
    // into them when the size fits, else into new ones.
    void Start(cv::Mat spare)
    {
        owner_ = std::exchange(video_.log, [this](const LogRecord& record) { held_.push_back(record); });
        holding_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            next_ = std::move(spare);
            busy_ = true;
        }
        wake_.notify_one();
    }

    // Waits for the frame Start asked for. True when one was decoded: frame then holds it, the
    // caller's alone (what frame held before is dropped). The times go to figures.
    bool Finish(cv::Mat& frame, TrackVideoFigures& figures)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (reader_.Started() == 0 && busy_) {
            Read();
            busy_ = false;
        }
        done_.wait(lock, [this] { return !busy_; });
        figures.decodeMs += decodeMs_;
        figures.convertMs += convertMs_;
        PassOnHeld();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
        if (!decoded_)
            return false;
        frame = std::move(next_);
        return true;
    }

private:
    // Gives the decoder its own sink back and sends it what the reader's decoding wrote.
    void PassOnHeld()
    {
        video_.log = std::move(owner_);
        owner_ = nullptr;
        holding_ = false;
        std::vector<LogRecord> held;
        held.swap(held_);
        for (const LogRecord& r : held)
            EmitLog(video_.log, r.level, r.file, r.line, r.function, r.text);
    }

    // Decodes the frame Start asked for into next_ and times it; a failure is kept for Finish.
    void Read()
    {
        try {
            StageClock::time_point t = StageClock::now();
            decoded_ = video_.DecodeOneFrame(false);
            decodeMs_ = MillisecondsSince(t);
            t = StageClock::now();
            if (decoded_)
                CurrentFrameBgr(video_, next_);
            convertMs_ = MillisecondsSince(t);
        } catch (...) {
            decoded_ = false;
            failure_ = std::current_exception();
        }
    }

    // The helper thread: reads every frame asked for, the last one also when told to quit.
    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || quit_; });
            if (!busy_)
                break;
            lock.unlock();
            Read();
            lock.lock();
            busy_ = false;
            done_.notify_one();
        }
    }

    VideoDecoder& video_;
    LogSink owner_;         // the decoder's own sink while the reader holds its messages
    bool holding_ = false;  // between Start and Finish (used on the caller's thread only)
    // The decoder's messages, the frame being read and what reading it gave: touched only by
    // the reader between Start and Finish.
    std::vector<LogRecord> held_;
    cv::Mat next_;  // the reader's slot: owns the frame it converts
    bool decoded_ = false;
    double decodeMs_ = 0, convertMs_ = 0;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool busy_ = false, quit_ = false;
    HelperThreads reader_;  // last: its thread starts after the members it uses
};

// The frames from the frame index `first` to the video's last one (firstFrame + frameCount -
// 1), at least 1; 0 when the video gives no frame count.
int FramesToGoFrom(const VideoDecoder& video, std::int64_t first)
{
    if (video.frameCount <= 0)
        return 0;
    const std::int64_t last = video.firstFrame + video.frameCount - 1;
    return static_cast<int>(std::clamp<std::int64_t>(last - first + 1, 1, INT_MAX));
}

// The stabiliser's time value of every frame: 1 / fpsInt, or 0.04 below 1 frame per second.
double FrameTimeValue(int fpsInt)
{
    return fpsInt >= 1 ? 1.0 / fpsInt : video_pipeline::kDefaultTimeValue;
}

// After genface2: its times go to the figures, and with fpsInt >= 1 and an image 0 the face is
// moved onto image 0's face (AlignToReference).
void FinishTrackedFace(ObjectMesh& face, const VideoPipelineStats& pipelineStats, int fpsInt,
                       const std::vector<SourceImage*>& images, TrackVideoFigures* figures)
{
    if (figures) {
        figures->modelsMs += pipelineStats.modelsMs;
        figures->detectionMs += pipelineStats.detectionMs;
        figures->landmarksMs += pipelineStats.landmarksMs;
        figures->stabilizerMs += pipelineStats.stabilizerMs;
        figures->geometryMs += pipelineStats.geometryMs;
    }
    const StageClock::time_point t = StageClock::now();
    if (fpsInt >= 1 && !images.empty() && images.front() != nullptr)
        AlignToReference(face, images.front()->face);
    if (figures)
        figures->alignMs += MillisecondsSince(t);
}

}  // namespace

std::string MddPathFromChoice(const std::string& chosen)
{
    const wxFileName name(wxString::FromUTF8(chosen));
    wxFileName mdd(name.GetPath(), name.GetName(), "mdd");
    return mdd.GetFullPath().utf8_string();
}

int TruncatedFrameRate(double fps)
{
    if (!(fps >= 1.0) || fps >= static_cast<double>(INT_MAX) + 1.0)
        return 0;
    return static_cast<int>(fps);
}

void ProcessVideoFrame(VideoFacePipeline& pipeline, FIBITMAP* bitmap, int fpsInt, ObjectMesh& face,
                       const std::vector<SourceImage*>& images, const TrackVideoSettings& settings,
                       TrackVideoFigures* figures)
{
    if (TextureSideFromValue(settings.textureSize) < 1)
        return;
    const StageClock::time_point t = StageClock::now();
    cv::Mat frame;
    if (bitmap != nullptr) {
        frame = FreeImageToBgr(bitmap);
        if (!frame.empty())
            cv::flip(frame, frame, 0);
    }
    if (figures)
        figures->convertMs += MillisecondsSince(t);
    ProcessVideoFrame(pipeline, frame, fpsInt, face, images, settings, figures);
}

void ProcessVideoFrame(VideoFacePipeline& pipeline, const cv::Mat& frame, int fpsInt, ObjectMesh& face,
                       const std::vector<SourceImage*>& images, const TrackVideoSettings& settings,
                       TrackVideoFigures* figures)
{
    if (TextureSideFromValue(settings.textureSize) < 1)
        return;
    VideoPipelineStats pipelineStats;
    pipeline.genface2(face, frame, FrameTimeValue(fpsInt), &pipelineStats);
    FinishTrackedFace(face, pipelineStats, fpsInt, images, figures);
}

int FramesToGo(const VideoDecoder& video)
{
    if (!video.loaded || video.atEnd)
        return 1;  // the one pass over the frame the decoder holds
    return FramesToGoFrom(video, video.currentFrame);
}

std::string TrackProgressText(int done, int total, int frameNumber)
{
    if (total > 0)
        return "Frame " + std::to_string(done + 1) + " of " + std::to_string(total);
    return "Tracking frame " + std::to_string(frameNumber);
}

std::string TrackLostFramesText(std::int64_t lost, std::int64_t videoFrames, int written)
{
    return std::to_string(lost) + (videoFrames > 0 ? " of " + std::to_string(videoFrames) : std::string()) +
           " frames of the video could not be decoded; the MDD holds the " + std::to_string(written) +
           " tracked frames.";
}

std::string TrackEndsEarlyText(std::int64_t lost, int lastFrame, int written, bool stoppedInside)
{
    const std::string frame = std::to_string(lastFrame);
    const std::string end =
        (stoppedInside ? "reading the video stopped after frame " + frame + ", before the end of its file"
                       : "the video's file ends early, after frame " + frame) +
        ": the frames after it cannot be counted; the MDD holds the " + std::to_string(written) + " tracked frames.";
    if (lost > 0)
        return std::to_string(lost) + " frames of the video could not be decoded, and " + end;
    return (stoppedInside ? "R" : "T") + end.substr(1);
}

std::string TrackNoVideoText()
{
    return std::string(track_export::kWriteFailedMessage) + ":\n" + track_export::kNoVideoMessage;
}

std::string TrackWriteFailedText(const TrackVideoFigures& figures)
{
    const std::string cause = figures.faceFound
                                  ? figures.writeError
                                  : std::string("No face was found in the tracked frames: there is nothing to write.");
    return std::string(track_export::kWriteFailedMessage) + ":\n" + cause;
}

CommandReport TrackVideo(CommandState& state, VideoDecoder& video, VideoFacePipeline& pipeline,
                         const TrackVideoSettings& settings, CommandUi& ui, TrackVideoFigures* figures)
{
    using Outcome = CommandReport::Outcome;
    static const char* kFunction = "OnVideoTrack";
    TrackVideoFigures local;
    TrackVideoFigures& s = figures ? *figures : local;
    s = TrackVideoFigures();
    CommandReport report;
    const std::vector<SourceImage*>& images = state.sourceImages;

    // Playback stops before the question, so the player's timer cannot move on while the
    // dialog is open: the first frame tracked is the one the user saw when pressing the button.
    video.Stop();
    if (!video.loaded) {
        report.outcome = Outcome::Refused;
        report.message = TrackNoVideoText();
        ui.Tell(report.message, track_export::kMessageCaption, CommandUi::Severity::Error);
        return report;
    }
    if (video.frameBuffer.empty()) {
        report.outcome = Outcome::Refused;
        report.message = track_export::kNoDecodableFrameMessage;
        ui.Tell(report.message, track_export::kMessageCaption, CommandUi::Severity::Error);
        return report;
    }
    const std::string chosen = ui.ChooseSaveFile(track_export::kDialogMessage, "", track_export::kDialogWildcard, true);
    if (chosen.empty())
        return report;
    s.path = MddPathFromChoice(chosen);
    // A name the file names cannot hold is refused before any frame is tracked: the writer
    // would refuse it only at the end.
    const std::string tooLong = FileNamesTooLongText({s.path});
    if (!tooLong.empty()) {
        report.outcome = Outcome::Refused;
        report.message = std::string(track_export::kWriteFailedMessage) + ":\n" + tooLong;
        ui.Tell(report.message, track_export::kMessageCaption, CommandUi::Severity::Error);
        return report;
    }

    pipeline.ResetTracking();
    // Each frame's positions go to the file's temporary file as the frame is stored; leaving
    // without writing (stopped, a failure) removes it.
    MddFrameStore frames(video.fps, s.path);
    // The frames to go as the video counts them (0: unknown, the progress then only pulses);
    // a video that runs longer than it said makes the total follow the frames started. The
    // frame table, which counts the frames of a video that declares no length and numbers the
    // frames of one whose spacing is uneven, may arrive while it is tracked.
    video.TakeFrameCount();
    std::int64_t counter = FrameNumberFromIndex(video.currentFrame);
    s.firstFrame = static_cast<int>(counter);
    const std::int64_t firstIndex = video.currentFrame;
    // Each frame's time in the video, in seconds: its own; NaN for a frame without one (a raw
    // stream), which the MDD file places at its number over the rate.
    const auto frameSeconds = [&video] {
        return video.currentFrameTimed ? video.CurrentSeconds() : std::numeric_limits<double>::quiet_NaN();
    };
    double seconds = frameSeconds();
    int framesToGo = FramesToGo(video);
    // How far the tracking has come: the place of the frame about to start in the video's
    // time, from the first tracked frame (frames lost on the way are passed, not started).
    int place = 0;
    const auto progressTotal = [&] { return framesToGo > 0 ? std::max(framesToGo, place + 1) : 0; };

    const StageClock::time_point loopStart = StageClock::now();
    // Frames lost are counted as the frames after them arrive: those counted from now on lie
    // between the tracked frames. When the first tracked frame is the first the video gave
    // (since it was opened, or since the seek to it), the frames lost before it belong to the
    // tracking too: a damaged start of the video. The frames the file declares that reading
    // never reached lie after all of them.
    const std::int64_t lostBefore = video.framesDecoded == 1 ? 0 : video.framesUndecodable;
    std::int64_t lostSeen = lostBefore;
    bool stopped = false;
    try {
        // The first frame is the one the player shows; each later one is read on the reader's
        // thread while the flow works on the frames before it, and shown when its turn comes.
        // Frames go through the flow in order and come out in order, several in flight.
        cv::Mat frame;
        StageClock::time_point t = StageClock::now();
        CurrentFrameBgr(video, frame);
        s.convertMs += MillisecondsSince(t);
        const bool track = TextureSideFromValue(settings.textureSize) >= 1;
        const int fpsInt = TruncatedFrameRate(video.fps);
        MddFrameInput input;
        // The number and time of every frame started and not yet stored, in order.
        struct Started {
            std::int64_t number = 0;
            double seconds = 0;
        };
        std::deque<Started> started;
        cv::Mat spare;  // a stored frame's pixels, the caller's alone: the reader's next buffer
        // Stores a frame the flow has finished (in order): its messages, then its face.
        const auto store = [&](TrackedFrame& done) {
            SendHeldLog(done.log);
            if (done.failure)
                std::rethrow_exception(done.failure);
            FinishTrackedFace(done.mesh, done.stats, fpsInt, images, &s);
            ++s.framesRead;
            input.frameNumber = static_cast<int>(started.front().number);
            input.time = started.front().seconds;
            started.pop_front();
            input.x.assign(done.mesh.x.begin(), done.mesh.x.end());
            input.y.assign(done.mesh.y.begin(), done.mesh.y.end());
            input.z.assign(done.mesh.z.begin(), done.mesh.z.end());
            // A frame without a face is left out; its number is skipped in the file. A file that
            // cannot be written (a full disk) ends the tracking: see below.
            if (frames.AddFrame(input))
                ++s.framesWritten;
            spare = std::move(done.frame);
        };
        NextFrameReader reader(video);
        VideoTrackingFlow flow(pipeline, WorkerThreads());
        const size_t capacity = flow.Capacity(frame.total() * frame.elemSize());
        bool more = true;
        while (more) {
            const int total = progressTotal();
            if (!ui.Progress(place, total, TrackProgressText(place, total, static_cast<int>(counter)))) {
                stopped = true;
                break;
            }
            const bool readNext = video.loaded && !video.atEnd;
            if (readNext)
                reader.Start(std::move(spare));
            bool nextRead = false;
            started.push_back({counter, seconds});
            try {
                if (track) {
                    flow.Push(std::move(frame), FrameTimeValue(fpsInt));
                    while (flow.InFlight() >= capacity || flow.OldestDone())
                        store(*flow.TakeOldest());
                } else {
                    TrackedFrame untracked;  // no face is made: an empty face
                    store(untracked);
                }
            } catch (...) {
                // The decoder may have moved on meanwhile: the player shows what it holds.
                if (readNext && reader.Finish(frame, s)) {
                    video.Stop();
                    video.Show();
                }
                throw;
            }
            if (readNext)
                nextRead = reader.Finish(frame, s);
            if (framesToGo == 0) {
                // The player may have taken the count meanwhile: it is the decoder's either way.
                video.TakeFrameCount();
                framesToGo = FramesToGoFrom(video, firstIndex);
            }
            video.Stop();
            more = nextRead && !flow.Failed() && frames.failure().empty();
            if (nextRead)
                video.Show();
            // Each frame is stored at its own time in the video, past frames lost and frames
            // without a face alike, and numbered as the player numbers it. A frame without a time
            // (a raw stream) follows the one before, past the frames lost between them.
            const std::int64_t lost = video.framesUndecodable;
            if (nextRead) {
                if (video.currentFrameTimed)
                    counter = FrameNumberFromIndex(video.currentFrame);
                else
                    counter += 1 + std::max<std::int64_t>(0, lost - lostSeen);
                seconds = frameSeconds();
                place = static_cast<int>(std::clamp<std::int64_t>(counter - s.firstFrame, place + 1, INT_MAX));
            }
            lostSeen = lost;
        }
        // The frames still in flight, also when the user stopped: their messages come as they
        // would have before the stop.
        while (flow.InFlight() > 0)
            store(*flow.TakeOldest());
    } catch (const std::exception& e) {
        report.outcome = Outcome::Failed;
        s.modelFailure = IsFaceModelFailure(e);
        s.failure = RuntimeFailureCause(e, "the video frame", video.frameWidth, video.frameHeight);
    } catch (...) {
        report.outcome = Outcome::Failed;
        s.failure = "unknown error";
    }
    s.loopMs = MillisecondsSince(loopStart);
    // The store fails only on a frame with a face.
    s.faceFound = s.framesWritten > 0 || !frames.failure().empty();
    s.framesUndecodable = std::max<std::int64_t>(0, video.framesUndecodable - lostBefore) + video.framesNeverRead;
    s.endsEarly = video.atEnd && video.endsEarly;
    s.framesAfterUncounted = s.endsEarly && video.unreadUncounted;
    s.stoppedInside = s.endsEarly && video.stoppedInside;
    s.lastFrame = FrameNumberFromIndex(video.currentFrame);
    if (report.outcome == Outcome::Failed) {
        report.message = "Video tracking stopped: " + s.failure;
        TESSAVANT_LOG(settings.log, wxLOG_Error, kFunction, report.message);
        return report;
    }
    if (stopped) {
        report.outcome = Outcome::Cancelled;
        return report;
    }

    // Every frame is done: the progress ends full (a count that was too high shrinks to the
    // frames there were) while the file is written. Too late to stop: the answer is not taken.
    // A file that could not be written while tracking gives its failure here.
    if (framesToGo > 0 && frames.failure().empty())
        ui.Progress(place + 1, place + 1, track_export::kWritingProgressText);
    const StageClock::time_point t = StageClock::now();
    s.written = frames.Write(s.path, &s.writeError);
    s.writeMs = MillisecondsSince(t);
    if (s.written) {
        report.outcome = Outcome::Done;
        if (s.framesAfterUncounted) {
            report.message = TrackEndsEarlyText(s.framesUndecodable, s.lastFrame, s.framesWritten, s.stoppedInside);
            ui.Tell(report.message, track_export::kMessageCaption, CommandUi::Severity::Warning);
        } else if (s.framesUndecodable > 0) {
            report.message = TrackLostFramesText(s.framesUndecodable, video.frameCount, s.framesWritten);
            ui.Tell(report.message, track_export::kMessageCaption, CommandUi::Severity::Warning);
        }
        return report;
    }
    // No face at all is nothing to write; otherwise the writer failed.
    report.outcome = s.faceFound ? Outcome::Failed : Outcome::Refused;
    report.message = TrackWriteFailedText(s);
    ui.Tell(report.message, track_export::kMessageCaption, CommandUi::Severity::Error);
    return report;
}
