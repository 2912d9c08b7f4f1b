// ObjectMesh: the polygon mesh record shared by every face, the merged face, the built-in
// canonical face and the body models.
//
// Eighteen parallel arrays. Two index conventions live side by side; every producer and
// reader keeps to one of them:
//   zero-based (meshes read from OBJ files, the built-in canonical face):
//     cornerVertex holds 0-based vertex indices, -1 for the missing fourth corner of a
//     triangle; u/v are texture-coordinate entries addressed through cornerUv (-1 = none);
//     hidden and facing are empty.
//   one-based (faces built from photographs or video frames, the merged face):
//     cornerVertex holds vertex index + 1, 0 for the fourth corner; every polygon is a
//     triangle; exactly one u, v per vertex addressed by the vertex index; cornerUv,
//     material and materialNames stay empty; hidden and facing have one entry per vertex.
// Copies are deep (value semantics).
#pragma once

#include <string>
#include <vector>

struct ObjectMesh {
    std::vector<double> x, y, z;             // vertex positions, one entry per vertex
    std::vector<double> u, v;                // texture coordinates; v = 0 is the bottom row of a texture
    std::vector<int> cornerUv[4];            // per polygon: index into u/v of corner 0..3, 0-based, -1 = none
    std::vector<int> cornerCount;            // per polygon: 3 or 4
    std::vector<int> cornerVertex[4];        // per polygon: vertex index of corner 0..3 (convention above)
    std::vector<int> material;               // per polygon: index into materialNames, -1 = none
    std::vector<std::string> materialNames;  // material names in the order of first use (UTF-8)
    std::vector<double> hidden;              // per vertex: 1 occluded (or not finite), 0 seen
    std::vector<double> facing;              // per vertex: 0..1; in the merged face the sum of merge weights

    size_t VertexCount() const { return x.size(); }
    size_t PolygonCount() const { return cornerCount.size(); }

    // Bake weight of vertex i: (1 - hidden) * facing. Needs hidden and facing for vertex i.
    double BakeWeight(size_t i) const { return (1.0 - hidden[i]) * facing[i]; }

    // Empties all eighteen arrays.
    void Clear() { *this = ObjectMesh(); }
};
