// Landmarker arithmetic without a model: the rotated crop, input values, input layout,
// choice of the landmark output, normalised test, mapping back.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face/landmark_crop.h"

namespace {

// Builds a detection whose keypoints 0 and 1 sit symmetrically about the box centre, each w / 4
// away along the angle theta. The line between them therefore has that angle and length w / 2; for
// w = 100 they lie 50 pixels apart.
FaceDetection Detection(float x, float y, float w, float h, float thetaDegrees)
{
    FaceDetection d;
    d.score = 0.9f;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    const float cx = x + w / 2, cy = y + h / 2;
    const float t = thetaDegrees * static_cast<float>(CV_PI) / 180.0f;
    const float r = w / 4;
    d.keypoints[0] = {cx - r * std::cos(t), cy - r * std::sin(t)};
    d.keypoints[1] = {cx + r * std::cos(t), cy + r * std::sin(t)};
    return d;
}

// Applies the 2 x 3 affine matrix to (x, y) as a linear part plus the translation in column 2.
cv::Point2d Apply(const cv::Matx23d& m, double x, double y)
{
    return {m(0, 0) * x + m(0, 1) * y + m(0, 2), m(1, 0) * x + m(1, 1) * y + m(1, 2)};
}

}  // namespace

// The crop side is the larger box side times (1 + 2 margin): 100 x 1.7 = 170 and 100 x 1.6 = 160.
// A side of exactly 1, a zero box or a NaN side makes ComputeLandmarkCrop return false.
TEST(FaceLandmarkerCrop, SideAndDegenerateBoxes)
{
    struct Case {
        const char* name;
        float w, h, margin;
        bool ok;
        float side;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"100 x 80 with margin 0.35", 100, 80, 0.35f, true, 170},
        {"80 x 100 takes the larger side", 80, 100, 0.35f, true, 170},
        {"video margin 0.3", 100, 100, 0.3f, true, 160},
        {"zero box", 0, 0, 0.35f, false, 0},
        {"side exactly 1", 1, 1, 0.0f, false, 1},
        {"side just above 1", 1.01f, 1, 0.0f, true, 1.01f},
        {"NaN width", nan, 50, 0.35f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LandmarkCrop crop;
        // At 0 degrees, entry (0, 0) of imageToCrop is just the scale 256 / side, for example 256
        // / 170 ≈ 1.506.
        ASSERT_EQ(ComputeLandmarkCrop(Detection(10, 20, c.w, c.h, 0), c.margin, crop), c.ok);
        if (c.ok) {
            EXPECT_FLOAT_EQ(crop.side, c.side);
            EXPECT_NEAR(crop.imageToCrop(0, 0), 256.0 / c.side, 1e-4);
        }
    }
}

// The box (200, 120, 100, 80) has its centre at (250, 160) and a side of 100 x 1.7 = 170, so the
// crop scale is 256 / 170.
TEST(FaceLandmarkerCrop, TurnsTheKeypointLineHorizontalAndCentresTheBox)
{
    for (float degrees : {0.0f, 10.0f, -15.0f, 30.0f, 45.0f, 90.0f, -90.0f, 150.0f, 180.0f}) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees");
        const FaceDetection d = Detection(200, 120, 100, 80, degrees);
        LandmarkCrop crop;
        ASSERT_TRUE(ComputeLandmarkCrop(d, 0.35f, crop));
        // Theta comes back as the keypoint angle in radians for every listed angle, including ±90
        // and 180.
        EXPECT_NEAR(crop.theta, degrees * CV_PI / 180.0, 1e-5);
        const cv::Point2d centre = Apply(crop.imageToCrop, 250, 160);
        EXPECT_NEAR(centre.x, 128, 1e-6);
        EXPECT_NEAR(centre.y, 128, 1e-6);
        // The face turns upright: keypoint 1 lies straight right of keypoint 0 in the crop.
        const cv::Point2d k0 = Apply(crop.imageToCrop, d.keypoints[0].x, d.keypoints[0].y);
        const cv::Point2d k1 = Apply(crop.imageToCrop, d.keypoints[1].x, d.keypoints[1].y);
        EXPECT_NEAR(k1.y - k0.y, 0.0, 1e-3);
        // The keypoints are w / 2 = 50 image pixels apart, which becomes 50 x 256 / 170 ≈ 75.29
        // crop pixels.
        EXPECT_NEAR(k1.x - k0.x, 50.0 * 256.0 / 170.0, 1e-3);
        // A rotation and a uniform scale: lengths scale by 256 / side.
        EXPECT_NEAR(cv::determinant(cv::Matx22d(crop.imageToCrop(0, 0), crop.imageToCrop(0, 1), crop.imageToCrop(1, 0),
                                                crop.imageToCrop(1, 1))),
                    std::pow(256.0 / 170.0, 2), 1e-9);
    }
}

// The image is 400 x 300 and the box has its centre at (200, 150). With margin 1.0 the side is 100
// x 3 = 300, so one crop pixel covers 300 / 256 ≈ 1.17 image pixels.
TEST(FaceLandmarkerCrop, CutPicturesTheTiltedFaceUpright)
{
    // A bar drawn along a 30-degree keypoint line; the crop must show it horizontal
    // through the centre row, and black where the crop reaches beyond the image.
    cv::Mat image(300, 400, CV_8UC3, cv::Scalar(0, 0, 0));
    const FaceDetection d = Detection(150, 100, 100, 100, 30);
    const cv::Point2f c(200, 150);
    const cv::Point2f dir(std::cos(static_cast<float>(CV_PI) / 6), std::sin(static_cast<float>(CV_PI) / 6));
    cv::line(image, c - 60 * dir, c + 60 * dir, cv::Scalar(255, 255, 255), 5);
    LandmarkCrop crop;
    // The white bar runs 60 image pixels each way from the centre, about 51 crop pixels, so
    // columns 88 to 168 of the centre row fall on it.
    ASSERT_TRUE(ComputeLandmarkCrop(d, 1.0f, crop));  // side 300: the crop reaches past the top
    const cv::Mat cut = CutLandmarkCrop(image, crop);
    ASSERT_EQ(cut.type(), CV_8UC3);
    ASSERT_EQ(cut.size(), cv::Size(256, 256));
    for (int x : {128 - 40, 128, 128 + 40}) {
        SCOPED_TRACE(x);
        // Only the green channel is checked; the bar is white and the background black, so one
        // channel tells them apart.
        EXPECT_GT(cut.at<cv::Vec3b>(128, x)[1], 200);
        // Rows 20 crop pixels away lie about 23 image pixels off the bar's axis, well beyond its
        // 5-pixel thickness.
        EXPECT_LT(cut.at<cv::Vec3b>(128 - 20, x)[1], 10);
        EXPECT_LT(cut.at<cv::Vec3b>(128 + 20, x)[1], 10);
    }
    // A gray image shows where the image ends: the corner of the crop lies outside it.
    cv::Mat gray(300, 400, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat cutGray = CutLandmarkCrop(gray, crop);
    // The crop centre falls inside the image and keeps its gray. The crop corner falls outside,
    // where the cut fills with 0 rather than repeating edge pixels.
    EXPECT_EQ(cutGray.at<cv::Vec3b>(128, 128), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(cutGray.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
}

// The batch dimension may be any value, including -1. Both spatial sizes must be 256, and the
// channel count of 3 must sit either second or last. Unknown dimensions print as "?" in the
// message.
TEST(FaceLandmarkerCrop, LayoutFromModelShape)
{
    struct Case {
        std::vector<int64_t> shape;
        int layout;  // -1: throws
        std::string message;
    };
    const Case cases[] = {
        {{1, 3, 256, 256}, kLayoutPlanar, ""},
        {{1, 256, 256, 3}, kLayoutInterleaved, ""},
        {{-1, 3, 256, 256}, kLayoutPlanar, ""},
        {{7, 256, 256, 3}, kLayoutInterleaved, ""},
        {{1, 3, 192, 192}, -1, "FaceLandmarker: unsupported ONNX input shape: 1 x 3 x 192 x 192"},
        {{-1, 3, -1, -1}, -1, "FaceLandmarker: unsupported ONNX input shape: ? x 3 x ? x ?"},
        {{1, 3, 256, 3}, -1, "FaceLandmarker: unsupported ONNX input shape: 1 x 3 x 256 x 3"},
        {{3, 256, 256}, -1, "FaceLandmarker: expected a 4D ONNX input tensor."},
        {{1, 1, 3, 256, 256}, -1, "FaceLandmarker: expected a 4D ONNX input tensor."},
        {{}, -1, "FaceLandmarker: expected a 4D ONNX input tensor."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.layout >= 0) {
            EXPECT_EQ(LandmarkerLayoutFromShape(c.shape), c.layout);
        } else {
            try {
                LandmarkerLayoutFromShape(c.shape);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

// FillLandmarkerInput writes the crop into a float buffer. It reverses the BGR bytes to red,
// green, blue unless channelSwap is 1, and divides by 255 when scaleTo01 is set.
TEST(FaceLandmarkerCrop, InputValuesPerLayoutSwapAndScale)
{
    // Pixel (row 5, column 9) has bytes blue 10, green 20, red 30; the rest is 0.
    cv::Mat crop(256, 256, CV_8UC3, cv::Scalar(0, 0, 0));
    crop.at<cv::Vec3b>(5, 9) = cv::Vec3b(10, 20, 30);
    // 5 x 256 + 9 = 1289 is the pixel's index in a plane, or its triple's index when interleaved.
    const size_t pixel = 5 * 256 + 9;
    struct Case {
        int layout, swap;
        bool scale;
        float c0, c1, c2;
    };
    const Case cases[] = {
        {kLayoutPlanar, 0, true, 30 / 255.f, 20 / 255.f, 10 / 255.f},
        {kLayoutPlanar, 0, false, 30, 20, 10},
        {kLayoutPlanar, 1, true, 10 / 255.f, 20 / 255.f, 30 / 255.f},
        {kLayoutInterleaved, 0, true, 30 / 255.f, 20 / 255.f, 10 / 255.f},
        {kLayoutInterleaved, 1, false, 10, 20, 30},
        {kLayoutFromModel, 0, false, 30, 20, 10},  // anything but 2 is planar
        {5, 2, false, 30, 20, 10},                 // a swap value other than 1 swaps nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " swap " << c.swap << " scale " << c.scale);
        FaceLandmarkerOptions o;
        o.inputLayout = c.layout;
        o.channelSwap = c.swap;
        o.scaleTo01 = c.scale;
        // Prefilling with -1 means any slot the fill skips would pull the sum below the expected
        // total.
        std::vector<float> in(kLandmarkerInputSize, -1.0f);
        FillLandmarkerInput(crop, o, in.data());
        const float want[3] = {c.c0, c.c1, c.c2};
        for (size_t k = 0; k < 3; ++k) {
            // The planar layout puts channel k at k x plane size + pixel; the interleaved layout
            // puts it at pixel x 3 + k.
            const size_t at = c.layout == kLayoutInterleaved ? pixel * 3 + k : k * kLandmarkerPlaneSize + pixel;
            EXPECT_FLOAT_EQ(in[at], want[k]) << "channel " << k;
        }
        double sum = 0;
        for (float v : in)
            sum += v;
        EXPECT_NEAR(sum, want[0] + want[1] + want[2], 1e-4) << "every other value written as 0";
    }
}

// ChooseLandmarkOutput returns the index of the first output that is a float tensor holding at
// least expected x 3 values, and -1 if none does. 478 x 3 = 1434 and 468 x 3 = 1404.
TEST(FaceLandmarkerCrop, ChoiceOfTheLandmarkOutput)
{
    struct Case {
        const char* name;
        std::vector<LandmarkOutputInfo> outputs;
        int expected;
        int index;
    };
    const Case cases[] = {
        {"1434 floats cover 478", {{true, true, 1434}, {true, true, 1}}, 478, 0},
        {"1404 floats do not cover 478", {{true, true, 1404}, {true, true, 1}}, 478, -1},
        {"1404 floats cover 468", {{true, true, 1404}}, 468, 0},
        {"first qualifying in output order", {{true, true, 1}, {true, true, 1434}, {true, true, 5000}}, 478, 1},
        {"not a tensor", {{false, true, 1434}, {true, true, 1434}}, 478, 1},
        {"not float", {{true, false, 1434}}, 478, -1},
        {"no outputs", {}, 478, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseLandmarkOutput(c.outputs, c.expected), c.index);
    }
}

// Only x and y are tested, and both bounds of ±2 count as normalised. An empty set passes, since
// there is no value to fail.
TEST(FaceLandmarkerCrop, NormalisedTest)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> xyz;
        bool normalised;
    };
    const Case cases[] = {
        {"within [-2, 2]", {0.1f, 0.9f, 55, -2, 2, -7, 1.5f, -1.5f, 0}, true},
        {"a single 2.5 in x", {0.1f, 0.9f, 0, 2.5f, 0.5f, 0, 0.3f, 0.3f, 0}, false},
        {"a single -2.5 in y of the last point", {0.1f, 0.9f, 0, 0.5f, 0.5f, 0, 0.3f, -2.5f, 0}, false},
        {"z is not looked at", {0.5f, 0.5f, 300}, true},
        {"crop pixels", {120, 130, 4, 140, 150, 5}, false},
        {"NaN is not normalised", {nan, 0.5f, 0}, false},
        {"no points", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The point count is the float count divided by 3.
        EXPECT_EQ(LandmarksAreNormalised(c.xyz.data(), c.xyz.size() / 3), c.normalised);
    }
}

TEST(FaceLandmarkerCrop, MappingBackInvertsTheCrop)
{
    // Image points sent into the crop and back, in crop pixels and normalised.
    for (float degrees : {0.0f, 23.0f, -40.0f, 90.0f}) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees");
        LandmarkCrop crop;
        // The box is 120 x 100, so the side is 120 x 1.7 = 204 and a z of 25.6 maps back to 25.6 x
        // 204 / 256 = 20.4.
        ASSERT_TRUE(ComputeLandmarkCrop(Detection(300, 200, 120, 100, degrees), 0.35f, crop));
        // (-20, 900) lies far outside the crop; mapping back must invert it all the same.
        const std::vector<cv::Point2d> image = {{360, 250}, {300, 200}, {410.5, 333.25}, {-20, 900}};
        std::vector<float> cropPixels, normalised;
        for (const cv::Point2d& p : image) {
            const cv::Point2d q = Apply(crop.imageToCrop, p.x, p.y);
            cropPixels.insert(cropPixels.end(), {static_cast<float>(q.x), static_cast<float>(q.y), 25.6f});
            // Normalised points are the crop pixels divided by 256, so the mapping multiplies by
            // 256 before inverting. Z stays 25.6 in both sets, so both must give the same z.
            normalised.insert(normalised.end(), {static_cast<float>(q.x / 256), static_cast<float>(q.y / 256), 25.6f});
        }
        for (bool isNormalised : {false, true}) {
            // The single preset point checks that the output is replaced with exactly one point
            // per input, not appended to.
            std::vector<cv::Point3f> points = {{1, 2, 3}};
            const std::vector<float>& xyz = isNormalised ? normalised : cropPixels;
            ASSERT_TRUE(MapLandmarksToImage(xyz.data(), image.size(), isNormalised, crop, points));
            ASSERT_EQ(points.size(), image.size());
            for (size_t i = 0; i < image.size(); ++i) {
                // The 2e-3 tolerance covers the float rounding of the crop points on the way in.
                EXPECT_NEAR(points[i].x, image[i].x, 2e-3) << i;
                EXPECT_NEAR(points[i].y, image[i].y, 2e-3) << i;
                // z is scaled by side / 256 only, never by 256.
                EXPECT_NEAR(points[i].z, 25.6 * crop.side / 256.0, 1e-4) << i;
            }
        }
    }
}
