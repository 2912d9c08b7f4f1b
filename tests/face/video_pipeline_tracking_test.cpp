// The video-frame face pipeline with scripted models: detection choice and smoothing, the
// miss count and its reset, the landmark checks, the stabiliser's place in the pipeline, kept
// models, and the tracking reset a new export makes. Landmarks are the canonical face under a
// known pose, so the geometry stages run for real.
#include "face/video_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/face/pipeline_support.h"

namespace {

using pipeline_test::LogCatcher;
using pipeline_test::PhotoPose;
using pipeline_test::PoseLandmarks;

using Script = pipeline_test::PreparedFaces;

VideoPipelineSetup ScriptedSetup(Script& script, LogCatcher& log)
{
    VideoPipelineSetup setup;
    setup.openModels = pipeline_test::PreparedFactory(script);
    setup.log = log.Sink();
    return setup;
}

FaceDetection DetectionAt(float x, float y, float side, float score)
{
    FaceDetection d;
    d.score = score;
    d.x = x;
    d.y = y;
    d.width = side;
    d.height = side;
    for (int k = 0; k < 6; ++k) {
        d.keypoints[k].x = x + side * (0.2f + 0.1f * k);
        d.keypoints[k].y = y + side * 0.4f;
    }
    return d;
}

// One face: the canonical face at (tx, ty), 478 landmarks, and a detection box around it.
void ScriptFace(Script& s, double tx = 256, double ty = 256, float score = 0.9f)
{
    const std::vector<cv::Point3f> landmarks = PoseLandmarks(PhotoPose(0, 14, tx, ty));
    s.detections = {pipeline_test::DetectionAround(landmarks, score)};
    FaceLandmarks set;
    set.score = 1.0f;
    set.points = landmarks;
    s.sets = {set};
}

cv::Mat DarkFrame()
{
    return cv::Mat(512, 512, CV_8UC3, cv::Scalar(40, 40, 40));
}

constexpr double kTimeValue = 1.0 / 25.0;

// A pipeline on scripted models, built before any face is scripted (it opens its models at
// the first frame), whose messages are kept in log.
class VideoPipeline : public ::testing::Test {
protected:
    Script script;
    LogCatcher log{LogCatcher::kSinksOnly};
    VideoFacePipeline pipeline{ScriptedSetup(script, log)};
};

// ---- SmoothDetection and ChooseDetection ---------------------------------------------------

TEST(VideoDetectionSmoothing, FirstDetectionPassesThenCentreMovesAQuarterAndSizeAFifth)
{
    DetectionSmoother smoother;
    const FaceDetection first = DetectionAt(0, 0, 100, 0.9f);
    const FaceDetection out1 = SmoothDetection(first, smoother, 0.25f, 0.2f);
    EXPECT_TRUE(smoother.initialised);
    EXPECT_EQ(out1.x, 0.0f);
    EXPECT_EQ(out1.width, 100.0f);

    // New box: centre (140, 100), side 200. Size 0.2 x 200 + 0.8 x 100 = 120; centre
    // 0.75 x 50 + 0.25 x 140 = 72.5 and 0.75 x 50 + 0.25 x 100 = 62.5; corner = centre - 60.
    FaceDetection second = DetectionAt(40, 0, 200, 0.6f);
    const FaceDetection out2 = SmoothDetection(second, smoother, 0.25f, 0.2f);
    EXPECT_FLOAT_EQ(out2.width, 120.0f);
    EXPECT_FLOAT_EQ(out2.height, 120.0f);
    EXPECT_FLOAT_EQ(out2.x, 12.5f);
    EXPECT_FLOAT_EQ(out2.y, 2.5f);
    EXPECT_FLOAT_EQ(out2.score, 0.6f);  // not smoothed
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(out2.keypoints[k].x, 0.75f * first.keypoints[k].x + 0.25f * second.keypoints[k].x);
        EXPECT_FLOAT_EQ(out2.keypoints[k].y, 0.75f * first.keypoints[k].y + 0.25f * second.keypoints[k].y);
    }
    // The result is what the next detection is blended with.
    EXPECT_FLOAT_EQ(smoother.lastSmoothed.x, 12.5f);
}

TEST(VideoDetectionChoice, DistanceAgainstScore)
{
    const FaceDetection last = DetectionAt(100, 100, 100, 0.9f);  // centre (150, 150)
    struct Case {
        const char* what;
        std::vector<FaceDetection> detections;
        int expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // 10 px nearer beats a score higher by 0.19 (cost difference 10 - 9.5)...
        {"nearer wins over slightly stronger",
         {DetectionAt(130, 100, 100, 0.95f), DetectionAt(120, 100, 100, 0.76f)},
         1},
        // ...but not one higher by 0.21.
        {"much stronger wins over nearer", {DetectionAt(130, 100, 100, 0.97f), DetectionAt(120, 100, 100, 0.76f)}, 0},
        {"equal costs: the first", {DetectionAt(110, 100, 100, 0.8f), DetectionAt(90, 100, 100, 0.8f)}, 0},
        {"all costs NaN: index 0", {DetectionAt(nan, 100, 100, 0.8f), DetectionAt(nan, 100, 100, 0.9f)}, 0},
        {"a NaN cost never wins", {DetectionAt(nan, 100, 100, 0.9f), DetectionAt(300, 300, 100, 0.5f)}, 1},
        {"empty list", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseDetection(c.detections, last), c.expected) << c.what;
}

// ---- genface2 -------------------------------------------------------------------------------

TEST_F(VideoPipeline, EmptyFrameIsAMissBeforeAnyModelIsOpened)
{
    ObjectMesh mesh;
    EXPECT_EQ(pipeline.genface2(mesh, cv::Mat(), kTimeValue), 1);
    EXPECT_EQ(script.opened, 0);
    EXPECT_EQ(pipeline.models, nullptr);
    EXPECT_EQ(pipeline.stabilizer, nullptr);
    EXPECT_EQ(pipeline.missCount, 1);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, wxLOG_Message);
    EXPECT_EQ(log.records()[0].function, "genface2");
    EXPECT_EQ(log.records()[0].text, "There is no image here");
    EXPECT_EQ(mesh.VertexCount(), 0u);
}

TEST_F(VideoPipeline, FirstFrameBuildsTheRawFaceAndModelsAreKept)
{
    ScriptFace(script);

    ObjectMesh first;
    ASSERT_EQ(pipeline.genface2(first, DarkFrame(), kTimeValue), 0) << log.All();
    EXPECT_GT(first.PolygonCount(), 0u);
    face_fixture::ExpectValidFaceMesh(first, 468, first.PolygonCount());
    // The first frame passes the smoother and the stabiliser unchanged: the same face as the
    // geometry stages make of the raw landmarks.
    ObjectMesh raw;
    ASSERT_EQ(BuildFaceFromLandmarks(raw, script.sets[0].points, DarkFrame()).status, FaceGeometryStatus::Built);
    ASSERT_EQ(raw.VertexCount(), first.VertexCount());
    for (size_t i = 0; i < raw.VertexCount(); ++i) {
        EXPECT_NEAR(first.x[i], raw.x[i], 1e-6);
        EXPECT_NEAR(first.y[i], raw.y[i], 1e-6);
        EXPECT_NEAR(first.z[i], raw.z[i], 1e-6);
        EXPECT_NEAR(first.u[i], raw.u[i], 1e-6);
    }
    ASSERT_EQ(script.landmarkInputs.size(), 1u);
    ASSERT_EQ(script.landmarkInputs[0].size(), 1u);
    EXPECT_EQ(script.landmarkInputs[0][0].x, script.detections[0].x);
    EXPECT_TRUE(pipeline.hasLastDetection);
    EXPECT_EQ(pipeline.missCount, 0);

    for (int k = 0; k < 3; ++k) {
        ObjectMesh mesh;
        EXPECT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 0);
    }
    EXPECT_EQ(script.opened, 1);
    EXPECT_TRUE(log.records().empty()) << log.All();
}

TEST_F(VideoPipeline, OnlyTheChosenSmoothedDetectionReachesTheLandmarker)
{
    ScriptFace(script, 256, 256, 0.9f);
    ObjectMesh mesh;
    ASSERT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 0);
    const FaceDetection followed = pipeline.lastDetection;

    // A stronger face far away and a weaker one near the followed face: the near one is
    // followed, and what the landmarker sees is that one blended with the last detection.
    const FaceDetection nearFace = DetectionAt(followed.x + 8, followed.y, followed.width, 0.8f);
    const FaceDetection farFace = DetectionAt(followed.x + 400, followed.y, followed.width, 0.95f);
    script.detections = {farFace, nearFace};
    ObjectMesh mesh2;
    pipeline.genface2(mesh2, DarkFrame(), kTimeValue);
    ASSERT_EQ(script.landmarkInputs.size(), 2u);
    ASSERT_EQ(script.landmarkInputs[1].size(), 1u);
    const FaceDetection seen = script.landmarkInputs[1][0];
    EXPECT_FLOAT_EQ(seen.x, followed.x + 0.25f * 8.0f);
    EXPECT_FLOAT_EQ(seen.score, 0.8f);

    // Without a followed face (after a reset) the strongest is taken.
    pipeline.ResetTracking();
    ObjectMesh mesh3;
    pipeline.genface2(mesh3, DarkFrame(), kTimeValue);
    ASSERT_EQ(script.landmarkInputs.size(), 3u);
    EXPECT_EQ(script.landmarkInputs[2][0].x, farFace.x);  // unblended: the smoother was reset
}

TEST_F(VideoPipeline, ScoreGateAtPointFourFive)
{
    ScriptFace(script, 256, 256, 0.449f);
    ObjectMesh mesh;
    EXPECT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 1);
    EXPECT_EQ(pipeline.missCount, 1);
    EXPECT_FALSE(pipeline.hasLastDetection);
    EXPECT_TRUE(script.landmarkInputs.empty());
    EXPECT_TRUE(log.records().empty());  // nothing is logged for a weak face

    script.detections[0].score = 0.45f;
    EXPECT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 0);
    EXPECT_EQ(pipeline.missCount, 0);
}

TEST_F(VideoPipeline, SixthMissInARowForgetsTheFaceAndResetsTheStabiliser)
{
    ScriptFace(script);
    ObjectMesh mesh;
    ASSERT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 0);
    ASSERT_TRUE(pipeline.stabilizer->hasReference);

    script.detections.clear();
    for (int miss = 1; miss <= 5; ++miss) {
        ObjectMesh none;
        EXPECT_EQ(pipeline.genface2(none, DarkFrame(), kTimeValue), 1);
        EXPECT_EQ(pipeline.missCount, miss);
        EXPECT_TRUE(pipeline.hasLastDetection) << miss;
        EXPECT_TRUE(pipeline.stabilizer->hasReference) << miss;
    }
    // An empty frame counts like a frame without a face.
    ObjectMesh none;
    EXPECT_EQ(pipeline.genface2(none, cv::Mat(), kTimeValue), 1);
    EXPECT_EQ(pipeline.missCount, 0);
    EXPECT_FALSE(pipeline.hasLastDetection);
    EXPECT_FALSE(pipeline.stabilizer->hasReference);
    EXPECT_TRUE(pipeline.stabilizer->rawHistory.empty());
}

TEST_F(VideoPipeline, LandmarkFailuresAfterAnAcceptedDetectionNeverReset)
{
    ScriptFace(script);
    ObjectMesh mesh;
    ASSERT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 0);

    // Most of the face outside the frame on every frame: each accepted detection sets the
    // count to 0 and the failure raises it to 1, so the stabiliser is never reset.
    for (cv::Point3f& p : script.sets[0].points)
        p.x += 400.0f;
    for (int k = 0; k < 8; ++k) {
        ObjectMesh m;
        EXPECT_EQ(pipeline.genface2(m, DarkFrame(), kTimeValue), 1);
        EXPECT_EQ(pipeline.missCount, 1);
        EXPECT_TRUE(pipeline.stabilizer->hasReference);
    }
    EXPECT_EQ(log.records().size(), 8u);
    EXPECT_EQ(log.records().back().text, "Too much of the face is outside the image");
}

TEST_F(VideoPipeline, LandmarkSetChecks)
{
    struct Case {
        const char* what;
        int pointCount;  // points handed out (the first 468 of a 478-point face)
        int outside;     // of the first 468, this many moved outside the frame
        bool noSet;
        int result;
        const char* message;  // "" for none
    };
    const Case cases[] = {
        {"478 points: the first 468 are used", 478, 0, false, 0, ""},
        {"468 points", 468, 0, false, 0, ""},
        {"467 points", 467, 0, false, 1, "Invalid 256 landmark mesh count"},
        {"no landmark set", 478, 0, true, 1, "There is no landmark here"},
        {"374 inside", 478, 94, false, 0, ""},
        {"373 inside", 478, 95, false, 1, "Too much of the face is outside the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        LogCatcher log{LogCatcher::kSinksOnly};
        ScriptFace(script);
        std::vector<cv::Point3f>& points = script.sets[0].points;
        points.resize(static_cast<size_t>(c.pointCount));
        for (int i = 0; i < c.outside; ++i)
            points[static_cast<size_t>(i)].y = -1.0f - i;
        if (c.noSet)
            script.sets.clear();
        VideoFacePipeline pipeline(ScriptedSetup(script, log));
        ObjectMesh mesh;
        EXPECT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), c.result);
        if (c.result == 0) {
            EXPECT_EQ(mesh.VertexCount(), 468u);
            EXPECT_TRUE(log.records().empty()) << log.All();
        } else {
            EXPECT_EQ(mesh.VertexCount(), 0u);
            ASSERT_EQ(log.records().size(), 1u);
            EXPECT_EQ(log.records()[0].text, c.message);
            EXPECT_EQ(pipeline.missCount, 1);
        }
    }
}

TEST_F(VideoPipeline, StabiliserRejectionIsNeitherAMissNorAMessageAndKeepsTheMesh)
{
    ScriptFace(script);
    ObjectMesh mesh;
    ASSERT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 0);

    // The face jumps far (the average of the raw frames moves by many eye distances) while
    // staying inside the frame.
    ScriptFace(script, 256, 256, 0.9f);
    for (cv::Point3f& p : script.sets[0].points)
        p.y *= 0.25f;
    ObjectMesh kept;
    kept.x = {1.0, 2.0};
    kept.y = {3.0, 4.0};
    kept.z = {5.0, 6.0};
    EXPECT_EQ(pipeline.genface2(kept, DarkFrame(), kTimeValue), 1);
    EXPECT_EQ(pipeline.missCount, 0);
    EXPECT_TRUE(log.records().empty()) << log.All();
    EXPECT_EQ(kept.x, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(kept.z, (std::vector<double>{5.0, 6.0}));
    EXPECT_GT(pipeline.stabilizer->rejectCount, 0);
}

TEST_F(VideoPipeline, ResetTrackingForgetsTheFaceButKeepsTheModels)
{
    ScriptFace(script, 200, 220);
    for (int k = 0; k < 4; ++k) {
        ObjectMesh mesh;
        ASSERT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 0);
    }
    script.detections.clear();
    ObjectMesh none;
    pipeline.genface2(none, DarkFrame(), kTimeValue);
    ASSERT_EQ(pipeline.missCount, 1);

    pipeline.ResetTracking();
    EXPECT_FALSE(pipeline.hasLastDetection);
    EXPECT_EQ(pipeline.missCount, 0);
    EXPECT_FALSE(pipeline.smoother.initialised);
    EXPECT_FALSE(pipeline.stabilizer->hasReference);
    EXPECT_TRUE(pipeline.stabilizer->rawHistory.empty());
    EXPECT_NE(pipeline.models, nullptr);

    // A new video with the face elsewhere starts from that face alone: the same mesh a fresh
    // pipeline makes of it.
    ScriptFace(script, 300, 280);
    ObjectMesh afterReset;
    ASSERT_EQ(pipeline.genface2(afterReset, DarkFrame(), kTimeValue), 0);
    Script freshScript;
    ScriptFace(freshScript, 300, 280);
    LogCatcher freshLog{LogCatcher::kSinksOnly};
    VideoFacePipeline fresh(ScriptedSetup(freshScript, freshLog));
    ObjectMesh expected;
    ASSERT_EQ(fresh.genface2(expected, DarkFrame(), kTimeValue), 0);
    ASSERT_EQ(afterReset.VertexCount(), expected.VertexCount());
    for (size_t i = 0; i < expected.VertexCount(); ++i) {
        EXPECT_DOUBLE_EQ(afterReset.x[i], expected.x[i]);
        EXPECT_DOUBLE_EQ(afterReset.u[i], expected.u[i]);
    }
    EXPECT_EQ(script.opened, 1);
}

TEST_F(VideoPipeline, FailingModelOpenLeavesTheCallAndIsRetried)
{
    ScriptFace(script);
    script.failOpen = true;
    ObjectMesh mesh;
    EXPECT_THROW(pipeline.genface2(mesh, DarkFrame(), kTimeValue), std::runtime_error);
    EXPECT_EQ(pipeline.models, nullptr);
    EXPECT_EQ(mesh.VertexCount(), 0u);
    script.failOpen = false;
    EXPECT_EQ(pipeline.genface2(mesh, DarkFrame(), kTimeValue), 0);
    EXPECT_EQ(script.opened, 1);
}

}  // namespace
