// Face mesh building: orientation, vertex normals and the one-based face ObjectMesh.
//
// Sections:
//   1. OrientTrianglesOutward, ComputeVertexNormals, AngleAtVertex
//   2. BuildFaceMesh
//   3. BuildFaceFromLandmarks: the geometry stages of both face pipelines in their order
//
// Geometry in the normalised canonical space (canonical_frame.h); only the texture coordinates
// come from the image-space landmarks. Single precision; widened to doubles when stored in the
// mesh. GUI-free.
#pragma once

#include "core/object_mesh.h"
#include "face/face_triangulation.h"
#include "face/visibility.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// 1. Orientation and normals
// ---------------------------------------------------------------------------------------------

// Copy of `triangles` with one consistent winding that faces outward: some triangles (a, b, c)
// become (a, c, b), none changes otherwise. Steps, for each set of triangles connected through
// shared edges (taken in list order from its first triangle):
//   1. propagate the first triangle's winding across shared edges, so that every edge shared
//      by two triangles is used once in each direction (an edge of three or more triangles, or
//      a twisted strip, keeps the winding it met first);
//   2. turn the whole set over when its area-weighted normals point, summed, the wrong way:
//      towards the centroid g of all points, sum over triangles of N . (m - g) < 0, with
//      N = (b - a) x (c - a) and m the triangle's centre; or, given a view point V, away from
//      it, sum of N . (V - m) < 0 (for an open surface seen from V, such as a face; on a
//      closed surface this sum says nothing). A sum of exactly 0 keeps the set as it is.
// On a closed convex mesh this is the rule "each normal away from the centroid"; on an open,
// partly concave surface such as a face it keeps the concave places (eye sockets, nostrils,
// lip corners) wound like their neighbours. Triangles naming an index outside [0, n) pass
// unchanged and join no set; an empty point or triangle list gives a plain copy.
TriangleList OrientTrianglesOutward(const TriangleList& triangles, const std::vector<cv::Point3f>& points);
TriangleList OrientTrianglesOutward(const TriangleList& triangles, const std::vector<cv::Point3f>& points,
                                    const cv::Point3f& viewPoint);

// One unit normal per point: the sum over its triangles of (corner angle) x (unnormalised
// triangle normal), normalised. A point without a usable contribution (length <= 1e-6) gets
// (0, 0, 1). Triangles naming an index outside [0, n) are skipped.
std::vector<cv::Point3f> ComputeVertexNormals(const std::vector<cv::Point3f>& points, const TriangleList& triangles);

// Angle in radians at `corner` between the edges to p1 and p2; 0 when either edge is shorter
// than 1e-6.
float AngleAtVertex(const cv::Point3f& corner, const cv::Point3f& p1, const cv::Point3f& p2);

// ---------------------------------------------------------------------------------------------
// 2. Mesh
// ---------------------------------------------------------------------------------------------

// Appends a one-based face to `mesh` (the callers pass it empty): per point, x/y/z (non-finite
// coordinates stored as 0), hidden (1 when visibility.vertexOccluded is set), facing
// clamp(V . n, 0, 1) and photograph texture coordinates u = x / max(w-1, 1),
// v = 1 - y / max(h-1, 1) clamped to [0, 1] (non-finite -> 0); per oriented triangle, corners
// a+1, b+1, c+1, 0 and count 3.
//   points:       n points in normalised space
//   imagePoints:  the same n landmarks in image pixels (x, y used)
//   image:        the photograph or frame; only its columns w and rows h are used
//   triangles:    0-based triples into points
//   visibility:   ComputeVisibility's result for these points and triangles
//   viewPoint:    the view point given to ComputeVisibility, used as a vector in the facing
//                 value, which is therefore |V| times the cosine, not the cosine itself
// Vertex normals whose z is below -0.3 have their z negated before facing is taken.
// Returns false with nothing appended when points or triangles are empty, vertexOccluded or
// imagePoints do not have n entries, the image has no pixels, or a triangle index lies outside
// [0, n).
bool BuildFaceMesh(ObjectMesh& mesh, const std::vector<cv::Point3f>& points,
                   const std::vector<cv::Point3f>& imagePoints, const cv::Mat& image, const TriangleList& triangles,
                   const VisibilityResult& visibility, const cv::Point3f& viewPoint);

// ---------------------------------------------------------------------------------------------
// 3. From landmarks to a face
// ---------------------------------------------------------------------------------------------

enum class FaceGeometryStatus {
    Built,                   // the mesh was filled
    CanonicalizationFailed,  // diagnostic line "Face canonicalization failed."
    NormalizationFailed,     // diagnostic line "Mesh normalization failed."
    MeshRefused,             // BuildFaceMesh refused its inputs (no message)
};

struct FaceGeometryResult {
    FaceGeometryStatus status = FaceGeometryStatus::MeshRefused;
    int triangleCount = 0;        // triangles used (0 before the triangle step)
    int occludedVertexCount = 0;  // from the visibility step
    bool usedDelaunay = false;    // true when the table gave no usable triangle
};

// The geometry stages of both face pipelines, in order: view point, canonical frame (not
// scaled by the eye distance), normalisation of the points and the view point into the unit
// box, triangles (table at `trianglePath`, refused when it names a point outside the landmarks,
// else Delaunay on the image positions), visibility with kVisibilityMargin, BuildFaceMesh.
//   imagePoints: the face's landmarks in image pixels; the first 468 are the face and its
//                mesh vertices, further points (478 from the landmark model) are ignored;
//                fewer than 468 fail as CanonicalizationFailed
//   image:       the photograph or frame (its size only)
// The mesh is written only by the last step, so it is unchanged unless the result is Built.
FaceGeometryResult BuildFaceFromLandmarks(ObjectMesh& mesh, const std::vector<cv::Point3f>& imagePoints,
                                          const cv::Mat& image, const std::string& trianglePath = kFaceTriangleFile);
