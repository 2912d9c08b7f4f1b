// Visibility by ray casting: the ray-triangle test and the vertex and triangle passes.
#include "face/visibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/face/canonical_fixture.h"
#include "tests/face/visibility_reference.h"
#include "tests/support/worker_threads_scope.h"

namespace {

using face_fixture::kNaN;

// A large occluder (points 0, 1, 2) in the plane z = 0 around the z axis, seen from (0, 0, -10).
const cv::Point3f kView(0, 0, -10);
std::vector<cv::Point3f> OccluderScene(const cv::Point3f& target)
{
    return {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}, target};
}

int CountSet(const std::vector<bool>& bits)
{
    int count = 0;
    for (bool b : bits)
        count += b ? 1 : 0;
    return count;
}

}  // namespace

TEST(VisibilityRayTriangle, HitsInsideOnEdgesAndCornersOnlyInFrontOfTheOrigin)
{
    const cv::Point3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    struct Case {
        const char* name;
        cv::Point3f origin, direction;
        bool hit;
        float t;  // expected parameter; NaN = must stay unwritten
    };
    const Case cases[] = {
        {"interior", {0.25f, 0.25f, -2}, {0, 0, 1}, true, 2},
        {"edge", {0.5f, 0, -1}, {0, 0, 1}, true, 1},
        {"hypotenuse", {0.5f, 0.5f, -1}, {0, 0, 1}, true, 1},
        {"corner", {0, 1, -3}, {0, 0, 1}, true, 3},
        {"outside", {0.6f, 0.6f, -1}, {0, 0, 1}, false, kNaN},
        {"left of the triangle", {-0.1f, 0.5f, -1}, {0, 0, 1}, false, kNaN},
        {"parallel to the plane", {0.25f, 0.25f, -1}, {1, 0, 0}, false, kNaN},
        {"behind the origin", {0.25f, 0.25f, 1}, {0, 0, 1}, false, -1},
        {"origin on the plane", {0.25f, 0.25f, 0}, {0, 0, 1}, false, 0},
        {"slanted ray", {0, 0, -1}, {0.57735026f, 0.57735026f, 0.57735026f}, false, kNaN},
    };
    for (const Case& k : cases) {
        float t = 42.0f;
        EXPECT_EQ(IntersectRayTriangle(k.origin, k.direction, a, b, c, t), k.hit) << k.name;
        if (std::isnan(k.t)) {
            EXPECT_EQ(t, 42.0f) << k.name;
        } else {
            EXPECT_FLOAT_EQ(t, k.t) << k.name;
        }
    }
    // The slanted ray crosses z = 0 at (0.58, 0.58, 0)... outside; a gentler one hits.
    float t = 0;
    EXPECT_TRUE(IntersectRayTriangle({0, 0, -1}, {0.19611613f, 0.19611613f, 0.96116024f}, a, b, c, t));
    EXPECT_NEAR(t, 1.0f / 0.96116024f, 1e-6);
}

TEST(VisibilityRayTriangle, RayThroughASharedEdgeHitsBothTriangles)
{
    const cv::Point3f p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0), p3(1, 1, 0);
    float t1 = 0, t2 = 0;
    EXPECT_TRUE(IntersectRayTriangle({0.5f, 0.5f, -1}, {0, 0, 1}, p0, p1, p2, t1));
    EXPECT_TRUE(IntersectRayTriangle({0.5f, 0.5f, -1}, {0, 0, 1}, p1, p3, p2, t2));
    EXPECT_FLOAT_EQ(t1, 1.0f);
    EXPECT_FLOAT_EQ(t2, 1.0f);
}

TEST(VisibilityVertexPass, OccludesPointsBehindATriangleBeyondTheMargin)
{
    struct Case {
        const char* name;
        cv::Point3f target;
        float margin;
        bool occluded;
    };
    const Case cases[] = {
        {"well behind the occluder", {0, 0, 5}, 1e-4f, true},
        {"crossing 1e-3 before the point", {0, 0, 1e-3f}, 1e-4f, true},
        {"crossing within the margin of the point", {0, 0, 5e-5f}, 1e-4f, false},
        {"in front of the occluder", {0, 0, -1}, 1e-4f, false},
        {"beside the occluder", {5, 5, 5}, 1e-4f, false},
        {"at the view point, even with a negative margin", kView, -1.0f, false},
    };
    for (const Case& c : cases) {
        const VisibilityResult r = ComputeVisibility(OccluderScene(c.target), {{0, 1, 2}}, kView, c.margin);
        ASSERT_EQ(r.vertexOccluded.size(), 4u) << c.name;
        EXPECT_EQ(r.vertexOccluded[3], c.occluded) << c.name;
        EXPECT_EQ(r.occludedVertexCount, c.occluded ? 1 : 0) << c.name;
        EXPECT_FALSE(r.vertexOccluded[0] || r.vertexOccluded[1] || r.vertexOccluded[2]) << c.name;
    }
}

TEST(VisibilityVertexPass, TriangleUsingThePointNeverOccludesIt)
{
    // A negative margin makes a triangle occlude the very corner it is hit at, unless it is
    // skipped because it uses that corner.
    const std::vector<cv::Point3f> points = {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}};
    const VisibilityResult r = ComputeVisibility(points, {{0, 1, 2}}, cv::Point3f(0.2f, 0.3f, -10), -1.0f);
    EXPECT_EQ(CountSet(r.vertexOccluded), 0);
    EXPECT_EQ(r.occludedVertexCount, 0);

    // Another triangle through the same corners does occlude under that margin.
    const VisibilityResult other = ComputeVisibility({{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}, {-1, -1, 0}}, {{3, 1, 2}},
                                                     cv::Point3f(-1, -1, -10), -1.0f);
    EXPECT_TRUE(other.vertexOccluded[0]);
}

TEST(VisibilityVertexPass, FlagsNonFinitePointsWithoutCountingThem)
{
    std::vector<cv::Point3f> points = OccluderScene({0, 0, 5});
    points.push_back({kNaN, 0, 5});
    points.push_back({0, std::numeric_limits<float>::infinity(), 5});
    const VisibilityResult r = ComputeVisibility(points, {{0, 1, 2}}, kView, kVisibilityMargin);
    EXPECT_TRUE(r.vertexOccluded[4]);
    EXPECT_TRUE(r.vertexOccluded[5]);
    EXPECT_EQ(r.occludedVertexCount, 1);  // only point 3, occluded by the triangle
}

TEST(VisibilityTrianglePass, HidesTrianglesBehindOthersAndKeepsTheCounts)
{
    // Triangle 0 in front (z = 0), triangle 1 smaller behind it (z = 5), triangle 2 off to the side.
    const std::vector<cv::Point3f> points = {{-1, -1, 0},       {3, -1, 0},       {-1, 3, 0},
                                             {-0.2f, -0.2f, 5}, {0.4f, -0.2f, 5}, {-0.2f, 0.4f, 5},
                                             {10, 10, 5},       {11, 10, 5},      {10, 11, 5}};
    const TriangleList triangles = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
    const VisibilityResult r = ComputeVisibility(points, triangles, kView, kVisibilityMargin);
    EXPECT_EQ(r.triangleHidden, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(r.hiddenTriangleCount, 1);
    EXPECT_EQ(r.seenTriangleCount, 2);
    EXPECT_EQ(r.vertexOccluded, (std::vector<bool>{false, false, false, true, true, true, false, false, false}));
    EXPECT_EQ(r.occludedVertexCount, 3);

    // A centroid at the view point is hidden.
    const VisibilityResult atView =
        ComputeVisibility(points, triangles, cv::Point3f(10 + 1 / 3.0f, 10 + 1 / 3.0f, 5), kVisibilityMargin);
    EXPECT_TRUE(atView.triangleHidden[2]);
    EXPECT_EQ(atView.hiddenTriangleCount + atView.seenTriangleCount, 3);
}

TEST(VisibilityEdgeCases, EmptyListsAndIndicesOutsideThePoints)
{
    const std::vector<cv::Point3f> points = OccluderScene({0, 0, 5});
    const VisibilityResult noTriangles = ComputeVisibility(points, {}, kView, kVisibilityMargin);
    EXPECT_EQ(noTriangles.vertexOccluded, std::vector<bool>(4, false));
    EXPECT_TRUE(noTriangles.triangleHidden.empty());
    EXPECT_EQ(noTriangles.hiddenTriangleCount + noTriangles.seenTriangleCount + noTriangles.occludedVertexCount, 0);

    const VisibilityResult noPoints = ComputeVisibility({}, {{0, 1, 2}}, kView, kVisibilityMargin);
    EXPECT_EQ(noPoints.triangleHidden, std::vector<bool>(1, false));
    EXPECT_TRUE(noPoints.vertexOccluded.empty());

    // Triangles naming points the list does not have are never read (the sanitizer build checks
    // that), occlude nothing and count as hidden; the valid triangle still occludes point 3.
    const TriangleList triangles = {{0, 1, 500}, {-1, 0, 1}, {0, 1, 2}, {4, 4, 4}};
    const VisibilityResult r = ComputeVisibility(points, triangles, kView, kVisibilityMargin);
    EXPECT_EQ(r.triangleHidden, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(r.hiddenTriangleCount, 3);
    EXPECT_EQ(r.seenTriangleCount, 1);
    EXPECT_TRUE(r.vertexOccluded[3]);
    EXPECT_EQ(r.occludedVertexCount, 1);
}

// The flags of the accelerated passes are those of testing every triangle, with any thread
// count: the synthetic face with a nose seen from all round (in front, grazing, from behind,
// from close up), and random triangle soups with points behind the view point, duplicated
// points (rays through other triangles' corners), edge-on and degenerate triangles, non-finite
// points and indices outside the list.
TEST(VisibilityAcceleration, FlagsEqualTestingEveryTriangleForAnyThreadCount)
{
    std::mt19937 random(468898);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const auto compare = [&](const std::vector<cv::Point3f>& points, const TriangleList& triangles,
                             const cv::Point3f& view, float margin) {
        const VisibilityResult expected = visibility_reference::BruteForceVisibility(points, triangles, view, margin);
        for (int threads : {1, 8}) {
            const testsupport::WorkerThreadsScope scope(threads);
            EXPECT_TRUE(
                visibility_reference::SameVisibility(expected, ComputeVisibility(points, triangles, view, margin)))
                << threads << " threads, view " << view << ", margin " << margin;
        }
        return expected;
    };

    const std::vector<cv::Point3f> face = face_fixture::SyntheticCanonicalFace(true);
    const TriangleList faceTriangles = face_fixture::SyntheticFaceTriangles(face);
    int occludedSeen = 0;
    for (int k = 0; k < 40; ++k) {
        cv::Point3f direction(unit(random), unit(random), unit(random));
        direction /= std::sqrt(direction.dot(direction));
        const float distance = k < 30 ? 1.5f + 8.0f * (unit(random) + 1.0f) : 0.3f * (unit(random) + 1.0f);
        for (float margin : {0.0f, kVisibilityMargin})
            occludedSeen += compare(face, faceTriangles, direction * distance, margin).occludedVertexCount;
    }
    EXPECT_GT(occludedSeen, 0) << "the views should hide part of the face";

    for (int scene = 0; scene < 31; ++scene) {
        // The last scene is large enough for the passes to be spread over the threads.
        const int pointCount = scene < 30 ? 200 : 2500, triangleCount = scene < 30 ? 300 : 4000;
        std::uniform_int_distribution<int> pick(0, pointCount - 1);
        std::vector<cv::Point3f> points;
        for (int i = 0; i < pointCount; ++i) {
            if (i % 17 == 5)
                points.push_back(points[size_t(pick(random)) % points.size()]);  // a duplicate
            else
                points.emplace_back(unit(random), unit(random), 2.0f + unit(random));
        }
        points[7] = {0, 0, -3};  // behind the view point at the origin
        if (scene % 3 == 0)
            points[11].x = std::numeric_limits<float>::quiet_NaN();
        TriangleList triangles;
        for (int k = 0; k < triangleCount; ++k) {
            FaceTriangle t{pick(random), pick(random), pick(random)};
            if (k % 50 == 3)
                t[2] = t[1];  // degenerate
            if (k % 97 == 1)
                t[0] = pointCount + k;  // outside the list
            triangles.push_back(t);
        }
        // Edge-on: a triangle in a plane through the view point.
        points[20] = {0.5f, 0.1f, 1.0f};
        points[21] = {1.0f, 0.2f, 2.0f};
        points[22] = {0.5f, 0.1f, 3.0f};
        triangles.push_back({20, 21, 22});
        const cv::Point3f view = scene % 2 == 0 ? cv::Point3f(0, 0, 0) : cv::Point3f(unit(random), unit(random), 0);
        compare(points, triangles, view, scene % 4 == 0 ? 0.0f : kVisibilityMargin);
    }
}
