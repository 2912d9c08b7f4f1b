// PNG files of 8-bit and 16-bit colour bitmaps, encoded in memory on the worker threads.
//
// Contents
//   EncodePng   a bitmap -> the bytes of a PNG file that decodes to the very picture
//               FreeImage's PNG plugin writes for it
//
// The fast path covers what the program writes, colour without extras: FIT_BITMAP of 24 or 32
// bits and FIT_RGB16 / FIT_RGBA16, with no ICC profile, no comments or XMP, no background
// colour and no transparency table. It writes the chunks FreeImage writes for such a bitmap
// (IHDR with FreeImage's colour type: RGB, or RGBA when some alpha is below the maximum; pHYs
// when both resolutions are set; IDAT; IEND), so the decoded picture, bit depth, channels and
// resolution are the same; only the compressed bytes differ. Pixel rows use the Sub filter,
// and the rows are cut into bands of kPngBandRows that are deflated independently at zlib
// level 1 on WorkerThreads() threads, each band ending on a byte boundary (a sync flush) so
// that the bands join into one zlib stream (the way parallel gzip joins its blocks); the
// Adler-32 check is combined from the bands'. The bands do not depend on the thread count, so
// neither do the bytes. Any other bitmap is encoded by FreeImage (EncodeImage with zlib's
// fastest level). GUI-free.
#pragma once

#include <string>

#include "core/image_io.h"

// Rows of one independently deflated band.
constexpr int kPngBandRows = 64;

// True when EncodePng writes bitmap itself (the fast path above), false when it hands it to
// FreeImage.
bool PngFastPathTakes(FIBITMAP* bitmap);

// Encodes bitmap as a PNG file in bytes. False, bytes empty, *cause (when given) set to the
// reason, when bitmap is null, when zlib or FreeImage fails or memory runs out.
bool EncodePng(FIBITMAP* bitmap, std::string& bytes, std::string* cause = nullptr);
