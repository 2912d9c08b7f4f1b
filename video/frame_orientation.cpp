#include "video/frame_orientation.h"

#include "core/worker_threads.h"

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
constexpr int kBlock = 64;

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

namespace {

// One RGB24 pixel copied as a 32-bit word: its source may be read one byte past the pixel (see
// OrientRgb), and the byte written past it belongs to the next pixel of the row, written next.
inline void CopyPixelWide(std::uint8_t* out, const std::uint8_t* source)
{
    std::uint32_t word;
    std::memcpy(&word, source, sizeof word);
    std::memcpy(out, &word, sizeof word);
}

// The last pixel of a shown row: exactly its three bytes (the next row may be written already).
inline void CopyPixel(std::uint8_t* out, const std::uint8_t* source)
{
    std::memcpy(out, source, 3);
}

}  // namespace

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
    std::uint8_t* target = shown.data();
    const std::ptrdiff_t row = storedStride;

    if (!orientation.swapAxes) {
        // Row by row: the stored row of each shown row, copied as it is or from its end.
        const auto copyRows = [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                const std::uint8_t* source = stored + row * (orientation.flipY ? height - 1 - y : y);
                std::uint8_t* out = target + shownRow * static_cast<std::size_t>(y);
                if (!orientation.flipX) {
                    std::memcpy(out, source, shownRow);
                    continue;
                }
                for (int x = 0; x + 1 < width; ++x)
                    CopyPixelWide(out + 3 * x, source + 3 * (width - 1 - x));
                CopyPixel(out + 3 * (width - 1), source);
            }
        };
        if (orientation.IsIdentity()) {
            copyRows(0, height);  // a plain copy: as fast on one thread
        } else {
            ParallelRanges(static_cast<std::size_t>(height), kBlock,
                           [&](std::size_t first, std::size_t end) { copyRows(int(first), int(end)); });
        }
        return;
    }

    // A transposed copy, in blocks: the rows of a block's source and target stay in the cache.
    // The stored pixel of the shown pixel (x, y) is at stored + origin + x * stepX + y * stepY:
    // stepping right in the shown picture steps down (or up) in the stored one, stepping down
    // steps right (or left). Bands of shown rows go to the worker threads.
    const std::ptrdiff_t stepX = orientation.flipY ? -row : row;
    const std::ptrdiff_t stepY = orientation.flipX ? -3 : 3;
    const std::ptrdiff_t origin =
        (orientation.flipX ? 3 * std::ptrdiff_t(width - 1) : 0) + (orientation.flipY ? row * (height - 1) : 0);
    const auto copyBand = [&](int by) {
        const int endY = std::min(shownHeight, by + kBlock);
        for (int bx = 0; bx < shownWidth; bx += kBlock) {
            const int endX = std::min(shownWidth, bx + kBlock);
            const int wideEnd = endX == shownWidth ? endX - 1 : endX;  // the row's last pixel apart
            for (int y = by; y < endY; ++y) {
                // Offsets, not a walking pointer: a step past the block must not leave the picture.
                const std::ptrdiff_t rowStart = origin + stepY * y;
                std::uint8_t* out = target + shownRow * static_cast<std::size_t>(y);
                for (int x = bx; x < wideEnd; ++x)
                    CopyPixelWide(out + 3 * x, stored + (rowStart + stepX * x));
                if (wideEnd < endX)
                    CopyPixel(out + 3 * wideEnd, stored + (rowStart + stepX * wideEnd));
            }
        }
    };
    const std::size_t bands = (static_cast<std::size_t>(shownHeight) + kBlock - 1) / kBlock;
    ParallelRanges(bands, 1, [&](std::size_t first, std::size_t end) {
        for (std::size_t band = first; band < end; ++band)
            copyBand(static_cast<int>(band) * kBlock);
    });
}
