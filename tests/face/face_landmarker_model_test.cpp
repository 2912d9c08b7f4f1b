// The landmarker on the real models and real photographs (reference points, mirrored and
// turned photographs), and its refusals of models and faces it cannot use.
#include <cmath>
#include <fstream>
#include <functional>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/landmark_crop.h"
#include "tests/face/face_landmarker_photos.h"

using namespace face_photos;

namespace {

constexpr int kMeshPoints = 468;
constexpr int kAllPoints = 478;

struct Face {
    std::vector<FaceDetection> detections;
    std::vector<FaceLandmarks> landmarks;
};

// Runs the photograph pipeline's settings (0.3 / 0.3, margin 0.35) on an image.
Face Find(const cv::Mat& image, float cropMargin = 0.35f)
{
    BlazeFace detector(kDetectorModelFile, 0.3f, 0.3f);
    FaceLandmarkerOptions options;
    options.cropMargin = cropMargin;
    FaceLandmarker landmarker(kLandmarkerModelFile, options);
    Face f;
    f.detections = detector.Detect(image);
    f.landmarks = landmarker.Run(image, f.detections);
    return f;
}

// A square detection box at (x, y) (image pixels) with the eyes on the left and on the right
// of the picture as keypoints 0 and 1, which set the crop's rotation.
FaceDetection SquareDetection(float x, float y, float side, FaceKeypoint eyeOnTheLeft, FaceKeypoint eyeOnTheRight)
{
    FaceDetection d;
    d.x = x;
    d.y = y;
    d.width = d.height = side;
    d.keypoints[0] = eyeOnTheLeft;
    d.keypoints[1] = eyeOnTheRight;
    return d;
}

// Distance of two landmarks in the picture (x and y).
double ImageDistance(const cv::Point3f& a, const cv::Point3f& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Mean image distance between two landmark sets (first 478 points), in units of the
// distance between the outer eye corners 33 and 263 of `reference`.
double MeanErrorInEyeSpans(const std::vector<cv::Point3f>& reference, const std::vector<cv::Point3f>& other)
{
    double sum = 0;
    for (int i = 0; i < kAllPoints; ++i)
        sum += ImageDistance(reference[i], other[i]);
    return sum / kAllPoints / ImageDistance(reference[33], reference[263]);
}

// Left/right index map of the landmarks: mesh points pair up by mirrored canonical texture
// coordinates (u -> 1 - u, same v) in face_mesh_uvs.txt; the iris points 468-472 (centre,
// then four around) pair with 473-477 with the two sideways points exchanged.
std::vector<int> MirrorMap()
{
    std::ifstream in("face_mesh_uvs.txt");
    in.imbue(std::locale::classic());
    std::vector<double> u, v;
    double a, b;
    while (in >> a >> b) {
        u.push_back(a);
        v.push_back(b);
    }
    if (u.size() != static_cast<size_t>(kMeshPoints))
        return {};
    std::vector<int> map(kAllPoints, -1);
    for (int i = 0; i < kMeshPoints; ++i) {
        int best = -1;
        double bestD = 1e9;
        for (int j = 0; j < kMeshPoints; ++j) {
            const double d = std::fabs(u[j] - (1 - u[i])) + std::fabs(v[j] - v[i]);
            if (d < bestD) {
                bestD = d;
                best = j;
            }
        }
        if (bestD > 2e-3)
            return {};
        map[i] = best;
    }
    const int iris[5][2] = {{468, 473}, {469, 476}, {470, 475}, {471, 474}, {472, 477}};
    for (const auto& p : iris) {
        map[p[0]] = p[1];
        map[p[1]] = p[0];
    }
    return map;
}

cv::Mat PadToSquare(const cv::Mat& image, int side)
{
    cv::Mat canvas(side, side, CV_8UC3, cv::Scalar::all(0));
    image.copyTo(canvas(cv::Rect((side - image.cols) / 2, (side - image.rows) / 2, image.cols, image.rows)));
    return canvas;
}

std::string Captured(const std::function<void()>& f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// True when `text` holds `start` at the beginning of a line (the runtime may log lines of
// its own before ours).
bool HasLine(const std::string& text, const std::string& start)
{
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        if (at == 0 || text[at - 1] == '\n')
            return true;
    }
    return false;
}

}  // namespace

TEST(FaceLandmarkerModel, RealModelLayoutAndOutputs)
{
    ASSERT_TRUE(HaveModel(kLandmarkerModelFile));
    FaceLandmarker landmarker(kLandmarkerModelFile, FaceLandmarkerOptions());
    EXPECT_EQ(landmarker.options.inputLayout, kLayoutPlanar);
    ASSERT_GE(landmarker.outputNames.size(), 1u);
    EXPECT_EQ(landmarker.outputNames[0], "landmarks");
    EXPECT_FALSE(landmarker.inputName.empty());
}

TEST(FaceLandmarkerModel, PhotographsGiveLandmarksOnTheFace)
{
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    ASSERT_TRUE(HaveModel(kLandmarkerModelFile));
    const std::string grace = GraceHopperPath();
    ASSERT_FALSE(grace.empty()) << "grace_hopper.jpg not found: install python-matplotlib-data";

    // Reference positions recorded once from this pipeline (x, y in image pixels) and
    // checked by eye on the photographs: outer eye corners 33 and 263, nose tip 1, mouth
    // corners 61 and 291, chin 152, iris centres 468 and 473.
    struct Reference {
        int index;
        float x, y;
    };
    struct Case {
        std::string photo;
        std::vector<Reference> points;
    };
    const Case cases[] = {
        {kAstronaut,
         {{33, 195.47f, 100.89f},
          {263, 255.80f, 104.41f},
          {1, 222.70f, 130.75f},
          {61, 202.39f, 139.71f},
          {291, 245.39f, 140.81f},
          {152, 222.05f, 178.13f},
          {468, 203.44f, 101.04f},
          {473, 246.54f, 103.30f}}},
        {grace,
         {{33, 205.38f, 193.43f},
          {263, 325.44f, 188.06f},
          {1, 269.13f, 245.88f},
          {61, 232.60f, 280.08f},
          {291, 301.88f, 277.29f},
          {152, 269.61f, 334.61f},
          {468, 222.97f, 190.85f},
          {473, 306.85f, 187.71f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        const cv::Mat image = LoadBgr(c.photo);
        ASSERT_FALSE(image.empty());
        const Face f = Find(image);
        ASSERT_EQ(f.detections.size(), 1u);
        ASSERT_EQ(f.landmarks.size(), 1u);
        const FaceLandmarks& lm = f.landmarks[0];
        EXPECT_EQ(lm.score, 1.0f);
        ASSERT_EQ(lm.points.size(), static_cast<size_t>(kAllPoints));
        const FaceDetection& d = f.detections[0];
        int inside = 0;
        for (int i = 0; i < kMeshPoints; ++i) {
            const cv::Point3f& p = lm.points[i];
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
            inside += p.x >= 0 && p.y >= 0 && p.x < image.cols && p.y < image.rows;
        }
        EXPECT_EQ(inside, kMeshPoints);
        for (const Reference& r : c.points) {
            EXPECT_NEAR(lm.points[r.index].x, r.x, 2.0f) << "landmark " << r.index;
            EXPECT_NEAR(lm.points[r.index].y, r.y, 2.0f) << "landmark " << r.index;
        }
        // The landmarks agree with the detector's own keypoints: each eye keypoint lies
        // between the corners of one eye (33/133 on the left of the picture, 362/263 on
        // the right), with its iris centre close by; the nose tip (landmark 1, which sits a
        // little lower than the detector's keypoint 2) near keypoint 2.
        const float tolerance = 0.08f * d.width;
        const cv::Point3f leftEye = (lm.points[33] + lm.points[133]) * 0.5f;
        const cv::Point3f rightEye = (lm.points[362] + lm.points[263]) * 0.5f;
        EXPECT_LT(std::hypot(leftEye.x - d.keypoints[0].x, leftEye.y - d.keypoints[0].y), tolerance);
        EXPECT_LT(std::hypot(rightEye.x - d.keypoints[1].x, rightEye.y - d.keypoints[1].y), tolerance);
        EXPECT_LT(std::min(ImageDistance(lm.points[468], leftEye), ImageDistance(lm.points[468], rightEye)), tolerance);
        EXPECT_LT(std::min(ImageDistance(lm.points[473], leftEye), ImageDistance(lm.points[473], rightEye)), tolerance);
        EXPECT_LT(std::hypot(lm.points[1].x - d.keypoints[2].x, lm.points[1].y - d.keypoints[2].y), 1.5f * tolerance);
        // Chin below the mouth below the nose below the eyes.
        EXPECT_GT(lm.points[152].y, lm.points[13].y);
        EXPECT_GT(lm.points[13].y, lm.points[1].y);
        EXPECT_GT(lm.points[1].y, leftEye.y);
    }
}

TEST(FaceLandmarkerModel, MirroredPhotographGivesMirroredLandmarks)
{
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    ASSERT_TRUE(HaveModel(kLandmarkerModelFile));
    const std::vector<int> mirror = MirrorMap();
    ASSERT_EQ(mirror.size(), static_cast<size_t>(kAllPoints)) << "face_mesh_uvs.txt missing or not symmetric";
    for (int i = 0; i < kAllPoints; ++i)
        ASSERT_EQ(mirror[mirror[i]], i) << "the mirror map pairs " << i;

    const cv::Mat image = LoadBgr(kAstronaut);
    ASSERT_FALSE(image.empty());
    cv::Mat flipped;
    cv::flip(image, flipped, 1);
    const Face a = Find(image), b = Find(flipped);
    ASSERT_EQ(a.landmarks.size(), 1u);
    ASSERT_EQ(b.landmarks.size(), 1u);
    std::vector<cv::Point3f> back(kAllPoints);
    for (int i = 0; i < kAllPoints; ++i) {
        const cv::Point3f& p = b.landmarks[0].points[mirror[i]];
        back[i] = {static_cast<float>(image.cols - 1) - p.x, p.y, p.z};
    }
    const double err = MeanErrorInEyeSpans(a.landmarks[0].points, back);
    std::printf("mirror: mean error %.4f eye spans\n", err);
    EXPECT_LT(err, 0.02);
    // A wrong pairing (the identity) is far off: the test can tell.
    std::vector<cv::Point3f> unpaired(kAllPoints);
    for (int i = 0; i < kAllPoints; ++i) {
        const cv::Point3f& p = b.landmarks[0].points[i];
        unpaired[i] = {static_cast<float>(image.cols - 1) - p.x, p.y, p.z};
    }
    EXPECT_GT(MeanErrorInEyeSpans(a.landmarks[0].points, unpaired), 0.1);
}

TEST(FaceLandmarkerModel, TurnedPhotographGivesTheSameLandmarks)
{
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    ASSERT_TRUE(HaveModel(kLandmarkerModelFile));
    const cv::Mat photo = LoadBgr(kAstronaut);
    ASSERT_FALSE(photo.empty());
    // The photograph on a canvas 64 pixels wider on each side, turned about the canvas
    // centre: the face and its surroundings stay inside at every angle. (A canvas holding
    // the whole turned photograph would shrink the face in the detector's 128-pixel input
    // below the short-range model's working size, and the detector's box, not the
    // landmarker, would then decide the error.) The reference is the upright canvas.
    const int side = std::max(photo.cols, photo.rows) + 128;
    const cv::Mat canvas = PadToSquare(photo, side);
    const Face upright = Find(canvas);
    ASSERT_EQ(upright.landmarks.size(), 1u);
    const cv::Point2f centre(static_cast<float>(side - 1) / 2, static_cast<float>(side - 1) / 2);

    struct Case {
        double degrees;
        double limit;  // mean error, in eye spans (landmarks 33 to 263)
    };
    const Case cases[] = {{15, 0.02}, {-15, 0.02}, {30, 0.02}, {-30, 0.02}, {45, 0.05}, {-45, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
        const cv::Mat turn = cv::getRotationMatrix2D(centre, c.degrees, 1.0);
        cv::Mat turned;
        cv::warpAffine(canvas, turned, turn, canvas.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        // The first face that yields landmarks, as the pipelines take it.
        const Face f = Find(turned);
        ASSERT_GE(f.landmarks.size(), 1u);
        cv::Mat back;
        cv::invertAffineTransform(turn, back);
        const cv::Matx23d m(back);
        std::vector<cv::Point3f> points(kAllPoints);
        for (int i = 0; i < kAllPoints; ++i) {
            const cv::Point3f& p = f.landmarks[0].points[i];
            points[i] = {static_cast<float>(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2)),
                         static_cast<float>(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)), p.z};
        }
        const double err = MeanErrorInEyeSpans(upright.landmarks[0].points, points);
        std::printf("turned %+.0f: mean error %.4f eye spans\n", c.degrees, err);
        EXPECT_LT(err, c.limit);
    }
}

TEST(FaceLandmarkerModel, FacesThatFailLeaveNoEntry)
{
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    ASSERT_TRUE(HaveModel(kLandmarkerModelFile));
    const cv::Mat image = LoadBgr(kAstronaut);
    ASSERT_FALSE(image.empty());
    BlazeFace detector(kDetectorModelFile, 0.3f, 0.3f);
    FaceLandmarker landmarker(kLandmarkerModelFile, FaceLandmarkerOptions());
    const std::vector<FaceDetection> found = detector.Detect(image);
    ASSERT_EQ(found.size(), 1u);

    // Of three detections the second has a zero box: two records, of detections 0 and 2,
    // and nothing on stderr.
    FaceDetection empty = found[0];
    empty.width = empty.height = 0;
    FaceDetection shifted = found[0];
    shifted.x += 3;
    std::vector<FaceLandmarks> results;
    EXPECT_EQ(Captured([&] { results = landmarker.Run(image, {found[0], empty, shifted}); }), "");
    ASSERT_EQ(results.size(), 2u);
    FaceLandmarks first, third, none;
    ASSERT_TRUE(landmarker.RunOne(image, found[0], first));
    ASSERT_TRUE(landmarker.RunOne(image, shifted, third));
    EXPECT_FALSE(landmarker.RunOne(image, empty, none));
    EXPECT_EQ(results[0].points, first.points);
    EXPECT_EQ(results[1].points, third.points);

    // Images the landmarker cannot read.
    EXPECT_EQ(Captured([&] { EXPECT_TRUE(landmarker.Run(cv::Mat(), found).empty()); }), "");
    cv::Mat bgra;
    cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA);
    const std::string err = Captured([&] { EXPECT_TRUE(landmarker.Run(bgra, found).empty()); });
    EXPECT_NE(err.find("FaceLandmarker: expected an 8-bit 3-channel BGR image, got 8UC4"), std::string::npos) << err;

    // Forcing the interleaved layout on the planar model: the run fails, is caught and
    // reported, and costs this face only.
    FaceLandmarkerOptions interleaved;
    interleaved.inputLayout = kLayoutInterleaved;
    FaceLandmarker wrong(kLandmarkerModelFile, interleaved);
    EXPECT_EQ(wrong.options.inputLayout, kLayoutInterleaved);
    const std::string runErr = Captured([&] { EXPECT_TRUE(wrong.Run(image, found).empty()); });
    EXPECT_TRUE(HasLine(runErr, "FaceLandmarker: ONNX Runtime error: ")) << runErr;
}

TEST(FaceLandmarkerModel, ConstructionRefusesUnusableModels)
{
    struct Case {
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        {"landmarker_192.onnx", "FaceLandmarker: unsupported ONNX input shape: 1 x 3 x 192 x 192"},
        {"landmarker_rank3.onnx", "FaceLandmarker: expected a 4D ONNX input tensor."},
        {"landmarker_noinput.onnx", "FaceLandmarker: ONNX model has no input."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            FaceLandmarker landmarker(Fixture(c.file), FaceLandmarkerOptions());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(FaceLandmarkerModel, RunRefusesOutputsItCannotUse)
{
    cv::Mat image(300, 300, CV_8UC3, cv::Scalar(51, 102, 153));
    const FaceDetection d = SquareDetection(100, 100, 100, {120, 130}, {180, 130});
    struct Case {
        const char* file;
        int expectedLandmarks;
        std::string message;  // what reaches stderr after anything the runtime logs itself
    };
    const Case cases[] = {
        {"landmarker_short.onnx", 300, "FaceLandmarker: expected at least 468 landmarks, got 333.\n"},
        {"landmarker_short.onnx", 478, "FaceLandmarker: float landmark output not found.\n"},
        {"landmarker_intout.onnx", 478, "FaceLandmarker: float landmark output not found.\n"},
        {"landmarker_failingrun.onnx", 478, "FaceLandmarker: ONNX Runtime error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " expecting " << c.expectedLandmarks);
        FaceLandmarkerOptions o;
        o.expectedLandmarks = c.expectedLandmarks;
        FaceLandmarker landmarker(Fixture(c.file), o);
        FaceLandmarks result;
        const std::string err = Captured([&] { EXPECT_FALSE(landmarker.RunOne(image, d, result)); });
        EXPECT_TRUE(HasLine(err, c.message)) << err;
    }
}

TEST(FaceLandmarkerModel, InterleavedModelWithNormalisedOutput)
{
    // The fixture returns the first 478 x 3 input values: with an interleaved input these
    // are red, green, blue of the crop's first pixels, divided by 255, so every point is
    // the normalised crop point (red, green) and maps back through the inverse crop.
    FaceLandmarker landmarker(Fixture("landmarker_nhwc.onnx"), FaceLandmarkerOptions());
    EXPECT_EQ(landmarker.options.inputLayout, kLayoutInterleaved);
    cv::Mat image(400, 400, CV_8UC3, cv::Scalar(51, 102, 153));  // blue 51, green 102, red 153
    const FaceDetection d = SquareDetection(150, 140, 80, {170, 170}, {210, 190});
    FaceLandmarks result;
    ASSERT_TRUE(landmarker.RunOne(image, d, result));
    ASSERT_EQ(result.points.size(), static_cast<size_t>(kAllPoints));
    LandmarkCrop crop;
    ASSERT_TRUE(ComputeLandmarkCrop(d, 0.35f, crop));
    cv::Mat inverse;
    cv::invertAffineTransform(cv::Mat(crop.imageToCrop), inverse);
    const cv::Matx23d m(inverse);
    const double px = 256.0 * 153 / 255, py = 256.0 * 102 / 255;
    const cv::Point3f& p = result.points[0];
    EXPECT_NEAR(p.x, m(0, 0) * px + m(0, 1) * py + m(0, 2), 1e-3);
    EXPECT_NEAR(p.y, m(1, 0) * px + m(1, 1) * py + m(1, 2), 1e-3);
    EXPECT_NEAR(p.z, 51.0 / 255 * crop.side / 256, 1e-6);
}
