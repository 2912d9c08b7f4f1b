// Frames in flight across threads give what genface2 gives frame after frame: on a run of
// frames of a real photograph with the real models (a moving face, an empty frame, a face whose
// landmark miss counts towards a reset, runs of frames without a face that reset the tracking),
// every frame's result, mesh, stats and messages in order, and the tracking state at the end,
// with 1, 2 and 8 threads; the controller waiting for a landmark miss that decides where a run
// of misses resets the tracking; a runtime failure of a model run ends the run at its frame as
// it does frame after frame.
#include "face/video_tracking_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/support/log_catcher.h"
#include "tests/support/worker_threads_scope.h"

namespace {

using testsupport::LogCatcher;

// Holds a model run until the test opens it; open from the start unless made closed.
class Gate {
public:
    explicit Gate(bool open = true) : open_(open) {}
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_;
};

// The real models, except on frames marked by their first pixel: (1, 2, 3) makes the landmark
// run fail as a failing model run does; (4, 5, 6) gives no landmarks, and late (the frames after
// it are detected meanwhile, so the controller reaches them before this frame's miss is known);
// (7, 8, 9) gives no landmarks once the gate is open.
const cv::Vec3b kFailingRun(1, 2, 3);
const cv::Vec3b kLateNoLandmarks(4, 5, 6);
const cv::Vec3b kHeldNoLandmarks(7, 8, 9);

class MarkedFrameModels : public FaceModels {
public:
    explicit MarkedFrameModels(std::shared_ptr<Gate> gate) : models_(OpenVideoFaceModels()), gate_(std::move(gate)) {}
    std::vector<FaceDetection> Detect(const cv::Mat& image) override { return models_->Detect(image); }
    std::vector<FaceLandmarks> Landmarks(const cv::Mat& image, const std::vector<FaceDetection>& detections) override
    {
        if (image.at<cv::Vec3b>(0, 0) == kFailingRun)
            throw std::runtime_error("the landmark model's run failed");
        if (image.at<cv::Vec3b>(0, 0) == kLateNoLandmarks) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return {};
        }
        if (image.at<cv::Vec3b>(0, 0) == kHeldNoLandmarks) {
            gate_->Wait();
            return {};
        }
        return models_->Landmarks(image, detections);
    }
    bool ConcurrentCalls() const override { return models_->ConcurrentCalls(); }

private:
    std::unique_ptr<FaceModels> models_;
    std::shared_ptr<Gate> gate_;
};

VideoPipelineSetup MarkedSetup(std::shared_ptr<Gate> gate = std::make_shared<Gate>())
{
    VideoPipelineSetup setup;
    setup.openModels = [gate] { return std::make_unique<MarkedFrameModels>(gate); };
    return setup;
}

cv::Mat Marked(const cv::Mat& frame, const cv::Vec3b& mark)
{
    cv::Mat marked = frame.clone();
    marked.at<cv::Vec3b>(0, 0) = mark;
    return marked;
}

// The photograph moved by (dx, dy) pixels on a black frame of its size.
cv::Mat Moved(const cv::Mat& image, double dx, double dy)
{
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat moved;
    cv::warpAffine(image, moved, shift, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
    return moved;
}

// The frames: the face moving, an empty frame, the face, a face without landmarks followed by
// five black frames (its miss and theirs reset the tracking at the fifth), the face again,
// seven black frames after an accepted face (the sixth resets), the face again.
std::vector<cv::Mat> Frames(const cv::Mat& photo)
{
    cv::Mat image;
    cv::resize(photo, image, cv::Size(320, 320), 0, 0, cv::INTER_AREA);
    const cv::Mat black(image.size(), image.type(), cv::Scalar());
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 6; ++k)
        frames.push_back(Moved(image, 2.0 * k, 1.0 * k));
    frames.emplace_back();
    for (int k = 0; k < 2; ++k)
        frames.push_back(Moved(image, 10.0 - k, 5.0));
    frames.push_back(Marked(Moved(image, 8.0, 5.0), kLateNoLandmarks));
    for (int k = 0; k < 5; ++k)
        frames.push_back(black);
    for (int k = 0; k < 3; ++k)
        frames.push_back(Moved(image, 3.0 * k, 0.0));
    for (int k = 0; k < 7; ++k)
        frames.push_back(black);
    for (int k = 0; k < 4; ++k)
        frames.push_back(Moved(image, -4.0 * k, 2.0 * k));
    return frames;
}

// What one frame gave: result, mesh, the stats that say how far it got, messages, failure.
struct FrameOutcome {
    int result = 1;
    ObjectMesh mesh;
    VideoPipelineStats stats;
    std::vector<std::string> messages;  // level, function and text of each record, in order
    std::string failure;
};

struct RunOutcome {
    std::vector<FrameOutcome> frames;
    int missCount = 0;
    bool hasLastDetection = false;
    FaceDetection lastDetection;
};

// Appends the records sent to the caller's sink and to the default sink since the last call,
// in one list.
void TakeMessages(LogCatcher& recorder, std::vector<std::string>& messages)
{
    for (const LogCatcher::Record& r : recorder.Take())
        messages.push_back(std::to_string(r.level) + " " + r.function + ": " + r.text);
}

// genface2 frame after frame; a runtime failure ends the run.
RunOutcome Sequential(const std::vector<cv::Mat>& frames, VideoPipelineSetup setup)
{
    LogCatcher recorder{LogCatcher::kDefaultSink};
    setup.log = recorder.Sink();
    VideoFacePipeline pipeline(setup);
    RunOutcome run;
    for (const cv::Mat& frame : frames) {
        run.frames.emplace_back();
        FrameOutcome& f = run.frames.back();
        bool failed = false;
        try {
            f.result = pipeline.genface2(f.mesh, frame, 0.04, &f.stats);
        } catch (const std::exception& e) {
            f.failure = e.what();
            failed = true;
        }
        TakeMessages(recorder, f.messages);
        if (failed)
            break;
    }
    run.missCount = pipeline.missCount;
    run.hasLastDetection = pipeline.hasLastDetection;
    run.lastDetection = pipeline.lastDetection;
    return run;
}

// Frames [from, to) go in one after another, none taken meanwhile (more than Capacity when need
// be), and then `gate` opens.
struct PushedTogether {
    size_t from = 0, to = 0;
    Gate* gate = nullptr;
};

// The same frames through the flow with `threads` threads; a runtime failure ends the run.
RunOutcome InFlight(const std::vector<cv::Mat>& frames, VideoPipelineSetup setup, int threads,
                    const PushedTogether& together = {})
{
    testsupport::WorkerThreadsScope workers(threads);
    LogCatcher recorder{LogCatcher::kDefaultSink};
    setup.log = recorder.Sink();
    VideoFacePipeline pipeline(setup);
    RunOutcome run;
    {
        VideoTrackingFlow flow(pipeline, threads);
        const size_t capacity = flow.Capacity(frames.front().total() * frames.front().elemSize());
        const auto take = [&] {
            std::unique_ptr<TrackedFrame> done = flow.TakeOldest();
            if (!run.frames.empty())  // what came since the last frame was taken is that frame's
                TakeMessages(recorder, run.frames.back().messages);
            run.frames.emplace_back();
            FrameOutcome& f = run.frames.back();
            SendHeldLog(done->log);
            try {
                if (done->failure)
                    std::rethrow_exception(done->failure);
            } catch (const std::exception& e) {
                f.failure = e.what();
                return false;
            }
            f.result = done->result;
            f.mesh = done->mesh;
            f.stats = done->stats;
            return true;
        };
        const auto openGate = [&] {
            if (together.gate)
                together.gate->Open();
        };
        bool going = true;
        for (size_t k = 0; k < frames.size() && going && !flow.Failed(); ++k) {
            flow.Push(frames[k], 0.04);
            if (k >= together.from && k + 1 < together.to)
                continue;
            if (k + 1 == together.to)
                openGate();
            while (going && flow.InFlight() > 0 && (flow.InFlight() >= capacity || flow.OldestDone()))
                going = take();
        }
        openGate();  // whatever ended the run, no helper stays held
        while (going && flow.InFlight() > 0)
            going = take();
    }
    if (!run.frames.empty())
        TakeMessages(recorder, run.frames.back().messages);
    run.missCount = pipeline.missCount;
    run.hasLastDetection = pipeline.hasLastDetection;
    run.lastDetection = pipeline.lastDetection;
    return run;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void ExpectSameRun(const RunOutcome& expected, const RunOutcome& got)
{
    ASSERT_EQ(got.frames.size(), expected.frames.size());
    for (size_t k = 0; k < expected.frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const FrameOutcome& e = expected.frames[k];
        const FrameOutcome& g = got.frames[k];
        EXPECT_EQ(g.failure, e.failure);
        EXPECT_EQ(g.result, e.result);
        EXPECT_EQ(g.messages, e.messages);
        EXPECT_EQ(g.stats.detectionCount, e.stats.detectionCount);
        EXPECT_EQ(g.stats.chosen, e.stats.chosen);
        EXPECT_EQ(g.stats.insideCount, e.stats.insideCount);
        EXPECT_EQ(g.stats.stabilized, e.stats.stabilized);
        EXPECT_EQ(g.stats.geometry.status, e.stats.geometry.status);
        EXPECT_TRUE(SameBits(g.mesh.x, e.mesh.x) && SameBits(g.mesh.y, e.mesh.y) && SameBits(g.mesh.z, e.mesh.z) &&
                    SameBits(g.mesh.u, e.mesh.u) && SameBits(g.mesh.v, e.mesh.v));
        EXPECT_TRUE(SameBits(g.mesh.hidden, e.mesh.hidden) && SameBits(g.mesh.facing, e.mesh.facing));
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(g.mesh.cornerVertex[c], e.mesh.cornerVertex[c]);
    }
    EXPECT_EQ(got.missCount, expected.missCount);
    EXPECT_EQ(got.hasLastDetection, expected.hasLastDetection);
    EXPECT_EQ(std::memcmp(&got.lastDetection, &expected.lastDetection, sizeof(FaceDetection)), 0);
}

TEST(VideoTrackingFlow, FramesInFlightGiveWhatGenface2GivesFrameAfterFrame)
{
    ASSERT_TRUE(face_photos::HaveFaceModelsAndTriangles())
        << "the models are not staged in the working folder (tools/setup.sh stage <bindir>)";
    const cv::Mat photo = face_photos::LoadBgr(face_photos::kAstronaut);
    ASSERT_FALSE(photo.empty());
    const std::vector<cv::Mat> frames = Frames(photo);

    const RunOutcome expected = Sequential(frames, MarkedSetup());
    // The run covers what steers later frames: faces built, misses of every kind, both resets
    // (the face after each is the strongest detection again: chosen 0 of 1).
    int built = 0, detectionMisses = 0;
    std::vector<std::string> messages;
    for (const FrameOutcome& f : expected.frames) {
        built += f.result == 0;
        detectionMisses += f.stats.detectionCount == 0;
        messages.insert(messages.end(), f.messages.begin(), f.messages.end());
    }
    EXPECT_EQ(built, 15);
    EXPECT_EQ(detectionMisses, 13);
    const std::string message = std::to_string(wxLOG_Message) + " genface2: ";
    EXPECT_EQ(messages,
              (std::vector<std::string>{message + "There is no image here", message + "There is no landmark here"}));
    EXPECT_TRUE(expected.hasLastDetection);
    EXPECT_EQ(expected.missCount, 0);

    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ExpectSameRun(expected, InFlight(frames, MarkedSetup(), threads));
    }
}

// A face whose landmarks come too late to be known before the controller reaches the misses
// after it: its own miss decides whether the fifth of them resets the tracking (the stabiliser
// starts afresh, the last detection is forgotten), so the controller must wait there. The misses
// are empty frames, which need no model run: the controller meets each as it is pushed. The face
// and its misses are pushed together (more than Capacity for few threads) while the face's
// landmark run is held, so with any thread count the controller reaches the misses before the
// face's outcome is known, and the fifth miss, met again once it is, sends its message once.
TEST(VideoTrackingFlow, ControllerWaitsForALandmarkMissThatDecidesTheReset)
{
    ASSERT_TRUE(face_photos::HaveFaceModelsAndTriangles())
        << "the models are not staged in the working folder (tools/setup.sh stage <bindir>)";
    const cv::Mat photo = face_photos::LoadBgr(face_photos::kAstronaut);
    ASSERT_FALSE(photo.empty());
    cv::Mat image;
    cv::resize(photo, image, cv::Size(320, 320), 0, 0, cv::INTER_AREA);

    struct Case {
        const char* what;
        int misses;      // empty frames after the held face
        int facesAfter;  // faces after them
        int missCountAtEnd;
        bool hasLastDetectionAtEnd;
    };
    const Case cases[] = {
        // Its miss and five more: the fifth resets, the faces after are tracked afresh.
        {"five misses, then the face again", 5, 3, 0, true},
        // The run ends after the reset and one more miss.
        {"six misses end the run", 6, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cv::Mat> frames;
        for (int k = 0; k < 4; ++k)
            frames.push_back(Moved(image, 2.0 * k, 1.0 * k));
        const size_t held = frames.size();
        frames.push_back(Marked(Moved(image, 8.0, 4.0), kHeldNoLandmarks));
        for (int k = 0; k < c.misses; ++k)
            frames.emplace_back();
        for (int k = 0; k < c.facesAfter; ++k)
            frames.push_back(Moved(image, -3.0 * k, 2.0 * k));

        const RunOutcome expected = Sequential(frames, MarkedSetup());
        ASSERT_EQ(expected.frames.size(), frames.size());
        const std::string message = std::to_string(wxLOG_Message) + " genface2: ";
        EXPECT_EQ(expected.frames[held].messages, std::vector<std::string>{message + "There is no landmark here"});
        for (size_t k = 0; k < frames.size(); ++k)
            EXPECT_EQ(expected.frames[k].result, k < held || k > held + static_cast<size_t>(c.misses) ? 0 : 1) << k;
        EXPECT_EQ(expected.missCount, c.missCountAtEnd);
        EXPECT_EQ(expected.hasLastDetection, c.hasLastDetectionAtEnd);

        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const auto gate = std::make_shared<Gate>(false);
            const PushedTogether together{held, held + 1 + static_cast<size_t>(c.misses), gate.get()};
            ExpectSameRun(expected, InFlight(frames, MarkedSetup(gate), threads, together));
        }
    }
}

TEST(VideoTrackingFlow, RuntimeFailureEndsTheRunAtItsFrame)
{
    ASSERT_TRUE(face_photos::HaveFaceModelsAndTriangles())
        << "the models are not staged in the working folder (tools/setup.sh stage <bindir>)";
    const cv::Mat photo = face_photos::LoadBgr(face_photos::kAstronaut);
    ASSERT_FALSE(photo.empty());
    std::vector<cv::Mat> frames = Frames(photo);
    frames[16] = Marked(frames[16], kFailingRun);
    const VideoPipelineSetup setup = MarkedSetup();

    const RunOutcome expected = Sequential(frames, setup);
    ASSERT_EQ(expected.frames.size(), 17u);
    ASSERT_EQ(expected.frames.back().failure, "the landmark model's run failed");
    for (int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const RunOutcome got = InFlight(frames, setup, threads);
        ASSERT_EQ(got.frames.size(), expected.frames.size());
        for (size_t k = 0; k < expected.frames.size(); ++k) {
            EXPECT_EQ(got.frames[k].failure, expected.frames[k].failure) << k;
            EXPECT_EQ(got.frames[k].result, expected.frames[k].result) << k;
            EXPECT_EQ(got.frames[k].messages, expected.frames[k].messages) << k;
        }
    }
}

}  // namespace
