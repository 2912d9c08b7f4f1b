#include "face/blaze_face.h"

#include "core/log.h"
#include "face/image_type_name.h"

BlazeFace::BlazeFace(const std::string& modelPath, float scoreThreshold_, float overlapThreshold_, int intraOpThreads)
    : env(onnx::CreateModelEnv("BlazeFace")), scoreThreshold(scoreThreshold_), overlapThreshold(overlapThreshold_)
{
    session = onnx::CreateModelSession(env, modelPath, intraOpThreads);
    inputName = onnx::InputName(*session);
    GenerateAnchors();
}

BlazeFace::~BlazeFace()
{
    // The core's order of release: anchors, input name, session, environment.
    anchors.clear();
    inputName.clear();
    session.reset();
    env.reset();
}

void BlazeFace::GenerateAnchors()
{
    const std::vector<DetectorAnchor> generated = GenerateDetectorAnchors();
    anchors.insert(anchors.end(), generated.begin(), generated.end());
    if (anchors.size() != static_cast<size_t>(kDetectorAnchorCount))
        TESSAVANT_DIAGNOSTIC(
            wxLOG_Warning, "BlazeFace",
            DiagnosticText("WARNING: Generated ", anchors.size(), " anchors, expected ", kDetectorAnchorCount));
}

std::vector<DetectorCandidate> BlazeFace::WeightedNms(std::vector<DetectorCandidate>& candidates) const
{
    return WeightedNonMaxSuppression(candidates, overlapThreshold);
}

std::vector<std::string> BlazeFace::GetOutputNames() const
{
    return onnx::OutputNames(*session);
}

std::vector<FaceDetection> BlazeFace::Detect(const cv::Mat& image) const
{
    std::vector<FaceDetection> detections;
    if (image.empty())
        return detections;
    if (image.type() != CV_8UC3) {
        TESSAVANT_DIAGNOSTIC(
            wxLOG_Error, "BlazeFace",
            DiagnosticText("BlazeFace: expected an 8-bit 3-channel BGR image, got ", ImageTypeName(image.type()), "."));
        return detections;
    }

    // 1-2. Letterbox and input planes.
    const DetectorLetterbox box = ComputeDetectorLetterbox(image.rows, image.cols);
    const cv::Mat letterboxed = LetterboxForDetector(image, box);
    std::vector<float> input(kDetectorInputSize, 0.0f);
    FillDetectorInput(letterboxed, input.data());

    // 3. Run.
    const Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    const Ort::Value tensor = onnx::CreateFloatTensor(memory, input, {1, 3, kDetectorInputSide, kDetectorInputSide});
    const std::vector<std::string> outputNames = GetOutputNames();
    std::vector<Ort::Value> outputs = onnx::Run(*session, inputName, tensor, outputNames);

    // 4. At least two outputs, both float tensors.
    if (outputs.size() < 2) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "BlazeFace",
                             DiagnosticText("BlazeFace: expected at least ", "2 outputs, got ", outputs.size()));
        return detections;
    }
    for (size_t i = 0; i < 2; ++i) {
        if (!onnx::IsTensor(outputs[i]) || onnx::ElementType(outputs[i]) != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            TESSAVANT_DIAGNOSTIC(wxLOG_Error, "BlazeFace",
                                 DiagnosticText("BlazeFace: output ", i, " is not a float tensor."));
            return detections;
        }
    }

    // 5. Decode in place.
    const size_t regressorCount = onnx::ElementCount(outputs[0]);
    const size_t scoreCount = onnx::ElementCount(outputs[1]);
    std::vector<DetectorCandidate> candidates;
    const DetectorDecodeStatus status =
        DecodeDetectorOutputs(onnx::FloatData(outputs[0]), regressorCount, onnx::FloatData(outputs[1]), scoreCount,
                              anchors, scoreThreshold, candidates);
    if (status != DetectorDecodeStatus::Ok) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "BlazeFace",
                             DiagnosticText("BlazeFace: the model's outputs are too small: expected at least ",
                                            kDetectorAnchorCount * kDetectorValuesPerAnchor, " box values and ",
                                            kDetectorAnchorCount, " scores, got ", regressorCount, " and ",
                                            scoreCount));
        return detections;
    }
    if (candidates.empty())
        return detections;

    // 6-8. Merge and map back.
    const std::vector<DetectorCandidate> merged = WeightedNms(candidates);
    detections.reserve(merged.size());
    for (const DetectorCandidate& c : merged)
        detections.push_back(CandidateToImageDetection(c, box, image.rows, image.cols));
    return detections;
}
