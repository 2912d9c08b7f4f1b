// Frame rate and frame count fallbacks, and the conversions between stream timestamps and
// frame indices, on the time bases real containers use.
#include "video/frame_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(FrameTiming, FrameRateFallsBackFromAverageToRealBaseRateToTwentyFive)
{
    struct Case {
        int avgNum, avgDen, realNum, realDen;
        double expected;
    } cases[] = {
        {25, 1, 30, 1, 25.0},  // the average wins when set
        {30000, 1001, 25, 1, 30000.0 / 1001.0},
        {0, 0, 30000, 1001, 29.970029970029969},  // no average: the real base rate
        {0, 1, 30, 1, 30.0},                      // average with a zero numerator is unset
        {25, 0, 30, 1, 30.0},                     // ... and with a zero denominator
        {-25, 1, 24, 1, 24.0},                    // negative parts count as unset
        {0, 0, 0, 0, 25.0},                       // neither: 25
        {0, 0, -30, 1, 25.0},
        {0, 0, 30, -1, 25.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.avgNum << "/" << c.avgDen << " " << c.realNum << "/" << c.realDen);
        EXPECT_DOUBLE_EQ(ChooseFrameRate(c.avgNum, c.avgDen, c.realNum, c.realDen), c.expected);
    }
}

TEST(FrameTiming, FrameCountFromTheStreamElseFromTheDurationElseUnknown)
{
    struct Case {
        std::int64_t streamFrames, durationUs;
        double fps;
        std::int64_t expected;
    } cases[] = {
        {120, 10000000, 25.0, 120},  // the stream's own count wins
        {0, 10000000, 25.0, 250},    // 10 s at 25 fps
        {0, 10010000, 30000.0 / 1001, 300},
        {0, 20000, 25.0, 1},  // 0.5 frames: halves away from zero
        {0, 60000, 25.0, 2},  // 1.5 -> 2
        {0, 19999, 25.0, 0},
        {0, 0, 25.0, 0},  // no duration: unknown
        {-1, -5, 25.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.streamFrames << " frames, " << c.durationUs << " us");
        EXPECT_EQ(EstimateFrameCount(c.streamFrames, c.durationUs, c.fps), c.expected);
    }
}

TEST(FrameTiming, RoundsHalvesToEvenAndClampsWhatDoesNotFit)
{
    struct Case {
        double value;
        std::int64_t expected;
    } cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {2.4999999999, 2},
        {2.5000000001, 3},
        {-2.5000000001, -3},
        {7.0, 7},
        {-7.0, -7},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RoundHalfToEven(c.value), c.expected);
    }
}

TEST(FrameTiming, TimestampHalfwayBetweenFramesGoesToTheEvenIndex)
{
    // Time base 1/50 at 25 fps: every odd timestamp lies halfway between two frames.
    EXPECT_EQ(FrameIndexFromTimestamp(1, 1, 50, 25.0), 0);
    EXPECT_EQ(FrameIndexFromTimestamp(3, 1, 50, 25.0), 2);
    EXPECT_EQ(FrameIndexFromTimestamp(5, 1, 50, 25.0), 2);
    EXPECT_EQ(FrameIndexFromTimestamp(7, 1, 50, 25.0), 4);
    EXPECT_EQ(FrameIndexFromTimestamp(-3, 1, 50, 25.0), -2);
    EXPECT_EQ(FrameIndexFromTimestamp(100, 1, 0, 25.0), 0);  // broken time base
    // A stream starting at 2 s is indexed from 50 at 25 fps.
    EXPECT_EQ(FrameIndexFromTimestamp(2 * 12800, 1, 12800, 25.0), 50);
}

// Every frame of an hour of video maps back to its own index from its stored timestamp, on the time bases of MP4
// (rate-derived), Matroska (milliseconds) and MPEG-TS (90 kHz), including NTSC rates whose
// timestamps are rounded to the container's tick.
TEST(FrameTiming, IndicesRoundTripThroughContainerTimestamps)
{
    struct Case {
        const char* name;
        double fps;
        int tbNum, tbDen;
    } cases[] = {
        {"mp4 25", 25.0, 1, 12800},
        {"mp4 30", 30.0, 1, 15360},
        {"mp4 29.97", 30000.0 / 1001, 1, 30000},
        {"mkv 25", 25.0, 1, 1000},
        {"mkv 29.97", 30000.0 / 1001, 1, 1000},
        {"mkv 59.94", 60000.0 / 1001, 1, 1000},
        {"ts 29.97", 30000.0 / 1001, 1, 90000},
        {"avi 24", 24.0, 1, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double tb = double(c.tbNum) / c.tbDen;
        const std::int64_t frames = std::int64_t(c.fps * 3600.0);
        int mismatches = 0;
        for (std::int64_t k = 0; k < frames; ++k) {
            // The container stores the frame's time rounded to its tick.
            const std::int64_t stored = std::llround(double(k) / c.fps / tb);
            if (FrameIndexFromTimestamp(stored, c.tbNum, c.tbDen, c.fps) != k)
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Sums and differences of timestamps stay inside the 64-bit range.
TEST(FrameTiming, SaturatingSumsAndDifferences)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(SaturatingAdd(40, 2), 42);
    EXPECT_EQ(SaturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(SaturatingAdd(kMin, -1), kMin);
    EXPECT_EQ(SaturatingAdd(kMax, kMin), -1);
    EXPECT_EQ(SaturatingSubtract(40, 2), 38);
    EXPECT_EQ(SaturatingSubtract(kMax, -1), kMax);
    EXPECT_EQ(SaturatingSubtract(kMin, 1), kMin);
    EXPECT_EQ(SaturatingSubtract(0, kMin), kMax);
}

}  // namespace
