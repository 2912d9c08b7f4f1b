// Canonical face frame: view point, frame construction and its refusals, normalisation.
#include "face/canonical_frame.h"

#include "canonical_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using face_fixture::Pose;

namespace {

using face_fixture::kNaN;
// Infinity, used next to the fixture's NaN to check that non-finite coordinates are handled the
// same way whichever kind they are.
constexpr float kInf = std::numeric_limits<float>::infinity();

// A frame-sized list where every point is `fill` except the five frame landmarks.
std::vector<cv::Point3f> FrameLandmarks(const cv::Point3f& nose, const cv::Point3f& forehead, const cv::Point3f& chin,
                                        const cv::Point3f& rightEye, const cv::Point3f& leftEye, size_t count = 468)
{
    // Every point that is not a frame landmark sits at one filler position, so only the five
    // landmarks can shape the frame. The count must exceed the largest frame landmark index (263
    // in the fixture's list) or the writes below go out of range.
    std::vector<cv::Point3f> points(count, cv::Point3f(5, 5, 5));
    points[face_mesh::kNoseTipLandmark] = nose;
    points[face_mesh::kForeheadLandmark] = forehead;
    points[face_mesh::kChinLandmark] = chin;
    points[face_mesh::kRightEyeLandmark] = rightEye;
    points[face_mesh::kLeftEyeLandmark] = leftEye;
    return points;
}

// An upright frontal face in image space: eyes along +x, chin below the forehead (+y), the
// viewer on the side of smaller z.
std::vector<cv::Point3f> UprightLandmarks(size_t count = 468)
{
    // Worked frame: the eye axis (60, 0, 0) gives x = (1, 0, 0). Forehead-to-chin (0, 120, 0)
    // points down the picture, so y = (0, -1, 0). z = x × y = (0, 0, -1), towards the viewer at
    // smaller z. The nose at z -10 is the point nearest the viewer.
    return FrameLandmarks({100, 100, -10}, {100, 40, 0}, {100, 160, 0}, {70, 80, 0}, {130, 80, 0}, count);
}

// The result of a refusal: no points, an empty rotation matrix, a zero view point and scale 1. The
// origin is left to the caller because some refusals have already set it.
void ExpectEmptyFrame(const CanonicalFrame& frame)
{
    EXPECT_TRUE(frame.points.empty());
    EXPECT_TRUE(frame.rotation.empty());
    EXPECT_EQ(frame.viewPoint, cv::Point3f(0, 0, 0));
    EXPECT_EQ(frame.scale, 1.0f);
}

// Reads row r of a CV_64F matrix. The rotation's rows are the frame axes written in image
// coordinates, which is how the tests below compare them.
cv::Vec3d Row(const cv::Mat& m, int r)
{
    return cv::Vec3d(m.at<double>(r, 0), m.at<double>(r, 1), m.at<double>(r, 2));
}

}  // namespace

// View point = mean of the points whose three coordinates are all finite, with z lowered by 20 ×
// max(depth span, 1). The span is the z range of those points. An empty list, or one with no
// finite point, gives the origin.
TEST(CanonicalViewPoint, SitsTwentyDepthRangesBelowTheMeanAndIgnoresNonFinitePoints)
{
    struct Case {
        const char* name;
        std::vector<cv::Point3f> points;
        cv::Point3f expected;
    };
    // Worked: with "span 0.5 counts as 1", the mean z is 0.25 and the span 0.5 is raised to 1, so
    // z = 0.25 - 20. The point {0, -kInf, 9} is dropped although its z is finite, because the
    // expected result equals the "span 3" case, whose z = 1.5 - 3 × 20.
    const Case cases[] = {
        {"flat cloud", {{0, 0, 2}, {4, 2, 2}, {2, 4, 2}}, {2, 2, 2 - 20}},
        {"span 0.5 counts as 1", {{0, 0, 0}, {2, 0, 0.5f}}, {1, 0, 0.25f - 20}},
        {"span 3", {{0, 0, 0}, {2, 2, 3}}, {1, 1, 1.5f - 60}},
        {"NaN and infinite points ignored",
         {{0, 0, 0}, {kNaN, 0, 0}, {2, 2, 3}, {0, 0, kInf}, {0, -kInf, 9}},
         {1, 1, 1.5f - 60}},
        {"empty", {}, {0, 0, 0}},
        {"only non-finite", {{kNaN, 0, 0}, {0, 0, kInf}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const cv::Point3f v = ComputeViewPoint(c.points);
        EXPECT_FLOAT_EQ(v.x, c.expected.x) << c.name;
        EXPECT_FLOAT_EQ(v.y, c.expected.y) << c.name;
        EXPECT_FLOAT_EQ(v.z, c.expected.z) << c.name;
    }
}

// Each refusal writes exactly one line to stderr and returns the empty frame. The origin (the nose
// tip, point 1) is set only once the count check has passed, so the axis refusals still carry it.
TEST(CanonicalFrameRefusals, WriteTheirLineAndGiveTheEmptyResult)
{
    struct Case {
        const char* name;
        std::vector<cv::Point3f> points;
        std::string message;
        bool originSet;
    };
    // One shared position, placed on two landmarks to make the axis between them zero-length.
    const cv::Point3f p(3, 4, 5);
    // The axis checks run in order: eyes, then vertical, then depth. In the last case,
    // forehead-to-chin (50, 0, 0) has non-zero length and so passes the vertical check, but it
    // lies along the eye axis and makes the depth axis degenerate.
    const Case cases[] = {
        {"467 points", UprightLandmarks(467), "FaceCanonicalizer: expected at least 468 landmarks, got 467\n", false},
        {"no points", {}, "FaceCanonicalizer: expected at least 468 landmarks, got 0\n", false},
        {"eyes at one place", FrameLandmarks({100, 100, -10}, {100, 40, 0}, {100, 160, 0}, p, p),
         "FaceCanonicalizer: invalid eye axis.\n", true},
        {"forehead at the chin", FrameLandmarks({100, 100, -10}, p, p, {70, 80, 0}, {130, 80, 0}),
         "FaceCanonicalizer: invalid vertical axis.\n", true},
        {"vertical along the eye axis",
         FrameLandmarks({100, 100, -10}, {0, 80, 0}, {50, 80, 0}, {70, 80, 0}, {130, 80, 0}),
         "FaceCanonicalizer: invalid depth axis.\n", true},
    };
    for (const Case& c : cases) {
        // CaptureStderr must start before the call. GetCapturedStderr then ends the capture, so
        // each case sees only its own output.
        testing::internal::CaptureStderr();
        const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(c.points, cv::Point3f(100, 100, -500), false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
        ExpectEmptyFrame(frame);
        // The ternary keeps "no points" from indexing an empty list. That case never sets the
        // origin.
        EXPECT_EQ(frame.origin, c.originSet ? c.points[1] : cv::Point3f(0, 0, 0)) << c.name;
    }
}

// Lists longer than 468 are accepted. Every point is carried into the frame, not only the first
// 468.
TEST(CanonicalFrame, AcceptsExactly468AndTransformsEveryPointOfLongerLists)
{
    for (size_t count : {size_t(468), size_t(478), size_t(600)}) {
        std::vector<cv::Point3f> points = UprightLandmarks(count);
        // Worked: (130, 160, 4) minus the nose (100, 100, -10) gives (30, 60, 14). The rows
        // (1,0,0), (0,-1,0), (0,0,-1) map it to (30, -60, -14), as checked below.
        points.back() = cv::Point3f(130, 160, 4);  // not a frame landmark: must not shape the frame
        testing::internal::CaptureStderr();
        const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(points, cv::Point3f(100, 100, -500), false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << count;
        ASSERT_EQ(frame.points.size(), count);
        // Upright face: x to the picture's right, y up, z towards the viewer (smaller image z).
        EXPECT_NEAR(cv::norm(Row(frame.rotation, 0) - cv::Vec3d(1, 0, 0)), 0, 1e-12);
        // These are the y and z axes derived for UprightLandmarks: the picture's down is flipped
        // to up, and the depth axis points towards the smaller-z viewer.
        EXPECT_NEAR(cv::norm(Row(frame.rotation, 1) - cv::Vec3d(0, -1, 0)), 0, 1e-12);
        EXPECT_NEAR(cv::norm(Row(frame.rotation, 2) - cv::Vec3d(0, 0, -1)), 0, 1e-12);
        // The nose tip is the frame's origin.
        EXPECT_EQ(frame.points[1], cv::Point3f(0, 0, 0));
        EXPECT_EQ(frame.points.back(), cv::Point3f(30, -60, -14));
        // The view point minus the nose is (0, 0, -490), and the z row turns that into +490.
        EXPECT_EQ(frame.viewPoint, cv::Point3f(0, 0, 490));
    }
}

// The frame's z axis is flipped only when the view point lies on its negative side. y flips with
// it so the basis stays right-handed, and x is never touched. A view point within 1e-8 of the nose
// leaves the unturned axis.
TEST(CanonicalFrame, TurnsTheDepthAxisTowardsTheViewPointOnly)
{
    const std::vector<cv::Point3f> points = UprightLandmarks();
    const cv::Point3f nose = points[1];
    // x cross v for this face points along +z (away from a viewer at smaller z).
    struct Case {
        const char* name;
        cv::Point3f viewPoint;
        double expectedZ;  // sign of the frame's z axis along image z
    };
    const Case cases[] = {
        {"viewer at smaller z: turned", {100, 100, -500}, -1},
        {"viewer at larger z: kept", {100, 100, 500}, +1},
        {"viewer within 1e-8 of the nose: kept", nose, +1},
    };
    for (const Case& c : cases) {
        const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(points, c.viewPoint, false);
        ASSERT_FALSE(frame.points.empty()) << c.name;
        const cv::Vec3d x = Row(frame.rotation, 0), y = Row(frame.rotation, 1), z = Row(frame.rotation, 2);
        // With z kept as (0, 0, 1) and x = (1, 0, 0), y = z × x = (0, 1, 0). So y[1] has the same
        // sign as z[2] in both outcomes.
        EXPECT_NEAR(z[2], c.expectedZ, 1e-12) << c.name;
        EXPECT_NEAR(y[1], c.expectedZ, 1e-12) << c.name;  // y turns with z, x never does
        EXPECT_NEAR(x[0], 1.0, 1e-12) << c.name;
        EXPECT_NEAR(cv::determinant(frame.rotation), 1.0, 1e-12) << c.name;  // right-handed
        // In every case the view point ends at a non-negative frame z. For the kept case (0, 0,
        // 510) stays +510, and a view point at the nose gives 0.
        EXPECT_GE(frame.viewPoint.z, 0.0f) << c.name;
    }
}

// Worked: eyes 100 pixels apart give scale 100. Each point coordinate and the view point are
// divided by it.
TEST(CanonicalFrame, ScalingByTheEyeDistanceDividesEveryCoordinate)
{
    std::vector<cv::Point3f> points = UprightLandmarks();
    points[face_mesh::kRightEyeLandmark] = cv::Point3f(50, 80, 0);
    points[face_mesh::kLeftEyeLandmark] = cv::Point3f(150, 80, 0);  // eye distance 100
    const cv::Point3f view(100, 100, -500);
    const CanonicalFrame plain = FaceCanonicalizer::Canonicalize(points, view, false);
    const CanonicalFrame scaled = FaceCanonicalizer::Canonicalize(points, view, true);
    ASSERT_EQ(plain.points.size(), scaled.points.size());
    EXPECT_FLOAT_EQ(scaled.scale, 100.0f);
    for (size_t i = 0; i < plain.points.size(); ++i) {
        EXPECT_FLOAT_EQ(scaled.points[i].x, plain.points[i].x / 100) << i;
        EXPECT_FLOAT_EQ(scaled.points[i].y, plain.points[i].y / 100) << i;
        EXPECT_FLOAT_EQ(scaled.points[i].z, plain.points[i].z / 100) << i;
    }
    EXPECT_FLOAT_EQ(scaled.viewPoint.z, plain.viewPoint.z / 100);
}

// A NaN in any single frame landmark raises no refusal and still yields a full-size frame. Every
// transformed point is then non-finite, so the later normalisation reports invalid.
TEST(CanonicalFrame, NonFiniteFrameLandmarkPassesTheFrameButFailsNormalization)
{
    for (int landmark : {1, 10, 33, 152, 263}) {
        std::vector<cv::Point3f> points = UprightLandmarks();
        points[landmark].y = kNaN;
        testing::internal::CaptureStderr();
        const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(points, cv::Point3f(100, 100, -500), false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << landmark;
        ASSERT_EQ(frame.points.size(), points.size()) << landmark;
        for (const cv::Point3f& p : frame.points)
            EXPECT_FALSE(IsFinitePoint(p)) << landmark;
        std::vector<cv::Point3f> normalized = frame.points;
        // A copy is taken because ComputeNormalization rewrites its argument in place.
        EXPECT_FALSE(ComputeNormalization(normalized).valid) << landmark;
    }
}

// A synthetic face photographed under a known pose: the frame must give back the pose's
// rotation, canonical points must be the face's own shape (times the image scale), and the
// normalised face must not depend on the pose at all.
TEST(CanonicalFrame, RecoversTheHeadPoseOfAProjectedFace)
{
    // The nose bump does not move the frame landmarks' roles: in the fixture they stay on the
    // centre line and at equal eye depth, so the face's own frame is the identity.
    const std::vector<cv::Point3f> face = face_fixture::SyntheticCanonicalFace(true);
    // Fields in order: yaw, pitch, roll, pixelsPerUnit, tx, ty, depthOffset. {} is the default
    // pose. The large offsets check that translation and an added depth do not leak into the
    // frame.
    const Pose poses[] = {
        {},
        {30, 0, 0, 100, 320, 240, 0},
        {-45, 10, 0, 250, 900, 600, -3000},
        {20, -25, 35, 60, 100, 90, 40},
        {0, 0, 170, 150, 500, 500, 0},  // upside-down photograph
        {70, 5, -10, 1000, 2000, 1500, 0},
    };
    std::vector<cv::Point3f> reference;
    for (const Pose& pose : poses) {
        SCOPED_TRACE(testing::Message() << "yaw " << pose.yawDeg << " pitch " << pose.pitchDeg << " roll "
                                        << pose.rollDeg);
        const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(face, pose);
        const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(image, ComputeViewPoint(image), false);
        ASSERT_EQ(frame.points.size(), face.size());

        // The columns of this matrix are the canonical axes in image space, so frame row `axis` is
        // compared with column `axis`.
        const cv::Matx33d expected = face_fixture::CanonicalToImageAxes() * face_fixture::PoseRotation(pose);
        for (int axis = 0; axis < 3; ++axis)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(frame.rotation.at<double>(axis, k), expected(k, axis), 1e-5) << axis << "," << k;

        // The tolerance grows with the image scale. At s = 1000 it is 2e-5 × 1000 + 1e-3 = 0.021.
        const double s = pose.pixelsPerUnit;
        for (size_t i = 0; i < face.size(); ++i) {
            // No rotation is applied here because the synthetic face's own frame is the identity.
            // Only the nose-tip shift and the scale remain.
            const cv::Point3f want = (face[i] - face[1]) * static_cast<float>(s);
            EXPECT_NEAR(frame.points[i].x, want.x, 2e-5 * s + 1e-3) << i;
            EXPECT_NEAR(frame.points[i].y, want.y, 2e-5 * s + 1e-3) << i;
            EXPECT_NEAR(frame.points[i].z, want.z, 2e-5 * s + 1e-3) << i;
        }
        // The viewer must lie on the frame's positive z side for every pose, the upside-down one
        // included.
        EXPECT_GT(frame.viewPoint.z, 0.0f);

        std::vector<cv::Point3f> normalized = frame.points;
        const CentreScale cs = ComputeNormalization(normalized);
        ASSERT_TRUE(cs.valid);
        // The first pose gives the reference. Each later pose must normalise to the same points
        // within 1e-4, which makes the result independent of pose and scale.
        if (reference.empty()) {
            reference = normalized;
            continue;
        }
        for (size_t i = 0; i < face.size(); ++i)
            EXPECT_LT(cv::norm(normalized[i] - reference[i]), 1e-4) << i;
    }
}

// Centre = midpoint of the finite points' bounding box, and scale = its largest side. Finite
// points become (p - centre) / scale and non-finite ones become the origin. Worked: sides 2, 4, 1
// give centre (1, 2, 0.5) and scale 4, so (0,0,0) maps to (-0.25, -0.5, -0.125). A side below
// 1e-6, or one of 6e38 that overflows float, keeps scale 1.
TEST(CanonicalNormalization, MovesTheFinitePointsIntoTheUnitBox)
{
    struct Case {
        const char* name;
        std::vector<cv::Point3f> points;
        bool valid;
        cv::Point3f centre;
        float scale;
        std::vector<cv::Point3f> expected;
    };
    const Case cases[] = {
        {"sides 2, 4, 1",
         {{0, 0, 0}, {2, 4, 1}},
         true,
         {1, 2, 0.5f},
         4,
         {{-0.25f, -0.5f, -0.125f}, {0.25f, 0.5f, 0.125f}}},
        {"single point", {{7, -3, 2}}, true, {7, -3, 2}, 1, {{0, 0, 0}}},
        {"box below 1e-6 keeps scale 1",
         {{0, 0, 0}, {0, 0, 5e-7f}},
         true,
         {0, 0, 2.5e-7f},
         1,
         {{0, 0, -2.5e-7f}, {0, 0, 2.5e-7f}}},
        {"non-finite points go to the origin",
         {{0, 0, 0}, {kNaN, 1, 1}, {4, 2, 2}, {1, kInf, 1}},
         true,
         {2, 1, 1},
         4,
         {{-0.5f, -0.25f, -0.25f}, {0, 0, 0}, {0.5f, 0.25f, 0.25f}, {0, 0, 0}}},
        {"huge box overflows: scale 1",
         {{-3e38f, 0, 0}, {3e38f, 0, 0}},
         true,
         {0, 0, 0},
         1,
         {{-3e38f, 0, 0}, {3e38f, 0, 0}}},
        {"only non-finite: untouched", {{kNaN, 1, 1}, {1, kInf, 1}}, false, {0, 0, 0}, 1, {{kNaN, 1, 1}, {1, kInf, 1}}},
        {"empty", {}, false, {0, 0, 0}, 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<cv::Point3f> points = c.points;
        const CentreScale cs = ComputeNormalization(points);
        EXPECT_EQ(cs.valid, c.valid) << c.name;
        EXPECT_FLOAT_EQ(cs.centre.x, c.centre.x) << c.name;
        EXPECT_FLOAT_EQ(cs.centre.y, c.centre.y) << c.name;
        EXPECT_FLOAT_EQ(cs.centre.z, c.centre.z) << c.name;
        EXPECT_FLOAT_EQ(cs.scale, c.scale) << c.name;
        ASSERT_EQ(points.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < points.size(); ++i) {
            // NaN never compares equal, so these points are checked with isnan on x and by plain
            // equality on the finite y.
            if (!IsFinitePoint(c.expected[i])) {  // untouched non-finite input
                EXPECT_TRUE(std::isnan(points[i].x) == std::isnan(c.expected[i].x) && points[i].y == c.expected[i].y)
                    << c.name;
                continue;
            }
            EXPECT_FLOAT_EQ(points[i].x, c.expected[i].x) << c.name << " " << i;
            EXPECT_FLOAT_EQ(points[i].y, c.expected[i].y) << c.name << " " << i;
            EXPECT_FLOAT_EQ(points[i].z, c.expected[i].z) << c.name << " " << i;
        }
    }
}

TEST(CanonicalNormalization, PutsTheViewPointInTheSameSpaceAsThePoints)
{
    // The normalised view point must keep its place relative to the normalised points.
    const std::vector<cv::Point3f> face = face_fixture::SyntheticCanonicalFace(false);
    const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(face, Pose{25, 10, 5, 180, 300, 260, 0});
    const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(image, ComputeViewPoint(image), false);
    std::vector<cv::Point3f> normalized = frame.points;
    const CentreScale cs = ComputeNormalization(normalized);
    ASSERT_TRUE(cs.valid);
    // The view point is mapped with the same centre and scale as the points, so each offset to a
    // point shrinks by exactly 1 / scale.
    const cv::Point3f view = NormalizePoint(frame.viewPoint, cs);
    // The nose tip (1), the first and last indices and one in between.
    for (size_t i : {size_t(0), size_t(1), size_t(200), size_t(467)}) {
        const cv::Point3f before = (frame.viewPoint - frame.points[i]) / cs.scale;
        const cv::Point3f after = view - normalized[i];
        // The tolerance is relative because the view point sits 20 depth ranges away, far larger
        // than the face.
        EXPECT_LT(cv::norm(before - after), 1e-4 * cv::norm(before)) << i;
    }
    // The largest side of the normalised face is 1, centred on the origin.
    cv::Point3f lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (const cv::Point3f& p : normalized) {
        lo = cv::Point3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = cv::Point3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    // The longest side must be exactly 1, and hi + lo = 0 on each axis means the box is centred on
    // the origin.
    EXPECT_NEAR(std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}), 1.0f, 1e-6);
    EXPECT_NEAR(hi.x + lo.x, 0.0f, 1e-6);
    EXPECT_NEAR(hi.y + lo.y, 0.0f, 1e-6);
    EXPECT_NEAR(hi.z + lo.z, 0.0f, 1e-6);
}
