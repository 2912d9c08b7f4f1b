#include "face/visibility.h"

#include "face/canonical_frame.h"

#include <cmath>

namespace {

constexpr float kRayEpsilon = 1e-7f;          // determinant, barycentric and distance tolerance
constexpr float kBarycentricMax = 1.0000001f; // the smallest float above 1

float Length(const cv::Point3f& v)
{
    return std::sqrt(v.dot(v));
}

bool UsesIndex(const FaceTriangle& t, int i)
{
    return t[0] == i || t[1] == i || t[2] == i;
}

bool Within(const FaceTriangle& t, int n)
{
    return t[0] >= 0 && t[0] < n && t[1] >= 0 && t[1] < n && t[2] >= 0 && t[2] < n;
}

} // namespace

bool IntersectRayTriangle(const cv::Point3f& origin, const cv::Point3f& direction,
                          const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c, float& t)
{
    const cv::Point3f e1 = b - a;
    const cv::Point3f e2 = c - a;
    const cv::Point3f p = direction.cross(e2);
    const float det = e1.dot(p);
    if (std::fabs(det) < kRayEpsilon)
        return false;
    const float inv = 1.0f / det;
    const cv::Point3f s = origin - a;
    const float lambda1 = s.dot(p) * inv;
    if (lambda1 < -kRayEpsilon || lambda1 > kBarycentricMax)
        return false;
    const cv::Point3f q = s.cross(e1);
    const float lambda2 = direction.dot(q) * inv;
    if (lambda2 < -kRayEpsilon || lambda1 + lambda2 > kBarycentricMax)
        return false;
    t = e2.dot(q) * inv;
    return t > kRayEpsilon;
}

VisibilityResult ComputeVisibility(const std::vector<cv::Point3f>& points, const TriangleList& triangles,
                                   const cv::Point3f& viewPoint, float margin)
{
    VisibilityResult result;
    const int n = static_cast<int>(points.size());
    const int triangleCount = static_cast<int>(triangles.size());
    result.triangleHidden.assign(triangles.size(), false);
    result.vertexOccluded.assign(points.size(), false);
    if (n == 0 || triangleCount == 0)
        return result;

    std::vector<bool> usable(triangles.size());
    for (int k = 0; k < triangleCount; ++k)
        usable[k] = Within(triangles[k], n);

    // Vertex pass.
    for (int i = 0; i < n; ++i) {
        const cv::Point3f& target = points[i];
        if (!IsFinitePoint(target)) {
            result.vertexOccluded[i] = true;
            continue;
        }
        const cv::Point3f d = target - viewPoint;
        const float dist = Length(d);
        if (dist < kRayEpsilon)
            continue;
        const cv::Point3f direction = d / dist;
        for (int k = 0; k < triangleCount; ++k) {
            const FaceTriangle& tri = triangles[k];
            if (!usable[k] || UsesIndex(tri, i))
                continue;
            float t = 0.0f;
            if (IntersectRayTriangle(viewPoint, direction, points[tri[0]], points[tri[1]], points[tri[2]], t) &&
                dist - margin > t) {
                result.vertexOccluded[i] = true;
                ++result.occludedVertexCount;
                break;
            }
        }
    }

    // Triangle pass.
    for (int k = 0; k < triangleCount; ++k) {
        bool hidden = !usable[k];
        if (!hidden) {
            const FaceTriangle& tri = triangles[k];
            const cv::Point3f centroid = (points[tri[0]] + points[tri[1]] + points[tri[2]]) / 3.0f;
            const cv::Point3f e = centroid - viewPoint;
            const float l = Length(e);
            if (l < kRayEpsilon) {
                hidden = true;
            } else {
                const cv::Point3f direction = e / l;
                for (int j = 0; j < triangleCount && !hidden; ++j) {
                    if (j == k || !usable[j])
                        continue;
                    const FaceTriangle& other = triangles[j];
                    float t = 0.0f;
                    hidden = IntersectRayTriangle(viewPoint, direction, points[other[0]], points[other[1]],
                                                  points[other[2]], t) &&
                             l - margin > t;
                }
            }
        }
        result.triangleHidden[k] = hidden;
        if (hidden)
            ++result.hiddenTriangleCount;
        else
            ++result.seenTriangleCount;
    }
    return result;
}
