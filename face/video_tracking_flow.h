// VideoTrackingFlow: genface2 on a run of video frames with several frames in flight across
// worker threads, giving every frame exactly what genface2 called frame after frame gives it.
//
// How the steps of genface2 (face/video_pipeline.h) depend on each other:
//   - the detector's run on a frame depends on nothing else;
//   - choosing and smoothing the detection (AcceptDetection) and the miss count take the frames
//     in order: the controller, cheap, runs in order under the flow's lock;
//   - the landmarker's run depends only on the frame's smoothed detection;
//   - the stabiliser takes the landmarks in order (under the lock), and a reset that a miss
//     causes happens at that frame's turn;
//   - the geometry stages depend only on the frame's stabilised points.
// The only way a frame's landmarks or geometry steer later frames is the miss count: a frame
// whose detection was accepted ends with a miss count of 0 or 1, known only when its landmarks
// and geometry are done. The controller goes on past it while no later miss could make the
// count pass kMissesBeforeReset whatever that outcome is, and waits for it otherwise (after
// five detection misses in a row), so its choices are exactly the ones made in order.
// Detector, landmarker and geometry runs are tasks for the workers, older frames first; models
// whose ConcurrentCalls() is false take turns.
//
// Every record the steps send (EmitLog, EmitDiagnostic, on whatever thread) is held in its
// frame, in the order genface2 would have sent it, for the caller to send (SendHeldLog)
// when it takes the frame. A runtime failure of a step (opening or running the models) is
// held in its frame too; no later frame is worked on after it.
//
// Use from one thread: Push frames in order, TakeOldest them in order. GUI-free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include <opencv2/core.hpp>

#include "core/log.h"
#include "core/object_mesh.h"
#include "core/worker_threads.h"
#include "face/video_pipeline.h"

// One frame's outcome, as genface2 (mesh, frame, timeValue, &stats) leaves it.
struct TrackedFrame {
    cv::Mat frame;                   // the frame as pushed (8-bit BGR, top row first; empty allowed)
    double timeValue = 0;            // its time value for the stabiliser
    ObjectMesh mesh;                 // the face when result is 0, else empty
    int result = 1;                  // genface2's result
    VideoPipelineStats stats;        // genface2's stats
    std::vector<HeldLogRecord> log;  // the records genface2 would have sent, in order
    std::exception_ptr failure;      // a runtime failure of this frame (it then ended there)
};

class VideoTrackingFlow {
public:
    // Works on `pipeline` (its models, setup and tracking state) with `threads` threads in all:
    // threads - 1 helper threads and the caller while it waits in TakeOldest. 1 runs every step
    // on the caller, frame after frame. The pipeline must outlive the flow and be left alone
    // meanwhile.
    VideoTrackingFlow(VideoFacePipeline& pipeline, int threads);
    // Stops the helpers after the steps they are running; frames not taken are dropped.
    ~VideoTrackingFlow();
    VideoTrackingFlow(const VideoTrackingFlow&) = delete;
    VideoTrackingFlow& operator=(const VideoTrackingFlow&) = delete;

    // Frames in flight that keep the threads busy: about three per thread, fewer for large
    // frames (at most about 256 MB of frames), at least 1.
    size_t Capacity(size_t frameBytes) const;

    // Starts the next frame (the flow keeps a reference to its pixels, which must not change).
    // Opens the models on the first frame that is not empty (a failure is held in the frame).
    void Push(cv::Mat frame, double timeValue);

    // Frames pushed and not yet taken.
    size_t InFlight() const;
    // True when the oldest frame in flight is done (TakeOldest would not wait).
    bool OldestDone() const;
    // True once a frame has failed: push no more frames.
    bool Failed() const;

    // Waits for the oldest frame in flight (running steps meanwhile) and hands it over. The
    // caller sends its log and then rethrows its failure, if any. Null when none is in flight.
    std::unique_ptr<TrackedFrame> TakeOldest();

private:
    enum class Step { Detect, Landmarks, Geometry };
    struct Job;
    struct Task {
        size_t sequence;
        Step step;
        Job* job;
        bool operator<(const Task& o) const { return sequence > o.sequence; }  // oldest first
    };

    Job* JobAt(size_t sequence) const;
    void Enqueue(Job& job, Step step);
    void RunTask(const Task& task);  // without the lock
    // Takes the oldest task, runs it without the lock, records its end and advances; the lock
    // is held on entry and on return, and tasks_ must not be empty.
    void RunNextTask(std::unique_lock<std::mutex>& lock);
    void Advance();  // under the lock: the in-order steps as far as they can go
    void Work();     // a helper thread

    VideoFacePipeline& pipeline_;
    const int threads_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;        // a task was queued or finished, or the flow ends
    std::mutex modelTurn_;                   // for models without concurrent calls
    std::deque<std::unique_ptr<Job>> jobs_;  // in flight, oldest first
    size_t firstSequence_ = 0;               // sequence number of jobs_.front()
    size_t nextSequence_ = 0;                // of the next frame pushed
    size_t controlNext_ = 0;                 // next frame for the controller
    size_t stabilizeNext_ = 0;               // next frame for the stabiliser
    bool pending_ = false;                   // an accepted frame whose miss outcome is not known yet
    size_t pendingSequence_ = 0;
    bool failed_ = false;
    bool quit_ = false;
    std::priority_queue<Task> tasks_;
    HelperThreads helpers_;  // last: Work uses the members above
};
