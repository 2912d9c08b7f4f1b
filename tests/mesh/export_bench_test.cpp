// tessavant-bench export: the built program on two photographs into a body model (the four
// files, the JSON line alone on standard output), a first picture without a face, a file it
// cannot read, body models it cannot use, and wrong command lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "mesh/obj_writer.h"
#include "tests/bench_runner.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/mesh/export_test_support.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/support/json_reader.h"

namespace fs = std::filesystem;
using testsupport::Json;

namespace {

using benchrun::BenchRun;
using benchrun::HaveModels;

// Runs the bench's export command in folder (the bin folder, which holds the models, unless given);
// run.out holds standard output, followed by standard error when withErrors.
BenchRun RunExport(const std::vector<std::string>& words, bool withErrors = false,
                   const std::string& folder = TESSAVANT_BIN_DIR)
{
    return benchrun::RunBenchCommand("export", words, folder, withErrors);
}

// A body model for the bench: the sample one when built, else one made from the canonical face.
std::string BodyModelFile(const fbxtest::TempDir& dir)
{
    const fs::path sample = fs::path(TESSAVANT_BIN_DIR) / "obj" / "human.obj";
    if (fs::exists(sample))
        return sample.string();
    const std::string path = dir.File("body.obj");
    EXPECT_TRUE(WriteObj(path, exporttest::MakeExportBody().mesh, "", ""));
    return path;
}

TEST(ExportBench, WritesTheFourFilesAndOneJsonLine)
{
    if (!HaveModels())
        return;
    const std::string grace = face_photos::GraceHopperPath();
    ASSERT_FALSE(grace.empty());
    fbxtest::TempDir dir;
    const fs::path out = dir.Path() / "new" / "folder";  // not there yet
    const BenchRun run = RunExport({face_photos::kAstronaut, grace, "--body", BodyModelFile(dir), "--blend", "0,1",
                                    "--side", "256", "--out", (out / "my.head.obj").string()});
    ASSERT_EQ(run.status, 0) << run.out;
    // Standard output holds the JSON line only: the fitting's statistics went to standard error.
    EXPECT_EQ(run.out, run.lastLine + "\n");
    Json json;
    ASSERT_TRUE(testsupport::ParseJson(run.lastLine, json)) << run.lastLine;
    EXPECT_EQ(json["message"].text, "Saved successfully.");
    EXPECT_EQ(json["side"].number, 256);
    const char* kinds[] = {"texture", "fbx", "obj", "mtl"};
    const char* names[] = {"TEX_my.head.exr", "FBX_my.head.fbx", "OBJ_my.head.obj", "OBJ_my.head.mtl"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(json["files"][kinds[i]].text, (out / names[i]).string());
        EXPECT_TRUE(json["written"][kinds[i]].boolean) << kinds[i];
    }
    EXPECT_EQ(exporttest::FolderListing(out),
              (std::vector<std::string>{"FBX_my.head.fbx", "OBJ_my.head.mtl", "OBJ_my.head.obj", "TEX_my.head.exr"}));
    ASSERT_EQ(json["shapes"].size(), 2u);
    EXPECT_EQ(json["shapes"][size_t{0}].text, "astronaut");
    EXPECT_EQ(json["shapes"][size_t{1}].text, "grace_hopper");
    // The stages one after another add up to at most the total; the three writers run inside
    // "write", at the same time, each taking at most its wall time.
    double stages = 0;
    for (const char* stage : {"load", "match", "merge", "fit", "write"}) {
        ASSERT_TRUE(json["ms"].Has(stage)) << stage;
        EXPECT_GE(json["ms"][stage].number, 0.0) << stage;
        stages += json["ms"][stage].number;
    }
    EXPECT_GE(json["ms"]["total"].number, stages * 0.999);
    for (const char* writer : {"texture", "fbx", "obj"}) {
        ASSERT_TRUE(json["ms"].Has(writer)) << writer;
        EXPECT_GE(json["ms"][writer].number, 0.0) << writer;
        EXPECT_LE(json["ms"][writer].number, json["ms"]["write"].number * 1.001 + 0.01) << writer;
    }
    EXPECT_GE(json["propagated"].number, 0);
}

TEST(ExportBench, PhotographsItCannotUseGiveAnErrorLine)
{
    if (!HaveModels())
        return;
    fbxtest::TempDir dir;
    const std::string body = BodyModelFile(dir);
    struct Row {
        std::string photo, expected;
    };
    // A plain grey picture: no face at all.
    InitFreeImage();
    FIBITMAP* grey = FreeImage_Allocate(256, 256, 24);
    const BYTE level = 128;
    for (unsigned r = 0; r < 256; ++r)
        memset(FreeImage_GetScanLine(grey, int(r)), level, 256 * 3);
    const std::string greyPath = dir.File("grey.png");
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, grey, greyPath.c_str(), 0));
    FreeImage_Unload(grey);
    const Row rows[] = {{dir.File("missing.png"), "missing.png"}, {greyPath, "no face in the first photograph"}};
    for (const Row& row : rows) {
        const BenchRun run = RunExport(
            {row.photo, face_photos::kAstronaut, "--body", body, "--side", "64", "--out", dir.File("out/head")});
        EXPECT_EQ(run.status, 1) << row.photo << "\n" << run.out;
        Json json;
        ASSERT_TRUE(testsupport::ParseJson(run.lastLine, json)) << run.out;
        EXPECT_NE(json["error"].text.find(row.expected), std::string::npos) << json["error"].text;
        EXPECT_TRUE(exporttest::FolderListing(dir.Path() / "out").empty());
    }
}

// Body models it cannot use: a coordinate that is not a number (the message names the file and
// the line), and the human base mesh of assimp-testmodels as shipped, which has no face region
// on the canonical face. Each gives its message in the JSON line, exit status 1 and no file; both
// used to be written.
TEST(ExportBench, BodiesItCannotUseAreRefusedAndNothingIsWritten)
{
    if (!HaveModels())
        return;
    fbxtest::TempDir dir;
    const std::string nanBody = dir.File("nan.obj");
    const size_t line = exporttest::WriteBodyWithVertexLine(nanBody, "v 0 nan 0");
    struct Row {
        std::string body, message;
    };
    std::vector<Row> rows = {{nanBody, "Could not read the body model:\n\"" + nanBody + "\", line " +
                                           std::to_string(line) + ": the coordinate \"nan\" is not a finite number."}};
    const std::string human = dir.File("human.obj");
    if (exporttest::ExportHumanBaseMesh(human)) {
        rows.push_back({human, "Could not correlate face to body.\nThe body model has no face region that matches the "
                               "program's face: half of the face's 468 points lie "});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const fs::path out = dir.Path() / "out";
        const BenchRun run =
            RunExport({face_photos::kAstronaut, "--body", row.body, "--side", "64", "--out", (out / "head").string()});
        EXPECT_EQ(run.status, 1) << run.out;
        Json json;
        ASSERT_TRUE(testsupport::ParseJson(run.lastLine, json)) << run.out;
        EXPECT_EQ(json["message"].text.substr(0, row.message.size()), row.message);
        for (const char* kind : {"texture", "fbx", "obj", "mtl"})
            EXPECT_FALSE(json["written"][kind].boolean) << kind;
        EXPECT_TRUE(exporttest::FolderListing(out).empty());
    }
}

TEST(ExportBench, WrongCommandLinesAreRefusedWithTheUsage)
{
    const std::string photo = face_photos::kAstronaut;
    const std::vector<std::vector<std::string>> lines = {
        {},
        {photo, "--out", "/tmp/x/head"},
        {photo, "--body", "b.obj"},
        {"--body", "b.obj", "--out", "/tmp/x/head"},
        {photo, "--body", "b.obj", "--out", "/tmp/x/head", "--blend", "1"},
        {photo, "--body", "b.obj", "--out", "/tmp/x/head", "--blend", "0,x"},
        {photo, "--body", "b.obj", "--out", "/tmp/x/head", "--blend", "-1"},
        {photo, "--body", "b.obj", "--out", "/tmp/x/head", "--side", "0"},
        {photo, "--body", "b.obj", "--out", "/tmp/x/head", "--side", "10001"},
        {photo, "--body", "b.obj", "--out", "/tmp/x/head", "--fast"},
        {photo, "--body", "b.obj", "--out"},
    };
    benchrun::ExpectRefusedWithUsage("export", lines);
}

}  // namespace
