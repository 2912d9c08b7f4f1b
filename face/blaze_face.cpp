/*
 * Finds faces in a BGR picture with the BlazeFace model, using the letterbox, decoding and merging
 * helpers of detection_math. The constructor opens the runtime environment and session, reads the
 * input name and builds the anchors. DetectCandidates then letterboxes one picture, runs the
 * session, checks the first two outputs, decodes them against those anchors and merges them.
 * Detect calls it once for the whole picture, or once per window for a very long strip, and maps
 * the merged candidates back to image pixels.
 */
#include "face/blaze_face.h"

#include <algorithm>

#include "core/log.h"
#include "face/image_type_name.h"

BlazeFace::BlazeFace(const std::string& modelPath, float scoreThreshold_, float overlapThreshold_, int intraOpThreads)
    : env(onnx::CreateModelEnv("BlazeFace")), scoreThreshold(scoreThreshold_), overlapThreshold(overlapThreshold_)
{
    // The environment is built first in the initialiser list (its member is declared first), so
    // the session can be created from it here.
    session = onnx::CreateModelSession(env, modelPath, intraOpThreads);
    inputName = onnx::InputName(*session);
    // GenerateAnchors appends rather than replaces, so it relies on `anchors` being empty, which
    // holds only here.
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
    // A wrong count only warns; decoding then reads just min(kDetectorAnchorCount, anchors.size())
    // anchors.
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

namespace {

// Steps 1 to 7 of Detect on one picture (the whole image, or a window of it) letterboxed with
// `box`: the merged candidates in input units, by falling score. False after a diagnostic line
// when the model's outputs cannot be read.
bool DetectCandidates(const BlazeFace& detector, const cv::Mat& picture, const DetectorLetterbox& box,
                      std::vector<DetectorCandidate>& merged)
{
    // Cleared first so that a refused run leaves `merged` empty instead of holding the faces of
    // the previous window.
    merged.clear();
    // 1-2. Letterbox and input planes.
    const cv::Mat letterboxed = LetterboxForDetector(picture, box);
    // Zero-filled to the full three-plane size; FillDetectorInput then overwrites every element.
    std::vector<float> input(kDetectorInputSize, 0.0f);
    FillDetectorInput(letterboxed, input.data());

    // 3. Run.
    const Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    const Ort::Value tensor = onnx::CreateFloatTensor(memory, input, {1, 3, kDetectorInputSide, kDetectorInputSide});
    // Every output is requested by name and run, but only outputs 0 and 1 are read, by position.
    const std::vector<std::string> outputNames = detector.GetOutputNames();
    std::vector<Ort::Value> outputs = onnx::Run(*detector.session, detector.inputName, tensor, outputNames);

    // 4. At least two outputs, both float tensors.
    if (outputs.size() < 2) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "BlazeFace",
                             DiagnosticText("BlazeFace: expected at least ", "2 outputs, got ", outputs.size()));
        return false;
    }
    for (size_t i = 0; i < 2; ++i) {
        if (!onnx::IsTensor(outputs[i]) || onnx::ElementType(outputs[i]) != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            TESSAVANT_DIAGNOSTIC(wxLOG_Error, "BlazeFace",
                                 DiagnosticText("BlazeFace: output ", i, " is not a float tensor."));
            return false;
        }
    }

    // 5. Decode in place.
    const size_t regressorCount = onnx::ElementCount(outputs[0]);
    const size_t scoreCount = onnx::ElementCount(outputs[1]);
    std::vector<DetectorCandidate> candidates;
    const DetectorDecodeStatus status =
        DecodeDetectorOutputs(onnx::FloatData(outputs[0]), regressorCount, onnx::FloatData(outputs[1]), scoreCount,
                              detector.anchors, detector.scoreThreshold, candidates);
    if (status != DetectorDecodeStatus::Ok) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "BlazeFace",
                             DiagnosticText("BlazeFace: the model's outputs are too small: expected at least ",
                                            kDetectorAnchorCount * kDetectorValuesPerAnchor, " box values and ",
                                            kDetectorAnchorCount, " scores, got ", regressorCount, " and ",
                                            scoreCount));
        return false;
    }

    // 6-7. Merge.
    if (!candidates.empty())
        merged = detector.WeightedNms(candidates);
    return true;
}

}  // namespace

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

    std::vector<DetectorCandidate> merged;
    if (!DetectorUsesWindows(image.rows, image.cols)) {
        // 8. The whole picture at once: map back.
        const DetectorLetterbox box = ComputeDetectorLetterbox(image.rows, image.cols);
        // A refused run leaves `detections` empty. Merged candidates already come in falling
        // score, so no sort is needed on this path.
        if (DetectCandidates(*this, image, box, merged)) {
            detections.reserve(merged.size());
            for (const DetectorCandidate& c : merged)
                detections.push_back(CandidateToImageDetection(c, box, image.rows, image.cols));
        }
        return detections;
    }

    // A long strip, window by window: each window's faces are mapped into the whole picture (the
    // window's letterbox moved by its corner) and kept by the window nearest to them.
    const std::vector<cv::Rect> windows = DetectorWindows(image.rows, image.cols);
    for (size_t i = 0; i < windows.size(); ++i) {
        const cv::Rect& window = windows[i];
        DetectorLetterbox box = ComputeDetectorLetterbox(window.height, window.width);
        // One refused window discards the faces of every window, so no partial result is returned.
        if (!DetectCandidates(*this, image(window), box, merged))
            return {};
        // This shifts the window's letterbox so that it maps whole-picture coordinates. With scale
        // 0.5, dx 10 and window.x 100, dx becomes 10 - 50 = -40, and picture x 100 maps to 0.5 *
        // 100 - 40 = 10, as window x 0 did.
        box.dx -= box.scale * static_cast<float>(window.x);
        box.dy -= box.scale * static_cast<float>(window.y);
        const float input = static_cast<float>(kDetectorInputSide);
        for (const DetectorCandidate& c : merged) {
            // The box centre before clipping, in picture pixels.
            const float x = (input * c[1] - box.dx) / box.scale;
            const float y = (input * c[2] - box.dy) / box.scale;
            // A detection is kept only when its centre lies nearest to this window's centre, with
            // ties going to the earlier window. The comparison uses the detection's own centre,
            // not its clipped box.
            if (NearestDetectorWindow(windows, x, y) == i)
                detections.push_back(CandidateToImageDetection(c, box, image.rows, image.cols));
        }
    }
    // Windows add their faces in window order, so a global sort by falling score is needed here.
    // Being stable, it keeps window order among equal scores.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const FaceDetection& a, const FaceDetection& b) { return a.score > b.score; });
    return detections;
}
