/*
 * Turns face landmarks into a one-based ObjectMesh. BuildFaceFromLandmarks finds the view point,
 * canonical frame, normalisation, triangles and visibility, then calls BuildFaceMesh.
 * BuildFaceMesh orients the triangles with the view-point form of OrientTrianglesOutward, takes
 * angle-weighted vertex normals, and appends the coordinate, hidden, facing, texture-coordinate
 * and corner arrays. Both OrientTrianglesOutward overloads share OrientConsistently's edge walk
 * and differ only in the vote lambda they pass.
 */
#include "face/face_mesh_builder.h"

#include "face/canonical_frame.h"
#include "face/clamp01.h"
#include "face/face_mesh_constants.h"
#include "face/vector_length.h"
#include "core/log.h"

#include <algorithm>
#include <cmath>

namespace {

// Bounds edge lengths in AngleAtVertex and normal lengths before they are divided.
constexpr float kMinNormalLength = 1e-6f;   // shorter normals and edges are degenerate
constexpr float kFlipNormalZBelow = -0.3f;  // normals pointing this far into the face are turned

// NaN or infinite coordinates are stored as 0, so the mesh holds only finite x, y, z.
double FiniteOrZero(float value)
{
    return std::isfinite(value) ? static_cast<double>(value) : 0.0;
}

// True when t runs from→to in its own winding, on any of its three edges. A neighbour reached
// across that edge and running it the same way must be reversed.
bool UsesDirectedEdge(const FaceTriangle& t, int from, int to)
{
    return (t[0] == from && t[1] == to) || (t[1] == from && t[2] == to) || (t[2] == from && t[0] == to);
}

// Swapping the last two corners reverses the winding and keeps the first vertex in place.
FaceTriangle Turned(const FaceTriangle& t)
{
    return {t[0], t[2], t[1]};
}

// Steps 1 and 2 of OrientTrianglesOutward; `vote(N, m)` is one triangle's share of
// the vote (normal N, centre m), the set being turned over when the shares sum below 0.
template <class Vote>
TriangleList OrientConsistently(const TriangleList& triangles, const std::vector<cv::Point3f>& points, Vote vote)
{
    if (points.empty() || triangles.empty())
        return triangles;
    const int n = static_cast<int>(points.size());
    const int count = static_cast<int>(triangles.size());

    // Triangles by undirected edge: (smaller index, larger index, triangle), sorted.
    struct EdgeUse {
        int low, high, triangle;
        bool operator<(const EdgeUse& o) const
        {
            // Ordering by (low, high, triangle) keeps all uses of one undirected edge contiguous,
            // so lower_bound finds them.
            return low != o.low ? low < o.low : high != o.high ? high < o.high : triangle < o.triangle;
        }
    };
    std::vector<EdgeUse> uses;
    uses.reserve(3 * triangles.size());
    for (int k = 0; k < count; ++k) {
        const FaceTriangle& t = triangles[k];
        // Out-of-range triangles add no edge uses, so no walk can reach them and they keep their
        // input winding.
        if (!TriangleWithin(t, n))
            continue;
        for (int e = 0; e < 3; ++e) {
            const int from = t[e], to = t[(e + 1) % 3];
            // Degenerate edges with a repeated index are skipped.
            if (from != to)
                uses.push_back({std::min(from, to), std::max(from, to), k});
        }
    }
    std::sort(uses.begin(), uses.end());

    TriangleList oriented = triangles;
    // set[k] is the id of triangle k's connected set, or -1 while unvisited. After a walk, queue
    // holds exactly that set's triangles, and the vote reuses it.
    std::vector<int> set(triangles.size(), -1);
    std::vector<int> queue;
    queue.reserve(triangles.size());
    int setCount = 0;
    for (int seed = 0; seed < count; ++seed) {
        if (set[seed] >= 0 || !TriangleWithin(triangles[seed], n))
            continue;
        // Step 1: breadth-first over shared edges; a neighbour that runs an edge the same way
        // as the triangle reaching it is turned.
        const int id = setCount++;
        queue.assign(1, seed);
        set[seed] = id;
        for (size_t head = 0; head < queue.size(); ++head) {
            // Reads from oriented, so each neighbour is compared with the already corrected
            // winding of the triangle that reached it.
            const FaceTriangle& t = oriented[queue[head]];
            for (int e = 0; e < 3; ++e) {
                const int from = t[e], to = t[(e + 1) % 3];
                if (from == to)
                    continue;
                // A key with triangle -1 sorts before every real use of the edge.
                const EdgeUse key{std::min(from, to), std::max(from, to), -1};
                for (auto it = std::lower_bound(uses.begin(), uses.end(), key);
                     it != uses.end() && it->low == key.low && it->high == key.high; ++it) {
                    const int j = it->triangle;
                    // This also skips the current triangle itself, which appears among its own
                    // edge's uses.
                    if (set[j] >= 0)
                        continue;
                    set[j] = id;
                    // Example: t = (0,1,2) runs 1→2, and a neighbour (1,2,3) also runs 1→2. The
                    // neighbour becomes (1,3,2), which runs 2→1.
                    if (UsesDirectedEdge(oriented[j], from, to))
                        oriented[j] = Turned(oriented[j]);
                    queue.push_back(j);
                }
            }
        }
        // Step 2: the set's vote, in double so that a large mesh sums without loss.
        double sum = 0.0;
        for (int k : queue) {
            const FaceTriangle& t = oriented[k];
            const cv::Point3f& a = points[t[0]];
            const cv::Point3f& b = points[t[1]];
            const cv::Point3f& c = points[t[2]];
            // The normal is not normalised, so larger triangles weigh more in the sum. The centre
            // is the mean of the three corners.
            sum += vote((b - a).cross(c - a), (a + b + c) / 3.0f);
        }
        // A sum of exactly 0 leaves the set as it is.
        if (sum < 0.0) {
            for (int k : queue)
                oriented[k] = Turned(oriented[k]);
        }
    }
    return oriented;
}

}  // namespace

TriangleList OrientTrianglesOutward(const TriangleList& triangles, const std::vector<cv::Point3f>& points)
{
    if (points.empty())
        return triangles;
    cv::Point3f sum(0, 0, 0);
    for (const cv::Point3f& p : points)
        sum += p;
    const cv::Point3f centroid = sum / static_cast<float>(points.size());
    // Vote N·(m − g): positive when the triangle's normal points away from the centroid g.
    return OrientConsistently(triangles, points, [&](const cv::Point3f& normal, const cv::Point3f& middle) {
        return static_cast<double>(normal.dot(middle - centroid));
    });
}

TriangleList OrientTrianglesOutward(const TriangleList& triangles, const std::vector<cv::Point3f>& points,
                                    const cv::Point3f& viewPoint)
{
    // Vote N·(V − m): positive when the triangle's normal points towards the view point.
    return OrientConsistently(triangles, points, [&](const cv::Point3f& normal, const cv::Point3f& middle) {
        return static_cast<double>(normal.dot(viewPoint - middle));
    });
}

float AngleAtVertex(const cv::Point3f& corner, const cv::Point3f& p1, const cv::Point3f& p2)
{
    const cv::Point3f e1 = p1 - corner;
    const cv::Point3f e2 = p2 - corner;
    const float l1 = Length(e1);
    const float l2 = Length(e2);
    if (l1 < kMinNormalLength || l2 < kMinNormalLength)
        return 0.0f;
    // The clamp guards acos against rounding just outside [−1, 1], which would give NaN. Example:
    // e1 = (1,0,0) and e2 = (0,1,0) give c = 0, so the angle is π/2.
    const float c = std::clamp(e1.dot(e2) / (l2 * l1), -1.0f, 1.0f);
    return std::acos(c);
}

std::vector<cv::Point3f> ComputeVertexNormals(const std::vector<cv::Point3f>& points, const TriangleList& triangles)
{
    const int n = static_cast<int>(points.size());
    std::vector<cv::Point3f> normals(points.size(), cv::Point3f(0, 0, 0));
    for (const FaceTriangle& t : triangles) {
        if (!TriangleWithin(t, n))
            continue;
        const cv::Point3f& a = points[t[0]];
        const cv::Point3f& b = points[t[1]];
        const cv::Point3f& c = points[t[2]];
        const cv::Point3f normal = (b - a).cross(c - a);
        // Each corner adds the same triangle normal, weighted by its own angle at that corner.
        normals[t[0]] += AngleAtVertex(a, b, c) * normal;
        normals[t[1]] += AngleAtVertex(b, c, a) * normal;
        normals[t[2]] += AngleAtVertex(c, a, b) * normal;
    }
    for (cv::Point3f& normal : normals) {
        const float length = Length(normal);
        // A vertex in no triangle, or whose contributions cancel, falls back to (0,0,1).
        normal = length > kMinNormalLength ? normal / length : cv::Point3f(0, 0, 1);
    }
    return normals;
}

bool BuildFaceMesh(ObjectMesh& mesh, const std::vector<cv::Point3f>& points,
                   const std::vector<cv::Point3f>& imagePoints, const cv::Mat& image, const TriangleList& triangles,
                   const VisibilityResult& visibility, const cv::Point3f& viewPoint)
{
    const size_t n = points.size();
    if (n == 0 || triangles.empty() || visibility.vertexOccluded.size() != n)
        return false;
    // Nothing is appended before the check below, so every false return leaves mesh untouched.
    // Orientation never changes indices, so checking oriented is the same as checking the input.
    const TriangleList oriented = OrientTrianglesOutward(triangles, points, viewPoint);
    if (imagePoints.size() != n || image.empty() || !TrianglesWithinPoints(oriented, n))
        return false;

    std::vector<cv::Point3f> normals = ComputeVertexNormals(points, oriented);
    for (cv::Point3f& normal : normals) {
        // Example: (0.6, 0, −0.8) becomes (0.6, 0, 0.8). The length stays 1, because negating one
        // component keeps the length.
        if (normal.z < kFlipNormalZBelow) {
            normal.z = -normal.z;
            const float length = Length(normal);
            if (length > kMinNormalLength)
                normal /= length;
        }
    }

    for (size_t i = 0; i < n; ++i) {
        mesh.x.push_back(FiniteOrZero(points[i].x));
        mesh.y.push_back(FiniteOrZero(points[i].y));
        mesh.z.push_back(FiniteOrZero(points[i].z));
        mesh.hidden.push_back(visibility.vertexOccluded[i] ? 1.0 : 0.0);
        // V is not divided by its length, so facing scales with |V| before the clamp.
        mesh.facing.push_back(Clamp01(viewPoint.dot(normals[i])));
    }

    // Example: a width of 640 gives su = 1/639, so x = 639 maps to u = 1. A width of 1 gives
    // max(0, 1) = 1, which avoids a division by zero.
    const float su = 1.0f / static_cast<float>(std::max(image.cols - 1, 1));
    const float sv = 1.0f / static_cast<float>(std::max(image.rows - 1, 1));
    for (const cv::Point3f& p : imagePoints) {
        const float u = std::isfinite(p.x) ? p.x * su : 0.0f;
        // Image rows grow downwards, so row 0 (the top of the picture) maps to v = 1.
        const float v = std::isfinite(p.y) ? 1.0f - p.y * sv : 0.0f;
        mesh.u.push_back(std::clamp(u, 0.0f, 1.0f));
        mesh.v.push_back(std::clamp(v, 0.0f, 1.0f));
    }

    for (const FaceTriangle& t : oriented) {
        // The mesh's indices are one-based. Corner 3 set to 0 with a count of 3 marks a triangle.
        mesh.cornerVertex[0].push_back(t[0] + 1);
        mesh.cornerVertex[1].push_back(t[1] + 1);
        mesh.cornerVertex[2].push_back(t[2] + 1);
        mesh.cornerVertex[3].push_back(0);
        mesh.cornerCount.push_back(3);
    }
    return true;
}

// Steps, as both face pipelines run them:
//   1. V = view point of the image-space landmarks
//   2. canonical frame of the landmarks and V (unscaled)
//   3. P = canonical points normalised into the unit box; Vn = V normalised the same way
//   4. triangles from the table (checked against the landmark count), else Delaunay
//   5. visibility of P from Vn
//   6. mesh
FaceGeometryResult BuildFaceFromLandmarks(ObjectMesh& mesh, const std::vector<cv::Point3f>& imagePoints,
                                          const cv::Mat& image, const std::string& trianglePath)
{
    FaceGeometryResult result;
    // The face is the first 468 landmarks; further ones (the irises) are no mesh vertices.
    const size_t faceCount = std::min(imagePoints.size(), static_cast<size_t>(face_mesh::kVertexCount));
    const std::vector<cv::Point3f> facePoints(imagePoints.begin(), imagePoints.begin() + faceCount);
    const cv::Point3f viewPoint = ComputeViewPoint(facePoints);
    const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(facePoints, viewPoint, false);
    if (frame.points.empty()) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "BuildFaceGeometry", "Face canonicalization failed.");
        result.status = FaceGeometryStatus::CanonicalizationFailed;
        return result;
    }
    std::vector<cv::Point3f> normalized = frame.points;
    const CentreScale normalization = ComputeNormalization(normalized);
    if (!normalization.valid) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "BuildFaceGeometry", "Mesh normalization failed.");
        result.status = FaceGeometryStatus::NormalizationFailed;
        return result;
    }
    // The view point is normalised the same way as the points, so visibility and facing work in
    // one space.
    const cv::Point3f normalizedViewPoint = NormalizePoint(frame.viewPoint, normalization);

    // Triangles come from the image-space landmarks and the image size. usedDelaunay is written
    // through the pointer.
    const TriangleList triangles =
        FaceTrianglesFor(trianglePath, facePoints, image.cols, image.rows, &result.usedDelaunay);
    result.triangleCount = static_cast<int>(triangles.size());
    const VisibilityResult visibility =
        ComputeVisibility(normalized, triangles, normalizedViewPoint, kVisibilityMargin);
    result.occludedVertexCount = visibility.occludedVertexCount;
    // Only BuildFaceMesh writes the mesh, so the earlier failure returns leave it unchanged.
    result.status = BuildFaceMesh(mesh, normalized, facePoints, image, triangles, visibility, normalizedViewPoint)
                        ? FaceGeometryStatus::Built
                        : FaceGeometryStatus::MeshRefused;
    return result;
}
