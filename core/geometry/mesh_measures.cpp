/*
 * Each measure reads only the first VertexCountOf vertices, so the extra entries of a longer
 * coordinate array are ignored instead of being read past the other arrays.
 */
#include "core/geometry/mesh_measures.h"

#include <algorithm>
#include <cmath>

size_t VertexCountOf(const ObjectMesh& mesh)
{
    return std::min({mesh.x.size(), mesh.y.size(), mesh.z.size()});
}

cv::Point3d MeshCentroid(const ObjectMesh& mesh)
{
    const size_t n = VertexCountOf(mesh);
    if (n == 0)
        return {0.0, 0.0, 0.0};
    // The sums run in double and are divided by the count once, at the end.
    double sx = 0, sy = 0, sz = 0;
    for (size_t i = 0; i < n; ++i) {
        sx += mesh.x[i];
        sy += mesh.y[i];
        sz += mesh.z[i];
    }
    const double count = static_cast<double>(n);
    return {sx / count, sy / count, sz / count};
}

double MeshExtent(const ObjectMesh& mesh)
{
    const size_t n = VertexCountOf(mesh);
    if (n == 0)
        return 0.0;
    // The box starts at vertex 0, so a single vertex gives equal minima and maxima and a diagonal
    // of 0; vertices (0,0,0) and (3,4,0) give sqrt(9 + 16) = 5.
    double minX = mesh.x[0], maxX = mesh.x[0];
    double minY = mesh.y[0], maxY = mesh.y[0];
    double minZ = mesh.z[0], maxZ = mesh.z[0];
    for (size_t i = 1; i < n; ++i) {
        minX = std::min(minX, mesh.x[i]);
        maxX = std::max(maxX, mesh.x[i]);
        minY = std::min(minY, mesh.y[i]);
        maxY = std::max(maxY, mesh.y[i]);
        minZ = std::min(minZ, mesh.z[i]);
        maxZ = std::max(maxZ, mesh.z[i]);
    }
    const double dx = maxX - minX, dy = maxY - minY, dz = maxZ - minZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
