// The straightforward visibility the accelerated ComputeVisibility must match bit for bit:
// every ray tests every triangle, in list order, on one thread.
#pragma once

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "face/canonical_frame.h"
#include "face/visibility.h"

namespace visibility_reference {

// Both flag lists get their full sizes before the early return, so an empty point list still
// yields one unhidden flag per triangle. Vertices are tested first, then triangles, and each ray
// checks triangles in list order and stops at the first hit that is nearer than the margin allows.
inline VisibilityResult BruteForceVisibility(const std::vector<cv::Point3f>& points, const TriangleList& triangles,
                                             const cv::Point3f& viewPoint, float margin)
{
    constexpr float kRayEpsilon = 1e-7f;
    VisibilityResult result;
    const int n = static_cast<int>(points.size());
    const int triangleCount = static_cast<int>(triangles.size());
    result.triangleHidden.assign(triangles.size(), false);
    result.vertexOccluded.assign(points.size(), false);
    if (n == 0 || triangleCount == 0)
        return result;
    // Triangles with any index outside [0, n) are never dereferenced. They occlude nothing and
    // later count as hidden; with four points, {0, 1, 500} and {-1, 0, 1} are both unusable.
    std::vector<bool> usable(triangles.size());
    for (int k = 0; k < triangleCount; ++k) {
        const FaceTriangle& t = triangles[k];
        usable[k] = t[0] >= 0 && t[0] < n && t[1] >= 0 && t[1] < n && t[2] >= 0 && t[2] < n;
    }
    const auto length = [](const cv::Point3f& v) { return std::sqrt(v.dot(v)); };
    for (int i = 0; i < n; ++i) {
        const cv::Point3f& target = points[i];
        // Non-finite targets are flagged but not added to occludedVertexCount, so the count can be
        // smaller than the number of set flags.
        if (!IsFinitePoint(target)) {
            result.vertexOccluded[i] = true;
            continue;
        }
        const cv::Point3f d = target - viewPoint;
        const float dist = length(d);
        // A vertex at the view point stays unoccluded under any margin, even a negative one,
        // because no ray is cast.
        if (dist < kRayEpsilon)
            continue;
        const cv::Point3f direction = d / dist;
        for (int k = 0; k < triangleCount; ++k) {
            const FaceTriangle& tri = triangles[k];
            if (!usable[k] || tri[0] == i || tri[1] == i || tri[2] == i)
                continue;
            float t = 0.0f;
            // The hit must lie more than margin in front of the target. With view (0, 0, -10),
            // target (0, 0, 5e-5) and margin 1e-4, dist - margin is 9.99995, which is below the
            // hit at t = 10, so the target is not occluded.
            if (IntersectRayTriangle(viewPoint, direction, points[tri[0]], points[tri[1]], points[tri[2]], t) &&
                dist - margin > t) {
                result.vertexOccluded[i] = true;
                ++result.occludedVertexCount;
                break;
            }
        }
    }
    for (int k = 0; k < triangleCount; ++k) {
        // Unusable triangles are hidden without casting a ray.
        bool hidden = !usable[k];
        if (!hidden) {
            const FaceTriangle& tri = triangles[k];
            const cv::Point3f centroid = (points[tri[0]] + points[tri[1]] + points[tri[2]]) / 3.0f;
            const cv::Point3f e = centroid - viewPoint;
            const float l = length(e);
            // A centroid at the view point counts as hidden, unlike a vertex at the view point,
            // which stays seen.
            if (l < kRayEpsilon) {
                hidden = true;
            } else {
                const cv::Point3f direction = e / l;
                // Only triangle k itself is skipped. Neighbours sharing its corners are still
                // tested, and the loop ends at the first occluder.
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
        // Every triangle adds to exactly one of the two counts, so they always sum to
        // triangleCount.
        ++(hidden ? result.hiddenTriangleCount : result.seenTriangleCount);
    }
    return result;
}

// Every field of two results equal; names the first difference.
inline ::testing::AssertionResult SameVisibility(const VisibilityResult& expected, const VisibilityResult& actual)
{
    // Sizes are compared first so the index loops below never read past the shorter list.
    if (expected.vertexOccluded.size() != actual.vertexOccluded.size() ||
        expected.triangleHidden.size() != actual.triangleHidden.size())
        return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < expected.vertexOccluded.size(); ++i) {
        if (expected.vertexOccluded[i] != actual.vertexOccluded[i])
            return ::testing::AssertionFailure()
                   << "point " << i << ": expected occluded " << expected.vertexOccluded[i];
    }
    for (size_t k = 0; k < expected.triangleHidden.size(); ++k) {
        if (expected.triangleHidden[k] != actual.triangleHidden[k])
            return ::testing::AssertionFailure()
                   << "triangle " << k << ": expected hidden " << expected.triangleHidden[k];
    }
    // Counts are checked after the flags, so a flag mismatch is reported by its index before any
    // count mismatch.
    if (expected.hiddenTriangleCount != actual.hiddenTriangleCount ||
        expected.seenTriangleCount != actual.seenTriangleCount ||
        expected.occludedVertexCount != actual.occludedVertexCount)
        return ::testing::AssertionFailure() << "counts differ";
    return ::testing::AssertionSuccess();
}

}  // namespace visibility_reference
