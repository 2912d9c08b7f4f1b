// The video-frame face pipeline with the real models on real photographs: the video settings
// (detector threshold 0.45, landmark crop margin 0.3) reach the models, the models are opened
// once and kept, a frame without a face is a miss that keeps the followed face, and a moved
// frame is followed.
#include "face/video_pipeline.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/face/pipeline_support.h"

namespace {

using pipeline_test::LogCatcher;

// The first frame: the raw landmarks of the strongest detection of BlazeFace (0.45, 0.3),
// cropped with the margin 0.3, through the geometry stages.
TEST(VideoPipelinePhotos, FirstFrameIsTheVideoSettingsFaceOfTheStrongestDetection)
{
    ASSERT_TRUE(face_photos::HaveFaceModelsAndTriangles())
        << "the models are not staged in the working folder (tools/setup.sh stage <bindir>)";
    const cv::Mat image = face_photos::LoadBgr(face_photos::GraceHopperPath());
    ASSERT_FALSE(image.empty());

    BlazeFace detector(kDetectorModelFile, 0.45f, 0.3f);
    const std::vector<FaceDetection> detections = detector.Detect(image);
    ASSERT_FALSE(detections.empty());
    FaceLandmarkerOptions options;
    options.cropMargin = 0.3f;
    FaceLandmarker landmarker(kLandmarkerModelFile, options);
    const std::vector<FaceLandmarks> sets = landmarker.Run(image, {detections.front()});
    ASSERT_EQ(sets.size(), 1u);
    ObjectMesh expected;
    ASSERT_EQ(BuildFaceFromLandmarks(expected, sets[0].points, image).status, FaceGeometryStatus::Built);

    LogCatcher log{LogCatcher::kSinksOnly};
    VideoPipelineSetup setup;
    setup.log = log.Sink();
    VideoFacePipeline pipeline(setup);
    ObjectMesh mesh;
    VideoPipelineStats stats;
    ASSERT_EQ(pipeline.genface2(mesh, image, 0.04, &stats), 0) << log.All();
    EXPECT_EQ(stats.chosen, 0);
    ASSERT_EQ(mesh.VertexCount(), expected.VertexCount());
    for (size_t i = 0; i < mesh.VertexCount(); ++i) {
        ASSERT_NEAR(mesh.x[i], expected.x[i], 1e-5) << i;
        ASSERT_NEAR(mesh.u[i], expected.u[i], 1e-5) << i;
    }

    // A frame without a face: a miss that keeps the followed face and the models.
    const FaceModels* models = pipeline.models.get();
    ObjectMesh none;
    EXPECT_EQ(pipeline.genface2(none, cv::Mat(image.size(), CV_8UC3, cv::Scalar(0, 0, 0)), 0.04), 1);
    EXPECT_EQ(pipeline.missCount, 1);
    EXPECT_TRUE(pipeline.hasLastDetection);
    EXPECT_TRUE(log.records().empty()) << log.All();  // no message for a frame without a face

    // The picture moved 12 pixels right: the face is followed there, a quarter of the way for
    // the box (smoothing) and most of the way for the landmarks once the stabiliser has seen
    // a few frames.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 12, 0, 1, 0);
    cv::Mat moved;
    cv::warpAffine(image, moved, shift, image.size());
    const float firstBoxX = pipeline.lastDetection.x;
    double meanU = 0;
    for (int k = 0; k < 12; ++k) {
        ObjectMesh followed;
        ASSERT_EQ(pipeline.genface2(followed, moved, 0.04), 0) << k << log.All();
        if (k == 0) {
            EXPECT_NEAR(pipeline.lastDetection.x, firstBoxX + 0.25f * 12.0f, 2.0f);
        }
        if (k == 11) {
            for (size_t i = 0; i < followed.VertexCount(); ++i)
                meanU += (followed.u[i] - mesh.u[i]) * (image.cols - 1);
            meanU /= static_cast<double>(followed.VertexCount());
        }
    }
    EXPECT_GT(meanU, 8.0);
    EXPECT_LT(meanU, 14.0);
    EXPECT_EQ(pipeline.models.get(), models);
}

}  // namespace
