// Clamp01, shared by the bake and the face mesh: every float lands in [0, 1], and NaN and both
// zeros land on +0.
#include "face/clamp01.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Clamp01, EveryFloatLandsInTheUnitIntervalZeroAsPlusZero)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {-std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {-inf, 0.0f},
        {-1.0f, 0.0f},
        {-tiny, 0.0f},
        {-0.0f, 0.0f},
        {0.0f, 0.0f},
        {tiny, tiny},
        {0.25f, 0.25f},
        {1.0f, 1.0f},
        {std::nextafter(1.0f, 2.0f), 1.0f},
        {inf, 1.0f},
    };
    for (const Case& c : cases) {
        const float got = Clamp01(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_FALSE(std::signbit(got)) << c.in;
    }
}
