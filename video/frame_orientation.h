// Turning a decoded picture the way players show it. Phones store an upright video on its
// side and put the turn (and, from some cameras, a mirror) into the stream's display matrix;
// every player turns the frames back before showing them. GUI-free, no FFmpeg types.
//
// Contents
//   FrameOrientation                 how a stored picture becomes the shown one
//   OrientationFromDisplayMatrix     FFmpeg's 3 x 3 display matrix -> FrameOrientation
//   ShownSize                        the shown width and height of a stored picture
//   OrientRgb                        a packed RGB24 picture turned into the shown one
#pragma once

#include <cstdint>
#include <vector>

// The shown picture's pixel (x, y) is the stored picture's pixel (sx, sy), where
//   (sx, sy) = swapAxes ? (y, x) : (x, y), then sx = W - 1 - sx when flipX and
//   sy = H - 1 - sy when flipY (W x H: the stored picture's size).
// The eight combinations are the four quarter turns, each with and without a mirror:
//   nothing                     as stored
//   swapAxes, flipY             a quarter turn clockwise
//   flipX, flipY                a half turn
//   swapAxes, flipX             a quarter turn counter-clockwise
//   flipX / flipY               mirrored left to right / top to bottom
//   swapAxes                    mirrored along the main diagonal (a quarter turn
//                               counter-clockwise, then top to bottom)
//   swapAxes, flipX, flipY      mirrored along the other diagonal
struct FrameOrientation {
    bool swapAxes = false;
    bool flipX = false;
    bool flipY = false;

    bool IsIdentity() const { return !swapAxes && !flipX && !flipY; }
    bool operator==(const FrameOrientation& o) const
    {
        return swapAxes == o.swapAxes && flipX == o.flipX && flipY == o.flipY;
    }
};

// The orientation a display matrix asks for (FFmpeg's layout: nine 32-bit numbers, row by
// row, 16.16 fixed point but for the last column's 2.30), as players read it: the turn is the
// matrix's angle rounded to whole degrees; a quarter or half turn is made exactly, with the
// mirror the matrix's signs hold; an angle within a degree of none of 0, 90, 180 and 270
// (and a matrix without a usable angle) leaves the picture as stored. Null: as stored.
FrameOrientation OrientationFromDisplayMatrix(const std::int32_t* matrix);

// The shown size of a stored picture of width x height: the two swapped when swapAxes.
void ShownSize(const FrameOrientation& orientation, int width, int height, int& shownWidth, int& shownHeight);

// Writes the shown picture of a stored RGB24 picture into shown: stored has width x height
// pixels, 3 bytes each, rows `storedStride` bytes apart (>= 3 x width), and one more byte after
// its last pixel that may be read (pixels are copied as 32-bit words; FFmpeg's picture buffers
// have such room); shown becomes packed RGB24 of the shown size (ShownSize), top row first,
// rows without gaps. width or height < 1 empties shown. A turned or mirrored copy runs on the
// worker threads (core/worker_threads.h); its result does not depend on their number.
void OrientRgb(const std::uint8_t* stored, int width, int height, int storedStride, const FrameOrientation& orientation,
               std::vector<std::uint8_t>& shown);
