// EXR files of float bitmaps, encoded in memory with OpenEXR directly.
//
// Contents
//   EncodeExr   a FIT_FLOAT, FIT_RGBF or FIT_RGBAF bitmap -> the bytes of a half-float,
//               zlib-compressed (ZIP, blocks of 16 scanlines) scanline EXR file
//
// The file is byte for byte the one FreeImage's EXR plugin writes for the same bitmap with
// the flags EXR_ZIP (same header attributes, channels, line order, compression level and
// half conversion), so every reader sees the same picture; it is made faster: the float to
// half conversion runs on WorkerThreads() threads and OpenEXR compresses its line blocks in
// parallel on its global thread pool, sized here to WorkerThreads() (0 extra threads for 1).
// Both go band by band of 256 rows, so the half copy held beside the bitmap is one band's.
// Line blocks are compressed independently and stored in order, so the bytes do not depend
// on the thread count. The pool is process-wide: EncodeExr must not run on one of its threads.
// A thumbnail attached to the bitmap is not stored (FreeImage would store
// it as a preview image). GUI-free.
#pragma once

#include <string>

#include "core/image_io.h"

// True for the bitmap types EncodeExr writes: FIT_FLOAT (one channel "Y"), FIT_RGBF ("R",
// "G", "B") and FIT_RGBAF ("R", "G", "B", "A").
bool ExrCanHold(FIBITMAP* bitmap);

// Encodes bitmap (see ExrCanHold; at least 1 x 1 pixel) as an EXR file in bytes: data and
// display window (0, 0) - (width - 1, height - 1), pixel aspect ratio 1, screen window centre
// (0, 0) and width 1, increasing-Y line order, ZIP compression, one HALF channel per
// component; FreeImage scanline height - 1 is the file's first (top) row. False, bytes empty
// and *cause (when given) set, for a null bitmap or another type, or when OpenEXR fails or
// memory runs out.
bool EncodeExr(FIBITMAP* bitmap, std::string& bytes, std::string* cause = nullptr);
