// The photograph face pipeline (genface): one photograph -> the face ObjectMesh of its record.
//
// Steps (each failure leaves the mesh untouched and gives 1):
//   1. open the detector and the landmarker (anew on every call, before the photograph is
//      looked at, so a missing model file fails even for an empty photograph);
//   2. an empty photograph: "There is no image here";
//   3. detect faces (score 0.3, overlap 0.3); none: "There is no face here";
//   4. landmarks of every detection (crop margin 0.35, 478 points), in detection order;
//      none: "There is no landmark here";
//   5. the first landmark set is the face; fewer than 468 points: "Invalid 256 landmark mesh
//      count"; further points (the irises) are dropped;
//   6. at least 374 of the 468 points inside the photograph (finite, 0 <= x < cols,
//      0 <= y < rows), else "Too much of the face is outside the image";
//   7. the geometry stages (BuildFaceFromLandmarks, face/face_mesh_builder.h): view point,
//      canonical frame, unit box, triangles from "face_mesh_triangles.txt" or Delaunay,
//      visibility, mesh. Their refusals are diagnostic lines only.
// The texts of steps 2 to 6 go to the log sink at message level with the function "genface".
//
// The detector and landmarker are reached through FaceModels, so tests can hand the pipeline
// prepared detections and landmarks; the default opens the real models from the working
// folder. GUI-free.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/log.h"
#include "core/object_mesh.h"
#include "face/face_detection.h"
#include "face/face_landmarks.h"
#include "face/face_mesh_builder.h"
#include "face/face_mesh_constants.h"
#include "face/face_models.h"
#include "face/face_pipeline_stages.h"
#include "face/face_triangulation.h"

// Fixed settings of the photograph pipeline.
namespace photo_pipeline {
constexpr float kScoreThreshold = 0.3f;
constexpr float kOverlapThreshold = 0.3f;
constexpr float kCropMargin = 0.35f;
constexpr int kMinInsidePoints = 374;  // of the 468, at least this many inside the photograph
}  // namespace photo_pipeline

// The real models with the photograph pipeline's settings: BlazeFace on
// "face_detection_short_range.onnx" and FaceLandmarker on "face_landmarker_Nx3x256x256.onnx",
// both by bare name in the working folder. Throws what their constructors throw.
std::unique_ptr<FaceModels> OpenPhotoFaceModels();

// Models (empty: OpenPhotoFaceModels), triangle table and log sink of genface.
using PhotoPipelineSetup = FacePipelineSetup;

// What one call did and how long each stage took (steady clock, milliseconds).
struct PhotoPipelineStats {
    double modelsMs = 0, detectionMs = 0, landmarksMs = 0, geometryMs = 0;
    int detectionCount = 0;       // faces the detector found
    int landmarkSetCount = 0;     // detections that gave landmarks
    int insideCount = 0;          // of the chosen face's 468 points, inside the photograph
    FaceGeometryResult geometry;  // the geometry stages' outcome (when they ran)
    // Every record the call sent from the calling thread once the models were open (texts for
    // the user and diagnostic lines, in order; core/log.h), however the call ended.
    std::vector<LogRecord> sent;
};

// Fills `mesh` (pass it empty) with the face of `image`: an 8-bit 3-channel blue-green-red
// matrix, row 0 the top row of the picture; its pixels are not changed. Returns 0 when the
// face was built, 1 when not (see the steps above); `mesh` is written only on success.
// Exceptions of opening or running the models leave the call (the match catches them);
// nothing is left allocated. `stats`, when given, is filled as far as the call got.
int genface(ObjectMesh& mesh, const cv::Mat& image, const PhotoPipelineSetup& setup = {},
            PhotoPipelineStats* stats = nullptr);
