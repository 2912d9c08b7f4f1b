/*
 * Works out a stream's frame rate and frame count with fallbacks, turns timestamps into frame
 * indices, and adds or subtracts timestamps without overflowing. Every conversion from double goes
 * through ClampToInt64.
 */
#include "video/frame_timing.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kInt64Limit = 9223372036854775807.0;  // 2^63 as a double

std::int64_t ClampToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // A double at 2^63 or above does not fit in int64, so the cast would be undefined. Those
    // values clamp to max, while -2^63 itself fits, hence the strict < below.
    if (value >= kInt64Limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -kInt64Limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Nearest integer, halves away from zero, clamped to int64.
std::int64_t RoundHalfAwayFromZero(double value)
{
    return ClampToInt64(std::round(value));
}

}  // namespace

double ChooseFrameRate(int averageNum, int averageDen, int realNum, int realDen)
{
    double rate = kDefaultFramesPerSecond;
    if (averageNum > 0 && averageDen > 0) {
        rate = static_cast<double>(averageNum) / averageDen;
    } else if (realNum > 0 && realDen > 0) {
        rate = static_cast<double>(realNum) / realDen;
    }
    return rate > 0.0 && std::isfinite(rate) ? rate : kDefaultFramesPerSecond;
}

std::int64_t EstimateFrameCount(std::int64_t streamFrames, std::int64_t durationMicroseconds, double fps)
{
    if (streamFrames > 0)
        return streamFrames;
    if (durationMicroseconds > 0) {
        // 10,000,000 µs at 25 fps gives 250, and 20,000 µs at 25 fps gives 0.5, which rounds to 1.
        const std::int64_t count = RoundHalfAwayFromZero(static_cast<double>(durationMicroseconds) * fps / 1000000.0);
        return count > 0 ? count : 0;
    }
    return 0;
}

std::int64_t RoundHalfToEven(double value)
{
    // NaN, infinities and values beyond the 64-bit range pass through unchanged to ClampToInt64.
    const double lower = std::floor(value);
    const double fraction = value - lower;
    double result = lower;
    // 2.5 keeps its even floor 2, 3.5 moves up to 4, and -2.5 has floor -3 and fraction 0.5, so it
    // becomes -2.
    if (fraction > 0.5) {
        result = lower + 1.0;
    } else if (fraction == 0.5) {
        // A tie: the even one of lower and lower + 1.
        result = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    }
    return ClampToInt64(result);
}

std::int64_t FrameIndexFromTimestamp(std::int64_t timestamp, int timeBaseNum, int timeBaseDen, double fps)
{
    if (timeBaseDen == 0)
        return 0;
    // A time base of 1/90000 with timestamp 180000 is 2 seconds, which is frame 50 at 25 fps.
    const double seconds = static_cast<double>(timeBaseNum) / timeBaseDen * static_cast<double>(timestamp);
    return RoundHalfToEven(seconds * fps);
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // Addition overflows only toward b's sign.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t SaturatingSubtract(std::int64_t a, std::int64_t b)
{
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    // Subtracting a negative overflows upward and subtracting a positive overflows downward.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
