// Landmark stabiliser states: reference, tracking, pending and reset, with frames built from the
// canonical face; what each rejection does to the state, and what the pose layer does with the
// second frame.
#include "face/landmark_stabilizer.h"
#include "face/pose_fitting.h"

#include "tests/face/pose_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace pose_fixture;

StabilizerSettings SingleFrameSettings()
{
    StabilizerSettings s = VideoStabilizerSettings();
    s.rawHistoryLength = 1;
    return s;
}

void ExpectSameFrame(const Frame& actual, const Frame& expected, float tolerance = 0.0f)
{
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_LE(MaxDistance(actual, expected), tolerance);
}

// The frame `next` at `time` re-references the stabiliser: Update gives `reference` unfiltered,
// it becomes the reference and the count of refused frames starts again.
void ExpectReReference(LandmarkStabilizer& s, const Frame& next, double time, const Frame& reference)
{
    ExpectSameFrame(s.Update(next, 1.0f, time), reference);
    ExpectSameFrame(s.referencePoints, reference);
    EXPECT_EQ(s.rejectCount, 0);
}

// Per-point mean as the stabiliser takes it: float sums, oldest first, times the reciprocal.
Frame FloatMean(const std::vector<Frame>& frames)
{
    Frame mean(frames.back().size(), cv::Point3f(0, 0, 0));
    for (const Frame& f : frames)
        for (size_t k = 0; k < mean.size(); ++k)
            mean[k] += f[k];
    for (cv::Point3f& p : mean)
        p *= 1.0f / static_cast<float>(frames.size());
    return mean;
}

// Fields that Reset and construction set, compared with a fresh stabiliser's.
void ExpectFreshState(const LandmarkStabilizer& s)
{
    EXPECT_FALSE(s.hasReference);
    EXPECT_EQ(s.rejectCount, 0);
    EXPECT_TRUE(s.referencePoints.empty());
    EXPECT_TRUE(s.rawHistory.empty());
    EXPECT_TRUE(s.translationHistory.empty());
    EXPECT_TRUE(s.rotationHistory.empty());
    EXPECT_TRUE(s.scaleHistory.empty());
    EXPECT_EQ(s.smoothedTranslation, cv::Vec3d(0, 0, 0));
    EXPECT_EQ(s.smoothedRotation, cv::Matx33d::eye());
    EXPECT_EQ(s.smoothedScale, 1.0);
    EXPECT_TRUE(s.filters.empty());
}

// The face with every stable landmark moved onto one point (the eye corners are not stable).
Frame StablePointsTogether(const Frame& face)
{
    Frame out = face;
    for (int i : pose_fit::kStableLandmarks)
        out[i] = face[1];
    return out;
}

TEST(StabilizerState, FirstValidFrameBecomesTheReferenceUnchanged)
{
    const StabilizerSettings video = VideoStabilizerSettings();
    LandmarkStabilizer s(video);
    ExpectFreshState(s);
    const Frame face = FrameFace();
    ExpectSameFrame(s.Update(face, 1.0f, 0.0), face);
    EXPECT_TRUE(s.hasReference);
    EXPECT_EQ(s.rejectCount, 0);
    ExpectSameFrame(s.referencePoints, face);
    ASSERT_EQ(s.filters.size(), 468u);
    for (const auto& landmark : s.filters)
        for (const OneEuroFilter& f : landmark) {
            EXPECT_FALSE(f.initialised);
            EXPECT_EQ(f.minCutoff, video.filterMinCutoff);
            EXPECT_EQ(f.beta, video.filterBeta);
            EXPECT_EQ(f.maxCutoff, video.filterMaxCutoff);
            EXPECT_EQ(f.derivativeCutoff, video.filterDerivativeCutoff);
        }
    // Identical frames come back as that frame.
    for (int k = 1; k < 20; ++k)
        ExpectSameFrame(s.Update(face, 1.0f, k * kFramePeriod), face, 2e-3f);
    EXPECT_EQ(s.rawHistory.size(), 3u);
    EXPECT_EQ(s.scaleHistory.size(), 13u);
}

struct InvalidFrame {
    std::string name;
    Frame points;
    float score;
};

std::vector<InvalidFrame> InvalidFrames()
{
    const Frame face = FrameFace();
    Frame withNaN = face, withInf = face;
    withNaN[200].z = std::numeric_limits<float>::quiet_NaN();
    withInf[3].x = std::numeric_limits<float>::infinity();
    return {
        {"467 points", Frame(face.begin(), face.end() - 1), 1.0f},
        {"469 points",
         [&] {
             Frame f = face;
             f.push_back(face[0]);
             return f;
         }(),
         1.0f},
        {"478 points",
         [&] {
             Frame f = face;
             f.resize(478, face[0]);
             return f;
         }(),
         1.0f},
        {"no points", Frame(), 1.0f},
        {"NaN coordinate", withNaN, 1.0f},
        {"infinite coordinate", withInf, 1.0f},
        {"score 0.5", face, 0.5f},
        {"score NaN", face, std::numeric_limits<float>::quiet_NaN()},
    };
}

TEST(StabilizerState, InvalidFrameWhileTrackingLeavesHistoryAndPends)
{
    const Frame face = FrameFace();
    const Frame nudged = Shifted(face, {2.0f, -1.0f, 0.5f});
    for (const InvalidFrame& bad : InvalidFrames()) {
        SCOPED_TRACE(bad.name);
        LandmarkStabilizer s(VideoStabilizerSettings());
        s.Update(face, 1.0f, 0.0);
        s.Update(face, 1.0f, kFramePeriod);
        ASSERT_EQ(s.rejectCount, 0);
        EXPECT_TRUE(s.Update(bad.points, bad.score, 2 * kFramePeriod).empty());
        EXPECT_TRUE(s.hasReference);
        EXPECT_EQ(s.rejectCount, 1);
        EXPECT_EQ(s.rawHistory.size(), 2u);
        EXPECT_EQ(s.scaleHistory.size(), 1u);
        // The next valid frame re-references: the average of the valid frames, unfiltered.
        ExpectReReference(s, nudged, 3 * kFramePeriod, FloatMean({face, face, nudged}));
        EXPECT_TRUE(s.scaleHistory.empty());
    }
}

TEST(StabilizerState, FourthInvalidFrameInARowResets)
{
    const Frame face = FrameFace();
    const Frame other = Shifted(face, {5.0f, 5.0f, 0.0f});
    for (const InvalidFrame& bad : InvalidFrames()) {
        SCOPED_TRACE(bad.name);
        LandmarkStabilizer s(VideoStabilizerSettings());
        for (int k = 0; k < 3; ++k)
            s.Update(face, 1.0f, k * kFramePeriod);
        for (int k = 1; k <= 3; ++k) {
            EXPECT_TRUE(s.Update(bad.points, bad.score, 0.5).empty());
            EXPECT_EQ(s.rejectCount, k);
            EXPECT_TRUE(s.hasReference);
        }
        EXPECT_TRUE(s.Update(bad.points, bad.score, 0.6).empty());
        ExpectFreshState(s);
        // Nothing of the old face is left: the next frame is returned exactly.
        ExpectSameFrame(s.Update(other, 1.0f, 0.7), other);
        EXPECT_EQ(s.rawHistory.size(), 1u);
    }
}

TEST(StabilizerState, InvalidFramesWithoutReferenceResetEveryFourth)
{
    LandmarkStabilizer s(VideoStabilizerSettings());
    const Frame shortFrame(100, cv::Point3f(1, 2, 3));
    const int expected[] = {1, 2, 3, 0, 1, 2, 3, 0, 1};
    for (int count : expected) {
        EXPECT_TRUE(s.Update(shortFrame, 1.0f, 0.0).empty());
        EXPECT_EQ(s.rejectCount, count);
        EXPECT_FALSE(s.hasReference);
    }
}

TEST(StabilizerState, OtherFailuresRaiseTheCountButOnlyAnInvalidFrameResets)
{
    // Coincident eye corners: never a reset however often it repeats.
    const Frame face = FrameFace();
    Frame blind = face;
    blind[263] = blind[33];
    LandmarkStabilizer s(VideoStabilizerSettings());
    for (int k = 1; k <= 10; ++k) {
        EXPECT_TRUE(s.Update(blind, 1.0f, k * kFramePeriod).empty());
        EXPECT_EQ(s.rejectCount, k);
    }
    EXPECT_FALSE(s.hasReference);
    EXPECT_EQ(s.rawHistory.size(), 3u);
    // The count is past 3, but only an invalid frame resets.
    EXPECT_TRUE(s.Update(Frame(), 1.0f, 1.0).empty());
    ExpectFreshState(s);

    // A good frame after blind ones: its eye corners in the average of the last three frames
    // are a third apart, and that average becomes the reference.
    LandmarkStabilizer t(VideoStabilizerSettings());
    t.Update(blind, 1.0f, 0.0);
    t.Update(blind, 1.0f, kFramePeriod);
    const Frame out = t.Update(face, 1.0f, 2 * kFramePeriod);
    ExpectSameFrame(out, FloatMean({blind, blind, face}));
    EXPECT_NEAR(EyeDistance(out), EyeDistance(face) / 3.0f, 1e-3f);
    EXPECT_TRUE(t.hasReference);
    EXPECT_EQ(t.rejectCount, 0);
}

TEST(StabilizerState, JumpIsMeasuredFromTheReference)
{
    const Frame face = FrameFace();
    const float eye = EyeDistance(face);
    // One frame averaged: a shift of the whole face is the centroid's jump.
    struct Case {
        float eyeDistances;
        bool accepted;
    };
    const Case cases[] = {{0.0f, true}, {0.39f, true}, {-0.39f, true}, {0.41f, false}, {-0.41f, false}, {3.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eyeDistances);
        LandmarkStabilizer s(SingleFrameSettings());
        s.Update(face, 1.0f, 0.0);
        const Frame moved = Shifted(face, {c.eyeDistances * eye * 0.6f, c.eyeDistances * eye * 0.8f, 0.0f});
        EXPECT_EQ(s.Update(moved, 1.0f, kFramePeriod).empty(), !c.accepted);
        EXPECT_EQ(s.rejectCount, c.accepted ? 0 : 1);
    }

    // A slow drift of 0.15 eye distances per frame: the third step is 0.45 from the reference
    // and is refused, though it is only 0.15 from the frame before; the next one re-references.
    LandmarkStabilizer s(SingleFrameSettings());
    s.Update(face, 1.0f, 0.0);
    const auto drifted = [&](int k) { return Shifted(face, {0.15f * eye * static_cast<float>(k), 0.0f, 0.0f}); };
    EXPECT_FALSE(s.Update(drifted(1), 1.0f, 1 * kFramePeriod).empty());
    EXPECT_FALSE(s.Update(drifted(2), 1.0f, 2 * kFramePeriod).empty());
    EXPECT_TRUE(s.Update(drifted(3), 1.0f, 3 * kFramePeriod).empty());
    ExpectReReference(s, drifted(4), 4 * kFramePeriod, drifted(4));
}

TEST(StabilizerState, JumpedFrameCountsInTheNextReferenceAverage)
{
    const Frame face = FrameFace();
    const Frame jumped = Shifted(face, {1.5f * EyeDistance(face), 0.0f, 0.0f});
    LandmarkStabilizer s(VideoStabilizerSettings());
    for (int k = 0; k < 3; ++k)
        ASSERT_FALSE(s.Update(face, 1.0f, k * kFramePeriod).empty());
    // Averaged with two earlier frames the centroid moves half an eye distance: refused.
    EXPECT_TRUE(s.Update(jumped, 1.0f, 3 * kFramePeriod).empty());
    EXPECT_EQ(s.rejectCount, 1);
    EXPECT_EQ(s.rawHistory.size(), 3u);
    // The next frame re-references with the average of the last three, the refused one included.
    ExpectReReference(s, jumped, 4 * kFramePeriod, FloatMean({face, jumped, jumped}));
    EXPECT_TRUE(s.translationHistory.empty());
    EXPECT_EQ(s.smoothedTranslation, cv::Vec3d(0, 0, 0));
}

TEST(StabilizerState, FailedFitAlternatesWithReReferencingAndNeverResets)
{
    const Frame flat = StablePointsTogether(FrameFace());
    LandmarkStabilizer s(SingleFrameSettings());
    for (int k = 0; k < 12; ++k) {
        const Frame out = s.Update(flat, 1.0f, k * kFramePeriod);
        const bool reference = k % 2 == 0;
        EXPECT_EQ(out.empty(), !reference) << k;
        EXPECT_EQ(s.rejectCount, reference ? 0 : 1) << k;
        EXPECT_TRUE(s.hasReference);
        EXPECT_TRUE(s.scaleHistory.empty());
    }
}

TEST(StabilizerState, ResetKeepsTheSettings)
{
    const Frame face = FrameFace();
    LandmarkStabilizer s(VideoStabilizerSettings());
    for (int k = 0; k < 5; ++k)
        s.Update(Shifted(face, {static_cast<float>(k), 0.0f, 0.0f}), 1.0f, k * kFramePeriod);
    s.Reset();
    ExpectFreshState(s);
    EXPECT_EQ(s.settings.rawHistoryLength, 3);
    EXPECT_EQ(s.settings.poseHistoryLength, 13);
    EXPECT_EQ(s.settings.minScore, 0.55f);
    std::vector<Frame> fed;
    for (int k = 0; k < 4; ++k) {
        fed.push_back(Shifted(face, {0.5f * static_cast<float>(k), 0.0f, 0.0f}));
        s.Update(fed.back(), 1.0f, k * kFramePeriod);
    }
    ASSERT_EQ(s.rawHistory.size(), 3u);
    ExpectSameFrame(s.MeanOfHistory(), FloatMean({fed[1], fed[2], fed[3]}));
}

TEST(StabilizerState, RawHistoryLengthOfOneOrLessKeepsTheNewestFrame)
{
    const Frame face = FrameFace();
    const Frame next = Shifted(face, {3.0f, 0.0f, 0.0f});
    const int lengths[] = {1, 0, -4};
    for (int length : lengths) {
        SCOPED_TRACE(length);
        StabilizerSettings settings = VideoStabilizerSettings();
        settings.rawHistoryLength = length;
        LandmarkStabilizer s(settings);
        s.Update(face, 1.0f, 0.0);
        s.Update(next, 1.0f, kFramePeriod);
        ASSERT_EQ(s.rawHistory.size(), 1u);
        ExpectSameFrame(s.MeanOfHistory(), next);
    }
    LandmarkStabilizer none(VideoStabilizerSettings());
    EXPECT_TRUE(none.MeanOfHistory().empty());
}

TEST(StabilizerState, SecondFrameMovesThePoseASmallStepTowardTheFit)
{
    const Frame face = FrameFace();
    const cv::Point3f pivot(320.0f, 240.0f, 0.0f);
    const cv::Vec3d axis(0.2, 1.0, 0.1);
    const cv::Vec3d shift(6.0, -3.0, 2.0);
    const Frame turned = TransformedAbout(face, pivot, AxisRotation(axis, 4.0), 1.002, shift);
    LandmarkStabilizer s(SingleFrameSettings());
    s.Update(face, 1.0f, 0.0);
    const Frame out = s.Update(turned, 1.0f, kFramePeriod);

    // The fitted pose maps the reference onto the turned face: p -> R p + (pivot - s R pivot + shift).
    const cv::Matx33d fitted = AxisRotation(axis, 4.0);
    const cv::Vec3d c(pivot.x, pivot.y, pivot.z);
    const cv::Vec3d fittedTranslation = c - 1.002 * (fitted * c) + shift;
    EXPECT_LT(cv::norm(s.smoothedTranslation - 0.06 * fittedTranslation), 1e-3);
    EXPECT_LT(AngleBetween(s.smoothedRotation, AxisRotation(axis, 0.05 * 4.0)), 1e-4);
    EXPECT_NEAR(s.smoothedScale, 1.0 + 0.03 * 0.002, 1e-7);
    // Every filter starts on its residual and passes it, so the frame comes back as it was.
    ExpectSameFrame(out, turned, 1e-3f);
    for (const auto& landmark : s.filters)
        for (const OneEuroFilter& f : landmark)
            EXPECT_TRUE(f.initialised);
}

TEST(StabilizerState, ScaleStepIsLimitedBeforeBlending)
{
    const Frame face = FrameFace();
    const cv::Point3f centre = LandmarkCentroid(face);
    struct Case {
        double scale;
        double perFrame;  // growth of the smoothed scale per frame
    };
    const Case cases[] = {{2.0, 1.0 + 0.03 * 0.005}, {0.5, 1.0 - 0.03 * 0.005}, {1.004, 1.0 + 0.03 * 0.004}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // Scaled about the centroid: no jump.
        const Frame scaled = TransformedAbout(face, centre, cv::Matx33d::eye(), c.scale, {0, 0, 0});
        LandmarkStabilizer s(SingleFrameSettings());
        s.Update(face, 1.0f, 0.0);
        ASSERT_FALSE(s.Update(scaled, 1.0f, kFramePeriod).empty());
        EXPECT_NEAR(s.smoothedScale, c.perFrame, 1e-7);
    }
    // Held at 0.5 % of the current smoothed scale each frame: 1.00015 to the power of the frames.
    const Frame doubled = TransformedAbout(face, centre, cv::Matx33d::eye(), 2.0, {0, 0, 0});
    LandmarkStabilizer s(SingleFrameSettings());
    s.Update(face, 1.0f, 0.0);
    for (int k = 1; k <= 5; ++k)
        ASSERT_FALSE(s.Update(doubled, 1.0f, k * kFramePeriod).empty());
    EXPECT_NEAR(s.smoothedScale, std::pow(1.00015, 5), 1e-7);
}

}  // namespace
