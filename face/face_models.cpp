#include "face/face_models.h"

#include "face/blaze_face.h"
#include "face/face_landmarker.h"

namespace {

class OnnxFaceModels : public FaceModels {
public:
    explicit OnnxFaceModels(const FaceModelSettings& settings)
        : detector_(kDetectorModelFile, settings.scoreThreshold, settings.overlapThreshold),
          landmarker_(kLandmarkerModelFile, LandmarkerOptions(settings))
    {
    }

    std::vector<FaceDetection> Detect(const cv::Mat& image) override { return detector_.Detect(image); }

    std::vector<FaceLandmarks> Landmarks(const cv::Mat& image, const std::vector<FaceDetection>& detections) override
    {
        return landmarker_.Run(image, detections);
    }

private:
    static FaceLandmarkerOptions LandmarkerOptions(const FaceModelSettings& settings)
    {
        FaceLandmarkerOptions options;
        options.inputLayout = 0;
        options.channelSwap = 0;
        options.scaleTo01 = true;
        options.expectedLandmarks = settings.expectedLandmarks;
        options.cropMargin = settings.cropMargin;
        return options;
    }

    BlazeFace detector_;
    FaceLandmarker landmarker_;
};

}  // namespace

std::unique_ptr<FaceModels> OpenFaceModels(const FaceModelSettings& settings)
{
    return std::make_unique<OnnxFaceModels>(settings);
}
