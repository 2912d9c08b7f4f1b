/*
 * Runs the face-landmark model on one face detection at a time and turns its output into landmark
 * points in image pixels. The constructor opens the model session, reads the input name, settles
 * the input layout and reads the output names; these stay fixed and are only read by later runs.
 * Run checks the image once, then calls RunOne for each detection. RunOne cuts an upright crop,
 * builds the input tensor in the settled layout, runs the session, picks the landmark output and
 * maps its points back through the crop transform.
 */
#include "face/face_landmarker.h"

#include "core/log.h"
#include "face/image_type_name.h"
#include "face/landmark_crop.h"
#include "face/runtime_failure.h"

FaceLandmarker::FaceLandmarker(const std::string& modelPath, const FaceLandmarkerOptions& options_)
    : options(options_), env(onnx::CreateModelEnv("FaceLandmarker"))
{
    // The session must exist before the input count, input name and layout are read from it.
    session = onnx::CreateModelSession(env, modelPath, options.intraOpThreads);
    if (onnx::InputCount(*session) == 0)
        throw FaceModelError("FaceLandmarker: ONNX model has no input.");
    inputName = onnx::InputName(*session);
    // After this call, options.inputLayout no longer holds kLayoutFromModel, so RunOne never has
    // to look at the model's shape again.
    DetectInputLayout();
    outputNames = onnx::OutputNames(*session);
}

FaceLandmarker::~FaceLandmarker()
{
    // The core's order of release: output names, input name, session, environment.
    outputNames.clear();
    inputName.clear();
    // The session is released before the environment it was created from.
    session.reset();
    env.reset();
}

void FaceLandmarker::DetectInputLayout()
{
    // A layout set explicitly in the options wins over the model's own shape.
    if (options.inputLayout != kLayoutFromModel)
        return;
    options.inputLayout = LandmarkerLayoutFromShape(onnx::InputShape(*session, 0));
}

std::vector<FaceLandmarks> FaceLandmarker::Run(const cv::Mat& image, const std::vector<FaceDetection>& detections) const
{
    std::vector<FaceLandmarks> results;
    if (image.empty())
        return results;
    // The type is checked once per call, not once per face, so an unsupported image gives a single
    // diagnostic line.
    if (image.type() != CV_8UC3) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "FaceLandmarker",
                             DiagnosticText("FaceLandmarker: expected an 8-bit 3-channel BGR image, got ",
                                            ImageTypeName(image.type()), "."));
        return results;
    }
    for (const FaceDetection& d : detections) {
        FaceLandmarks one;
        // A face that fails is dropped, so result positions need not match detection positions:
        // with three detections and the second failing, results holds the first and third.
        if (RunOne(image, d, one))
            results.push_back(std::move(one));
    }
    return results;
}

bool FaceLandmarker::RunOne(const cv::Mat& image, const FaceDetection& detection, FaceLandmarks& result) const
{
    // 1-3. Angle, side and crop transform (turning the face upright).
    LandmarkCrop crop;
    // A crop that cannot be computed rejects the face without a diagnostic line.
    if (!ComputeLandmarkCrop(detection, options.cropMargin, crop))
        return false;

    // 4-5. The crop.
    const cv::Mat cut = CutLandmarkCrop(image, crop);
    // FillLandmarkerInput relies on a kLandmarkerInputSide square CV_8UC3 cut, so any other result
    // rejects the face.
    if (cut.empty() || cut.rows != kLandmarkerInputSide || cut.cols != kLandmarkerInputSide || cut.type() != CV_8UC3)
        return false;

    // 6-7. Input values and tensor.
    std::vector<float> input(kLandmarkerInputSize, 0.0f);
    FillLandmarkerInput(cut, options, input.data());
    const Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    // Only kLayoutInterleaved gives the [1, side, side, 3] shape; every other layout value gives
    // the planar [1, 3, side, side] shape.
    const std::vector<int64_t> shape = options.inputLayout == kLayoutInterleaved
                                           ? std::vector<int64_t>{1, kLandmarkerInputSide, kLandmarkerInputSide, 3}
                                           : std::vector<int64_t>{1, 3, kLandmarkerInputSide, kLandmarkerInputSide};
    const Ort::Value tensor = onnx::CreateFloatTensor(memory, input, shape);

    // 8. The run: a failure costs this face only.
    std::vector<Ort::Value> outputs;
    try {
        outputs = onnx::Run(*session, inputName, tensor, outputNames);
    } catch (const Ort::Exception& e) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "FaceLandmarker",
                             DiagnosticText("FaceLandmarker: ONNX Runtime error: ", e.what()));
        return false;
    } catch (const std::exception& e) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "FaceLandmarker", DiagnosticText("FaceLandmarker: error: ", e.what()));
        return false;
    }
    if (outputs.empty()) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "FaceLandmarker", "FaceLandmarker: no output tensors.");
        return false;
    }

    // 10. The landmark output: the first float tensor large enough.
    std::vector<LandmarkOutputInfo> infos(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        infos[i].isTensor = onnx::IsTensor(outputs[i]);
        if (infos[i].isTensor) {
            infos[i].isFloat = onnx::ElementType(outputs[i]) == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
            infos[i].elementCount = onnx::ElementCount(outputs[i]);
        }
    }
    const int chosen = ChooseLandmarkOutput(infos, options.expectedLandmarks);
    if (chosen < 0) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "FaceLandmarker", "FaceLandmarker: float landmark output not found.");
        return false;
    }

    // 11. Enough landmarks for a face mesh.
    const size_t n = infos[static_cast<size_t>(chosen)].elementCount / 3;
    if (n < static_cast<size_t>(kMinimumLandmarks)) {
        TESSAVANT_DIAGNOSTIC(
            wxLOG_Error, "FaceLandmarker",
            DiagnosticText("FaceLandmarker: expected at least ", kMinimumLandmarks, " landmarks, got ", n, "."));
        return false;
    }

    // 12-16. Normalised test and mapping back into image pixels.
    const float* xyz = onnx::FloatData(outputs[static_cast<size_t>(chosen)]);
    // A single test over all n points decides how every point is read, in crop pixels or in
    // normalised crop coordinates.
    const bool normalised = LandmarksAreNormalised(xyz, n);
    if (!MapLandmarksToImage(xyz, n, normalised, crop, result.points)) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "FaceLandmarker", "FaceLandmarker: failed to invert crop transform.");
        return false;
    }

    // 17.
    result.score = 1.0f;
    return true;
}
