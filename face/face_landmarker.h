// FaceLandmarker: the face-landmark model ("face_landmarker_Nx3x256x256.onnx").
//
// For each detection (face/face_detection.h):
//   1. cut a square crop around the face box, turned so that the line from keypoint 0 to
//      keypoint 1 is horizontal (the face upright), resampled to 256 x 256;
//   2. run the model on the crop;
//   3. map the landmark points back into image pixels through the inverse crop transform.
// The arithmetic lives in face/landmark_crop.h.
//
// The model: input 0 a float tensor [N, 3, 256, 256] or [N, 256, 256, 3] (N may be
// dynamic; one crop is fed); some output a float tensor of at least expectedLandmarks x 3
// values, read as (x, y, z) triples in crop pixels or normalised crop coordinates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face/face_detection.h"
#include "face/face_landmarks.h"
#include "face/onnx_model.h"

// Model file of the landmarker, looked up in the working directory.
constexpr const char* kLandmarkerModelFile = "face_landmarker_Nx3x256x256.onnx";

class FaceLandmarker {
public:
    // Opens the model (UTF-8 path) with a copy of `options`, reads the input name, settles
    // the input layout and reads the output names. Throws Ort::Exception on runtime
    // failures and FaceModelError (a std::runtime_error) for a model without input
    // ("FaceLandmarker: ONNX model has no input.") or with an unusable input shape.
    FaceLandmarker(const std::string& modelPath, const FaceLandmarkerOptions& options);
    ~FaceLandmarker();
    FaceLandmarker(const FaceLandmarker&) = delete;
    FaceLandmarker& operator=(const FaceLandmarker&) = delete;

    // With inputLayout 0, sets it from the model's input shape (or throws, see
    // LandmarkerLayoutFromShape); any other value stays.
    void DetectInputLayout();

    // Landmarks of every detection that yields them, in detection order; a face that fails
    // leaves no entry. The image must be 8-bit 3-channel blue-green-red (row 0 at the top);
    // an empty image gives nothing, another type a diagnostic line and nothing.
    std::vector<FaceLandmarks> Run(const cv::Mat& image, const std::vector<FaceDetection>& detections) const;

    // Landmarks of one detection into `result`; false when the face gives none (degenerate
    // box, failed run, no usable output, ...), with a diagnostic line for a failed run or
    // output. Runtime failures outside the model run itself throw Ort::Exception.
    bool RunOne(const cv::Mat& image, const FaceDetection& detection, FaceLandmarks& result) const;

    // Members in the order of the model-session core; released in reverse.
    FaceLandmarkerOptions options;
    Ort::Env env{nullptr};
    std::unique_ptr<Ort::Session> session;
    std::string inputName;
    std::vector<std::string> outputNames;
};
