// The nearest vertex to a point: one linear search for every "which vertex is closest" of the
// program (face-to-body correlation, face UV transfer, the export's snap propagation, the
// sample body builder).
//
// Contents
//   NearestVertexResult   index and squared distance of the vertex found
//   NearestVertex         over the vertices of a mesh, all of them or a mask's
//   NearestOf             over candidate indices of any point set (the general form)
//
// Distances are squared Euclidean distances in double, in the points' own units. Among equally
// near vertices the first one searched wins (the lowest index when searching in index order).
// Only vertices strictly nearer than the bound count; a NaN distance never counts. GUI-free.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "core/object_mesh.h"

// No bound: every finite distance below the largest double counts.
constexpr double kNoDistanceBound = std::numeric_limits<double>::max();

struct NearestVertexResult {
    int index = -1;                             // -1: no vertex nearer than the bound
    double squaredDistance = kNoDistanceBound;  // the bound when none was found
};

// Searches the candidates in their order. pointAt(i) gives point i as cv::Vec3d; candidates is
// any range of indices. Returns the first nearest candidate strictly nearer than `below`
// (squared distance), or index -1 with squaredDistance = below.
template <typename PointAt, typename Candidates>
NearestVertexResult NearestOf(const PointAt& pointAt, const Candidates& candidates, const cv::Vec3d& query,
                              double below = kNoDistanceBound)
{
    NearestVertexResult best;
    best.squaredDistance = below;
    for (const auto candidate : candidates) {
        const cv::Vec3d p = pointAt(static_cast<size_t>(candidate));
        const double dx = p[0] - query[0];
        const double dy = p[1] - query[1];
        const double dz = p[2] - query[2];
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < best.squaredDistance) {
            best.squaredDistance = d;
            best.index = static_cast<int>(candidate);
        }
    }
    return best;
}

// The vertex of mesh (x, y, z of equal length; the shortest length is used otherwise) nearest
// to query, searched in index order; vertices whose entry in `skip` is true are left out (skip
// may be null, or shorter than the vertex list).
NearestVertexResult NearestVertex(const ObjectMesh& mesh, const cv::Vec3d& query,
                                  const std::vector<bool>* skip = nullptr, double below = kNoDistanceBound);

// The vertex of mesh nearest to query among the given vertex indices (each inside the mesh),
// searched in the list's order.
NearestVertexResult NearestVertex(const ObjectMesh& mesh, const cv::Vec3d& query, const std::vector<size_t>& candidates,
                                  double below = kNoDistanceBound);
