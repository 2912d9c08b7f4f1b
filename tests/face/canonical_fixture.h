// Test fixtures for the face geometry stages: a synthetic 468-point face in canonical space,
// its projection into a photograph under a known pose, mesh invariants and temporary files.
//
// The synthetic face is a convex ellipsoidal cap (x right, y up, z towards the viewer; about
// 1.5 x 2 x 0.6 units) with the frame landmarks where a face has them: nose tip 1 at the top of
// the cap, forehead 10 and chin 152 on the vertical centre line at equal depth, the outer eye
// corners 33 (picture's left) and 263 (picture's right) at equal height and depth. So the
// canonical frame of a projected face is exactly the pose's rotation. With `withNose`, a bump
// on the centre makes the surface non-convex, so a turned head hides the cheek behind the nose.
#pragma once

#include "core/object_mesh.h"
#include "face/canonical_frame.h"
#include "face/face_triangulation.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace face_fixture {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr float kCapA = 0.75f;    // semi-axis along x
constexpr float kCapB = 1.0f;     // semi-axis along y
constexpr float kCapC = 0.6f;     // semi-axis along z
constexpr float kCapRim = 0.95f;  // cap edge in ellipse-normalised radius
constexpr float kNoseHeight = 0.3f;
constexpr float kNoseWidth = 0.12f;

inline float CapDepth(float x, float y, bool withNose)
{
    const float r2 = x * x / (kCapA * kCapA) + y * y / (kCapB * kCapB);
    float z = kCapC * std::sqrt(std::max(0.0f, 1.0f - r2));
    if (withNose)
        z += kNoseHeight * std::exp(-(x * x + y * y) / (2.0f * kNoseWidth * kNoseWidth));
    return z;
}

// Outward unit normal of the cap without the nose at (x, y).
inline cv::Point3f CapNormal(const cv::Point3f& p)
{
    cv::Point3f n(p.x / (kCapA * kCapA), p.y / (kCapB * kCapB), p.z / (kCapC * kCapC));
    return n / std::sqrt(n.dot(n));
}

// 468 points: the five frame landmarks at their indices, the rest on a sunflower spiral.
inline std::vector<cv::Point3f> SyntheticCanonicalFace(bool withNose)
{
    const int count = face_mesh::kVertexCount;
    std::vector<cv::Point3f> points(count);
    std::vector<bool> taken(count, false);
    const std::pair<int, cv::Point2f> fixed[] = {
        {face_mesh::kNoseTipLandmark, {0.0f, 0.0f}},  {face_mesh::kForeheadLandmark, {0.0f, 0.8f}},
        {face_mesh::kChinLandmark, {0.0f, -0.8f}},    {face_mesh::kRightEyeLandmark, {-0.4f, 0.25f}},
        {face_mesh::kLeftEyeLandmark, {0.4f, 0.25f}},
    };
    for (const auto& [index, xy] : fixed) {
        points[index] = cv::Point3f(xy.x, xy.y, CapDepth(xy.x, xy.y, withNose));
        taken[index] = true;
    }
    const float golden = static_cast<float>(CV_PI * (3.0 - std::sqrt(5.0)));
    const int candidates = 490;
    int next = 0;
    for (int k = 0; k < candidates && next < count; ++k) {
        const float r = kCapRim * std::sqrt((k + 0.5f) / candidates);
        const float x = kCapA * r * std::cos(k * golden);
        const float y = kCapB * r * std::sin(k * golden);
        bool nearFixed = false;
        for (const auto& [index, xy] : fixed)
            nearFixed = nearFixed || std::hypot(x - xy.x, y - xy.y) < 0.05f;
        if (nearFixed)
            continue;
        while (next < count && taken[next])
            ++next;
        if (next == count)
            break;
        points[next] = cv::Point3f(x, y, CapDepth(x, y, withNose));
        taken[next] = true;
    }
    for (bool t : taken)
        if (!t)
            ADD_FAILURE() << "synthetic face has an unfilled landmark";
    return points;
}

// A head pose and camera placement for projecting a canonical face into a photograph.
struct Pose {
    double yawDeg = 0, pitchDeg = 0, rollDeg = 0;  // rotations about canonical y, x, z
    double pixelsPerUnit = 100;                    // image scale
    double tx = 320, ty = 240;                     // image position of the canonical origin
    double depthOffset = 0;                        // added to every image z
};

// Rotation R = Rz(roll) Rx(pitch) Ry(yaw), acting on canonical column vectors.
inline cv::Matx33d PoseRotation(const Pose& pose)
{
    const double y = pose.yawDeg * CV_PI / 180, p = pose.pitchDeg * CV_PI / 180, r = pose.rollDeg * CV_PI / 180;
    const cv::Matx33d ry(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p));
    const cv::Matx33d rz(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
    return rz * rx * ry;
}

// Canonical (y up, z towards the camera) to image space (y down, smaller z nearer the camera).
inline const cv::Matx33d& CanonicalToImageAxes()
{
    static const cv::Matx33d m(1, 0, 0, 0, -1, 0, 0, 0, -1);
    return m;
}

// The face as a landmark model would report it for `pose`: image pixels and pixel-scaled depth.
inline std::vector<cv::Point3f> ProjectToImage(const std::vector<cv::Point3f>& canonical, const Pose& pose)
{
    const cv::Matx33d m = CanonicalToImageAxes() * PoseRotation(pose);
    std::vector<cv::Point3f> image;
    image.reserve(canonical.size());
    for (const cv::Point3f& p : canonical) {
        const cv::Vec3d q = m * cv::Vec3d(p.x, p.y, p.z) * pose.pixelsPerUnit;
        image.emplace_back(static_cast<float>(q[0] + pose.tx), static_cast<float>(q[1] + pose.ty),
                           static_cast<float>(q[2] + pose.depthOffset));
    }
    return image;
}

// Triangles of the synthetic face: Delaunay of its frontal projection (a valid, fixed topology
// for every pose).
inline TriangleList SyntheticFaceTriangles(const std::vector<cv::Point3f>& canonical)
{
    return DelaunayTriangles(ProjectToImage(canonical, Pose{}), 640, 480);
}

using TempFolder = testsupport::TempDir;

inline std::string TrianglesAsText(const TriangleList& triangles)
{
    std::string text;
    for (const FaceTriangle& t : triangles)
        text += std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\r\n";
    return text;
}

// Invariants of every one-based face mesh: array lengths, indices in range, fourth corner 0,
// three corners, no NaN, hidden 0 or 1, facing and texture coordinates in [0, 1].
inline void ExpectValidFaceMesh(const ObjectMesh& mesh, size_t vertexCount, size_t triangleCount)
{
    ASSERT_EQ(mesh.x.size(), vertexCount);
    ASSERT_EQ(mesh.y.size(), vertexCount);
    ASSERT_EQ(mesh.z.size(), vertexCount);
    ASSERT_EQ(mesh.u.size(), vertexCount);
    ASSERT_EQ(mesh.v.size(), vertexCount);
    ASSERT_EQ(mesh.hidden.size(), vertexCount);
    ASSERT_EQ(mesh.facing.size(), vertexCount);
    ASSERT_EQ(mesh.cornerCount.size(), triangleCount);
    for (const auto& corners : mesh.cornerVertex)
        ASSERT_EQ(corners.size(), triangleCount);
    for (const auto& corners : mesh.cornerUv)
        EXPECT_TRUE(corners.empty());
    EXPECT_TRUE(mesh.material.empty());
    EXPECT_TRUE(mesh.materialNames.empty());
    const int n = static_cast<int>(vertexCount);
    for (size_t k = 0; k < triangleCount; ++k) {
        EXPECT_EQ(mesh.cornerCount[k], 3) << "polygon " << k;
        EXPECT_EQ(mesh.cornerVertex[3][k], 0) << "polygon " << k;
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(mesh.cornerVertex[c][k], 1) << "polygon " << k;
            EXPECT_LE(mesh.cornerVertex[c][k], n) << "polygon " << k;
        }
    }
    for (size_t i = 0; i < vertexCount; ++i) {
        EXPECT_TRUE(std::isfinite(mesh.x[i]) && std::isfinite(mesh.y[i]) && std::isfinite(mesh.z[i])) << i;
        EXPECT_TRUE(mesh.hidden[i] == 0.0 || mesh.hidden[i] == 1.0) << i;
        EXPECT_TRUE(mesh.facing[i] >= 0.0 && mesh.facing[i] <= 1.0) << i;
        EXPECT_TRUE(mesh.u[i] >= 0.0 && mesh.u[i] <= 1.0) << i;
        EXPECT_TRUE(mesh.v[i] >= 0.0 && mesh.v[i] <= 1.0) << i;
    }
}

}  // namespace face_fixture
