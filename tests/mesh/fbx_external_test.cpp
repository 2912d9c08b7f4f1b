// Our FBX files opened by the programs people use: Blender (background mode, a Python
// report script) and Assimp (its command-line tool, and its glTF export for morph targets).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "mesh/canonical_face.h"
#include "mesh/fbx_scene_writer.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/support/json_reader.h"
#include "tests/mesh/fbx_reader.h"
#include "tests/support/fixtures.h"
#include "tests/support/outside_programs.h"

namespace {

using testsupport::Json;

// Writes body (with one blend shape per face) to folder/FBX_<name>.fbx, the texture path
// being folder/tex/TEX_<name>.exr on the material "Face". Returns the FBX path.
std::string WriteFbx(const fbxtest::TempDir& dir, const std::string& name, const ObjectMesh& body,
                     const ObjectMesh& reference, const std::vector<std::pair<ObjectMesh, std::string>>& faces)
{
    // The scene writer collects one object and its blend shapes, then writes them all in Export.
    FbxSceneWriter writer;
    writer.sceneName = "Head";
    writer.outputPath = dir.File("FBX_" + name + ".fbx");
    // The tex folder is created first, so the texture path names a file inside an existing
    // directory.
    std::filesystem::create_directories(dir.Path() / "tex");
    EXPECT_TRUE(writer.AddObject(body, body, "Tessavant", reference, dir.File("tex/TEX_" + name + ".exr"), "Face"))
        << writer.lastError;
    // Blend shapes are added after AddObject and before Export, in the order given, and each one
    // is checked separately.
    for (const auto& face : faces)
        EXPECT_TRUE(writer.AddBlendShape(face.first, face.second)) << writer.lastError;
    EXPECT_TRUE(writer.Export()) << writer.lastError;
    return writer.outputPath;
}

ObjectMesh CornerReference()
{
    ObjectMesh r;
    // A reference mesh of a single vertex at (1, 1, 1).
    fbxtest::AddVertex(r, 1, 1, 1);
    return r;
}

// Runs Blender's FBX importer through tests/scripts/fbx_report.py and parses its report.
bool BlenderReport(const std::string& fbxPath, Json& report, std::string& log)
{
    // Runs the script on the FBX and passes back its report, with Blender's output in log when
    // that fails.
    return testsupport::BlenderReport("fbx_report.py", "FBX_REPORT", {fbxPath}, report, log);
}

using testsupport::Strings;

// Blender converts our Y-up centimetres into its Z-up metres: (x, y, z) -> (x, -z, y) / 100.
void ExpectBlenderPosition(const Json& position, double x, double y, double z, const std::string& what)
{
    // For example, (1, 2, 3) in centimetres should arrive as (0.01, -0.03, 0.02) in metres.
    EXPECT_NEAR(position[size_t{0}].number, x / 100.0, 1e-6) << what;
    EXPECT_NEAR(position[size_t{1}].number, -z / 100.0, 1e-6) << what;
    EXPECT_NEAR(position[size_t{2}].number, y / 100.0, 1e-6) << what;
}

TEST(FbxBlender, CubeImportsWithUvsMaterialsAndTheTextureFile)
{
    REQUIRE_PROGRAM("blender");
    fbxtest::TempDir dir;
    const ObjectMesh cube = fbxtest::MakeCube();
    const std::string path = WriteFbx(dir, "cube", cube, CornerReference(), {});
    Json report;
    std::string log;
    // The log is printed on failure, since Blender's own output is the only clue when the import
    // breaks.
    ASSERT_TRUE(BlenderReport(path, report, log)) << log;
    ASSERT_EQ(report["meshes"].size(), 1u);
    const Json& mesh = report["meshes"][size_t{0}];
    EXPECT_EQ(mesh["name"].text, "Tessavant");
    EXPECT_EQ(mesh["vertices"].number, 8);
    EXPECT_EQ(mesh["polygons"].number, 6);
    EXPECT_EQ(Strings(mesh["uv_layers"]), std::vector<std::string>{"UVMap"});
    EXPECT_EQ(Strings(mesh["materials"]), (std::vector<std::string>{"Body", "Face"}));
    // Only "Face" carries the texture. Blender reports its absolute path, the one the writer was
    // given.
    EXPECT_EQ(mesh["textures"]["Body"].size(), 0u);
    EXPECT_EQ(Strings(mesh["textures"]["Face"]), std::vector<std::string>{dir.File("tex/TEX_cube.exr")});
    EXPECT_EQ(mesh["shape_keys"].size(), 0u);
    // Vertex order must survive the import, so vertex i is compared directly with cube vertex i
    // after the axis and unit conversion.
    for (size_t i = 0; i < 8; ++i)
        ExpectBlenderPosition(mesh["positions"][i], cube.x[i], cube.y[i], cube.z[i], "vertex " + std::to_string(i));
    for (size_t p = 0; p < 6; ++p) {
        EXPECT_EQ(mesh["polygon_materials"][p].number, cube.material[p]) << p;
        for (size_t k = 0; k < 4; ++k) {
            // Each corner must keep both its vertex and its texture coordinate. The UV is looked
            // up through the corner's UV index t into the cube's u and v lists.
            EXPECT_EQ(mesh["polygon_vertices"][p][k].number, cube.cornerVertex[k][p]) << p << "/" << k;
            const Json& uv = mesh["loop_uvs"][p][k];
            const size_t t = static_cast<size_t>(cube.cornerUv[k][p]);
            EXPECT_NEAR(uv[size_t{0}].number, cube.u[t], 1e-6) << p << "/" << k;
            EXPECT_NEAR(uv[size_t{1}].number, cube.v[t], 1e-6) << p << "/" << k;
        }
    }
}

// Quad and triangle together, the triangle with two corners lacking texture coordinates.
TEST(FbxBlender, MixedPolygonsWithCornersLackingUvsImport)
{
    REQUIRE_PROGRAM("blender");
    fbxtest::TempDir dir;
    // In this mesh the triangle's corners 1 and 2 have UV index -1.
    const ObjectMesh body = fbxtest::MakeUvGapMesh();
    const std::string path = WriteFbx(dir, "gap", body, CornerReference(), {});
    Json report;
    std::string log;
    ASSERT_TRUE(BlenderReport(path, report, log)) << log;
    const Json& mesh = report["meshes"][size_t{0}];
    EXPECT_EQ(mesh["vertices"].number, 5);
    EXPECT_EQ(mesh["polygons"].number, 2);
    EXPECT_EQ(mesh["polygon_vertices"][size_t{0}].size(), 4u);
    EXPECT_EQ(mesh["polygon_vertices"][size_t{1}].size(), 3u);
    EXPECT_EQ(Strings(mesh["materials"]), std::vector<std::string>{"Skin"});
    const Json& triangle = mesh["loop_uvs"][size_t{1}];
    EXPECT_NEAR(triangle[size_t{0}][size_t{0}].number, 0.5, 1e-6);  // corner 0 keeps its UV 1 = (0.5, 0)
    for (size_t k = 1; k < 3; ++k) {
        // Corners without a texture coordinate arrive as (0, 0) in Blender's UV layer.
        EXPECT_EQ(triangle[k][size_t{0}].number, 0.0) << k;
        EXPECT_EQ(triangle[k][size_t{1}].number, 0.0) << k;
    }
}

// The canonical face as the body, with two blend shapes as the export makes them.
struct FaceShapes {
    // posref is the rest shape. front and smile start as copies of it and differ only where the
    // constructor moves them.
    ObjectMesh posref = BuildPosRef();
    ObjectMesh front, smile;
    size_t frontMoved = 0, smileMoved = 0;
    FaceShapes()
    {
        front = posref;
        smile = posref;
        // The front shape also sets facing to 1.0 for every vertex.
        front.facing.assign(posref.VertexCount(), 1.0);
        for (size_t i = 0; i < posref.VertexCount(); ++i) {
            front.z[i] += 0.3;  // every vertex comes forward
            // Only vertices below y = -2.0 move in the smile, so smileMoved counts fewer vertices
            // than frontMoved.
            if (posref.y[i] < -2.0) {
                smile.y[i] += 0.6;
                ++smileMoved;
            }
        }
        frontMoved = posref.VertexCount();
    }
};

TEST(FbxBlender, CanonicalFaceImportsWithOneShapeKeyPerBlendShape)
{
    REQUIRE_PROGRAM("blender");
    fbxtest::TempDir dir;
    const FaceShapes f;
    const std::string path = WriteFbx(dir, "face", f.posref, f.posref, {{f.front, "front"}, {f.smile, "front.smile"}});
    Json report;
    std::string log;
    ASSERT_TRUE(BlenderReport(path, report, log)) << log;
    const Json& mesh = report["meshes"][size_t{0}];
    // The canonical face has 468 vertices and 854 polygons.
    EXPECT_EQ(mesh["vertices"].number, 468);
    EXPECT_EQ(mesh["polygons"].number, 854);
    EXPECT_EQ(Strings(mesh["materials"]), std::vector<std::string>{"Face"});
    EXPECT_EQ(Strings(mesh["textures"]["Face"]), std::vector<std::string>{dir.File("tex/TEX_face.exr")});
    // The canonical face has no texture coordinates: no UV layer.
    EXPECT_EQ(mesh["uv_layers"].size(), 0u);
    const Json& keys = mesh["shape_keys"];
    ASSERT_EQ(keys.size(), 2u);
    // Shape keys keep the order and names in which the blend shapes were added, including a name
    // with a dot.
    EXPECT_EQ(keys[size_t{0}]["name"].text, "front");
    EXPECT_EQ(keys[size_t{0}]["moved"].number, f.frontMoved);
    // Shape keys are in the mesh's own units (Blender scales the object, not the mesh).
    EXPECT_NEAR(keys[size_t{0}]["largest"].number, 0.3, 1e-5);
    EXPECT_EQ(keys[size_t{1}]["name"].text, "front.smile");
    EXPECT_EQ(keys[size_t{1}]["moved"].number, f.smileMoved);
    EXPECT_NEAR(keys[size_t{1}]["largest"].number, 0.6, 1e-5);
    // Current weights stay at rest.
    EXPECT_EQ(keys[size_t{0}]["value"].number, 0.0);
}

using testsupport::AssimpInfo;
using testsupport::RunAssimpInfo;

TEST(FbxAssimp, InfoReadsMeshesMaterialsFacesAndTheTextureReference)
{
    REQUIRE_PROGRAM("assimp");
    fbxtest::TempDir dir;
    struct Case {
        const char* name;
        ObjectMesh body;
        // For example, the cube's 6 quads in two materials become 2 meshes with 12 triangles, and
        // the gap mesh's quad and triangle become 3 triangles.
        long meshes, materials, faces;  // Assimp splits meshes by material and triangulates
    };
    const Case cases[] = {{"cube", fbxtest::MakeCube(), 2, 2, 12},
                          {"gap", fbxtest::MakeUvGapMesh(), 1, 1, 3},
                          {"face", BuildPosRef(), 1, 1, 854}};
    for (const Case& c : cases) {
        const std::string path = WriteFbx(dir, c.name, c.body, CornerReference(), {});
        AssimpInfo info;
        std::string log;
        ASSERT_TRUE(RunAssimpInfo(path, info, log)) << c.name << "\n" << log;
        EXPECT_EQ(info.counts["Meshes"], c.meshes) << c.name;
        EXPECT_EQ(info.counts["Materials"], c.materials) << c.name;
        EXPECT_EQ(info.counts["Faces"], c.faces) << c.name;
        // The texture is referred to by path, never embedded.
        EXPECT_EQ(info.counts["Textures (embed.)"], 0) << c.name;
    }
    // The cube's "Face" material refers to the texture by the path relative to the FBX.
    AssimpInfo info;
    std::string log;
    // Reads the cube file written in the loop, which is the only one of the three with a texture
    // reference on a "Face" polygon.
    ASSERT_TRUE(RunAssimpInfo(dir.File("FBX_cube.fbx"), info, log));
    EXPECT_EQ(info.textureRefs, std::vector<std::string>{"tex/TEX_cube.exr"}) << log;
}

TEST(FbxAssimp, GltfExportCarriesOneMorphTargetPerBlendShape)
{
    REQUIRE_PROGRAM("assimp");
    fbxtest::TempDir dir;
    const FaceShapes f;
    const std::string path = WriteFbx(dir, "face", f.posref, f.posref, {{f.front, "front"}, {f.smile, "front.smile"}});
    const std::string gltf = dir.File("face.gltf");
    std::string log;
    // Paths are shell-quoted because the temporary folder's path is passed to the shell.
    const int code = testsupport::RunShell(
        "assimp export " + testsupport::ShellQuote(path) + " " + testsupport::ShellQuote(gltf), log);
    ASSERT_EQ(code, 0) << log;
    const std::vector<uint8_t> bytes = fbxtest::ReadBytes(gltf);
    Json doc;
    ASSERT_TRUE(testsupport::ParseJson(std::string(bytes.begin(), bytes.end()), doc)) << "unreadable glTF";
    ASSERT_EQ(doc["meshes"].size(), 1u);
    const Json& primitives = doc["meshes"][size_t{0}]["primitives"];
    // One mesh with one primitive means the whole face shares one material.
    ASSERT_EQ(primitives.size(), 1u);
    const Json& targets = primitives[size_t{0}]["targets"];
    ASSERT_EQ(targets.size(), 2u);
    // Each morph target must carry positions, one target per blend shape.
    for (size_t t = 0; t < 2; ++t)
        EXPECT_TRUE(targets[t].Has("POSITION")) << t;
}

}  // namespace
