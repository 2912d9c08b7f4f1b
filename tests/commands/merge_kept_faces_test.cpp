// A match with unchanged inputs keeps the face of the record's last match instead of running
// detection, landmarks and geometry again, and sends that match's records again: on real
// photographs through the real models, Calculate Merge with kept faces gives the merged face,
// texture, OBJ file, every record's face and texture, and the message sequence of a merge that
// ran every match again; and each kind of change runs the match (or the bake) as before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/calculate_merge.h"
#include "commands/match_commands.h"
#include "core/image_io.h"
#include "core/source_image.h"
#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/face_match.h"
#include "face/face_match_record.h"
#include "face/onnx_model.h"
#include "face/texture_blend.h"
#include "mesh/face_obj_writer.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/face/pipeline_support.h"
#include "tests/support/face_uv_table.h"
#include "tests/support/file_bytes.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

using testsupport::faceUvU;
using testsupport::faceUvV;
using testsupport::LogCatcher;
namespace fs = std::filesystem;

namespace {

// The records the libraries sent (to the match's own sink, "sink", or to the default sink), in
// order, as one line each: where, kind, level, source line, function and text.
std::vector<std::string> SentLines(const std::vector<LogCatcher::Record>& records)
{
    std::vector<std::string> lines;
    for (const LogCatcher::Record& r : records) {
        std::ostringstream line;
        line << r.where << " " << (r.kind == LogKind::Message ? "message" : "diagnostic") << " " << r.level << " "
             << r.file << ":" << r.line << " " << r.function << " " << r.text;
        lines.push_back(line.str());
    }
    return lines;
}

// The bytes of a texture's scanlines (empty for null).
std::string TextureBytes(FIBITMAP* bitmap)
{
    std::string bytes;
    if (bitmap == nullptr)
        return bytes;
    const unsigned width = FreeImage_GetLine(bitmap);
    for (unsigned r = 0; r < FreeImage_GetHeight(bitmap); ++r)
        bytes.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(bitmap, static_cast<int>(r))), width);
    return std::to_string(FreeImage_GetWidth(bitmap)) + "x" + std::to_string(FreeImage_GetHeight(bitmap)) + ":" + bytes;
}

void ExpectSameFace(const ObjectMesh& a, const ObjectMesh& b, const std::string& what)
{
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.z, b.z) << what;
    EXPECT_EQ(a.u, b.u) << what;
    EXPECT_EQ(a.v, b.v) << what;
    EXPECT_EQ(a.hidden, b.hidden) << what;
    EXPECT_EQ(a.facing, b.facing) << what;
    EXPECT_EQ(a.cornerCount, b.cornerCount) << what;
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(a.cornerVertex[c], b.cornerVertex[c]) << what << " corner " << c;
}

// A list of records made from copies of bitmaps.
struct Records {
    std::vector<std::unique_ptr<SourceImage>> owned;
    std::vector<SourceImage*> list;

    explicit Records(const std::vector<FIBITMAP*>& bitmaps)
    {
        for (FIBITMAP* bitmap : bitmaps) {
            owned.push_back(std::make_unique<SourceImage>());
            owned.back()->SetFromBitmap(bitmap, -1, -1);
            list.push_back(owned.back().get());
        }
    }
};

FIBITMAP* LoadPhotograph(const std::string& path)
{
    SourceImage record;
    record.LoadFile(path, 0, 0);
    return record.loaded ? FreeImage_Clone(record.source) : nullptr;
}

bool HaveTablesAndModels()
{
    if (!testsupport::HaveCanonicalFaceUvs()) {
        ADD_FAILURE() << "stage the tables in the bin folder";
        return false;
    }
    return face_photos::HaveFaceModels();
}

// Calculate Merge after Match All on four photographs (two of one person, Grace Hopper, and a
// grey picture without a face, whose match says so): once keeping the faces of Match All, once
// with every match run again. Everything the user sees and every output is the same.
TEST(MergeKeptFaces, KeptFacesMergeExactlyAsFacesMatchedAgain)
{
    if (!HaveTablesAndModels())
        return;
    InitFreeImage();
    const BitmapPtr astronaut(LoadPhotograph(face_photos::kAstronaut));
    ASSERT_NE(astronaut.get(), nullptr);
    const BitmapPtr rgb(FreeImage_ConvertTo24Bits(astronaut.get()));
    const BitmapPtr turned(FreeImage_RotateEx(rgb.get(), 8.0, 0, 0, 256, 256, TRUE));
    const std::string hopperPath = face_photos::GraceHopperPath();
    ASSERT_FALSE(hopperPath.empty()) << "the Grace Hopper portrait is not installed";
    const BitmapPtr hopper(LoadPhotograph(hopperPath));
    const BitmapPtr grey(FreeImage_Allocate(200, 150, 24));
    ASSERT_NE(hopper.get(), nullptr);
    ASSERT_NE(grey.get(), nullptr);
    std::memset(FreeImage_GetBits(grey.get()), 128, FreeImage_GetPitch(grey.get()) * 150);
    const std::vector<FIBITMAP*> photos = {astronaut.get(), turned.get(), hopper.get(), grey.get()};

    struct Run {
        std::vector<std::string> matchAllLog, mergeLog, calls;
        std::vector<MatchStats> rebakes;
        ObjectMesh result;
        std::string texture, obj;
        std::vector<ObjectMesh> faces;
        std::vector<std::string> textures;
    };
    testsupport::TempDir keptDir("tessavant-kept-faces"), againDir("tessavant-kept-faces");
    const auto merge = [&](bool keep, Run& run) {
        Records records(photos);
        LogCatcher sent{LogCatcher::kDefaultSink};
        MatchSetup setup = testsupport::CanonicalMatchSetup(256, sent.Sink());
        testsupport::RecordingUi ui;
        int current = kNoCurrentImage;
        FIBITMAP* texture = nullptr;
        CommandState state{records.list, current, faceUvU, faceUvV, texture, run.result};
        // The grey picture has no face.
        ASSERT_EQ(MatchAll(state, setup, ui).outcome, CommandReport::Outcome::PartlyDone);
        run.matchAllLog = SentLines(sent.Take());
        if (!keep) {
            for (SourceImage* image : records.list)
                image->faceMatch.reset();
        }
        MergeDetails details;
        ui.calls.clear();
        ASSERT_EQ(CalculateMerge(state, setup, ui, &details).outcome, CommandReport::Outcome::Done);
        run.rebakes = details.rebakes;
        run.mergeLog = SentLines(sent.Take());
        run.calls = ui.calls;
        run.texture = TextureBytes(texture);
        std::string error;
        const std::string base = (keep ? keptDir : againDir).File("OBJ_merged");
        EXPECT_TRUE(WriteFaceObj(base, run.result, "TEX_merged.exr", &error)) << error;
        run.obj = testsupport::ReadWholeFile(base + ".obj");
        ReplaceMergedTexture(texture, nullptr);
        for (SourceImage* image : records.list) {
            run.faces.push_back(image->face);
            run.textures.push_back(TextureBytes(image->texture));
        }
    };
    Run kept, again;
    merge(true, kept);
    merge(false, again);

    ASSERT_EQ(kept.rebakes.size(), 4u);
    ASSERT_EQ(again.rebakes.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(kept.rebakes[i].faceKept) << "image " << i;
        EXPECT_FALSE(again.rebakes[i].faceKept) << "image " << i;
        EXPECT_EQ(kept.rebakes[i].pipeline.detectionCount, again.rebakes[i].pipeline.detectionCount) << i;
        EXPECT_EQ(kept.rebakes[i].pipeline.insideCount, again.rebakes[i].pipeline.insideCount) << i;
    }
    EXPECT_EQ(kept.faces[3].VertexCount(), 0u) << "the grey picture has no face";
    EXPECT_EQ(kept.matchAllLog, again.matchAllLog);
    EXPECT_EQ(kept.mergeLog, again.mergeLog);
    bool saidNoFace = false;
    for (const std::string& line : kept.mergeLog)
        saidNoFace = saidNoFace || line.find("genface There is no face here") != std::string::npos;
    EXPECT_TRUE(saidNoFace) << "the grey picture's message is sent again by the kept match";
    EXPECT_EQ(kept.calls, again.calls) << "progress and display steps";
    ASSERT_EQ(kept.result.VertexCount(), 468u);
    ExpectSameFace(kept.result, again.result, "merged face");
    EXPECT_TRUE(kept.texture == again.texture) << "merged texture";
    EXPECT_FALSE(kept.texture.empty());
    EXPECT_TRUE(kept.obj == again.obj) << "the merged OBJ files differ";
    EXPECT_FALSE(kept.obj.empty());
    for (size_t i = 0; i < 4; ++i) {
        ExpectSameFace(kept.faces[i], again.faces[i], "face " + std::to_string(i));
        EXPECT_TRUE(kept.textures[i] == again.textures[i]) << "texture " << i;
    }
}

// The model files, their optimised forms and the triangle table copied into a folder of the
// test's own, which is the working folder while it lives, so files can be changed. The triangle
// table names a point outside the landmarks, so every geometry stage sends a diagnostic warning.
class ModelFolder {
public:
    ModelFolder() : bin_(fs::current_path())
    {
        for (const auto& entry : fs::directory_iterator(bin_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("face_detection_short_range", 0) == 0 || name.rfind("face_landmarker_Nx3x256x256", 0) == 0)
                fs::copy_file(entry.path(), dir_.Path() / name);
        }
        WriteTable(testsupport::ReadWholeFile((bin_ / kFaceTriangleFile).string()) + "\n0 1 5000\n");
        cwd_ = std::make_unique<pipeline_test::WorkingFolder>(dir_.Path());
    }

    void WriteTable(const std::string& bytes) const
    {
        std::ofstream(dir_.Path() / kFaceTriangleFile, std::ios::binary) << bytes;
    }
    fs::path Path(const std::string& name) const { return dir_.Path() / name; }

private:
    fs::path bin_;
    testsupport::TempDir dir_{"tessavant-kept-faces"};
    std::unique_ptr<pipeline_test::WorkingFolder> cwd_;
};

// After Match All, each kind of change, then Regenerate Texture: the record keeping its last
// match and a record made to match again give the same face, texture and records; the face is
// kept only when the pipeline's inputs are unchanged, and a change of what the bake reads
// (painted weights, texture size) bakes again.
TEST(MergeKeptFaces, EachKindOfChangeMatchesAgainAsBefore)
{
    if (!HaveTablesAndModels())
        return;
    InitFreeImage();
    const BitmapPtr astronaut(LoadPhotograph(face_photos::kAstronaut));
    ASSERT_NE(astronaut.get(), nullptr);
    const BitmapPtr mirrored(FreeImage_Clone(astronaut.get()));
    ASSERT_TRUE(FreeImage_FlipHorizontal(mirrored.get()));

    struct World {
        ModelFolder& folder;
        MatchSetup& setup;
    };
    struct Change {
        const char* what;
        std::function<void(World&, SourceImage&)> change;  // applied to each record
        std::function<void(World&)> once;                  // applied once before both matches
        bool faceKept;
        int textureKept;  // 1 kept, 0 baked again, -1 either (the models may give other bits)
    };
    const std::vector<Change> changes = {
        {"nothing", nullptr, nullptr, true, 1},
        {"painted weights",
         [](World&, SourceImage& r) {
             for (size_t i = 0; i < 120; ++i)
                 r.face.facing[i] *= 0.5;
         },
         nullptr, true, 0},
        {"texture size", nullptr, [](World& w) { w.setup.textureSize = 96; }, true, 0},
        {"photograph's pixels changed in place",
         [](World&, SourceImage& r) {
             BYTE* bits = FreeImage_GetBits(r.source);
             for (int k = 0; k < 300; ++k)
                 bits[k] = static_cast<BYTE>(255 - bits[k]);
         },
         nullptr, false, 0},
        {"another photograph", [&](World&, SourceImage& r) { r.SetFromBitmap(mirrored.get(), -1, -1); }, nullptr, false,
         0},
        {"landmarker model file touched", nullptr,
         [](World& w) {
             const fs::path model = w.folder.Path(kLandmarkerModelFile);
             fs::last_write_time(model, fs::last_write_time(model) + std::chrono::seconds(3));
         },
         false, 1},
        // Removed where the set-up made one; else one without a stamp (never used) appears.
        {"optimised detector file removed or added", nullptr,
         [](World& w) {
             const fs::path ort = w.folder.Path(onnx::OptimizedModelPath(kDetectorModelFile));
             if (!fs::remove(ort))
                 std::ofstream(ort) << "not a model";
         },
         false, 1},
        {"triangle table rewritten", nullptr, [](World& w) { w.folder.WriteTable("0 1 2\n0 2 5000\n"); }, false, 1},
        {"model threads", nullptr, [](World&) { SetModelIntraOpThreads(ModelIntraOpThreads() == 1 ? 2 : 1); }, false,
         -1},
    };

    const int threads = ModelIntraOpThreads();
    for (const Change& row : changes) {
        SCOPED_TRACE(row.what);
        ModelFolder folder;
        LogCatcher sent{LogCatcher::kDefaultSink};
        MatchSetup setup = testsupport::CanonicalMatchSetup(128, sent.Sink());
        World world{folder, setup};
        Records keeping({astronaut.get()}), again({astronaut.get()});
        MatchImage(keeping.list, 0, kMatchAll, setup);
        MatchImage(again.list, 0, kMatchAll, setup);
        ASSERT_EQ(keeping.list[0]->face.VertexCount(), 468u);
        ASSERT_NE(keeping.list[0]->faceMatch, nullptr);
        bool warned = false;
        for (const std::string& line : SentLines(sent.records()))
            warned = warned || line.find("FaceTrianglesFor Warning:") != std::string::npos;
        EXPECT_TRUE(warned) << "the geometry stage's warning";
        const FIBITMAP* before = keeping.list[0]->texture;
        if (row.change) {
            row.change(world, *keeping.list[0]);
            row.change(world, *again.list[0]);
        }
        if (row.once)
            row.once(world);
        again.list[0]->faceMatch.reset();

        sent.Take();
        MatchStats keptStats, againStats;
        MatchImage(keeping.list, 0, kMatchRegenerate, setup, &keptStats);
        const std::vector<std::string> keptLog = SentLines(sent.Take());
        MatchImage(again.list, 0, kMatchRegenerate, setup, &againStats);
        SetModelIntraOpThreads(threads);

        EXPECT_EQ(keptStats.faceKept, row.faceKept);
        EXPECT_FALSE(againStats.faceKept);
        EXPECT_FALSE(keptStats.runtimeFailure) << keptStats.failure;
        EXPECT_EQ(keptLog, SentLines(sent.records()));
        EXPECT_FALSE(keptLog.empty()) << "the warning is sent again";
        ExpectSameFace(keeping.list[0]->face, again.list[0]->face, row.what);
        EXPECT_TRUE(TextureBytes(keeping.list[0]->texture) == TextureBytes(again.list[0]->texture)) << "textures";
        if (row.textureKept >= 0) {
            EXPECT_EQ(keptStats.textureKept, row.textureKept == 1)
                << "a texture is kept only for unchanged bake inputs";
            if (row.textureKept == 1) {
                EXPECT_EQ(keeping.list[0]->texture, before);
            }
        }
    }
}

}  // namespace
