#include "face/photo_pipeline.h"
#include "face/stopwatch.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace {

using Clock = StageClock;

}  // namespace

std::unique_ptr<FaceModels> OpenPhotoFaceModels()
{
    FaceModelSettings settings;
    settings.scoreThreshold = photo_pipeline::kScoreThreshold;
    settings.overlapThreshold = photo_pipeline::kOverlapThreshold;
    settings.expectedLandmarks = face_mesh::kLandmarkCount;
    settings.cropMargin = photo_pipeline::kCropMargin;
    return OpenFaceModels(settings);
}

int CountPointsInside(const std::vector<cv::Point3f>& points, int cols, int rows)
{
    int inside = 0;
    for (const cv::Point3f& p : points) {
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && p.x >= 0.0f &&
            p.x < static_cast<float>(cols) && p.y >= 0.0f && p.y < static_cast<float>(rows))
            ++inside;
    }
    return inside;
}

int genface(ObjectMesh& mesh, const cv::Mat& image, const PhotoPipelineSetup& setup, PhotoPipelineStats* stats)
{
    static const char* kFunction = "genface";
    PhotoPipelineStats local;
    PhotoPipelineStats& s = stats ? *stats : local;
    s = PhotoPipelineStats();

    Clock::time_point t = Clock::now();
    std::unique_ptr<FaceModels> models = setup.openModels ? setup.openModels() : OpenPhotoFaceModels();
    if (!models)
        throw std::runtime_error("the face models could not be opened");
    s.modelsMs = MillisecondsSince(t);

    if (image.empty()) {
        TESSAVANT_FACE_LOG(setup.log, wxLOG_Message, kFunction, "There is no image here");
        return 1;
    }

    t = Clock::now();
    const std::vector<FaceDetection> detections = models->Detect(image);
    s.detectionMs = MillisecondsSince(t);
    s.detectionCount = static_cast<int>(detections.size());
    if (detections.empty()) {
        TESSAVANT_FACE_LOG(setup.log, wxLOG_Message, kFunction, "There is no face here");
        return 1;
    }

    t = Clock::now();
    const std::vector<FaceLandmarks> sets = models->Landmarks(image, detections);
    s.landmarksMs = MillisecondsSince(t);
    s.landmarkSetCount = static_cast<int>(sets.size());
    if (sets.empty()) {
        TESSAVANT_FACE_LOG(setup.log, wxLOG_Message, kFunction, "There is no landmark here");
        return 1;
    }

    const std::vector<cv::Point3f>& all = sets.front().points;
    if (all.size() < static_cast<size_t>(face_mesh::kVertexCount)) {
        TESSAVANT_FACE_LOG(setup.log, wxLOG_Message, kFunction, "Invalid 256 landmark mesh count");
        return 1;
    }
    const std::vector<cv::Point3f> points(all.begin(), all.begin() + face_mesh::kVertexCount);

    s.insideCount = CountPointsInside(points, image.cols, image.rows);
    if (s.insideCount < photo_pipeline::kMinInsidePoints) {
        TESSAVANT_FACE_LOG(setup.log, wxLOG_Message, kFunction, "Too much of the face is outside the image");
        return 1;
    }

    t = Clock::now();
    s.geometry = BuildFaceFromLandmarks(mesh, points, image, setup.trianglePath);
    s.geometryMs = MillisecondsSince(t);
    return s.geometry.status == FaceGeometryStatus::Built ? 0 : 1;
}
