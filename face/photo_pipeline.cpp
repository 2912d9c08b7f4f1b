/*
 * Runs the photograph face pipeline as a chain of timed stages: opening the models, detection,
 * landmarks with the inside-point check, and the geometry build into the mesh. Each stage writes
 * its time and counts into a stats record, either the caller's or a local one. A scope object
 * gathers the records sent after the models open into that record's sent list when the call
 * leaves.
 */
#include "core/stopwatch.h"
#include "face/photo_pipeline.h"

#include <chrono>

namespace {

// Captures what the calling thread sends while it lives and hands it to `to`.
class SentRecords {
public:
    explicit SentRecords(std::vector<LogRecord>& to) : to_(to) {}
    // Runs at every return and during exception unwinding, so the sent list is filled however
    // genface ends.
    ~SentRecords() { to_ = capture_.TakeRecords(); }
    SentRecords(const SentRecords&) = delete;
    SentRecords& operator=(const SentRecords&) = delete;

private:
    std::vector<LogRecord>& to_;
    LogCapture capture_;
};

}  // namespace

std::unique_ptr<FaceModels> OpenPhotoFaceModels()
{
    using namespace photo_pipeline;
    return OpenFaceModels({kScoreThreshold, kOverlapThreshold, face_mesh::kLandmarkCount, kCropMargin});
}

int genface(ObjectMesh& mesh, const cv::Mat& image, const PhotoPipelineSetup& setup, PhotoPipelineStats* stats)
{
    static const char* kFunction = "genface";
    PhotoPipelineStats local;
    // Binding to a local record when stats is null lets every stage write its figures without
    // checking for null.
    PhotoPipelineStats& s = stats ? *stats : local;
    s = PhotoPipelineStats();

    StageClock::time_point t = StageClock::now();
    std::unique_ptr<FaceModels> models = OpenPipelineModels(setup, OpenPhotoFaceModels);
    s.modelsMs = MillisecondsSince(t);
    // Declared only after the models are open. As a local it is destroyed before models, at
    // whichever return ends the call.
    const SentRecords sent(s.sent);

    if (image.empty()) {
        TESSAVANT_LOG(setup.log, wxLOG_Message, kFunction, "There is no image here");
        return 1;
    }

    t = StageClock::now();
    const std::vector<FaceDetection> detections = models->Detect(image);
    s.detectionMs = MillisecondsSince(t);
    s.detectionCount = static_cast<int>(detections.size());
    if (detections.empty()) {
        TESSAVANT_LOG(setup.log, wxLOG_Message, kFunction, "There is no face here");
        return 1;
    }

    t = StageClock::now();
    const std::vector<FaceLandmarks> sets = models->Landmarks(image, detections);
    s.landmarksMs = MillisecondsSince(t);
    s.landmarkSetCount = static_cast<int>(sets.size());
    std::vector<cv::Point3f> points;
    // A non-null result is the refusal text and is logged as it stands; only a null result lets
    // the points go on to the geometry stage.
    if (const char* refusal =
            TakeFacePoints(sets, image.cols, image.rows, photo_pipeline::kMinInsidePoints, points, s.insideCount)) {
        TESSAVANT_LOG(setup.log, wxLOG_Message, kFunction, refusal);
        return 1;
    }

    t = StageClock::now();
    s.geometry = BuildFaceFromLandmarks(mesh, points, image, setup.trianglePath);
    s.geometryMs = MillisecondsSince(t);
    // The geometry outcome stays in stats either way; only the Built status counts as success.
    return s.geometry.status == FaceGeometryStatus::Built ? 0 : 1;
}
