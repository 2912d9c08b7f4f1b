// FaceLandmarkerOptions and FaceLandmarks: the settings and the per-face result of the
// face landmarker (FaceLandmarker, face/face_landmarker.h).
#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

#include "face/face_mesh_constants.h"

// Landmarker settings. The defaults are the still-photograph pipeline's; the video
// pipeline uses a crop margin of 0.3.
struct FaceLandmarkerOptions {
    // 0 = take the layout from the model's input shape at construction,
    // 1 = planar (NCHW), 2 = interleaved (NHWC). Any value other than 2 feeds planar data.
    int inputLayout = 0;
    // 1 = exchange tensor channels 0 and 2; any other value keeps red, green, blue.
    int channelSwap = 0;
    // Divide every pixel value by 255 (values in [0, 1]); otherwise 0..255.
    bool scaleTo01 = true;
    // Landmark count the landmark output must at least cover, at three floats per landmark.
    int expectedLandmarks = face_mesh::kLandmarkCount;
    // Margin of the crop around the face box, as a fraction of the box's larger side on
    // each side: the crop side is (2 * cropMargin + 1) * max(width, height).
    float cropMargin = 0.35f;
    // Threads of the model session in one run; 0 = ModelIntraOpThreads().
    int intraOpThreads = 0;
};

// Landmarks of one face.
//   score   1 for every face that gave landmarks (the model's own scores are not read)
//   points  every point of the landmark output in the model's order: x, y in image pixels,
//           z the model's depth value at image-pixel scale
struct FaceLandmarks {
    float score = 0.0f;
    std::vector<cv::Point3f> points;
};
