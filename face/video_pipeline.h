// The video-frame face pipeline (genface2): one frame of a video -> a face ObjectMesh, following
// one face from frame to frame.
//
// Contents
//   1. video_pipeline constants
//   2. DetectionSmoother, SmoothDetection, ChooseDetection
//   3. VideoFacePipeline: the kept models, the detection tracking state, the stabiliser and
//      genface2
//
// genface2 (mesh, frame, time value), step by step (each failure leaves the mesh untouched and
// gives 1; "miss" means CountTrackingMiss):
//   1. an empty frame: "There is no image here", miss;
//   2. the detector (score 0.45, overlap 0.3) and the landmarker (crop margin 0.3, 478 points)
//      are opened on the first frame that is not empty and kept; so is the stabiliser
//      (VideoStabilizerSettings);
//   3. detect faces; none: miss (nothing logged);
//   4. choose one: with a last detection by ChooseDetection, else the highest score (the first
//      of equal scores); a score below 0.45: miss (nothing logged);
//   5. smooth it (SmoothDetection, 0.25 for the centre and keypoints, 0.2 for the size); it
//      becomes the last detection and the miss count returns to 0;
//   6. landmarks of that one detection; none: "There is no landmark here", miss; fewer than 468
//      points: "Invalid 256 landmark mesh count", miss; the first 468 are the face;
//   7. at least 374 of them inside the frame, else "Too much of the face is outside the image",
//      miss;
//   8. the stabiliser (LandmarkStabilizer::Update with the set's score and the time value); no
//      output: result 1, no message, no miss;
//   9. the geometry stages (BuildFaceFromLandmarks) on the stabilised points, which also serve
//      as the image positions; a failed canonical frame or normalisation is a miss (their text
//      is a diagnostic line), a refused mesh is not.
// A miss that makes missCount greater than 5 (the sixth in a row) resets the stabiliser, forgets
// the last detection and sets missCount to 0. Messages go to the log sink at message level with
// the function "genface2".
//
// ResetTracking puts the last detection, the miss count, the smoother and the stabiliser back to
// their first-frame state; the tracking export calls it before every run, so a video never
// starts from the face of the previous one. The models are kept.
//
// Runtime failures of opening or running the models (a missing model file: Ort::Exception or
// std::runtime_error) leave genface2; the models stay unopened and the next frame tries again.
// GUI-free; one thread at a time (VideoTrackingFlow spreads the model steps of several frames
// over threads with the same results).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/log.h"
#include "core/object_mesh.h"
#include "face/face_detection.h"
#include "face/face_mesh_builder.h"
#include "face/face_mesh_constants.h"
#include "face/face_pipeline_stages.h"
#include "face/face_triangulation.h"
#include "face/landmark_stabilizer.h"
#include "face/photo_pipeline.h"

// ---- 1. Constants ---------------------------------------------------------------------------

namespace video_pipeline {
constexpr float kScoreThreshold = 0.45f;  // detector threshold and the accepted detection score
constexpr float kOverlapThreshold = 0.3f;
constexpr float kCropMargin = 0.3f;
constexpr int kMinInsidePoints = 374;        // truncation of 468 x 0.8 in single precision
constexpr int kMissesBeforeReset = 5;        // the sixth miss in a row resets the tracking
constexpr float kCentreSmoothing = 0.25f;    // step of the box centre and keypoints
constexpr float kSizeSmoothing = 0.2f;       // step of the box size
constexpr float kScoreWeightPixels = 50.0f;  // ChooseDetection: pixels of distance per unit of score
constexpr double kDefaultTimeValue = 0.04;   // time value for a rate below 1 frame per second
}  // namespace video_pipeline

// ---- 2. Detection tracking ------------------------------------------------------------------

// The last smoothed detection. Empty (initialised false) until the first accepted detection.
struct DetectionSmoother {
    bool initialised = false;
    FaceDetection lastSmoothed;
};

// Moves the smoother's last detection toward `detection` and returns the result, which also
// becomes the smoother's last detection. Single precision:
//   size      = sizeFactor x new + (1 - sizeFactor) x last
//   centre    = (1 - centreFactor) x last centre + centreFactor x new centre
//   keypoints = (1 - centreFactor) x last + centreFactor x new
//   x, y      = centre - size / 2 (top-left corner); score = the new score (not smoothed)
// An empty smoother takes `detection` unchanged.
FaceDetection SmoothDetection(const FaceDetection& detection, DetectionSmoother& smoother, float centreFactor,
                              float sizeFactor);

// Index of the detection to follow: the lowest cost |box centre - last box centre| -
// 50 x score (image pixels; differences in single precision, length in double rounded to
// float); the first of equal costs. 0 when no cost is below the largest finite float (all NaN)
// and for an empty list.
int ChooseDetection(const std::vector<FaceDetection>& detections, const FaceDetection& last);

// ---- 3. The pipeline ------------------------------------------------------------------------

// The real models with the video settings: BlazeFace (0.45, 0.3) on
// "face_detection_short_range.onnx" and FaceLandmarker (margin 0.3, 478 points, layout from the
// model, no channel swap, values in [0, 1]) on "face_landmarker_Nx3x256x256.onnx", by bare name
// in the working folder; one thread in each model run while WorkerThreads() is above 1 (the
// tracking runs several frames at once then). Throws what their constructors throw.
std::unique_ptr<FaceModels> OpenVideoFaceModels();

// Models (empty: OpenVideoFaceModels), triangle table and log sink of genface2.
using VideoPipelineSetup = FacePipelineSetup;

// What one genface2 call did and how long each stage took (steady clock, milliseconds).
struct VideoPipelineStats {
    double modelsMs = 0, detectionMs = 0, landmarksMs = 0, stabilizerMs = 0, geometryMs = 0;
    int detectionCount = 0;       // faces the detector found
    int chosen = -1;              // index of the chosen detection, -1 before the choice
    int insideCount = 0;          // of the 468 points, inside the frame
    bool stabilized = false;      // the stabiliser gave points
    FaceGeometryResult geometry;  // the geometry stages' outcome (when they ran)
};

class VideoFacePipeline {
public:
    explicit VideoFacePipeline(VideoPipelineSetup setup = {});
    VideoFacePipeline(const VideoFacePipeline&) = delete;
    VideoFacePipeline& operator=(const VideoFacePipeline&) = delete;

    // Fills `mesh` (pass it empty) with the face of `frame`, an 8-bit 3-channel blue-green-red
    // matrix with row 0 the top of the picture (not changed), following the face of the
    // previous frames (see the file comment). timeValue is handed to the stabiliser as the
    // frame's time in seconds. Returns 0 when the face was built, 1 when not; `mesh` is written
    // only on success. `stats`, when given, is filled as far as the call got.
    int genface2(ObjectMesh& mesh, const cv::Mat& frame, double timeValue, VideoPipelineStats* stats = nullptr);

    // genface2's steps one by one, for callers that run the steps of several frames at once
    // (VideoTrackingFlow). The model steps (DetectFaces, FrameLandmarks, FrameGeometry) read
    // only the models and the setup, so several frames may run them on different threads when
    // the models allow concurrent calls; the others change the tracking state.
    // Step 2: opens the models and the stabiliser when missing; throws as genface2 does.
    void OpenModels(VideoPipelineStats& s);
    // Step 3: the detector on a frame that is not empty (models open).
    std::vector<FaceDetection> DetectFaces(const cv::Mat& frame, VideoPipelineStats& s) const;
    // Steps 4 and 5 on detections that are not empty: false when the chosen one scores too low
    // (the caller counts the miss); else `smoothed` is the smoothed detection, which becomes
    // the last detection, and missCount returns to 0.
    bool AcceptDetection(const std::vector<FaceDetection>& detections, FaceDetection& smoothed, VideoPipelineStats& s);
    // Steps 6 and 7: the first 468 landmarks of the smoothed detection into `points`, the set's
    // score into `score`; false with the message logged when it is a miss.
    bool FrameLandmarks(const cv::Mat& frame, const FaceDetection& smoothed, std::vector<cv::Point3f>& points,
                        float& score, VideoPipelineStats& s) const;
    // Step 9: the geometry stages on the stabilised points; true when the outcome is a miss.
    bool FrameGeometry(ObjectMesh& mesh, const std::vector<cv::Point3f>& stable, const cv::Mat& frame,
                       VideoPipelineStats& s) const;

    // One tracking miss: missCount + 1; above kMissesBeforeReset: ResetStabilizers, the last
    // detection forgotten, missCount 0.
    void CountTrackingMiss();

    // Resets the stabiliser when it exists.
    void ResetStabilizers();

    // Forgets the face followed so far: last detection, miss count, detection smoother and
    // stabiliser back to their first-frame state. The models stay open.
    void ResetTracking();

    // Drops the models (they are opened again on the next frame that is not empty).
    void CloseModels() { models.reset(); }

    VideoPipelineSetup setup;
    std::unique_ptr<FaceModels> models;              // detector and landmarker; null until opened
    std::unique_ptr<LandmarkStabilizer> stabilizer;  // null until the first frame that is not empty
    FaceDetection lastDetection;                     // the last accepted, smoothed detection
    bool hasLastDetection = false;                   // lastDetection steers the choice
    int missCount = 0;                               // misses since the last accepted detection or reset
    DetectionSmoother smoother;                      // smoothing state of the detections
};
