// The transformed-object export on a body made from the canonical face: the four files and
// what they hold, the fitted and snapped positions, the questions and messages of every check,
// the overwrite question about the files really replaced, the final material library, partial
// failures and the save-dialog road.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/geometry/mesh_measures.h"
#include "face/face_uvs.h"
#include "face/texture_blend.h"
#include "mesh/canonical_face.h"
#include "mesh/obj_reader.h"
#include "mesh/obj_writer.h"
#include "commands/save_transformed_obj.h"
#include "mesh/transformed_export.h"
#include "tests/support/log_catcher.h"
#include "tests/mesh/export_test_support.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/mesh/fbx_reader.h"
#include "tests/support/face_uv_table.h"
#include "tests/support/recording_ui.h"
#include "tests/support/worker_threads_scope.h"

using testsupport::faceUvU;
using testsupport::faceUvV;

namespace fs = std::filesystem;
using testsupport::RecordingUi;
using Outcome = CommandReport::Outcome;

namespace {

class ExportCommand : public testing::Test {
public:
    void SetUp() override
    {
        // The canonical UV table of the bin folder; without it the transfer leaves the body's
        // own coordinates and the export still runs.
        testsupport::HaveCanonicalFaceUvs();
        body_ = exporttest::MakeExportBody();
        bodyPath_ = dir_.File("body.obj");
        std::string error;
        ASSERT_TRUE(WriteObj(bodyPath_, body_.mesh, "", "", &error)) << error;
        bodyPaths_ = {bodyPath_};
        result_ = exporttest::MakeMergedFace(exporttest::ExampleSimilarity());
        texture_ = exporttest::MakeTexture();
        out_ = dir_.Path() / "out";
        fs::create_directories(out_);
        merged_ = texture_;
        settings_.log = [this](const LogRecord& r) { log_.push_back(r); };
    }
    void TearDown() override { FreeImage_Unload(texture_); }

    Outcome Export(const std::string& base = "head")
    {
        fittest::LogCatcher quiet{fittest::LogCatcher::kDiagnostics};  // the fitting's statistics
        const Outcome outcome = ExportInto(out_.string(), base);
        diagnostics_ << quiet.Out();
        return outcome;
    }
    // ExportTransformedObject on the fixture's state, with bodyPaths_ as the body models.
    Outcome ExportInto(const std::string& folder, const std::string& base)
    {
        settings_.bodyModelPaths = bodyPaths_;
        CommandState state{images_, currentImage_, faceUvU, faceUvV, merged_, result_};
        report_ = ExportTransformedObject(state, settings_, folder, base, ui_, &figures_);
        return report_.outcome;
    }
    // The whole command (save dialog, then the export) on the fixture's state.
    void Save()
    {
        settings_.bodyModelPaths = bodyPaths_;
        CommandState state{images_, currentImage_, faceUvU, faceUvV, merged_, result_};
        report_ = SaveTransformedObj(state, settings_, ui_, &figures_);
    }
    std::vector<std::string> OutFiles() const { return exporttest::FolderListing(out_); }

    // Public: the table rows of the checks change them.
    fittest::TempFolder dir_;
    exporttest::ExportBody body_;
    std::string bodyPath_;
    std::vector<std::string> bodyPaths_;
    ObjectMesh result_;
    FIBITMAP* texture_ = nullptr;
    fs::path out_;
    std::vector<SourceImage*> images_;
    FIBITMAP* merged_ = nullptr;  // the state's merged texture
    int currentImage_ = kMergedResultImage;
    TransformedExportSettings settings_;
    RecordingUi ui_;
    CommandReport report_;
    TransformedExportFigures figures_;
    std::vector<LogRecord> log_;
    std::ostringstream diagnostics_;  // the statistics lines of the exports
};

const std::vector<std::string> kHeadFiles = {"FBX_head.fbx", "OBJ_head.mtl", "OBJ_head.obj", "TEX_head.exr"};

TEST_F(ExportCommand, WritesFourFilesWithTheFaceSnappedAndNearbyVerticesCarriedAlong)
{
    SourceImage front;
    front.path = "/photos/front.jpg";
    front.face = result_;
    front.blendState = 1;
    images_ = {&front};
    ASSERT_EQ(Export(), Outcome::Done) << report_.message;
    ASSERT_EQ(ui_.told.size(), 1u);
    EXPECT_EQ(ui_.told[0].text, "Saved successfully.");
    EXPECT_EQ(ui_.told[0].caption, "Message");
    EXPECT_EQ(ui_.told[0].severity, CommandUi::Severity::Information);
    EXPECT_TRUE(ui_.asked.empty()) << "nothing was there to replace";
    EXPECT_EQ(OutFiles(), kHeadFiles) << "no temporary file left";
    // The progress of the four stages, then the end, before the message.
    EXPECT_EQ(ui_.calls, (std::vector<std::string>{
                             "progress 0/4 Fitting the face into the body model", "progress 1/4 Writing the texture",
                             "progress 2/4 Writing the FBX file", "progress 3/4 Writing the OBJ and MTL files",
                             "progress 4/4 ", "tell Saved successfully."}));

    // The OBJ: face vertices exactly on the merged face, the near vertices moved rigidly with
    // their canonical vertex, the shell transformed by the fitted similarity.
    std::string error;
    const ObjectMesh obj = ReadObj(figures_.paths.obj, &error);
    ASSERT_EQ(obj.VertexCount(), body_.mesh.VertexCount()) << error;
    for (size_t k = 0; k < 468; ++k) {
        const size_t b = size_t(body_.bodyOfPosref[k]);
        ASSERT_EQ(obj.x[b], result_.x[k]) << k;
        ASSERT_EQ(obj.y[b], result_.y[k]) << k;
        ASSERT_EQ(obj.z[b], result_.z[k]) << k;
    }
    EXPECT_EQ(figures_.propagated, int(body_.nearVertices.size()));
    EXPECT_NE(diagnostics_.str().find("Propagated snap to 4 nearby vertices (tolerance="), std::string::npos)
        << diagnostics_.str();
    // The report keeps the fitting's numbers.
    EXPECT_EQ(figures_.fit.bodyVertices, body_.mesh.VertexCount());
    EXPECT_EQ(figures_.fit.correlated, 468u);
    EXPECT_EQ(figures_.fit.exactVertices, 468u);
    EXPECT_FALSE(figures_.fit.scaleOff);
    const fittest::KnownSimilarity& s = exporttest::ExampleSimilarity();
    const cv::Vec3d offset = s.scale * (s.Rotation() * cv::Vec3d(exporttest::kNearOffset, 0, 0));
    for (size_t n = 0; n < body_.nearVertices.size(); ++n) {
        const size_t v = size_t(body_.nearVertices[n]), k = size_t(body_.nearOf[n]);
        EXPECT_NEAR(obj.x[v], result_.x[k] + offset[0], 1e-5) << n;
        EXPECT_NEAR(obj.y[v], result_.y[k] + offset[1], 1e-5) << n;
        EXPECT_NEAR(obj.z[v], result_.z[k] + offset[2], 1e-5) << n;
    }
    // A shell vertex: the similarity of the fit (the merged face is the canonical face under s,
    // up to the small wobble).
    const size_t shell = 468;
    const cv::Point3d expected = s.Apply({body_.mesh.x[shell], body_.mesh.y[shell], body_.mesh.z[shell]});
    EXPECT_NEAR(obj.x[shell], expected.x, 0.01);
    EXPECT_NEAR(obj.y[shell], expected.y, 0.01);
    EXPECT_NEAR(obj.z[shell], expected.z, 0.01);
    // The face triangles carry the canonical texture coordinates.
    ASSERT_EQ(faceUvU.size(), 468u) << "stage face_mesh_uvs.txt in the bin folder";
    const size_t face0 = 0;  // polygon 0 is a canonical triangle
    const int t0 = obj.cornerUv[0][face0];
    ASSERT_GE(t0, 0);
    const ObjectMesh posref = BuildPosRef();
    const size_t k0 = size_t(posref.cornerVertex[0][face0]);
    EXPECT_EQ(obj.u[size_t(t0)], faceUvU[k0]);
    EXPECT_EQ(obj.v[size_t(t0)], faceUvV[k0]);

    // The MTL: Body and Face, the texture by its bare name on Face.
    const std::string mtl = exporttest::ReadText(figures_.paths.mtl);
    EXPECT_EQ(mtl, "newmtl Body\r\nKa 0.800000 0.800000 0.800000\r\nKd 0.800000 0.800000 0.800000\r\n"
                   "Ks 0.000000 0.000000 0.000000\r\nNs 10.000000\r\nillum 2\r\n\r\n"
                   "newmtl Face\r\nKa 0.800000 0.800000 0.800000\r\nKd 0.800000 0.800000 0.800000\r\n"
                   "Ks 0.000000 0.000000 0.000000\r\nNs 10.000000\r\nillum 2\r\nmap_Kd TEX_head.exr\r\n\r\n");
    EXPECT_NE(exporttest::ReadText(figures_.paths.obj).find("mtllib OBJ_head.mtl\r\n"), std::string::npos);

    // The FBX: the fitted body with the texture path on "Face" and one shape named "front".
    fbxtest::File file;
    ASSERT_TRUE(fbxtest::ReadFile(figures_.paths.fbx, file, error)) << error;
    const fbxtest::Graph g(file);
    const auto meshes = g.OfType("Geometry", "Mesh");
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(g.objects.at(meshes[0]).name, "Tessavant");
    const auto& points = g.objects.at(meshes[0]).record->Find("Vertices")->props[0].reals;
    ASSERT_EQ(points.size(), 3 * obj.VertexCount());
    for (size_t i = 0; i < obj.VertexCount(); ++i)
        ASSERT_EQ(points[3 * i], obj.x[i]) << i;
    const auto textures = g.OfType("Texture", "");
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(g.objects.at(textures[0]).record->Find("FileName")->props[0].bytes, figures_.paths.texture);
    const auto channels = g.OfType("Deformer", "BlendShapeChannel");
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(g.objects.at(channels[0]).name, "front");
    EXPECT_EQ(figures_.shapeNames, std::vector<std::string>{"front"});

    // The texture: the merged texture as EXR.
    FIBITMAP* back = FreeImage_Load(FIF_EXR, figures_.paths.texture.c_str(), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(back), 8u);
    FreeImage_Unload(back);
    EXPECT_TRUE(log_.empty());
}

TEST_F(ExportCommand, AsksAboutTheFilesItWillReplaceNotAboutTheChosenName)
{
    // The chosen name itself is never written: its existence asks nothing.
    {
        std::ofstream(out_ / "head.obj") << "chosen\n";
    }
    ASSERT_EQ(Export(), Outcome::Done);
    EXPECT_TRUE(ui_.asked.empty());
    EXPECT_EQ(exporttest::ReadText((out_ / "head.obj").string()), "chosen\n");

    // Two of the outputs exist: the question names those two; "no" keeps every file as it is.
    fs::remove(out_ / "FBX_head.fbx");
    fs::remove(out_ / "TEX_head.exr");
    const std::string objBefore = exporttest::ReadText((out_ / "OBJ_head.obj").string());
    {
        std::ofstream(out_ / "OBJ_head.mtl") << "old\n";
    }
    ui_ = RecordingUi();
    ui_.answer = false;
    EXPECT_EQ(Export(), Outcome::Declined);
    ASSERT_EQ(ui_.asked.size(), 1u);
    EXPECT_EQ(ui_.asked[0].second + "|" + ui_.asked[0].first, "Replace Files|These files exist already in " +
                                                                  out_.string() +
                                                                  ":\nOBJ_head.obj\nOBJ_head.mtl\n\nReplace them?");
    EXPECT_TRUE(ui_.told.empty());
    EXPECT_EQ(exporttest::FolderListing(out_), (std::vector<std::string>{"OBJ_head.mtl", "OBJ_head.obj", "head.obj"}));
    EXPECT_EQ(exporttest::ReadText((out_ / "OBJ_head.mtl").string()), "old\n");
    EXPECT_EQ(exporttest::ReadText((out_ / "OBJ_head.obj").string()), objBefore);

    // "yes" replaces them.
    ui_ = RecordingUi();
    EXPECT_EQ(Export(), Outcome::Done);
    EXPECT_EQ(ui_.asked.size(), 1u);
    EXPECT_NE(exporttest::ReadText((out_ / "OBJ_head.mtl").string()), "old\n");
}

// Every check that stops the export before anything is written: its message, caption and
// icon, and an untouched folder.
TEST_F(ExportCommand, ChecksStopWithTheirMessageAndWriteNothing)
{
    struct Row {
        const char* what;
        std::function<void(ExportCommand&)> change;
        std::string text, caption;
        CommandUi::Severity icon;
    };
    const std::string unreadable = dir_.File("missing.obj");
    const Row rows[] = {
        {"empty merged face", [](ExportCommand& t) { t.result_.Clear(); }, "No ONNX result.", "Message",
         CommandUi::Severity::Information},
        {"467 vertices",
         [](ExportCommand& t) {
             t.result_.x.pop_back();
             t.result_.y.pop_back();
             t.result_.z.pop_back();
         },
         "CRITICAL: posref (468) != ObjectResult (467).\nThese must match exactly. Export aborted.", "Count Mismatch",
         CommandUi::Severity::Error},
        {"no body model", [](ExportCommand& t) { t.bodyPaths_.clear(); }, kExportNoBodyModelText, "Message",
         CommandUi::Severity::Information},
        {"unreadable body model", [&](ExportCommand& t) { t.bodyPaths_ = {unreadable}; },
         "Could not read the body model:\n", "Message", CommandUi::Severity::Information},
        {"body without the canonical face",
         [](ExportCommand& t) {
             exporttest::ExportBody shifted = exporttest::MakeExportBody();
             for (double& x : shifted.mesh.x)
                 x += 0.5;
             ASSERT_TRUE(WriteObj(t.bodyPath_, shifted.mesh, "", ""));
         },
         "Could not correlate face to body.", "Message", CommandUi::Severity::Information},
        {"merged face with a NaN", [](ExportCommand& t) { t.result_.y[17] = std::nan(""); },
         "CalculateTransform failed. See console.", "Message", CommandUi::Severity::Information},
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        row.change(*this);
        ui_ = RecordingUi();
        EXPECT_EQ(Export(), row.what == std::string("empty merged face") ? Outcome::NotRun : Outcome::Refused)
            << row.what;
        ASSERT_EQ(ui_.told.size(), 1u) << row.what;
        EXPECT_EQ(ui_.told[0].text.substr(0, row.text.size()), row.text) << row.what;
        EXPECT_EQ(ui_.told[0].caption, row.caption) << row.what;
        EXPECT_EQ(ui_.told[0].severity, row.icon) << row.what;
        EXPECT_TRUE(OutFiles().empty()) << row.what;
    }
    // The unreadable file is named.
    TearDown();
    SetUp();
    bodyPaths_ = {unreadable};
    Export();
    EXPECT_NE(report_.message.find(unreadable), std::string::npos) << report_.message;
}

// The message box says only "Could not correlate face to body."; its cause reaches the log
// sink as an error, and a sink that forwards warnings and errors to the wx log (as the main
// window sets one) puts it in front of the user.
TEST_F(ExportCommand, TheCauseOfAFailedCorrelationReachesTheLogSink)
{
    exporttest::ExportBody shifted = exporttest::MakeExportBody();
    for (double& x : shifted.mesh.x)
        x += 0.5;
    ASSERT_TRUE(WriteObj(bodyPath_, shifted.mesh, "", ""));
    testsupport::LogCatcher wxLogCatcher;
    std::vector<LogRecord> records;
    {
        const ScopedLogSink forward([&](const LogRecord& r) {
            records.push_back(r);
            if (r.level <= wxLOG_Warning)
                LogRecordToWx(r);
        });
        EXPECT_EQ(ExportInto(out_.string(), "head"), Outcome::Refused);
    }
    EXPECT_EQ(report_.message, kExportCorrelateFailedText);
    EXPECT_EQ(figures_.fit.faceVertices, 468u);
    EXPECT_EQ(figures_.fit.correlated, 0u);
    // "Face vertex <k> failed correlation (dist=<d>)", one line.
    const auto cause = [](const std::string& text) {
        const size_t k = std::string("Face vertex ").size();
        const size_t after = text.find(" failed correlation (dist=");
        return text.rfind("Face vertex ", 0) == 0 && after > k && after != std::string::npos &&
               text.find_first_not_of("0123456789", k) == after && text.back() == ')' &&
               text.find('\n') == std::string::npos;
    };
    const auto failure = std::find_if(records.begin(), records.end(), [&](const LogRecord& r) {
        return r.kind == LogKind::Diagnostic && r.level == wxLOG_Error && cause(r.text);
    });
    ASSERT_NE(failure, records.end());
    EXPECT_STREQ(failure->function, "CorrelateFaceToBody");
    EXPECT_TRUE(wxLogCatcher.Has(wxLOG_Error, failure->text)) << wxLogCatcher.All();
    // The statistics before it are diagnostic lines of their own level, not errors.
    EXPECT_EQ(wxLogCatcher.ErrorCount(), 1u) << wxLogCatcher.All();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const LogRecord& r) {
        return r.level == wxLOG_Info && r.text.rfind("\n=== Correlation Stats ===\n", 0) == 0;
    }));
}

// The lines of a CR LF text as WriteObj writes it, without their endings, and back.
std::vector<std::string> ObjLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find("\r\n", start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string ObjText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Body models the fitting could not use used to be fitted anyway: TEX, OBJ and MTL were
// written (the OBJ with the bad index, a NaN read as 0) and only the FBX failed, if anything.
// Each is refused before anything is written, with the file and the line of the fault.
TEST_F(ExportCommand, UnusableBodyModelsAreRefusedWithTheirLineAndNothingIsWritten)
{
    const std::vector<std::string> written = ObjLines(exporttest::ReadText(bodyPath_));
    const size_t vertices = body_.mesh.VertexCount(), uvs = body_.mesh.u.size();
    ASSERT_GT(uvs, 0u);
    // The line (0-based) of vertex 500.
    size_t vertexLine = 0;
    for (size_t v = 0; vertexLine < written.size(); ++vertexLine) {
        if (written[vertexLine].rfind("v ", 0) == 0 && v++ == 500)
            break;
    }
    ASSERT_LT(vertexLine, written.size());
    struct Row {
        const char* what;
        std::string line;  // replaces vertex 500's line, or (face lines) is added at the end
        bool face;
        std::string says;
    };
    const std::string n = std::to_string(vertices), t = std::to_string(uvs);
    const Row rows[] = {
        {"a coordinate that is not a number", "v 1 nan 2", false, "the coordinate \"nan\" is not a finite number."},
        {"an infinite coordinate", "v -inf 0 0", false, "the coordinate \"-inf\" is not a finite number."},
        {"a coordinate beyond a double", "v 0 0 1e999", false, "the coordinate \"1e999\" is out of range."},
        {"a face past the last vertex", "f 1 2 " + std::to_string(vertices + 1), true,
         "the face names vertex " + std::to_string(vertices + 1) + ", but the file has " + n + " vertices."},
        {"a face past the last texture coordinate", "f 1/1 2/1 3/" + std::to_string(uvs + 1), true,
         "the face names texture coordinate " + std::to_string(uvs + 1) + ", but the file has " + t +
             " texture coordinates."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> lines = written;
        if (row.face)
            lines.push_back(row.line);
        else
            lines[vertexLine] = row.line;
        const size_t lineNumber = row.face ? lines.size() : vertexLine + 1;
        {
            std::ofstream(bodyPath_, std::ios::binary) << ObjText(lines);
        }
        ui_ = RecordingUi();
        EXPECT_EQ(Export(), Outcome::Refused);
        ASSERT_EQ(ui_.told.size(), 1u);
        EXPECT_EQ(ui_.told[0].text, "Could not read the body model:\n\"" + bodyPath_ + "\", line " +
                                        std::to_string(lineNumber) + ": " + row.says);
        EXPECT_EQ(ui_.told[0].caption, "Message");
        EXPECT_TRUE(OutFiles().empty());
    }
}

// Relative (negative) indices are valid OBJ: they count back from the face. A body written
// with them gives the same files as the same body with positive indices (they used to name no
// vertex, and the FBX failed).
TEST_F(ExportCommand, ABodyWithRelativeIndicesGivesTheSameFilesAsWithPositiveOnes)
{
    fittest::LogCatcher quiet{fittest::LogCatcher::kDiagnostics};
    fs::create_directories(out_ / "absolute");
    fs::create_directories(out_ / "relative");
    ASSERT_EQ(ExportInto((out_ / "absolute").string(), "head"), Outcome::Done) << report_.message;
    std::vector<std::string> lines = ObjLines(exporttest::ReadText(bodyPath_));
    size_t vertices = 0, uvs = 0, faces = 0;
    for (std::string& line : lines) {
        if (line.rfind("v ", 0) == 0)
            ++vertices;
        else if (line.rfind("vt ", 0) == 0)
            ++uvs;
        if (line.rfind("f ", 0) != 0)
            continue;
        ++faces;
        std::istringstream corners(line.substr(2));
        std::string relative = "f", corner;
        while (corners >> corner) {
            const size_t slash = corner.find('/');
            relative += " " + std::to_string(std::stol(corner.substr(0, slash)) - long(vertices) - 1);
            if (slash != std::string::npos && slash + 1 < corner.size() && corner[slash + 1] != '/')
                relative += "/" + std::to_string(std::stol(corner.substr(slash + 1)) - long(uvs) - 1);
        }
        line = relative;
    }
    ASSERT_GT(faces, 0u);
    {
        std::ofstream(bodyPath_, std::ios::binary) << ObjText(lines);
    }
    ASSERT_NE(exporttest::ReadText(bodyPath_).find("f -"), std::string::npos);
    ui_ = RecordingUi();
    ASSERT_EQ(ExportInto((out_ / "relative").string(), "head"), Outcome::Done) << report_.message;
    for (const char* name : {"OBJ_head.obj", "OBJ_head.mtl"}) {
        EXPECT_EQ(exporttest::ReadText((out_ / "relative" / name).string()),
                  exporttest::ReadText((out_ / "absolute" / name).string()))
            << name;
    }
    EXPECT_TRUE(figures_.fbxWritten && figures_.textureWritten);
}

// The median distance of the canonical face's vertices from their nearest body vertex, by a
// plain search.
double MedianNearestDistance(const ObjectMesh& body)
{
    const ObjectMesh posref = BuildPosRef();
    std::vector<double> nearest;
    for (size_t k = 0; k < posref.VertexCount(); ++k) {
        double best = std::numeric_limits<double>::max();
        for (size_t i = 0; i < body.VertexCount(); ++i) {
            best =
                std::min(best, std::hypot(body.x[i] - posref.x[k], body.y[i] - posref.y[k], body.z[i] - posref.z[k]));
        }
        nearest.push_back(best);
    }
    std::sort(nearest.begin(), nearest.end());
    const size_t m = nearest.size();
    return m % 2 == 1 ? nearest[m / 2] : (nearest[m / 2 - 1] + nearest[m / 2]) / 2;
}

// The second line of the message for a body whose face points lie a median `median` from it.
std::string NoFaceRegionLine(double median)
{
    const ObjectMesh posref = BuildPosRef();
    double extent2 = 0;
    for (const std::vector<double>* a : {&posref.x, &posref.y, &posref.z}) {
        const auto [lo, hi] = std::minmax_element(a->begin(), a->end());
        extent2 += (*hi - *lo) * (*hi - *lo);
    }
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line.precision(3);
    line << "The body model has no face region that matches the program's face: half of the face's 468 points lie "
         << median << " or farther from any body vertex, " << 100 * median / std::sqrt(extent2)
         << " % of the face's size (at most 3 % is taken).";
    return line.str();
}

// Bodies without a face region on the canonical face used to be fitted: the correlation's
// tolerance, derived from the distances alone, took any of them, and the snap propagation tore
// the body. They are refused with the fixed message and a second line that says why; nothing
// is written.
TEST_F(ExportCommand, BodiesWithoutAFaceRegionAreRefusedWithTheReason)
{
    // The shell behind the face without the face.
    const fittest::PreparedBody shelled = fittest::MakeBody(7, 600);
    ObjectMesh shell;
    shell.x.assign(shelled.mesh.x.begin() + 468, shelled.mesh.x.end());
    shell.y.assign(shelled.mesh.y.begin() + 468, shelled.mesh.y.end());
    shell.z.assign(shelled.mesh.z.begin() + 468, shelled.mesh.z.end());
    for (size_t p = 0; p < shelled.mesh.PolygonCount(); ++p) {
        if (shelled.mesh.material[p] != 0)
            continue;
        shell.cornerCount.push_back(4);
        for (int c = 0; c < 4; ++c) {
            shell.cornerVertex[c].push_back(shelled.mesh.cornerVertex[c][p] - 468);
            shell.cornerUv[c].push_back(-1);
        }
        shell.material.push_back(0);
    }
    shell.materialNames = {"Body"};
    // The body with its face moved sideways by 3 (an eighth of the face's size).
    exporttest::ExportBody moved = exporttest::MakeExportBody();
    for (const int b : moved.bodyOfPosref)
        moved.mesh.x[size_t(b)] += 3;
    // A sphere round the face.
    ObjectMesh sphere;
    const cv::Point3d centre = MeshCentroid(BuildPosRef());
    const int rings = 30, segments = 60;
    for (int a = 1; a < rings; ++a) {
        for (int b = 0; b < segments; ++b) {
            const double theta = CV_PI * a / rings, phi = 2 * CV_PI * b / segments;
            sphere.x.push_back(centre.x + 9 * std::sin(theta) * std::cos(phi));
            sphere.y.push_back(centre.y + 9 * std::cos(theta));
            sphere.z.push_back(centre.z + 9 * std::sin(theta) * std::sin(phi));
        }
    }
    // A cube round the face: 8 vertices.
    ObjectMesh cube;
    for (int i = 0; i < 8; ++i) {
        cube.x.push_back(centre.x + ((i & 1) != 0 ? 10 : -10));
        cube.y.push_back(centre.y + ((i & 2) != 0 ? 10 : -10));
        cube.z.push_back(centre.z + ((i & 4) != 0 ? 10 : -10));
    }

    struct Row {
        const char* what;
        ObjectMesh body;
        std::string why;
    };
    const Row rows[] = {
        {"the shell without the face", shell, NoFaceRegionLine(MedianNearestDistance(shell))},
        {"the face moved sideways", moved.mesh, NoFaceRegionLine(MedianNearestDistance(moved.mesh))},
        {"a sphere", sphere, NoFaceRegionLine(MedianNearestDistance(sphere))},
        {"a cube", cube,
         "The body model has 8 vertices, fewer than the 468 points of the program's face: it has no face region "
         "that matches it."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(WriteObj(bodyPath_, row.body, "", ""));
        ui_ = RecordingUi();
        EXPECT_EQ(Export(), Outcome::Refused);
        ASSERT_EQ(ui_.told.size(), 1u);
        EXPECT_EQ(ui_.told[0].text, std::string(kExportCorrelateFailedText) + "\n" + row.why);
        EXPECT_EQ(ui_.told[0].caption, "Message");
        EXPECT_TRUE(OutFiles().empty());
    }
}

// The human base mesh of Debian's assimp-testmodels (the source of the sample body, before the
// canonical face is stitched in) as the package ships it: a real body from outside, with a
// head but no face region on the canonical face. Refused; it used to be fitted, 13,976 of its
// 14,444 vertices snapped towards the face.
TEST_F(ExportCommand, TheHumanBaseMeshAsShippedIsRefusedWithTheReason)
{
    const std::string human = dir_.File("human.obj");
    if (!exporttest::ExportHumanBaseMesh(human))
        return;
    std::string error;
    const ObjectMesh body = ReadObj(human, &error);
    ASSERT_EQ(body.VertexCount(), 14444u) << error;
    bodyPaths_ = {human};
    EXPECT_EQ(Export(), Outcome::Refused);
    ASSERT_EQ(ui_.told.size(), 1u);
    EXPECT_EQ(ui_.told[0].text,
              std::string(kExportCorrelateFailedText) + "\n" + NoFaceRegionLine(MedianNearestDistance(body)));
    EXPECT_TRUE(figures_.fit.noFaceRegion);
    EXPECT_EQ(figures_.fit.correlated, 0u);
    EXPECT_TRUE(OutFiles().empty());
}

// When the body's face region gets no canonical texture coordinates (here: the table is not
// loaded) the merged texture would land anywhere on the body: the user is warned, and the
// files are still written.
TEST_F(ExportCommand, ABodyLeftWithoutTheCanonicalFaceUvsIsExportedWithAWarning)
{
    ASSERT_EQ(Export(), Outcome::Done) << report_.message;
    EXPECT_TRUE(figures_.faceUvsTransferred);
    ASSERT_EQ(ui_.told.size(), 1u);

    const std::vector<double> u = faceUvU, v = faceUvV;
    faceUvU.clear();
    faceUvV.clear();
    ui_ = RecordingUi();
    ui_.answer = true;  // replace the files of the first export
    const Outcome outcome = Export();
    faceUvU = u;
    faceUvV = v;
    EXPECT_EQ(outcome, Outcome::Done);
    EXPECT_FALSE(figures_.faceUvsTransferred);
    ASSERT_EQ(ui_.told.size(), 2u);
    EXPECT_EQ(ui_.told[0].text, kExportNoFaceUvsText);
    EXPECT_EQ(ui_.told[0].severity, CommandUi::Severity::Warning);
    EXPECT_EQ(ui_.told[1].text, kExportSavedText);
    EXPECT_EQ(OutFiles(), kHeadFiles);
}

TEST_F(ExportCommand, WithoutAMergedTextureTheOtherFilesAreWrittenAndTheMessageSaysWhatFailed)
{
    merged_ = nullptr;
    EXPECT_EQ(Export(), Outcome::PartlyDone);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"FBX_head.fbx", "OBJ_head.mtl", "OBJ_head.obj"}));
    ASSERT_EQ(ui_.told.size(), 1u);
    EXPECT_EQ(ui_.told[0].text, "Error writing in " + out_.string() +
                                    ":\nTEX_head.exr: there is no merged texture (run Calculate Merge first)");
    EXPECT_EQ(ui_.told[0].severity, CommandUi::Severity::Error);
    EXPECT_FALSE(figures_.textureWritten);
    EXPECT_TRUE(figures_.fbxWritten && figures_.objWritten && figures_.mtlWritten);
    // The FBX and the MTL still refer to the texture file, so that saving it later completes them.
    fbxtest::File file;
    std::string error;
    ASSERT_TRUE(fbxtest::ReadFile(figures_.paths.fbx, file, error)) << error;
    const fbxtest::Graph g(file);
    const auto textures = g.OfType("Texture", "");
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(g.objects.at(textures[0]).record->Find("FileName")->props[0].bytes, figures_.paths.texture);
    EXPECT_NE(exporttest::ReadText(figures_.paths.mtl).find("map_Kd TEX_head.exr"), std::string::npos);
}

TEST_F(ExportCommand, AChooserIndexOutsideTheListTakesTheFirstBodyModel)
{
    const std::string other = dir_.File("other.obj");  // not a body model: would be refused
    for (const int index : {2, -1, 1}) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        bodyPaths_ = {bodyPath_, other};
        settings_.bodyModelIndex = index;
        ui_ = RecordingUi();
        const Outcome outcome = Export();
        EXPECT_EQ(figures_.bodyPath, index == 1 ? other : bodyPath_) << index;
        EXPECT_EQ(outcome, index == 1 ? Outcome::Refused : Outcome::Done) << index;
    }
}

TEST_F(ExportCommand, OneFailedFileIsNamedAndTheOthersAreWritten)
{
    // A folder where the OBJ should go: the OBJ cannot replace it.
    fs::create_directories(out_ / "OBJ_head.obj");
    ui_.answer = true;
    EXPECT_EQ(Export(), Outcome::PartlyDone);
    ASSERT_EQ(ui_.told.size(), 1u);
    const std::string& text = ui_.told[0].text;
    EXPECT_EQ(text.rfind("Error writing in " + out_.string() + ":\nOBJ_head.obj: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(figures_.textureWritten && figures_.fbxWritten && figures_.mtlWritten);
    EXPECT_FALSE(figures_.objWritten);

    // A folder that does not exist: all four are named, nothing is made.
    ui_ = RecordingUi();
    fittest::LogCatcher quiet{fittest::LogCatcher::kDiagnostics};
    EXPECT_EQ(ExportInto((out_ / "no" / "such").string(), "head"), Outcome::PartlyDone);
    const std::string all = ui_.told.at(0).text;
    for (const char* name : {"TEX_head.exr: ", "FBX_head.fbx: ", "OBJ_head.obj: ", "OBJ_head.mtl: "})
        EXPECT_NE(all.find(std::string("\n") + name), std::string::npos) << name << " in " << all;
    EXPECT_FALSE(fs::exists(out_ / "no"));
}

// A folder nobody may write into, with the program's own sinks (no log sink of the command's
// caller): the user reads one message, "Error writing in /proc:" with each file by its own name and its
// own cause (the OBJ: its material file could not be written), and nothing reaches the log,
// which would show the FBX's failure a second time.
TEST_F(ExportCommand, AnUnwritableFolderIsToldOnceWithEachFileAndItsCause)
{
    settings_.log = {};
    testsupport::LogCatcher wxLogRecords;
    fittest::LogCatcher diagnostics{fittest::LogCatcher::kDiagnostics};
    EXPECT_EQ(ExportInto("/proc", "head"), Outcome::PartlyDone);
    ASSERT_EQ(ui_.told.size(), 1u);
    EXPECT_EQ(ui_.told[0].caption, "Message");
    EXPECT_EQ(ui_.told[0].severity, CommandUi::Severity::Error);
    EXPECT_EQ(ui_.told[0].text, "Error writing in /proc:\n"
                                "TEX_head.exr: files cannot be created in this folder\n"
                                "FBX_head.fbx: files cannot be created in this folder\n"
                                "OBJ_head.obj: its material file OBJ_head.mtl could not be written "
                                "(files cannot be created in this folder)\n"
                                "OBJ_head.mtl: files cannot be created in this folder");
    EXPECT_EQ(wxLogRecords.records().size(), 0u) << wxLogRecords.All();
    EXPECT_EQ(diagnostics.Err(), "");
    EXPECT_FALSE(figures_.textureWritten || figures_.fbxWritten || figures_.objWritten || figures_.mtlWritten);
}

// Long base names: up to the longest the four names allow (247 bytes: "TEX_" + base + ".exr" is
// 255), all four files are written whole, their temporary files within the 255-byte name limit.
// A longer one is refused before anything is done, each file named in short with its length
// ("File name too long", as the writers would refuse it), and nothing is written: it is never
// cut, which would let two long names end in the same files.
TEST_F(ExportCommand, LongBaseNamesAreWrittenWholeOrRefused)
{
    const std::string accent = "\xC3\xA9";  // two bytes
    const std::vector<std::string> written = {std::string(230, 'b'), std::string(247, 'b'),
                                              std::string(245, 'b') + accent};
    for (const std::string& base : written) {
        SCOPED_TRACE(base.size());
        fs::remove_all(out_);
        fs::create_directories(out_);
        ui_ = RecordingUi();
        ASSERT_EQ(Export(base), Outcome::Done) << report_.message;
        EXPECT_EQ(OutFiles(), (std::vector<std::string>{"FBX_" + base + ".fbx", "OBJ_" + base + ".mtl",
                                                        "OBJ_" + base + ".obj", "TEX_" + base + ".exr"}));
        EXPECT_EQ(figures_.paths.texture, (out_ / ("TEX_" + base + ".exr")).string());
    }
    struct Refused {
        std::string base;
        std::string start, end;  // of the names as the message shows them, between the prefix and the extension
        int bytes;
    };
    const Refused refused[] = {
        {std::string(248, 'b'), std::string(24, 'b'), std::string(24, 'b'), 256},
        {accent + std::string(244, 'b') + accent, accent + std::string(22, 'b'), std::string(22, 'b') + accent, 256},
        {std::string(300, 'b'), std::string(24, 'b'), std::string(24, 'b'), 308}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.base.size());
        fs::remove_all(out_);
        fs::create_directories(out_);
        ui_ = RecordingUi();
        EXPECT_EQ(Export(r.base), Outcome::Refused);
        EXPECT_EQ(OutFiles(), std::vector<std::string>{});
        EXPECT_EQ(figures_.bodyPath, "") << "the body was fitted";
        ASSERT_EQ(ui_.told.size(), 1u);
        EXPECT_EQ(ui_.told[0].severity, CommandUi::Severity::Error);
        const std::string tail = ": File name too long (" + std::to_string(r.bytes) + " bytes, at most 255)";
        EXPECT_EQ(ui_.told[0].text, "Error writing:\n"
                                    "TEX_" +
                                        r.start + "..." + r.end + ".exr" + tail + "\n" + "FBX_" + r.start + "..." +
                                        r.end + ".fbx" + tail + "\n" + "OBJ_" + r.start + "..." + r.end + ".obj" +
                                        tail + "\n" + "OBJ_" + r.start + "..." + r.end + ".mtl" + tail);
    }
}

TEST_F(ExportCommand, TheLastMtlDefinesEveryMaterialTheObjUses)
{
    // A body whose materials are "Skin" (shell) and "Face": the OBJ names "Skin", so the final
    // library holds it as well as Body and Face.
    exporttest::ExportBody body = exporttest::MakeExportBody();
    body.mesh.materialNames = {"Skin", "Face"};
    ASSERT_TRUE(WriteObj(bodyPath_, body.mesh, "", ""));
    ASSERT_EQ(Export(), Outcome::Done) << report_.message;
    const std::string obj = exporttest::ReadText(figures_.paths.obj);
    const std::string mtl = exporttest::ReadText(figures_.paths.mtl);
    std::vector<std::string> used, defined;
    for (const std::string& line : fittest::Lines(obj))
        if (line.rfind("usemtl ", 0) == 0)
            used.push_back(line.substr(7, line.find('\r') - 7));
    for (const std::string& line : fittest::Lines(mtl))
        if (line.rfind("newmtl ", 0) == 0)
            defined.push_back(line.substr(7, line.find('\r') - 7));
    EXPECT_EQ(defined, (std::vector<std::string>{"Body", "Face", "Skin"}));
    ASSERT_FALSE(used.empty());
    for (const std::string& name : used)
        EXPECT_NE(std::find(defined.begin(), defined.end(), name), defined.end()) << name;
    // The texture map sits on Face only.
    const size_t face = mtl.find("newmtl Face"), map = mtl.find("map_Kd TEX_head.exr");
    EXPECT_GT(map, face);
    EXPECT_LT(map, mtl.find("newmtl Skin"));
    EXPECT_EQ(mtl.find("map_Kd", map + 1), std::string::npos);
}

TEST_F(ExportCommand, BlendImagesWithoutAFaceAreLeftOutWithAWarning)
{
    SourceImage matched, unmatched, off;
    matched.path = "/p/front.jpg";
    matched.face = result_;
    matched.blendState = 1;
    unmatched.path = "/p/side.jpg";
    unmatched.blendState = 1;
    off.path = "/p/off.jpg";
    off.face = result_;
    images_ = {&matched, &unmatched, &off};
    ASSERT_EQ(Export(), Outcome::Done) << report_.message;
    EXPECT_EQ(ui_.told.at(0).text, "Saved successfully.");
    EXPECT_EQ(figures_.shapeNames, std::vector<std::string>{"front"});
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].level, wxLOG_Warning);
    EXPECT_EQ(log_[0].text, "Image 1 (side) has no face: its blend shape is left out.");
    EXPECT_EQ(report_.warnings, std::vector<std::string>{log_[0].text});
}

TEST_F(ExportCommand, AFailedBlendShapeLosesTheFbxOnlyAndIsNamed)
{
    SourceImage broken;
    broken.path = "/p/broken.jpg";
    broken.face = result_;
    broken.face.x.pop_back();  // 467 positions against 468
    broken.face.y.pop_back();
    broken.face.z.pop_back();
    broken.blendState = 1;
    images_ = {&broken};
    EXPECT_EQ(Export(), Outcome::PartlyDone);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"OBJ_head.mtl", "OBJ_head.obj", "TEX_head.exr"}));
    const std::string expected =
        "Blend shape failed: Blend shape 'broken' has 467 vertices, but reference face has 468.";
    EXPECT_EQ(ui_.told.at(0).text, "Error writing in " + out_.string() + ":\nFBX_head.fbx: " + expected);
    EXPECT_TRUE(log_.empty()) << "told once, in the message: " << log_.at(0).text;
}

// With several worker threads the texture, the FBX and the OBJ with its MTL are written at
// the same time: the files, the report, the progress steps and messages, and the log records
// in between are those of one thread, with every file written and with two files failing.
TEST_F(ExportCommand, OneAndEightWorkerThreadsGiveTheSameFilesMessagesAndLog)
{
    SourceImage matched, unmatched;  // one blend shape, and one warning in the log
    matched.path = "/p/front.jpg";
    matched.face = result_;
    matched.blendState = 1;
    unmatched.path = "/p/side.jpg";
    unmatched.blendState = 1;
    images_ = {&matched, &unmatched};
    settings_.log = [this](const LogRecord& r) { ui_.calls.push_back("log " + r.text); };
    FIBITMAP* const texture = texture_;
    struct Run {
        std::vector<std::string> calls;
        std::map<std::string, std::string> files;  // name -> bytes
        CommandReport report;
        TransformedExportFigures figures;
    };
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "no texture, OBJ blocked" : "all written");
        std::map<int, Run> runs;
        for (const int threads : {1, 8}) {
            const testsupport::WorkerThreadsScope scope(threads);
            fs::remove_all(out_);
            fs::create_directories(out_);
            merged_ = failing ? nullptr : texture;
            if (failing)
                fs::create_directories(out_ / "OBJ_head.obj");
            ui_ = RecordingUi();
            Export();
            Run& run = runs[threads];
            run.calls = ui_.calls;
            run.report = report_;
            run.figures = figures_;
            for (const std::string& name : OutFiles())
                run.files[name] = fs::is_regular_file(out_ / name) ? exporttest::ReadText((out_ / name).string()) : "";
        }
        const Run &one = runs[1], &eight = runs[8];
        const std::string warning = "log Image 1 (side) has no face: its blend shape is left out.";
        const std::vector<std::string> expected =
            failing ? std::vector<std::string>{"ask These folders are in the way in " + out_.string() +
                                                   ": files of these names cannot be written.\nOBJ_head.obj"
                                                   "\n\nWrite the other files?",
                                               "progress 0/4 Fitting the face into the body model",
                                               "progress 1/4 Writing the texture",
                                               "progress 2/4 Writing the FBX file",
                                               warning,
                                               "progress 3/4 Writing the OBJ and MTL files",
                                               "progress 4/4 ",
                                               "tell " + one.report.message}
                    : std::vector<std::string>{"progress 0/4 Fitting the face into the body model",
                                               "progress 1/4 Writing the texture",
                                               "progress 2/4 Writing the FBX file",
                                               warning,
                                               "progress 3/4 Writing the OBJ and MTL files",
                                               "progress 4/4 ",
                                               "tell Saved successfully."};
        EXPECT_EQ(one.calls, expected);
        EXPECT_EQ(eight.calls, one.calls);
        EXPECT_EQ(eight.report.outcome, failing ? Outcome::PartlyDone : Outcome::Done);
        EXPECT_EQ(eight.report.outcome, one.report.outcome);
        EXPECT_EQ(eight.report.message, one.report.message);
        if (failing) {
            EXPECT_EQ(one.report.message.rfind("Error writing in " + out_.string() +
                                                   ":\nTEX_head.exr: there is no merged texture "
                                                   "(run Calculate Merge first)\nOBJ_head.obj: ",
                                               0),
                      0u)
                << one.report.message;
        }
        EXPECT_EQ(std::vector<bool>({eight.figures.textureWritten, eight.figures.fbxWritten, eight.figures.objWritten,
                                     eight.figures.mtlWritten}),
                  std::vector<bool>({!failing, true, !failing, true}));
        EXPECT_EQ(eight.figures.shapeNames, std::vector<std::string>{"front"});
        EXPECT_EQ(eight.report.warnings, one.report.warnings);
        EXPECT_EQ(eight.figures.propagated, one.figures.propagated);
        EXPECT_EQ(eight.figures.tolerance, one.figures.tolerance);
        EXPECT_EQ(eight.figures.fit.correlationRms, one.figures.fit.correlationRms);
        EXPECT_EQ(eight.figures.fit.transformRms, one.figures.fit.transformRms);
        ASSERT_EQ(eight.files.size(), failing ? 3u : 4u);
        for (const auto& [name, bytes] : one.files) {
            EXPECT_FALSE(bytes.empty() && name != "OBJ_head.obj") << name;
            EXPECT_TRUE(eight.files.count(name) != 0 && eight.files.at(name) == bytes) << name << " differs";
        }
    }
}

// Stopped at the fitting or just before the first file: nothing written, nothing told. Once the
// first file is being written the four are written together.
TEST_F(ExportCommand, StoppedByTheUserBeforeTheFirstFileWritesNothing)
{
    for (int stopAt : {0, 1, 2}) {
        SCOPED_TRACE(stopAt);
        fs::remove_all(out_);
        fs::create_directories(out_);
        ui_ = RecordingUi();
        ui_.stopAtProgress = stopAt;
        const Outcome outcome = Export();
        if (stopAt < 2) {
            EXPECT_EQ(outcome, Outcome::Cancelled);
            EXPECT_TRUE(ui_.told.empty());
            EXPECT_TRUE(OutFiles().empty());
            EXPECT_EQ(ui_.progress.size(), size_t(stopAt + 1));
        } else {
            EXPECT_EQ(outcome, Outcome::Done);
            EXPECT_EQ(OutFiles(), kHeadFiles);
        }
    }
}

TEST_F(ExportCommand, ARuntimeFailureIsCaughtAndTold)
{
    {
        std::ofstream(out_ / "OBJ_head.obj") << "old\n";
    }
    ui_.onAsk = [] { throw std::runtime_error("the dialog broke"); };
    fittest::LogCatcher quiet{fittest::LogCatcher::kDiagnostics};
    EXPECT_EQ(ExportInto(out_.string(), "head"), Outcome::Failed);
    ASSERT_EQ(ui_.told.size(), 1u);
    EXPECT_EQ(ui_.told[0].text, "The export failed: the dialog broke");
    EXPECT_EQ(exporttest::ReadText((out_ / "OBJ_head.obj").string()), "old\n");
}

TEST_F(ExportCommand, TheCommandProposesImageZerosNameAndExportsBesideTheChosenFile)
{
    SourceImage first;
    first.path = "/photos/portrait.v2.jpg";
    images_ = {&first};
    ui_.savePath = (out_ / "my.face.obj").string();
    {
        fittest::LogCatcher quiet{fittest::LogCatcher::kDiagnostics};
        Save();
    }
    EXPECT_EQ(ui_.DefaultNames(), std::vector<std::string>{"portrait.v2"});
    EXPECT_EQ(report_.outcome, Outcome::Done) << report_.message;
    EXPECT_EQ(OutFiles(),
              (std::vector<std::string>{"FBX_my.face.fbx", "OBJ_my.face.mtl", "OBJ_my.face.obj", "TEX_my.face.exr"}));

    // Cancelled: no message, nothing written.
    fs::remove_all(out_);
    fs::create_directories(out_);
    ui_ = RecordingUi();
    ui_.savePath.clear();
    Save();
    EXPECT_EQ(ui_.DefaultNames().size(), 1u);
    EXPECT_TRUE(ui_.told.empty());
    EXPECT_TRUE(OutFiles().empty());

    // No merged face or no body model: a message, and no dialog.
    for (int c = 0; c < 2; ++c) {
        ui_ = RecordingUi();
        const ObjectMesh result = result_;
        const std::vector<std::string> bodies = bodyPaths_;
        if (c == 0)
            result_.Clear();
        else
            bodyPaths_.clear();
        Save();
        result_ = result;
        bodyPaths_ = bodies;
        EXPECT_TRUE(ui_.DefaultNames().empty()) << c;
        EXPECT_EQ(report_.outcome, Outcome::NotRun) << c;
        ASSERT_EQ(ui_.told.size(), 1u) << c;
        EXPECT_EQ(ui_.told[0].text, c == 0 ? kExportNoResultText : kExportNoBodyModelText);
    }
}

}  // namespace
