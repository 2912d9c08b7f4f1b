#include "video/frame_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

double FixedToDouble(std::int32_t value)
{
    return static_cast<double>(value) / 65536.0;
}

constexpr double kPi = 3.14159265358979323846;

// Within this many degrees of a quarter turn the turn is made exactly (as players do).
constexpr double kAngleTolerance = 1.0;

// Pixels per side of the blocks a turned copy walks: the rows of a block's source and target
// stay in the cache while it is copied.
constexpr int kBlock = 32;

}  // namespace

FrameOrientation OrientationFromDisplayMatrix(const std::int32_t* matrix)
{
    FrameOrientation o;
    if (!matrix)
        return o;
    // The angle by which the matrix turns the picture clockwise, from its first two columns,
    // each divided by its length (a matrix may also scale).
    const double scaleX = std::hypot(FixedToDouble(matrix[0]), FixedToDouble(matrix[3]));
    const double scaleY = std::hypot(FixedToDouble(matrix[1]), FixedToDouble(matrix[4]));
    if (!(scaleX > 0.0) || !(scaleY > 0.0))
        return o;
    const double clockwise =
        std::atan2(FixedToDouble(matrix[1]) / scaleY, FixedToDouble(matrix[0]) / scaleX) * 180.0 / kPi;
    double theta = std::round(clockwise);  // whole degrees
    if (!std::isfinite(theta))
        return o;
    theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);  // into [0, 360)
    const bool negativeX = matrix[0] < 0;
    const bool negativeY = matrix[4] < 0;
    if (std::fabs(theta - 90.0) < kAngleTolerance) {
        // A quarter turn clockwise, or mirrored along the main diagonal when the matrix also
        // mirrors.
        o.swapAxes = true;
        o.flipY = !(matrix[3] > 0);
    } else if (std::fabs(theta - 270.0) < kAngleTolerance) {
        // A quarter turn counter-clockwise, or mirrored along the other diagonal.
        o.swapAxes = true;
        o.flipX = true;
        o.flipY = matrix[3] < 0;
    } else if (std::fabs(theta - 180.0) < kAngleTolerance) {
        o.flipX = negativeX;
        o.flipY = negativeY;
    } else if (std::fabs(theta) < kAngleTolerance) {
        o.flipY = negativeY;
    }
    return o;
}

void ShownSize(const FrameOrientation& orientation, int width, int height, int& shownWidth, int& shownHeight)
{
    shownWidth = orientation.swapAxes ? height : width;
    shownHeight = orientation.swapAxes ? width : height;
}

void OrientRgb(const std::uint8_t* stored, int width, int height, int storedStride, const FrameOrientation& orientation,
               std::vector<std::uint8_t>& shown)
{
    if (!stored || width < 1 || height < 1) {
        shown.clear();
        return;
    }
    int shownWidth = 0, shownHeight = 0;
    ShownSize(orientation, width, height, shownWidth, shownHeight);
    const std::size_t shownRow = static_cast<std::size_t>(shownWidth) * 3;
    shown.resize(shownRow * static_cast<std::size_t>(shownHeight));
    if (orientation.IsIdentity()) {
        for (int y = 0; y < height; ++y)
            std::memcpy(shown.data() + shownRow * static_cast<std::size_t>(y),
                        stored + static_cast<std::ptrdiff_t>(storedStride) * y, shownRow);
        return;
    }
    // The stored pixel (sx, sy) of the shown pixel (x, y) is at stored + origin + x * stepX +
    // y * stepY: the address of the stored pixel of the shown (0, 0), then how far one step to
    // the right and one step down in the shown picture move in the stored one.
    const std::ptrdiff_t pixel = 3;
    const std::ptrdiff_t row = storedStride;
    std::ptrdiff_t stepX = orientation.swapAxes ? row : pixel;
    std::ptrdiff_t stepY = orientation.swapAxes ? pixel : row;
    std::ptrdiff_t origin = 0;
    if (orientation.flipX) {
        origin += pixel * (width - 1);
        (orientation.swapAxes ? stepY : stepX) = -pixel;
    }
    if (orientation.flipY) {
        origin += row * (height - 1);
        (orientation.swapAxes ? stepX : stepY) = -row;
    }
    std::uint8_t* target = shown.data();
    for (int by = 0; by < shownHeight; by += kBlock) {
        const int endY = std::min(shownHeight, by + kBlock);
        for (int bx = 0; bx < shownWidth; bx += kBlock) {
            const int endX = std::min(shownWidth, bx + kBlock);
            for (int y = by; y < endY; ++y) {
                const std::uint8_t* source = stored + origin + stepY * y + stepX * bx;
                std::uint8_t* out = target + shownRow * static_cast<std::size_t>(y) + static_cast<std::size_t>(bx) * 3;
                for (int x = bx; x < endX; ++x) {
                    out[0] = source[0];
                    out[1] = source[1];
                    out[2] = source[2];
                    out += 3;
                    source += stepX;
                }
            }
        }
    }
}
