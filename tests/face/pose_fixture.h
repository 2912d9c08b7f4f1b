// Fixtures for the pose fitting and stabiliser tests: the built-in canonical face as a landmark
// set, placed like the landmarks of a 640 x 480 video frame, and known similarity poses.
#pragma once

#include "mesh/canonical_face_data.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace pose_fixture {

constexpr int kFacePoints = 468;
constexpr float kPixelsPerUnit = 20.0f;      // canonical units to frame pixels
constexpr double kFramePeriod = 1.0 / 30.0;  // seconds from one frame of a 30 fps video to the next

// One frame's landmarks.
using Frame = std::vector<cv::Point3f>;

// The canonical rest face, 468 points in its own units (x right, y up, z out of the face).
inline std::vector<cv::Point3f> CanonicalFace()
{
    std::vector<cv::Point3f> points;
    points.reserve(kCanonicalFaceVertexCount);
    for (const auto& p : kCanonicalFacePositions)
        points.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    return points;
}

// The canonical face as a landmarker reports a frontal face in a 640 x 480 frame: image pixels,
// y down, z into the picture, centred at (320, 240); eye distance about 178 pixels.
inline std::vector<cv::Point3f> FrameFace()
{
    std::vector<cv::Point3f> points;
    for (const cv::Point3f& p : CanonicalFace())
        points.emplace_back(320.0f + kPixelsPerUnit * p.x, 240.0f - kPixelsPerUnit * p.y, -kPixelsPerUnit * p.z);
    return points;
}

// Rotation by `degrees` about `axis` (any length).
inline cv::Matx33d AxisRotation(const cv::Vec3d& axis, double degrees)
{
    const cv::Vec3d v = axis * (degrees * CV_PI / 180.0 / cv::norm(axis));
    cv::Matx33d r;
    cv::Rodrigues(v, r);
    return r;
}

// Angle in degrees of the rotation that carries `a` onto `b`.
inline double AngleBetween(const cv::Matx33d& a, const cv::Matx33d& b)
{
    const cv::Matx33d d = a.t() * b;
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(d) - 1.0) / 2.0));
    return std::acos(c) * 180.0 / CV_PI;
}

// scale * rotation * p + translation for every point, in doubles, rounded to floats.
inline std::vector<cv::Point3f> Transformed(const std::vector<cv::Point3f>& points, const cv::Matx33d& rotation,
                                            double scale, const cv::Vec3d& translation)
{
    std::vector<cv::Point3f> out;
    out.reserve(points.size());
    for (const cv::Point3f& p : points) {
        const cv::Vec3d q = scale * (rotation * cv::Vec3d(p.x, p.y, p.z)) + translation;
        out.emplace_back(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]));
    }
    return out;
}

// The same pose about a pivot: scale * rotation * (p - pivot) + pivot + translation.
inline std::vector<cv::Point3f> TransformedAbout(const std::vector<cv::Point3f>& points, const cv::Point3f& pivot,
                                                 const cv::Matx33d& rotation, double scale,
                                                 const cv::Vec3d& translation)
{
    const cv::Vec3d c(pivot.x, pivot.y, pivot.z);
    return Transformed(points, rotation, scale, c - scale * (rotation * c) + translation);
}

inline std::vector<cv::Point3f> Shifted(const std::vector<cv::Point3f>& points, const cv::Point3f& shift)
{
    std::vector<cv::Point3f> out = points;
    for (cv::Point3f& p : out)
        p += shift;
    return out;
}

inline float EyeDistance(const std::vector<cv::Point3f>& points)
{
    const cv::Point3f d = points[263] - points[33];
    return std::sqrt(d.dot(d));
}

inline float Distance(const cv::Point3f& a, const cv::Point3f& b)
{
    const cv::Point3f d = a - b;
    return std::sqrt(d.dot(d));
}

// Largest point distance between two sets of equal length.
inline float MaxDistance(const std::vector<cv::Point3f>& a, const std::vector<cv::Point3f>& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, Distance(a[i], b[i]));
    return worst;
}

}  // namespace pose_fixture
