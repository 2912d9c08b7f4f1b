#include "face/face_models.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/file_identity.h"
#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/onnx_model.h"

namespace {

class OnnxFaceModels : public FaceModels {
public:
    explicit OnnxFaceModels(const FaceModelSettings& settings)
        : detector_(kDetectorModelFile, settings.scoreThreshold, settings.overlapThreshold, settings.intraOpThreads),
          landmarker_(kLandmarkerModelFile, LandmarkerOptions(settings))
    {}

    std::vector<FaceDetection> Detect(const cv::Mat& image) override { return detector_.Detect(image); }

    std::vector<FaceLandmarks> Landmarks(const cv::Mat& image, const std::vector<FaceDetection>& detections) override
    {
        return landmarker_.Run(image, detections);
    }

    bool ConcurrentCalls() const override { return true; }

private:
    static FaceLandmarkerOptions LandmarkerOptions(const FaceModelSettings& settings)
    {
        FaceLandmarkerOptions options;
        options.inputLayout = 0;
        options.channelSwap = 0;
        options.scaleTo01 = true;
        options.expectedLandmarks = settings.expectedLandmarks;
        options.cropMargin = settings.cropMargin;
        options.intraOpThreads = settings.intraOpThreads;
        return options;
    }

    BlazeFace detector_;
    FaceLandmarker landmarker_;
};

// Opened models and what they were opened from.
struct CachedModels {
    FaceModelSettings settings;
    int threads = 0;
    FileIdentity detector, landmarker;
    std::shared_ptr<OnnxFaceModels> models;
};

bool SameSettings(const FaceModelSettings& a, const FaceModelSettings& b)
{
    return a.scoreThreshold == b.scoreThreshold && a.overlapThreshold == b.overlapThreshold &&
           a.expectedLandmarks == b.expectedLandmarks && a.cropMargin == b.cropMargin &&
           a.intraOpThreads == b.intraOpThreads;
}

// The models kept between calls, one set per pipeline's settings (photograph, video). Never
// destroyed: the runtime's sessions are not released during the process's exit.
struct ModelCache {
    std::mutex mutex;
    std::vector<CachedModels> entries;
    std::atomic<long long> opened{0};
};

ModelCache& Cache()
{
    static ModelCache* cache = new ModelCache;
    return *cache;
}

// A caller's handle on kept models; other callers may use the same models meanwhile.
class SharedFaceModels : public FaceModels {
public:
    explicit SharedFaceModels(std::shared_ptr<OnnxFaceModels> models) : models_(std::move(models)) {}

    std::vector<FaceDetection> Detect(const cv::Mat& image) override { return models_->Detect(image); }

    std::vector<FaceLandmarks> Landmarks(const cv::Mat& image, const std::vector<FaceDetection>& detections) override
    {
        return models_->Landmarks(image, detections);
    }

    bool ConcurrentCalls() const override { return models_->ConcurrentCalls(); }

private:
    std::shared_ptr<OnnxFaceModels> models_;
};

}  // namespace

std::unique_ptr<FaceModels> OpenFaceModels(const FaceModelSettings& settings)
{
    ModelCache& cache = Cache();
    CachedModels wanted;
    wanted.settings = settings;
    wanted.threads = settings.intraOpThreads >= 1 ? settings.intraOpThreads : ModelIntraOpThreads();
    wanted.detector = IdentifyFile(kDetectorModelFile);
    wanted.landmarker = IdentifyFile(kLandmarkerModelFile);
    const bool identified = wanted.detector.present && wanted.landmarker.present;
    std::lock_guard<std::mutex> lock(cache.mutex);
    CachedModels* slot = nullptr;
    for (CachedModels& entry : cache.entries) {
        if (SameSettings(entry.settings, settings))
            slot = &entry;
    }
    // Reuse only what was opened from the very same files; otherwise open the files as a first
    // call does, with the same failures for a missing or broken file. Callers share the
    // sessions: detection and landmarks keep nothing between calls, and the runtime runs one
    // session from several threads at once.
    if (identified && slot != nullptr && slot->models && slot->threads == wanted.threads &&
        slot->detector == wanted.detector && slot->landmarker == wanted.landmarker)
        return std::make_unique<SharedFaceModels>(slot->models);
    if (slot != nullptr)
        slot->models.reset();  // a changed or vanished file: the old sessions go with their last user
    auto models = std::make_shared<OnnxFaceModels>(settings);
    ++cache.opened;
    if (identified) {
        wanted.models = models;
        if (slot != nullptr)
            *slot = std::move(wanted);
        else
            cache.entries.push_back(std::move(wanted));
    }
    return std::make_unique<SharedFaceModels>(std::move(models));
}

long long FaceModelsOpened()
{
    return Cache().opened;
}

std::vector<FileIdentity> FaceModelFileIdentities()
{
    std::vector<FileIdentity> files;
    for (const char* model : {kDetectorModelFile, kLandmarkerModelFile}) {
        files.push_back(IdentifyFile(model));
        files.push_back(IdentifyFile(onnx::OptimizedModelPath(model)));
        files.push_back(IdentifyFile(onnx::OptimizedModelStampPath(model)));
    }
    return files;
}
