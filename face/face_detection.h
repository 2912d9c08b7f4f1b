// FaceDetection: one face found by the detector (BlazeFace), in image pixels.
#pragma once

#include <array>

// One keypoint of a detection, in image pixels (x along the columns, y along the rows,
// counted from the first row and column of the image given to the detector).
struct FaceKeypoint {
    float x = 0.0f;
    float y = 0.0f;
};

// One detected face: 17 floats.
//   score     sigmoid score of the face, 0..1
//   x, y      left and top edge of the box, image pixels
//   width,    box size, image pixels. The box is clipped to the image; a box that falls
//   height    wholly outside the image has x = y = width = height = 0.
//   keypoints the model's six keypoints in its output order, image pixels, not clipped.
//             Keypoint 0 is the eye on the left of the picture, keypoint 1 the eye on the
//             right; the landmark crop turns the line from 0 to 1 horizontal.
struct FaceDetection {
    float score = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    std::array<FaceKeypoint, 6> keypoints{};
};

static_assert(sizeof(FaceDetection) == 17 * sizeof(float), "FaceDetection is 17 floats");
