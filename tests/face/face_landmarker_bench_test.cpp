// tessavant-bench landmarks: the built program run on photographs, a photograph without a
// face and files it cannot read; its JSON lines parsed and compared with the library.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <FreeImage.h>
#include <gtest/gtest.h>

#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "tests/bench_runner.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/support/json_reader.h"
#include "tests/support/temp_dir.h"

using namespace face_photos;
namespace fs = std::filesystem;

namespace {

using testsupport::Json;

// ---- Running the program ----------------------------------------------------------------
using Outcome = benchrun::BenchRun;

// Runs the bench with the words after the program's path, in the working directory.
Outcome RunProgram(const std::vector<std::string>& words)
{
    return benchrun::RunBench(words, fs::current_path().string());
}

std::vector<Json> ParseLines(const std::string& text)
{
    std::vector<Json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Json v;
        EXPECT_TRUE(testsupport::ParseJson(line, v)) << "not one JSON value: " << line.substr(0, 200);
        EXPECT_EQ(v.kind, Json::Kind::Object) << line.substr(0, 200);
        lines.push_back(std::move(v));
    }
    return lines;
}

using testsupport::TempDir;

}  // namespace

TEST(FaceLandmarkerBench, LandmarksCommandOnPhotosAndBadFiles)
{
    const std::string bench = benchrun::BenchPath();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    ASSERT_TRUE(HaveModel(kLandmarkerModelFile));
    const std::string grace = GraceHopperPath();
    ASSERT_FALSE(grace.empty()) << "grace_hopper.jpg not found: install python-matplotlib-data";

    TempDir dir;
    // A copy of the astronaut under a name JSON must escape, a text file posing as a PNG,
    // a missing file, and a black photograph without a face.
    const std::string oddName = (dir.Path() / "astro \"naut\" \xc3\xa9\\.png").string();
    fs::copy_file(kAstronaut, oddName);
    const std::string notImage = (dir.Path() / "notes.png").string();
    std::ofstream(notImage) << "not an image\n";
    const std::string missing = (dir.Path() / "missing.jpg").string();
    const std::string black = (dir.Path() / "black.png").string();
    {
        InitFreeImage();
        FIBITMAP* b = FreeImage_Allocate(64, 48, 24);
        ASSERT_TRUE(b);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, b, black.c_str()));
        FreeImage_Unload(b);
    }

    const Outcome run = RunProgram({"landmarks", oddName, notImage, grace, missing, black});
    EXPECT_EQ(run.status, 1) << "some files failed";
    const std::vector<Json> lines = ParseLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out.substr(0, 500);

    // Error lines name the file and say why; the others go on.
    for (size_t i : {1u, 3u}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(lines[i].Has("error"));
        EXPECT_EQ(lines[i]["photo"].text, i == 1 ? notImage : missing);
        EXPECT_NE(lines[i]["error"].text.find(i == 1 ? notImage : missing), std::string::npos)
            << lines[i]["error"].text;
        EXPECT_FALSE(lines[i].Has("detections"));
    }

    // The black photograph: no face, an empty list and no landmarks.
    EXPECT_EQ(lines[4]["photo"].text, black);
    EXPECT_EQ(lines[4]["width"].number, 64);
    EXPECT_EQ(lines[4]["height"].number, 48);
    EXPECT_EQ(lines[4]["detections"].kind, Json::Kind::Array);
    EXPECT_TRUE(lines[4]["detections"].items.empty());
    EXPECT_FALSE(lines[4].Has("landmarks"));

    // The photographs: the same numbers as the library gives in this process.
    BlazeFace detector(kDetectorModelFile, 0.3f, 0.3f);
    FaceLandmarker landmarker(kLandmarkerModelFile, FaceLandmarkerOptions());
    const struct {
        size_t line;
        std::string path;
        std::string file;
    } photos[] = {{0, oddName, kAstronaut}, {2, grace, grace}};
    for (const auto& p : photos) {
        SCOPED_TRACE(p.path);
        const Json& j = lines[p.line];
        ASSERT_FALSE(j.Has("error")) << j["error"].text;
        EXPECT_EQ(j["photo"].text, p.path);
        const cv::Mat image = LoadBgr(p.file);
        EXPECT_EQ(j["width"].number, image.cols);
        EXPECT_EQ(j["height"].number, image.rows);
        const std::vector<FaceDetection> faces = detector.Detect(image);
        const std::vector<FaceLandmarks> marks = landmarker.Run(image, faces);
        ASSERT_EQ(faces.size(), 1u);
        ASSERT_EQ(marks.size(), 1u);
        ASSERT_EQ(j["detections"].items.size(), 1u);
        const Json& d = j["detections"][0];
        // Shortest round-trip numbers: read back as float, they are the very same values.
        EXPECT_EQ(static_cast<float>(d["score"].number), faces[0].score);
        ASSERT_EQ(d["box"].items.size(), 4u);
        EXPECT_EQ(static_cast<float>(d["box"][0].number), faces[0].x);
        EXPECT_EQ(static_cast<float>(d["box"][1].number), faces[0].y);
        EXPECT_EQ(static_cast<float>(d["box"][2].number), faces[0].width);
        EXPECT_EQ(static_cast<float>(d["box"][3].number), faces[0].height);
        ASSERT_EQ(d["keypoints"].items.size(), 6u);
        for (size_t k = 0; k < 6; ++k) {
            ASSERT_EQ(d["keypoints"][k].items.size(), 2u);
            EXPECT_EQ(static_cast<float>(d["keypoints"][k][0].number), faces[0].keypoints[k].x);
            EXPECT_EQ(static_cast<float>(d["keypoints"][k][1].number), faces[0].keypoints[k].y);
        }
        const Json& lm = j["landmarks"];
        ASSERT_EQ(lm.items.size(), 478u);
        for (size_t i = 0; i < lm.items.size(); ++i) {
            ASSERT_EQ(lm[i].items.size(), 3u);
            EXPECT_EQ(static_cast<float>(lm[i][0].number), marks[0].points[i].x) << i;
            EXPECT_EQ(static_cast<float>(lm[i][1].number), marks[0].points[i].y) << i;
            EXPECT_EQ(static_cast<float>(lm[i][2].number), marks[0].points[i].z) << i;
        }
        for (const char* key : {"load", "detect", "landmarks"}) {
            ASSERT_TRUE(j["ms"].Has(key)) << key;
            EXPECT_EQ(j["ms"][key].kind, Json::Kind::Number);
            EXPECT_GE(j["ms"][key].number, 0.0);
        }
    }
}

TEST(FaceLandmarkerBench, UsageAndMissingModels)
{
    const std::string bench = benchrun::BenchPath();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"landmarks"}, 2},
        {{"--help"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(!c.args.empty() ? c.args[0] : "(no command)");
        const Outcome run = RunProgram(c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            EXPECT_NE(run.out.find("landmarks PHOTO..."), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "") << "usage goes to stderr";
        }
    }

    // Run from a folder without the models: a clear failure, no output lines.
    TempDir dir;
    const fs::path here = fs::current_path();
    fs::current_path(dir.Path());
    const Outcome run = RunProgram({"landmarks", kAstronaut});
    fs::current_path(here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}
