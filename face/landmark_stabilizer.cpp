/*
 * Implements the three-layer landmark stabiliser and the One Euro filters it uses on residuals.
 * Update is the one entry point per frame. It validates the frame, averages it with the raw
 * history, and then either takes the average as a new reference or goes on to the pose. The pose
 * is fitted from the reference, passed through median histories and slow blends, and the filtered
 * per-landmark residuals are added to it. A new reference is taken on the first frame or after any
 * failure. Reject, SetReference and ClearPose carry the state changes: a rejectCount above zero is
 * what makes the next good frame re-reference, and SetReference rebuilds every filter.
 */
#include "face/landmark_stabilizer.h"

#include "face/pose_fitting.h"
#include "face/vector_length.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTwoPi = 6.2831855f;

bool AllFinite(const std::vector<cv::Point3f>& points)
{
    for (const cv::Point3f& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return false;
    return true;
}

// Smoothing factor of a first-order low-pass with cut-off `cutoff` (Hz) at step `step` (s).
float SmoothingFactor(float cutoff, float step)
{
    // alpha = 1 / (1 + tau / step) with tau = 1 / (2 pi cutoff). At 2 Hz and a step of 1/30 s, tau
    // is about 0.0796, tau / step about 2.39, and alpha about 0.295.
    return 1.0f / (1.0f + (1.0f / (cutoff * kTwoPi)) / step);
}

template <typename T>
void KeepNewest(std::deque<T>& history, int length)
{
    // Drops the oldest entries from the front; a length of 0 or below empties the deque.
    while (static_cast<int>(history.size()) > length)
        history.pop_front();
}

}  // namespace

StabilizerSettings VideoStabilizerSettings()
{
    StabilizerSettings s;
    s.rawHistoryLength = 3;
    s.translationBlend = 0.06f;
    s.rotationBlend = 0.05f;
    s.scaleBlend = 0.03f;
    s.poseHistoryLength = 13;
    s.scaleStepLimit = 0.005f;
    s.filterMinCutoff = 2.0f;
    s.filterBeta = 0.05f;
    s.filterMaxCutoff = 30.0f;
    s.filterDerivativeCutoff = 2.0f;
    s.residualLimit = 10.0f;
    s.jumpLimit = 0.4f;
    s.minScore = 0.55f;
    return s;
}

float OneEuroFilter::Filter(float value, double time)
{
    if (!std::isfinite(value)) {
        // Pass the bad sample through without letting it into the state.
        initialised = false;
        lastTime = time;
        return value;
    }
    if (!initialised) {
        initialised = true;
        lastValue = value;
        lastDerivative = 0.0f;
        lastTime = time;
        return value;
    }
    // Repeated, earlier or near-equal times fall back to a 1/30 s step, which keeps the division
    // by step below finite.
    double dt = time - lastTime;
    if (dt <= stabilizer::kMinStep)
        dt = stabilizer::kDefaultStep;
    const float step = static_cast<float>(dt);
    const float derivativeFactor = SmoothingFactor(derivativeCutoff, step);
    // The speed is the finite difference, low-passed at the fixed derivative cut-off; the value is
    // then low-passed at a cut-off that grows with that speed.
    lastDerivative = derivativeFactor * ((value - lastValue) / step - lastDerivative) + lastDerivative;
    // With minCutoff 2 and beta 0.05, a speed of 100 units/s gives 7 Hz. Speeds above 560 units/s
    // would pass 30 Hz and are held at maxCutoff.
    float cutoff = minCutoff + beta * std::fabs(lastDerivative);
    if (maxCutoff < cutoff)
        cutoff = maxCutoff;
    const float valueFactor = SmoothingFactor(cutoff, step);
    lastValue = valueFactor * (value - lastValue) + lastValue;
    lastTime = time;
    return lastValue;
}

LandmarkStabilizer::LandmarkStabilizer(const StabilizerSettings& settingsIn) : settings(settingsIn) {}

void LandmarkStabilizer::Reset()
{
    hasReference = false;
    rejectCount = 0;
    referencePoints.clear();
    rawHistory.clear();
    ClearPose();
    filters.clear();
}

void LandmarkStabilizer::ClearPose()
{
    translationHistory.clear();
    rotationHistory.clear();
    scaleHistory.clear();
    smoothedTranslation = cv::Vec3d(0, 0, 0);
    smoothedRotation = cv::Matx33d::eye();
    smoothedScale = 1.0;
}

void LandmarkStabilizer::Reject(bool invalidFrame)
{
    // Only invalid frames can reset. Eye-distance, jump and pose-fit failures just count, and any
    // count above 0 already makes the next frame that passes the eye test re-reference. Four
    // invalid frames in a row reset on the fourth.
    ++rejectCount;
    if (invalidFrame && rejectCount > stabilizer::kMaxRejectsBeforeReset)
        Reset();
}

void LandmarkStabilizer::SetReference(const std::vector<cv::Point3f>& averaged)
{
    hasReference = true;
    rejectCount = 0;
    referencePoints = averaged;
    ClearPose();
    // The filters are rebuilt from the settings, so no state from the old reference carries over.
    // Each of the kVertexCount entries, indexed by landmark in Update, holds three copies of the
    // same fresh filter.
    OneEuroFilter fresh;
    fresh.minCutoff = settings.filterMinCutoff;
    fresh.beta = settings.filterBeta;
    fresh.maxCutoff = settings.filterMaxCutoff;
    fresh.derivativeCutoff = settings.filterDerivativeCutoff;
    filters.assign(face_mesh::kVertexCount, LandmarkFilters{fresh, fresh, fresh});
}

std::vector<cv::Point3f> LandmarkStabilizer::MeanOfHistory() const
{
    if (rawHistory.empty())
        return {};
    if (rawHistory.size() == 1)
        return rawHistory.front();
    // The mean is sized by the newest frame, and each frame adds only its first min(n, size)
    // points. Every frame Update stores has kVertexCount points.
    const size_t n = rawHistory.back().size();
    std::vector<cv::Point3f> mean(n, cv::Point3f(0, 0, 0));
    for (const std::vector<cv::Point3f>& frame : rawHistory) {
        const size_t count = std::min(n, frame.size());
        for (size_t k = 0; k < count; ++k)
            mean[k] += frame[k];
    }
    // Three frames with x 10, 11 and 15 give 36 * (1/3) = 12.
    const float reciprocal = 1.0f / static_cast<float>(rawHistory.size());
    for (cv::Point3f& p : mean)
        p *= reciprocal;
    return mean;
}

// One frame:
//   1. validity (468 finite points, score not below minScore)
//   2. raw history; 3. averaged frame M
//   4. eye distance d of M
//   5. first frame or first after a failure: M becomes the reference and is returned
//   6. jump test of M's centroid against the reference's
//   7. pose fit reference -> M over the stable landmarks
//   8-11. pose histories, medians, scale step limit, slow blend into the smoothed pose
//   12. predicted frame = smoothed pose applied to the reference
//   13-14. per landmark: residual M - predicted through three One Euro filters, limited to
//      residualLimit eye distances, added to the prediction
std::vector<cv::Point3f> LandmarkStabilizer::Update(const std::vector<cv::Point3f>& points, float score, double time)
{
    using namespace stabilizer;
    using namespace face_mesh;
    // Written as !(score >= minScore) so that a NaN score is rejected too.
    if (points.size() != static_cast<size_t>(kVertexCount) || !(score >= settings.minScore) || !AllFinite(points)) {
        Reject(true);
        return {};
    }

    rawHistory.push_back(points);
    // At least one frame is kept, so a rawHistoryLength of 0 averages the newest frame alone.
    KeepNewest(rawHistory, std::max(settings.rawHistoryLength, 1));
    const std::vector<cv::Point3f> averaged = MeanOfHistory();

    if (averaged.size() <= static_cast<size_t>(kLeftEyeLandmark)) {
        Reject(false);
        return {};
    }
    // The jump and residual limits are multiples of this distance, so they follow the face's size
    // in the points' space.
    const float eyeDistance = Length(averaged[kLeftEyeLandmark] - averaged[kRightEyeLandmark]);
    if (!(eyeDistance > kMinEyeDistance)) {
        Reject(false);
        return {};
    }

    // The re-referenced frame is returned unfiltered and the pose restarts from the identity with
    // empty histories.
    if (!hasReference || rejectCount > 0) {
        SetReference(averaged);
        return averaged;
    }

    // With an eye distance of 60 and jumpLimit 0.4, a centroid more than 24 from the reference's
    // is rejected. The reference stays fixed while tracking, so slow drift past that also ends in
    // a re-reference.
    const float jump = Length(LandmarkCentroid(averaged) - LandmarkCentroid(referencePoints));
    if (!std::isfinite(jump) || jump > eyeDistance * settings.jumpLimit) {
        Reject(false);
        return {};
    }

    cv::Matx33d rotation;
    cv::Vec3d translation;
    double scale = 1.0;
    if (!FitRigidSimilarity(referencePoints, averaged, rotation, translation, scale)) {
        Reject(false);
        return {};
    }

    translationHistory.push_back(translation);
    rotationHistory.push_back(rotation);
    scaleHistory.push_back(scale);
    KeepNewest(translationHistory, settings.poseHistoryLength);
    KeepNewest(rotationHistory, settings.poseHistoryLength);
    KeepNewest(scaleHistory, settings.poseHistoryLength);

    // Medians over up to poseHistoryLength fitted poses keep one stray fit from steering the
    // smoothed pose.
    const cv::Vec3d medianTranslation = MedianTranslation(translationHistory);
    const cv::Matx33d medianRotation = MedianRotation(rotationHistory);
    const double medianScale = MedianScale(scaleHistory);

    const double stepLimit = settings.scaleStepLimit;
    // With smoothedScale 1.0 and stepLimit 0.005, a median of 1.2 is held to 1.005; scaleBlend
    // 0.03 then moves the smoothed scale to 1.00015.
    const double lower = (1.0 - stepLimit) * smoothedScale;
    const double upper = (1.0 + stepLimit) * smoothedScale;
    double limitedScale = medianScale >= lower ? medianScale : lower;
    if (upper < limitedScale)
        limitedScale = upper;

    // Each blend closes a fixed fraction of the remaining gap per frame; translationBlend 0.06
    // closes 6%.
    smoothedRotation = BlendRotation(smoothedRotation, medianRotation, settings.rotationBlend);
    smoothedTranslation += (medianTranslation - smoothedTranslation) * static_cast<double>(settings.translationBlend);
    smoothedScale += static_cast<double>(settings.scaleBlend) * (limitedScale - smoothedScale);

    const float residualLimit = eyeDistance * settings.residualLimit;
    std::vector<cv::Point3f> output(kVertexCount);
    for (int i = 0; i < kVertexCount; ++i) {
        const cv::Point3f& r = referencePoints[i];
        // predicted = s * R * r + t: the reference point moved by the smoothed pose.
        const cv::Vec3d moved = smoothedScale * (smoothedRotation * cv::Vec3d(r.x, r.y, r.z)) + smoothedTranslation;
        const cv::Point3f predicted(static_cast<float>(moved[0]), static_cast<float>(moved[1]),
                                    static_cast<float>(moved[2]));
        const cv::Point3f residual = averaged[i] - predicted;
        LandmarkFilters& f = filters[i];
        // The filters see the residual, not the point, so motion the pose explains bypasses them.
        cv::Point3f filtered(f[0].Filter(residual.x, time), f[1].Filter(residual.y, time),
                             f[2].Filter(residual.z, time));
        const float length = Length(filtered);
        // With an eye distance of 60 and residualLimit 10 the cap is 600, so a filtered residual
        // of length 900 is scaled by 600/900. The second test keeps the division away from
        // near-zero lengths.
        if (length > residualLimit && length > kMinResidualLength)
            filtered *= residualLimit / length;
        output[i] = predicted + filtered;
    }
    rejectCount = 0;
    return output;
}
