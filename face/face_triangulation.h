// Face triangulation: the triangle list over the 468 face landmarks.
//
// Sections:
//   1. FaceTriangle, TriangleList
//   2. LoadTriangles (the mesh table), TrianglesWithinPoints, TriangleWithin
//   3. DelaunayTriangles (fallback from the 2-D landmark positions), NearestPointIndex, TriangleLess
//   4. FaceTrianglesFor (table, checked, else Delaunay: what the face pipelines use)
//
// GUI-free. Indices are 0-based into the point list the triangles were made for.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// 1. Triangles
// ---------------------------------------------------------------------------------------------

// Three 0-based point indices in corner order.
using FaceTriangle = std::array<int, 3>;
using TriangleList = std::vector<FaceTriangle>;

// The mesh table the pipelines read from the working folder.
constexpr const char* kFaceTriangleFile = "face_mesh_triangles.txt";

// ---------------------------------------------------------------------------------------------
// 2. Mesh table
// ---------------------------------------------------------------------------------------------

// Reads whitespace-separated decimal ints (optional sign, 32-bit range), three per triangle, in
// file order; line structure is irrelevant. Reading stops at the first text that is not an int
// (a letter, a comma, a value out of range) or at the end; an incomplete last group is dropped.
// Values are returned as written, unchecked (see TrianglesWithinPoints). A missing or unreadable
// file gives an empty list, silently. Numbers are read in the classic locale whatever the
// process locale is; a leading UTF-8 byte-order mark is skipped.
TriangleList LoadTriangles(const std::string& path);

// True when every index of every triangle lies in [0, pointCount).
bool TrianglesWithinPoints(const TriangleList& triangles, size_t pointCount);

// True when the triangle's three indices lie in [0, pointCount): one triangle of the list.
inline bool TriangleWithin(const FaceTriangle& t, int pointCount)
{
    return t[0] >= 0 && t[0] < pointCount && t[1] >= 0 && t[1] < pointCount && t[2] >= 0 && t[2] < pointCount;
}

// ---------------------------------------------------------------------------------------------
// 3. Delaunay fallback
// ---------------------------------------------------------------------------------------------

// Delaunay triangulation (OpenCV Subdiv2D) of the landmarks' x, y (image pixels) in a w x h
// image, mapped back to landmark indices. Non-finite landmarks sit at (0, 0); the others are
// clamped into the image. Triangles whose corners do not map to three distinct landmarks within
// 4 px are dropped. The result is sorted with TriangleLess, one triangle per vertex set, each in
// the library's corner order. Empty for fewer than 3 points, w < 1 or h < 1, or a library error
// (reported as diagnostic lines "Subdiv2D insert failed: ..." / "Subdiv2D getTriangleList failed: ...").
TriangleList DelaunayTriangles(const std::vector<cv::Point3f>& imagePoints, int w, int h);

// Index of the point nearest to `query` (squared distance in floats; of equally near points the
// first). Points at a NaN or overflowing distance are never chosen. -1 for an empty list.
int NearestPointIndex(const std::vector<cv::Point2f>& points, const cv::Point2f& query);

// Strict order on vertex sets: compares the ascending-sorted index triples lexicographically
// (signed). Triangles over the same three indices are equivalent.
bool TriangleLess(const FaceTriangle& a, const FaceTriangle& b);

// ---------------------------------------------------------------------------------------------
// 4. Triangles for one face
// ---------------------------------------------------------------------------------------------

// The face pipelines' triangle step: the table at `tablePath`; when the table names an index
// outside the landmark list it is refused with a diagnostic warning; when there is no usable
// table, DelaunayTriangles(imagePoints, w, h). `usedDelaunay` (optional) tells which source won.
TriangleList FaceTrianglesFor(const std::string& tablePath, const std::vector<cv::Point3f>& imagePoints, int w, int h,
                              bool* usedDelaunay = nullptr);
