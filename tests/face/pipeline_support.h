// Shared by the photograph-pipeline, bake and match tests: prepared face models (detections
// and landmark sets handed to the pipeline instead of the real models' output), landmarks of
// the built-in canonical face under a known pose, a log sink that keeps the records, and
// records made from FreeImage bitmaps.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "core/image_io.h"
#include "core/log.h"
#include "core/source_image.h"
#include "face/photo_pipeline.h"
#include "tests/face/canonical_fixture.h"
#include "tests/face/pose_fixture.h"
#include "tests/support/log_catcher.h"

namespace pipeline_test {

// What the prepared models hand out (on every call, or the next frame's), how often they were
// used and what they were given.
struct PreparedFaces {
    std::vector<FaceDetection> detections;
    std::vector<FaceLandmarks> sets;
    bool failOpen = false;  // opening the models throws, as for a missing model file
    int opened = 0;
    int detectCalls = 0;
    int landmarkCalls = 0;
    size_t detectionsSeen = 0;                               // detections given to the last landmark call
    std::vector<std::vector<FaceDetection>> landmarkInputs;  // detections given, per landmark call
};

// Guards the counts of every PreparedFaces: "Match All" uses the models from several threads.
inline std::mutex& PreparedCountsMutex()
{
    static std::mutex mutex;
    return mutex;
}

class PreparedModels : public FaceModels {
public:
    explicit PreparedModels(PreparedFaces& faces) : faces_(faces) {}
    std::vector<FaceDetection> Detect(const cv::Mat&) override
    {
        const std::lock_guard<std::mutex> lock(PreparedCountsMutex());
        ++faces_.detectCalls;
        return faces_.detections;
    }
    std::vector<FaceLandmarks> Landmarks(const cv::Mat&, const std::vector<FaceDetection>& detections) override
    {
        const std::lock_guard<std::mutex> lock(PreparedCountsMutex());
        ++faces_.landmarkCalls;
        faces_.detectionsSeen = detections.size();
        faces_.landmarkInputs.push_back(detections);
        return faces_.sets;
    }

private:
    PreparedFaces& faces_;
};

inline FaceModelsFactory PreparedFactory(PreparedFaces& faces)
{
    return [&faces]() -> std::unique_ptr<FaceModels> {
        const std::lock_guard<std::mutex> lock(PreparedCountsMutex());
        if (faces.failOpen)
            throw std::runtime_error("face_detection_short_range.onnx: no such file");
        ++faces.opened;
        return std::make_unique<PreparedModels>(faces);
    };
}

// A detection around the given points (the prepared models ignore it; only its count matters).
inline FaceDetection DetectionAround(const std::vector<cv::Point3f>& points, float score)
{
    FaceDetection d;
    d.score = score;
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const cv::Point3f& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    d.x = minX;
    d.y = minY;
    d.width = maxX - minX;
    d.height = maxY - minY;
    return d;
}

// The canonical face as the landmark model would report it in a photograph: 478 points (the
// 468 face points, then ten iris points at the face's centre), image pixels.
inline std::vector<cv::Point3f> PoseLandmarks(const face_fixture::Pose& pose)
{
    std::vector<cv::Point3f> points = face_fixture::ProjectToImage(pose_fixture::CanonicalFace(), pose);
    const cv::Point3f centre = points[1];
    for (int i = 0; i < 10; ++i)
        points.push_back(centre);
    return points;
}

inline face_fixture::Pose PhotoPose(double yawDeg = 0, double pixelsPerUnit = 14, double tx = 256, double ty = 256)
{
    face_fixture::Pose pose;
    pose.yawDeg = yawDeg;
    pose.pixelsPerUnit = pixelsPerUnit;
    pose.tx = tx;
    pose.ty = ty;
    return pose;
}

// Prepared faces with one detection and one landmark set.
inline PreparedFaces OneFace(const std::vector<cv::Point3f>& landmarks)
{
    PreparedFaces faces;
    faces.detections.push_back(DetectionAround(landmarks, 0.9f));
    FaceLandmarks set;
    set.score = 1.0f;
    set.points = landmarks;
    faces.sets.push_back(set);
    return faces;
}

// What the stages said: a LogCatcher of the sinks it hands out (LogCatcher::kSinksOnly).
using testsupport::LogCatcher;

// A 24-bit picture whose pixel (x, yTop) is colour(x, yTop), yTop counted from the top.
template <typename Colour>
FIBITMAP* MakePicture(int width, int height, Colour colour)
{
    InitFreeImage();
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int yTop = 0; yTop < height; ++yTop) {
        BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - yTop);
        for (int x = 0; x < width; ++x) {
            const cv::Vec3b rgb = colour(x, yTop);
            line[3 * x + FI_RGBA_RED] = rgb[0];
            line[3 * x + FI_RGBA_GREEN] = rgb[1];
            line[3 * x + FI_RGBA_BLUE] = rgb[2];
        }
    }
    return bitmap;
}

// A record holding (and owning) a copy of bitmap; the caller keeps bitmap.
inline std::unique_ptr<SourceImage> RecordOf(FIBITMAP* bitmap)
{
    auto record = std::make_unique<SourceImage>();
    record->SetFromBitmap(bitmap, -1, -1);
    EXPECT_EQ(record->loaded, 1);
    return record;
}

// Colour of a 32-bit texture at texel (column c, scanline r): red, green, blue, alpha.
inline cv::Vec4b Texel(FIBITMAP* texture, int c, int r)
{
    const BYTE* p = FreeImage_GetScanLine(texture, r) + 4 * c;
    return cv::Vec4b(p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]);
}

// Changes the working folder for its lifetime (the pipeline opens its models by bare name).
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }

private:
    std::filesystem::path previous_;
};

}  // namespace pipeline_test
