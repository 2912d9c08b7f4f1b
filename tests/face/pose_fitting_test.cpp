// Pose fitting and robust averaging: similarity recovery on the canonical face, stable-landmark
// membership, mirrored targets, degenerate inputs, rotation projection, medians and blends.
#include "face/pose_fitting.h"

#include "tests/face/pose_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

using namespace pose_fixture;

// The matrix rows 9 8 7, 6 5 4 and 3 2 1 step evenly, so it is singular and no proper rotation
// equals it; together with a negative scale and an arbitrary translation, these mark outputs that
// a refused fit has not written.
const cv::Matx33d kUntouchedRotation(9, 8, 7, 6, 5, 4, 3, 2, 1);
const cv::Vec3d kUntouchedTranslation(-11, -12, -13);
constexpr double kUntouchedScale = -42.0;

// Every field starts at its marker and ok at false, so after Fit each field holds either what
// FitRigidSimilarity wrote or the marker it was given.
struct FitOutputs {
    cv::Matx33d rotation = kUntouchedRotation;
    cv::Vec3d translation = kUntouchedTranslation;
    double scale = kUntouchedScale;
    bool ok = false;
};

FitOutputs Fit(const std::vector<cv::Point3f>& source, const std::vector<cv::Point3f>& target)
{
    FitOutputs out;
    // The pose comes back through the three reference arguments and success through the return
    // value; a refusal can still have written some of them, which the refusal test checks field by
    // field.
    out.ok = FitRigidSimilarity(source, target, out.rotation, out.translation, out.scale);
    return out;
}

bool IsUntouched(const cv::Matx33d& r)
{
    // Exact comparison with no tolerance: an untouched output must be bit for bit the marker.
    return cv::norm(r - kUntouchedRotation) == 0.0;
}
bool IsUntouched(const cv::Vec3d& t)
{
    return cv::norm(t - kUntouchedTranslation) == 0.0;
}

void ExpectProperRotation(const cv::Matx33d& r, double tolerance = 1e-9)
{
    EXPECT_NEAR(cv::determinant(r), 1.0, tolerance);
    EXPECT_LT(cv::norm(r.t() * r - cv::Matx33d::eye()), tolerance);
}

// ---------------------------------------------------------------------------------------------
// Recovery of known similarities
// ---------------------------------------------------------------------------------------------

struct KnownPose {
    // Each case builds its target by turning source about axis by degrees, scaling it and moving
    // it by translation; the fit must recover the rotation and scale.
    std::string name;
    std::vector<cv::Point3f> source;
    cv::Vec3d axis;
    double degrees;
    double scale;
    cv::Vec3d translation;
};

TEST(PoseFitting, RecoversKnownSimilaritiesOfNoiseFreeFaces)
{
    const std::vector<cv::Point3f> canonical = CanonicalFace();
    const std::vector<cv::Point3f> frame = FrameFace();
    // The canonical face scaled by 0.01; with a fitted scale of 3000 the target reaches
    // pixel-sized values, so the fit is tried far from scale 1.
    std::vector<cv::Point3f> metres;
    for (const cv::Point3f& p : canonical)
        metres.push_back(p * 0.01f);
    const KnownPose cases[] = {
        {"identity", frame, {0, 0, 1}, 0.0, 1.0, {0, 0, 0}},
        {"30 degrees about z, scale 2", canonical, {0, 0, 1}, 30.0, 2.0, {5, -3, 1}},
        {"turned head in a frame", frame, {0.1, 1, 0.05}, 35.0, 0.8, {40, -25, 7}},
        {"nearly upside down", canonical, {1, -2, 0.5}, 170.0, 1.3, {-100, 50, 20}},
        {"small face far away", frame, {-0.3, 0.2, 1}, 12.0, 0.02, {900, 700, -50}},
        {"face in metres to pixels", metres, {0, 1, 0}, -25.0, 3000.0, {320, 240, 0}},
    };
    for (const KnownPose& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Matx33d rotation = AxisRotation(c.axis, c.degrees);
        const std::vector<cv::Point3f> target = Transformed(c.source, rotation, c.scale, c.translation);
        const FitOutputs fit = Fit(c.source, target);
        ASSERT_TRUE(fit.ok);
        ExpectProperRotation(fit.rotation);
        EXPECT_LT(AngleBetween(fit.rotation, rotation), 1e-4);
        // The tolerance is relative: 0.02 * 1e-5 for the small far face, 0.03 for the 3000 case.
        EXPECT_NEAR(fit.scale, c.scale, 1e-5 * c.scale);
        // Every landmark, not only the 25 fitted, lands on the target (float coordinates).
        const std::vector<cv::Point3f> mapped = Transformed(c.source, fit.rotation, fit.scale, fit.translation);
        // Float error grows with the size of a coordinate, so the bound scales with the target's
        // largest absolute coordinate; a target reaching about 900 allows roughly 0.018.
        float extent = 0.0f;
        for (const cv::Point3f& p : target)
            extent = std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        EXPECT_LT(MaxDistance(mapped, target), 2e-5f * extent);
    }
}

TEST(PoseFitting, UsesOnlyTheStableLandmarks)
{
    const std::vector<cv::Point3f> source = FrameFace();
    const cv::Matx33d rotation = AxisRotation({0.2, 1, 0}, 20.0);
    const std::vector<cv::Point3f> target = Transformed(source, rotation, 1.1, {12, -4, 3});
    // The reference fit that the disturbed targets are compared with.
    const FitOutputs clean = Fit(source, target);
    ASSERT_TRUE(clean.ok);

    // An expression (mouth, eyes, jaw: every non-stable landmark moved far) changes nothing.
    std::vector<cv::Point3f> expression = target;
    // A fixed seed keeps the offsets, and so the test, the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> offset(-60.0f, 60.0f);
    const auto stable = [](int i) {
        return std::find(std::begin(pose_fit::kStableLandmarks), std::end(pose_fit::kStableLandmarks), i) !=
               std::end(pose_fit::kStableLandmarks);
    };
    for (int i = 0; i < kFacePoints; ++i)
        if (!stable(i))
            expression[i] += cv::Point3f(offset(random), offset(random), offset(random));
    const FitOutputs withExpression = Fit(source, expression);
    ASSERT_TRUE(withExpression.ok);
    // Exact equality, not closeness: the non-stable landmarks must not enter the computation at
    // all.
    EXPECT_EQ(cv::norm(withExpression.rotation - clean.rotation), 0.0);
    EXPECT_EQ(cv::norm(withExpression.translation - clean.translation), 0.0);
    EXPECT_EQ(withExpression.scale, clean.scale);

    // Moving one stable landmark, the highest in the table, does change the fit.
    std::vector<cv::Point3f> moved = target;
    moved[454] += cv::Point3f(30.0f, 0.0f, 0.0f);
    const FitOutputs withMoved = Fit(source, moved);
    ASSERT_TRUE(withMoved.ok);
    // A 30-unit move of that landmark has to shift the fitted translation by more than 0.1.
    EXPECT_GT(cv::norm(withMoved.translation - clean.translation), 0.1);
}

// A mirrored target has no similarity. The fit still gives a proper rotation; its scale is
// (w0 + w1 + w2) / spread. With target = M a (M the x mirror), H = M C with C = A A^T, whose
// singular values sum to trace(C) = spread, so the scale is 1; the rotation is M composed with
// the reflection across the plane normal to C's least eigenvector, the point cloud's thinnest
// direction.
TEST(PoseFitting, MirroredTargetGivesProperRotation)
{
    const std::vector<cv::Point3f> source = CanonicalFace();
    std::vector<cv::Point3f> mirrored = source;
    for (cv::Point3f& p : mirrored)
        p.x = -p.x;
    // There is no similarity that mirrors, yet the fit still reports success.
    const FitOutputs fit = Fit(source, mirrored);
    ASSERT_TRUE(fit.ok);
    ExpectProperRotation(fit.rotation);
    EXPECT_NEAR(fit.scale, 1.0, 1e-6);

    // One row per stable landmark of the source; their centred scatter matrix is C in the comment
    // above.
    cv::Mat cloud(0, 3, CV_64F);
    for (int i : pose_fit::kStableLandmarks) {
        const cv::Mat row = (cv::Mat_<double>(1, 3) << source[i].x, source[i].y, source[i].z);
        cloud.push_back(row);
    }
    cv::Mat mean;
    cv::reduce(cloud, mean, 0, cv::REDUCE_AVG);
    const cv::Mat centred = cloud - cv::repeat(mean, cloud.rows, 1);
    cv::Mat eigenvalues, eigenvectors;
    cv::eigen(centred.t() * centred, eigenvalues, eigenvectors);  // descending; rows are vectors
    // eigen sorts the eigenvalues in descending order, so row 2 belongs to the smallest, the
    // direction in which the stable points are thinnest.
    const cv::Vec3d thinnest(eigenvectors.at<double>(2, 0), eigenvectors.at<double>(2, 1),
                             eigenvectors.at<double>(2, 2));
    const cv::Matx33d mirror(-1, 0, 0, 0, 1, 0, 0, 0, 1);
    // I - 2 n n^T reflects across the plane normal to n and has determinant -1; multiplied by the
    // x mirror (also -1), the expected matrix is a proper rotation.
    const cv::Matx33d expected = mirror * (cv::Matx33d::eye() - 2.0 * thinnest * thinnest.t());
    EXPECT_LT(AngleBetween(fit.rotation, expected), 1e-4);
}

TEST(PoseFitting, CoplanarStablePointsStillGiveTheExactPose)
{
    // A set of 20 points holds eight stable landmarks (1, 4, 5, 6, 8, 9, 10, 19), all on the
    // face's centre line: a plane. Eight pairs is the least the fit accepts.
    const std::vector<cv::Point3f> face = CanonicalFace();
    // The first 20 landmarks; the fit sees only the eight stable ones among them.
    const std::vector<cv::Point3f> source(face.begin(), face.begin() + 20);
    const cv::Matx33d rotation = AxisRotation({0.4, -1, 0.3}, 50.0);
    const std::vector<cv::Point3f> target = Transformed(source, rotation, 1.7, {3, 2, -8});
    const FitOutputs fit = Fit(source, target);
    ASSERT_TRUE(fit.ok);
    EXPECT_LT(AngleBetween(fit.rotation, rotation), 1e-4);
    EXPECT_NEAR(fit.scale, 1.7, 1e-5);
    // Coplanar points still fix the translation, to within 1e-4.
    EXPECT_LT(cv::norm(fit.translation - cv::Vec3d(3, 2, -8)), 1e-4);
}

TEST(PoseFitting, CollinearStablePointsMapOntoTheTarget)
{
    // Every point on one line: the turn about the line is free, any answer that carries the
    // points onto the target is right.
    std::vector<cv::Point3f> source(kFacePoints);
    // Index modulo 37, over 10, gives 37 repeated positions from 0 to 3.6 along the direction
    // (0.5, 1, 2) starting at (1, 2, -1).
    for (int i = 0; i < kFacePoints; ++i)
        source[i] =
            cv::Point3f(1.0f, 2.0f, -1.0f) + cv::Point3f(0.5f, 1.0f, 2.0f) * (static_cast<float>(i % 37) / 10.0f);
    const cv::Matx33d rotation = AxisRotation({1, 1, 0}, 70.0);
    const std::vector<cv::Point3f> target = Transformed(source, rotation, 2.5, {10, 0, -4});
    const FitOutputs fit = Fit(source, target);
    ASSERT_TRUE(fit.ok);
    ExpectProperRotation(fit.rotation);
    EXPECT_NEAR(fit.scale, 2.5, 1e-5);
    // The rotation about the line is free, so only the mapped points are compared, never the
    // rotation itself.
    EXPECT_LT(MaxDistance(Transformed(source, fit.rotation, fit.scale, fit.translation), target), 1e-4f);
}

// ---------------------------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------------------------

struct Refusal {
    std::string name;
    std::vector<cv::Point3f> source;
    std::vector<cv::Point3f> target;
    bool scaleWritten;  // the refusal comes after the scale was computed
};

TEST(PoseFitting, DegenerateInputsAreRefusedWithoutTouchingThePose)
{
    const std::vector<cv::Point3f> face = FrameFace();
    // The first n landmarks of the frame face, used as both source and target.
    const auto first = [&](int n) { return std::vector<cv::Point3f>(face.begin(), face.begin() + n); };
    std::vector<cv::Point3f> stableTogether = face;
    // Every stable source landmark put on one point, so the fitted points have no spread; the
    // other landmarks stay where they were.
    for (int i : pose_fit::kStableLandmarks)
        stableTogether[i] = cv::Point3f(100.0f, 200.0f, -30.0f);
    std::vector<cv::Point3f> withNaN = face;
    // Landmark 4 is a stable landmark, so the NaN reaches the fit.
    withNaN[4].y = std::numeric_limits<float>::quiet_NaN();
    std::vector<cv::Point3f> tiny = face;
    // Every coordinate times 1e-10: the target's scale relative to the source is 1e-10, below the
    // 1e-9 floor.
    for (cv::Point3f& p : tiny)
        p *= 1e-10f;
    const std::vector<cv::Point3f> onePoint(kFacePoints, cv::Point3f(5.0f, 5.0f, 5.0f));

    // The 19-point case holds seven stable pairs, one short of the eight accepted in the coplanar
    // test.
    const Refusal cases[] = {
        {"lengths differ", face, first(467), false},
        {"empty source and target", {}, {}, false},
        {"two points", first(2), first(2), false},
        {"three points", first(3), first(3), false},
        {"19 points: seven stable pairs", first(19), first(19), false},
        {"all points equal", onePoint, onePoint, false},
        {"stable source points coincide", stableTogether, face, false},
        {"NaN in the source", withNaN, face, true},
        {"target collapsed to a point", face, onePoint, true},
        {"target scale below 1e-9", face, tiny, true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const FitOutputs fit = Fit(c.source, c.target);
        EXPECT_FALSE(fit.ok);
        EXPECT_TRUE(IsUntouched(fit.rotation));
        EXPECT_TRUE(IsUntouched(fit.translation));
        // The first seven cases are refused before a scale exists; the last three only after it
        // was computed and written.
        if (c.scaleWritten)
            EXPECT_NE(fit.scale, kUntouchedScale);
        else
            EXPECT_EQ(fit.scale, kUntouchedScale);
    }
    // The refused scale of a target shrunk by 1e-10 is that factor.
    EXPECT_NEAR(Fit(face, tiny).scale, 1e-10, 1e-15);
}

// ---------------------------------------------------------------------------------------------
// NearestRotation
// ---------------------------------------------------------------------------------------------

TEST(PoseFitting, NearestRotationProjectsOntoProperRotations)
{
    const cv::Matx33d r = AxisRotation({1, 2, 3}, 40.0);
    struct Case {
        std::string name;
        cv::Mat input;
        cv::Matx33d expected;
    };
    cv::Mat rotationAsFloat;
    // The same rotation as 32-bit floats, to show that the input type is converted.
    cv::Mat(r).convertTo(rotationAsFloat, CV_32F);
    // Malformed inputs (empty, wrong shape, several channels) give the identity. For r * diag(3,
    // 2, -0.5) the singular values are 3, 2 and 0.5 and the determinant is negative, so the
    // projection flips the smallest direction and returns r itself.
    const Case cases[] = {
        {"empty", cv::Mat(), cv::Matx33d::eye()},
        {"2x2", cv::Mat::ones(2, 2, CV_64F) * 3.0, cv::Matx33d::eye()},
        {"3x4", cv::Mat::ones(3, 4, CV_64F), cv::Matx33d::eye()},
        {"3x3 with three channels", cv::Mat(3, 3, CV_64FC3, cv::Scalar(1, 2, 3)), cv::Matx33d::eye()},
        {"a rotation", cv::Mat(r), r},
        {"a rotation in floats", rotationAsFloat, r},
        {"a scaled rotation", cv::Mat(r * 3.0), r},
        {"a rotation times a reflecting stretch", cv::Mat(r * cv::Matx33d(3, 0, 0, 0, 2, 0, 0, 0, -0.5)), r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Matx33d out = NearestRotation(c.input);
        ExpectProperRotation(out);
        EXPECT_LT(cv::norm(out - c.expected), 1e-6);
    }
    // A rotation disturbed by noise comes back orthonormal and close to it.
    std::mt19937 random(3);
    // Independent noise with sigma 0.01 on each of the nine entries.
    std::normal_distribution<double> noise(0.0, 0.01);
    cv::Matx33d noisy = r;
    for (int k = 0; k < 9; ++k)
        noisy.val[k] += noise(random);
    const cv::Matx33d projected = NearestRotation(noisy);
    ExpectProperRotation(projected);
    EXPECT_LT(AngleBetween(projected, r), 2.0);
}

// ---------------------------------------------------------------------------------------------
// Medians
// ---------------------------------------------------------------------------------------------

TEST(PoseFitting, MedianOfOddEvenAndEmptyArrays)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> values;
        double expected;
    };
    // Even counts average the middle pair: 4 1 3 2 sorts to 1 2 3 4, giving 2.5, and -1 100 -1 7
    // sorts to -1 -1 7 100, giving 3. An empty array gives 0.
    const Case cases[] = {
        {{3, 1, 2}, 2.0},        {{4, 1, 3, 2}, 2.5},         {{}, 0.0},          {{-7.5}, -7.5},
        {{-1, 100, -1, 7}, 3.0}, {{5, 5, 5, 5, 5, 1e9}, 5.0}, {{nan, 1, 2}, 2.0},  // NaN sorts above every number
    };
    for (const Case& c : cases) {
        // A copy to show that Median leaves its input in its original order.
        const std::vector<double> before = c.values;
        EXPECT_EQ(Median(c.values), c.expected);
        ASSERT_EQ(c.values.size(), before.size());
        for (size_t k = 0; k < before.size(); ++k)
            EXPECT_TRUE(c.values[k] == before[k] || (std::isnan(c.values[k]) && std::isnan(before[k])));
    }
}

TEST(PoseFitting, MedianHistoriesAndTheirEmptyValues)
{
    // Empty histories fall back to neutral values: scale 1, zero translation, identity rotation,
    // centroid at the origin.
    EXPECT_EQ(MedianScale({}), 1.0);
    EXPECT_EQ(MedianScale({1.2, 0.9, 5.0}), 1.2);
    EXPECT_EQ(MedianTranslation({}), cv::Vec3d(0, 0, 0));
    EXPECT_EQ(MedianRotation({}), cv::Matx33d::eye());
    // Each axis has its own median: no single entry is the answer.
    const std::deque<cv::Vec3d> translations = {{1, 10, -5}, {3, 30, -1}, {2, 20, -3}, {100, -100, 0}};
    // Sorted per axis: x 1 2 3 100 gives 2.5, y -100 10 20 30 gives 15, z -5 -3 -1 0 gives -2.
    EXPECT_EQ(MedianTranslation(translations), cv::Vec3d(2.5, 15, -2));
    EXPECT_EQ(LandmarkCentroid({}), cv::Point3f(0, 0, 0));
}

TEST(PoseFitting, MedianRotationIgnoresOutliers)
{
    const cv::Vec3d z(0, 0, 1);
    // Three turns about one axis: the median is the 20-degree turn, and the 90-degree outlier does
    // not pull it.
    const cv::Matx33d median = MedianRotation({AxisRotation(z, 10.0), AxisRotation(z, 20.0), AxisRotation(z, 90.0)});
    EXPECT_LT(AngleBetween(median, AxisRotation(z, 20.0)), 1e-9);

    // A history of 13 poses: 10 close to a turned head, 3 far off about other axes.
    const cv::Matx33d head = AxisRotation({0.1, 1, 0.2}, 25.0);
    std::deque<cv::Matx33d> history;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> wobble(-0.5, 0.5);
    for (int k = 0; k < 10; ++k)
        history.push_back(head * AxisRotation({wobble(random), wobble(random), 1.0}, wobble(random)));
    // The three outliers sit at positions 3 and 7 and at the end, so they are not next to each
    // other in the history.
    history.insert(history.begin() + 3, AxisRotation({1, 0, 0}, 80.0));
    history.insert(history.begin() + 7, AxisRotation({0, 0, 1}, -70.0));
    history.push_back(AxisRotation({1, 1, 1}, 120.0));
    const cv::Matx33d robust = MedianRotation(history);
    ExpectProperRotation(robust);
    // The robust result stays within 0.6 of the head, about the size of the inliers' wobble.
    EXPECT_LT(AngleBetween(robust, head), 0.6);
}

// ---------------------------------------------------------------------------------------------
// Centroid and blend
// ---------------------------------------------------------------------------------------------

TEST(PoseFitting, LandmarkCentroidSumsInDoublePrecision)
{
    // In floats 16777216 + 1 is 16777216: a float sum would give 4194304.5.
    const std::vector<cv::Point3f> points = {
        {16777216.0f, 0.0f, -4.0f}, {1.0f, 1.0f, -4.0f}, {1.0f, 2.0f, -4.0f}, {2.0f, 3.0f, -4.0f}};
    // Summed in doubles: x is (16777216 + 1 + 1 + 2) / 4 = 4194305, y is (0 + 1 + 2 + 3) / 4 =
    // 1.5, z is -4.
    EXPECT_EQ(LandmarkCentroid(points), cv::Point3f(4194305.0f, 1.5f, -4.0f));
}

TEST(PoseFitting, BlendRotationEndsAndHalfway)
{
    const cv::Matx33d p = AxisRotation({1, -1, 2}, 35.0);
    const cv::Matx33d q = AxisRotation({0, 1, 0.3}, -60.0);
    // t = 0 returns the first rotation and t = 1 the second.
    EXPECT_LT(AngleBetween(BlendRotation(p, q, 0.0f), p), 1e-7);
    EXPECT_LT(AngleBetween(BlendRotation(p, q, 1.0f), q), 1e-7);

    const cv::Vec3d z(0, 0, 1);
    // Halfway from the identity to 40 degrees about z is 20 degrees about z.
    EXPECT_LT(AngleBetween(BlendRotation(cv::Matx33d::eye(), AxisRotation(z, 40.0), 0.5f), AxisRotation(z, 20.0)),
              1e-7);
    // Along one axis the blend is linear in the angle.
    const cv::Vec3d axis(0.3, 0.2, -1);
    // A quarter of the way from 10 to 50 degrees about one axis is 10 + 0.25 * 40 = 20 degrees.
    EXPECT_LT(AngleBetween(BlendRotation(AxisRotation(axis, 10.0), AxisRotation(axis, 50.0), 0.25f),
                           AxisRotation(axis, 20.0)),
              1e-5);
    // Inputs that are not quite rotations are projected first.
    EXPECT_LT(AngleBetween(BlendRotation(p * 2.0, q, 0.0f), p), 1e-7);
    // Even with both inputs scaled, the blend is a proper rotation.
    ExpectProperRotation(BlendRotation(p * 2.0, q * 0.5, 0.3f));
}

}  // namespace
