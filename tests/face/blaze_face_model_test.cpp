// The detector on the real model and real photographs, and its refusals of models and
// images it cannot use (tiny fixture models through the real runtime).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "face/blaze_face.h"
#include "face/ort/ort_exception.h"
#include "tests/face/face_landmarker_photos.h"

using namespace face_photos;

namespace {

// Photograph pipeline's thresholds.
constexpr float kScore = 0.3f;
constexpr float kOverlap = 0.3f;

// Each detection must pass the score threshold, be at most 1 and come in falling score order. Each
// box must lie in the image, allowing 1e-3 for float rounding.
void ExpectSane(const std::vector<FaceDetection>& faces, const cv::Mat& image)
{
    for (size_t i = 0; i < faces.size(); ++i) {
        SCOPED_TRACE(i);
        const FaceDetection& d = faces[i];
        EXPECT_GE(d.score, kScore);
        EXPECT_LE(d.score, 1.0f);
        if (i > 0) {
            EXPECT_LE(d.score, faces[i - 1].score) << "falling score order";
        }
        EXPECT_GE(d.x, 0.0f);
        EXPECT_GE(d.y, 0.0f);
        EXPECT_LE(d.x + d.width, image.cols + 1e-3f);
        EXPECT_LE(d.y + d.height, image.rows + 1e-3f);
    }
}

}  // namespace

TEST(BlazeFaceModel, AstronautHasOneFaceWithTheReferenceBox)
{
    // Unlike the bake test, a missing model fails here.
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    const cv::Mat image = LoadBgr(kAstronaut);
    ASSERT_FALSE(image.empty());
    // The copy lets the end of the test prove that Detect left every byte of the image as it was.
    const cv::Mat before = image.clone();
    BlazeFace detector(kDetectorModelFile, kScore, kOverlap);
    EXPECT_EQ(detector.anchors.size(), 896u);
    // The outputs are read in this order: box values first, then scores.
    EXPECT_EQ(detector.GetOutputNames(), (std::vector<std::string>{"regressors", "classificators"}));

    const std::vector<FaceDetection> faces = detector.Detect(image);
    ASSERT_EQ(faces.size(), 1u);
    const FaceDetection& d = faces[0];
    // The score is within 0.005 and the box within a pixel; the box comes out square.
    EXPECT_NEAR(d.score, 0.922f, 0.005f);
    EXPECT_NEAR(d.x, 177.6f, 1.0f);
    EXPECT_NEAR(d.y, 82.9f, 1.0f);
    EXPECT_NEAR(d.width, 95.3f, 1.0f);
    EXPECT_NEAR(d.height, 95.3f, 1.0f);
    ExpectSane(faces, image);
    // Keypoints: the eyes (0 left in the picture, 1 right), nose, mouth inside the box,
    // in their natural arrangement.
    const FaceKeypoint* k = d.keypoints.data();
    EXPECT_LT(k[0].x, k[1].x);
    // The eyes are level to within 15% of the box height.
    EXPECT_NEAR(k[0].y, k[1].y, 0.15f * d.height);
    EXPECT_GT(k[2].y, k[0].y);  // nose below the eyes
    EXPECT_GT(k[3].y, k[2].y);  // mouth below the nose
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(k[i].x, d.x);
        EXPECT_LT(k[i].x, d.x + d.width);
        EXPECT_GT(k[i].y, d.y);
        EXPECT_LT(k[i].y, d.y + d.height);
    }
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0) << "the image is not changed";

    // Successive calls are independent.
    const std::vector<FaceDetection> again = detector.Detect(image);
    ASSERT_EQ(again.size(), 1u);
    // A second call gives exactly equal values.
    EXPECT_EQ(again[0].score, d.score);
    EXPECT_EQ(again[0].x, d.x);
}

TEST(BlazeFaceModel, GraceHopperHasOneFace)
{
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    const std::string path = GraceHopperPath();
    // An empty path means the photograph was not found.
    ASSERT_FALSE(path.empty()) << "grace_hopper.jpg not found: install python-matplotlib-data";
    const cv::Mat image = LoadBgr(path);
    ASSERT_FALSE(image.empty());
    BlazeFace detector(kDetectorModelFile, kScore, kOverlap);
    const std::vector<FaceDetection> faces = detector.Detect(image);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_GT(faces[0].score, 0.8f);
    ExpectSane(faces, image);
    // The portrait's face is in the upper middle of the picture.
    const float cx = faces[0].x + faces[0].width / 2, cy = faces[0].y + faces[0].height / 2;
    EXPECT_GT(cx, 0.3f * image.cols);
    EXPECT_LT(cx, 0.7f * image.cols);
    EXPECT_LT(cy, 0.6f * image.rows);
}

TEST(BlazeFaceModel, CatGivesTwoWeakDetections)
{
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    const cv::Mat image = LoadBgr(kChelsea);
    ASSERT_FALSE(image.empty());
    BlazeFace detector(kDetectorModelFile, kScore, kOverlap);
    const std::vector<FaceDetection> faces = detector.Detect(image);
    ASSERT_EQ(faces.size(), 2u);
    // Both scores pass 0.3, but neither reaches the stricter 0.45 below.
    EXPECT_NEAR(faces[0].score, 0.42f, 0.01f);
    EXPECT_NEAR(faces[1].score, 0.40f, 0.01f);
    ExpectSane(faces, image);
    // The video pipeline's threshold keeps neither.
    BlazeFace strict(kDetectorModelFile, 0.45f, kOverlap);
    EXPECT_TRUE(strict.Detect(image).empty());
}

TEST(BlazeFaceModel, ImagesWithoutFacesAndOfTheWrongType)
{
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    BlazeFace detector(kDetectorModelFile, kScore, kOverlap);
    struct Case {
        const char* name;
        cv::Mat image;
        bool message;
    };
    // Only images of the wrong type print a message. Empty, blank, tiny and large images give no
    // faces in silence.
    const Case cases[] = {
        {"black", cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(0)), false},
        {"grey", cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(128)), false},
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(200)), false},
        {"one row", cv::Mat(1, 900, CV_8UC3, cv::Scalar::all(200)), false},
        {"large", cv::Mat(4000, 6000, CV_8UC3, cv::Scalar::all(30)), false},
        {"empty", cv::Mat(), false},
        {"four channels", cv::Mat(64, 64, CV_8UC4, cv::Scalar::all(9)), true},
        {"one channel", cv::Mat(64, 64, CV_8UC1, cv::Scalar::all(9)), true},
        {"float", cv::Mat(64, 64, CV_32FC3, cv::Scalar::all(0.5)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard error is captured per case, so the silent cases can be compared with an empty
        // string.
        testing::internal::CaptureStderr();
        const std::vector<FaceDetection> faces = detector.Detect(c.image);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(faces.empty());
        if (c.message) {
            EXPECT_NE(err.find("BlazeFace: expected an 8-bit 3-channel BGR image"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST(BlazeFaceModel, RefusesModelsThatBreakTheContract)
{
    const cv::Mat image = LoadBgr(kAstronaut);
    ASSERT_FALSE(image.empty());
    struct Case {
        const char* file;
        std::string message;
    };
    // Fixture models with too few outputs, outputs one value short, or integer outputs. The
    // messages must match exactly, including the newline; 14336 is 896 anchors times 16 values.
    const Case cases[] = {
        {"detector_oneoutput.onnx", "BlazeFace: expected at least 2 outputs, got 1\n"},
        {"detector_short.onnx",
         "BlazeFace: the model's outputs are too small: expected at least 14336 box values and 896 scores, "
         "got 14335 and 895\n"},
        {"detector_intout.onnx", "BlazeFace: output 0 is not a float tensor.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Construction succeeds for these models; the refusal comes only when Detect runs.
        BlazeFace detector(Fixture(c.file), kScore, kOverlap);
        testing::internal::CaptureStderr();
        const std::vector<FaceDetection> faces = detector.Detect(image);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_TRUE(faces.empty());
    }
}

TEST(BlazeFaceModel, MissingModelFileThrowsTheRuntimeError)
{
    // A missing file throws the runtime's exception at construction, with the no-such-file code
    // and the file named in its message. An exception of any other type leaves the test through
    // gtest.
    try {
        BlazeFace detector("no_such_detector.onnx", kScore, kOverlap);
        ADD_FAILURE() << "no exception";
    } catch (const Ort::Exception& e) {
        EXPECT_EQ(e.GetOrtErrorCode(), ORT_NO_SUCHFILE);
        EXPECT_NE(std::string(e.what()).find("no_such_detector.onnx"), std::string::npos) << e.what();
    }
}
