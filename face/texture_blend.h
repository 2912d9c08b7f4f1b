// Texture blending: the baked textures of several photographs become one texture of the
// merged face, and the helpers around that texture.
//
// Contents
//   MergeTextures          coverage-weighted blend of the selected baked textures
//   ReplaceMergedTexture   releases the old merged texture and stores a new one
//   GammaEncodedCopy       display copy of a linear float texture (colour ^ (1 / 2.2))
//   SaveTextureExr         EXR file of a float texture, through the atomic writer
//
// All baked textures share the canonical layout, so the blend works texel by texel: every
// texture votes with its coverage (its alpha) and the result is the coverage-weighted mean
// colour, with the total coverage (at most 1) as alpha. The baked textures hold display
// (gamma-encoded) 8-bit colour; the blend decodes it with the exponent kTextureDecodeExponent
// so that the result is in linear light. Texel (c, r) is column c of FreeImage scanline r
// (scanline 0 is the bottom row, v = 0) in every texture here. The blend spreads its rows over
// WorkerThreads() threads (core/worker_threads.h); every texel sums its votes in list order, so
// the result is the same for any thread count. GUI-free; GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/source_image.h"

// A texel whose coverage (alpha) is at most this counts as uncovered.
constexpr float kMinTexelCoverage = 1e-6f;
// Exponent that turns the blended display colour into linear light (the reciprocal of
// 0.4545, not 2.2).
constexpr double kTextureDecodeExponent = 2.2002200220022003;
// Exponent of the display copy of a linear texture (1 / 2.2).
constexpr double kDisplayEncodeExponent = 0.45454545454545453;

// Blends the baked textures of images whose txtState is 1 (image 0 included) into a new
// FIT_RGBAF bitmap of W x H = the size of image 0's texture, owned by the caller:
//   per texel, a = alpha of a texture converted to float (/ 255) and clamped to [0, 1];
//   textures with a > kMinTexelCoverage add a * colour and a; the sum of colours is divided by
//   the sum A of a, alpha = min(A, 1); an uncovered texel is (0, 0, 0, 0); each colour is then
//   raised to kTextureDecodeExponent (in double, stored as float). Single-precision sums.
// Returns null, without a message, when images is empty, image 0 has no texture or one of
// width or height 0, or the result cannot be allocated. A selected image without a texture,
// or whose texture FreeImage cannot convert, is skipped silently; one whose size differs from
// image 0's is skipped with a diagnostic warning (no pixel outside it is read). With every
// TXT switch off the result is an all-zero texture, not null. The records are not changed.
// A 32-bit texture (what the bake makes) is read in place through FreeImage's own byte-to-float
// values; a texture of another type is read through a float copy FreeImage makes.
BitmapPtr MergeTextures(const std::vector<SourceImage*>& images);

// Releases slot's bitmap (when not null) and stores texture (may be null) in it; from then on
// the slot owns it. The one place that releases the merged texture the program keeps in its
// raw mergedTexture field (pass a null texture to release it for good). A texture that already
// is the slot's bitmap is kept as it is.
void ReplaceMergedTexture(FIBITMAP*& slot, BitmapPtr texture);

// A new FIT_RGBAF copy of a FIT_RGBAF or FIT_RGBF texture whose red, green and blue are raised
// to kDisplayEncodeExponent (values below 0 become 0; alpha copied, 1 for FIT_RGBF), owned by
// the caller. Null for a null bitmap, another type or a failed allocation.
BitmapPtr GammaEncodedCopy(FIBITMAP* linear);

// Saves texture (FIT_FLOAT, FIT_RGBF or FIT_RGBAF) as an EXR file of half floats with ZIP
// compression at path (UTF-8), the file FreeImage writes with EXR_ZIP. The file is encoded in
// memory by EncodeExr (core/exr_encoder.h) on the worker threads, then written by the atomic writer (core/atomic_file.h), so a failed
// save leaves an existing file as it was. Returns false with a message in *error
// (when given) naming the path and the cause for a null texture, an unwritable folder or a
// failed save.
bool SaveTextureExr(FIBITMAP* texture, const std::string& path, std::string* error = nullptr);
