// The warp of the detector's letterbox and the landmarker's crop on pictures OpenCV cannot warp
// whole (a side of 32,767 pixels or more) and into outputs that large: every output pixel is
// the linear interpolation of the picture at its position, black outside the picture, as a
// plain reference computes it in doubles.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face/image_warp.h"

namespace {

// The picture at (u, v) (picture pixels), channel ch: linear interpolation of the four pixels
// around it, 0 for a pixel outside the picture.
double Reference(const cv::Mat& picture, double u, double v, int ch)
{
    const double x0 = std::floor(u), y0 = std::floor(v);
    const double a = u - x0, b = v - y0;
    const auto pixel = [&](double x, double y) -> double {
        if (x < 0 || y < 0 || x >= picture.cols || y >= picture.rows)
            return 0.0;
        return picture.at<cv::Vec3b>(int(y), int(x))[ch];
    };
    return (1 - a) * (1 - b) * pixel(x0, y0) + a * (1 - b) * pixel(x0 + 1, y0) + (1 - a) * b * pixel(x0, y0 + 1) +
           a * b * pixel(x0 + 1, y0 + 1);
}

// The most an output value differs from the reference, and how many output values are not 0.
struct Comparison {
    double most = 0;
    long long lit = 0;
};

Comparison Compare(const cv::Mat& picture, const cv::Matx23d& pictureToOutput, const cv::Mat& output)
{
    cv::Matx23d back;
    cv::invertAffineTransform(pictureToOutput, back);
    Comparison c;
    for (int y = 0; y < output.rows; ++y) {
        for (int x = 0; x < output.cols; ++x) {
            const double u = back(0, 0) * x + back(0, 1) * y + back(0, 2);
            const double v = back(1, 0) * x + back(1, 1) * y + back(1, 2);
            const cv::Vec3b got = output.at<cv::Vec3b>(y, x);
            for (int ch = 0; ch < 3; ++ch) {
                c.most = std::max(c.most, std::fabs(got[ch] - Reference(picture, u, v, ch)));
                c.lit += got[ch] != 0 ? 1 : 0;
            }
        }
    }
    return c;
}

cv::Mat Noise(int rows, int cols)
{
    cv::Mat picture(rows, cols, CV_8UC3);
    cv::theRNG().state = 20240611;
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
    return picture;
}

// Image pixels -> output pixels: scale about the picture point (cx, cy), turned by `degrees`,
// that point landing on the output point (ox, oy).
cv::Matx23d Map(double scale, double degrees, double cx, double cy, double ox, double oy)
{
    const double t = degrees * CV_PI / 180.0;
    const double a = scale * std::cos(t), b = scale * std::sin(t);
    return cv::Matx23d(a, b, ox - a * cx - b * cy, -b, a, oy + b * cx - a * cy);
}

}  // namespace

TEST(ImageWarp, PicturesAndOutputsTooLargeForOpenCvAreWarpedPieceByPiece)
{
    // Noise: a sample position off by a pixel shows as a difference of tens of levels, while
    // OpenCV's rounding of positions to 1/32 pixel (half of that in each direction at worst)
    // moves a value by at most 2 x 255 / 64, about 8 levels.
    const cv::Mat wide = Noise(600, 33000);
    const cv::Mat tall = wide.t();
    const cv::Mat small = Noise(4, 40);
    const double s = 128.0 / 33000;
    struct Case {
        const char* name;
        const cv::Mat* picture;
        cv::Matx23d map;
        cv::Size size;
        bool black;  // the output lies wholly outside the picture
    };
    const Case cases[] = {
        {"letterbox of a wide strip", &wide, cv::Matx23d(s, 0, 0, 0, s, (128 - s * 600) / 2), {128, 128}, false},
        {"letterbox of a tall strip", &tall, cv::Matx23d(s, 0, (128 - s * 600) / 2, 0, s, 0), {128, 128}, false},
        {"turned crop over the strip's lower edge",
         &wide,
         Map(256.0 / 400, 30, 20000, 500, 128, 128),
         {256, 256},
         false},
        {"turned crop across half the strip", &wide, Map(256.0 / 30000, -10, 16500, 300, 128, 128), {256, 256}, false},
        {"crop beside the strip", &wide, Map(256.0 / 400, 0, 40000, 300, 128, 128), {256, 256}, true},
        {"output wider than OpenCV warps", &small, Map(33000.0 / 40, 0, 20, 2, 16500, 2), {33000, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat out = WarpAffineLinear(*c.picture, c.map, c.size);
        ASSERT_EQ(out.type(), CV_8UC3);
        ASSERT_EQ(out.size(), c.size);
        const Comparison cmp = Compare(*c.picture, c.map, out);
        EXPECT_LE(cmp.most, 8.0);
        if (c.black)
            EXPECT_EQ(cmp.lit, 0);
        else
            EXPECT_GT(cmp.lit, 0);
    }
    EXPECT_TRUE(WarpAffineLinear(cv::Mat(), cv::Matx23d(1, 0, 0, 0, 1, 0), {8, 8}).empty());
}
