// The tracked face stays on the face: frame by frame through real face clips, the landmarks the
// video pipeline follows (the face's photograph texture coordinates, back in frame pixels) lie
// on the landmarks the photograph pipeline finds in the same frame on its own. With the
// environment variable TESSAVANT_TRACK_FRAMES set to a folder, every frame is also written
// there as a PNG with the tracked points drawn in green and the photograph pipeline's in red,
// to look at.
#include "commands/track_video.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/image_io.h"
#include "face/image_matrix.h"
#include "face/photo_pipeline.h"
#include "tests/commands/track_support.h"

namespace {

using tracktest::FaceClip;

// Frame pixels of a face's vertices from its photograph texture coordinates.
std::vector<cv::Point2d> PixelsOf(const ObjectMesh& face, int width, int height)
{
    std::vector<cv::Point2d> pixels;
    for (size_t i = 0; i < face.VertexCount(); ++i)
        pixels.emplace_back(face.u[i] * (width - 1), (1.0 - face.v[i]) * (height - 1));
    return pixels;
}

void Dot(FIBITMAP* bitmap, const cv::Point2d& p, BYTE r, BYTE g, BYTE b)
{
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    const int cx = static_cast<int>(std::lround(p.x));
    const int cy = static_cast<int>(std::lround(p.y));
    for (int y = cy - 1; y <= cy + 1; ++y) {
        for (int x = cx - 1; x <= cx + 1; ++x) {
            if (x < 0 || y < 0 || x >= width || y >= height)
                continue;
            BYTE* pixel = FreeImage_GetScanLine(bitmap, height - 1 - y) + 3 * x;
            pixel[FI_RGBA_RED] = r;
            pixel[FI_RGBA_GREEN] = g;
            pixel[FI_RGBA_BLUE] = b;
        }
    }
}

struct FollowCase {
    const char* name;
    FaceClip clip;
};

void PrintTo(const FollowCase& c, std::ostream* os)
{
    *os << c.name;
}

class TrackFollow : public ::testing::TestWithParam<FollowCase> {};

TEST_P(TrackFollow, TrackedLandmarksStayOnTheFace)
{
    const FollowCase& c = GetParam();
    std::string error;
    const std::string clip = tracktest::MakeFaceClip(c.clip, &error);
    ASSERT_FALSE(clip.empty()) << error;
    VideoDecoder video;
    ASSERT_TRUE(video.LoadVideo(clip));
    const char* pictures = std::getenv("TESSAVANT_TRACK_FRAMES");

    tracktest::LogCatcher records{tracktest::LogCatcher::kSinksOnly};
    VideoPipelineSetup pipelineSetup;
    pipelineSetup.log = records.Sink();
    VideoFacePipeline pipeline(pipelineSetup);
    const TrackVideoSettings settings;
    const std::vector<SourceImage*> none;
    PhotoPipelineSetup photoSetup;
    photoSetup.log = records.Sink();

    int frame = 0;
    do {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const BitmapPtr bitmap = video.GetFrameBitmap();
        ASSERT_NE(bitmap, nullptr);
        const int width = static_cast<int>(FreeImage_GetWidth(bitmap.get()));
        const int height = static_cast<int>(FreeImage_GetHeight(bitmap.get()));
        ObjectMesh tracked;
        ProcessVideoFrame(pipeline, bitmap.get(), 25, tracked, none, settings);
        ASSERT_EQ(tracked.VertexCount(), 468u) << records.All();

        cv::Mat image = FreeImageToBgr(bitmap.get());
        cv::flip(image, image, 0);
        ObjectMesh alone;
        ASSERT_EQ(genface(alone, image, photoSetup), 0) << records.All();

        const std::vector<cv::Point2d> a = PixelsOf(tracked, width, height);
        const std::vector<cv::Point2d> b = PixelsOf(alone, width, height);
        double minX = 1e9, maxX = -1e9, mean = 0, largest = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            minX = std::min(minX, b[i].x);
            maxX = std::max(maxX, b[i].x);
            const double d = std::hypot(a[i].x - b[i].x, a[i].y - b[i].y);
            mean += d;
            largest = std::max(largest, d);
        }
        mean /= static_cast<double>(b.size());
        const double faceWidth = maxX - minX;
        ASSERT_GT(faceWidth, 0.1 * width);
        // Smoothing lags a little behind the zoom; a lost face would be off by a face width.
        EXPECT_LT(mean, 0.1 * faceWidth) << "mean distance " << mean << " px, face " << faceWidth << " px";
        EXPECT_LT(largest, 0.3 * faceWidth) << "largest distance " << largest << " px";

        if (pictures != nullptr) {
            for (const cv::Point2d& p : b)
                Dot(bitmap.get(), p, 255, 40, 40);
            for (const cv::Point2d& p : a)
                Dot(bitmap.get(), p, 40, 255, 40);
            const std::string path =
                (std::filesystem::path(pictures) / (std::string(c.name) + "-" + std::to_string(frame) + ".png"))
                    .string();
            EXPECT_TRUE(FreeImage_Save(FIF_PNG, bitmap.get(), path.c_str(), 0)) << path;
        }
        ++frame;
    } while (video.DecodeOneFrame(false));
    EXPECT_EQ(frame, c.clip.frames);
}

FaceClip Astronaut()
{
    FaceClip clip;  // a small face (about 50 pixels wide)
    clip.frames = 8;
    return clip;
}

FaceClip Hopper()
{
    FaceClip clip = tracktest::HopperFaceClip();
    clip.frames = 5;
    return clip;
}

INSTANTIATE_TEST_SUITE_P(RealFaces, TrackFollow,
                         ::testing::Values(FollowCase{"astronaut", Astronaut()}, FollowCase{"hopper", Hopper()}),
                         [](const ::testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

}  // namespace
