// BuildMeshData: conversion of a zero-based ObjectMesh into the FBX mesh description.
#include <gtest/gtest.h>

#include "mesh/fbx_mesh_data.h"
#include "mesh/fbx_scene_writer.h"
#include "tests/mesh/fbx_fixtures.h"

namespace {

using fbxtest::AddPolygon;
using fbxtest::AddVertex;

// Bundles BuildMeshData's return flag, its error text and its output, so each test can inspect all
// three after one call.
struct Built {
    bool ok = false;
    std::string error;
    FbxMeshData data;
};

// The defaults give no texture, no textured material name and the mesh name "Body", which is why
// every expected error message in this file begins "Mesh 'Body'".
Built Build(const ObjectMesh& mesh, const std::string& texturePath = "", const std::string& texturedName = "",
            const std::string& name = "Body")
{
    Built b;
    b.ok = BuildMeshData(mesh, name, texturePath, texturedName, b.data, b.error);
    return b;
}

// Checks the invariants the scene writer relies on.
void ExpectInvariants(const FbxMeshData& d)
{
    // An ASSERT in a void helper returns only from the helper, so the calling test keeps running
    // its own checks after a failure here.
    ASSERT_FALSE(d.controlPoints.empty());
    ASSERT_FALSE(d.polygonSizes.empty());
    size_t corners = 0;
    // Each polygon adds its size in corners, so sizes {4, 3} give 7, and both per-corner index
    // lists must have exactly that length.
    for (int s : d.polygonSizes) {
        EXPECT_TRUE(s == 3 || s == 4);
        corners += static_cast<size_t>(s);
    }
    EXPECT_EQ(corners, d.polygonVertexIndices.size());
    EXPECT_EQ(corners, d.polygonUvIndices.size());
    // There is one material index per kept polygon, not one per source polygon.
    EXPECT_EQ(d.polygonMaterials.size(), d.polygonSizes.size());
    for (int v : d.polygonVertexIndices)
        EXPECT_TRUE(v >= 0 && static_cast<size_t>(v) < d.controlPoints.size());
    // UV indices are range-checked only when a UV table exists; without one, the indices are all
    // zero and there is nothing to index.
    if (!d.uvs.empty()) {
        for (int t : d.polygonUvIndices)
            EXPECT_TRUE(t >= 0 && static_cast<size_t>(t) < d.uvs.size());
    }
    // Even a mesh with no material names must yield at least one material, and hasTexture must
    // agree with whether a path is stored.
    EXPECT_FALSE(d.materials.empty());
    for (const auto& m : d.materials) {
        EXPECT_FALSE(m.name.empty());
        EXPECT_EQ(m.hasTexture, !m.texturePath.empty());
    }
}

// The expected lists show a quad on vertices 0, 1, 2, 3 followed by a triangle on 1, 4, 2,
// flattened corner by corner in polygon order.
TEST(FbxMeshData, QuadAndTriangleKeepCornersPointsAndUvs)
{
    const ObjectMesh mesh = fbxtest::MakeQuadTriangle();
    const Built b = Build(mesh);
    ASSERT_TRUE(b.ok) << b.error;
    ExpectInvariants(b.data);
    EXPECT_EQ(b.data.name, "Body");
    EXPECT_EQ(b.data.polygonSizes, (std::vector<int32_t>{4, 3}));
    EXPECT_EQ(b.data.polygonVertexIndices, (std::vector<int32_t>{0, 1, 2, 3, 1, 4, 2}));
    // The UV indices equal the vertex indices only because this mesh uses the same number for both
    // at every corner.
    EXPECT_EQ(b.data.polygonUvIndices, (std::vector<int32_t>{0, 1, 2, 3, 1, 4, 2}));
    ASSERT_EQ(b.data.controlPoints.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b.data.controlPoints[i][0], mesh.x[i]);
        EXPECT_EQ(b.data.controlPoints[i][1], mesh.y[i]);
        EXPECT_EQ(b.data.controlPoints[i][2], mesh.z[i]);
        // Control points carry a fourth component fixed at 1.0 after x, y and z.
        EXPECT_EQ(b.data.controlPoints[i][3], 1.0);
        EXPECT_EQ(b.data.uvs[i][0], mesh.u[i]);
        EXPECT_EQ(b.data.uvs[i][1], mesh.v[i]);
    }
    EXPECT_EQ(b.data.polygonMaterials, (std::vector<int32_t>{0, 0}));
}

// Each case also checks that data.name is set to the mesh name even when the build fails.
TEST(FbxMeshData, FailuresNameTheMeshThePolygonAndTheIndex)
{
    struct Case {
        const char* what;
        ObjectMesh mesh;
        std::string message;
    };
    std::vector<Case> cases;
    // An empty mesh fails the vertex-array check before any polygon is looked at.
    cases.push_back({"empty mesh", ObjectMesh(), "Mesh 'Body': inconsistent vertex arrays."});
    {
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        m.z.pop_back();
        cases.push_back({"z shorter", m, "Mesh 'Body': inconsistent vertex arrays."});
    }
    {
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        for (auto& c : m.cornerVertex)
            c.clear();
        for (auto& c : m.cornerUv)
            c.clear();
        // With every corner array and count cleared, no polygon exists, so the failure is about
        // missing polygons rather than about the arrays.
        m.cornerCount.clear();
        m.material.clear();
        cases.push_back({"no polygons", m, "Mesh 'Body': no valid triangles or quads found."});
    }
    {
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        // Both sizes lie outside 3 to 4, so both polygons are dropped and none remain.
        m.cornerCount = {5, 2};
        cases.push_back({"only pentagon and digon", m, "Mesh 'Body': no valid triangles or quads found."});
    }
    {
        // Polygon 0 is dropped (corner count 5); polygon 1 names vertex 5 == vertex count.
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        // The message still says face 1, so faces are numbered by their source index even when
        // earlier polygons were dropped.
        m.cornerCount[0] = 5;
        m.cornerVertex[1][1] = 5;
        cases.push_back({"vertex == count", m, "Mesh 'Body': face 1 references invalid vertex 5."});
    }
    {
        // Corner arrays are indexed corner first, then polygon: this is corner 2 of polygon 0.
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        m.cornerVertex[2][0] = -3;
        cases.push_back({"negative vertex", m, "Mesh 'Body': face 0 references invalid vertex -3."});
    }
    {
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        // Corner 2 of the triangle gets UV 5, one past the five UVs the mesh has.
        m.cornerUv[2][1] = 5;
        cases.push_back({"uv == count", m, "Mesh 'Body': face 1 references invalid UV 5."});
    }
    {
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        // -1 is accepted as a corner without a UV (see the gap test below); anything lower is
        // rejected with its value in the message.
        m.cornerUv[0][0] = -7;
        cases.push_back({"uv below -1", m, "Mesh 'Body': face 0 references invalid UV -7."});
    }
    for (const Case& c : cases) {
        const Built b = Build(c.mesh);
        EXPECT_FALSE(b.ok) << c.what;
        EXPECT_EQ(b.error, c.message) << c.what;
        EXPECT_EQ(b.data.name, "Body") << c.what;
    }
}

TEST(FbxMeshData, DropsPolygonsOfOtherSizesOrWithTooFewCorners)
{
    ObjectMesh m = fbxtest::MakeQuadTriangle();
    // The added quad has four corner entries, but its count is then raised to 5, which is enough
    // to drop it.
    AddPolygon(m, {0, 1, 2, 3}, {0, 1, 2, 3}, 0);
    m.cornerCount.back() = 5;  // five corners: dropped
    AddPolygon(m, {0, 1}, {0, 1}, 0);
    m.cornerCount.back() = 2;    // two corners: dropped
    // The count list grows while the corner arrays do not, so this last polygon has no corner
    // entries at all.
    m.cornerCount.push_back(3);  // a triangle with no corner entries: dropped
    const Built b = Build(m);
    ASSERT_TRUE(b.ok) << b.error;
    ExpectInvariants(b.data);
    EXPECT_EQ(b.data.polygonSizes, (std::vector<int32_t>{4, 3}));
    EXPECT_EQ(b.data.polygonMaterials.size(), 2u);
}

// A body whose polygons carry texture-coordinate indices only in part still converts: each
// corner without one points to a single (0, 0) pair appended after the mesh's own.
TEST(FbxMeshData, CornersWithoutUvsShareAnAddedZeroCoordinate)
{
    ObjectMesh m = fbxtest::MakeUvGapMesh();
    AddPolygon(m, {0, 2, 3}, {0, -1, 3}, 0);
    // Corner 2 of the polygon just added loses its UV 3 and becomes -1, so two of its three
    // corners lack UVs.
    m.cornerUv[2].back() = -1;
    const Built b = Build(m);
    ASSERT_TRUE(b.ok) << b.error;
    ExpectInvariants(b.data);
    // The five UVs of the mesh, plus the single appended (0, 0) pair at index 5.
    ASSERT_EQ(b.data.uvs.size(), 6u);
    EXPECT_EQ(b.data.uvs[5][0], 0.0);
    EXPECT_EQ(b.data.uvs[5][1], 0.0);
    // After the quad 0 to 3 and the fixture's triangle (1, 5, 5), the added polygon gives 0 for
    // its mapped corner and 5 for both gaps.
    EXPECT_EQ(b.data.polygonUvIndices, (std::vector<int32_t>{0, 1, 2, 3, 1, 5, 5, 0, 5, 5}));

    // A quad whose fourth corner has no texture-coordinate entry at all (the corner array
    // is shorter than the polygon list) points there too.
    ObjectMesh shortArrays = fbxtest::MakeQuadTriangle();
    // Clearing corner 3's UV array leaves the quad's fourth corner without an entry; the triangle
    // has no fourth corner and keeps 1, 4, 2.
    shortArrays.cornerUv[3].clear();
    const Built s = Build(shortArrays);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.data.uvs.size(), 6u);
    EXPECT_EQ(s.data.polygonUvIndices, (std::vector<int32_t>{0, 1, 2, 5, 1, 4, 2}));

    // A fully mapped mesh keeps its table as it is.
    const Built full = Build(fbxtest::MakeQuadTriangle());
    EXPECT_EQ(full.data.uvs.size(), 5u);
}

TEST(FbxMeshData, WithoutUsableUvsAllUvIndicesAreZero)
{
    for (int variant = 0; variant < 2; ++variant) {
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        if (variant == 0) {
            m.u.clear();
            m.v.clear();
        } else {
            // Mismatched u and v lengths are not an error: they count as no UVs, exactly as the
            // empty case does.
            m.v.pop_back();  // u and v of different lengths
        }
        const Built b = Build(m);
        ASSERT_TRUE(b.ok) << b.error;
        EXPECT_TRUE(b.data.uvs.empty());
        // All seven corners, four from the quad and three from the triangle, point to 0.
        EXPECT_EQ(b.data.polygonUvIndices, std::vector<int32_t>(7, 0));
    }
}

// The cases show that the textured name matches ignoring case, non-ASCII letters included; every
// matching material gets the texture; an empty path textures none; an empty name becomes
// Body_Material plus its index; with no names, a single material takes the textured name or
// Body_Material.
TEST(FbxMeshData, MaterialsAndTheTexturedOne)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string texturePath;
        std::string texturedName;
        std::vector<std::string> expectedNames;
        std::vector<bool> textured;
    };
    const std::vector<Case> cases = {
        {"match ignoring case", {"Body", "Face"}, "/t/TEX_a.exr", "face", {"Body", "Face"}, {false, true}},
        {"no match", {"Body", "Skin"}, "/t/TEX_a.exr", "Face", {"Body", "Skin"}, {false, false}},
        {"empty path", {"Body", "Face"}, "", "Face", {"Body", "Face"}, {false, false}},
        {"two matches", {"FACE", "face"}, "/t/x.exr", "Face", {"FACE", "face"}, {true, true}},
        {"empty second name", {"Body", ""}, "", "", {"Body", "Body_Material1"}, {false, false}},
        {"non-ASCII match", {"Gesicht_\xc3\x84"}, "/t/x.exr", "gesicht_\xc3\xa4", {"Gesicht_\xc3\x84"}, {true}},
        {"no names, textured name", {}, "/t/x.exr", "Face", {"Face"}, {true}},
        {"no names, no textured name", {}, "/t/x.exr", "", {"Body_Material"}, {true}},
        {"no names, no texture", {}, "", "Face", {"Face"}, {false}},
    };
    for (const Case& c : cases) {
        ObjectMesh m = fbxtest::MakeQuadTriangle();
        m.materialNames = c.names;
        const Built b = Build(m, c.texturePath, c.texturedName);
        ASSERT_TRUE(b.ok) << c.what << ": " << b.error;
        ExpectInvariants(b.data);
        ASSERT_EQ(b.data.materials.size(), c.expectedNames.size()) << c.what;
        for (size_t j = 0; j < c.expectedNames.size(); ++j) {
            EXPECT_EQ(b.data.materials[j].name, c.expectedNames[j]) << c.what;
            EXPECT_EQ(b.data.materials[j].hasTexture, c.textured[j]) << c.what;
            // The path is stored only on textured materials; the others keep an empty one.
            EXPECT_EQ(b.data.materials[j].texturePath, c.textured[j] ? c.texturePath : "") << c.what;
        }
    }
}

// BuildMeshData copies per-polygon material indices without a range check, and the cube's six
// polygons each get an entry.
TEST(FbxMeshData, PolygonMaterialIndicesAreKeptUnchecked)
{
    ObjectMesh m = fbxtest::MakeCube();
    m.material[0] = -1;
    m.material[1] = 2;     // beyond the two names: kept here, the writer maps it to 0
    m.material.resize(4);  // polygons 4 and 5 have no entry: 0
    const Built b = Build(m);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.data.polygonMaterials, (std::vector<int32_t>{-1, 2, 0, 0, 0, 0}));
}

// The member form reports through lastError instead of an output string, and it resets the output
// before failing.
TEST(FbxMeshData, WriterMemberReportsThroughLastError)
{
    FbxSceneWriter writer;
    FbxMeshData out;
    out.name = "stale";
    out.controlPoints.push_back({1, 2, 3, 1});
    EXPECT_FALSE(writer.BuildMeshData(ObjectMesh(), "Tessavant", "", "", out));
    EXPECT_EQ(writer.lastError, "Mesh 'Tessavant': inconsistent vertex arrays.");
    // The stale name and control point are replaced even though the build fails.
    EXPECT_EQ(out.name, "Tessavant");
    EXPECT_TRUE(out.controlPoints.empty());
}

}  // namespace
