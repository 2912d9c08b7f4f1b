// BlazeFace: the short-range face detector ("face_detection_short_range.onnx").
//
// Detect(image):
//   1. letterbox the image into the 128 x 128 input (face/detection_math.h; a very long strip
//      window by window, see Detect);
//   2. run the model once;
//   3. decode the 896 anchor predictions into scored boxes with six keypoints;
//   4. merge overlapping boxes by score-weighted non-maximum suppression;
//   5. return the merged faces in image pixels, in order of falling score.
//
// The model: input 0 a float tensor {1, 3, 128, 128} (planes red, green, blue in [-1, 1]);
// output 0 holds 896 x 16 box values, output 1 896 raw scores, both in anchor order and
// taken by position; further outputs are run and not read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face/detection_math.h"
#include "face/face_detection.h"
#include "face/onnx_model.h"

// Model file of the detector, looked up in the working directory.
constexpr const char* kDetectorModelFile = "face_detection_short_range.onnx";

class BlazeFace {
public:
    // Opens the model (UTF-8 path) and generates the anchors. scoreThreshold: lowest
    // sigmoid score a face may have (the photograph pipeline uses 0.3, the video pipeline
    // 0.45); overlapThreshold: intersection over union above which boxes merge (0.3).
    // intraOpThreads: the session's threads in one run (0: ModelIntraOpThreads()).
    // Throws Ort::Exception on every runtime failure (missing runtime or model file, ...).
    BlazeFace(const std::string& modelPath, float scoreThreshold, float overlapThreshold, int intraOpThreads = 0);
    ~BlazeFace();
    BlazeFace(const BlazeFace&) = delete;
    BlazeFace& operator=(const BlazeFace&) = delete;

    // Faces in an 8-bit 3-channel blue-green-red image (row 0 at the top), in image pixels,
    // by falling score. The image is not changed. An empty image gives no faces; an image
    // of another type, or a model whose outputs are too few, too small or not float, gives
    // a diagnostic line and no faces. Runtime failures of the run throw Ort::Exception.
    // A strip with a side of 32,767 pixels or more is looked at window by window
    // (DetectorWindows, face/detection_math.h): steps 1 to 4 run on each window, and a face
    // is kept from the window whose centre is nearest to it.
    std::vector<FaceDetection> Detect(const cv::Mat& image) const;

    // Appends the 896 anchors to `anchors` (called once by the constructor); warns with a
    // diagnostic line when the count is not 896.
    void GenerateAnchors();

    // Score-weighted suppression of candidates with this detector's overlap threshold;
    // sorts `candidates` in place (see WeightedNonMaxSuppression).
    std::vector<DetectorCandidate> WeightedNms(std::vector<DetectorCandidate>& candidates) const;

    // Names of the model's outputs in session order, read from the session on each call.
    std::vector<std::string> GetOutputNames() const;

    // Members in the order of the model-session core; released in reverse.
    Ort::Env env{nullptr};
    std::unique_ptr<Ort::Session> session;
    std::string inputName;
    std::vector<DetectorAnchor> anchors;
    float scoreThreshold = 0.0f;
    float overlapThreshold = 0.0f;
};
