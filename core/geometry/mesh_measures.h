// Measures of a mesh's vertex positions: count, centroid and bounding-box diagonal. Positions
// are the x, y, z arrays of an ObjectMesh in its own units; arrays of different lengths count
// up to the shortest. GUI-free.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "core/object_mesh.h"

// The number of vertices with all three coordinates: the shortest of x, y, z.
size_t VertexCountOf(const ObjectMesh& mesh);

// Mean of the vertices in double; (0, 0, 0) without vertices.
cv::Point3d MeshCentroid(const ObjectMesh& mesh);

// Length of the diagonal of the vertices' axis-aligned bounding box; 0 without vertices and
// for a single vertex.
double MeshExtent(const ObjectMesh& mesh);
