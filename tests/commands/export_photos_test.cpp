// The main road on real photographs: the astronaut, Grace Hopper and the astronaut mirrored are
// matched by the real models, merged, and exported into the sample body model (obj/human.obj of
// the bin folder; a body made from the canonical face when the build has none) with all three
// as blend shapes. The four files are then opened by the programs people use: Blender imports
// the FBX (body mesh, UVs, the "Face" material with the texture file, one shape key per
// photograph) and the OBJ with its materials; Assimp reads both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "face/face_match.h"
#include "face/face_uvs.h"
#include "core/image_io.h"
#include "face/texture_blend.h"
#include "mesh/face_merge.h"
#include "mesh/obj_reader.h"
#include "mesh/obj_writer.h"
#include "commands/save_transformed_obj.h"
#include "mesh/transformed_export.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/mesh/export_test_support.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/support/json_reader.h"
#include "tests/mesh/fbx_reader.h"
#include "tests/mesh/merge_photos_support.h"
#include "tests/support/face_uv_table.h"
#include "tests/support/fixtures.h"
#include "tests/support/outside_programs.h"
#include "tests/support/recording_ui.h"
#include "tests/support/worker_threads_scope.h"

using testsupport::faceUvU;
using testsupport::faceUvV;

namespace fs = std::filesystem;
using testsupport::Json;

namespace {

constexpr int kExportSide = 256;
const std::vector<std::string> kShapeNames = {"astronaut", "grace_hopper", "astronaut_mirrored"};

// One export of the three photographs, made once for every test of the suite.
struct PhotoExport {
    fbxtest::TempDir dir;
    std::string bodyPath;
    ObjectMesh body;                // the body model as read
    ObjectMesh result;              // the merged face
    std::vector<ObjectMesh> faces;  // the images' faces after the merge
    CommandReport report;
    TransformedExportFigures figures;
    std::vector<std::string> told;
    std::vector<std::string> calls;  // every call to the ui, in order
    std::string diagnostics;         // the fitting's statistics lines
    CommandReport oneThread;         // the same export on one worker thread, before it
    TransformedExportFigures oneThreadFigures;
    std::map<std::string, std::string> oneThreadFiles;  // its files: name -> bytes
    std::vector<std::string> oneThreadCalls;
    std::string oneThreadDiagnostics;
    std::string problem;  // why the export could not be made
};

PhotoExport* gExport = nullptr;

void MakeExport(PhotoExport& e)
{
    const char* models[] = {"face_detection_short_range.onnx", "face_landmarker_Nx3x256x256.onnx", "face_mesh_uvs.txt",
                            "face_mesh_triangles.txt"};
    for (const char* m : models) {
        if (!fs::exists(m)) {
            e.problem = std::string(m) + " is not in the working folder: run tools/setup.sh models and stage it";
            return;
        }
    }
    testsupport::HaveCanonicalFaceUvs();
    const std::string grace = face_photos::GraceHopperPath();
    if (grace.empty()) {
        e.problem = "the Grace Hopper portrait is not installed (tools/setup.sh packages test)";
        return;
    }
    // The mirrored astronaut as a photograph file of its own.
    InitFreeImage();
    FIBITMAP* photo = FreeImage_Load(FIF_PNG, face_photos::kAstronaut, 0);
    if (photo == nullptr || !FreeImage_FlipHorizontal(photo)) {
        e.problem = "cannot mirror the astronaut";
        return;
    }
    const std::string mirrored = e.dir.File("astronaut_mirrored.png");
    FreeImage_Save(FIF_PNG, photo, mirrored.c_str(), 0);
    FreeImage_Unload(photo);

    std::string log;
    const MatchSetup setup =
        testsupport::CanonicalMatchSetup(kExportSide, [&](const LogRecord& r) { log += r.text + "\n"; });
    fittest::LogCatcher quiet{fittest::LogCatcher::kDiagnostics};
    mergetest::PhotoMerge merge;
    const std::string failed = mergetest::MatchAllAndMerge({face_photos::kAstronaut, grace, mirrored}, setup, merge);
    if (!failed.empty()) {
        e.problem = failed + ": " + log;
        return;
    }
    e.result = merge.result;
    for (SourceImage* image : merge.images) {
        image->blendState = 1;
        e.faces.push_back(image->face);
    }

    e.bodyPath = fs::absolute("obj/human.obj").string();
    if (!fs::exists(e.bodyPath)) {
        e.bodyPath = e.dir.File("body.obj");
        WriteObj(e.bodyPath, exporttest::MakeExportBody().mesh, "", "");
    }
    e.body = ReadObj(e.bodyPath);
    TransformedExportSettings settings;
    settings.bodyModelPaths = {e.bodyPath};
    int currentImage = kMergedResultImage;
    CommandState state{merge.images, currentImage, faceUvU, faceUvV, merge.texture, e.result};
    // One worker thread (everything one after the other), then eight (the searches and the
    // writers at the same time) into the same folder, whose files the tests read; the first
    // run's files are kept in memory.
    const fs::path out = e.dir.Path() / "out";
    for (const int threads : {1, 8}) {
        const testsupport::WorkerThreadsScope scope(threads);
        fs::remove_all(out);
        fs::create_directories(out);
        testsupport::RecordingUi exportUi;
        fittest::LogCatcher diagnostics{fittest::LogCatcher::kDiagnostics};
        (threads == 1 ? e.oneThread : e.report) = ExportTransformedObject(
            state, settings, out.string(), "head", exportUi, threads == 1 ? &e.oneThreadFigures : &e.figures);
        (threads == 1 ? e.oneThreadCalls : e.calls) = exportUi.calls;
        (threads == 1 ? e.oneThreadDiagnostics : e.diagnostics) = diagnostics.Out() + diagnostics.Err();
        e.told = exportUi.TextsTold();
        if (threads == 1) {
            for (const std::string& name : exporttest::FolderListing(out))
                e.oneThreadFiles[name] = exporttest::ReadText((out / name).string());
        }
    }
}

class ExportPhotos : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gExport = new PhotoExport;
        MakeExport(*gExport);
    }
    static void TearDownTestSuite()
    {
        delete gExport;
        gExport = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(gExport->problem.empty()) << gExport->problem;
        ASSERT_EQ(gExport->report.outcome, CommandReport::Outcome::Done) << gExport->report.message;
    }
    const PhotoExport& E() const { return *gExport; }
};

using testsupport::Strings;

TEST_F(ExportPhotos, WritesTheFourFilesWithTheMergedFaceOnTheBody)
{
    EXPECT_EQ(E().told, std::vector<std::string>{"Saved successfully."});
    EXPECT_EQ(exporttest::FolderListing(E().dir.Path() / "out"),
              (std::vector<std::string>{"FBX_head.fbx", "OBJ_head.mtl", "OBJ_head.obj", "TEX_head.exr"}));
    EXPECT_EQ(E().figures.shapeNames, kShapeNames);
    EXPECT_TRUE(E().report.warnings.empty());

    // The OBJ's face vertices are the merged face's, exactly: find them where the canonical face
    // lies on the body as read.
    std::string error;
    const ObjectMesh obj = ReadObj(E().figures.paths.obj, &error);
    ASSERT_EQ(obj.VertexCount(), E().body.VertexCount()) << error;
    FaceBodyFitter fitter;
    {
        fittest::LogCatcher quiet{fittest::LogCatcher::kDiagnostics};
        ASSERT_TRUE(fitter.CorrelateFaceToBody(E().body, BuildPosRef()));
    }
    for (size_t k = 0; k < 468; ++k) {
        const size_t b = size_t(fitter.faceToBody[k]);
        ASSERT_EQ(obj.x[b], E().result.x[k]) << k;
        ASSERT_EQ(obj.y[b], E().result.y[k]) << k;
        ASSERT_EQ(obj.z[b], E().result.z[k]) << k;
    }
    // The texture is the merged texture of the photographs, as linear float EXR.
    FIBITMAP* texture = FreeImage_Load(FIF_EXR, E().figures.paths.texture.c_str(), 0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(texture), unsigned(kExportSide));
    EXPECT_EQ(FreeImage_GetImageType(texture), FIT_RGBAF);
    FreeImage_Unload(texture);

    // The FBX read back field by field: each shape moves only face-region vertices, towards
    // its own photograph's face.
    fbxtest::File file;
    ASSERT_TRUE(fbxtest::ReadFile(E().figures.paths.fbx, file, error)) << error;
    const fbxtest::Graph g(file);
    const auto shapes = g.OfType("Geometry", "Shape");
    ASSERT_EQ(shapes.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        const auto& indexes = g.objects.at(shapes[s]).record->Find("Indexes")->props[0].ints;
        EXPECT_GT(indexes.size(), 100u) << s;
        EXPECT_LE(indexes.size(), 468u) << s;
    }
}

// The four files, the report, the ui calls and the statistics lines are the same whether the
// fitting's searches and the three writers run on eight worker threads or on one.
TEST_F(ExportPhotos, EightWorkerThreadsWriteTheSameFilesAsOne)
{
    const CommandReport& one = E().oneThread;
    const TransformedExportFigures& oneFigures = E().oneThreadFigures;
    const TransformedExportFigures& eight = E().figures;
    EXPECT_EQ(one.outcome, CommandReport::Outcome::Done) << one.message;
    EXPECT_EQ(E().oneThreadCalls, E().calls);
    EXPECT_EQ(E().oneThreadDiagnostics, E().diagnostics);
    EXPECT_NE(E().diagnostics.find("Propagated snap to "), std::string::npos) << E().diagnostics;
    EXPECT_EQ(oneFigures.propagated, eight.propagated);
    EXPECT_EQ(oneFigures.fit.correlationRms, eight.fit.correlationRms);
    EXPECT_EQ(oneFigures.faceUvsTransferred, eight.faceUvsTransferred);
    EXPECT_EQ(oneFigures.shapeNames, eight.shapeNames);
    ASSERT_EQ(E().oneThreadFiles.size(), 4u);
    for (const std::string* path : {&eight.paths.texture, &eight.paths.fbx, &eight.paths.obj, &eight.paths.mtl}) {
        const std::string name = fs::u8path(*path).filename().u8string();
        const std::string bytes = exporttest::ReadText(*path);
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(E().oneThreadFiles.count(name) != 0 && E().oneThreadFiles.at(name) == bytes) << name << " differs";
    }
}

TEST_F(ExportPhotos, BlenderImportsTheFbxWithUvsTheTexturedFaceMaterialAndOneShapeKeyPerPhotograph)
{
    REQUIRE_PROGRAM("blender");
    Json report;
    std::string log;
    ASSERT_TRUE(testsupport::BlenderReport("fbx_report.py", "FBX_REPORT", {E().figures.paths.fbx}, report, log)) << log;
    ASSERT_EQ(report["meshes"].size(), 1u) << log;
    const Json& mesh = report["meshes"][size_t{0}];
    EXPECT_EQ(mesh["name"].text, "Tessavant");
    EXPECT_EQ(mesh["vertices"].number, double(E().body.VertexCount()));
    EXPECT_EQ(mesh["polygons"].number, double(E().body.PolygonCount()));
    EXPECT_EQ(Strings(mesh["uv_layers"]), std::vector<std::string>{"UVMap"});
    EXPECT_EQ(Strings(mesh["materials"]), (std::vector<std::string>{"Body", "Face"}));
    EXPECT_EQ(Strings(mesh["textures"]["Face"]), std::vector<std::string>{E().figures.paths.texture});
    EXPECT_EQ(mesh["textures"]["Body"].size(), 0u);
    const Json& keys = mesh["shape_keys"];
    ASSERT_EQ(keys.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(keys[k]["name"].text, kShapeNames[k]);
        EXPECT_GT(keys[k]["moved"].number, 100) << k;
        EXPECT_LE(keys[k]["moved"].number, 468) << k;
        EXPECT_EQ(keys[k]["value"].number, 0.0) << k;
    }
}

TEST_F(ExportPhotos, BlenderImportsTheObjWithItsMaterialsAndTheTexture)
{
    REQUIRE_PROGRAM("blender");
    Json report;
    std::string log;
    ASSERT_TRUE(testsupport::BlenderReport("obj_report.py", "OBJ_REPORT", {E().figures.paths.obj}, report, log)) << log;
    ASSERT_EQ(report["meshes"].size(), 1u) << log;
    const Json& mesh = report["meshes"][size_t{0}];
    EXPECT_EQ(mesh["vertices"].number, double(E().body.VertexCount()));
    EXPECT_EQ(mesh["polygons"].number, double(E().body.PolygonCount()));
    EXPECT_EQ(mesh["uv_layers"].size(), 1u);
    EXPECT_EQ(Strings(mesh["materials"]), (std::vector<std::string>{"Body", "Face"}));
    EXPECT_EQ(Strings(mesh["textures"]["Face"]), std::vector<std::string>{E().figures.paths.texture});
}

TEST_F(ExportPhotos, AssimpReadsTheFbxAndTheObj)
{
    REQUIRE_PROGRAM("assimp");
    for (const std::string& path : {E().figures.paths.fbx, E().figures.paths.obj}) {
        testsupport::AssimpInfo info;
        std::map<std::string, long>& counts = info.counts;
        std::string log;
        ASSERT_TRUE(testsupport::RunAssimpInfo(path, info, log)) << path << "\n" << log;
        // Assimp splits the body by material: Body and Face.
        EXPECT_EQ(counts["Meshes"], 2) << path << "\n" << log;
        EXPECT_GE(counts["Materials"], 2) << path << "\n" << log;
        EXPECT_EQ(counts["Vertices"] > 0, true) << path;
        EXPECT_EQ(counts["Textures (embed.)"], 0) << path;
    }
}

}  // namespace
