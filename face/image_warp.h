// The affine warp the detector's letterbox and the landmarker's crop cut their model inputs
// with, for pictures of any size the photograph loader accepts.
//
// OpenCV's warps refuse a picture or an output with a side of kWarpSideLimit (SHRT_MAX,
// 32,767) pixels or more: they keep pixel positions in 16 bits. A bigger picture is warped piece
// by piece: each piece of the output is cut from only the part of the picture its pixels sample,
// a part small enough for OpenCV. GUI-free.
#pragma once

#include <opencv2/core.hpp>

// Sides of a picture (and of an output) OpenCV warps in one piece are below this.
constexpr int kWarpSideLimit = 32767;

// True when cv::warpAffine takes an image of rows x cols in one piece.
inline bool WarpTakesWhole(int rows, int cols)
{
    return rows < kWarpSideLimit && cols < kWarpSideLimit;
}

// The picture warped into an output of `size` through imageToOutput (image pixels -> output
// pixels), with linear interpolation and black (0) where the output samples outside the picture:
// cv::warpAffine with INTER_LINEAR and a constant border of 0, the same bytes for a picture it
// takes whole. For a bigger picture the pieces may differ from one whole warp by the rounding of
// OpenCV's fixed-point sample positions (1/32 pixel). The output has the picture's type; an
// empty picture or an empty size gives an empty matrix.
cv::Mat WarpAffineLinear(const cv::Mat& image, const cv::Matx23d& imageToOutput, cv::Size size);
