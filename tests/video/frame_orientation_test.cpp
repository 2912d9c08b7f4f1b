// Turning pictures by a stream's display matrix: the matrices FFmpeg's own functions make for
// every quarter turn with and without a mirror, angles that are no quarter turn, and the turned
// copy of pictures of awkward sizes and row strides, on any number of worker threads.
#include "video/frame_orientation.h"

#include "tests/support/worker_threads_scope.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include <cstdint>
#include <vector>

namespace {

// A stored picture whose every byte differs from its neighbours': pixel (x, y) is
// (x, y, 7x + 11y + 1), in rows `stride` bytes apart, the padding filled with 0xEE, and the one
// byte after the last row that OrientRgb may read.
std::vector<std::uint8_t> Numbered(int width, int height, int stride)
{
    std::vector<std::uint8_t> picture(size_t(stride) * size_t(height) + 1, 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.data() + size_t(y) * size_t(stride) + size_t(x) * 3;
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(7 * x + 11 * y + 1);
        }
    }
    return picture;
}

// The stored picture turned `clockwise` degrees (a multiple of 90) clockwise, then mirrored
// left to right (mirrorX) and top to bottom (mirrorY), step by step: packed RGB24.
std::vector<std::uint8_t> TurnedThenMirrored(const std::vector<std::uint8_t>& stored, int width, int height, int stride,
                                             int clockwise, bool mirrorX, bool mirrorY, int& shownWidth,
                                             int& shownHeight)
{
    // Pixels as (x, y) of the stored picture, turned a quarter clockwise at a time.
    using Row = std::vector<std::pair<int, int>>;
    std::vector<Row> grid(static_cast<size_t>(height), Row(static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grid[size_t(y)][size_t(x)] = {x, y};
    for (int turn = 0; turn < clockwise / 90; ++turn) {
        const size_t rows = grid.size(), columns = grid[0].size();
        std::vector<Row> turned(columns, Row(rows));
        // A quarter turn clockwise: the bottom row becomes the left column.
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < columns; ++c)
                turned[c][rows - 1 - r] = grid[r][c];
        grid.swap(turned);
    }
    shownHeight = int(grid.size());
    shownWidth = int(grid[0].size());
    std::vector<std::uint8_t> shown;
    for (int y = 0; y < shownHeight; ++y) {
        for (int x = 0; x < shownWidth; ++x) {
            const auto [sx, sy] =
                grid[size_t(mirrorY ? shownHeight - 1 - y : y)][size_t(mirrorX ? shownWidth - 1 - x : x)];
            const std::uint8_t* p = stored.data() + size_t(sy) * size_t(stride) + size_t(sx) * 3;
            shown.insert(shown.end(), p, p + 3);
        }
    }
    return shown;
}

// Every matrix av_display_rotation_set and av_display_matrix_flip make for the quarter turns
// (the angle turns the picture clockwise) shows the picture turned, then mirrored as asked: the
// eight ways a picture can be stored. Sizes with odd sides, one row or column, and padded rows.
TEST(FrameOrientation, QuarterTurnsWithAndWithoutAMirror)
{
    struct Size {
        int width, height, stride;
    } sizes[] = {{5, 3, 15}, {5, 3, 64}, {1, 4, 3}, {4, 1, 16}, {37, 70, 37 * 3 + 5}, {1, 1, 3}};
    for (const int clockwise : {0, 90, 180, 270}) {
        for (const bool mirrorX : {false, true}) {
            for (const bool mirrorY : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << clockwise << " degrees" << (mirrorX ? ", mirrored left to right" : "")
                             << (mirrorY ? ", mirrored top to bottom" : ""));
                std::int32_t matrix[9];
                av_display_rotation_set(matrix, clockwise);
                av_display_matrix_flip(matrix, mirrorX, mirrorY);
                const FrameOrientation orientation = OrientationFromDisplayMatrix(matrix);
                for (const Size& s : sizes) {
                    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", rows of " << s.stride);
                    const std::vector<std::uint8_t> stored = Numbered(s.width, s.height, s.stride);
                    int expectedWidth = 0, expectedHeight = 0;
                    const std::vector<std::uint8_t> expected =
                        TurnedThenMirrored(stored, s.width, s.height, s.stride, clockwise, mirrorX, mirrorY,
                                           expectedWidth, expectedHeight);
                    int shownWidth = 0, shownHeight = 0;
                    ShownSize(orientation, s.width, s.height, shownWidth, shownHeight);
                    EXPECT_EQ(shownWidth, expectedWidth);
                    EXPECT_EQ(shownHeight, expectedHeight);
                    std::vector<std::uint8_t> shown(3, 0x55);  // written over, not appended to
                    OrientRgb(stored.data(), s.width, s.height, s.stride, orientation, shown);
                    EXPECT_EQ(shown, expected);
                }
            }
        }
    }
}

// A picture of many bands of rows, turned and mirrored every way on 1 to 7 worker threads: the
// same bytes each time, those of the step-by-step turn.
TEST(FrameOrientation, TurnedCopyIsTheSameForAnyThreadCount)
{
    const int width = 301, height = 203, stride = 301 * 3 + 9;
    const std::vector<std::uint8_t> stored = Numbered(width, height, stride);
    for (const int clockwise : {90, 180, 270}) {
        for (const bool mirrorX : {false, true}) {
            std::int32_t matrix[9];
            av_display_rotation_set(matrix, clockwise);
            av_display_matrix_flip(matrix, mirrorX, false);
            const FrameOrientation orientation = OrientationFromDisplayMatrix(matrix);
            int expectedWidth = 0, expectedHeight = 0;
            const std::vector<std::uint8_t> expected = TurnedThenMirrored(
                stored, width, height, stride, clockwise, mirrorX, false, expectedWidth, expectedHeight);
            for (int threads = 1; threads <= 7; ++threads) {
                SCOPED_TRACE(testing::Message() << clockwise << " degrees" << (mirrorX ? ", mirrored" : "") << ", "
                                                << threads << " worker threads");
                const testsupport::WorkerThreadsScope scope(threads);
                std::vector<std::uint8_t> shown;
                OrientRgb(stored.data(), width, height, stride, orientation, shown);
                EXPECT_TRUE(shown == expected);
            }
        }
    }
}

// What is no quarter turn shows the picture as stored: no matrix, an angle a degree or more
// away from every quarter turn, a matrix without an angle. A matrix that also scales, or
// whose angle is a little off, still turns by the nearest quarter.
TEST(FrameOrientation, WhatIsNoQuarterTurnStaysAsStored)
{
    EXPECT_TRUE(OrientationFromDisplayMatrix(nullptr).IsIdentity());
    for (const double angle : {1.0, 45.0, 89.0, 135.0, 181.0, 269.0, 359.0, -1.0}) {
        std::int32_t matrix[9];
        av_display_rotation_set(matrix, angle);
        EXPECT_TRUE(OrientationFromDisplayMatrix(matrix).IsIdentity()) << angle;
    }
    const std::int32_t none[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1 << 30};
    EXPECT_TRUE(OrientationFromDisplayMatrix(none).IsIdentity());

    std::int32_t quarter[9];
    av_display_rotation_set(quarter, 90);
    const FrameOrientation clockwise = OrientationFromDisplayMatrix(quarter);
    EXPECT_TRUE(clockwise.swapAxes && !clockwise.flipX && clockwise.flipY);
    std::int32_t scaled[9];
    for (int i = 0; i < 9; ++i)
        scaled[i] = i < 6 ? quarter[i] * 2 : quarter[i];
    EXPECT_EQ(OrientationFromDisplayMatrix(scaled), clockwise);
    std::int32_t nearly[9];
    av_display_rotation_set(nearly, 90.4);
    EXPECT_EQ(OrientationFromDisplayMatrix(nearly), clockwise);

    // Nothing to turn: no pixels.
    std::vector<std::uint8_t> shown(6, 1);
    OrientRgb(nullptr, 2, 1, 6, clockwise, shown);
    EXPECT_TRUE(shown.empty());
}

}  // namespace
