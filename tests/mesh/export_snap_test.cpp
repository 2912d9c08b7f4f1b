// Snap propagation of the transformed-object export: which unmapped vertices move, by how much,
// the tie and tolerance rules, and its line on standard output; plus the export's names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh/save_fbx.h"
#include "mesh/transformed_export.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/support/log_catcher.h"

namespace {

// A body of the given untransformed points; the fitted body is the same under `t`, after which
// each mapped vertex is moved by `snap` (the exact-face step's move).
struct SnapCase {
    ObjectMesh untransformed, fitted;
    Similarity t;
};

SnapCase MakeCase(const std::vector<cv::Point3d>& points, const std::vector<int>& mapped, const cv::Point3d& snap)
{
    SnapCase c;
    c.t.scale = 2.0;
    c.t.rotation(0, 0) = 0, c.t.rotation(0, 1) = -1;  // quarter turn about z
    c.t.rotation(1, 0) = 1, c.t.rotation(1, 1) = 0;
    c.t.translation = cv::Vec3d(10, 20, 30);
    for (const cv::Point3d& p : points) {
        fbxtest::AddVertex(c.untransformed, p.x, p.y, p.z);
        const cv::Point3d q = c.t.Apply(p);
        fbxtest::AddVertex(c.fitted, q.x, q.y, q.z);
    }
    for (size_t k = 0; k < mapped.size(); ++k) {
        const size_t b = size_t(mapped[k]);
        // Each mapped vertex gets its own move: snap times (k + 1).
        c.fitted.x[b] += snap.x * double(k + 1);
        c.fitted.y[b] += snap.y * double(k + 1);
        c.fitted.z[b] += snap.z * double(k + 1);
    }
    return c;
}

cv::Point3d At(const ObjectMesh& m, size_t i)
{
    return {m.x[i], m.y[i], m.z[i]};
}

TEST(SnapPropagation, UnmappedVerticesWithinTheToleranceMoveWithTheirNearestMappedVertex)
{
    // Mapped: 0 at the origin, 1 at (4, 0, 0). Unmapped: 2 next to 0, 3 next to 1, 4 far away.
    const std::vector<int> map = {0, 1};
    SnapCase c = MakeCase({{0, 0, 0}, {4, 0, 0}, {0.5, 0.25, 0}, {3.5, 0, 0.5}, {2, 9, 0}}, map, {0.1, -0.2, 0.3});
    const ObjectMesh before = c.fitted;
    testsupport::LogCatcher out{testsupport::LogCatcher::kDiagnostics};
    EXPECT_EQ(PropagateSnap(c.fitted, c.untransformed, map, c.t, 1.0), 2);
    EXPECT_EQ(out.Out(), "Propagated snap to 2 nearby vertices (tolerance=1)\n");
    // Mapped vertices keep their exact positions; the far one keeps its transformed position.
    for (size_t i : {size_t(0), size_t(1), size_t(4)})
        EXPECT_EQ(At(c.fitted, i), At(before, i)) << i;
    // 2 moves rigidly by vertex 0's move, 3 by vertex 1's (twice as large).
    EXPECT_EQ(At(c.fitted, 2), At(before, 2) + cv::Point3d(0.1, -0.2, 0.3));
    EXPECT_EQ(At(c.fitted, 3), At(before, 3) + cv::Point3d(0.2, -0.4, 0.6));
}

TEST(SnapPropagation, AmongEqualDistancesTheVertexFirstInTheMapWins)
{
    // Vertex 2 lies exactly between 0 and 1. The map lists 1 before 0: 1 wins although its
    // body index is higher.
    for (const std::vector<int>& map : {std::vector<int>{1, 0}, std::vector<int>{0, 1}}) {
        SnapCase c = MakeCase({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}, map, {0, 0, 1});
        const cv::Point3d before = At(c.fitted, 2);
        testsupport::LogCatcher out{testsupport::LogCatcher::kDiagnostics};
        ASSERT_EQ(PropagateSnap(c.fitted, c.untransformed, map, c.t, 1.5), 1);
        // The first map entry got the move (0, 0, 1).
        EXPECT_EQ(At(c.fitted, 2), before + cv::Point3d(0, 0, 1)) << map[0];
    }
}

TEST(SnapPropagation, TheToleranceIsStrict)
{
    struct Row {
        double distance, tolerance;
        bool moves;
    };
    const double justAbove = std::nextafter(1.0, 2.0);
    const Row rows[] = {
        {1.0, 1.0, false},       // exactly at the tolerance: stays
        {1.0, justAbove, true},  // just inside: moves
        {0.0, 0.0, false},       // tolerance 0 moves nothing, not even a vertex on a mapped one
        {0.5, 0.25, false},
    };
    for (const Row& row : rows) {
        SnapCase c = MakeCase({{0, 0, 0}, {row.distance, 0, 0}}, {0}, {0, 1, 0});
        const cv::Point3d before = At(c.fitted, 1);
        testsupport::LogCatcher out{testsupport::LogCatcher::kDiagnostics};
        const int count = PropagateSnap(c.fitted, c.untransformed, {0}, c.t, row.tolerance);
        EXPECT_EQ(count, row.moves ? 1 : 0) << row.distance << " against " << row.tolerance;
        EXPECT_EQ(At(c.fitted, 1), row.moves ? before + cv::Point3d(0, 1, 0) : before);
    }
    SnapCase c = MakeCase({{0, 0, 0}, {0, 0, 0}}, {0}, {0, 1, 0});
    testsupport::LogCatcher out{testsupport::LogCatcher::kDiagnostics};
    PropagateSnap(c.fitted, c.untransformed, {0}, c.t, 0.0);
    EXPECT_EQ(out.Out(), "Propagated snap to 0 nearby vertices (tolerance=0)\n");
}

TEST(SnapPropagation, DistancesAreMeasuredBeforeTheTransform)
{
    // Scale 2 doubles every distance in the fitted body; vertex 1 lies 0.8 from vertex 0 before
    // the transform (1.6 after): with tolerance 1 it moves.
    SnapCase c = MakeCase({{0, 0, 0}, {0.8, 0, 0}}, {0}, {0, 0, -1});
    testsupport::LogCatcher out{testsupport::LogCatcher::kDiagnostics};
    EXPECT_EQ(PropagateSnap(c.fitted, c.untransformed, {0}, c.t, 1.0), 1);
}

TEST(SnapPropagation, MismatchedBodiesAndMapEntriesOutsideTheBodyChangeNothingUnsafe)
{
    SnapCase c = MakeCase({{0, 0, 0}, {0.5, 0, 0}, {5, 0, 0}}, {0}, {1, 1, 1});
    // Map entries outside the body are ignored; the valid one still propagates.
    const cv::Point3d before = At(c.fitted, 1);
    testsupport::LogCatcher out{testsupport::LogCatcher::kDiagnostics};
    EXPECT_EQ(PropagateSnap(c.fitted, c.untransformed, {-1, 0, 99}, c.t, 1.0), 1);
    EXPECT_EQ(At(c.fitted, 1), before + cv::Point3d(1, 1, 1));
    // An untransformed body of another vertex count: nothing moves.
    ObjectMesh shorter = c.untransformed;
    shorter.x.pop_back();
    shorter.y.pop_back();
    shorter.z.pop_back();
    const ObjectMesh fitted = c.fitted;
    EXPECT_EQ(PropagateSnap(c.fitted, shorter, {0}, c.t, 1.0), 0);
    EXPECT_EQ(c.fitted.x, fitted.x);
    // No mapped vertex at all: nothing moves.
    EXPECT_EQ(PropagateSnap(c.fitted, c.untransformed, {}, c.t, 100.0), 0);
}

TEST(ExportNames, BaseNamesPathsAndTheBodyModelChoice)
{
    struct Row {
        const char* chosen;
        const char* base;
    };
    const Row rows[] = {{"/out/head.obj", "head"},     {"/out/my.face.obj", "my.face"},
                        {"/out/head", "head"},         {"head.obj", "head"},
                        {"/out/.obj", ".obj"},         {"/o.d/x", "x"},
                        {"/out/Fläche.obj", "Fläche"}, {"", ""}};
    for (const Row& row : rows)
        EXPECT_EQ(ExportBaseName(row.chosen), row.base) << row.chosen;
    // Blend shapes are named the same way: front.jpg and front.smile.png stay apart.
    EXPECT_EQ(BlendShapeName("/photos/front.jpg"), "front");
    EXPECT_EQ(BlendShapeName("/photos/front.smile.png"), "front.smile");
    EXPECT_EQ(BlendShapeName(""), "");

    const TransformedExportPaths p = MakeTransformedExportPaths("/out", "my.face");
    EXPECT_EQ(p.texture, "/out/TEX_my.face.exr");
    EXPECT_EQ(p.fbx, "/out/FBX_my.face.fbx");
    EXPECT_EQ(p.obj, "/out/OBJ_my.face.obj");
    EXPECT_EQ(p.mtl, "/out/OBJ_my.face.mtl");

    const std::vector<std::string> bodies = {"/obj/a.obj", "/obj/b.obj"};
    EXPECT_EQ(ChooseBodyModelPath(bodies, 1), "/obj/b.obj");
    EXPECT_EQ(ChooseBodyModelPath(bodies, 0), "/obj/a.obj");
    EXPECT_EQ(ChooseBodyModelPath(bodies, 2), "/obj/a.obj");
    EXPECT_EQ(ChooseBodyModelPath(bodies, -1), "/obj/a.obj");
    EXPECT_EQ(ChooseBodyModelPath(bodies, std::numeric_limits<int>::min()), "/obj/a.obj");
    EXPECT_EQ(ChooseBodyModelPath({}, 0), "");

    SourceImage photo, snapshot;
    photo.path = "/photos/portrait.v2.jpg";
    EXPECT_EQ(DefaultExportFileName({&photo, &snapshot}), "portrait.v2");
    EXPECT_EQ(DefaultExportFileName({&snapshot, &photo}), "");
    EXPECT_EQ(DefaultExportFileName({}), "");
}

}  // namespace
