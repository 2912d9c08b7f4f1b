// Landmark stabiliser: removes jitter from the 468 face landmarks of consecutive video frames.
//
// Sections:
//   1. StabilizerSettings, VideoStabilizerSettings
//   2. OneEuroFilter
//   3. LandmarkStabilizer
//
// Three layers per frame:
//   1. a short moving average of the raw landmark frames;
//   2. a similarity pose of the averaged frame relative to a reference frame, fitted over the
//      stable landmarks (FitRigidSimilarity, face/pose_fitting.h), reduced to the median of a
//      short pose history, limited in its scale step and blended slowly into a smoothed pose;
//   3. per landmark, the residual between the averaged frame and the reference moved by the
//      smoothed pose, passed through One Euro filters (one per coordinate) and limited in
//      length.
// The output is the reference moved by the smoothed pose plus the filtered residuals. A frame
// that is invalid or jumps too far gives no output, and the next usable frame becomes the new
// reference.
//
// States: Unreferenced (hasReference false) -> the next frame passing the validity and eye
// tests becomes the reference -> Tracking (rejectCount 0) -> any failure -> Pending
// (rejectCount > 0) -> the next frame passing those tests re-references. An invalid frame that
// brings rejectCount above 3 resets to Unreferenced.
//
// GUI-free. Landmark arithmetic in single precision, the pose in double precision.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <deque>
#include <vector>

#include "face/face_mesh_constants.h"

// ---------------------------------------------------------------------------------------------
// 1. Settings
// ---------------------------------------------------------------------------------------------

// Copied into the stabiliser when it is made. Distances are in eye distances (the distance
// between landmarks 33 and 263 of the averaged frame), frequencies in Hz. The zero defaults
// only keep the fields determinate: fill every field (VideoStabilizerSettings gives the
// tracking values).
struct StabilizerSettings {
    int rawHistoryLength = 0;             // raw frames averaged; 1 or less keeps only the newest
    float translationBlend = 0.0f;        // per-frame step of the smoothed translation toward the median
    float rotationBlend = 0.0f;           // per-frame step of the smoothed rotation toward the median
    float scaleBlend = 0.0f;              // per-frame step of the smoothed scale toward the limited median
    int poseHistoryLength = 0;            // fitted poses kept for the medians
    float scaleStepLimit = 0.0f;          // the median scale is held within (1 +- this) x smoothed scale
    float filterMinCutoff = 0.0f;         // One Euro minimum cut-off (Hz)
    float filterBeta = 0.0f;              // One Euro speed coefficient
    float filterMaxCutoff = 0.0f;         // upper bound of the adaptive cut-off (Hz)
    float filterDerivativeCutoff = 0.0f;  // cut-off of the derivative low-pass (Hz)
    float residualLimit = 0.0f;           // longest filtered residual, in eye distances
    float jumpLimit = 0.0f;               // largest centroid distance to the reference, in eye distances
    float minScore = 0.0f;                // frames with a lower landmark score are invalid
};

// The settings of video tracking: 3 raw frames, blends 0.06 / 0.05 / 0.03, 13 poses, scale step
// 0.005, filter 2 Hz / 0.05 / 30 Hz / 2 Hz, residual limit 10, jump limit 0.4, minimum score 0.55.
StabilizerSettings VideoStabilizerSettings();

// ---------------------------------------------------------------------------------------------
// 2. One Euro filter
// ---------------------------------------------------------------------------------------------

// Adaptive low-pass filter of one scalar signal: Casiez, Roussel and Vogel (2012), "1 Euro
// Filter: A Simple Speed-based Low-pass Filter for Noisy Input in Interactive Systems". The
// cut-off frequency rises with the smoothed speed of the signal (minCutoff + beta * |speed|);
// departure from the paper: the cut-off is bounded by maxCutoff.
struct OneEuroFilter {
    float minCutoff = 2.5f;
    float beta = 0.025f;
    float maxCutoff = 25.0f;
    float derivativeCutoff = 2.0f;
    bool initialised = false;
    float lastValue = 0.0f;
    float lastDerivative = 0.0f;
    double lastTime = 0.0;

    // One step at time `time` (seconds). The step is time - lastTime, or 1/30 s when that is
    // 1e-6 s or less (repeated or earlier times). The first value is returned unchanged and
    // starts the filter. A value that is not finite is returned unchanged and leaves the filter
    // uninitialised, so the next finite value starts it afresh.
    float Filter(float value, double time);
};

// ---------------------------------------------------------------------------------------------
// 3. Stabiliser
// ---------------------------------------------------------------------------------------------

namespace stabilizer {
constexpr float kMinEyeDistance = 1e-6f;     // a shorter eye distance gives no output
constexpr int kMaxRejectsBeforeReset = 3;    // an invalid frame beyond this many failures resets
constexpr float kMinResidualLength = 1e-9f;  // shorter residuals are never rescaled
constexpr double kDefaultStep = 1.0 / 30.0;  // filter step for repeated or earlier times
constexpr double kMinStep = 1e-6;
}  // namespace stabilizer

class LandmarkStabilizer {
public:
    explicit LandmarkStabilizer(const StabilizerSettings& settings);

    // Stabilises one frame.
    //   points  468 landmarks (image pixels or any one space), all coordinates finite
    //   score   the landmark set's score; below settings.minScore (or NaN) the frame is invalid
    //   time    the frame's time in seconds, handed to the filters
    // Returns 468 points, or an empty array when the frame gives no output: invalid frame
    // (rejectCount + 1, a reset when it is then above 3), eye distance of the averaged frame
    // 1e-6 or less, centroid more than jumpLimit eye distances from the reference's, or no pose
    // fit (rejectCount + 1 each). A frame that becomes the (new) reference is returned as the
    // average of the raw history, unfiltered. Prints and throws nothing.
    std::vector<cv::Point3f> Update(const std::vector<cv::Point3f>& points, float score, double time);

    // Back to the state after construction; the settings stay.
    void Reset();

    // Per-point mean of rawHistory (single precision, oldest frame first, times the reciprocal
    // of the frame count); a copy of the one frame for a history of one, empty for none.
    std::vector<cv::Point3f> MeanOfHistory() const;

    // The three filters (x, y, z) of one landmark's residual.
    using LandmarkFilters = std::array<OneEuroFilter, 3>;

    StabilizerSettings settings;
    bool hasReference = false;
    int rejectCount = 0;                              // failed updates since the last success or reference
    std::vector<cv::Point3f> referencePoints;         // averaged frame taken as reference
    std::deque<std::vector<cv::Point3f>> rawHistory;  // input frames, oldest first
    std::deque<cv::Vec3d> translationHistory;         // fitted poses, oldest first
    std::deque<cv::Matx33d> rotationHistory;
    std::deque<double> scaleHistory;
    cv::Vec3d smoothedTranslation{0, 0, 0};
    cv::Matx33d smoothedRotation = cv::Matx33d::eye();
    double smoothedScale = 1.0;
    std::vector<LandmarkFilters> filters;  // one entry per landmark while a reference is set

private:
    // Counts one failure; an invalid frame resets the stabiliser beyond the limit.
    void Reject(bool invalidFrame);
    // Takes `averaged` as the new reference, clears the pose and refills the filters.
    void SetReference(const std::vector<cv::Point3f>& averaged);
    // Empties the pose histories and sets the smoothed pose back to the identity.
    void ClearPose();
};
