// Arithmetic of the face landmarker (FaceLandmarker), over plain arrays: the rotated
// 256 x 256 crop around a detection, the model input values, the input layout read from
// the model's shape, the choice of the landmark output, the normalised-coordinates test,
// and the mapping of the landmarks back into image pixels.
//
// Spaces:
//   image pixels  the photograph (x columns, y rows, from 0)
//   crop pixels   the 256 x 256 model input; the face box centre sits at (128, 128)
//   normalised    crop pixels / 256
//
// Sections: constants · crop · input · outputs · mapping back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "face/face_detection.h"
#include "face/face_landmarks.h"
#include "face/face_mesh_constants.h"

// ---- Constants ---------------------------------------------------------------------------
constexpr int kLandmarkerInputSide = 256;
constexpr int kLandmarkerPlaneSize = kLandmarkerInputSide * kLandmarkerInputSide;
constexpr int kLandmarkerInputSize = 3 * kLandmarkerPlaneSize;
// Fewest landmarks any use of the landmarker accepts (the face mesh's vertex count).
constexpr int kMinimumLandmarks = face_mesh::kVertexCount;
// Output points whose |x| and |y| are all at most this are normalised crop coordinates.
constexpr float kNormalisedLimit = 2.0f;

// Input layouts of FaceLandmarkerOptions::inputLayout.
constexpr int kLayoutFromModel = 0;
constexpr int kLayoutPlanar = 1;       // N, 3, 256, 256
constexpr int kLayoutInterleaved = 2;  // N, 256, 256, 3

// ---- Crop --------------------------------------------------------------------------------
// The square crop around one detection.
//   theta        angle of the line from keypoint 0 to keypoint 1, radians (image pixels,
//                y down)
//   side         crop side in image pixels: (2 * margin + 1) * max(width, height)
//   imageToCrop  2 x 3 affine map from image pixels to crop pixels: it puts the box centre
//                at (128, 128), scales by 256 / side and turns by -theta, so the keypoint
//                line is horizontal in the crop and the face upright.
struct LandmarkCrop {
    double theta = 0.0;
    float side = 0.0f;
    cv::Matx23d imageToCrop = cv::Matx23d::zeros();
};

// Computes the crop of `detection` with the given margin. False when the side is not
// above 1 pixel (an empty or degenerate box) or not finite; `crop` is then not to be used.
bool ComputeLandmarkCrop(const FaceDetection& detection, float cropMargin, LandmarkCrop& crop);

// Cuts the 256 x 256 crop out of an image (linear interpolation, black outside the image).
// The result has the image's type.
cv::Mat CutLandmarkCrop(const cv::Mat& image, const LandmarkCrop& crop);

// ---- Input -------------------------------------------------------------------------------
// Input layout from the model's input shape (four dimensions, -1 for a dynamic one):
// [N, 3, 256, 256] gives kLayoutPlanar, [N, 256, 256, 3] kLayoutInterleaved; N is not read.
// Throws FaceModelError (a std::runtime_error, face/runtime_failure.h) "FaceLandmarker:
// expected a 4D ONNX input tensor." for another rank, and "FaceLandmarker: unsupported ONNX
// input shape: a x b x c x d" (a dynamic dimension written "?") for other dimensions.
int LandmarkerLayoutFromShape(const std::vector<int64_t>& shape);

// Fills the model input from a 256 x 256 CV_8UC3 blue-green-red crop: channels red, green,
// blue (blue, green, red with channelSwap 1), divided by 255 with scaleTo01, interleaved
// with inputLayout 2, planar otherwise. `input` holds kLandmarkerInputSize floats.
void FillLandmarkerInput(const cv::Mat& crop, const FaceLandmarkerOptions& options, float* input);

// ---- Outputs -----------------------------------------------------------------------------
// What the runtime says of one model output.
struct LandmarkOutputInfo {
    bool isTensor = false;
    bool isFloat = false;
    size_t elementCount = 0;
};

// Index of the landmark output: the first float tensor with at least
// expectedLandmarks x 3 elements; -1 when there is none.
int ChooseLandmarkOutput(const std::vector<LandmarkOutputInfo>& outputs, int expectedLandmarks);

// True when every one of the n points (x, y, z triples) has |x| <= 2 and |y| <= 2: the
// model gave normalised crop coordinates rather than crop pixels. n = 0 gives true.
bool LandmarksAreNormalised(const float* xyz, size_t n);

// ---- Mapping back ------------------------------------------------------------------------
// Maps n landmark triples from crop space to image pixels through the inverse of the crop
// transform. x, y are crop pixels, or normalised when `normalised` (then times 256);
// z becomes z * side / 256. Replaces `points`. False when the crop transform cannot be
// inverted; `points` is then left empty.
bool MapLandmarksToImage(const float* xyz, size_t n, bool normalised, const LandmarkCrop& crop,
                         std::vector<cv::Point3f>& points);
