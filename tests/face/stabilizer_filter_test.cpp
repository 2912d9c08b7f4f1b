// One Euro filter of the landmark stabiliser: first value, step rule, low-pass response, cut-off
// bound, and recovery from a value that is not finite.
#include "face/landmark_stabilizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

OneEuroFilter MakeFilter(float minCutoff, float beta, float maxCutoff, float derivativeCutoff)
{
    OneEuroFilter f;
    f.minCutoff = minCutoff;
    f.beta = beta;
    f.maxCutoff = maxCutoff;
    f.derivativeCutoff = derivativeCutoff;
    return f;
}

// A filter that has seen the value 0 at time 0.
OneEuroFilter StartedAtZero(float minCutoff, float beta, float maxCutoff)
{
    OneEuroFilter f = MakeFilter(minCutoff, beta, maxCutoff, 2.0f);
    EXPECT_EQ(f.Filter(0.0f, 0.0), 0.0f);
    return f;
}

TEST(StabilizerFilter, FirstValueIsReturnedUnchanged)
{
    OneEuroFilter f;
    EXPECT_EQ(f.minCutoff, 2.5f);
    EXPECT_EQ(f.beta, 0.025f);
    EXPECT_EQ(f.maxCutoff, 25.0f);
    EXPECT_EQ(f.derivativeCutoff, 2.0f);
    EXPECT_FALSE(f.initialised);
    EXPECT_EQ(f.Filter(-123.25f, 7.5), -123.25f);
    EXPECT_TRUE(f.initialised);
    EXPECT_EQ(f.lastTime, 7.5);
    // A constant signal stays exactly constant.
    for (int k = 1; k < 10; ++k)
        EXPECT_EQ(f.Filter(-123.25f, 7.5 + k / 30.0), -123.25f);
}

// Without speed term the filter is the first-order low-pass of the paper: a step of 1 comes out
// as alpha = 1 / (1 + tau / dt) with tau = 1 / (2 pi fc).
TEST(StabilizerFilter, StepResponseIsTheFirstOrderLowPass)
{
    struct Case {
        double time;  // of the step; the filter saw 0 at time 0
        double step;  // the step the filter must take
    };
    const Case cases[] = {
        {1.0 / 30.0, 1.0 / 30.0}, {1.0, 1.0},         {0.25, 0.25},       {0.0, 1.0 / 30.0},
        {-5.0, 1.0 / 30.0},       {5e-7, 1.0 / 30.0}, {1e-6, 1.0 / 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        OneEuroFilter f = StartedAtZero(2.0f, 0.0f, 30.0f);
        const double tau = 1.0 / (2.0 * CV_PI * 2.0);
        EXPECT_NEAR(f.Filter(1.0f, c.time), 1.0 / (1.0 + tau / c.step), 1e-6);
        EXPECT_EQ(f.lastTime, c.time);
    }
}

TEST(StabilizerFilter, SpeedRaisesTheCutoffUpToItsBound)
{
    // A fast move is followed more closely than a slow one...
    OneEuroFilter adaptive = StartedAtZero(2.0f, 0.05f, 30.0f);
    OneEuroFilter fixed = StartedAtZero(2.0f, 0.0f, 30.0f);
    const float a = adaptive.Filter(10.0f, 1.0 / 30.0);
    const float b = fixed.Filter(10.0f, 1.0 / 30.0);
    EXPECT_GT(a, b + 1.0f);
    // ...but never with a cut-off above maxCutoff: a huge speed term acts as maxCutoff.
    OneEuroFilter bounded = StartedAtZero(2.0f, 1e6f, 12.0f);
    OneEuroFilter atBound = StartedAtZero(12.0f, 0.0f, 12.0f);
    for (int k = 1; k <= 20; ++k) {
        const float value = 50.0f * std::sin(0.7f * static_cast<float>(k));
        EXPECT_EQ(bounded.Filter(value, k / 30.0), atBound.Filter(value, k / 30.0)) << k;
    }
}

TEST(StabilizerFilter, ValueThatIsNotFiniteDoesNotPoisonTheFilter)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float value : bad) {
        SCOPED_TRACE(value);
        OneEuroFilter f = StartedAtZero(2.0f, 0.05f, 30.0f);
        f.Filter(4.0f, 1.0 / 30.0);
        const float out = f.Filter(value, 2.0 / 30.0);
        EXPECT_TRUE(std::isnan(out) ? std::isnan(value) : out == value);
        // The next finite value starts the filter afresh; later values are filtered and finite.
        EXPECT_EQ(f.Filter(7.0f, 3.0 / 30.0), 7.0f);
        const float next = f.Filter(8.0f, 4.0 / 30.0);
        EXPECT_TRUE(std::isfinite(next));
        EXPECT_GT(next, 7.0f);
        EXPECT_LT(next, 8.0f);
    }
}

}  // namespace
