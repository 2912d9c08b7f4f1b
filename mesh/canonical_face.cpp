/*
 * Builds the canonical face mesh from compiled-in tables, with one vertex per position row and one
 * triangle per index row, all sharing one material.
 */
#include "mesh/canonical_face.h"

#include "face/face_mesh_constants.h"
#include "mesh/canonical_face_data.h"

static_assert(kCanonicalFaceVertexCount == face_mesh::kVertexCount,
              "the canonical face has one vertex per face mesh point");

ObjectMesh BuildPosRef()
{
    ObjectMesh mesh;
    mesh.x.reserve(kCanonicalFaceVertexCount);
    mesh.y.reserve(kCanonicalFaceVertexCount);
    mesh.z.reserve(kCanonicalFaceVertexCount);
    for (const auto& p : kCanonicalFacePositions) {
        mesh.x.push_back(p[0]);
        mesh.y.push_back(p[1]);
        mesh.z.push_back(p[2]);
    }
    mesh.cornerCount.reserve(kCanonicalFaceTriangleCount);
    for (auto& corner : mesh.cornerVertex)
        corner.reserve(kCanonicalFaceTriangleCount);
    for (const auto& t : kCanonicalFaceTriangles) {
        mesh.cornerCount.push_back(3);
        mesh.cornerVertex[0].push_back(t[0]);
        mesh.cornerVertex[1].push_back(t[1]);
        mesh.cornerVertex[2].push_back(t[2]);
        // Every row is a triangle, so the fourth corner is -1 to mark it unused.
        mesh.cornerVertex[3].push_back(-1);
    }
    mesh.materialNames.push_back(kPosRefMaterialName);
    // Every triangle gets material 0, which is the index of the one name pushed just above.
    mesh.material.assign(mesh.cornerCount.size(), 0);
    return mesh;
}
