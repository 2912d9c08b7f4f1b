// The sample body model that the build makes with tessavant-make-body (obj/human.obj beside
// the programs): it reads back, carries the canonical face exactly, fits through the real
// transfer and correlation, is closed and outward-wound along the seam, reads in Assimp, and
// the tool is deterministic and keeps the model on bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/image_io.h"
#include "face/face_triangulation.h"
#include "face/image_matrix.h"
#include "face/photo_pipeline.h"
#include "fitting_test_support.h"
#include "mesh/canonical_face.h"
#include "mesh/canonical_face_data.h"
#include "mesh/face_body_fitter.h"
#include "mesh/obj_reader.h"
#include "mesh/obj_writer.h"
#include "mesh/uv_transfer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/outside_programs.h"

namespace {

namespace fs = std::filesystem;
using Vec3 = cv::Vec3d;

const std::string kBinDir = TESSAVANT_BIN_DIR;
const std::string kModelPath = kBinDir + "/obj/human.obj";
const std::string kSourceModel = "/usr/share/assimp/models/Collada/human.zae";
const char* const kAstronaut = "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png";
constexpr int kFaceVertices = kCanonicalFaceVertexCount;
constexpr int kBody = 0;
constexpr int kFace = 1;

using testsupport::RunShell;
using testsupport::ShellQuote;

// The canonical texture-coordinate table of the bin folder, read independently of the program.
void ReadUvTable(std::vector<double>& u, std::vector<double>& v)
{
    std::ifstream file(kBinDir + "/face_mesh_uvs.txt");
    file.imbue(std::locale::classic());
    double a, b;
    while (file >> a >> b) {
        u.push_back(a);
        v.push_back(b);
    }
}

Vec3 Position(const ObjectMesh& mesh, int i)
{
    return {mesh.x[size_t(i)], mesh.y[size_t(i)], mesh.z[size_t(i)]};
}

Vec3 UnitNormal(const ObjectMesh& mesh, size_t p)
{
    // Newell's normal: exact for triangles, the mean plane for a quad.
    Vec3 normal(0, 0, 0);
    const int count = mesh.cornerCount[p];
    for (int c = 0; c < count; ++c) {
        const Vec3 a = Position(mesh, mesh.cornerVertex[c][p]);
        const Vec3 b = Position(mesh, mesh.cornerVertex[(c + 1) % count][p]);
        normal += Vec3((a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]), (a[0] - b[0]) * (a[1] + b[1]));
    }
    return normal * (1.0 / cv::norm(normal));
}

Vec3 Centroid(const ObjectMesh& mesh, size_t p)
{
    Vec3 sum(0, 0, 0);
    for (int c = 0; c < mesh.cornerCount[p]; ++c)
        sum += Position(mesh, mesh.cornerVertex[c][p]);
    return sum * (1.0 / mesh.cornerCount[p]);
}

// True when polygon p uses a canonical vertex and a body vertex: a triangle of the seam.
bool IsSeam(const ObjectMesh& mesh, size_t p)
{
    bool canonical = false, body = false;
    for (int c = 0; c < mesh.cornerCount[p]; ++c) {
        (mesh.cornerVertex[c][p] < kFaceVertices ? canonical : body) = true;
    }
    return canonical && body;
}

// Directed edges (from, to) -> polygons that run along them.
std::map<std::pair<int, int>, std::vector<size_t>> DirectedEdges(const ObjectMesh& mesh)
{
    std::map<std::pair<int, int>, std::vector<size_t>> edges;
    for (size_t p = 0; p < mesh.PolygonCount(); ++p) {
        const int count = mesh.cornerCount[p];
        for (int c = 0; c < count; ++c) {
            edges[{mesh.cornerVertex[c][p], mesh.cornerVertex[(c + 1) % count][p]}].push_back(p);
        }
    }
    return edges;
}

// Whether points lie inside a closed mesh: the parity of the crossings of a ray from the point
// with the mesh's triangles (Moeller-Trumbore), quads split along their 0-2 diagonal. The
// triangles are prepared once, with their bounding boxes seen along the ray, so that a query
// tests only the triangles the ray can meet.
class InsideTest {
public:
    explicit InsideTest(const ObjectMesh& mesh)
    {
        const Vec3 up = std::abs(direction_[2]) < 0.9 ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
        across_ = direction_.cross(up);
        across_ *= 1.0 / cv::norm(across_);
        along_ = direction_.cross(across_);
        for (size_t p = 0; p < mesh.PolygonCount(); ++p) {
            for (int t = 0; t < mesh.cornerCount[p] - 2; ++t) {
                Triangle tri{Position(mesh, mesh.cornerVertex[0][p]),
                             Position(mesh, mesh.cornerVertex[t + 1][p]),
                             Position(mesh, mesh.cornerVertex[t + 2][p]),
                             {1e300, 1e300, -1e300, -1e300}};
                for (const Vec3* corner : {&tri.a, &tri.b, &tri.c}) {
                    const double s = corner->dot(across_), r = corner->dot(along_);
                    tri.box[0] = std::min(tri.box[0], s);
                    tri.box[1] = std::min(tri.box[1], r);
                    tri.box[2] = std::max(tri.box[2], s);
                    tri.box[3] = std::max(tri.box[3], r);
                }
                triangles_.push_back(tri);
            }
        }
    }

    bool Inside(const Vec3& q) const
    {
        const double s = q.dot(across_), r = q.dot(along_);
        int crossings = 0;
        for (const Triangle& tri : triangles_) {
            if (s < tri.box[0] || s > tri.box[2] || r < tri.box[1] || r > tri.box[3])
                continue;
            const Vec3 e1 = tri.b - tri.a, e2 = tri.c - tri.a;
            const Vec3 h = direction_.cross(e2);
            const double det = e1.dot(h);
            if (std::abs(det) < 1e-15)
                continue;
            const Vec3 d = q - tri.a;
            const double u = d.dot(h) / det;
            if (u < 0 || u > 1)
                continue;
            const Vec3 k = d.cross(e1);
            const double v = direction_.dot(k) / det;
            if (v < 0 || u + v > 1)
                continue;
            if (e2.dot(k) / det > 0)
                ++crossings;
        }
        return crossings % 2 == 1;
    }

private:
    struct Triangle {
        Vec3 a, b, c;
        std::array<double, 4> box;  // min across, min along, max across, max along
    };
    const Vec3 direction_ = Vec3(0.3127, 0.5531, 0.7713) * (1.0 / cv::norm(Vec3(0.3127, 0.5531, 0.7713)));
    Vec3 across_, along_;
    std::vector<Triangle> triangles_;
};

class BodyModel : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        model_ = new ObjectMesh(ReadObj(kModelPath, &error));
        readError_ = new std::string(error);
    }
    static void TearDownTestSuite()
    {
        delete model_;
        delete readError_;
        model_ = nullptr;
        readError_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_GT(model_->VertexCount(), 0u) << "no body model at " << kModelPath << " (" << *readError_
                                             << "): the build makes it (target tessavant-body-model)";
    }
    static const ObjectMesh& Model() { return *model_; }

private:
    static ObjectMesh* model_;
    static std::string* readError_;
};

ObjectMesh* BodyModel::model_ = nullptr;
std::string* BodyModel::readError_ = nullptr;

TEST_F(BodyModel, ReadsBackAsBodyAndCanonicalFaceWithTheirMaterials)
{
    const ObjectMesh& mesh = Model();
    const size_t n = mesh.VertexCount();
    EXPECT_EQ(mesh.materialNames, (std::vector<std::string>{"Body", "Face"}));
    ASSERT_EQ(mesh.y.size(), n);
    ASSERT_EQ(mesh.z.size(), n);
    ASSERT_EQ(mesh.u.size(), mesh.v.size());
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(mesh.x[i]) && std::isfinite(mesh.y[i]) && std::isfinite(mesh.z[i])) << i;
    }

    // Every polygon is a triangle or quad of material Body or Face whose corners all name a
    // vertex and a texture coordinate.
    const TriangleList table = LoadTriangles(kBinDir + "/" + kFaceTriangleFile);
    ASSERT_EQ(table.size(), 898u);
    TriangleList face;
    size_t bodyPolygons = 0;
    for (size_t p = 0; p < mesh.PolygonCount(); ++p) {
        const int count = mesh.cornerCount[p];
        ASSERT_TRUE(count == 3 || count == 4) << p;
        for (int c = 0; c < count; ++c) {
            ASSERT_GE(mesh.cornerVertex[c][p], 0) << p;
            ASSERT_LT(size_t(mesh.cornerVertex[c][p]), n) << p;
            ASSERT_GE(mesh.cornerUv[c][p], 0) << p;
            ASSERT_LT(size_t(mesh.cornerUv[c][p]), mesh.u.size()) << p;
        }
        if (mesh.material[p] == kFace) {
            ASSERT_EQ(count, 3) << p;
            face.push_back({mesh.cornerVertex[0][p], mesh.cornerVertex[1][p], mesh.cornerVertex[2][p]});
        } else {
            ASSERT_EQ(mesh.material[p], kBody) << p;
            ++bodyPolygons;
        }
    }
    // The face polygons are the consistently wound canonical triangles, corner for corner.
    EXPECT_EQ(face, table);
    // A whole body around them (the source has about 13,400 quads).
    EXPECT_GT(bodyPolygons, 10000u);

    const std::string mtl = testsupport::ReadWholeFile(fs::path(kModelPath).replace_extension(".mtl"));
    EXPECT_NE(mtl.find("newmtl Body\r\n"), std::string::npos) << mtl;
    EXPECT_NE(mtl.find("newmtl Face\r\n"), std::string::npos) << mtl;
    EXPECT_EQ(testsupport::ReadWholeFile(kModelPath).rfind("mtllib human.mtl\r\n", 0), 0u);
}

TEST_F(BodyModel, FaceVerticesAreTheCanonicalPositionsExactlyAndNoBodyVertexIsNearThem)
{
    const ObjectMesh& mesh = Model();
    const ObjectMesh posref = BuildPosRef();
    ASSERT_GE(mesh.VertexCount(), size_t(kFaceVertices));
    for (int k = 0; k < kFaceVertices; ++k) {
        EXPECT_EQ(mesh.x[size_t(k)], posref.x[size_t(k)]) << k;
        EXPECT_EQ(mesh.y[size_t(k)], posref.y[size_t(k)]) << k;
        EXPECT_EQ(mesh.z[size_t(k)], posref.z[size_t(k)]) << k;
    }
    // The transfer matches within 0.02 and the correlation takes the nearest free vertex: no
    // body vertex may come near a canonical one.
    double nearest = 1e300;
    for (size_t i = kFaceVertices; i < mesh.VertexCount(); ++i) {
        for (int k = 0; k < kFaceVertices; ++k) {
            nearest = std::min(nearest, cv::norm(Position(mesh, int(i)) - Position(posref, k)));
        }
    }
    EXPECT_GT(nearest, 0.05);
    EXPECT_GT(nearest * nearest, kUvTransferMaxSquaredDistance);
}

TEST_F(BodyModel, CorrelationMapsEveryCanonicalVertexWithRmsZero)
{
    FaceBodyFitter fitter;
    fittest::LogCatcher capture{fittest::LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CorrelateFaceToBody(Model(), BuildPosRef())) << capture.Err();
    ASSERT_EQ(fitter.faceToBody.size(), size_t(kFaceVertices));
    for (int k = 0; k < kFaceVertices; ++k)
        EXPECT_EQ(fitter.faceToBody[size_t(k)], k);
    EXPECT_NE(capture.Out().find("Median: 0  P99: 0\n"), std::string::npos) << capture.Out();
    EXPECT_NE(capture.Out().find("Correlated: 468  RMS: 0  Max: 0\n"), std::string::npos) << capture.Out();
    EXPECT_EQ(capture.Err(), "");
}

TEST_F(BodyModel, TransferGivesEveryFaceTriangleItsCanonicalUvsAndNothingElse)
{
    std::vector<double> tableU, tableV;
    ReadUvTable(tableU, tableV);
    ASSERT_EQ(tableU.size(), size_t(kFaceVertices));
    const ObjectMesh& before = Model();
    ObjectMesh body = before;
    ASSERT_TRUE(TransferFaceUvs(body, BuildPosRef(), tableU, tableV));

    size_t faceCorners = 0;
    for (size_t p = 0; p < body.PolygonCount(); ++p) {
        for (int c = 0; c < body.cornerCount[p]; ++c) {
            const int vertex = body.cornerVertex[c][p];
            const size_t uv = size_t(body.cornerUv[c][p]);
            if (body.material[p] == kFace) {
                // The model already carries the table on its face, and the transfer gives it anew.
                const size_t own = size_t(before.cornerUv[c][p]);
                EXPECT_EQ(before.u[own], tableU[size_t(vertex)]) << p;
                EXPECT_EQ(before.v[own], tableV[size_t(vertex)]) << p;
                EXPECT_GE(uv, before.u.size()) << p;
                EXPECT_EQ(body.u[uv], tableU[size_t(vertex)]) << p;
                EXPECT_EQ(body.v[uv], tableV[size_t(vertex)]) << p;
                ++faceCorners;
            } else {
                // Body and seam polygons keep the body's own coordinates.
                EXPECT_EQ(body.cornerUv[c][p], before.cornerUv[c][p]) << p;
            }
        }
    }
    EXPECT_EQ(faceCorners, 3u * 898u);
    EXPECT_EQ(body.u.size(), before.u.size() + faceCorners);
}

TEST_F(BodyModel, SurfaceIsClosedAndConsistentlyWoundAlongTheSeam)
{
    const ObjectMesh& mesh = Model();
    const auto edges = DirectedEdges(mesh);
    size_t seamEdges = 0, rimEdges = 0;
    for (const auto& [edge, owners] : edges) {
        // Every edge is shared by exactly two polygons that run along it in opposite directions.
        ASSERT_EQ(owners.size(), 1u) << "edge " << edge.first << "-" << edge.second << " runs one way twice";
        const auto twin = edges.find({edge.second, edge.first});
        ASSERT_NE(twin, edges.end()) << "edge " << edge.first << "-" << edge.second << " borders a hole";
        const bool fromFace = edge.first < kFaceVertices, toFace = edge.second < kFaceVertices;
        if (fromFace != toFace)
            ++seamEdges;
        // The face's rim: a Face triangle on one side and a Body (seam) triangle on the other.
        if (fromFace && toFace && mesh.material[owners[0]] != mesh.material[twin->second[0]]) {
            ++rimEdges;
            EXPECT_TRUE(IsSeam(mesh, mesh.material[owners[0]] == kBody ? owners[0] : twin->second[0]));
        }
    }
    EXPECT_EQ(rimEdges, 2u * 36u);  // 36 rim edges, counted once per direction
    EXPECT_GT(seamEdges, 2u * 36u);

    // Outward: the enclosed volume is positive.
    double volume6 = 0;
    for (size_t p = 0; p < mesh.PolygonCount(); ++p) {
        for (int t = 0; t < mesh.cornerCount[p] - 2; ++t) {
            volume6 +=
                Position(mesh, mesh.cornerVertex[0][p])
                    .dot(
                        Position(mesh, mesh.cornerVertex[t + 1][p]).cross(Position(mesh, mesh.cornerVertex[t + 2][p])));
        }
    }
    EXPECT_GT(volume6, 0);
}

TEST_F(BodyModel, SeamTrianglesFaceOutwardWithoutFolds)
{
    const ObjectMesh& mesh = Model();
    const auto edges = DirectedEdges(mesh);
    const InsideTest inside(mesh);
    size_t seam = 0;
    double smallestAgreement = 1;
    for (size_t p = 0; p < mesh.PolygonCount(); ++p) {
        if (!IsSeam(mesh, p))
            continue;
        ++seam;
        ASSERT_EQ(mesh.cornerCount[p], 3);
        ASSERT_EQ(mesh.material[p], kBody);
        const Vec3 a = Position(mesh, mesh.cornerVertex[0][p]);
        const Vec3 b = Position(mesh, mesh.cornerVertex[1][p]);
        const Vec3 c = Position(mesh, mesh.cornerVertex[2][p]);
        EXPECT_GT(cv::norm((b - a).cross(c - a)) / 2, 1e-3) << "degenerate seam triangle " << p;
        // No fold: the triangle turns the same way as each neighbour across its edges.
        const Vec3 normal = UnitNormal(mesh, p);
        for (int k = 0; k < 3; ++k) {
            const int from = mesh.cornerVertex[k][p], to = mesh.cornerVertex[(k + 1) % 3][p];
            const size_t neighbour = edges.at({to, from})[0];
            const double agreement = normal.dot(UnitNormal(mesh, neighbour));
            smallestAgreement = std::min(smallestAgreement, agreement);
            EXPECT_GT(agreement, 0.0) << "seam triangle " << p << " folds against polygon " << neighbour;
        }
        // Outward: just in front of the triangle is outside the body, just behind it inside.
        const double step = 1e-3;
        EXPECT_FALSE(inside.Inside(Centroid(mesh, p) + step * normal)) << "seam triangle " << p;
        EXPECT_TRUE(inside.Inside(Centroid(mesh, p) - step * normal)) << "seam triangle " << p;
    }
    EXPECT_GE(seam, 72u);
    RecordProperty("smallest_seam_normal_agreement", std::to_string(smallestAgreement));

    // Nothing of the old head is left in front of the face or cuts through it: the face is
    // outward surface too.
    for (size_t p = 0; p < mesh.PolygonCount(); ++p) {
        if (mesh.material[p] != kFace)
            continue;
        const Vec3 normal = UnitNormal(mesh, p);
        EXPECT_FALSE(inside.Inside(Centroid(mesh, p) + 1e-3 * normal)) << "face triangle " << p;
        EXPECT_TRUE(inside.Inside(Centroid(mesh, p) - 1e-3 * normal)) << "face triangle " << p;
    }
}

// The head is placed around the face at the face's size, not sunk into it or floating off it.
TEST_F(BodyModel, HeadSitsAroundTheFace)
{
    const ObjectMesh& mesh = Model();
    const ObjectMesh posref = BuildPosRef();
    double faceLeft = 1e300, faceRight = -1e300, faceBack = 1e300;
    for (int k = 0; k < kFaceVertices; ++k) {
        faceLeft = std::min(faceLeft, posref.x[size_t(k)]);
        faceRight = std::max(faceRight, posref.x[size_t(k)]);
        faceBack = std::min(faceBack, posref.z[size_t(k)]);
    }
    const double faceWidth = faceRight - faceLeft;
    const double faceHeight = posref.y[10] - posref.y[152];
    // The skull at the height of the eyes (outer corners 33 and 263), arms left aside.
    const double eyes = posref.y[33];
    double left = 1e300, right = -1e300, back = 1e300, top = -1e300;
    for (size_t i = kFaceVertices; i < mesh.VertexCount(); ++i) {
        top = std::max(top, mesh.y[i]);
        if (std::abs(mesh.y[i] - eyes) > 0.5 || std::abs(mesh.x[i]) > faceWidth)
            continue;
        left = std::min(left, mesh.x[i]);
        right = std::max(right, mesh.x[i]);
        back = std::min(back, mesh.z[i]);
    }
    EXPECT_GT(right - left, 1.0 * faceWidth);
    EXPECT_LT(right - left, 1.5 * faceWidth);
    EXPECT_GT(faceBack - back, 0.5 * faceWidth);
    EXPECT_LT(faceBack - back, 1.5 * faceWidth);
    EXPECT_GT(top - posref.y[10], 0.2 * faceHeight);
    EXPECT_LT(top - posref.y[10], 0.6 * faceHeight);
    EXPECT_NEAR(left + right, 0, 0.05 * faceWidth);

    // The seam bridges a narrow band: the face meets the head.
    for (size_t p = 0; p < mesh.PolygonCount(); ++p) {
        if (!IsSeam(mesh, p))
            continue;
        for (int c = 0; c < 3; ++c) {
            const int a = mesh.cornerVertex[c][p], b = mesh.cornerVertex[(c + 1) % 3][p];
            if ((a < kFaceVertices) == (b < kFaceVertices))
                continue;
            EXPECT_LT(cv::norm(Position(mesh, a) - Position(mesh, b)), 0.25 * faceWidth) << "seam triangle " << p;
        }
    }
}

TEST_F(BodyModel, AssimpReadsTheBodyAndTheFace)
{
    const ObjectMesh& mesh = Model();
    size_t quads = 0, triangles = 0;
    for (int count : mesh.cornerCount)
        (count == 4 ? quads : triangles)++;
    // The number after "label:" and blanks at the start of a line of `assimp info`; -1 if none.
    const auto number = [](const std::string& text, const std::string& label) -> long {
        const size_t at = text.find("\n" + label + ":");
        if (at == std::string::npos)
            return -1;
        std::istringstream rest(text.substr(at + label.size() + 2));
        rest.imbue(std::locale::classic());
        long value = -1;
        rest >> value;
        return value;
    };
    // The line of `assimp info` that describes the mesh called `name`.
    const auto meshLine = [](const std::string& text, const std::string& name) {
        const size_t at = text.find("(" + name + "): [");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };

    // As stored: one mesh per material, every polygon.
    std::string raw;
    ASSERT_EQ(RunShell("assimp info " + ShellQuote(kModelPath) + " -r", raw), 0) << raw;
    EXPECT_EQ(number(raw, "Meshes"), 2) << raw;
    EXPECT_EQ(number(raw, "Faces"), long(mesh.PolygonCount())) << raw;
    EXPECT_NE(raw.find("'Body'"), std::string::npos) << raw;
    EXPECT_NE(raw.find("'Face'"), std::string::npos) << raw;
    // vertices / bones / faces | primitive types
    EXPECT_NE(meshLine(raw, "Face").find(" / 0 / 898 | triangle]"), std::string::npos) << raw;

    // With Assimp's validation and triangulation: a quad becomes two triangles.
    std::string processed;
    ASSERT_EQ(RunShell("assimp info " + ShellQuote(kModelPath), processed), 0) << processed;
    EXPECT_EQ(number(processed, "Faces"), long(2 * quads + triangles)) << processed;
}

// Fits a face made from a real photograph into the model as the transformed-object export does:
// correlation, similarity transform, body transform, exact face.
TEST_F(BodyModel, TakesARealPhotographedFace)
{
    InitFreeImage();
    FIBITMAP* photo = FreeImage_Load(FIF_PNG, kAstronaut, 0);
    ASSERT_NE(photo, nullptr) << kAstronaut;
    cv::Mat image = FreeImageToBgr(photo);
    FreeImage_Unload(photo);
    cv::flip(image, image, 0);
    ObjectMesh face;
    PhotoPipelineSetup setup;
    std::string log;
    setup.log = [&](const LogRecord& record) { log += record.text + "\n"; };
    ASSERT_EQ(genface(face, image, setup), 0) << log;
    ASSERT_EQ(face.VertexCount(), size_t(kFaceVertices));

    const ObjectMesh posref = BuildPosRef();
    ObjectMesh body = Model();
    std::vector<double> tableU, tableV;
    ReadUvTable(tableU, tableV);
    TransferFaceUvs(body, posref, tableU, tableV);
    const PointArray target = MeshPoints(face);
    FaceBodyFitter fitter;
    fittest::LogCatcher capture{fittest::LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CorrelateFaceToBody(body, posref)) << capture.Err();
    ASSERT_TRUE(fitter.CalculateTransform(MeshPoints(posref), target)) << capture.Err();
    ASSERT_TRUE(fitter.TransformBody(body));
    ASSERT_TRUE(fitter.ApplyExactFace(body, target)) << capture.Err();
    EXPECT_EQ(capture.Err(), "");  // no scale warning, no exact-face warning
    EXPECT_NE(capture.Out().find("ApplyExactFace: verts=468 maxErr=0 worst=-1\n"), std::string::npos) << capture.Out();
    for (int k = 0; k < kFaceVertices; ++k) {
        EXPECT_EQ(body.x[size_t(k)], target[size_t(k)].x) << k;
        EXPECT_EQ(body.y[size_t(k)], target[size_t(k)].y) << k;
        EXPECT_EQ(body.z[size_t(k)], target[size_t(k)].z) << k;
    }
    // The seam stretches with the face but does not fold.
    const auto edges = DirectedEdges(body);
    for (size_t p = 0; p < body.PolygonCount(); ++p) {
        if (!IsSeam(body, p))
            continue;
        for (int k = 0; k < 3; ++k) {
            const int from = body.cornerVertex[k][p], to = body.cornerVertex[(k + 1) % 3][p];
            const size_t neighbour = edges.at({to, from})[0];
            EXPECT_GT(UnitNormal(body, p).dot(UnitNormal(body, neighbour)), 0.0)
                << "seam triangle " << p << " folds against polygon " << neighbour;
        }
    }
    // The body followed the face: the head sits around it at the face's size.
    const Vec3 forehead = Position(body, 10), chin = Position(body, 152);
    double top = -1e300;
    for (size_t i = 0; i < body.VertexCount(); ++i)
        top = std::max(top, body.y[i]);
    EXPECT_GT(top, forehead[1]);
    EXPECT_LT(top - forehead[1], cv::norm(forehead - chin));
}

// The tool run again on the package's human gives the same files byte for byte; bad input
// gives a clear message, exit status 1 and leaves the model as it was.
class BodyModelTool : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("body_model_tool_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    int Run(const std::string& source, const std::string& triangles, const std::string& out, std::string& output)
    {
        return RunShell(ShellQuote(kBinDir + "/tessavant-make-body") + " " + ShellQuote(source) + " " +
                            ShellQuote(triangles) + " " + ShellQuote(kBinDir + "/face_mesh_uvs.txt") + " " +
                            ShellQuote(out),
                        output);
    }

    fs::path dir_;
};

TEST_F(BodyModelTool, RemakesTheSameModelFromThePackage)
{
    std::string output;
    const fs::path exported = dir_ / "source.obj";
    ASSERT_EQ(RunShell("assimp export " + ShellQuote(kSourceModel) + " " + ShellQuote(exported.string()), output), 0)
        << output;
    const fs::path out = dir_ / "made" / "human.obj";
    ASSERT_EQ(Run(exported.string(), kBinDir + "/" + kFaceTriangleFile, out.string(), output), 0) << output;
    EXPECT_NE(output.find("90 seam triangles"), std::string::npos) << output;
    ASSERT_TRUE(fs::exists(kModelPath));
    EXPECT_TRUE(testsupport::ReadWholeFile(out) == testsupport::ReadWholeFile(kModelPath))
        << "the model differs from " << kModelPath;
    EXPECT_TRUE(testsupport::ReadWholeFile(dir_ / "made" / "human.mtl") ==
                testsupport::ReadWholeFile(fs::path(kModelPath).replace_extension(".mtl")));
}

TEST_F(BodyModelTool, BadInputIsRefusedAndTheModelKept)
{
    // A closed tetrahedron, wound outwards, but no body with a head; the same wound inwards;
    // one too small to enclose a volume in doubles; an open quad; a face table whose triangles
    // leave the face open in the middle.
    const fs::path tetrahedron = dir_ / "tetrahedron.obj";
    std::ofstream(tetrahedron) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    const fs::path inward = dir_ / "inward.obj";
    std::ofstream(inward) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 4 2\nf 1 3 4\nf 2 4 3\n";
    const fs::path flat = dir_ / "flat.obj";
    std::ofstream(flat) << "v 0 0 0\nv 1e-200 0 0\nv 0 1e-200 0\nv 0 0 1e-200\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    const fs::path quad = dir_ / "quad.obj";
    std::ofstream(quad) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
    const TriangleList full = LoadTriangles(kBinDir + "/" + kFaceTriangleFile);
    ASSERT_EQ(full.size(), 898u);
    const fs::path holed = dir_ / "holed_triangles.txt";
    {
        std::ofstream file(holed);
        for (size_t t = 0; t < full.size(); ++t) {
            if (t != 400)
                file << full[t][0] << " " << full[t][1] << " " << full[t][2] << "\n";
        }
    }
    std::string output;
    const fs::path exported = dir_ / "source.obj";
    ASSERT_EQ(RunShell("assimp export " + ShellQuote(kSourceModel) + " " + ShellQuote(exported.string()), output), 0)
        << output;

    struct Case {
        std::string name, source, triangles, message;
    };
    const std::string table = kBinDir + "/" + kFaceTriangleFile;
    const std::vector<Case> cases = {
        {"missing source", (dir_ / "none.obj").string(), table, "none.obj"},
        {"open surface", quad.string(), table, "the body is not closed"},
        {"no head", tetrahedron.string(), table, "the canonical face does not fit the head"},
        {"wound inwards", inward.string(), table, "the body's polygons face inwards"},
        {"no volume", flat.string(), table, "the body encloses no volume"},
        {"face with a hole", exported.string(), holed.string(), "do not form a disc with one outer rim"},
        {"no face table", exported.string(), (dir_ / "none.txt").string(), "no triangles in"},
    };
    const fs::path out = dir_ / "obj" / "human.obj";
    fs::create_directories(out.parent_path());
    std::ofstream(out) << "previous model\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.source, c.triangles, out.string(), output), 1) << output;
        EXPECT_NE(output.find("tessavant-make-body: "), std::string::npos) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(testsupport::ReadWholeFile(out), "previous model\n");
        EXPECT_FALSE(fs::exists(dir_ / "obj" / "human.mtl"));
    }
    // An output folder that cannot be made.
    EXPECT_EQ(Run(exported.string(), table, "/proc/tessavant-no-such-folder/human.obj", output), 1) << output;
    EXPECT_NE(output.find("tessavant-make-body: cannot create the folder /proc/tessavant-no-such-folder"),
              std::string::npos)
        << output;
}

}  // namespace
