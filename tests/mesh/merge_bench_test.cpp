// tessavant-bench merge: the built program on three photographs of one person (the astronaut,
// mirrored and smaller): the merged face and texture it writes are the library's own merge of
// the same files, read back by our OBJ reader and by FreeImage; the JSON line alone on standard
// output; photographs it cannot use and wrong command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/source_image.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "face/texture_blend.h"
#include "mesh/face_merge.h"
#include "mesh/obj_reader.h"
#include "tests/bench_runner.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/mesh/export_test_support.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/mesh/merge_photos_support.h"
#include "tests/support/face_uv_table.h"
#include "tests/support/json_reader.h"

namespace fs = std::filesystem;
using testsupport::Json;

namespace {

// Side of the merged texture: passed as --side to the first bench run and to CanonicalMatchSetup
// for the in-process merge, so both blend at the same size; the EXR read back must be kSide by
// kSide, and more than a quarter of its texels (16384 of 65536) must be covered.
constexpr int kSide = 256;

using benchrun::BenchRun;
using benchrun::HaveModels;

// Runs the bench's merge command in folder (the bin folder, which holds the models, unless given);
// run.out holds standard output, followed by standard error when withErrors.
BenchRun RunMerge(const std::vector<std::string>& words, bool withErrors = false,
                  const std::string& folder = TESSAVANT_BIN_DIR)
{
    // With withErrors false, run.out is standard output alone, which lets the first test require
    // that it hold nothing but the JSON line.
    return benchrun::RunBenchCommand("merge", words, folder, withErrors);
}

// Writes bitmap as PNG at path and releases it.
void SavePng(FIBITMAP* bitmap, const std::string& path)
{
    ASSERT_NE(bitmap, nullptr) << path;
    // The bitmap is unloaded before the result is asserted, so it is released even when the save
    // fails; a null bitmap has already returned at the ASSERT_NE above, with nothing to release.
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0) != FALSE;
    FreeImage_Unload(bitmap);
    ASSERT_TRUE(saved) << path;
}

// The three photographs of one person: the astronaut as published, mirrored, and smaller.
std::vector<std::string> AstronautVariants(const fbxtest::TempDir& dir)
{
    InitFreeImage();
    FIBITMAP* photo = FreeImage_Load(FIF_PNG, face_photos::kAstronaut, 0);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void; the empty vector returned below makes the caller's check for three paths
    // fail.
    EXPECT_NE(photo, nullptr) << face_photos::kAstronaut;
    if (photo == nullptr)
        return {};
    // If cloning fails, mirrored stays null and SavePng reports the failure with the mirrored
    // file's path.
    FIBITMAP* mirrored = FreeImage_Clone(photo);
    if (mirrored != nullptr)
        FreeImage_FlipHorizontal(mirrored);
    // Scaled to 384 by 384 whatever the original's proportions; clone and rescale each make a new
    // bitmap, so the original can be released once both exist.
    FIBITMAP* smaller = FreeImage_Rescale(photo, 384, 384, FILTER_CATMULLROM);
    FreeImage_Unload(photo);
    // The first path is the fixture itself, used where it lies; only the two derived pictures are
    // written into the temporary folder.
    const std::vector<std::string> paths = {face_photos::kAstronaut, dir.File("astronaut_mirrored.png"),
                                            dir.File("astronaut_small.png")};
    // A fatal failure inside SavePng ends only SavePng, so the three paths are returned even when
    // a file was not written.
    SavePng(mirrored, paths[1]);
    SavePng(smaller, paths[2]);
    return paths;
}

// A plain grey picture: no face at all.
std::string GreyPicture(const fbxtest::TempDir& dir)
{
    InitFreeImage();
    FIBITMAP* grey = FreeImage_Allocate(256, 256, 24);
    // Each row's 256 pixels times 3 bytes are set to 128: the same middle value in every channel
    // of every pixel.
    for (unsigned r = 0; r < 256; ++r)
        memset(FreeImage_GetScanLine(grey, int(r)), 128, 256 * 3);
    const std::string path = dir.File("grey.png");
    SavePng(grey, path);
    return path;
}

// The library's "Match All" and "Calculate Merge" of the same files, in this process.
void MergeInProcess(const std::vector<std::string>& photos, mergetest::PhotoMerge& merge)
{
    // The in-process merge needs the canonical UV table in the working folder; the message names
    // the file to stage.
    ASSERT_TRUE(testsupport::HaveCanonicalFaceUvs()) << "face_mesh_uvs.txt is not staged in the working folder";
    const std::string failed = mergetest::MatchAllAndMerge(photos, testsupport::CanonicalMatchSetup(kSide), merge);
    // MatchAllAndMerge returns an empty string on success and otherwise what went wrong, which
    // this comparison prints.
    ASSERT_EQ(failed, "");
    // The texture is read scanline by scanline later, so it must exist.
    ASSERT_NE(merge.texture, nullptr);
}

TEST(MergeBench, WritesTheLibrarysMergedFaceAndTextureAndOneJsonLine)
{
    // Without the models the test returns at once and counts as passed; the other tests that need
    // the models do the same.
    if (!HaveModels())
        return;
    fbxtest::TempDir dir;
    const std::vector<std::string> photos = AstronautVariants(dir);
    ASSERT_EQ(photos.size(), 3u);
    // Two folder levels that do not exist yet: the bench has to create both.
    const fs::path out = dir.Path() / "new" / "folder";  // not there yet
    const BenchRun run =
        RunMerge({photos[0], photos[1], "--side", std::to_string(kSide), photos[2], "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.out;
    // Standard output holds the JSON line only: the pipeline's messages went to standard error.
    EXPECT_EQ(run.out, run.lastLine + "\n");
    Json json;
    ASSERT_TRUE(testsupport::ParseJson(run.lastLine, json)) << run.lastLine;
    ASSERT_EQ(json["photos"].size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(json["photos"][i].text, photos[i]);
    EXPECT_EQ(json["side"].number, kSide);
    // Each file path in the JSON is the output folder joined with a fixed name.
    EXPECT_EQ(json["files"]["texture"].text, (out / "TEX_merged.exr").string());
    EXPECT_EQ(json["files"]["obj"].text, (out / "OBJ_merged.obj").string());
    EXPECT_EQ(json["files"]["mat"].text, (out / "OBJ_merged.mat").string());
    // Exactly these three names, so nothing else, such as a temporary file, is left in the folder.
    EXPECT_EQ(exporttest::FolderListing(out),
              (std::vector<std::string>{"OBJ_merged.mat", "OBJ_merged.obj", "TEX_merged.exr"}));
    EXPECT_EQ(json["counts"]["vertices"].number, 468);
    double stages = 0;
    // Every stage must be reported and take some time; their sum bounds the total from below.
    for (const char* stage : {"load", "match", "merge", "texture", "obj"}) {
        ASSERT_TRUE(json["ms"].Has(stage)) << stage;
        EXPECT_GT(json["ms"][stage].number, 0.0) << stage;
        stages += json["ms"][stage].number;
    }
    // The total may fall short of the stage sum by at most 0.1%: stages summing to 200 ms pass
    // with a total of 199.8 ms or more.
    EXPECT_GE(json["ms"]["total"].number, stages * 0.999);

    // The merged face: 468 vertices at the library's merged positions (six decimals in the file).
    mergetest::PhotoMerge library;
    // A fatal failure inside MergeInProcess returns only from that helper, so HasFatalFailure is
    // checked before its results are used.
    MergeInProcess(photos, library);
    if (HasFatalFailure())
        return;
    std::string error;
    const ObjectMesh face = ReadObj((out / "OBJ_merged.obj").string(), &error);
    ASSERT_EQ(face.VertexCount(), 468u) << error;
    EXPECT_EQ(face.PolygonCount(), library.result.PolygonCount());
    ASSERT_EQ(library.result.VertexCount(), 468u);
    double largest = 0;
    // Largest absolute difference over all three coordinates of all 468 vertices; the 1e-5 bound
    // leaves room for rounding to six decimals, which moves a coordinate by at most 5e-7
    // (0.1234567 is written as 0.123457).
    for (size_t m = 0; m < 468; ++m) {
        largest = std::max({largest, std::abs(face.x[m] - library.result.x[m]),
                            std::abs(face.y[m] - library.result.y[m]), std::abs(face.z[m] - library.result.z[m])});
    }
    EXPECT_LE(largest, 1e-5);
    // The material names the EXR by its full path.
    const std::string material = exporttest::ReadText((out / "OBJ_merged.mat").string());
    // The line must end in CR LF right after the absolute path; it may stand anywhere in the file.
    EXPECT_NE(material.find("map_Kd " + (out / "TEX_merged.exr").string() + "\r\n"), std::string::npos) << material;

    // The merged texture: side x side float RGBA in linear colour, as the library blended it
    // (half floats in the file).
    FIBITMAP* exr = FreeImage_Load(FIF_EXR, json["files"]["texture"].text.c_str(), 0);
    ASSERT_NE(exr, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(exr), unsigned(kSide));
    EXPECT_EQ(FreeImage_GetHeight(exr), unsigned(kSide));
    // Both images must be FIT_RGBAF before their scanlines are read as FIRGBAF below.
    ASSERT_EQ(FreeImage_GetImageType(exr), FIT_RGBAF);
    ASSERT_EQ(FreeImage_GetImageType(library.texture), FIT_RGBAF);
    double worst = 0;
    size_t covered = 0;
    for (int r = 0; r < kSide; ++r) {
        const auto* read = reinterpret_cast<const FIRGBAF*>(FreeImage_GetScanLine(exr, r));
        const auto* made = reinterpret_cast<const FIRGBAF*>(FreeImage_GetScanLine(library.texture, r));
        for (int c = 0; c < kSide; ++c) {
            const float a[] = {read[c].red, read[c].green, read[c].blue, read[c].alpha};
            const float b[] = {made[c].red, made[c].green, made[c].blue, made[c].alpha};
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(double(a[k]) - b[k]) / std::max(1.0, std::abs(double(b[k]))));
            // Texels the library's blend covers with alpha above one half.
            covered += made[c].alpha > 0.5f ? 1 : 0;
        }
    }
    FreeImage_Unload(exr);
    EXPECT_LE(worst, 1e-3);  // half-float rounding
    // More than a quarter of the texels covered, so the comparison above was not made over an
    // almost empty texture.
    EXPECT_GT(covered, size_t(kSide * kSide / 4));
}

// --repeat R: R runs from the photographs' files, every stage's median in "ms", its least and
// most in "ms_min" and "ms_max"; the files are those of a single run.
TEST(MergeBench, RepeatedRunsGiveMedianAndSpreadAndTheSameFiles)
{
    if (!HaveModels())
        return;
    fbxtest::TempDir dir;
    const std::vector<std::string> photos = AstronautVariants(dir);
    ASSERT_EQ(photos.size(), 3u);
    const fs::path once = dir.Path() / "once", repeated = dir.Path() / "repeated";
    // The single run gives the files and timings of one run; the same photographs and side then
    // run with --repeat 3 into a second folder.
    const BenchRun single = RunMerge({photos[0], photos[1], photos[2], "--side", "64", "--out", once.string()});
    ASSERT_EQ(single.status, 0) << single.out;
    const BenchRun run =
        RunMerge({photos[0], photos[1], photos[2], "--side", "64", "--repeat", "3", "--out", repeated.string()});
    ASSERT_EQ(run.status, 0) << run.out;
    Json one, json;
    ASSERT_TRUE(testsupport::ParseJson(single.lastLine, one)) << single.lastLine;
    ASSERT_TRUE(testsupport::ParseJson(run.lastLine, json)) << run.lastLine;
    EXPECT_EQ(one["repeat"].number, 1);
    EXPECT_EQ(json["repeat"].number, 3);
    for (const char* stage : {"load", "match", "merge", "texture", "obj", "total"}) {
        const double median = json["ms"][stage].number;
        const double low = json["ms_min"][stage].number, high = json["ms_max"][stage].number;
        // For each stage the least time is positive and the median lies between least and most.
        EXPECT_TRUE(low > 0 && low <= median && median <= high) << stage << " in " << run.lastLine;
        // With one run, least and most come from the same measurement and must be equal.
        EXPECT_EQ(one["ms_min"][stage].number, one["ms_max"][stage].number) << stage;
    }
    EXPECT_GT(json["peak_mb"].number, 10) << run.lastLine;
    for (const char* name : {"TEX_merged.exr", "OBJ_merged.obj"}) {
        std::ifstream a(once / name, std::ios::binary), b(repeated / name, std::ios::binary);
        // Whole files as bytes; a missing file reads as an empty string.
        const std::string bytesA((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
        const std::string bytesB((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
        // Guards against both files being absent, which would let the equality below pass on two
        // empty strings.
        EXPECT_FALSE(bytesA.empty()) << name;
        EXPECT_TRUE(bytesA == bytesB) << name << " differs between one run and three";
    }
}

TEST(MergeBench, PhotographsItCannotUseGiveAnErrorLineAndNoFile)
{
    if (!HaveModels())
        return;
    fbxtest::TempDir dir;
    const std::string grey = GreyPicture(dir);
    const std::string astronaut = face_photos::kAstronaut;
    // A set of photographs and a piece of text the JSON's error must contain.
    struct Row {
        std::vector<std::string> photos;
        std::string expected;
    };
    // The grey picture is tried both first and second, and either way the error names it; the
    // missing file's error only has to contain its file name.
    const Row rows[] = {
        {{astronaut, dir.File("missing.png")}, "missing.png"},
        {{grey, astronaut}, "no face in '" + grey + "'"},
        {{astronaut, grey}, "no face in '" + grey + "'"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> words = row.photos;
        for (const char* w : {"--side", "64", "--out"})
            words.push_back(w);
        words.push_back(dir.File("out"));
        const BenchRun run = RunMerge(words);
        // Unusable photographs exit with 1, unlike the status 2 of the folder and setup failures
        // in the tests below.
        EXPECT_EQ(run.status, 1) << row.expected << "\n" << run.out;
        Json json;
        ASSERT_TRUE(testsupport::ParseJson(run.lastLine, json)) << run.out;
        EXPECT_NE(json["error"].text.find(row.expected), std::string::npos) << json["error"].text;
        // The JSON line still lists every photograph given, even on failure.
        EXPECT_EQ(json["photos"].size(), row.photos.size());
        // Nothing was written into the output folder.
        EXPECT_TRUE(exporttest::FolderListing(dir.Path() / "out").empty());
    }
}

TEST(MergeBench, AnOutputFolderThatIsAFileIsRefused)
{
    if (!HaveModels())
        return;
    fbxtest::TempDir dir;
    const std::string file = dir.File("taken");
    {
        // The temporary stream is flushed and closed at the end of its statement, before the bench
        // runs.
        std::ofstream(file) << "not a folder\n";
    }
    // The file itself and a path below it must both be refused.
    for (const std::string& folder : {file, file + "/below"}) {
        // withErrors is true so that standard error, where the refusal is looked for, is part of
        // run.out.
        const BenchRun run = RunMerge({face_photos::kAstronaut, "--out", folder}, true);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find("can't use the folder '" + folder + "'"), std::string::npos) << run.out;
    }
    // The file that stands where the folder would go is left as it was.
    EXPECT_EQ(exporttest::ReadText(file), "not a folder\n");
}

TEST(MergeBench, MissingTablesOrModelsExitWithTwoAndWriteNothing)
{
    fbxtest::TempDir dir;
    const std::string out = dir.File("out");
    // Run in a fresh folder that holds neither the UV table nor the models; standard error is
    // included so the table's name can be found.
    const BenchRun noTable = RunMerge({face_photos::kAstronaut, "--side", "64", "--out", out}, true, dir.Path());
    EXPECT_EQ(noTable.status, 2) << noTable.out;
    EXPECT_NE(noTable.out.find("face_mesh_uvs.txt"), std::string::npos) << noTable.out;
    // With the table but without the models: the runtime's error, on the JSON line.
    fs::copy_file(fs::path(TESSAVANT_BIN_DIR) / "face_mesh_uvs.txt", dir.Path() / "face_mesh_uvs.txt");
    // Standard error is left out here so that the last line is the JSON line from standard output.
    const BenchRun noModels = RunMerge({face_photos::kAstronaut, "--side", "64", "--out", out}, false, dir.Path());
    EXPECT_EQ(noModels.status, 2) << noModels.out;
    Json json;
    ASSERT_TRUE(testsupport::ParseJson(noModels.lastLine, json)) << noModels.out;
    EXPECT_NE(json["error"].text.find(".onnx"), std::string::npos) << json["error"].text;
    // Neither failed run wrote anything into the output folder.
    EXPECT_TRUE(exporttest::FolderListing(out).empty());
}

TEST(MergeBench, WrongCommandLinesAreRefusedWithTheUsage)
{
    const std::string photo = face_photos::kAstronaut;
    // Each line must be refused: no arguments, no --out, no photograph, --out without a value or
    // with an empty one, --side of 0, 10001 or 2.5 or without a value, an unknown option, and
    // --repeat of 0, 1001 or 2x or without a value.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {photo},
        {"--out", "/tmp/x"},
        {photo, "--out"},
        {photo, "--out", ""},
        {photo, "--out", "/tmp/x", "--side", "0"},
        {photo, "--out", "/tmp/x", "--side", "10001"},
        {photo, "--out", "/tmp/x", "--side", "2.5"},
        {photo, "--out", "/tmp/x", "--side"},
        {photo, "--out", "/tmp/x", "--fast"},
        {photo, "--out", "/tmp/x", "--repeat", "0"},
        {photo, "--out", "/tmp/x", "--repeat", "1001"},
        {photo, "--out", "/tmp/x", "--repeat", "2x"},
        {photo, "--out", "/tmp/x", "--repeat"},
    };
    // No HaveModels check here: these lines are expected to be refused whether or not the models
    // are present.
    benchrun::ExpectRefusedWithUsage("merge", lines);
}

}  // namespace
