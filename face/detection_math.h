// Arithmetic of the short-range face detector (BlazeFace), over plain arrays:
// letterbox, input planes, anchors, decoding of the model outputs, score-weighted
// non-maximum suppression and the mapping back to image pixels.
//
// Spaces:
//   image pixels  the photograph as given to the detector (x columns, y rows, from 0)
//   input pixels  the 128 x 128 letterboxed model input
//   input units   input pixels / 128: the input square spans 0..1
//
// Sections: constants · anchors · letterbox and input · decoding · suppression · mapping back.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "face/face_detection.h"

// ---- Constants ---------------------------------------------------------------------------
constexpr int kDetectorInputSide = 128;
constexpr int kDetectorAnchorCount = 896;
constexpr int kDetectorValuesPerAnchor = 16;  // box centre x, y, width, height, 6 keypoints x, y
constexpr int kDetectorPlaneSize = kDetectorInputSide * kDetectorInputSide;
constexpr int kDetectorInputSize = 3 * kDetectorPlaneSize;
// Areas and score sums at or below this count as zero.
constexpr float kDetectorTinyArea = 1e-9f;

// ---- Anchors -----------------------------------------------------------------------------
// Anchor centre in input units (0..1). Anchors have no size of their own.
struct DetectorAnchor {
    float x = 0.0f;
    float y = 0.0f;
};

// The 896 anchors of the short-range model, in the order of its outputs: layers of strides
// 8, 16, 16, 16; consecutive layers of one stride form a group with 2 anchors per layer at
// every cell; groups in layer order (512 stride-8 anchors, then 384 stride-16), cells by
// rows top to bottom, columns left to right, a cell's anchors one after another.
std::vector<DetectorAnchor> GenerateDetectorAnchors();

// ---- Letterbox and input -----------------------------------------------------------------
// Uniform scale and offsets that fit an image of rows x cols into the 128-pixel input,
// centred along its shorter side: input = scale * image + (dx, dy).
// scale = 128 / max(rows, cols), dx = (128 - scale * cols) / 2, dy = (128 - scale * rows) / 2.
// Needs rows, cols > 0.
struct DetectorLetterbox {
    float scale = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
};
DetectorLetterbox ComputeDetectorLetterbox(int rows, int cols);

// Warps an 8-bit 3-channel image into the 128 x 128 input with linear interpolation and
// black outside the picture. Returns a 128 x 128 CV_8UC3 matrix.
cv::Mat LetterboxForDetector(const cv::Mat& bgr, const DetectorLetterbox& box);

// Fills the model input from a 128 x 128 CV_8UC3 blue-green-red image: three planes red,
// green, blue of 128 x 128 floats, each value (byte - 127.5) / 127.5 in [-1, 1].
// `planes` holds kDetectorInputSize floats.
void FillDetectorInput(const cv::Mat& letterboxed, float* planes);

// ---- Decoding ----------------------------------------------------------------------------
// A decoded candidate, 17 floats: score, box centre x, centre y, width, height, then the
// six keypoints as x, y. Everything after the score is in input units.
using DetectorCandidate = std::array<float, 17>;

// Result of decoding.
enum class DetectorDecodeStatus {
    Ok,
    ShortRegressors,  // output 0 holds fewer than 896 x 16 values: nothing decoded
    ShortScores,      // output 1 holds fewer than 896 values: nothing decoded
};

// Decodes the model outputs into candidates, appended to `candidates` in anchor order.
//   regressors       896 x 16 floats in input pixels (offsets from the anchor, box size)
//   scores           896 raw scores (logits)
//   *Count           the number of floats each output really holds
//   anchors          GenerateDetectorAnchors(); only as many anchors as it holds are read
// A candidate is made when sigmoid(score) >= scoreThreshold (equal passes). A raw score
// that is not finite (NaN or infinite logit) never passes, and an anchor whose 16 values
// are not all finite gives no candidate. Outputs shorter than the model's contract are refused before anything is read.
DetectorDecodeStatus DecodeDetectorOutputs(const float* regressors, size_t regressorCount, const float* scores,
                                           size_t scoreCount, const std::vector<DetectorAnchor>& anchors,
                                           float scoreThreshold, std::vector<DetectorCandidate>& candidates);

// ---- Suppression -------------------------------------------------------------------------
// Intersection over union of two candidates' boxes (input units); the union is at least
// kDetectorTinyArea, so two empty boxes give 0.
float CandidateOverlap(const DetectorCandidate& a, const DetectorCandidate& b);

// Score-weighted non-maximum suppression. Sorts `candidates` by falling score (in place),
// then walks them: each candidate not yet taken leads a cluster of every later free
// candidate whose overlap with the leader is strictly above overlapThreshold (the leader
// itself included when its box has an area); the cluster becomes one candidate with the
// leader's score and the score-weighted mean of the members' box and keypoint values.
// Returns one candidate per cluster, in order of falling leader score.
std::vector<DetectorCandidate> WeightedNonMaxSuppression(std::vector<DetectorCandidate>& candidates,
                                                         float overlapThreshold);

// ---- Windows of very long pictures -------------------------------------------------------
// A picture with a side of kWarpSideLimit (32,767) pixels or more is a strip at least four times
// as long as it is high (the loader takes at most 2^28 pixels): in one letterbox of the whole
// picture a face as high as the strip would shrink to a few input pixels. The detector looks at
// such a picture in windows instead: squares as high as the strip, each overlapping the next by
// half, so that a face up to half a window wide lies whole in the window whose centre is nearest
// to it, and that window alone keeps it. A very thin strip gets longer windows, so that there
// are never more than kMostDetectorWindows of them. Pictures with both sides below
// kWarpSideLimit are letterboxed whole.
constexpr int kMostDetectorWindows = 128;

// True when a picture of rows x cols is looked at in windows.
bool DetectorUsesWindows(int rows, int cols);

// The windows of a picture of rows x cols (DetectorUsesWindows), in order along its long side:
// each spans the whole short side; along the long side the step is
// max(ceil(short / 2), ceil(long / kMostDetectorWindows)), the length twice the step (at
// most the long side), the last window ends at the picture's end.
std::vector<cv::Rect> DetectorWindows(int rows, int cols);

// Index of the window whose centre is nearest to the picture point (x, y) along the picture's
// long side (the first of two equally near; 0 for a point that is not finite). `windows` from
// DetectorWindows, not empty.
size_t NearestDetectorWindow(const std::vector<cv::Rect>& windows, float x, float y);

// ---- Mapping back ------------------------------------------------------------------------
// Turns a merged candidate into a detection in image pixels of an image of rows x cols
// letterboxed with `box`. The box is clipped to the image (all four values 0 when nothing
// of it is inside); keypoints are not clipped.
FaceDetection CandidateToImageDetection(const DetectorCandidate& candidate, const DetectorLetterbox& box, int rows,
                                        int cols);
