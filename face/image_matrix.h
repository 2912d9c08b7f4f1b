// Photographs as OpenCV matrices: FreeImage bitmap -> the matrix the face pipelines take.
//
// Contents
//   FreeImageToMat     8/24/32-bit bitmap -> 1/3/4-channel matrix, pixels as stored
//   FreeImageToBgr     any bitmap -> 8-bit 3-channel BGR matrix (what the face pipelines take)
//
// Orientation: FreeImage stores scanline 0 at the bottom of the picture. Both conversions keep
// that order (matrix row i = scanline i); callers flip vertically to get the top row first.
// GUI-free.
#pragma once

#include <opencv2/core.hpp>

#include "core/image_io.h"

// Matrix copy of a standard bitmap as stored: 8 bpp -> CV_8UC1 (grey values, a palette is
// not applied), 24 bpp -> CV_8UC3 (BGR), 32 bpp -> CV_8UC4 (BGRA). rows = height, cols =
// width, row i = scanline i (row 0 is the bottom of the picture). The matrix owns its pixels;
// the bitmap is not changed. Empty for a null bitmap, a non-FIT_BITMAP type or another depth.
cv::Mat FreeImageToMat(FIBITMAP* bitmap);

// The matrix the face pipelines take: CV_8UC3, blue-green-red, rows = height, cols = width,
// row i = scanline i (callers flip), from any bitmap via ConvertToBgr24. Empty only for a null
// bitmap or a type ConvertToBgr24 cannot convert.
cv::Mat FreeImageToBgr(FIBITMAP* bitmap);
