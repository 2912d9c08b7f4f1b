// The OBJ and MTL writers: exact text, the face-line and material-group rules, texture
// references, exact round trips (random doubles, a real body model), Assimp reading our
// files, a decimal-comma locale, and failures that leave existing files alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mesh/canonical_face.h"
#include "mesh/obj_reader.h"
#include "mesh/obj_writer.h"
#include "tests/mesh/mesh_io_test_support.h"

namespace {

using namespace meshio_test;

// Writes the mesh with no textured material and no texture path, then returns the raw bytes. A
// failed write only records a non-fatal expectation, so the caller still compares whatever bytes
// the file holds.
std::string WriteAndRead(const TempDir& dir, const ObjectMesh& mesh, const std::string& name = "out.obj")
{
    std::string error;
    EXPECT_TRUE(WriteObj(dir.File(name), mesh, "", "", &error)) << error;
    return ReadBytes(dir.File(name));
}

TEST(ObjWriter, ExactTextOfABodyWithTwoMaterials)
{
    TempDir dir;
    MeshBuilder b;
    // The -0.0 keeps its sign as "v -0 3 4". 0.1 and 1e-5 show the shortest-exact form with 17
    // significant digits, and 1e17 comes out as "1e+17".
    b.V(0.5, -1, 2).V(0.1, 1e-5, 1e17).V(-0.0, 3, 4).T(0.25, 1).T(0, 0.75);
    // Texture indices are zero-based and written one-based: {0, 1, 0} becomes "/1 /2 /1". An empty
    // list gives bare vertex numbers, and a -1 gives a bare "2" with no slash. Materials 0, 1, 1
    // give one "usemtl Face" for the last two polygons.
    b.F({0, 1, 2}, {0, 1, 0}, 0).F({0, 1, 2, 1}, {}, 1).F({2, 1, 0}, {1, -1, 0}, 1);
    b.Names({"Body", "Face"});
    std::string error;
    // The library name OBJ_x.mtl comes from the OBJ path. The texture sits in the same folder, so
    // its reference is just the file name, and only the material named "Face" gets it.
    ASSERT_TRUE(WriteObj(dir.File("OBJ_x.obj"), b.mesh, "Face", dir.File("TEX_x.exr"), &error)) << error;
    // Blank lines close the vertex and texture-coordinate sections, and a blank line follows each
    // usemtl line. The mtllib line comes first.
    EXPECT_EQ(ReadBytes(dir.File("OBJ_x.obj")), Join({
                                                    "mtllib OBJ_x.mtl",
                                                    "",
                                                    "v 0.5 -1 2",
                                                    "v 0.10000000000000001 1.0000000000000001e-05 1e+17",
                                                    "v -0 3 4",
                                                    "",
                                                    "vt 0.25 1",
                                                    "vt 0 0.75",
                                                    "",
                                                    "usemtl Body",
                                                    "",
                                                    "f 1/1 2/2 3/1",
                                                    "usemtl Face",
                                                    "",
                                                    "f 1 2 3 2",
                                                    "f 3/2 2 1/1",
                                                }));
    // Every material gets the same fixed colour, shininess and illum lines with six decimals. Each
    // block ends with an empty line, and map_Kd is added only under the textured name.
    EXPECT_EQ(ReadBytes(dir.File("OBJ_x.mtl")), Join({
                                                    "newmtl Body",
                                                    "Ka 0.800000 0.800000 0.800000",
                                                    "Kd 0.800000 0.800000 0.800000",
                                                    "Ks 0.000000 0.000000 0.000000",
                                                    "Ns 10.000000",
                                                    "illum 2",
                                                    "",
                                                    "newmtl Face",
                                                    "Ka 0.800000 0.800000 0.800000",
                                                    "Kd 0.800000 0.800000 0.800000",
                                                    "Ks 0.000000 0.000000 0.000000",
                                                    "Ns 10.000000",
                                                    "illum 2",
                                                    "map_Kd TEX_x.exr",
                                                    "",
                                                }));
    // Both files must use CR LF line ends and have no byte-order mark.
    ExpectCrLfTextWithoutBom(ReadBytes(dir.File("OBJ_x.obj")), "obj");
    ExpectCrLfTextWithoutBom(ReadBytes(dir.File("OBJ_x.mtl")), "mtl");
}

// Meshes without material names: no "mtllib", no library, and the polygon section follows
// the corner rules.
TEST(ObjWriter, PolygonAndNumberRules)
{
    struct Case {
        const char* what;
        ObjectMesh mesh;
        std::vector<std::string> lines;  // the whole file
    };
    // Replaces the per-polygon material array after building, for patterns the builder calls do
    // not set.
    auto withMaterials = [](ObjectMesh m, std::vector<int> materials) {
        m.material = std::move(materials);
        return m;
    };
    // y and v have fewer entries than x and u, and z is empty. Each missing entry is written as 0,
    // giving "v 1 3 0" and "v 2 0 0".
    ObjectMesh shortArrays;
    shortArrays.x = {1, 2};
    shortArrays.y = {3};
    shortArrays.u = {0.5, 0.25};
    shortArrays.v = {0.75};
    ObjectMesh shortCorners = MeshBuilder().F({0, 1, 2}, {}).F({0, 1, 2}, {}).mesh;
    // Each corner list keeps only polygon 0's entry. Polygon 1 then has no vertex on any corner
    // and is written as "f" followed by three empty corners, "f   ".
    for (auto& list : shortCorners.cornerVertex)
        list.resize(1);                    // polygon 1 has no corners
    shortCorners.cornerVertex[2].clear();  // polygon 0 no corner 2
    ObjectMesh noUvLists = MeshBuilder().F({0, 1, 2}, {}).mesh;
    for (auto& list : noUvLists.cornerUv)
        list.clear();
    // Polygon 1 claims five corners. The expected text has no face line for it, yet its "usemtl B"
    // and the blank line after it are still written.
    ObjectMesh fiveCorners = MeshBuilder().F({0, 1, 2}, {}, 0).F({0, 1, 2}, {}, 1).mesh;
    fiveCorners.cornerCount[1] = 5;
    fiveCorners.materialNames = {"A", "B"};
    // Names exist but the material array is empty. No polygon gets a usemtl line, while mtllib and
    // out.mtl are still written because materialNames is not empty.
    ObjectMesh noMaterialArray = MeshBuilder().F({0, 1, 2}, {}).F({0, 1, 2}, {}).Names({"A"}).mesh;
    noMaterialArray.material.clear();

    // Some traced cases follow. Vertex 2147483647 is written as 2147483648, so the one-based shift
    // does not overflow. In "0 -1 0", the -1 polygon writes no usemtl and stays under A, but the
    // next polygon, back at 0, writes "usemtl A" again, because it is compared with the -1 before
    // it. A material of 7 with one name writes no usemtl, so that face comes before any group.
    const std::vector<Case> cases = {
        {"empty mesh: two empty lines", ObjectMesh(), {"", ""}},
        {"full precision",
         MeshBuilder().V(0.1, 1, 1e-5).T(1.0 / 3, -2.5e-300).mesh,
         {"v 0.10000000000000001 1 1.0000000000000001e-05", "", "vt 0.33333333333333331 -2.5e-300", ""}},
        {"shorter y, z and v arrays give 0", shortArrays, {"v 1 3 0", "v 2 0 0", "", "vt 0.5 0.75", "vt 0.25 0", ""}},
        {"corner texts",
         MeshBuilder().F({0, 1, 2}, {5, 6, 7}).F({0, 1, 2}, {}).F({0, 1, 2, 3}, {0, -1, 2, 3}).mesh,
         {"", "", "f 1/6 2/7 3/8", "f 1 2 3", "f 1/1 2 3/3 4/4"}},
        {"negative vertex indices give empty corners",
         MeshBuilder().F({-1, 1, 2}, {}).F({0, 1, -1}, {}).F({0, 1, 2, -5}, {0, 0, 0, 0}).mesh,
         {"", "", "f  2 3", "f 1 2 ", "f 1/1 2/1 3/1 "}},
        {"indices are not checked against the counts",
         MeshBuilder().F({99, 2147483646, 2147483647}, {2147483646, 0, 2147483647}).mesh,
         {"", "", "f 100/2147483647 2147483647/1 2147483648/2147483648"}},
        {"vertex lists shorter than the polygon list give empty corners", shortCorners, {"", "", "f 1 2 ", "f   "}},
        {"empty corner texture-coordinate lists", noUvLists, {"", "", "f 1 2 3"}},
        {"five corners: no face line, but its usemtl",
         fiveCorners,
         {"mtllib out.mtl", "", "", "", "usemtl A", "", "f 1 2 3", "usemtl B", ""}},
        {"materials 0 0 1 1 0",
         withMaterials(MeshBuilder()
                           .F({0, 1, 2}, {})
                           .F({0, 1, 3}, {})
                           .F({0, 1, 4}, {})
                           .F({0, 1, 5}, {})
                           .F({0, 1, 6}, {})
                           .Names({"A", "B"})
                           .mesh,
                       {0, 0, 1, 1, 0}),
         {"mtllib out.mtl", "", "", "", "usemtl A", "", "f 1 2 3", "f 1 2 4", "usemtl B", "", "f 1 2 5", "f 1 2 6",
          "usemtl A", "", "f 1 2 7"}},
        {"materials 0 -1 0: the second stays in the group of A",
         withMaterials(MeshBuilder().F({0, 1, 2}, {}).F({0, 1, 3}, {}).F({0, 1, 4}, {}).Names({"A"}).mesh, {0, -1, 0}),
         {"mtllib out.mtl", "", "", "", "usemtl A", "", "f 1 2 3", "f 1 2 4", "usemtl A", "", "f 1 2 5"}},
        {"material index past the names writes no usemtl",
         withMaterials(MeshBuilder().F({0, 1, 2}, {}).F({0, 1, 3}, {}).Names({"A"}).mesh, {7, 0}),
         {"mtllib out.mtl", "", "", "", "f 1 2 3", "usemtl A", "", "f 1 2 4"}},
        {"missing material entries count as -1", noMaterialArray, {"mtllib out.mtl", "", "", "", "f 1 2 3", "f 1 2 3"}},
    };
    // Each case gets a fresh folder, so the file count below is exact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string text = WriteAndRead(dir, c.mesh);
        EXPECT_EQ(text, Join(c.lines));
        ExpectCrLfTextWithoutBom(text, c.what);
        const bool hasLibrary = !c.mesh.materialNames.empty();
        // The library exists exactly when materialNames is not empty, even if no polygon uses a
        // material.
        EXPECT_EQ(fs::exists(dir.Path() / "out.mtl"), hasLibrary);
        // One or two entries only, so no temporary file may be left behind.
        EXPECT_EQ(FolderEntries(dir.Path()).size(), hasLibrary ? 2u : 1u);
    }
}

TEST(ObjWriter, LibraryPathBesideTheObj)
{
    // Only the last extension of the file name is replaced, even when it is upper case ("x.OBJ").
    // A dot in a folder name is ignored, and a name that is only a leading-dot name
    // ("/out/.hidden") gets ".mtl" appended.
    const std::pair<const char*, const char*> cases[] = {
        {"/out/OBJ_x.obj", "/out/OBJ_x.mtl"}, {"/out/a.b.obj", "/out/a.b.mtl"},     {"x.obj", "x.mtl"},
        {"/o.ut/file", "/o.ut/file.mtl"},     {"/out/.hidden", "/out/.hidden.mtl"}, {"rel/d/x.OBJ", "rel/d/x.mtl"},
    };
    for (const auto& [obj, mtl] : cases)
        EXPECT_EQ(MtlPathForObj(obj), mtl) << obj;
}

TEST(MtlWriter, TextureReferences)
{
    // Taken at run time, so the cases with absolute paths hold wherever the test runs.
    const std::string cwd = fs::current_path().string();
    const std::string parent = fs::current_path().parent_path().string();
    struct Case {
        std::string texture, mtl, reference;
    };
    // References are relative to the library's folder, with forward slashes. Backslashes become
    // slashes, "." and ".." are folded, case is kept, and "$HOME" and "~" stay literal. A relative
    // texture is kept as given. A relative library path is taken from the current folder: with
    // library "sub/OBJ_x.mtl" and the texture in the parent folder, the reference climbs two
    // levels to "../../TEX_x.exr". An empty texture gives an empty reference.
    const Case cases[] = {
        {"/out/TEX_x.exr", "/out/OBJ_x.mtl", "TEX_x.exr"},
        {"/out/tex/TEX_x.exr", "/out/OBJ_x.mtl", "tex/TEX_x.exr"},
        {"/other/TEX_x.exr", "/out/deep/OBJ_x.mtl", "../../other/TEX_x.exr"},
        {"/TEX_x.exr", "/out/OBJ_x.mtl", "../TEX_x.exr"},
        {"/out/./a/../TEX_x.exr", "/out/b/../OBJ_x.mtl", "TEX_x.exr"},
        {"/Out/TEX_x.exr", "/out/OBJ_x.mtl", "../Out/TEX_x.exr"},  // Linux names differ by case
        {"/out/$HOME/~/TEX_x.exr", "/out/OBJ_x.mtl", "$HOME/~/TEX_x.exr"},
        {"/out/a\\b.exr", "/out/OBJ_x.mtl", "a/b.exr"},
        {"rel\\tex/TEX_x.exr", "/out/OBJ_x.mtl", "rel/tex/TEX_x.exr"},
        {"TEX_x.exr", "/out/OBJ_x.mtl", "TEX_x.exr"},
        {cwd + "/TEX_x.exr", "OBJ_x.mtl", "TEX_x.exr"},
        {parent + "/TEX_x.exr", "sub/OBJ_x.mtl", "../../TEX_x.exr"},
        {"", "/out/OBJ_x.mtl", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MtlTextureReference(c.texture, c.mtl), c.reference) << c.texture << " for " << c.mtl;
}

TEST(MtlWriter, MapLineOnlyOnTheTexturedMaterial)
{
    TempDir dir;
    const std::string mtl = dir.File("OBJ_x.mtl");
    // Writes the library and returns one "material:reference" entry per map_Kd line, each credited
    // to the newmtl line above it. The substr(7) calls drop the seven-character prefixes "newmtl "
    // and "map_Kd ".
    auto mapLines = [&](const std::vector<std::string>& names, const std::string& textured,
                        const std::string& texture) {
        std::string error;
        EXPECT_TRUE(WriteMtl(mtl, names, textured, texture, &error)) << error;
        std::vector<std::string> found;
        std::string current;
        for (const std::string& line : CrLfLines(ReadBytes(mtl))) {
            if (line.rfind("newmtl ", 0) == 0)
                current = line.substr(7);
            if (line.rfind("map_Kd ", 0) == 0)
                found.push_back(current + ":" + line.substr(7));
        }
        return found;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(mapLines({"Body", "Face"}, "Face", dir.File("TEX_x.exr")), V{"Face:TEX_x.exr"});
    EXPECT_EQ(mapLines({"Body", "Face"}, "Face", dir.File("tex/TEX_x.exr")), V{"Face:tex/TEX_x.exr"});
    // An empty texture path writes no map_Kd line.
    EXPECT_EQ(mapLines({"Body", "Face"}, "Face", ""), V{});
    // Material names match case-sensitively, so "face" textures nothing.
    EXPECT_EQ(mapLines({"Body", "Face"}, "face", dir.File("TEX_x.exr")), V{});
    // A duplicated name gets the texture in each of its blocks.
    EXPECT_EQ(mapLines({"Face", "Body", "Face"}, "Face", "t.exr"), (V{"Face:t.exr", "Face:t.exr"}));
    EXPECT_EQ(mapLines({"Body"}, "Face", "t.exr"), V{});

    std::string error;
    // An empty name list succeeds and writes an empty file, even when a texture is given.
    ASSERT_TRUE(WriteMtl(mtl, {}, "Face", "t.exr", &error)) << error;
    EXPECT_EQ(ReadBytes(mtl), "");
}

// Random finite doubles of every magnitude come back bit for bit.
TEST(ObjWriter, RoundTripIsExact)
{
    // The fixed seed makes the random mesh the same on every run.
    std::mt19937_64 rng(7);
    // Random 64-bit patterns reinterpreted as doubles cover every exponent and sign. Infinities
    // and NaNs are drawn again, and memcpy keeps the reinterpretation well defined.
    auto anyFinite = [&] {
        for (;;) {
            const std::uint64_t bits = rng();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (std::isfinite(d))
                return d;
        }
    };
    std::uniform_int_distribution<int> index(0, 999);
    ObjectMesh mesh;
    for (int i = 0; i < 1000; ++i) {
        mesh.x.push_back(anyFinite());
        // Every third y is -0.0. Since -0.0 == 0.0, its sign is checked separately with signbit
        // below.
        mesh.y.push_back(i % 3 == 0 ? -0.0 : anyFinite());
        // The largest value, 999 × 2^-1035, is still below 2^-1022, so every z is zero or
        // subnormal.
        mesh.z.push_back(std::ldexp(double(i), -1074 + i % 40));  // subnormals
        mesh.u.push_back(anyFinite());
        // Values rounded through float, spread over 0 to 1.
        mesh.v.push_back(double(float(i) / 999.0f));
    }
    mesh.materialNames = {"Body", "Face", "Eye_brown"};
    for (int p = 0; p < 3000; ++p) {
        // Odd polygons are triangles and even ones quads. Unused fourth slots hold -1.
        const int count = p % 2 ? 3 : 4;
        mesh.cornerCount.push_back(count);
        for (int c = 0; c < 4; ++c) {
            mesh.cornerVertex[c].push_back(c < count ? index(rng) : -1);
            // Polygons with p divisible by 5 have no texture index on any corner.
            mesh.cornerUv[c].push_back(c < count && p % 5 ? index(rng) : -1);
        }
        // No material only before the first group: a polygon without one further on is
        // written into the group before it.
        mesh.material.push_back(p < 10 ? -1 : (p / 100) % 3);
    }
    TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteObj(dir.File("random.obj"), mesh, "Face", "", &error)) << error;
    const ObjectMesh back = ReadObj(dir.File("random.obj"), &error);
    ExpectMeshesEqual(back, mesh);
    for (std::size_t i = 0; i < mesh.y.size(); ++i)
        ASSERT_EQ(std::signbit(back.y[i]), std::signbit(mesh.y[i])) << i;

    // Writing what was read gives the same bytes again.
    TempDir again;
    ASSERT_TRUE(WriteObj(again.File("random.obj"), back, "Face", "", &error)) << error;
    // Compared with == so that a mismatch does not print both large files.
    EXPECT_TRUE(ReadBytes(again.File("random.obj")) == ReadBytes(dir.File("random.obj")));
    EXPECT_TRUE(ReadBytes(again.File("random.mtl")) == ReadBytes(dir.File("random.mtl")));
}

// A real body model: the MakeHuman base mesh of Debian's assimp-testmodels, exported to OBJ by
// Assimp itself, read, written and read again; Assimp then reads our file.
TEST(ObjWriter, RealBodyModelRoundTripAndAssimpReadsIt)
{
    const std::string source = "/usr/share/assimp/models/Collada/human.zae";
    // The test fails, rather than skips, when the model file is absent.
    ASSERT_TRUE(fs::exists(source)) << "install assimp-testmodels";
    TempDir dir;
    std::string output;
    ASSERT_EQ(RunShell("assimp export " + ShellQuote(source) + " " + ShellQuote(dir.File("human.obj")), output), 0)
        << output;

    std::string error;
    const ObjectMesh body = ReadObj(dir.File("human.obj"), &error);
    ASSERT_EQ(error, "");
    ExpectReadMeshInvariants(body);
    // These counts pin the model, so the face and extent checks below have known inputs.
    ASSERT_EQ(body.x.size(), 14444u);
    ASSERT_EQ(body.cornerCount.size(), 14398u);
    EXPECT_EQ(body.materialNames, (std::vector<std::string>{"DefaultSkin", "Eye_brown"}));

    // Texturing DefaultSkin with a file beside the OBJ lets the texture name be found in Assimp's
    // report.
    ASSERT_TRUE(WriteObj(dir.File("OBJ_human.obj"), body, "DefaultSkin", dir.File("TEX_human.exr"), &error)) << error;
    const ObjectMesh back = ReadObj(dir.File("OBJ_human.obj"), &error);
    ExpectMeshesEqual(back, body);
    ExpectCrLfTextWithoutBom(ReadBytes(dir.File("OBJ_human.obj")), "obj");
    ExpectCrLfTextWithoutBom(ReadBytes(dir.File("OBJ_human.mtl")), "mtl");

    ASSERT_EQ(RunShell("assimp info " + ShellQuote(dir.File("OBJ_human.obj")), output), 0) << output;
    // Assimp splits each quad into two triangles and keeps one mesh per material.
    std::size_t triangles = 0;
    // Each quad counts two triangles and every other polygon counts one.
    for (const int count : body.cornerCount)
        triangles += count == 4 ? 2 : 1;
    EXPECT_EQ(AssimpInfoField(output, "Faces"), std::to_string(triangles)) << output;
    EXPECT_EQ(AssimpInfoField(output, "Meshes"), "2") << output;
    EXPECT_EQ(AssimpInfoField(output, "Materials"), "2") << output;
    EXPECT_NE(output.find("'DefaultSkin'"), std::string::npos);
    EXPECT_NE(output.find("'Eye_brown'"), std::string::npos);
    EXPECT_NE(output.find("TEX_human.exr"), std::string::npos) << "texture reference not seen";
    char expectedMin[128];
    // Formatted with %f, the way the expected "Minimum point" field reads, from the smallest x, y
    // and z taken separately.
    std::snprintf(expectedMin, sizeof expectedMin, "(%f %f %f)", *std::min_element(body.x.begin(), body.x.end()),
                  *std::min_element(body.y.begin(), body.y.end()), *std::min_element(body.z.begin(), body.z.end()));
    EXPECT_EQ(AssimpInfoField(output, "Minimum point"), expectedMin);
}

// The canonical face, written as a zero-based mesh with its material, reads back in Assimp.
TEST(ObjWriter, CanonicalFaceReadsBackInAssimp)
{
    TempDir dir;
    const ObjectMesh face = BuildPosRef();
    std::string error, output;
    // No texture path, so no map_Kd line.
    ASSERT_TRUE(WriteObj(dir.File("posref.obj"), face, "Face", "", &error)) << error;
    ObjectMesh expected = face;
    for (auto& list : expected.cornerUv)
        list.assign(face.cornerCount.size(), -1);  // the reader says "none" per corner
    ExpectMeshesEqual(ReadObj(dir.File("posref.obj")), expected);
    ASSERT_EQ(RunShell("assimp info " + ShellQuote(dir.File("posref.obj")), output), 0) << output;
    // Expected values for this face as Assimp reports them.
    EXPECT_EQ(AssimpInfoField(output, "Faces"), "854") << output;
    EXPECT_EQ(AssimpInfoField(output, "Maximum point"), "(7.743095 8.261778 7.586580)") << output;
}

TEST(ObjWriter, DecimalCommaLocaleStillWritesPoints)
{
    // Only when this returns false does the body below run in this process.
    if (DecimalCommaLocale::RunTestInACopy())
        return;
    DecimalCommaLocale german;
    // The test fails with the reason when the decimal-comma locale cannot be made active.
    ASSERT_TRUE(german.active()) << german.reason();
    TempDir dir;
    const ObjectMesh mesh =
        MeshBuilder().V(1.5, -0.25, 1e-5).T(0.5, 0.125).F({0, 0, 0}, {0, 0, 0}, 0).Names({"Face"}).mesh;
    std::string error;
    ASSERT_TRUE(WriteObj(dir.File("x.obj"), mesh, "Face", "t.exr", &error)) << error;
    const std::string text = ReadBytes(dir.File("x.obj"));
    EXPECT_NE(text.find("v 1.5 -0.25 1.0000000000000001e-05\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("vt 0.5 0.125\r\n"), std::string::npos) << text;
    // No comma anywhere in the OBJ, which would show the locale leaking into number output.
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    // The six-decimal library numbers keep points too.
    EXPECT_NE(ReadBytes(dir.File("x.mtl")).find("Ka 0.800000 0.800000 0.800000\r\n"), std::string::npos);
    // The reader, too, takes points under this locale.
    ExpectMeshesEqual(ReadObj(dir.File("x.obj")), mesh);
}

TEST(ObjWriter, FailuresLeaveExistingFilesAlone)
{
    TempDir dir;
    const ObjectMesh mesh = MeshBuilder().V(1, 2, 3).F({0, 0, 0}, {}, 0).Names({"Body"}).mesh;
    std::string error;

    // Missing folder.
    EXPECT_FALSE(WriteObj(dir.File("missing/x.obj"), mesh, "", "", &error));
    // The library comes first: the OBJ is not written because its library could not be.
    EXPECT_EQ(error, "Could not write \"" + dir.File("missing/x.obj") +
                         "\": its material file x.mtl could not be written (the folder does not exist).");
    // An empty mesh writes no library, so the failure comes from the OBJ itself and names its
    // path.
    EXPECT_FALSE(WriteObj(dir.File("missing/y.obj"), ObjectMesh(), "", "", &error));
    EXPECT_NE(error.find(dir.File("missing/y.obj")), std::string::npos) << error;
    EXPECT_FALSE(WriteMtl(dir.File("missing/z.mtl"), {"A"}, "", "", &error));
    // A path ending in a slash names a folder and cannot be written as a file.
    EXPECT_FALSE(WriteObj(dir.Path().string() + "/", ObjectMesh(), "", "", &error));

    // The library cannot be written (a folder of its name): the OBJ stays as it was.
    WriteBytes(dir.File("body.obj"), "old obj");
    // A folder named like the library makes the library write fail.
    fs::create_directory(dir.Path() / "body.mtl");
    EXPECT_FALSE(WriteObj(dir.File("body.obj"), mesh, "", "", &error));
    EXPECT_NE(error.find("body.mtl"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(dir.File("body.obj")), "old obj");

    // Disk full while writing: the old files stay whole, no temporary file is left. The
    // library (small) is written before the OBJ (too big) fails.
    WriteBytes(dir.File("keep.obj"), "old obj");
    WriteBytes(dir.File("keep.mtl"), "old mtl");
    {
        // While this object is in scope, the test expects files past 1000 bytes to fail to write.
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(
            WriteMtl(dir.File("keep.mtl"), std::vector<std::string>(200, "AVeryLongMaterialName"), "", "", &error));
        EXPECT_NE(error.find(dir.File("keep.mtl")), std::string::npos) << error;
        EXPECT_EQ(ReadBytes(dir.File("keep.mtl")), "old mtl");
        // The one-material library fits, so it replaces keep.mtl before the large OBJ fails.
        EXPECT_FALSE(WriteObj(dir.File("keep.obj"), BuildPosRef(), "Face", "", &error));
        EXPECT_NE(error.find(dir.File("keep.obj")), std::string::npos) << error;
    }
    EXPECT_EQ(ReadBytes(dir.File("keep.obj")), "old obj");
    EXPECT_EQ(ReadBytes(dir.File("keep.mtl")).rfind("newmtl Face\r\n", 0), 0u);
    // Exactly these four names, with no temporary file and no "missing" folder.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"body.mtl", "body.obj", "keep.mtl", "keep.obj"}));

    // Writing again over existing files replaces them whole.
    EXPECT_TRUE(WriteObj(dir.File("keep.obj"), mesh, "", "", &error)) << error;
    ExpectMeshesEqual(ReadObj(dir.File("keep.obj")), mesh);
    // The mesh names only "Body", so the library now starts with that block.
    EXPECT_EQ(ReadBytes(dir.File("keep.mtl")).rfind("newmtl Body\r\n", 0), 0u);
}

}  // namespace
