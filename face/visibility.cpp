#include "face/visibility.h"

#include "face/canonical_frame.h"
#include "face/vector_length.h"

#include <algorithm>
#include <cmath>

#include "core/worker_threads.h"

namespace {

constexpr float kRayEpsilon = 1e-7f;           // determinant, barycentric and distance tolerance
constexpr float kBarycentricMax = 1.0000001f;  // the smallest float above 1

bool UsesIndex(const FaceTriangle& t, int i)
{
    return t[0] == i || t[1] == i || t[2] == i;
}

}  // namespace

bool IntersectRayTriangle(const cv::Point3f& origin, const cv::Point3f& direction, const cv::Point3f& a,
                          const cv::Point3f& b, const cv::Point3f& c, float& t)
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

namespace {

// ---- Candidate occluders -------------------------------------------------------------------
// A ray from the view point V can only hit a triangle whose central projection (onto a plane
// across the view axis, seen from V) contains the ray's own projection. Triangles are binned by
// their projected bounding boxes, widened by kProjectionMargin, in a uniform grid; a ray tests
// only the triangles of its cell. Whether some occluder exists does not depend on the order in
// which triangles are tested, so the flags are those of testing every triangle.
//
// The margin stands for the rounding of the single-precision ray test, which moves an
// intersection by about 1e-5 / (sin(corner angle) x cos(angle to the ray)) in projected units
// at the worst; triangles seen so close to edge-on, or with so thin a corner, that this could
// approach the margin (kMinConditioning) are tested by every ray, as are triangles with a corner
// that is not finite or lies more than 60 degrees off the view axis (kMinAxisCosine).
constexpr double kProjectionMargin = 2e-3;
constexpr double kMinConditioning = 0.05;
constexpr double kMinAxisCosine = 0.5;
constexpr int kMostGridCells = 64;  // per side

struct Vec3d {
    double x = 0, y = 0, z = 0;
};

Vec3d ToDouble(const cv::Point3f& p)
{
    return {p.x, p.y, p.z};
}
Vec3d Minus(const Vec3d& a, const Vec3d& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(const Vec3d& a, const Vec3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3d Cross(const Vec3d& a, const Vec3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Norm(const Vec3d& a)
{
    return std::sqrt(Dot(a, a));
}

class OccluderGrid {
public:
    OccluderGrid(const std::vector<cv::Point3f>& points, const TriangleList& triangles, const std::vector<char>& usable,
                 const cv::Point3f& viewPoint);

    // Calls test(k) for triangles k (usable ones only) until it returns true; true when one
    // did. Every triangle a ray from the view point towards `target` can hit is tried.
    template <typename Test>
    bool AnyHit(const cv::Point3f& target, Test&& test) const;

private:
    // Projection of p seen from V; false when p is not finite or too far off the axis.
    bool Project(const cv::Point3f& p, double& px, double& py) const;

    std::vector<int> all_;     // every usable triangle
    std::vector<int> always_;  // usable triangles every ray tests
    Vec3d view_, axis_, side_, up_;
    bool valid_ = false;  // false: every ray tests every usable triangle
    double x0_ = 0, y0_ = 0, cellX_ = 1, cellY_ = 1;
    int columns_ = 0, rows_ = 0;
    std::vector<int> cellStart_;  // columns_ x rows_ + 1 offsets into cellTriangles_
    std::vector<int> cellTriangles_;
};

OccluderGrid::OccluderGrid(const std::vector<cv::Point3f>& points, const TriangleList& triangles,
                           const std::vector<char>& usable, const cv::Point3f& viewPoint)
{
    const int triangleCount = static_cast<int>(triangles.size());
    for (int k = 0; k < triangleCount; ++k) {
        if (usable[k])
            all_.push_back(k);
    }
    view_ = ToDouble(viewPoint);
    if (!IsFinitePoint(viewPoint))
        return;

    // The view axis: the mean direction from V to the finite points.
    Vec3d sum;
    for (const cv::Point3f& p : points) {
        if (!IsFinitePoint(p))
            continue;
        const Vec3d d = Minus(ToDouble(p), view_);
        const double length = Norm(d);
        if (length > 0) {
            sum.x += d.x / length;
            sum.y += d.y / length;
            sum.z += d.z / length;
        }
    }
    const double sumLength = Norm(sum);
    if (!(sumLength > 0) || !std::isfinite(sumLength))
        return;
    axis_ = {sum.x / sumLength, sum.y / sumLength, sum.z / sumLength};
    const Vec3d helper = std::fabs(axis_.x) < 0.6 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
    side_ = Cross(axis_, helper);
    const double sideLength = Norm(side_);
    side_ = {side_.x / sideLength, side_.y / sideLength, side_.z / sideLength};
    up_ = Cross(axis_, side_);

    struct Box {
        int triangle;
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (int k : all_) {
        const FaceTriangle& tri = triangles[k];
        double px[3], py[3];
        bool binned = true;
        for (int c = 0; c < 3 && binned; ++c)
            binned = Project(points[tri[c]], px[c], py[c]);
        if (binned) {
            // How well the single-precision ray test is conditioned: sin of the angle at corner 0
            // times the cosine between the plane's normal and the farthest corner's ray.
            const Vec3d a = ToDouble(points[tri[0]]);
            const Vec3d e1 = Minus(ToDouble(points[tri[1]]), a), e2 = Minus(ToDouble(points[tri[2]]), a);
            const Vec3d normal = Cross(e1, e2);
            const double normalLength = Norm(normal);
            double farthest = 0;
            for (int c = 0; c < 3; ++c)
                farthest = std::max(farthest, Norm(Minus(ToDouble(points[tri[c]]), view_)));
            const double conditioning = std::fabs(Dot(Minus(a, view_), normal)) / (farthest * Norm(e1) * Norm(e2));
            binned = conditioning >= kMinConditioning && normalLength > 0;
        }
        if (!binned) {
            always_.push_back(k);
            continue;
        }
        Box box{
            k, std::min({px[0], px[1], px[2]}) - kProjectionMargin, std::min({py[0], py[1], py[2]}) - kProjectionMargin,
            std::max({px[0], px[1], px[2]}) + kProjectionMargin, std::max({py[0], py[1], py[2]}) + kProjectionMargin};
        minX = std::min(minX, box.x0);
        minY = std::min(minY, box.y0);
        maxX = std::max(maxX, box.x1);
        maxY = std::max(maxY, box.y1);
        boxes.push_back(box);
    }
    valid_ = true;
    if (boxes.empty())
        return;

    const int side = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(boxes.size()))), 1, kMostGridCells);
    columns_ = rows_ = side;
    x0_ = minX;
    y0_ = minY;
    cellX_ = std::max((maxX - minX) / columns_, 1e-12);
    cellY_ = std::max((maxY - minY) / rows_, 1e-12);
    const auto cellRange = [&](double lo, double hi, double origin, double cell, int count, int& first, int& last) {
        first = std::clamp(static_cast<int>(std::floor((lo - origin) / cell)), 0, count - 1);
        last = std::clamp(static_cast<int>(std::floor((hi - origin) / cell)), 0, count - 1);
    };
    std::vector<int> counts(static_cast<size_t>(columns_) * rows_ + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (const Box& box : boxes) {
            int cx0, cx1, cy0, cy1;
            cellRange(box.x0, box.x1, x0_, cellX_, columns_, cx0, cx1);
            cellRange(box.y0, box.y1, y0_, cellY_, rows_, cy0, cy1);
            for (int cy = cy0; cy <= cy1; ++cy) {
                for (int cx = cx0; cx <= cx1; ++cx) {
                    const size_t cell = static_cast<size_t>(cy) * columns_ + cx;
                    if (pass == 0)
                        ++counts[cell + 1];
                    else
                        cellTriangles_[static_cast<size_t>(cellStart_[cell] + counts[cell]++)] = box.triangle;
                }
            }
        }
        if (pass == 0) {
            for (size_t c = 1; c < counts.size(); ++c)
                counts[c] += counts[c - 1];
            cellStart_ = counts;
            cellTriangles_.assign(static_cast<size_t>(counts.back()), 0);
            std::fill(counts.begin(), counts.end(), 0);
        }
    }
}

bool OccluderGrid::Project(const cv::Point3f& p, double& px, double& py) const
{
    if (!IsFinitePoint(p))
        return false;
    const Vec3d d = Minus(ToDouble(p), view_);
    const double depth = Dot(d, axis_);
    if (!(depth > kMinAxisCosine * Norm(d)))
        return false;
    px = Dot(d, side_) / depth;
    py = Dot(d, up_) / depth;
    return true;
}

template <typename Test>
bool OccluderGrid::AnyHit(const cv::Point3f& target, Test&& test) const
{
    double px = 0, py = 0;
    if (!valid_ || !Project(target, px, py)) {
        for (int k : all_) {
            if (test(k))
                return true;
        }
        return false;
    }
    for (int k : always_) {
        if (test(k))
            return true;
    }
    if (columns_ == 0)
        return false;
    const double fx = std::floor((px - x0_) / cellX_), fy = std::floor((py - y0_) / cellY_);
    if (!(fx >= 0 && fx < columns_ && fy >= 0 && fy < rows_))
        return false;
    const size_t cell = static_cast<size_t>(fy) * columns_ + static_cast<size_t>(fx);
    for (int c = cellStart_[cell]; c < cellStart_[cell + 1]; ++c) {
        if (test(cellTriangles_[static_cast<size_t>(c)]))
            return true;
    }
    return false;
}

constexpr int kItemsPerChunk = 64;  // points or triangles a worker takes at a time
// Rays (points plus triangles) each worker should have before the passes are spread: a face's
// 468 points and 898 triangles take about 2 ms on one thread with the grid, and starting
// threads right after the models ran (their own threads still busy) made that 10 to 40 ms on
// a loaded 8-core machine; so a face stays on the calling thread.
constexpr int kMinRaysPerWorker = 2048;

}  // namespace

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

    std::vector<char> usable(triangles.size());
    for (int k = 0; k < triangleCount; ++k)
        usable[k] = TriangleWithin(triangles[k], n) ? 1 : 0;
    const OccluderGrid grid(points, triangles, usable, viewPoint);

    // Vertex pass: 0 seen, 1 occluded by a triangle, 2 not finite.
    std::vector<char> vertexState(points.size(), 0);
    const auto vertexPass = [&](int i) -> char {
        const cv::Point3f& target = points[i];
        if (!IsFinitePoint(target))
            return 2;
        const cv::Point3f d = target - viewPoint;
        const float dist = Length(d);
        if (dist < kRayEpsilon)
            return 0;
        const cv::Point3f direction = d / dist;
        const bool occluded = grid.AnyHit(target, [&](int k) {
            const FaceTriangle& tri = triangles[k];
            if (UsesIndex(tri, i))
                return false;
            float t = 0.0f;
            return IntersectRayTriangle(viewPoint, direction, points[tri[0]], points[tri[1]], points[tri[2]], t) &&
                   dist - margin > t;
        });
        return occluded ? 1 : 0;
    };

    // Triangle pass: hidden or not.
    std::vector<char> triangleState(triangles.size(), 0);
    const auto trianglePass = [&](int k) -> char {
        if (!usable[k])
            return 1;
        const FaceTriangle& tri = triangles[k];
        const cv::Point3f centroid = (points[tri[0]] + points[tri[1]] + points[tri[2]]) / 3.0f;
        const cv::Point3f e = centroid - viewPoint;
        const float l = Length(e);
        if (l < kRayEpsilon)
            return 1;
        const cv::Point3f direction = e / l;
        const bool hidden = grid.AnyHit(centroid, [&](int j) {
            if (j == k)
                return false;
            const FaceTriangle& other = triangles[j];
            float t = 0.0f;
            return IntersectRayTriangle(viewPoint, direction, points[other[0]], points[other[1]], points[other[2]],
                                        t) &&
                   l - margin > t;
        });
        return hidden ? 1 : 0;
    };

    const int vertexChunks = (n + kItemsPerChunk - 1) / kItemsPerChunk;
    const int chunks = vertexChunks + (triangleCount + kItemsPerChunk - 1) / kItemsPerChunk;
    const int workers = std::min(WorkerCount(chunks), (n + triangleCount) / kMinRaysPerWorker);
    ParallelChunks(chunks, workers, [&](int chunk, int) {
        if (chunk < vertexChunks) {
            const int end = std::min(n, (chunk + 1) * kItemsPerChunk);
            for (int i = chunk * kItemsPerChunk; i < end; ++i)
                vertexState[i] = vertexPass(i);
        } else {
            const int first = (chunk - vertexChunks) * kItemsPerChunk;
            const int end = std::min(triangleCount, first + kItemsPerChunk);
            for (int k = first; k < end; ++k)
                triangleState[k] = trianglePass(k);
        }
    });

    for (int i = 0; i < n; ++i) {
        result.vertexOccluded[i] = vertexState[i] != 0;
        if (vertexState[i] == 1)
            ++result.occludedVertexCount;
    }
    for (int k = 0; k < triangleCount; ++k) {
        result.triangleHidden[k] = triangleState[k] != 0;
        if (triangleState[k])
            ++result.hiddenTriangleCount;
        else
            ++result.seenTriangleCount;
    }
    return result;
}
