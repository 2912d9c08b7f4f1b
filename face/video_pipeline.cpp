/*
 * Turns one video frame into a face mesh while following the same face across frames, with the
 * tracking state kept in VideoFacePipeline between calls. genface2 runs OpenModels, DetectFaces,
 * AcceptDetection, FrameLandmarks, the stabiliser and FrameGeometry in that order, and each step
 * writes its timing and outcome into the stats. Most failures count a tracking miss through
 * CountTrackingMiss. The step methods are public so they can be run separately: AcceptDetection
 * and CountTrackingMiss change the last detection, smoother and miss count, while the model steps
 * are const.
 */
#include "face/video_pipeline.h"
#include "core/stopwatch.h"
#include "core/worker_threads.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Index of the highest score; the first of equal scores.
int StrongestDetection(const std::vector<FaceDetection>& detections)
{
    // Starting at 0 means a single detection needs no comparison, but an empty list would also
    // give 0, which AcceptDetection then indexes, so genface2 checks for an empty list first.
    int best = 0;
    for (size_t i = 1; i < detections.size(); ++i) {
        if (detections[i].score > detections[static_cast<size_t>(best)].score)
            best = static_cast<int>(i);
    }
    return best;
}

}  // namespace

std::unique_ptr<FaceModels> OpenVideoFaceModels()
{
    using namespace video_pipeline;
    FaceModelSettings settings{kScoreThreshold, kOverlapThreshold, face_mesh::kLandmarkCount, kCropMargin};
    // With worker threads the tracking runs several frames' models at once: one thread each
    // (same results as more threads in one run).
    if (WorkerThreads() > 1)
        settings.intraOpThreads = 1;
    return OpenFaceModels(settings);
}

FaceDetection SmoothDetection(const FaceDetection& detection, DetectionSmoother& smoother, float centreFactor,
                              float sizeFactor)
{
    // The first accepted detection passes through unchanged and seeds the smoother.
    if (!smoother.initialised) {
        smoother.initialised = true;
        smoother.lastSmoothed = detection;
        return detection;
    }
    const FaceDetection& last = smoother.lastSmoothed;
    const float c = centreFactor;
    const float z = sizeFactor;
    FaceDetection s;
    // With sizeFactor 0.2, last width 100 and new width 120: 0.2 x 120 + 0.8 x 100 = 104.
    s.width = z * detection.width + (1.0f - z) * last.width;
    s.height = z * detection.height + (1.0f - z) * last.height;
    // The centre is blended first and the corner is then rebuilt from the new size. Last x 0,
    // width 100 (centre 50) and new x 20, width 120 (centre 80) with factor 0.25 give centre 57.5,
    // and with width 104, x = 5.5.
    const float centreX = (1.0f - c) * (last.x + last.width * 0.5f) + c * (detection.x + detection.width * 0.5f);
    const float centreY = (1.0f - c) * (last.y + last.height * 0.5f) + c * (detection.y + detection.height * 0.5f);
    s.x = centreX - s.width * 0.5f;
    s.y = centreY - s.height * 0.5f;
    // Keypoints follow the centre factor, not the size factor.
    for (size_t k = 0; k < s.keypoints.size(); ++k) {
        s.keypoints[k].x = (1.0f - c) * last.keypoints[k].x + c * detection.keypoints[k].x;
        s.keypoints[k].y = (1.0f - c) * last.keypoints[k].y + c * detection.keypoints[k].y;
    }
    s.score = detection.score;
    smoother.lastSmoothed = s;
    return s;
}

int ChooseDetection(const std::vector<FaceDetection>& detections, const FaceDetection& last)
{
    const float referenceX = last.x + last.width * 0.5f;
    const float referenceY = last.y + last.height * 0.5f;
    float bestCost = std::numeric_limits<float>::max();
    int best = 0;
    for (size_t i = 0; i < detections.size(); ++i) {
        const FaceDetection& d = detections[i];
        const float dx = (d.x + d.width * 0.5f) - referenceX;
        const float dy = (d.y + d.height * 0.5f) - referenceY;
        const float length = static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
        // A face 30 px away scoring 0.9 costs 30 - 45 = -15 and beats one 10 px away scoring 0.4
        // (10 - 20 = -10), so a clearly stronger detection can pull the track away.
        const float cost = length - video_pipeline::kScoreWeightPixels * d.score;
        if (cost < bestCost) {
            bestCost = cost;
            best = static_cast<int>(i);
        }
    }
    return best;
}

VideoFacePipeline::VideoFacePipeline(VideoPipelineSetup setupIn) : setup(std::move(setupIn)) {}

void VideoFacePipeline::ResetStabilizers()
{
    if (stabilizer)
        stabilizer->Reset();
}

void VideoFacePipeline::CountTrackingMiss()
{
    ++missCount;
    if (missCount > video_pipeline::kMissesBeforeReset) {
        ResetStabilizers();
        hasLastDetection = false;
        missCount = 0;
    }
}

void VideoFacePipeline::ResetTracking()
{
    ResetStabilizers();
    // Resetting the smoother too means the next accepted detection is taken unsmoothed instead of
    // being blended with the forgotten face.
    lastDetection = FaceDetection();
    hasLastDetection = false;
    missCount = 0;
    smoother = DetectionSmoother();
}

void VideoFacePipeline::OpenModels(VideoPipelineStats& s)
{
    const StageClock::time_point t = StageClock::now();
    // Each member is created only while null, so later frames reuse them. A throw leaves models
    // null and the next frame tries again. modelsMs is also written when nothing had to be opened.
    if (!models)
        models = OpenPipelineModels(setup, OpenVideoFaceModels);
    if (!stabilizer)
        stabilizer = std::make_unique<LandmarkStabilizer>(VideoStabilizerSettings());
    s.modelsMs = MillisecondsSince(t);
}

std::vector<FaceDetection> VideoFacePipeline::DetectFaces(const cv::Mat& frame, VideoPipelineStats& s) const
{
    const StageClock::time_point t = StageClock::now();
    std::vector<FaceDetection> detections = models->Detect(frame);
    s.detectionMs = MillisecondsSince(t);
    s.detectionCount = static_cast<int>(detections.size());
    return detections;
}

bool VideoFacePipeline::AcceptDetection(const std::vector<FaceDetection>& detections, FaceDetection& smoothed,
                                        VideoPipelineStats& s)
{
    // s.chosen is set before the score check, so the stats show which detection was refused.
    s.chosen = hasLastDetection ? ChooseDetection(detections, lastDetection) : StrongestDetection(detections);
    const FaceDetection& chosen = detections[static_cast<size_t>(s.chosen)];
    // The negated comparison also refuses a NaN score. A refused detection leaves the smoother and
    // lastDetection untouched.
    if (!(chosen.score >= video_pipeline::kScoreThreshold))
        return false;
    smoothed = SmoothDetection(chosen, smoother, video_pipeline::kCentreSmoothing, video_pipeline::kSizeSmoothing);
    lastDetection = smoothed;
    hasLastDetection = true;
    missCount = 0;
    return true;
}

bool VideoFacePipeline::FrameLandmarks(const cv::Mat& frame, const FaceDetection& smoothed,
                                       std::vector<cv::Point3f>& points, float& score, VideoPipelineStats& s) const
{
    static const char* kFunction = "genface2";
    const StageClock::time_point t = StageClock::now();
    const std::vector<FaceLandmarks> sets = models->Landmarks(frame, {smoothed});
    s.landmarksMs = MillisecondsSince(t);
    // TakeFacePoints gives null on success and otherwise the refusal text, which is logged here.
    if (const char* refusal =
            TakeFacePoints(sets, frame.cols, frame.rows, video_pipeline::kMinInsidePoints, points, s.insideCount)) {
        TESSAVANT_LOG(setup.log, wxLOG_Message, kFunction, refusal);
        return false;
    }
    // This is reached only after TakeFacePoints accepted the sets, so sets.front() exists.
    score = sets.front().score;
    return true;
}

bool VideoFacePipeline::FrameGeometry(ObjectMesh& mesh, const std::vector<cv::Point3f>& stable, const cv::Mat& frame,
                                      VideoPipelineStats& s) const
{
    const StageClock::time_point t = StageClock::now();
    s.geometry = BuildFaceFromLandmarks(mesh, stable, frame, setup.trianglePath);
    s.geometryMs = MillisecondsSince(t);
    // Only these two statuses are misses. Any other status that is not Built makes genface2 return
    // 1 with missCount still 0 from AcceptDetection.
    return s.geometry.status == FaceGeometryStatus::CanonicalizationFailed ||
           s.geometry.status == FaceGeometryStatus::NormalizationFailed;
}

int VideoFacePipeline::genface2(ObjectMesh& mesh, const cv::Mat& frame, double timeValue, VideoPipelineStats* stats)
{
    static const char* kFunction = "genface2";
    VideoPipelineStats local;
    // When no stats are given, a local stands in, so every step can write unconditionally. The
    // reset clears values left from an earlier call.
    VideoPipelineStats& s = stats ? *stats : local;
    s = VideoPipelineStats();

    if (frame.empty()) {
        TESSAVANT_LOG(setup.log, wxLOG_Message, kFunction, "There is no image here");
        CountTrackingMiss();
        return 1;
    }

    OpenModels(s);
    const std::vector<FaceDetection> detections = DetectFaces(frame, s);
    FaceDetection smoothed;
    if (detections.empty() || !AcceptDetection(detections, smoothed, s)) {
        CountTrackingMiss();
        return 1;
    }

    std::vector<cv::Point3f> points;
    float score = 0.0f;
    if (!FrameLandmarks(frame, smoothed, points, score, s)) {
        CountTrackingMiss();
        return 1;
    }

    const StageClock::time_point t = StageClock::now();
    const std::vector<cv::Point3f> stable = stabilizer->Update(points, score, timeValue);
    s.stabilizerMs = MillisecondsSince(t);
    // No stabilised points is not a miss, so the accepted detection stays the one followed.
    if (stable.empty())
        return 1;
    s.stabilized = true;

    if (FrameGeometry(mesh, stable, frame, s)) {
        CountTrackingMiss();
        return 1;
    }
    return s.geometry.status == FaceGeometryStatus::Built ? 0 : 1;
}
