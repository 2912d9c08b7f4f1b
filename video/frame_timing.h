// Frame timing: the frame rate and frame count of a stream with their fallbacks, the place of a
// timestamp at a frame rate (where a stream's frame numbers start: video/frame_table.h), and
// sums of timestamps that cannot overflow. Plain functions, no FFmpeg types.
#pragma once

#include <cstdint>
#include <limits>

// "No time", as FFmpeg's AV_NOPTS_VALUE.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// Frame rate used when a stream states none.
inline constexpr double kDefaultFramesPerSecond = 25.0;

// The frame rate of a stream from its average rate and its real base rate (r_frame_rate),
// each as numerator / denominator: the average when both its parts are > 0, else the real
// base rate when both its parts are > 0, else 25. A result that is not positive becomes 25.
double ChooseFrameRate(int averageNum, int averageDen, int realNum, int realDen);

// The frame count of a stream: streamFrames when > 0; else, when durationMicroseconds > 0,
// duration x fps / 1,000,000 rounded to the nearest integer (halves away from zero); else 0
// (unknown).
std::int64_t EstimateFrameCount(std::int64_t streamFrames, std::int64_t durationMicroseconds, double fps);

// value rounded to the nearest integer, halves to the even neighbour, whatever the floating-
// point rounding mode. Values outside the int64 range are clamped to it; NaN gives 0.
std::int64_t RoundHalfToEven(double value);

// The frame index of a stream timestamp: timeBaseNum / timeBaseDen x timestamp x fps in
// double precision, in that order, rounded with RoundHalfToEven. A time base with a zero
// denominator gives 0.
std::int64_t FrameIndexFromTimestamp(std::int64_t timestamp, int timeBaseNum, int timeBaseDen, double fps);

// a + b and a - b, held at the ends of the int64 range instead of overflowing: timestamps of a
// damaged file may be anything.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t SaturatingSubtract(std::int64_t a, std::int64_t b);
