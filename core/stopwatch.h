// Stage timings of the pipelines, the exports and the benchmark: a steady clock and the
// wall-clock milliseconds since one of its time points. GUI-free.
#pragma once

#include <chrono>

using StageClock = std::chrono::steady_clock;

// Milliseconds (with fractions) from start until now.
inline double MillisecondsSince(StageClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(StageClock::now() - start).count();
}
