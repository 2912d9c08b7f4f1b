// The pixels of a texture as the 3D view shows it: any picture FreeImage can convert to float
// RGB, brought to kViewTextureSide x kViewTextureSide 8-bit RGB with every row mirrored left to
// right and an exposure factor applied.
//
// Steps (PrepareViewTexture):
//   1. rescale the picture in its own type to 1024 x 1024 with the box filter (a large 8-bit
//      texture never becomes a full-size float copy: 8192 x 8192 would be 0.8 GB);
//   2. convert the small picture to float RGB;
//   3. for scan line r (FreeImage order, 0 = bottom row) and output column c, take the pixel of
//      column width - 1 - c; each channel becomes channel x 255 x exposure in single precision,
//      clamped to at most 255, then to at least 0, then truncated to a byte.
// The mirrored rows pair with the view's texture coordinates (-u, v) and GL's repeat wrap:
// coordinate -u samples column u of the source picture.
// GUI-free (FreeImage only); no GL.
#pragma once

#include <vector>

struct FIBITMAP;

// Side of every texture the view holds, in texels.
constexpr int kViewTextureSide = 1024;

// 8-bit RGB texels ready for glTexImage2D: row 0 is the bottom row (FreeImage's scan line 0),
// rows without gaps. Empty (0 x 0) when there is nothing to show.
struct ViewTexturePixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3 bytes

    bool Empty() const { return width < 1 || height < 1; }
};

// The view's pixels of a picture (steps above). The caller keeps the bitmap. A null bitmap, or
// one FreeImage cannot rescale or convert to float RGB, gives an empty result.
ViewTexturePixels PrepareViewTexture(FIBITMAP* bitmap, float exposure);
