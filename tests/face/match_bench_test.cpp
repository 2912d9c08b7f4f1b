// tessavant-bench match: the built program on the astronaut (files compared with the library's
// own match, the OBJ read back), file names with dots, a photograph without a face, a file it
// cannot read, missing models and wrong command lines.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "mesh/obj_reader.h"
#include "tests/bench_runner.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/face/pipeline_support.h"
#include "tests/support/face_uv_table.h"

using testsupport::faceUvV;

namespace fs = std::filesystem;
using namespace pipeline_test;

namespace {

using benchrun::BenchRun;
using benchrun::JsonNumber;

// Runs "tessavant-bench match WORDS" in `folder` (the bin folder unless given).
BenchRun RunBench(const std::vector<std::string>& words, const std::string& folder = TESSAVANT_BIN_DIR)
{
    return benchrun::RunBenchCommand("match", words, folder);
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HaveEverything()
{
    return face_photos::HaveFaceModels() && face_photos::HaveModel("face_mesh_uvs.txt") &&
           face_photos::HaveModel("face_mesh_triangles.txt");
}

}  // namespace

TEST(MatchBenchTest, WritesTextureObjAndMaterialOfTheLibrarysMatch)
{
    if (!HaveEverything())
        return;
    face_fixture::TempFolder folder;
    // The output folder lies two levels below the temporary folder and neither level exists yet,
    // so the run passes only if the program creates the whole path.
    const fs::path out = fs::path(folder.File("")) / "new" / "sub";  // not there yet
    const BenchRun run = RunBench({face_photos::kAstronaut, "--side", "256", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& json = run.lastLine;
    ASSERT_EQ(json.front(), '{') << run.output;
    ASSERT_EQ(json.back(), '}');
    EXPECT_EQ(JsonNumber(json, "vertices"), 468);
    EXPECT_EQ(JsonNumber(json, "triangles"), 898);
    EXPECT_EQ(JsonNumber(json, "side"), 256);
    // Written as ms >= 0 rather than EXPECT_GE so that a NaN time fails too.
    for (const char* stage : {"models", "detection", "landmarks", "geometry", "bake", "total"}) {
        const double ms = JsonNumber(json, stage);
        EXPECT_TRUE(ms >= 0) << stage << " in " << json;
    }
    // The total must cover at least the model loading and the bake, so these two stages cannot be
    // timed outside the total.
    EXPECT_GE(JsonNumber(json, "total"), JsonNumber(json, "models") + JsonNumber(json, "bake"));

    // The library's match of the same photograph, for comparison.
    SourceImage record;
    record.LoadFile(face_photos::kAstronaut, -1, -1);
    // The same photograph at the same side of 256 as the command line, so the counts, texture and
    // mesh below can be compared one to one.
    testsupport::MatchCurrentWithCanonicalUvs(record, 256);
    ASSERT_EQ(record.face.VertexCount(), 468u);
    // Only vertices whose hidden value is exactly 1.0 are counted; the program's "hidden" field
    // must equal that count.
    int hidden = 0;
    for (double h : record.face.hidden)
        hidden += h == 1.0 ? 1 : 0;
    EXPECT_EQ(JsonNumber(json, "hidden"), hidden);

    const fs::path png = out / "TEX_astronaut.png", obj = out / "OBJ_astronaut.obj", mat = out / "OBJ_astronaut.mat";
    ASSERT_TRUE(fs::is_regular_file(png) && fs::is_regular_file(obj) && fs::is_regular_file(mat)) << run.output;
    // Exactly three entries, the PNG, OBJ and material, so any temporary file the program leaves
    // in the folder makes the count four or more.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3) << "no temporary file left";

    FIBITMAP* texture = FreeImage_Load(FIF_PNG, png.c_str());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(texture), 256u);
    EXPECT_EQ(FreeImage_GetBPP(texture), 32u);
    int differing = 0;
    // Every texel is compared exactly, so a single changed texel out of 65,536 fails the test.
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            differing += Texel(texture, c, r) != Texel(record.texture, c, r) ? 1 : 0;
    FreeImage_Unload(texture);
    EXPECT_EQ(differing, 0) << "the PNG holds the baked texture as it is";

    std::string error;
    const ObjectMesh back = ReadObj(obj.string(), &error);
    ASSERT_EQ(back.x.size(), 468u) << error;
    ASSERT_EQ(back.PolygonCount(), 898u);
    ASSERT_EQ(back.u.size(), 468u);
    // Positions are compared for x and z against the library's face, and v against the canonical
    // UV table, each within 1e-6.
    for (size_t i = 0; i < 468; ++i) {
        EXPECT_NEAR(back.x[i], record.face.x[i], 1e-6);
        EXPECT_NEAR(back.z[i], record.face.z[i], 1e-6);
        EXPECT_NEAR(back.v[i], faceUvV[i], 1e-6);
    }
    for (size_t k = 0; k < 898; ++k)
        EXPECT_EQ(back.cornerVertex[1][k] + 1, record.face.cornerVertex[1][k]);
    // Read in binary, so the CRLF line endings checked below reach the string unchanged.
    const std::string objText = ReadAll(obj), matText = ReadAll(mat);
    EXPECT_NE(objText.find("mtllib OBJ_astronaut.mat\r\n"), std::string::npos);
    // The material must name the texture by its absolute path, built from the same output folder
    // the run was given.
    EXPECT_NE(matText.find("map_Kd " + fs::absolute(png).string() + "\r\n"), std::string::npos) << matText;
}

// --repeat R: every stage's median over the matches after the first in "ms", its least and most
// in "ms_min" and "ms_max", the first match in "first_ms", the peak memory; every match works on
// a fresh copy of the photograph, and the files are those of a single match.
TEST(MatchBenchTest, RepeatedMatchesGiveMedianSpreadAndPeakMemoryAndTheSameFiles)
{
    if (!HaveEverything())
        return;
    face_fixture::TempFolder folder;
    const std::string once = folder.File("once"), repeated = folder.File("repeated");
    // A single match at side 128 gives the files and timings the repeated run is held against.
    const BenchRun single = RunBench({face_photos::kAstronaut, "--side", "128", "--out", once});
    ASSERT_EQ(single.status, 0) << single.output;
    // Without --repeat the program reports one repeat.
    EXPECT_EQ(JsonNumber(single.lastLine, "repeat"), 1);
    const BenchRun run =
        RunBench({face_photos::kAstronaut, "--side", "128", "--repeat", "3", "--threads", "1", "--out", repeated});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& json = run.lastLine;
    EXPECT_EQ(JsonNumber(json, "repeat"), 3);
    testsupport::Json parsed;
    ASSERT_TRUE(testsupport::ParseJson(json, parsed)) << json;
    ASSERT_TRUE(parsed.Has("ms_min")) << json;
    ASSERT_TRUE(parsed.Has("ms_max")) << json;
    for (const char* stage :
         {"models", "detection", "landmarks", "geometry", "bake", "match", "load", "save", "total"}) {
        const double median = parsed["ms"][stage].number;
        const double low = parsed["ms_min"][stage].number, high = parsed["ms_max"][stage].number;
        // Each stage's median must lie between its least and most, and the least must not be
        // negative.
        EXPECT_TRUE(low >= 0 && low <= median && median <= high) << stage << " in " << json;
        // The first match (which opened the model sessions) is reported on its own.
        ASSERT_TRUE(parsed["first_ms"].Has(stage)) << stage << " in " << json;
        EXPECT_GE(parsed["first_ms"][stage].number, 0) << stage << " in " << json;
    }
    testsupport::Json once1;
    ASSERT_TRUE(testsupport::ParseJson(single.lastLine, once1)) << single.lastLine;
    // With one match the first match is also the only one, so "first_ms" and "ms" must agree
    // exactly for these stages.
    for (const char* stage : {"models", "bake", "match", "total"})
        EXPECT_EQ(once1["first_ms"][stage].number, once1["ms"][stage].number) << "one match is the first: " << stage;
    // The peak must be more than 10 and less than 4096, for the repeated run and for the single
    // one.
    const double peak = JsonNumber(json, "peak_mb");
    EXPECT_GT(peak, 10) << json;
    EXPECT_LT(peak, 4096) << json;
    EXPECT_GT(JsonNumber(single.lastLine, "peak_mb"), 10) << single.lastLine;

    for (const char* name : {"TEX_astronaut.png", "OBJ_astronaut.obj"}) {
        const fs::path a = fs::path(once) / name, b = fs::path(repeated) / name;
        ASSERT_TRUE(fs::is_regular_file(a) && fs::is_regular_file(b)) << name;
        // Comparing whole files shows that repeating the match changes neither the PNG nor the
        // OBJ.
        EXPECT_TRUE(ReadAll(a) == ReadAll(b)) << name << " differs between one match and three with one thread";
    }
}

TEST(MatchBenchTest, NameIsTheFileNameWithoutItsLastExtension)
{
    if (!HaveEverything())
        return;
    face_fixture::TempFolder folder;
    // The name has two dots, so only ".png" is dropped and the files are named after "head.final".
    const fs::path photo = fs::path(folder.File("")) / "head.final.png";
    fs::copy_file(face_photos::kAstronaut, photo);
    // The options come before the photograph here, so the program must accept the photograph in
    // any position.
    const BenchRun run = RunBench({"--side", "64", photo.string(), "--out", folder.File("out")});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* name : {"TEX_head.final.png", "OBJ_head.final.obj", "OBJ_head.final.mat"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(folder.File("out")) / name)) << name;
}

TEST(MatchBenchTest, PhotographsWithoutFaceOrUnreadableGiveAnErrorLineAndNoFiles)
{
    if (!HaveEverything())
        return;
    face_fixture::TempFolder folder;
    const std::string grey = folder.File("grey.png");
    // A uniform grey picture has no face, so the detector finds nothing while the file itself
    // loads.
    FIBITMAP* picture = MakePicture(200, 150, [](int, int) { return cv::Vec3b(120, 120, 120); });
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, picture, grey.c_str(), 0));
    FreeImage_Unload(picture);
    // A file with a picture's extension whose bytes are text, so loading it fails.
    const std::string broken = folder.Write("broken.jpg", "not a picture");
    // All three cases write into the same folder, so the check after the loop covers every run.
    const std::string out = folder.File("out");
    struct Case {
        std::string photo;
        std::string message;
    } cases[] = {
        {grey, "There is no face here"},
        {broken, "broken.jpg"},
        {folder.File("missing.png"), "missing.png"},
    };
    for (const Case& c : cases) {
        const BenchRun run = RunBench({c.photo, "--out", out});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.lastLine.find("\"error\": "), std::string::npos) << run.output;
        // A picture without a face is reported as "There is no face here"; a file that cannot be
        // read, or does not exist, must be named in the error line.
        EXPECT_NE(run.lastLine.find(c.message), std::string::npos) << run.output;
    }
    // fs::is_empty needs the path to exist, so this passes only if the folder is there and holds
    // nothing.
    EXPECT_TRUE(fs::is_empty(out)) << "nothing is written without a face";
}

// A photograph with a side of 32,767 pixels or more (the portrait in a strip of 33000 x 600),
// which OpenCV cannot warp whole: matched, not stopped by OpenCV's assertion with a line
// blaming the face models.
TEST(MatchBenchTest, AStripTooLongForOpenCvIsMatched)
{
    if (!HaveEverything())
        return;
    face_fixture::TempFolder folder;
    FIBITMAP* portrait = FreeImage_Load(FIF_PNG, face_photos::kAstronaut);
    ASSERT_NE(portrait, nullptr);
    // A grey strip 33000 pixels long, so its long side reaches past 32,767.
    FIBITMAP* strip = MakePicture(33000, 600, [](int, int) { return cv::Vec3b(90, 90, 90); });
    FIBITMAP* colour = FreeImage_ConvertTo24Bits(portrait);
    // The portrait is pasted near x = 20000, well past the middle of the strip, so the face lies
    // in the part OpenCV cannot warp whole.
    EXPECT_TRUE(FreeImage_Paste(strip, colour, 20000, 44, 256));
    const std::string photo = folder.File("strip.png");
    // The fastest compression keeps saving this large strip quick.
    EXPECT_TRUE(FreeImage_Save(FIF_PNG, strip, photo.c_str(), PNG_Z_BEST_SPEED));
    for (FIBITMAP* b : {portrait, strip, colour})
        FreeImage_Unload(b);

    const BenchRun run = RunBench({photo, "--side", "256", "--out", folder.File("out")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(JsonNumber(run.lastLine, "vertices"), 468) << run.output;
    // A failure inside OpenCV would show as "could not run" or a mention of OpenCV in the output,
    // so neither text may appear.
    EXPECT_EQ(run.output.find("could not run"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("OpenCV"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_regular_file(fs::path(folder.File("out")) / "TEX_strip.png")) << run.output;
}

TEST(MatchBenchTest, WrongCommandLinesAndMissingModelsExitWithTwo)
{
    face_fixture::TempFolder folder;
    const std::string photo = face_photos::kAstronaut, out = folder.File("out");
    // Refused lines: no arguments, no --out, --out without a value, a side of 0, 10001, "2k" or
    // "-5", two photographs, --quality 9, and a repeat of 0, 1001, "3x" or none.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {photo},
        {photo, "--out"},
        {photo, "--out", out, "--side", "0"},
        {photo, "--out", out, "--side", "10001"},
        {photo, "--out", out, "--side", "2k"},
        {photo, "--out", out, "--side", "-5"},
        {photo, photo, "--out", out},
        {photo, "--out", out, "--quality", "9"},
        {photo, "--out", out, "--repeat", "0"},
        {photo, "--out", out, "--repeat", "1001"},
        {photo, "--out", out, "--repeat", "3x"},
        {photo, "--out", out, "--repeat"},
    };
    benchrun::ExpectRefusedWithUsage("match", wrong);
    // Each wrong --threads value, the empty one included, must appear quoted in the message, so an
    // empty value shows as ''.
    for (const char* threads : {"0", "257", "four", ""}) {
        const BenchRun run = RunBench({photo, "--out", out, "--threads", threads});
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.err.find("--threads takes a whole number from 1 to 256, not '" + std::string(threads) + "'"),
                  std::string::npos)
            << run.output;
    }
    const BenchRun noThreads = RunBench({photo, "--out", out, "--threads"});
    EXPECT_EQ(noThreads.status, 2) << noThreads.output;
    EXPECT_NE(noThreads.err.find("--threads needs a value"), std::string::npos) << noThreads.output;
    // No refused command line may create the output folder.
    EXPECT_FALSE(fs::exists(out));

    // Run in a folder without models or tables.
    const BenchRun run = RunBench({photo, "--out", out}, folder.File(""));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("face_mesh_uvs.txt"), std::string::npos) << run.output;
    // With the table but without the models: the runtime's error, named.
    std::ofstream(folder.File("face_mesh_uvs.txt")) << ReadAll(fs::path(TESSAVANT_BIN_DIR) / "face_mesh_uvs.txt");
    const BenchRun noModels = RunBench({photo, "--out", out}, folder.File(""));
    EXPECT_EQ(noModels.status, 2) << noModels.output;
    EXPECT_NE(noModels.lastLine.find(kDetectorModelFile), std::string::npos) << noModels.output;
}
