// Landmark stabiliser smoothing on sequences built from the canonical face: a residual held in
// one coordinate stays in it, jitter of a still face is damped, a moving face is followed with a
// bounded lag, long residuals are limited, and the time value's step rule.
#include "face/landmark_stabilizer.h"
#include "face/pose_fitting.h"

#include "tests/face/pose_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace pose_fixture;

constexpr int kMouthCorner = 61;  // not a stable landmark: moving it leaves the pose alone

// A mouth corner held 10 pixels lower than in the reference must come out 10 pixels lower and
// nowhere else. One filter shared by x, y and z would see 0, 10, 0, 0, 10, 0, ... and settle
// near (1.8, 5.6, 3.4).
TEST(StabilizerSmoothing, ResidualInOneCoordinateStaysInThatCoordinate)
{
    const Frame face = FrameFace();
    Frame moved = face;
    moved[kMouthCorner] += cv::Point3f(0.0f, 10.0f, 0.0f);

    const StabilizerSettings video = VideoStabilizerSettings();
    LandmarkStabilizer s(video);
    ASSERT_FALSE(s.Update(face, 1.0f, 1.0 / 30.0).empty());
    cv::Point3f last;
    for (int k = 1; k <= 60; ++k) {
        // The video pipeline hands the frame period as the time of every frame.
        const Frame out = s.Update(moved, 1.0f, 1.0 / 30.0);
        ASSERT_EQ(out.size(), 468u) << k;
        last = out[kMouthCorner] - face[kMouthCorner];
        EXPECT_LT(std::fabs(last.x), 0.01f) << k;
        EXPECT_LT(std::fabs(last.z), 0.01f) << k;
    }
    EXPECT_NEAR(last.y, 10.0f, 0.01f);

    // What a single shared filter makes of the same residuals (the raw average ramps in over the
    // first three frames): far from (0, 10, 0).
    OneEuroFilter shared;
    shared.minCutoff = video.filterMinCutoff;
    shared.beta = video.filterBeta;
    shared.maxCutoff = video.filterMaxCutoff;
    shared.derivativeCutoff = video.filterDerivativeCutoff;
    cv::Point3f mixed;
    for (int k = 1; k <= 60; ++k) {
        const float y = k == 1 ? 10.0f / 3.0f : k == 2 ? 20.0f / 3.0f : 10.0f;
        mixed.x = shared.Filter(0.0f, 1.0 / 30.0);
        mixed.y = shared.Filter(y, 1.0 / 30.0);
        mixed.z = shared.Filter(0.0f, 1.0 / 30.0);
    }
    EXPECT_NEAR(mixed.x, 1.8f, 0.1f);
    EXPECT_NEAR(mixed.y, 5.6f, 0.1f);
    EXPECT_NEAR(mixed.z, 3.4f, 0.1f);
    EXPECT_GT(Distance(last, mixed), 5.0f);
}

TEST(StabilizerSmoothing, JitterOfAStillFaceIsDamped)
{
    const Frame face = FrameFace();
    LandmarkStabilizer s(VideoStabilizerSettings());
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);  // 1 pixel in every coordinate
    double inputSquares = 0, outputSquares = 0, inputSteps = 0, outputSteps = 0;
    cv::Point3d bias(0, 0, 0);
    long samples = 0, steps = 0;
    Frame previousIn, previousOut;
    for (int k = 0; k < 300; ++k) {
        Frame jittered = face;
        for (cv::Point3f& p : jittered)
            p += cv::Point3f(noise(random), noise(random), noise(random));
        const Frame out = s.Update(jittered, 1.0f, k * kFramePeriod);
        ASSERT_EQ(out.size(), 468u) << "frame " << k << " was refused";
        if (k < 30)
            continue;
        for (int i = 0; i < 468; ++i) {
            const cv::Point3f e = out[i] - face[i];
            const cv::Point3f n = jittered[i] - face[i];
            outputSquares += e.dot(e);
            inputSquares += n.dot(n);
            bias += cv::Point3d(e.x, e.y, e.z);
            ++samples;
            if (!previousOut.empty()) {
                const cv::Point3f a = out[i] - previousOut[i];
                const cv::Point3f b = jittered[i] - previousIn[i];
                outputSteps += a.dot(a);
                inputSteps += b.dot(b);
                ++steps;
            }
        }
        previousIn = jittered;
        previousOut = out;
    }
    const double inputRms = std::sqrt(inputSquares / samples / 3);
    const double outputRms = std::sqrt(outputSquares / samples / 3);
    EXPECT_NEAR(inputRms, 1.0, 0.05);
    // About 0.4 pixels from the face, and about 0.18 pixels of motion from frame to frame
    // where the input moves 1.4.
    EXPECT_LT(outputRms, 0.5 * inputRms);
    EXPECT_LT(std::sqrt(outputSteps / steps / 3), 0.2 * std::sqrt(inputSteps / steps / 3));
    // And no drift: the output stays centred on the face.
    EXPECT_LT(cv::norm(bias * (1.0 / samples)), 0.05);
}

// A face moving across the frame, turning and growing. The output follows it with a lag of a
// couple of frames (the raw average alone lags one); the pose layer by itself would trail by
// more than 20 frames. A refused frame is allowed each time the face has travelled 0.4 eye
// distances from the reference, and the next frame re-references.
TEST(StabilizerSmoothing, MovingFaceIsFollowedWithBoundedLag)
{
    const Frame face = FrameFace();
    const cv::Point3f pivot(320.0f, 240.0f, 0.0f);
    const auto at = [&](int k) {
        return TransformedAbout(face, pivot, AxisRotation({0, 1, 0}, 0.2 * k), 1.0 + 0.001 * k,
                                {1.5 * k, -0.8 * k, 0.0});
    };
    LandmarkStabilizer s(VideoStabilizerSettings());
    int refused = 0;
    bool previousRefused = false;
    float worstLagInFrames = 0.0f;
    for (int k = 0; k < 200; ++k) {
        const Frame truth = at(k);
        const Frame out = s.Update(truth, 1.0f, k * kFramePeriod);
        if (out.empty()) {
            EXPECT_FALSE(previousRefused) << "two refusals in a row at frame " << k;
            previousRefused = true;
            ++refused;
            continue;
        }
        previousRefused = false;
        if (k == 0)
            continue;
        const float step = MaxDistance(truth, at(k - 1));  // fastest landmark's motion per frame
        worstLagInFrames = std::max(worstLagInFrames, MaxDistance(out, truth) / step);
    }
    EXPECT_LE(worstLagInFrames, 3.0f);
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, 200 / 40);
}

TEST(StabilizerSmoothing, LongResidualIsLimitedKeepingItsDirection)
{
    StabilizerSettings settings = VideoStabilizerSettings();
    settings.rawHistoryLength = 1;
    const Frame face = FrameFace();
    const float eye = EyeDistance(face);
    const float limit = settings.residualLimit * eye;
    const cv::Point3f direction(0.6f, 0.0f, -0.8f);
    struct Case {
        float length;    // of the residual, in eye distances
        float expected;  // of the output's offset, in eye distances
    };
    const Case cases[] = {{20.0f, 10.0f}, {10.5f, 10.0f}, {9.0f, 9.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Frame far = face;
        far[kMouthCorner] += direction * (c.length * eye);
        LandmarkStabilizer s(settings);
        s.Update(face, 1.0f, 0.0);
        const Frame out = s.Update(far, 1.0f, kFramePeriod);
        ASSERT_EQ(out.size(), 468u);
        const cv::Point3f offset = out[kMouthCorner] - face[kMouthCorner];
        EXPECT_NEAR(Distance(offset, {0, 0, 0}), c.expected * eye, 1e-5f * limit);
        EXPECT_NEAR(offset.x / Distance(offset, {0, 0, 0}), 0.6f, 1e-5f);
        EXPECT_NEAR(offset.z / Distance(offset, {0, 0, 0}), -0.8f, 1e-5f);
        EXPECT_LT(std::fabs(offset.y), 1e-3f);
    }
}

// The pipeline passes the same time value with every frame; the filters then step 1/30 s, the
// same as real times 1/30 s apart.
TEST(StabilizerSmoothing, RepeatedTimeValueStepsOneThirtiethOfASecond)
{
    const Frame face = FrameFace();
    LandmarkStabilizer constant(VideoStabilizerSettings());
    LandmarkStabilizer timed(VideoStabilizerSettings());
    LandmarkStabilizer slower(VideoStabilizerSettings());
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    float differenceToSlower = 0.0f;
    for (int k = 0; k < 40; ++k) {
        Frame frame = Shifted(face, {0.7f * static_cast<float>(k), 0.0f, 0.0f});
        for (cv::Point3f& p : frame)
            p += cv::Point3f(noise(random), noise(random), noise(random));
        const Frame a = constant.Update(frame, 1.0f, 0.04);
        const Frame b = timed.Update(frame, 1.0f, 5.0 + k / 30.0);
        const Frame c = slower.Update(frame, 1.0f, k / 10.0);
        ASSERT_EQ(a.size(), b.size());
        if (a.empty())
            continue;
        EXPECT_LT(MaxDistance(a, b), 1e-3f) << k;
        differenceToSlower = std::max(differenceToSlower, MaxDistance(a, c));
    }
    EXPECT_GT(differenceToSlower, 0.1f);
}

}  // namespace
