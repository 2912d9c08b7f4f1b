// FbxSceneWriter: the scene it builds, read back field by field from the file it writes,
// its checks and messages, the reference-to-body map and the blend-shape arithmetic.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <tuple>

#include "mesh/canonical_face.h"
#include "mesh/fbx_scene_writer.h"
#include "mesh/obj_reader.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/mesh/fbx_reader.h"

namespace {

using fbxtest::AddVertex;

// A parse failure is recorded as a non-fatal failure and the partial File is still returned, so
// later Find calls in the caller may yield nullptr.
fbxtest::File ReadBack(const std::string& path)
{
    fbxtest::File file;
    std::string error;
    EXPECT_TRUE(fbxtest::ReadFile(path, file, error)) << error;
    return file;
}

// A written file read back with its meshes and blend-shape objects, each in file order.
struct BlendShapeObjects {
    // Members are initialised in declaration order: file before g and g before the id lists, which
    // is required because g points into file and the lists are read from g.
    explicit BlendShapeObjects(const std::string& path)
        : file(ReadBack(path)), g(file), models(g.OfType("Model", "Mesh")), geometries(g.OfType("Geometry", "Mesh")),
          deformers(g.OfType("Deformer", "BlendShape")), channels(g.OfType("Deformer", "BlendShapeChannel")),
          shapes(g.OfType("Geometry", "Shape"))
    {}
    // A copy would leave g's record pointers pointing into the source object's file.
    BlendShapeObjects(const BlendShapeObjects&) = delete;
    BlendShapeObjects& operator=(const BlendShapeObjects&) = delete;
    // Shape s's vertex indices and its deltas, three a vertex.
    const std::vector<int64_t>& Indexes(size_t s) const { return Field(s, "Indexes").ints; }
    const std::vector<double>& Deltas(size_t s) const { return Field(s, "Vertices").reals; }
    const fbxtest::Prop& Field(size_t s, const char* name) const
    {
        return g.objects.at(shapes.at(s)).record->Find(name)->props.at(0);
    }

    const fbxtest::File file;
    const fbxtest::Graph g;  // points into file
    const std::vector<int64_t> models, geometries, deformers, channels, shapes;
};

// A reference face of two points on two cube corners.
ObjectMesh TwoPointReference()
{
    ObjectMesh r;
    AddVertex(r, 1.1, 1.0, 1.0);     // nearest to cube vertex 3 (1, 1, 1)
    AddVertex(r, -1.0, -1.0, -0.9);  // nearest to cube vertex 6 (-1, -1, -1)
    return r;
}

TEST(FbxSceneWriter, CubeFileHoldsEveryFieldOfTheScene)
{
    fbxtest::TempDir dir;
    // The texture sits in a tex folder beside the output, so its expected relative name is
    // "tex/TEX_head.exr".
    std::filesystem::create_directories(dir.Path() / "tex");
    const ObjectMesh cube = fbxtest::MakeCube();
    const std::string texture = dir.File("tex/TEX_head.exr");
    FbxSceneWriter writer;
    writer.sceneName = "Head";
    writer.outputPath = dir.File("FBX_head.fbx");
    // The cube serves as both body and mapping body, and the texture goes to the material named
    // "Face".
    ASSERT_TRUE(writer.AddObject(cube, cube, "Tessavant", TwoPointReference(), texture, "Face")) << writer.lastError;
    ASSERT_TRUE(writer.Export()) << writer.lastError;
    // A successful export leaves lastError empty.
    EXPECT_TRUE(writer.lastError.empty());

    const fbxtest::File file = ReadBack(writer.outputPath);
    // 7400 is below the reader's 7500 limit, so this file uses the 32-bit record layout the reader
    // parses.
    EXPECT_EQ(file.version, 7400u);
    std::vector<std::string> topNames;
    for (const auto& r : file.top)
        topNames.push_back(r.name);
    EXPECT_EQ(topNames,
              (std::vector<std::string>{"FBXHeaderExtension", "FileId", "CreationTime", "Creator", "GlobalSettings",
                                        "Documents", "References", "Definitions", "Objects", "Connections", "Takes"}));
    const fbxtest::Record* header = file.Find("FBXHeaderExtension");
    EXPECT_EQ(header->Find("FBXHeaderVersion")->props[0].integer, 1003);
    EXPECT_EQ(header->Find("FBXVersion")->props[0].integer, 7400);
    EXPECT_EQ(header->Find("EncryptionType")->props[0].integer, 0);
    ASSERT_NE(header->Find("CreationTimeStamp"), nullptr);
    EXPECT_EQ(file.Find("FileId")->props[0].type, 'R');
    EXPECT_EQ(file.Find("FileId")->props[0].bytes.size(), 16u);

    // Axes and unit: Y up, Z front, X coord, centimetres.
    const fbxtest::Record* settings = file.Find("GlobalSettings");
    EXPECT_EQ(settings->Find("Version")->props[0].integer, 1000);
    // In each P entry checked here, props[1] is the type name and props[4] the first value.
    const std::pair<const char*, int> axes[] = {{"UpAxis", 1},        {"UpAxisSign", 1}, {"FrontAxis", 2},
                                                {"FrontAxisSign", 1}, {"CoordAxis", 0},  {"CoordAxisSign", 1},
                                                {"OriginalUpAxis", 1}};
    for (const auto& a : axes) {
        const fbxtest::Record* p = settings->P(a.first);
        ASSERT_NE(p, nullptr) << a.first;
        EXPECT_EQ(p->props[1].bytes, "int");
        EXPECT_EQ(p->props[4].type, 'I');
        EXPECT_EQ(p->props[4].integer, a.second) << a.first;
    }
    EXPECT_EQ(settings->P("UnitScaleFactor")->props[4].real, 1.0);
    EXPECT_EQ(settings->P("OriginalUnitScaleFactor")->props[4].real, 1.0);

    const fbxtest::Record* document = file.Find("Documents")->Find("Document");
    EXPECT_EQ(fbxtest::SplitObjectName(document->props[1].bytes).first, "Head");
    EXPECT_EQ(document->props[2].bytes, "Scene");
    // RootNode's id 0 is the parent named by the model's first connection.
    EXPECT_EQ(document->Find("RootNode")->props[0].integer, 0);
    EXPECT_TRUE(file.Find("Takes")->Find("Current") != nullptr);

    const fbxtest::Graph g(file);
    const auto geometries = g.OfType("Geometry", "Mesh");
    const auto models = g.OfType("Model", "Mesh");
    const auto materials = g.OfType("Material", "");
    const auto textures = g.OfType("Texture", "");
    const auto videos = g.OfType("Video", "Clip");
    ASSERT_EQ(geometries.size(), 1u);
    ASSERT_EQ(models.size(), 1u);
    ASSERT_EQ(materials.size(), 2u);
    ASSERT_EQ(textures.size(), 1u);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_TRUE(g.OfType("Deformer", "BlendShape").empty());
    // Six objects: one geometry, one model, two materials, one texture and one video; no
    // blend-shape objects, since AddBlendShape was not called.
    EXPECT_EQ(g.objects.size(), 6u);

    // Definitions count what Objects holds.
    const fbxtest::Record* definitions = file.Find("Definitions");
    std::map<std::string, int64_t> defined;
    for (const auto* t : definitions->FindAll("ObjectType"))
        defined[t->props[0].bytes] = t->Find("Count")->props[0].integer;
    // GlobalSettings is counted in Definitions although it is not one of the Objects.
    EXPECT_EQ(
        defined,
        (std::map<std::string, int64_t>{
            {"GlobalSettings", 1}, {"Geometry", 1}, {"Model", 1}, {"Material", 2}, {"Texture", 1}, {"Video", 1}}));

    // Geometry.
    const auto& geometry = *g.objects.at(geometries[0]).record;
    // The geometry takes the object name passed to AddObject.
    EXPECT_EQ(g.objects.at(geometries[0]).name, "Tessavant");
    EXPECT_EQ(geometry.Find("GeometryVersion")->props[0].integer, 124);
    std::vector<double> expectedVertices;
    for (size_t i = 0; i < cube.x.size(); ++i)
        expectedVertices.insert(expectedVertices.end(), {cube.x[i], cube.y[i], cube.z[i]});
    EXPECT_EQ(geometry.Find("Vertices")->props[0].reals, expectedVertices);
    std::vector<int64_t> polygonVertexIndex;
    std::vector<int64_t> uvIndex;
    // The cube has only quads, so the fourth corner of each polygon is stored as -index-1 to close
    // it; vertex 3, for example, becomes -4. UV indices are not negated.
    for (size_t p = 0; p < cube.PolygonCount(); ++p)
        for (int k = 0; k < 4; ++k) {
            polygonVertexIndex.push_back(k == 3 ? -cube.cornerVertex[k][p] - 1 : cube.cornerVertex[k][p]);
            uvIndex.push_back(cube.cornerUv[k][p]);
        }
    EXPECT_EQ(geometry.Find("PolygonVertexIndex")->props[0].ints, polygonVertexIndex);
    EXPECT_EQ(geometry.Find("Edges")->props[0].ints.size(), 12u);  // a cube has 12 edges
    const fbxtest::Record* uvLayer = geometry.Find("LayerElementUV");
    ASSERT_NE(uvLayer, nullptr);
    // The first property is the layer element's index, 0 for the only UV set.
    EXPECT_EQ(uvLayer->props[0].integer, 0);
    EXPECT_EQ(uvLayer->Find("Version")->props[0].integer, 101);
    EXPECT_EQ(uvLayer->Find("Name")->props[0].bytes, "UVMap");
    EXPECT_EQ(uvLayer->Find("MappingInformationType")->props[0].bytes, "ByPolygonVertex");
    EXPECT_EQ(uvLayer->Find("ReferenceInformationType")->props[0].bytes, "IndexToDirect");
    std::vector<double> uvs;
    for (size_t j = 0; j < cube.u.size(); ++j)
        uvs.insert(uvs.end(), {cube.u[j], cube.v[j]});
    EXPECT_EQ(uvLayer->Find("UV")->props[0].reals, uvs);
    EXPECT_EQ(uvLayer->Find("UVIndex")->props[0].ints, uvIndex);
    const fbxtest::Record* materialLayer = geometry.Find("LayerElementMaterial");
    ASSERT_NE(materialLayer, nullptr);
    EXPECT_EQ(materialLayer->Find("MappingInformationType")->props[0].bytes, "ByPolygon");
    EXPECT_EQ(materialLayer->Find("ReferenceInformationType")->props[0].bytes, "IndexToDirect");
    // The cube's last two polygons use material 1, Face; the other four use material 0, Body.
    EXPECT_EQ(materialLayer->Find("Materials")->props[0].ints, (std::vector<int64_t>{0, 0, 0, 0, 1, 1}));
    const fbxtest::Record* layer = geometry.Find("Layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->props[0].integer, 0);
    std::vector<std::string> layerTypes;
    for (const auto* e : layer->FindAll("LayerElement")) {
        layerTypes.push_back(e->Find("Type")->props[0].bytes);
        EXPECT_EQ(e->Find("TypedIndex")->props[0].integer, 0);
    }
    // The layer lists the material element before the UV element, each with TypedIndex 0.
    EXPECT_EQ(layerTypes, (std::vector<std::string>{"LayerElementMaterial", "LayerElementUV"}));
    EXPECT_EQ(geometry.Find("LayerElementNormal"), nullptr);

    // Model: identity transform.
    const auto& model = *g.objects.at(models[0]).record;
    EXPECT_EQ(g.objects.at(models[0]).name, "Tessavant");
    EXPECT_EQ(model.Find("Version")->props[0].integer, 232);
    // Only the first component of each vector is checked.
    EXPECT_EQ(model.P("Lcl Scaling")->props[4].real, 1.0);
    EXPECT_EQ(model.P("Lcl Translation")->props[4].real, 0.0);

    // Materials: Phong values, in order Body, Face.
    const char* materialNames[] = {"Body", "Face"};
    for (int k = 0; k < 2; ++k) {
        const auto& object = g.objects.at(materials[static_cast<size_t>(k)]);
        EXPECT_EQ(object.name, materialNames[k]);
        EXPECT_EQ(object.record->Find("ShadingModel")->props[0].bytes, "Phong");
        // props[4] to props[6] hold the three colour components.
        for (const char* colour : {"DiffuseColor", "Diffuse"})
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(object.record->P(colour)->props[4 + c].real, 0.8);
        for (const char* colour : {"SpecularColor", "Specular"})
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(object.record->P(colour)->props[4 + c].real, 0.1);
        EXPECT_EQ(object.record->P("DiffuseColor")->props[1].bytes, "Color");
        EXPECT_EQ(object.record->P("DiffuseColor")->props[3].bytes, "A");
        EXPECT_EQ(object.record->P("Shininess")->props[4].real, 20.0);
        EXPECT_EQ(object.record->P("ShininessExponent")->props[4].real, 20.0);
    }

    // Texture and its clip: referenced by path, relative to the FBX folder, not embedded.
    const auto& tex = g.objects.at(textures[0]);
    // The texture is named after its material with "_DiffuseMap" appended.
    EXPECT_EQ(tex.name, "Face_DiffuseMap");
    EXPECT_EQ(tex.record->Find("Type")->props[0].bytes, "TextureVideoClip");
    // FileName keeps the path exactly as given; RelativeFilename is relative to the FBX's folder.
    EXPECT_EQ(tex.record->Find("FileName")->props[0].bytes, texture);
    EXPECT_EQ(tex.record->Find("RelativeFilename")->props[0].bytes, "tex/TEX_head.exr");
    EXPECT_EQ(tex.record->P("UVSet")->props[4].bytes, "UVMap");
    const auto& video = g.objects.at(videos[0]);
    EXPECT_EQ(video.record->Find("Filename")->props[0].bytes, texture);
    EXPECT_EQ(video.record->Find("RelativeFilename")->props[0].bytes, "tex/TEX_head.exr");
    // No Content record, so the image bytes are not stored in the file.
    EXPECT_EQ(video.record->Find("Content"), nullptr);

    // Connections in their fixed order.
    const int64_t geometryId = geometries[0], modelId = models[0];
    ASSERT_EQ(g.links.size(), 6u);
    struct L {
        std::string kind;
        int64_t child, parent;
        std::string property;
    };
    // Expected order: model to root, geometry to model, the materials to the model in material
    // order, the texture to Face's DiffuseColor property as an "OP" link, and the video to the
    // texture.
    const L expected[] = {{"OO", modelId, 0, ""},
                          {"OO", geometryId, modelId, ""},
                          {"OO", materials[0], modelId, ""},
                          {"OO", materials[1], modelId, ""},
                          {"OP", textures[0], materials[1], "DiffuseColor"},
                          {"OO", videos[0], textures[0], ""}};
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(g.links[k].kind, expected[k].kind) << k;
        EXPECT_EQ(g.links[k].child, expected[k].child) << k;
        EXPECT_EQ(g.links[k].parent, expected[k].parent) << k;
        EXPECT_EQ(g.links[k].property, expected[k].property) << k;
    }
}

// Two writers with different output paths must produce identical bytes, so neither the header's
// time stamp nor FileId may depend on the run or on the path.
TEST(FbxSceneWriter, SameInputGivesTheSameBytes)
{
    fbxtest::TempDir dir;
    const ObjectMesh cube = fbxtest::MakeCube();
    ObjectMesh face = TwoPointReference();
    // Moving reference vertex 0 gives the blend shape a non-zero delta.
    face.x[0] = 2.0;
    std::vector<std::vector<uint8_t>> files;
    for (int run = 0; run < 2; ++run) {
        FbxSceneWriter writer;
        writer.sceneName = "Head";
        writer.outputPath = dir.File("run" + std::to_string(run) + ".fbx");
        ASSERT_TRUE(writer.AddObject(cube, cube, "Tessavant", TwoPointReference(), dir.File("TEX_a.exr"), "Face"));
        ASSERT_TRUE(writer.AddBlendShape(face, "front"));
        ASSERT_TRUE(writer.Export()) << writer.lastError;
        files.push_back(fbxtest::ReadBytes(writer.outputPath));
        // A second export of the same writer writes the same bytes again.
        ASSERT_TRUE(writer.Export()) << writer.lastError;
        EXPECT_EQ(fbxtest::ReadBytes(writer.outputPath), files.back());
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_EQ(files[0], files[1]);
}

TEST(FbxSceneWriter, ExportChecksAndUnwritablePaths)
{
    fbxtest::TempDir dir;
    const ObjectMesh cube = fbxtest::MakeCube();
    {
        FbxSceneWriter writer;
        writer.outputPath = dir.File("a.fbx");
        // A writer with no object fails before the output path is considered.
        EXPECT_FALSE(writer.Export());
        EXPECT_EQ(writer.lastError, "No scene data to export.");
    }
    FbxSceneWriter writer;
    ASSERT_TRUE(writer.AddObject(cube, cube, "Tessavant", TwoPointReference(), "", ""));
    // With a scene present, the missing path is the next check.
    EXPECT_FALSE(writer.Export());
    EXPECT_EQ(writer.lastError, "Output filename was not set.");

    // A folder that does not exist, and a target that is a folder.
    for (const std::string& target : {dir.File("missing/FBX_a.fbx"), dir.Path().string()}) {
        writer.outputPath = target;
        EXPECT_FALSE(writer.Export()) << target;
        EXPECT_NE(writer.lastError.find(target), std::string::npos) << writer.lastError;
    }
    // A read-only file (unless we run as root, which may write anyway): it stays as it was and
    // no temporary file is left.
    const std::string ro = dir.File("ro");
    std::filesystem::create_directories(ro);
    const std::string existing = ro + "/FBX_a.fbx";
    {
        std::ofstream(existing) << "old";
    }
    chmod(existing.c_str(), 0444);
    writer.outputPath = existing;
    // Root can write despite mode 0444, so the refusal is checked only for other users.
    if (geteuid() != 0) {
        EXPECT_FALSE(writer.Export());
        EXPECT_NE(writer.lastError.find("Could not write \"" + existing + "\": "), std::string::npos)
            << writer.lastError;
        // A failed export leaves the old file's contents untouched.
        EXPECT_EQ(fbxtest::ReadBytes(existing), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    // Restores write permission so the next export can replace the file and the folder can be
    // cleaned up.
    chmod(existing.c_str(), 0644);
    chmod(ro.c_str(), 0755);
    // Exactly one regular file remains, so the failed export left nothing beside the target.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(ro))
        entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u);
    // A successful export replaces the existing file and leaves nothing else behind.
    ASSERT_TRUE(writer.Export()) << writer.lastError;
    fbxtest::File file = ReadBack(existing);
    EXPECT_EQ(file.version, 7400u);
    entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(ro))
        entries += e.is_regular_file() ? 1 : 0;
    // After the replacement, the folder still holds only the target file.
    EXPECT_EQ(entries, 1u);
}

TEST(FbxSceneWriter, AddObjectChecks)
{
    const ObjectMesh cube = fbxtest::MakeCube();
    struct Case {
        const char* what;
        ObjectMesh body;
        ObjectMesh mapping;
        ObjectMesh reference;
        std::string message;
    };
    // One vertex more in the mapping body gives the count message, with the mapping count (9)
    // first and the body count (8) second.
    ObjectMesh longer = cube;
    AddVertex(longer, 5, 5, 5);
    ObjectMesh brokenUvs = cube;
    // Corner 1 of polygon 2 points at UV 99; the message AddObject reports is BuildMeshData's own.
    brokenUvs.cornerUv[1][2] = 99;
    ObjectMesh inconsistentReference = TwoPointReference();
    inconsistentReference.z.pop_back();
    ObjectMesh nanReference = TwoPointReference();
    // A NaN reference vertex has no nearest body vertex, and the message names its index, 1.
    nanReference.x[1] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"mapping body one vertex longer", cube, longer, TwoPointReference(),
         "Mapping body has 9 vertices, but export body has 8."},
        {"conversion fails", brokenUvs, brokenUvs, TwoPointReference(),
         "Mesh 'Tessavant': face 2 references invalid UV 99."},
        {"empty reference", cube, cube, ObjectMesh(), "Cannot correlate empty meshes."},
        {"inconsistent reference", cube, cube, inconsistentReference,
         "Cannot correlate meshes with inconsistent vertex arrays."},
        {"NaN reference vertex", cube, cube, nanReference, "Could not correlate source vertex 1."},
    };
    for (const Case& c : cases) {
        FbxSceneWriter writer;
        EXPECT_FALSE(writer.AddObject(c.body, c.mapping, "Tessavant", c.reference, "", "")) << c.what;
        EXPECT_EQ(writer.lastError, c.message) << c.what;
        // A failed map leaves no usable mapping: blend shapes are refused.
        EXPECT_FALSE(writer.AddBlendShape(c.reference, "x")) << c.what;
    }
    // The mapping-body check comes before anything is built.
    FbxSceneWriter writer;
    EXPECT_FALSE(writer.AddObject(cube, longer, "Tessavant", TwoPointReference(), "", ""));
    EXPECT_FALSE(writer.HasScene());
}

// Thirteen body vertices at x = 100 to 112, except vertex 7 at 1, vertex 12 at -1 and vertex 3 at
// NaN.
TEST(FbxSceneWriter, ReferenceMapTakesTheFirstOfEqualDistancesAndSharesVertices)
{
    ObjectMesh body;
    for (int i = 0; i < 13; ++i)
        AddVertex(body, 100.0 + i, 0, 0);
    body.x[7] = 1.0;
    body.x[12] = -1.0;  // vertices 7 and 12 are both at distance 1 from the origin
    // A NaN body vertex is passed over rather than failing the map, unlike a NaN reference vertex.
    body.x[3] = std::numeric_limits<double>::quiet_NaN();
    ObjectMesh reference;
    AddVertex(reference, 0, 0, 0);
    AddVertex(reference, 0.9, 0, 0);
    AddVertex(reference, 1.1, 0, 0);
    FbxSceneWriter writer;
    std::vector<int> map;
    ASSERT_TRUE(writer.MapReferenceToBody(reference, body, map)) << writer.lastError;
    // The origin ties between 7 and 12 at distance 1 and takes the first, 7; 0.9 and 1.1 are each
    // 0.1 from 7, so several reference vertices can share one body vertex.
    EXPECT_EQ(map, (std::vector<int>{7, 7, 7}));
}

TEST(FbxSceneWriter, BlendShapeChecks)
{
    FbxSceneWriter fresh;
    EXPECT_FALSE(fresh.AddBlendShape(TwoPointReference(), "a"));
    EXPECT_EQ(fresh.lastError, "AddObject() must be called before AddBlendShape().");

    // posref serves as body, mapping and reference, so the reference has 468 vertices, as the
    // message below states.
    const ObjectMesh posref = BuildPosRef();
    FbxSceneWriter writer;
    ASSERT_TRUE(writer.AddObject(posref, posref, "Tessavant", posref, "", "Face")) << writer.lastError;
    ObjectMesh short467 = posref;
    short467.x.pop_back();
    short467.y.pop_back();
    short467.z.pop_back();
    // A blend shape is compared with the reference face's vertex count, not the body's.
    EXPECT_FALSE(writer.AddBlendShape(short467, "smile"));
    EXPECT_EQ(writer.lastError, "Blend shape 'smile' has 467 vertices, but reference face has 468.");
    ObjectMesh uneven = posref;
    uneven.y.pop_back();
    // The empty mesh gets this message instead of the count message, so the array check comes
    // first.
    for (const ObjectMesh& bad : {ObjectMesh(), uneven}) {
        EXPECT_FALSE(writer.AddBlendShape(bad, "x"));
        EXPECT_EQ(writer.lastError, "Blend-shape subset has inconsistent vertex arrays.");
    }
    // Failed adds are not counted.
    EXPECT_EQ(writer.BlendShapeCount(), 0);
    // An identical shape that moves nothing is still accepted and counted, and success clears
    // lastError.
    ASSERT_TRUE(writer.AddBlendShape(posref, "same"));
    EXPECT_TRUE(writer.lastError.empty());
    EXPECT_EQ(writer.BlendShapeCount(), 1);
}

// Body vertex 0 sits at the origin; the reference face has one vertex there, and the face
// moves it to (4, 8, -12). The facing value decides how far the shape goes.
TEST(FbxSceneWriter, FacingWeightsTheMoveClampedToZeroOne)
{
    ObjectMesh body = fbxtest::MakeQuadTriangle();
    ObjectMesh reference;
    AddVertex(reference, 0, 0, 0);
    struct Case {
        const char* what;
        std::vector<double> facing;
        double w;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With the body vertex at the origin, the target is delta times weight; "quarter" gives (1, 2,
    // -3). Weights without facing are 1; otherwise they are clamped to 0 to 1, and NaN gives 0.
    const Case cases[] = {{"no facing", {}, 1.0},
                          {"quarter", {0.25}, 0.25},
                          {"above one", {1.7}, 1.0},
                          {"below zero", {-0.3}, 0.0},
                          {"NaN", {nan}, 0.0}};
    for (const Case& c : cases) {
        FbxSceneWriter writer;
        ASSERT_TRUE(writer.AddObject(body, body, "Tessavant", reference, "", ""));
        ObjectMesh face = reference;
        face.x[0] = 4;
        face.y[0] = 8;
        face.z[0] = -12;
        face.facing = c.facing;
        ASSERT_TRUE(writer.AddBlendShape(face, "s")) << c.what;
        // Scene() exposes the in-memory scene, in which the target lists every control point, five
        // here, each with w = 1.
        const fbx::Shape& shape = writer.Scene().nodes[0].blendShapes.channels[0].target;
        ASSERT_EQ(shape.points.size(), 5u);
        EXPECT_EQ(shape.points[0][0], 4 * c.w) << c.what;
        EXPECT_EQ(shape.points[0][1], 8 * c.w) << c.what;
        EXPECT_EQ(shape.points[0][2], -12 * c.w) << c.what;
        EXPECT_EQ(shape.points[0][3], 1.0) << c.what;
        // Body vertices no reference vertex maps to keep their base positions.
        for (size_t i = 1; i < 5; ++i)
            EXPECT_EQ(shape.points[i], writer.Scene().nodes[0].controlPoints[i]) << c.what;
    }
    // A face position that is not a number leaves the body vertex where it is.
    FbxSceneWriter writer;
    ASSERT_TRUE(writer.AddObject(body, body, "Tessavant", reference, "", ""));
    ObjectMesh face = reference;
    // One NaN coordinate keeps the whole vertex in place, not only its y.
    face.y[0] = nan;
    ASSERT_TRUE(writer.AddBlendShape(face, "s"));
    EXPECT_EQ(writer.Scene().nodes[0].blendShapes.channels[0].target.points[0],
              writer.Scene().nodes[0].controlPoints[0]);
}

TEST(FbxSceneWriter, SharedBodyVertexTakesTheLastReferenceVertex)
{
    ObjectMesh body = fbxtest::MakeQuadTriangle();
    ObjectMesh reference;
    AddVertex(reference, 0.1, 0, 0);   // nearest to body vertex 0
    AddVertex(reference, -0.1, 0, 0);  // nearest to body vertex 0 too
    FbxSceneWriter writer;
    ASSERT_TRUE(writer.AddObject(body, body, "Tessavant", reference, "", ""));
    // Both reference vertices are 0.1 from body vertex 0 at the origin, so both map to it.
    EXPECT_EQ(writer.ReferenceToBody(), (std::vector<int>{0, 0}));
    ObjectMesh face = reference;
    // Reference vertex 0 moves to x = 5 with facing 1; vertex 1 moves to x = 7 with facing 0.5
    // and, coming later, sets the result.
    face.x = {5, 7};
    face.facing = {1.0, 0.5};
    ASSERT_TRUE(writer.AddBlendShape(face, "s"));
    // From the base point (0, 0, 0), not from the first result: 0 + (7 - 0) * 0.5.
    EXPECT_EQ(writer.Scene().nodes[0].blendShapes.channels[0].target.points[0][0], 3.5);
}

// The canonical face as body with two blend shapes: deformer, channels, sparse deltas.
TEST(FbxSceneWriter, CanonicalFaceBlendShapesAreWrittenAsSparseDeltas)
{
    fbxtest::TempDir dir;
    const ObjectMesh posref = BuildPosRef();
    ObjectMesh smile = posref;
    // Unmoved vertices get facing 1; the lower-face ones alternate between 1 for odd indices and
    // 0.5 for even, so they move 0.5 and 0.25 in y.
    smile.facing.assign(posref.VertexCount(), 1.0);
    std::vector<int32_t> moved;
    for (size_t i = 0; i < posref.VertexCount(); ++i) {
        // moved is filled in index order, which is the order the shape's Indexes are compared in.
        if (posref.y[i] < -2.0) {  // lower face
            smile.y[i] += 0.5;
            smile.facing[i] = (i % 2) ? 1.0 : 0.5;
            moved.push_back(static_cast<int32_t>(i));
        }
    }
    ASSERT_GT(moved.size(), 20u);
    ObjectMesh wide = posref;
    // Scaling x by 1.25 gives a delta of 0.25 x, so vertices with x = 0 do not move.
    for (size_t i = 0; i < posref.VertexCount(); ++i)
        wide.x[i] *= 1.25;  // x = 0 on the midline stays

    FbxSceneWriter writer;
    writer.sceneName = "Head";
    writer.outputPath = dir.File("FBX_face.fbx");
    ASSERT_TRUE(writer.AddObject(posref, posref, "Tessavant", posref, dir.File("TEX_face.exr"), "Face"));
    ASSERT_TRUE(writer.AddBlendShape(smile, "front.smile"));
    // Unnamed shapes get channels named BlendShape plus their position among this object's shapes,
    // 1 and 2 here, while the shape geometry keeps the empty name.
    ASSERT_TRUE(writer.AddBlendShape(wide, ""));
    // A shape that moves nothing still gets its own channel and shape.
    ASSERT_TRUE(writer.AddBlendShape(posref, ""));  // moves nothing
    ASSERT_TRUE(writer.Export()) << writer.lastError;

    const BlendShapeObjects read(writer.outputPath);
    const fbxtest::Graph& g = read.g;
    const auto& [deformers, channels, shapes, geometries] =
        std::tie(read.deformers, read.channels, read.shapes, read.geometries);
    ASSERT_EQ(deformers.size(), 1u);
    ASSERT_EQ(channels.size(), 3u);
    ASSERT_EQ(shapes.size(), 3u);
    ASSERT_EQ(geometries.size(), 1u);
    EXPECT_EQ(g.objects.at(deformers[0]).name, "BodyBlendShapes");
    EXPECT_EQ(g.objects.at(deformers[0]).record->Find("Version")->props[0].integer, 100);
    const char* channelNames[] = {"front.smile", "BlendShape1", "BlendShape2"};
    const char* shapeNames[] = {"front.smile", "", ""};
    for (size_t c = 0; c < 3; ++c) {
        const auto& channel = g.objects.at(channels[c]);
        EXPECT_EQ(channel.name, channelNames[c]);
        EXPECT_EQ(channel.fbxClass, "SubDeformer");
        // Channels start at 0 percent, with a single full weight of 100.
        EXPECT_EQ(channel.record->Find("DeformPercent")->props[0].real, 0.0);
        EXPECT_EQ(channel.record->Find("FullWeights")->props[0].reals, std::vector<double>{100.0});
        EXPECT_EQ(g.objects.at(shapes[c]).name, shapeNames[c]);
        EXPECT_EQ(g.objects.at(shapes[c]).record->Find("Version")->props[0].integer, 100);
        // Connections: channel -> deformer, shape -> channel.
        EXPECT_EQ(g.ChildrenOf(channels[c]), std::vector<int64_t>{shapes[c]});
    }
    // Channels hang from the one deformer in the order they were added, and the deformer hangs
    // from the geometry.
    EXPECT_EQ(g.ChildrenOf(deformers[0]), channels);
    const std::vector<int64_t> geometryChildren = g.ChildrenOf(geometries[0]);
    EXPECT_EQ(geometryChildren, std::vector<int64_t>{deformers[0]});
    // Connection order: ..., BlendShape -> Geometry, channels -> BlendShape, shapes -> channels.
    const size_t n = g.links.size();
    ASSERT_GE(n, 7u);
    EXPECT_EQ(g.links[n - 7].child, deformers[0]);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(g.links[n - 6 + c].child, channels[c]);
        EXPECT_EQ(g.links[n - 3 + c].child, shapes[c]);
    }

    // Shape 0: exactly the moved vertices, deltas weighted by facing.
    const auto& indexes = read.Indexes(0);
    const auto& deltas = read.Deltas(0);
    ASSERT_EQ(indexes.size(), moved.size());
    ASSERT_EQ(deltas.size(), 3 * moved.size());
    // The Normals array matches the deltas in length.
    EXPECT_EQ(read.Field(0, "Normals").reals.size(), deltas.size());
    for (size_t k = 0; k < moved.size(); ++k) {
        EXPECT_EQ(indexes[k], moved[k]);
        EXPECT_EQ(deltas[3 * k], 0.0);
        // Each delta's y is 0.5 times that vertex's facing.
        EXPECT_NEAR(deltas[3 * k + 1], 0.5 * ((moved[k] % 2) ? 1.0 : 0.5), 1e-12);
        EXPECT_EQ(deltas[3 * k + 2], 0.0);
    }
    // Shape 1: every vertex off the midline moves by 0.25 x.
    size_t offMidline = 0;
    for (size_t i = 0; i < posref.VertexCount(); ++i)
        offMidline += posref.x[i] != 0.0 ? 1 : 0;
    const auto& idx1 = read.Indexes(1);
    const auto& d1 = read.Deltas(1);
    ASSERT_EQ(idx1.size(), offMidline);
    for (size_t k = 0; k < idx1.size(); ++k)
        EXPECT_NEAR(d1[3 * k], 0.25 * posref.x[static_cast<size_t>(idx1[k])], 1e-12);
    // Shape 2 moves nothing and still lists one zero delta (an empty list stops Blender).
    EXPECT_EQ(read.Indexes(2), std::vector<int64_t>{0});
    EXPECT_EQ(read.Deltas(2), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(read.Field(2, "Normals").reals, (std::vector<double>{0, 0, 0}));
}

// The writer, unlike BuildMeshData, maps out-of-range material indices to 0: with two materials,
// -1 and 2 both become 0 while polygon 4 keeps 1.
TEST(FbxSceneWriter, MaterialIndicesOutOfRangeBecomeZeroAndMissingUvsMeanNoUvLayer)
{
    fbxtest::TempDir dir;
    ObjectMesh cube = fbxtest::MakeCube();
    cube.material[0] = -1;
    cube.material[5] = 2;
    // With u and v cleared, there is no UV layer, the Layer lists only the material element, and
    // the texture names no UV set.
    cube.u.clear();
    cube.v.clear();
    FbxSceneWriter writer;
    writer.outputPath = dir.File("a.fbx");
    ASSERT_TRUE(writer.AddObject(cube, cube, "Tessavant", TwoPointReference(), dir.File("t.exr"), "Face"));
    ASSERT_TRUE(writer.Export()) << writer.lastError;
    const fbxtest::File file = ReadBack(writer.outputPath);
    const fbxtest::Graph g(file);
    const fbxtest::Record& geometry = *g.objects.at(g.OfType("Geometry", "Mesh")[0]).record;
    EXPECT_EQ(geometry.Find("LayerElementMaterial")->Find("Materials")->props[0].ints,
              (std::vector<int64_t>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(geometry.Find("LayerElementUV"), nullptr);
    const auto layerElements = geometry.Find("Layer")->FindAll("LayerElement");
    ASSERT_EQ(layerElements.size(), 1u);
    EXPECT_EQ(layerElements[0]->Find("Type")->props[0].bytes, "LayerElementMaterial");
    // The texture still refers to its file, with no UV set to name.
    const auto textures = g.OfType("Texture", "");
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(g.objects.at(textures[0]).record->P("UVSet"), nullptr);
}

TEST(FbxSceneWriter, BodyWithCornersLackingUvsExports)
{
    fbxtest::TempDir dir;
    const ObjectMesh body = fbxtest::MakeUvGapMesh();
    FbxSceneWriter writer;
    writer.outputPath = dir.File("gap.fbx");
    ASSERT_TRUE(writer.AddObject(body, body, "Tessavant", TwoPointReference(), "", "")) << writer.lastError;
    ASSERT_TRUE(writer.Export()) << writer.lastError;
    const fbxtest::File file = ReadBack(writer.outputPath);
    const fbxtest::Graph g(file);
    const fbxtest::Record* uv = g.objects.at(g.OfType("Geometry", "Mesh")[0]).record->Find("LayerElementUV");
    ASSERT_NE(uv, nullptr);
    // Five pairs from the mesh plus the appended (0, 0) pair, 12 numbers in all.
    EXPECT_EQ(uv->Find("UV")->props[0].reals, (std::vector<double>{0, 0, 0.5, 0, 0.5, 1, 0, 1, 1, 0.5, 0, 0}));
    // The triangle's two corners without UVs point to index 5, the appended pair.
    EXPECT_EQ(uv->Find("UVIndex")->props[0].ints, (std::vector<int64_t>{0, 1, 2, 3, 1, 5, 5}));
}

// A second AddObject adds a second node; blend shapes then go to it, numbered afresh.
TEST(FbxSceneWriter, SecondObjectTakesTheFollowingBlendShapes)
{
    fbxtest::TempDir dir;
    const ObjectMesh cube = fbxtest::MakeCube();
    const ObjectMesh quads = fbxtest::MakeQuadTriangle();
    ObjectMesh reference;
    // Cube vertex 3 at (1, 1, 1) is nearest at distance 1; quad-and-triangle vertex 2 at (1, 1, 0)
    // is at distance 0.
    AddVertex(reference, 1, 1, 0);
    ObjectMesh face = reference;
    face.z[0] = 3;
    FbxSceneWriter writer;
    writer.outputPath = dir.File("two.fbx");
    ASSERT_TRUE(writer.AddObject(cube, cube, "First", reference, "", ""));
    ASSERT_TRUE(writer.AddBlendShape(face, ""));
    ASSERT_TRUE(writer.AddObject(quads, quads, "Second", reference, "", ""));
    // The count restarts for each object.
    EXPECT_EQ(writer.BlendShapeCount(), 0);
    ASSERT_TRUE(writer.AddBlendShape(face, ""));
    ASSERT_TRUE(writer.Export()) << writer.lastError;

    const BlendShapeObjects read(writer.outputPath);
    const fbxtest::Graph& g = read.g;
    const auto& [models, geometries, deformers, channels, shapes] =
        std::tie(read.models, read.geometries, read.deformers, read.channels, read.shapes);
    ASSERT_EQ(models.size(), 2u);
    ASSERT_EQ(deformers.size(), 2u);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(g.objects.at(models[1]).name, "Second");
    EXPECT_EQ(g.ChildrenOf(geometries[1]), std::vector<int64_t>{deformers[1]});
    // Numbering starts again at 0 for the second node's first unnamed shape.
    EXPECT_EQ(g.objects.at(channels[1]).name, "BlendShape0");
    // The quad-and-triangle mesh's vertex 2 at (1, 1, 0) moves to z = 3.
    EXPECT_EQ(read.Indexes(1), std::vector<int64_t>{2});
    EXPECT_EQ(read.Deltas(1), (std::vector<double>{0, 0, 3}));
    // Cube vertex 3 at (1, 1, 1) moves to z = 3 in the first node's shape.
    EXPECT_EQ(read.Indexes(0), std::vector<int64_t>{3});
    // The cube delta is 3 - 1 = 2, against 3 - 0 = 3 for the second mesh.
    EXPECT_EQ(read.Deltas(0), (std::vector<double>{0, 0, 2}));
}

// A body read by the OBJ reader, whose "Body" faces carry no texture coordinates while the
// "Face" faces do, as body models often come: the export keeps every polygon.
TEST(FbxSceneWriter, ObjBodyWithUntexturedFacesExports)
{
    // OBJ indices are 1-based; the two Body faces give vertices only, while the Face triangle also
    // gives texture coordinates.
    const char* obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                      "vt 0.25 0.5\nvt 0.75 0.5\nvt 0.75 1\n"
                      "usemtl Body\nf 1 2 3 4\nf 2 5 6\n"
                      "usemtl Face\nf 2/1 6/2 3/3\n";
    ObjectMesh body;
    ParseObjText(obj, body);
    ASSERT_EQ(body.PolygonCount(), 3u);
    fbxtest::TempDir dir;
    FbxSceneWriter writer;
    writer.outputPath = dir.File("FBX_obj.fbx");
    ASSERT_TRUE(writer.AddObject(body, body, "Tessavant", TwoPointReference(), dir.File("TEX_obj.exr"), "Face"))
        << writer.lastError;
    ASSERT_TRUE(writer.Export()) << writer.lastError;
    const fbxtest::File file = ReadBack(writer.outputPath);
    const fbxtest::Graph g(file);
    const fbxtest::Record& geometry = *g.objects.at(g.OfType("Geometry", "Mesh")[0]).record;
    EXPECT_EQ(geometry.Find("PolygonVertexIndex")->props[0].ints,
              (std::vector<int64_t>{0, 1, 2, -4, 1, 4, -6, 1, 5, -3}));
    const fbxtest::Record* uv = geometry.Find("LayerElementUV");
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->Find("UV")->props[0].reals, (std::vector<double>{0.25, 0.5, 0.75, 0.5, 0.75, 1, 0, 0}));
    // The three file coordinates come first and the appended (0, 0) is index 3, used by all seven
    // Body corners.
    EXPECT_EQ(uv->Find("UVIndex")->props[0].ints, (std::vector<int64_t>{3, 3, 3, 3, 3, 3, 3, 0, 1, 2}));
    // Materials follow the usemtl order: Body is 0 and Face is 1.
    EXPECT_EQ(geometry.Find("LayerElementMaterial")->Find("Materials")->props[0].ints, (std::vector<int64_t>{0, 0, 1}));
    const auto materials = g.OfType("Material", "");
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(g.objects.at(materials[1]).name, "Face");
    const auto textures = g.OfType("Texture", "");
    ASSERT_EQ(textures.size(), 1u);
    // The texture hangs only from Face, the material matching the textured name.
    EXPECT_EQ(g.ChildrenOf(materials[1]), std::vector<int64_t>{textures[0]});
}

TEST(FbxSceneWriter, Utf8NamesAndPathsAndRelativeTexturePaths)
{
    fbxtest::TempDir dir;
    const std::string folder = dir.File("Kopf \xc3\xa9t\xc3\xa9");
    std::filesystem::create_directories(folder + "/out");
    ObjectMesh cube = fbxtest::MakeCube();
    cube.materialNames = {"K\xc3\xb6rper", "Gesicht"};
    struct Case {
        std::string texture;
        std::string relative;
    };
    // The cases cover a texture in the output folder, one in the parent folder, and a path with
    // "." and ".." parts that reduces to the output folder.
    const Case cases[] = {{folder + "/out/TEX_\xc3\xa9.exr", "TEX_\xc3\xa9.exr"},
                          {folder + "/TEX_up.exr", "../TEX_up.exr"},
                          {folder + "/out/./sub/../TEX_n.exr", "TEX_n.exr"}};
    for (const Case& c : cases) {
        FbxSceneWriter writer;
        writer.outputPath = folder + "/out/FBX_\xc3\xa9.fbx";
        // "gesicht" matches the material "Gesicht" ignoring case, and the UTF-8 object name is
        // passed through unchanged.
        ASSERT_TRUE(writer.AddObject(cube, cube, "T\xc3\xaate", TwoPointReference(), c.texture, "gesicht"));
        ASSERT_TRUE(writer.Export()) << writer.lastError;
        const fbxtest::File file = ReadBack(writer.outputPath);
        const fbxtest::Graph g(file);
        EXPECT_EQ(g.objects.at(g.OfType("Model", "Mesh")[0]).name, "T\xc3\xaate");
        EXPECT_EQ(g.objects.at(g.OfType("Material", "")[0]).name, "K\xc3\xb6rper");
        const auto& tex = *g.objects.at(g.OfType("Texture", "")[0]).record;
        // FileName keeps the path as given, "./sub/.." included, while RelativeFilename is
        // reduced.
        EXPECT_EQ(tex.Find("FileName")->props[0].bytes, c.texture);
        EXPECT_EQ(tex.Find("RelativeFilename")->props[0].bytes, c.relative);
    }
}

}  // namespace
