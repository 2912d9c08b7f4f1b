// FaceModels: what the face pipelines need of the detector and the landmarker, and the real
// pair (BlazeFace + FaceLandmarker on the two model files of the working folder) opened with
// a pipeline's settings. The interface lets tests hand a pipeline prepared detections and
// landmarks. GUI-free.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "core/file_identity.h"
#include "face/face_detection.h"
#include "face/face_landmarks.h"
#include "face/face_mesh_constants.h"

class FaceModels {
public:
    virtual ~FaceModels() = default;
    // Faces in the 8-bit BGR photograph (row 0 at the top), image pixels, by falling score.
    virtual std::vector<FaceDetection> Detect(const cv::Mat& image) = 0;
    // One landmark set per detection that yields one, in detection order, image pixels.
    virtual std::vector<FaceLandmarks> Landmarks(const cv::Mat& image,
                                                 const std::vector<FaceDetection>& detections) = 0;
    // True when Detect and Landmarks may run on several threads at once (the real models:
    // each call keeps its working memory to itself); false makes callers take turns.
    virtual bool ConcurrentCalls() const { return false; }
};

// Opens a FaceModels. May throw (a missing or broken model file: Ort::Exception or
// FaceModelError, face/runtime_failure.h); a null result counts as such a failure.
using FaceModelsFactory = std::function<std::unique_ptr<FaceModels>()>;

// The settings that differ between the photograph and the video pipeline.
struct FaceModelSettings {
    float scoreThreshold = 0.3f;                        // detector score threshold
    float overlapThreshold = 0.3f;                      // detector suppression overlap
    int expectedLandmarks = face_mesh::kLandmarkCount;  // landmarker output size checked against the model
    float cropMargin = 0.35f;                           // landmark crop margin around the detection box
    int intraOpThreads = 0;                             // threads of each model in one run; 0 = ModelIntraOpThreads()
};

// The real models: BlazeFace on "face_detection_short_range.onnx" and FaceLandmarker on
// "face_landmarker_Nx3x256x256.onnx", both by bare name in the working folder, planar RGB input
// scaled to [0, 1]. Throws what their constructors throw.
// The opened sessions are kept for the next call with the same settings and thread count
// (intraOpThreads, else ModelIntraOpThreads): they are handed out again only while both files are the very same
// ones (absolute path, device, inode, size, modification time, looked at in every call); a file
// that is missing, replaced or changed is opened again, with the failures of a first call.
// Safe to call from several threads; the handles of several callers may share the same
// sessions and be used at the same time (Detect and Landmarks keep no state between calls).
std::unique_ptr<FaceModels> OpenFaceModels(const FaceModelSettings& settings);

// How many times OpenFaceModels has opened the model files (created sessions) in this process.
long long FaceModelsOpened();

// The identities of every file the real models are opened from, now: for the detector and then
// the landmarker, the model file, its optimised form and that form's stamp (face/onnx_model.h).
// Two equal lists mean the real models would be opened from the very same files.
std::vector<FileIdentity> FaceModelFileIdentities();
