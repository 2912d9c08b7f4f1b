// Small meshes and helpers shared by the FBX tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/object_mesh.h"
#include "tests/support/temp_dir.h"

namespace fbxtest {

// Appends polygon p to a zero-based mesh: corner vertices, corner UVs (-1 = none), material.
inline void AddPolygon(ObjectMesh& m, std::vector<int> vertices, std::vector<int> uvs, int material)
{
    m.cornerCount.push_back(static_cast<int>(vertices.size()));
    for (int k = 0; k < 4; ++k) {
        m.cornerVertex[k].push_back(k < static_cast<int>(vertices.size()) ? vertices[k] : -1);
        m.cornerUv[k].push_back(k < static_cast<int>(uvs.size()) ? uvs[k] : -1);
    }
    m.material.push_back(material);
}

inline void AddVertex(ObjectMesh& m, double x, double y, double z)
{
    m.x.push_back(x);
    m.y.push_back(y);
    m.z.push_back(z);
}

// Unit cube of side 2 centred at the origin: 8 vertices, 6 quads, 14 texture coordinates
// (the cross layout), materials "Body" (polygons 0..3) and "Face" (polygons 4, 5).
inline ObjectMesh MakeCube()
{
    ObjectMesh m;
    const double p[8][3] = {{-1, -1, 1}, {1, -1, 1}, {-1, 1, 1},   {1, 1, 1},
                            {-1, 1, -1}, {1, 1, -1}, {-1, -1, -1}, {1, -1, -1}};
    for (const auto& v : p)
        AddVertex(m, v[0], v[1], v[2]);
    const double t[14][2] = {{0.375, 0.0}, {0.625, 0.0},  {0.375, 0.25}, {0.625, 0.25}, {0.375, 0.5},
                             {0.625, 0.5}, {0.375, 0.75}, {0.625, 0.75}, {0.375, 1.0},  {0.625, 1.0},
                             {0.875, 0.0}, {0.875, 0.25}, {0.125, 0.0},  {0.125, 0.25}};
    for (const auto& uv : t) {
        m.u.push_back(uv[0]);
        m.v.push_back(uv[1]);
    }
    m.materialNames = {"Body", "Face"};
    AddPolygon(m, {0, 1, 3, 2}, {0, 1, 3, 2}, 0);
    AddPolygon(m, {2, 3, 5, 4}, {2, 3, 5, 4}, 0);
    AddPolygon(m, {4, 5, 7, 6}, {4, 5, 7, 6}, 0);
    AddPolygon(m, {6, 7, 1, 0}, {6, 7, 9, 8}, 0);
    AddPolygon(m, {1, 7, 5, 3}, {1, 10, 11, 3}, 1);
    AddPolygon(m, {6, 0, 2, 4}, {12, 0, 2, 13}, 1);
    return m;
}

// One quad and one triangle sharing an edge: 5 vertices, 5 texture coordinates, one
// material "Skin"; the triangle's fourth corner is -1.
inline ObjectMesh MakeQuadTriangle()
{
    ObjectMesh m;
    AddVertex(m, 0, 0, 0);
    AddVertex(m, 1, 0, 0);
    AddVertex(m, 1, 1, 0);
    AddVertex(m, 0, 1, 0);
    AddVertex(m, 2, 0.5, 0.25);
    const double t[5][2] = {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}, {1, 0.5}};
    for (const auto& uv : t) {
        m.u.push_back(uv[0]);
        m.v.push_back(uv[1]);
    }
    m.materialNames = {"Skin"};
    AddPolygon(m, {0, 1, 2, 3}, {0, 1, 2, 3}, 0);
    AddPolygon(m, {1, 4, 2}, {1, 4, 2}, 0);
    return m;
}

// The quad-and-triangle mesh whose triangle has no texture coordinates at two corners, as
// a body with partly mapped polygons has.
inline ObjectMesh MakeUvGapMesh()
{
    ObjectMesh m = MakeQuadTriangle();
    m.cornerUv[1][1] = -1;
    m.cornerUv[2][1] = -1;
    return m;
}

using TempDir = testsupport::TempDir;

}  // namespace fbxtest
