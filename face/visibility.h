// Visibility of face landmarks and triangles from the view point, by ray casting.
//
// Sections:
//   1. VisibilityResult
//   2. IntersectRayTriangle (Moller-Trumbore)
//   3. ComputeVisibility
//
// Points, triangles and view point all live in the normalised canonical space
// (canonical_frame.h), where the face's largest box side is 1. Each ray tests only the triangles
// a grid over their central projection from the view point names as possible occluders, and
// stops at the first occluder; since a flag says only whether some occluder exists, the flags
// are those of testing every triangle. Large inputs (thousands of points and triangles; not a
// face) are spread over WorkerThreads() threads (worker_threads.h); the result does not depend
// on their number. The ray tests are single precision. GUI-free.
#pragma once

#include "face/face_triangulation.h"

#include <opencv2/core.hpp>

#include <vector>

// ---------------------------------------------------------------------------------------------
// 1. Result
// ---------------------------------------------------------------------------------------------

// Margin the face pipelines pass: hits closer than this to the target do not occlude it. It is
// the landmarker's depth noise in the normalised space (largest box side 1). On frontal
// portraits, points that a neighbouring triangle passes in front of by less than this are
// creases of that noise, not folds: a closed mouth's inner lip points (0.006 to 0.014 behind
// the other lip) and the corners of a smile (0.015 to 0.03 behind the upper lip), all plainly
// seen in the photograph. Real folds lie beyond it: the sides of the face behind the cheeks
// (0.1 and more on a frontal portrait), and on the canonical face turned 70 degrees the
// points whose whole neighbourhood faces away (0.037 and more).
constexpr float kVisibilityMargin = 0.033f;

struct VisibilityResult {
    std::vector<bool> triangleHidden;  // one per triangle, list order; true = hidden
    std::vector<bool> vertexOccluded;  // one per point, point order; true = occluded or not finite
    int hiddenTriangleCount = 0;       // triangles flagged hidden
    int seenTriangleCount = 0;         // triangles not flagged (hidden + seen = T when n, T > 0)
    int occludedVertexCount = 0;       // points flagged because a triangle occludes them
                                       // (points flagged for a non-finite coordinate not counted)
};

// ---------------------------------------------------------------------------------------------
// 2. Ray-triangle test
// ---------------------------------------------------------------------------------------------

// Moller-Trumbore test of the ray origin + t * direction (direction a unit vector) against the
// triangle a, b, c. Barycentric tests have a tolerance of 1e-7, so rays through an edge or a
// corner hit; a ray parallel to the plane (|det| < 1e-7) never hits. `t` is written whenever the
// barycentric tests pass; the result is a hit exactly when that t > 1e-7 (in front of the origin).
bool IntersectRayTriangle(const cv::Point3f& origin, const cv::Point3f& direction, const cv::Point3f& a,
                          const cv::Point3f& b, const cv::Point3f& c, float& t);

// ---------------------------------------------------------------------------------------------
// 3. Visibility
// ---------------------------------------------------------------------------------------------

// Vertex pass: point i is occluded when a triangle that does not use i crosses the ray from the
// view point to p(i) at t < |p(i) - V| - margin; a non-finite point is flagged (not counted), a
// point within 1e-7 of the view point is never occluded.
// Triangle pass: triangle k is hidden when any other triangle (shared corners included) crosses
// the ray from V to k's centroid at 1e-7 < t < |centroid - V| - margin; a centroid within 1e-7
// of V counts as hidden.
// Triangles naming an index outside [0, n) are never read: they occlude nothing, and count as
// hidden in the triangle pass. No message, no failure result: degenerate input only sets flags.
VisibilityResult ComputeVisibility(const std::vector<cv::Point3f>& points, const TriangleList& triangles,
                                   const cv::Point3f& viewPoint, float margin);
