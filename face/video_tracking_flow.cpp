#include "face/video_tracking_flow.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/stopwatch.h"

namespace {

constexpr size_t kFramesPerThread = 3;
constexpr size_t kMostFrameBytesInFlight = size_t(256) << 20;

}  // namespace

struct VideoTrackingFlow::Job {
    size_t sequence = 0;
    std::unique_ptr<TrackedFrame> out = std::make_unique<TrackedFrame>();
    bool detected = false;  // the detector ran (or the frame needs no detector)
    std::vector<FaceDetection> detections;
    bool controlled = false;       // the controller took the frame
    bool accepted = false;         // ... and accepted a detection
    bool resetStabilizer = false;  // ... and counted the miss that resets the tracking
    FaceDetection smoothed;
    bool landmarked = false;  // the landmark step ended
    bool landmarksOk = false;
    std::vector<cv::Point3f> points;
    float score = 0.0f;
    std::vector<cv::Point3f> stable;
    bool busy = false;  // a task of this frame is running
    bool done = false;
};

VideoTrackingFlow::VideoTrackingFlow(VideoFacePipeline& pipeline, int threads)
    : pipeline_(pipeline), threads_(std::max(threads, 1)),
      // Fewer helpers when some cannot start: the others and the caller do their share.
      helpers_(
          threads_ - 1, [this](int) { Work(); },
          [this] {
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  quit_ = true;
              }
              changed_.notify_all();
          })
{}

VideoTrackingFlow::~VideoTrackingFlow() = default;  // helpers_ quits and joins first

size_t VideoTrackingFlow::Capacity(size_t frameBytes) const
{
    if (threads_ == 1)
        return 1;
    const size_t wanted = kFramesPerThread * static_cast<size_t>(threads_);
    const size_t affordable = kMostFrameBytesInFlight / std::max<size_t>(frameBytes, 1);
    return std::max<size_t>(1, std::min(wanted, affordable));
}

VideoTrackingFlow::Job* VideoTrackingFlow::JobAt(size_t sequence) const
{
    if (sequence < firstSequence_ || sequence - firstSequence_ >= jobs_.size())
        return nullptr;
    return jobs_[sequence - firstSequence_].get();
}

void VideoTrackingFlow::Push(cv::Mat frame, double timeValue)
{
    auto job = std::make_unique<Job>();
    job->sequence = nextSequence_++;
    TrackedFrame& out = *job->out;
    out.frame = std::move(frame);
    out.timeValue = timeValue;
    if (out.frame.empty()) {
        job->detected = true;  // the controller counts the miss
    } else if (!pipeline_.models || !pipeline_.stabilizer) {
        // Only before the first frame that is not empty, when nothing runs.
        LogHold hold(out.log);
        try {
            pipeline_.OpenModels(out.stats);
        } catch (...) {
            out.failure = std::current_exception();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Job& added = *job;
    jobs_.push_back(std::move(job));
    if (out.failure) {
        added.done = true;
        failed_ = true;
    } else if (!added.detected) {
        Enqueue(added, Step::Detect);
    }
    Advance();
}

size_t VideoTrackingFlow::InFlight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

bool VideoTrackingFlow::OldestDone() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !jobs_.empty() && jobs_.front()->done;
}

bool VideoTrackingFlow::Failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

void VideoTrackingFlow::Enqueue(Job& job, Step step)
{
    job.busy = true;
    tasks_.push(Task{job.sequence, step, &job});
    changed_.notify_one();
}

void VideoTrackingFlow::RunTask(const Task& task)
{
    Job& job = *task.job;
    TrackedFrame& out = *job.out;
    LogHold hold(out.log);
    std::unique_lock<std::mutex> turn(modelTurn_, std::defer_lock);
    if (task.step != Step::Geometry && !pipeline_.models->ConcurrentCalls())
        turn.lock();
    switch (task.step) {
    case Step::Detect:
        job.detections = pipeline_.DetectFaces(out.frame, out.stats);
        break;
    case Step::Landmarks:
        job.landmarksOk = pipeline_.FrameLandmarks(out.frame, job.smoothed, job.points, job.score, out.stats);
        break;
    case Step::Geometry:
        if (!pipeline_.FrameGeometry(out.mesh, job.stable, out.frame, out.stats) &&
            out.stats.geometry.status == FaceGeometryStatus::Built)
            out.result = 0;
        break;
    }
}

// The in-order steps, as far as the frames allow; under the lock.
void VideoTrackingFlow::Advance()
{
    const auto endsWithMiss = [this](Job& job, bool miss) {
        // The frame's outcome is known: it settles the miss count when it is the pending one.
        if (pending_ && pendingSequence_ == job.sequence) {
            pending_ = false;
            if (miss)
                ++pipeline_.missCount;
        }
    };
    const auto fail = [this](Job& job) {
        job.out->failure = std::current_exception();
        job.done = true;
        failed_ = true;
    };

    // Geometry results and landmark misses settle their frames.
    for (auto& owned : jobs_) {
        Job& job = *owned;
        if (job.busy || job.done || job.out->failure)
            continue;
        if (!job.stable.empty()) {
            endsWithMiss(job, job.out->stats.geometry.status == FaceGeometryStatus::CanonicalizationFailed ||
                                  job.out->stats.geometry.status == FaceGeometryStatus::NormalizationFailed);
            job.done = true;
        }
    }

    // The controller runs ahead of the stabiliser, which may settle the miss the controller
    // waits for: both go on until neither can.
    for (size_t before = controlNext_ + stabilizeNext_ + 1; before != controlNext_ + stabilizeNext_;) {
        before = controlNext_ + stabilizeNext_;
        // The controller: choice, smoothing and miss count, frame after frame.
        for (;;) {
            Job* job = JobAt(controlNext_);
            if (job == nullptr || job->out->failure || !job->detected || job->busy)
                break;
            TrackedFrame& out = *job->out;
            const size_t heldBefore = out.log.size();
            LogHold hold(out.log);
            bool miss = true;
            try {
                if (out.frame.empty()) {
                    TESSAVANT_LOG(pipeline_.setup.log, wxLOG_Message, "genface2", "There is no image here");
                } else if (!job->detections.empty()) {
                    miss = !pipeline_.AcceptDetection(job->detections, job->smoothed, out.stats);
                }
            } catch (...) {
                fail(*job);
                break;
            }
            if (miss) {
                if (pending_) {
                    // The pending frame may still add one miss: go on only while no outcome of it
                    // could make this miss the one that resets.
                    if (pipeline_.missCount + 2 > video_pipeline::kMissesBeforeReset) {
                        // What this turn sent is sent again when the controller comes back.
                        out.log.erase(out.log.begin() + static_cast<std::ptrdiff_t>(heldBefore), out.log.end());
                        break;
                    }
                    ++pipeline_.missCount;
                } else if (++pipeline_.missCount > video_pipeline::kMissesBeforeReset) {
                    job->resetStabilizer = true;  // at this frame's turn in the stabiliser
                    pipeline_.hasLastDetection = false;
                    pipeline_.missCount = 0;
                }
            } else {
                job->accepted = true;
                pending_ = true;
                pendingSequence_ = job->sequence;
                Enqueue(*job, Step::Landmarks);
            }
            job->controlled = true;
            ++controlNext_;
        }

        // The stabiliser, frame after frame.
        for (;;) {
            Job* job = JobAt(stabilizeNext_);
            if (job == nullptr || job->out->failure || !job->controlled)
                break;
            if (job->accepted && (job->busy || !job->landmarked))
                break;
            TrackedFrame& out = *job->out;
            LogHold hold(out.log);
            try {
                if (job->resetStabilizer)
                    pipeline_.ResetStabilizers();
                if (!job->accepted) {
                    job->done = true;
                } else if (!job->landmarksOk) {
                    endsWithMiss(*job, true);
                    job->done = true;
                } else {
                    const StageClock::time_point t = StageClock::now();
                    job->stable = pipeline_.stabilizer->Update(job->points, job->score, out.timeValue);
                    out.stats.stabilizerMs = MillisecondsSince(t);
                    if (job->stable.empty()) {
                        endsWithMiss(*job, false);
                        job->done = true;
                    } else {
                        out.stats.stabilized = true;
                        Enqueue(*job, Step::Geometry);
                    }
                }
            } catch (...) {
                fail(*job);
                break;
            }
            ++stabilizeNext_;
        }
    }
    changed_.notify_all();
}

void VideoTrackingFlow::RunNextTask(std::unique_lock<std::mutex>& lock)
{
    const Task task = tasks_.top();
    tasks_.pop();
    lock.unlock();
    std::exception_ptr failure;
    try {
        RunTask(task);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    Job& job = *task.job;
    job.busy = false;
    if (failure) {
        job.out->failure = failure;
        job.done = true;
        failed_ = true;
    } else if (task.step == Step::Detect) {
        job.detected = true;
    } else if (task.step == Step::Landmarks) {
        job.landmarked = true;
    }
    Advance();
}

void VideoTrackingFlow::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
        if (quit_)
            return;
        RunNextTask(lock);
    }
}

std::unique_ptr<TrackedFrame> VideoTrackingFlow::TakeOldest()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (jobs_.empty())
        return nullptr;
    while (!jobs_.front()->done) {
        if (tasks_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // The caller works too while it waits.
        RunNextTask(lock);
    }
    std::unique_ptr<TrackedFrame> out = std::move(jobs_.front()->out);
    jobs_.pop_front();
    ++firstSequence_;
    return out;
}
