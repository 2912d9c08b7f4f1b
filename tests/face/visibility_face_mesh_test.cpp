// Face mesh building: orientation, normals, facing, texture coordinates, refusals, and the whole
// geometry chain on a synthetic face photographed frontally and turned.
#include "face/face_mesh_builder.h"

#include "face/canonical_frame.h"

#include "canonical_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <string>
#include <vector>

using face_fixture::Pose;

namespace {

using face_fixture::kNaN;

// Builds a visibility result with `points` entries, none occluded, so every vertex counts as seen.
// A length other than the point count is one of the inputs BuildFaceMesh refuses.
VisibilityResult ClearVisibility(size_t points)
{
    VisibilityResult v;
    v.vertexOccluded.assign(points, false);
    return v;
}

// Compares by the Euclidean length of the difference, so one tolerance covers all three axes, and
// prints both points when it fails.
void ExpectNear(const cv::Point3f& got, const cv::Point3f& want, float tolerance, const std::string& what)
{
    EXPECT_LT(cv::norm(got - want), tolerance) << what << ": got " << got << ", want " << want;
}

// Normalised points and view point of a face photographed under `pose`, computed with the same
// public stages BuildFaceFromLandmarks runs.
struct NormalizedFace {
    // The canonical points of the face.
    std::vector<cv::Point3f> points;
    // The view point mapped with the same centre and scale as the points, so both lie in one
    // frame.
    cv::Point3f viewPoint;
};
// Takes the view point from ComputeViewPoint on the image landmarks and canonicalises with it. It
// then maps that canonical view point through the CentreScale computed from the canonical points,
// so a test can measure directions to the viewer in the frame the mesh is built in.
NormalizedFace Normalize(const std::vector<cv::Point3f>& image)
{
    const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(image, ComputeViewPoint(image), false);
    NormalizedFace face{frame.points, {}};
    const CentreScale cs = ComputeNormalization(face.points);
    face.viewPoint = NormalizePoint(frame.viewPoint, cs);
    return face;
}

}  // namespace

// Centroid of the four points is (0.3, 0.3, 1.25). The triangle's centre (1/3, 1/3, 0) minus it is
// about (0.03, 0.03, -1.25). Its dot with the normal (0, 0, 1) is -1.25, so the triangle is turned
// to (0, 2, 1).
TEST(FaceMeshOrientation, TurnsTrianglesWhoseNormalPointsToTheCentroid)
{
    // The centroid of the four points lies above the plane z = 0 of triangle (0, 1, 2), whose
    // normal (0, 0, 1) points towards it.
    const std::vector<cv::Point3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2f, 0.2f, 5}};
    EXPECT_EQ(OrientTrianglesOutward({{0, 1, 2}}, points), (TriangleList{{0, 2, 1}}));
    EXPECT_EQ(OrientTrianglesOutward({{0, 2, 1}}, points), (TriangleList{{0, 2, 1}}));
    // Triangles with an index outside the points come back unchanged.
    EXPECT_EQ(OrientTrianglesOutward({{0, 1, 500}, {-1, 1, 2}}, points), (TriangleList{{0, 1, 500}, {-1, 1, 2}}));
    // A lone triangle: its centre is the centroid, the dot is 0 and it stays as it is.
    const std::vector<cv::Point3f> lone = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(OrientTrianglesOutward({{0, 1, 2}}, lone), (TriangleList{{0, 1, 2}}));
    // With no points every index is out of range, so the triangle passes through unchanged.
    EXPECT_EQ(OrientTrianglesOutward({{0, 1, 2}}, {}), (TriangleList{{0, 1, 2}}));
}

namespace {

// A rippled dome z = 0.5 (1 - r^2 / 2) + 0.12 cos(5 r) over [-1, 1]^2 (convex and concave
// rings, like a face's cheeks and eye sockets), appended to `points` as a grid, wound
// counter-clockwise seen from +z, with every third triangle of the list turned over.
TriangleList RippledPatch(std::vector<cv::Point3f>& points, cv::Point3f offset)
{
    // 13 by 13 grid points give 169 vertices and 12 * 12 * 2 = 288 triangles per patch.
    constexpr int kSide = 13;
    // Indices start after any points already present, so a second patch appended to the same
    // vector gets its own vertices.
    const int first = static_cast<int>(points.size());
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            const float x = -1.0f + 2.0f * i / (kSide - 1), y = -1.0f + 2.0f * j / (kSide - 1);
            const float r = std::sqrt(x * x + y * y);
            points.push_back(offset + cv::Point3f(x, y, 0.5f * (1.0f - r * r / 2) + 0.12f * std::cos(5.0f * r)));
        }
    }
    TriangleList triangles;
    for (int j = 0; j + 1 < kSide; ++j) {
        for (int i = 0; i + 1 < kSide; ++i) {
            // Each grid cell has corners a at (i, j), b to its right, c diagonally up-right and d
            // above. The triangles (a, b, c) and (a, c, d) then run counter-clockwise seen from
            // +z.
            const int a = first + j * kSide + i, b = a + 1, c = a + kSide + 1, d = a + kSide;
            triangles.push_back({a, b, c});
            triangles.push_back({a, c, d});
        }
    }
    // Swaps the last two corners of triangles 0, 3, 6 and so on, 96 of the 288, so the input's
    // winding is mixed.
    for (size_t k = 0; k < triangles.size(); k += 3)
        std::swap(triangles[k][1], triangles[k][2]);
    return triangles;
}

// Every edge shared by two triangles is used once in each direction.
void ExpectConsistentWinding(const TriangleList& triangles)
{
    // Counts each directed edge. An edge that appears twice in the same direction means its two
    // triangles are wound against each other. Boundary edges appear once and are not flagged.
    std::map<std::pair<int, int>, int> directed;
    for (const FaceTriangle& t : triangles)
        for (int e = 0; e < 3; ++e)
            ++directed[{t[e], t[(e + 1) % 3]}];
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second << " runs the same way twice";
    }
}

// z of the cross product of the two edges from corner 0; positive when the triangle runs
// counter-clockwise seen from +z.
float NormalZ(const FaceTriangle& t, const std::vector<cv::Point3f>& p)
{
    return (p[t[1]] - p[t[0]]).cross(p[t[2]] - p[t[0]]).z;
}

}  // namespace

TEST(FaceMeshOrientation, OpenConcaveSurfaceGetsOneWindingFacingOutward)
{
    std::vector<cv::Point3f> dome;
    const TriangleList domeTriangles = RippledPatch(dome, {0, 0, 0});

    // The rule "each normal away from the centroid" would wind the concave rings against
    // their neighbours.
    cv::Point3f g(0, 0, 0);
    for (const cv::Point3f& p : dome)
        g += p;
    g /= static_cast<float>(dome.size());
    // Counts triangles where the centroid rule and the +z direction disagree. These are normals
    // pointing up but towards the centroid, or down but away from it.
    int againstTheRule = 0;
    for (const FaceTriangle& t : domeTriangles) {
        const cv::Point3f n = (dome[t[1]] - dome[t[0]]).cross(dome[t[2]] - dome[t[0]]);
        const cv::Point3f m = (dome[t[0]] + dome[t[1]] + dome[t[2]]) / 3.0f;
        againstTheRule += (n.dot(m - g) < 0) == (n.z > 0) ? 1 : 0;
    }
    // Fewer than about 20 such triangles would let a centroid rule pass this test by chance.
    EXPECT_GT(againstTheRule, 20) << "the dome is not concave enough to tell the rules apart";

    // Two domes side by side, the second wholly the wrong way round: each set is decided alone.
    std::vector<cv::Point3f> pair;
    TriangleList pairTriangles = RippledPatch(pair, {0, 0, 0});
    // Marks where the second dome's triangles begin in the combined list.
    const size_t firstSet = pairTriangles.size();
    // The second dome sits 3 units along x, so the two domes share no vertex.
    const TriangleList second = RippledPatch(pair, {3, 0, 0});
    pairTriangles.insert(pairTriangles.end(), second.begin(), second.end());
    for (size_t k = firstSet; k < pairTriangles.size(); ++k)
        std::swap(pairTriangles[k][1], pairTriangles[k][2]);

    // Holds references to the point and triangle lists above, which outlive the cases array.
    struct Case {
        const char* name;
        const std::vector<cv::Point3f>& points;
        const TriangleList& triangles;
        TriangleList oriented;
        bool up;  // every normal towards +z
    };
    // The view point cases put it at x = 1.5, between the two domes. From z = 6 every triangle
    // must face +z; from z = -6 every one must face -z.
    const Case cases[] = {
        {"centroid vote", dome, domeTriangles, OrientTrianglesOutward(domeTriangles, dome), true},
        {"view point in front", pair, pairTriangles, OrientTrianglesOutward(pairTriangles, pair, {1.5f, 0.2f, 6.0f}),
         true},
        {"view point behind", pair, pairTriangles, OrientTrianglesOutward(pairTriangles, pair, {1.5f, 0.2f, -6.0f}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.oriented.size(), c.triangles.size());
        ExpectConsistentWinding(c.oriented);
        for (size_t k = 0; k < c.triangles.size(); ++k) {
            const FaceTriangle& in = c.triangles[k];
            const FaceTriangle& out = c.oriented[k];
            // Orientation may only keep a triangle or swap its last two corners; it never reorders
            // otherwise or drops triangles.
            EXPECT_TRUE((out == in || out == FaceTriangle{in[0], in[2], in[1]})) << "triangle " << k;
            EXPECT_EQ(NormalZ(out, c.points) > 0, c.up) << "triangle " << k;
        }
    }
}

TEST(FaceMeshOrientation, ClosedConvexMeshGetsTheCentroidRule)
{
    // An octahedron off the origin, wound at random.
    const cv::Point3f o(2, -1, 0.5f);
    const std::vector<cv::Point3f> points = {o + cv::Point3f(1, 0, 0), o + cv::Point3f(-1, 0, 0),
                                             o + cv::Point3f(0, 1, 0), o + cv::Point3f(0, -1, 0),
                                             o + cv::Point3f(0, 0, 1), o + cv::Point3f(0, 0, -1)};
    const TriangleList triangles = {{0, 2, 4}, {2, 1, 4}, {1, 4, 3}, {3, 0, 4},
                                    {0, 5, 2}, {2, 5, 1}, {1, 3, 5}, {3, 5, 0}};
    const TriangleList oriented = OrientTrianglesOutward(triangles, points);
    ExpectConsistentWinding(oriented);
    for (size_t k = 0; k < oriented.size(); ++k) {
        const FaceTriangle& t = oriented[k];
        const cv::Point3f n = (points[t[1]] - points[t[0]]).cross(points[t[2]] - points[t[0]]);
        const cv::Point3f m = (points[t[0]] + points[t[1]] + points[t[2]]) / 3.0f;
        // Every oriented normal must point away from the octahedron's centre o, the centroid rule
        // on a closed convex shape.
        EXPECT_GT(n.dot(m - o), 0.0f) << "triangle " << k;
    }
    // Out-of-range triangles pass and break no set apart.
    TriangleList withBad = triangles;
    // An index of 600 is inserted among the valid triangles. If it split the connected set, the
    // faces on either side could be decided apart.
    withBad.insert(withBad.begin() + 3, FaceTriangle{0, 2, 600});
    const TriangleList orientedWithBad = OrientTrianglesOutward(withBad, points);
    EXPECT_EQ(orientedWithBad[3], (FaceTriangle{0, 2, 600}));
    TriangleList rest = orientedWithBad;
    rest.erase(rest.begin() + 3);
    // Removing the bad triangle must leave exactly the orientation computed without it.
    EXPECT_EQ(rest, oriented);
}

TEST(FaceMeshNormals, AngleWeightedUnitNormals)
{
    // Edge lengths 2 and 3 do not matter; only the directions give the right angle.
    EXPECT_FLOAT_EQ(AngleAtVertex({0, 0, 0}, {2, 0, 0}, {0, 3, 0}), static_cast<float>(CV_PI / 2));
    EXPECT_FLOAT_EQ(AngleAtVertex({0, 0, 0}, {1, 0, 0}, {-1, 0, 0}), static_cast<float>(CV_PI));
    // A zero-length edge gives angle 0 rather than NaN.
    EXPECT_EQ(AngleAtVertex({1, 1, 1}, {1, 1, 1}, {0, 3, 0}), 0.0f);
    // An edge of about 1e-7 is also treated as degenerate and gives 0.
    EXPECT_EQ(AngleAtVertex({1, 1, 1}, {0, 3, 0}, {1, 1, 1.0000001f}), 0.0f);

    // A square pyramid, outward: the apex normal points along the axis, base corners lean out.
    const std::vector<cv::Point3f> pyramid = {{0, 0, 1}, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 0.2f}};
    // The four sides are oriented first, so their normals point out of the pyramid before
    // averaging.
    const TriangleList sides = OrientTrianglesOutward({{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}, pyramid);
    const std::vector<cv::Point3f> normals = ComputeVertexNormals(pyramid, sides);
    ASSERT_EQ(normals.size(), pyramid.size());
    ExpectNear(normals[0], {0, 0, 1}, 1e-6f, "apex");
    for (int i = 1; i <= 4; ++i) {
        EXPECT_NEAR(cv::norm(normals[i]), 1.0, 1e-6) << i;
        // A base corner's normal has a positive dot with its own position, which points away from
        // the apex axis.
        EXPECT_GT(normals[i].dot(pyramid[i]), 0.0f) << i;  // leans away from the axis
    }
    // A vertex used by no triangle gets (0, 0, 1).
    ExpectNear(normals[5], {0, 0, 1}, 1e-9f, "point no triangle uses");

    // A zero-area triangle adds nothing; an index outside the points is skipped.
    const std::vector<cv::Point3f> flat = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    // Triangle (0, 1, 3) lies on the x axis and has zero area. Triangle (0, 2, 99) has an index
    // out of range. Neither changes any normal.
    const std::vector<cv::Point3f> withSliver = ComputeVertexNormals(flat, {{0, 1, 2}, {0, 1, 3}, {0, 2, 99}});
    ExpectNear(withSliver[0], {0, 0, 1}, 1e-6f, "corner of a sliver");
    // A point touched only by the zero-area triangle falls back to (0, 0, 1) like an unused point.
    ExpectNear(withSliver[3], {0, 0, 1}, 1e-9f, "sliver-only point");
    const std::vector<cv::Point3f> downward = ComputeVertexNormals(flat, {{0, 2, 1}});
    // Normals follow the given winding and are not turned towards +z.
    ExpectNear(downward[1], {0, 0, -1}, 1e-6f, "reversed winding");
}

TEST(FaceMeshBuild, RefusesBadInputWithoutTouchingTheMesh)
{
    const std::vector<cv::Point3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<cv::Point3f> image = {{10, 10, 0}, {20, 10, 0}, {10, 20, 0}};
    const cv::Mat photo(48, 64, CV_8UC3, cv::Scalar::all(0));
    const TriangleList one = {{0, 1, 2}};
    struct Case {
        const char* name;
        std::vector<cv::Point3f> points, image;
        cv::Mat photo;
        TriangleList triangles;
        VisibilityResult visibility;
    };
    const Case cases[] = {
        {"no points", {}, {}, photo, one, ClearVisibility(0)},
        {"no triangles", points, image, photo, {}, ClearVisibility(3)},
        {"visibility of another length", points, image, photo, one, ClearVisibility(4)},
        {"image points of another length", points, {image[0], image[1]}, photo, one, ClearVisibility(3)},
        {"empty photograph", points, image, cv::Mat(), one, ClearVisibility(3)},
        {"index 500", points, image, photo, {{0, 1, 2}, {0, 1, 500}}, ClearVisibility(3)},
        {"negative index", points, image, photo, {{-1, 1, 2}}, ClearVisibility(3)},
    };
    for (const Case& c : cases) {
        ObjectMesh mesh;
        // The mesh is filled beforehand so each refusal can be shown to leave it as it was.
        mesh.x = {42.0};
        mesh.materialNames = {"kept"};
        const ObjectMesh before = mesh;
        // Every case breaks one precondition: points present, triangles present, visibility and
        // image lists as long as the points, a non-empty photograph, indices within range.
        EXPECT_FALSE(BuildFaceMesh(mesh, c.points, c.image, c.photo, c.triangles, c.visibility, {0, 0, 5})) << c.name;
        EXPECT_EQ(mesh.x, before.x) << c.name;
        EXPECT_TRUE(mesh.y.empty() && mesh.u.empty() && mesh.hidden.empty() && mesh.cornerCount.empty()) << c.name;
        EXPECT_EQ(mesh.materialNames, before.materialNames) << c.name;
    }
}

// Texture u is x / (w - 1) and v is 1 - y / (h - 1), each clamped to [0, 1]. A non-finite
// coordinate gives 0 for that texture coordinate. Example: (-5, 500) on 640x480 gives u = 0 and v
// = 1 - 500/479, clamped to 0.
TEST(FaceMeshBuild, PhotographTextureCoordinatesCountUpFromTheLastRow)
{
    const std::vector<cv::Point3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}};
    struct Case {
        int w, h;
        cv::Point3f imagePoint;
        double u, v;
    };
    const Case cases[] = {
        {640, 480, {0, 0, 0}, 0, 1},
        {640, 480, {639, 479, 0}, 1, 0},
        {640, 480, {-5, 500, 0}, 0, 0},
        {640, 480, {319.5f, 239.5f, 0}, 0.5, 0.5},
        {640, 480, {kNaN, 100, 0}, 0, 1 - 100.0 / 479},
        {640, 480, {100, kNaN, 0}, 100.0 / 639, 0},
        {1, 1, {0.25f, 0.5f, 0}, 0.25, 0.5},  // a one-pixel image uses su = sv = 1
        {2, 3, {1, 1, 0}, 1, 0.5},
    };
    for (const Case& c : cases) {
        // All four image points are the same, so vertex 0 carries the case's point.
        const std::vector<cv::Point3f> image = {c.imagePoint, c.imagePoint, c.imagePoint, c.imagePoint};
        ObjectMesh mesh;
        ASSERT_TRUE(
            BuildFaceMesh(mesh, points, image, cv::Mat(c.h, c.w, CV_8UC3), {{0, 1, 2}}, ClearVisibility(4), {0, 0, 5}));
        EXPECT_NEAR(mesh.u[0], c.u, 1e-6) << c.w << "x" << c.h << " " << c.imagePoint;
        EXPECT_NEAR(mesh.v[0], c.v, 1e-6) << c.w << "x" << c.h << " " << c.imagePoint;
    }
}

// Facing is the dot of the view point itself with the vertex normal, clamped to [0, 1]. With view
// point (0, 0, 7.5), a normal with z 1 gives 7.5, clamped to 1. The normal (0.96, 0, -0.28) gives
// -2.1, clamped to 0.
TEST(FaceMeshBuild, FacingIsTheClampedDotOfViewPointAndFlippedNormal)
{
    // A large triangle facing the viewer (+z) hinged on the y axis to a small one folded by
    // the angle phi: the small triangle's free corner has the small triangle's normal
    // (-sin phi, 0, cos phi), since orientation winds both alike and the large one decides.
    struct Case {
        const char* name;
        cv::Point3f freeCorner;
        double facing;
    };
    const Case cases[] = {
        {"normal (0, 0, -1) is flipped to face the viewer", {-1, 0.5f, 0}, 1},
        {"normal (0.96, 0, -0.28) keeps its z", {-0.28f, 0.5f, -0.96f}, 0},
        {"normal (1, 0, 0) across the view", {0, 0.5f, -1}, 0},
        {"normal (0, 0, 1) facing the viewer", {1, 0.5f, 0}, 1},
    };
    for (const Case& c : cases) {
        // Vertices 0 and 1 form the hinge on the y axis. Vertex 2 is the large triangle's far
        // corner, and vertex 3 belongs only to the small triangle.
        const std::vector<cv::Point3f> points = {{0, 0, 0}, {0, 1, 0}, {-10, 0.5f, 0}, c.freeCorner};
        ObjectMesh mesh;
        ASSERT_TRUE(BuildFaceMesh(mesh, points, points, cv::Mat(10, 10, CV_8UC1), {{0, 2, 1}, {0, 1, 3}},
                                  ClearVisibility(4), {0, 0, 7.5f}));
        EXPECT_NEAR(mesh.facing[3], c.facing, 1e-6) << c.name;
        EXPECT_NEAR(mesh.facing[2], 1.0, 1e-6) << c.name;
    }

    // Single triangles facing the view point keep their winding, so every vertex normal is the
    // triangle's normal (0, 0, 1); facing is |V| times the cosine, clamped.
    struct Single {
        const char* name;
        cv::Point3f view;
        double facing;
    };
    const Single singles[] = {
        {"|V| times the cosine 0.8, not the cosine", {0, 0.3f, 0.4f}, 0.4},
        {"short view vector", {0, 0, 0.35f}, 0.35},
    };
    // The triangle sits off the origin, yet facing uses the view vector unchanged: (0, 0.3, 0.4)
    // gives 0.4. View point minus vertex would give 0.1 here.
    const cv::Point3f a(0.1f, 0.2f, 0.3f);
    for (const Single& c : singles) {
        const std::vector<cv::Point3f> points = {a, a + cv::Point3f(1, 0, 0), a + cv::Point3f(0, 1, 0)};
        ObjectMesh mesh;
        ASSERT_TRUE(
            BuildFaceMesh(mesh, points, points, cv::Mat(10, 10, CV_8UC1), {{0, 1, 2}}, ClearVisibility(3), c.view));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(mesh.facing[i], c.facing, 1e-6) << c.name;
    }
}

TEST(FaceMeshBuild, CopiesVisibilityAndZeroesNonFiniteCoordinates)
{
    const std::vector<cv::Point3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {kNaN, 0.5f, 0.25f}};
    VisibilityResult visibility = ClearVisibility(4);
    visibility.vertexOccluded[1] = true;
    visibility.vertexOccluded[3] = true;
    ObjectMesh mesh;
    ASSERT_TRUE(
        BuildFaceMesh(mesh, points, points, cv::Mat(10, 10, CV_8UC3), {{0, 1, 2}, {1, 2, 3}}, visibility, {0, 0, 5}));
    // Occluded vertices become 1 in hidden, the rest 0.
    EXPECT_EQ(mesh.hidden, (std::vector<double>{0, 1, 0, 1}));
    // Only the non-finite coordinate is zeroed; y and z of the same vertex are kept.
    EXPECT_EQ(mesh.x[3], 0.0);
    EXPECT_EQ(mesh.y[3], 0.5);
    EXPECT_EQ(mesh.z[3], 0.25);
    face_fixture::ExpectValidFaceMesh(mesh, 4, 2);

    // A view point that is not finite gives facing 0, never NaN.
    ObjectMesh unseen;
    // Vertex 3 belongs to no triangle in this call, yet it also gets 0.
    ASSERT_TRUE(BuildFaceMesh(unseen, points, points, cv::Mat(10, 10, CV_8UC3), {{0, 1, 2}}, visibility, {kNaN, 0, 5}));
    EXPECT_EQ(unseen.facing, (std::vector<double>{0, 0, 0, 0}));
}

// The whole chain on the synthetic face: a triangle table is written as the pipelines read it.
class FaceGeometryChain : public testing::Test {
protected:
    void SetUp() override
    {
        // Both faces share the one triangle table built from the first.
        convexFace_ = face_fixture::SyntheticCanonicalFace(false);
        nosedFace_ = face_fixture::SyntheticCanonicalFace(true);
        triangles_ = face_fixture::SyntheticFaceTriangles(convexFace_);
        // Fewer triangles would suggest the fixture did not build a full face table.
        ASSERT_GT(triangles_.size(), 850u);
        // The table is read from this path by BuildFaceFromLandmarks, as the pipelines do.
        tablePath_ = folder_.Write("face_mesh_triangles.txt", face_fixture::TrianglesAsText(triangles_));
    }

    face_fixture::TempFolder folder_;
    std::vector<cv::Point3f> convexFace_, nosedFace_;
    TriangleList triangles_;
    std::string tablePath_;
    // A black 1440x1080 photograph. Its size sets the divisors 1439 and 1079 of the texture
    // coordinates.
    const cv::Mat photo_ = cv::Mat(1080, 1440, CV_8UC3, cv::Scalar::all(0));
};

TEST_F(FaceGeometryChain, FrontalFaceIsWhollySeenAndMeetsTheMeshInvariants)
{
    for (const auto* face : {&convexFace_, &nosedFace_}) {
        const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(*face, Pose{0, 0, 0, 300, 720, 540, 0});
        ObjectMesh mesh;
        // A successful build writes nothing to stderr.
        testing::internal::CaptureStderr();
        const FaceGeometryResult r = BuildFaceFromLandmarks(mesh, image, photo_, tablePath_);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(r.status, FaceGeometryStatus::Built);
        EXPECT_FALSE(r.usedDelaunay);
        EXPECT_EQ(r.triangleCount, static_cast<int>(triangles_.size()));
        face_fixture::ExpectValidFaceMesh(mesh, 468, triangles_.size());
        EXPECT_EQ(r.occludedVertexCount, 0);
        for (size_t i = 0; i < 468; ++i) {
            EXPECT_EQ(mesh.hidden[i], 0.0) << i;
            EXPECT_GT(mesh.facing[i], 0.5) << i;
            // Normalised coordinates stay within 0.5 of the origin on every axis.
            EXPECT_LE(std::max({std::fabs(mesh.x[i]), std::fabs(mesh.y[i]), std::fabs(mesh.z[i])}), 0.5 + 1e-6) << i;
            // Upright in the canonical layout: the canonical frame keeps the photograph's sense
            // of left/right and up (x right, y up).
            EXPECT_NEAR(mesh.u[i], image[i].x / 1439.0, 1e-6) << i;
            EXPECT_NEAR(mesh.v[i], 1.0 - image[i].y / 1079.0, 1e-6) << i;
        }
        EXPECT_GT(mesh.y[face_mesh::kForeheadLandmark], mesh.y[face_mesh::kChinLandmark]);
        EXPECT_GT(mesh.x[face_mesh::kLeftEyeLandmark], mesh.x[face_mesh::kRightEyeLandmark]);
        EXPECT_GT(mesh.z[face_mesh::kNoseTipLandmark],
                  mesh.z[face_mesh::kForeheadLandmark]);  // nose towards the viewer
        // Triangles face outwards, towards the viewer: the winding is counter-clockwise seen from +z.
        for (size_t k = 0; k < mesh.PolygonCount(); ++k) {
            // Corner indices in the mesh count from 1.
            const int a = mesh.cornerVertex[0][k] - 1, b = mesh.cornerVertex[1][k] - 1, c = mesh.cornerVertex[2][k] - 1;
            // z of the 2D cross product; positive means counter-clockwise in x and y.
            const double nz =
                (mesh.x[b] - mesh.x[a]) * (mesh.y[c] - mesh.y[a]) - (mesh.y[b] - mesh.y[a]) * (mesh.x[c] - mesh.x[a]);
            EXPECT_GT(nz, 0.0) << "triangle " << k;
        }
    }
}

TEST_F(FaceGeometryChain, TurnedHeadHidesTheFarSide)
{
    for (double yaw : {-55.0, 50.0, 65.0}) {
        SCOPED_TRACE(testing::Message() << "yaw " << yaw);
        const Pose pose{yaw, 8, -5, 300, 720, 540, 0};
        const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(convexFace_, pose);
        ObjectMesh mesh;
        const FaceGeometryResult r = BuildFaceFromLandmarks(mesh, image, photo_, tablePath_);
        ASSERT_EQ(r.status, FaceGeometryStatus::Built);
        face_fixture::ExpectValidFaceMesh(mesh, 468, triangles_.size());

        // On a convex surface a point is seen exactly when it faces the viewer.
        const NormalizedFace normalized = Normalize(image);
        int backFacing = 0, hidden = 0;
        for (size_t i = 0; i < 468; ++i) {
            const cv::Point3f toViewer = normalized.viewPoint - normalized.points[i];
            const float cosine =
                face_fixture::CapNormal(convexFace_[i]).dot(toViewer) / static_cast<float>(cv::norm(toViewer));
            hidden += mesh.hidden[i] == 1.0 ? 1 : 0;
            // Points with cosines within 0.15 of zero are left unchecked, since either outcome is
            // allowed there.
            if (cosine < -0.15f) {
                ++backFacing;
                EXPECT_EQ(mesh.hidden[i], 1.0) << "back-facing point " << i << " not hidden, cosine " << cosine;
                EXPECT_EQ(mesh.facing[i], 0.0) << i;
            } else if (cosine > 0.15f) {
                EXPECT_EQ(mesh.hidden[i], 0.0) << "facing point " << i << " hidden, cosine " << cosine;
            }
            // The far side is the side turned away: its canonical x has the sign of the yaw.
            if (mesh.hidden[i] == 1.0) {
                EXPECT_GT(convexFace_[i].x * yaw, 0.0) << i;
            }
        }
        EXPECT_GT(backFacing, 10);
        // The reported count must match the hidden flags in the mesh.
        EXPECT_EQ(hidden, r.occludedVertexCount);
    }
}

TEST_F(FaceGeometryChain, TurnedHeadHidesTheCheekBehindTheNose)
{
    const Pose pose{45, 0, 0, 300, 720, 540, 0};
    const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(nosedFace_, pose);
    ObjectMesh mesh;
    ASSERT_EQ(BuildFaceFromLandmarks(mesh, image, photo_, tablePath_).status, FaceGeometryStatus::Built);
    face_fixture::ExpectValidFaceMesh(mesh, 468, triangles_.size());
    int shadowed = 0;
    for (size_t i = 0; i < 468; ++i) {
        const cv::Point3f& p = nosedFace_[i];
        // Points in a horizontal band beside the nose, neither on it nor far out on the cheek.
        const bool besideNose = std::fabs(p.y) < 0.08f && std::fabs(p.x) > 0.1f && std::fabs(p.x) < 0.25f;
        if (!besideNose)
            continue;
        // With yaw 45, positive x is the far side, as the previous test's sign rule says.
        if (p.x > 0)
            shadowed += mesh.hidden[i] == 1.0 ? 1 : 0;  // behind the nose
        else
            EXPECT_EQ(mesh.hidden[i], 0.0) << "near cheek point " << i;
    }
    // At least one far-side point beside the nose must be hidden.
    EXPECT_GT(shadowed, 0);
}

TEST_F(FaceGeometryChain, FailuresReportTheirStepAndLeaveTheMeshAlone)
{
    const std::vector<cv::Point3f> good = face_fixture::ProjectToImage(convexFace_, Pose{0, 0, 0, 300, 720, 540, 0});
    std::vector<cv::Point3f> nanNose = good;
    nanNose[face_mesh::kNoseTipLandmark].x = kNaN;
    struct Case {
        const char* name;
        std::vector<cv::Point3f> image;
        cv::Mat photo;
        std::string table;
        FaceGeometryStatus status;
        std::string messageEnd;
    };
    const Case cases[] = {
        {"too few landmarks", std::vector<cv::Point3f>(good.begin(), good.begin() + 467), photo_, tablePath_,
         FaceGeometryStatus::CanonicalizationFailed,
         "FaceCanonicalizer: expected at least 468 landmarks, got 467\nFace canonicalization failed.\n"},
        {"non-finite nose tip", nanNose, photo_, tablePath_, FaceGeometryStatus::NormalizationFailed,
         "Mesh normalization failed.\n"},
        {"empty photograph", good, cv::Mat(), folder_.File("missing.txt"), FaceGeometryStatus::MeshRefused, ""},
        {"empty photograph with a table", good, cv::Mat(), tablePath_, FaceGeometryStatus::MeshRefused, ""},
    };
    for (const Case& c : cases) {
        ObjectMesh mesh;
        // Pre-filled so each failure can be shown to leave the mesh untouched.
        mesh.x = {1, 2, 3};
        testing::internal::CaptureStderr();
        EXPECT_EQ(BuildFaceFromLandmarks(mesh, c.image, c.photo, c.table).status, c.status) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messageEnd) << c.name;
        EXPECT_EQ(mesh.x, (std::vector<double>{1, 2, 3})) << c.name;
        EXPECT_TRUE(mesh.hidden.empty() && mesh.cornerCount.empty()) << c.name;
    }
}

TEST_F(FaceGeometryChain, WithoutATableTheLandmarksAreTriangulated)
{
    const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(nosedFace_, Pose{10, 5, 3, 300, 720, 540, 0});
    ObjectMesh mesh;
    // A missing table makes the build triangulate the landmarks instead.
    const FaceGeometryResult r = BuildFaceFromLandmarks(mesh, image, photo_, folder_.File("missing.txt"));
    ASSERT_EQ(r.status, FaceGeometryStatus::Built);
    EXPECT_TRUE(r.usedDelaunay);
    face_fixture::ExpectValidFaceMesh(mesh, 468, static_cast<size_t>(r.triangleCount));
    // The triangle count matches DelaunayTriangles on the image landmarks within the photograph's
    // size.
    EXPECT_EQ(static_cast<size_t>(r.triangleCount), DelaunayTriangles(image, photo_.cols, photo_.rows).size());
}

TEST_F(FaceGeometryChain, IrisPointsBeyondTheFaceAreNoVerticesAndNoTableIndices)
{
    std::vector<cv::Point3f> image = face_fixture::ProjectToImage(convexFace_, Pose{0, 0, 0, 300, 720, 540, 0});
    // With the ten iris points added, the mesh still has exactly 468 vertices.
    for (int k = 0; k < 10; ++k)  // ten iris points, as the landmark model gives
        image.push_back(image[k] + cv::Point3f(1, 1, -50));
    ObjectMesh mesh;
    ASSERT_EQ(BuildFaceFromLandmarks(mesh, image, photo_, tablePath_).status, FaceGeometryStatus::Built);
    face_fixture::ExpectValidFaceMesh(mesh, 468, triangles_.size());

    // A table reaching into the iris points does not fit the 468-point face.
    const std::string irisTable =
        folder_.Write("iris_table.txt", face_fixture::TrianglesAsText(triangles_) + "0 1 470\n");
    ObjectMesh fallback;
    testing::internal::CaptureStderr();
    const FaceGeometryResult r = BuildFaceFromLandmarks(fallback, image, photo_, irisTable);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Warning: ", 0), 0u);
    ASSERT_EQ(r.status, FaceGeometryStatus::Built);
    EXPECT_TRUE(r.usedDelaunay);
    face_fixture::ExpectValidFaceMesh(fallback, 468, static_cast<size_t>(r.triangleCount));
}
