// Canonical UV transfer onto a body model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "face/face_uvs.h"
#include "fitting_test_support.h"
#include "mesh/canonical_face.h"
#include "mesh/obj_reader.h"
#include "mesh/obj_writer.h"
#include "mesh/uv_transfer.h"
#include "tests/support/face_uv_table.h"

using fittest::MeshOfPoints;
using testsupport::faceUvU;
using testsupport::faceUvV;

namespace {

// A table whose entry j is (j / 1000, 1 - j / 1000): every canonical vertex is recognisable.
struct Table {
    std::vector<double> u, v;
    explicit Table(size_t n)
    {
        for (size_t j = 0; j < n; ++j) {
            u.push_back(double(j) / 1000.0);
            v.push_back(1.0 - double(j) / 1000.0);
        }
    }
};

// A small body in the zero-based convention: vertices given, polygons added by Poly.
struct SmallBody {
    ObjectMesh mesh;
    void Vertex(double x, double y, double z)
    {
        mesh.x.push_back(x);
        mesh.y.push_back(y);
        mesh.z.push_back(z);
    }
    void Poly(std::vector<int> vertices, std::vector<int> uvs)
    {
        mesh.cornerCount.push_back(int(vertices.size()));
        for (int c = 0; c < 4; ++c) {
            mesh.cornerVertex[c].push_back(c < int(vertices.size()) ? vertices[size_t(c)] : -1);
            mesh.cornerUv[c].push_back(c < int(uvs.size()) ? uvs[size_t(c)] : -1);
        }
        mesh.material.push_back(0);
    }
};

TEST(TransferFaceUvs, PolygonsOnTheFaceTakeTheTableTheRestKeepTheirCoordinates)
{
    // Canonical vertices 0..3 at x = 0, 1, 2, 3 and 4 at y = 0.02; body vertices: 0 exactly on
    // canonical 2, 1 on canonical 0 moved by 0.01 (matched), 2 on canonical 3, 3 off canonical
    // 1 by 0.02 (d^2 = 4e-4, unmatched), 4 half-way between canonical 0 and 4 (tie), 5 far away.
    const ObjectMesh posref = MeshOfPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 0.02, 0}});
    const Table table(5);
    SmallBody body;
    body.Vertex(2, 0, 0);
    body.Vertex(0.01, 0, 0);
    body.Vertex(3, 0, 0);
    body.Vertex(1.02, 0, 0);
    body.Vertex(0, 0.01, 0);
    body.Vertex(9, 9, 9);
    body.mesh.u = {0.9, 0.8};
    body.mesh.v = {0.1, 0.2};
    body.Poly({0, 1, 2}, {0, 1, 0});        // 0: all matched -> changes, corner 3 keeps -1
    body.Poly({0, 1, 2, 3}, {1, 1, 1, 1});  // 1: quad with one unmatched corner -> unchanged
    body.Poly({0, 1, 4, 2}, {0, 0, 0, 0});  // 2: quad, all matched (4 ties -> canonical 0)
    body.Poly({0, 1, -1}, {1, 1, 1});       // 3: negative index -> unchanged
    body.Poly({0, 1, 6}, {0, 1, 0});        // 4: index past the vertices -> unchanged
    body.Poly({0, 1, 5}, {0, 1, 0});        // 5: far vertex -> unchanged
    body.mesh.cornerUv[3][0] = 7;           // a triangle's fourth texture index is kept as it is
    const ObjectMesh before = body.mesh;

    ASSERT_TRUE(TransferFaceUvs(body.mesh, posref, table.u, table.v));

    // Old entries first, then one new entry per changed corner in polygon and corner order.
    const std::vector<double> expectedU = {0.9, 0.8, 0.002, 0.0, 0.003, 0.002, 0.0, 0.0, 0.003};
    ASSERT_EQ(body.mesh.u.size(), expectedU.size());
    for (size_t i = 0; i < expectedU.size(); ++i) {
        EXPECT_DOUBLE_EQ(body.mesh.u[i], expectedU[i]) << i;
        if (i >= 2) {
            EXPECT_DOUBLE_EQ(body.mesh.v[i], 1.0 - expectedU[i]) << i;
        }
    }
    EXPECT_EQ(body.mesh.cornerUv[0][0], 2);
    EXPECT_EQ(body.mesh.cornerUv[1][0], 3);
    EXPECT_EQ(body.mesh.cornerUv[2][0], 4);
    EXPECT_EQ(body.mesh.cornerUv[3][0], 7);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(body.mesh.cornerUv[c][2], 5 + c);
    for (size_t p : {1u, 3u, 4u, 5u}) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(body.mesh.cornerUv[c][p], before.cornerUv[c][p]) << p;
    }
    // Nothing but the texture coordinates changes.
    EXPECT_EQ(body.mesh.x, before.x);
    EXPECT_EQ(body.mesh.cornerCount, before.cornerCount);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(body.mesh.cornerVertex[c], before.cornerVertex[c]);
    EXPECT_EQ(body.mesh.material, before.material);
}

TEST(TransferFaceUvs, SecondCallAppendsAnotherSetAndPointsAtIt)
{
    const ObjectMesh posref = MeshOfPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const Table table(3);
    SmallBody body;
    body.Vertex(0, 0, 0);
    body.Vertex(1, 0, 0);
    body.Vertex(0, 1, 0);
    body.Poly({0, 1, 2}, {});
    ASSERT_TRUE(TransferFaceUvs(body.mesh, posref, table.u, table.v));
    ASSERT_TRUE(TransferFaceUvs(body.mesh, posref, table.u, table.v));
    EXPECT_EQ(body.mesh.u.size(), 6u);
    EXPECT_EQ(body.mesh.cornerUv[0][0], 3);
    EXPECT_EQ(body.mesh.cornerUv[2][0], 5);
    EXPECT_DOUBLE_EQ(body.mesh.u[5], 0.002);
}

TEST(TransferFaceUvs, UnmetPreconditionsLeaveTheBodyUntouched)
{
    const ObjectMesh posref = BuildPosRef();
    const Table good(468), shortTable(467);
    const fittest::PreparedBody prepared = fittest::MakeBody(1, 8);
    struct Case {
        const char* name;
        ObjectMesh body, face;
        std::vector<double> u, v;
    };
    ObjectMesh offFace = prepared.mesh;
    for (double& z : offFace.z)
        z += 0.05;
    const std::vector<Case> cases = {
        {"empty table", prepared.mesh, posref, {}, {}},
        {"table one short", prepared.mesh, posref, shortTable.u, shortTable.v},
        {"u and v of other lengths", prepared.mesh, posref, good.u, shortTable.v},
        {"empty canonical face", prepared.mesh, ObjectMesh(), {}, {}},
        {"empty body", ObjectMesh(), posref, good.u, good.v},
        {"body off the canonical positions", offFace, posref, good.u, good.v},
    };
    for (const Case& c : cases) {
        ObjectMesh body = c.body;
        EXPECT_FALSE(TransferFaceUvs(body, c.face, c.u, c.v)) << c.name;
        EXPECT_EQ(body.u, c.body.u) << c.name;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(body.cornerUv[k], c.body.cornerUv[k]) << c.name;
    }
}

TEST(TransferFaceUvs, BodyWithoutTextureIndexListsGetsNoneOnItsOtherPolygons)
{
    // A body whose corner texture-index lists are missing (the canonical face itself plus one
    // polygon off the face): the lists grow to the polygon count with "none", so the polygons
    // left alone name no texture coordinate rather than the first one appended.
    ObjectMesh body = BuildPosRef();
    body.x.push_back(50);
    body.y.push_back(0);
    body.z.push_back(0);
    body.cornerCount.push_back(3);
    body.cornerVertex[0].push_back(0);
    body.cornerVertex[1].push_back(1);
    body.cornerVertex[2].push_back(468);
    body.cornerVertex[3].push_back(-1);
    body.material.push_back(0);
    const Table table(468);
    ASSERT_TRUE(TransferFaceUvs(body, BuildPosRef(), table.u, table.v));
    for (int c = 0; c < 4; ++c)
        ASSERT_EQ(body.cornerUv[c].size(), 855u);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(body.cornerUv[c][854], -1);
    for (size_t p = 0; p < 854; ++p)
        EXPECT_EQ(body.cornerUv[3][p], -1);
}

// The staged canonical table on a body that carries the canonical face, through the real OBJ
// writer and reader: every face triangle takes the canonical (u, v) of its corners.
TEST(TransferFaceUvs, RealTableOnABodyReadFromItsObjFile)
{
    testsupport::LoadCanonicalFaceUvs("face_mesh_uvs.txt");
    ASSERT_EQ(faceUvU.size(), 468u) << "face_mesh_uvs.txt must be staged in the bin folder";

    fittest::PreparedBody prepared = fittest::MakeBody(17, 120);
    prepared.mesh.u = {0.25, 0.5};
    prepared.mesh.v = {0.75, 0.5};
    for (size_t p = 854; p < prepared.mesh.PolygonCount(); ++p) {
        for (int c = 0; c < 4; ++c)
            prepared.mesh.cornerUv[c][p] = c % 2;
    }
    fittest::TempFolder dir;
    const std::string path = dir.File("body.obj");
    std::string error;
    ASSERT_TRUE(WriteObj(path, prepared.mesh, "", "", &error)) << error;
    ObjectMesh body = ReadObj(path, &error);
    ASSERT_EQ(body.VertexCount(), prepared.mesh.VertexCount()) << error;

    const ObjectMesh posref = BuildPosRef();
    ASSERT_TRUE(TransferFaceUvs(body, posref, faceUvU, faceUvV));
    EXPECT_EQ(body.u.size(), 2u + 854u * 3u);
    for (size_t p = 0; p < 854; ++p) {
        for (int c = 0; c < 3; ++c) {
            const int k = posref.cornerVertex[c][p];
            const int t = body.cornerUv[c][p];
            ASSERT_GE(t, 2);
            EXPECT_EQ(body.u[size_t(t)], faceUvU[size_t(k)]);
            EXPECT_EQ(body.v[size_t(t)], faceUvV[size_t(k)]);
        }
    }
    for (size_t p = 854; p < body.PolygonCount(); ++p) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(body.cornerUv[c][p], c % 2);
    }
}

}  // namespace
