// FbxMeshData: the plain description of one polygon mesh for the FBX scene writer, and
// BuildMeshData, which makes it from an ObjectMesh in the zero-based convention.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/object_mesh.h"

// One material of an FBX mesh.
struct FbxMaterialSpec {
    std::string name;         // never empty
    std::string texturePath;  // texture file the material refers to; empty = untextured
    bool hasTexture = false;  // true exactly when texturePath is set and not empty
};

// One polygon mesh, ready for the scene writer. Invariants after a successful
// BuildMeshData: at least one control point and one polygon; sum(polygonSizes) ==
// polygonVertexIndices.size() == polygonUvIndices.size(); polygonMaterials.size() ==
// polygonSizes.size(); vertex indices in [0, controlPoints.size()); when uvs is not empty,
// UV indices in [0, uvs.size()); at least one material. polygonMaterials is not checked
// against materials (the writer maps an out-of-range index to 0).
struct FbxMeshData {
    std::string name;                                  // mesh and node name
    std::vector<std::array<double, 4>> controlPoints;  // (x, y, z, 1) per vertex, in vertex order
    std::vector<std::array<double, 2>> uvs;            // (u, v) per texture coordinate; empty = none
    std::vector<int32_t> polygonVertexIndices;         // 0-based control point per corner, polygon by polygon
    std::vector<int32_t> polygonUvIndices;             // parallel: index into uvs, 0 when the mesh has none
    std::vector<int32_t> polygonSizes;                 // 3 or 4 per accepted polygon
    std::vector<int32_t> polygonMaterials;             // per polygon: ObjectMesh::material (-1 kept), 0 when absent
    std::vector<FbxMaterialSpec> materials;            // in the order of materialNames, or one default
};

// Fills out (reset first) from mesh, which must follow the zero-based convention of meshes
// read from OBJ files (cornerVertex / cornerUv 0-based, -1 = none).
//   - Polygons whose corner count is not 3 or 4, or with fewer corner entries than their
//     count, are dropped silently; messages number polygons over all of them.
//   - Texture coordinates are used when u and v have the same non-zero length. A corner
//     without a texture-coordinate index (-1 or no entry) then points to one (0, 0) pair
//     appended after the mesh's own; any other index outside the table is an error.
//   - Materials follow materialNames (an empty name becomes "<meshName>_Material<j>"); the
//     texture goes to every material whose name equals texturedMaterialName ignoring case.
//     Without material names there is one material, named texturedMaterialName or
//     "<meshName>_Material", carrying the texture.
// Returns false with the message in error when the vertex arrays are empty or differ in
// length, a corner vertex or UV index is invalid, or no polygon is left; out then holds at
// least its name.
bool BuildMeshData(const ObjectMesh& mesh, const std::string& meshName, const std::string& texturePath,
                   const std::string& texturedMaterialName, FbxMeshData& out, std::string& error);
