// What the photograph pipeline (genface) and the video pipeline (genface2) share: their set-up,
// opening their models, and taking the face's points from the landmarker's answer. GUI-free.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/log.h"
#include "face/face_landmarks.h"
#include "face/face_models.h"
#include "face/face_triangulation.h"

// The models, triangle table and log sink a face pipeline runs with.
struct FacePipelineSetup {
    FaceModelsFactory openModels;                  // empty: the pipeline's own real models
    std::string trianglePath = kFaceTriangleFile;  // the triangle table, read anew on every call
    LogSink log;                                   // empty: the default sink (core/log.h)
};

// The set-up's models, or ownModels() when the set-up names none. Throws what the opener
// throws, and FaceModelError (face/runtime_failure.h) for a null result.
std::unique_ptr<FaceModels> OpenPipelineModels(const FacePipelineSetup& setup,
                                               std::unique_ptr<FaceModels> (*ownModels)());

// Counts the points that are inside a cols x rows image: x, y, z finite, 0 <= x < cols,
// 0 <= y < rows.
int CountPointsInside(const std::vector<cv::Point3f>& points, int cols, int rows);

// The face's 468 points (image pixels) from the first of the landmark sets of a cols x rows
// image. Returns nullptr and fills `points` when that set has at least 468 points (further
// points, the irises, are dropped) and at least minInside of them lie inside the image;
// otherwise returns the refusal, `points` untouched: "There is no landmark here" (no set),
// "Invalid 256 landmark mesh count" (too few points), "Too much of the face is outside the
// image". insideCount is set whenever the points were counted.
const char* TakeFacePoints(const std::vector<FaceLandmarks>& sets, int cols, int rows, int minInside,
                           std::vector<cv::Point3f>& points, int& insideCount);
