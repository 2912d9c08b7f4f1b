// Frame numbers: from a frame table, a frame's place among the frames the video holds; before
// the table, estimated from times at the frame rate. Either way a number names one time.
#include "video/frame_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace frame_table_tests {
namespace {

TEST(FrameNumbers, EstimatesFromTimesAtTheFrameRate)
{
    FrameNumbers numbers;
    // 25 fps in 1/90000 s from 2 s: the first frame is 50.
    const std::int64_t start = 180000;
    numbers.Estimate(start, FirstFrameNumber(start, 1, 90000, 25.0), 3600.0);
    EXPECT_FALSE(numbers.HasTable());
    EXPECT_EQ(numbers.FirstNumber(), 50);
    EXPECT_EQ(numbers.Number(start), 50);
    EXPECT_EQ(numbers.Number(start + 10 * 3600), 60);
    EXPECT_EQ(numbers.Number(start + 10 * 3600 + 1700), 60);
    EXPECT_EQ(numbers.TimeOf(60), start + 10 * 3600);
    EXPECT_EQ(numbers.Count(), 0);
    EXPECT_EQ(numbers.NextTime(start), kNoTime);
    // A transport stream's first frame at 1.4833 s (29.97 fps): its own time is the start, not
    // the nearest place on a grid of frames from 0.
    const std::int64_t ts = 133500;
    numbers.Estimate(ts, FirstFrameNumber(ts, 1, 90000, 30000.0 / 1001), 3003.0);
    EXPECT_EQ(numbers.FirstNumber(), 44);
    EXPECT_EQ(numbers.Number(ts + 3003), 45);
    EXPECT_EQ(numbers.TimeOf(45), ts + 3003);
}

TEST(FrameNumbers, FirstNumberOfAStreamThatStartsBeforeZeroIsZero)
{
    EXPECT_EQ(FirstFrameNumber(-118592, 1, 90000, 24.0), 0);
    EXPECT_EQ(FirstFrameNumber(kNoTime, 1, 90000, 24.0), 0);
    EXPECT_EQ(FirstFrameNumber(0, 1, 90000, 24.0), 0);
    EXPECT_EQ(FirstFrameNumber(180000, 1, 90000, 25.0), 50);
}

// Unevenly spaced frames (a rate that halves, jittered times): with a table, numbers follow one
// another, no two frames share one, and each number's time is its frame's.
TEST(FrameNumbers, FromATableEveryFrameHasANumberOfItsOwn)
{
    FrameTable table;
    table.firstNumber = 0;
    // 30 fps for 4 frames, then 15 fps, with a jitter, in 1/1000 s.
    table.times = {0, 33, 67, 100, 167, 233, 301, 367};
    FrameNumbers numbers;
    numbers.Estimate(0, 0, 1000.0 / 22.5);
    numbers.Use(table);
    ASSERT_TRUE(numbers.HasTable());
    // At the average rate (22.5 fps) the frames at 67 and 100 ms would share a number.
    EXPECT_TRUE(numbers.ByPlaces());
    EXPECT_EQ(numbers.Count(), 8);
    for (std::int64_t n = 0; n < 8; ++n) {
        EXPECT_EQ(numbers.Number(table.times[size_t(n)]), n);
        EXPECT_EQ(numbers.TimeOf(n), table.times[size_t(n)]);
    }
    // A time between frames is the next frame's; past the last, one past it. Numbers outside
    // the table are clamped to its frames.
    EXPECT_EQ(numbers.Number(34), 2);
    EXPECT_EQ(numbers.Number(1000), 8);
    EXPECT_EQ(numbers.TimeOf(-5), 0);
    EXPECT_EQ(numbers.TimeOf(100), 367);
    EXPECT_EQ(numbers.NextTime(100), 167);
    EXPECT_EQ(numbers.NextTime(367), kNoTime);
    // An empty table is none.
    numbers.Use(FrameTable());
    EXPECT_FALSE(numbers.HasTable());
}

// Evenly spaced frames keep their numbers at the frame rate with a table too, also where frames
// are missing (a packet that held two frames, a hole the file does not show) or their times are
// a little off the grid: a number a frame leaves free stays free, and the count spans it.
TEST(FrameNumbers, FromATableEvenlySpacedFramesKeepTheirNumbersAtTheFrameRate)
{
    FrameTable table;
    table.firstNumber = 50;
    // 25 fps from 2 s in 1/1000 s, frames 53 and 57 missing, one time 9 ms late.
    table.times = {2000, 2040, 2080, 2169, 2200, 2240, 2320};
    FrameNumbers numbers;
    numbers.Estimate(2000, 50, 40.0);
    const std::int64_t before = numbers.Number(2320);
    numbers.Use(table);
    EXPECT_FALSE(numbers.ByPlaces());
    EXPECT_EQ(numbers.Number(2320), before);
    EXPECT_EQ(numbers.Number(2169), 54);
    EXPECT_EQ(numbers.Count(), 9);
    EXPECT_EQ(numbers.TimeOf(56), 2240);
    EXPECT_EQ(numbers.TimeOf(53), 2120);
    EXPECT_EQ(numbers.TimeOf(70), 2320);
    EXPECT_EQ(numbers.NextTime(2080), 2169);
}

}  // namespace
}  // namespace frame_table_tests

namespace frame_table_tests {
namespace {

// Frames a table holds as lost are runs, however many a damaged file claims: numbered by places,
// a run takes as many numbers as it has frames, between the pictures around it, and its frames'
// times are found by number, without a table entry for each.
TEST(FrameNumbers, LostFramesAreRunsThatTakeTheirPlaces)
{
    FrameTable table;
    table.firstNumber = 0;
    // Pictures unevenly spaced (ms), 5 frames lost after 100 (20 ms apart), and a billion lost
    // at the end (a file cut short that claims them).
    table.times = {0, 33, 67, 100, 300, 333};
    table.lost = {{120, 5, 20.0}, {366, 1000000000, 33.0}};
    FrameNumbers numbers;
    numbers.Estimate(0, 0, 1000.0 / 30);
    numbers.Use(table);
    ASSERT_TRUE(numbers.ByPlaces());
    EXPECT_EQ(numbers.Count(), 6 + 5 + 1000000000);
    EXPECT_EQ(numbers.Number(100), 3);
    EXPECT_EQ(numbers.Number(120), 4);  // the first lost frame
    EXPECT_EQ(numbers.Number(160), 6);  // the third
    EXPECT_EQ(numbers.Number(300), 9);  // the picture after the run
    EXPECT_EQ(numbers.Number(333), 10);
    EXPECT_EQ(numbers.Number(366 + 33 * 10), 21);
    EXPECT_EQ(numbers.TimeOf(3), 100);
    EXPECT_EQ(numbers.TimeOf(4), 120);
    EXPECT_EQ(numbers.TimeOf(8), 200);
    EXPECT_EQ(numbers.TimeOf(9), 300);
    EXPECT_EQ(numbers.TimeOf(11), 366);
    EXPECT_EQ(numbers.TimeOf(11 + 999999999), 366 + 33LL * 999999999);
    // Playback passes over lost frames: the picture after 100 ms is the one at 300.
    EXPECT_EQ(numbers.NextTime(100), 300);
    EXPECT_EQ(numbers.NextTime(333), kNoTime);

    // Evenly spaced at 25 fps with frames 3 to 5 lost: numbers at the frame rate, the count
    // spans the lost frames too.
    FrameTable even;
    even.firstNumber = 50;
    even.times = {2000, 2040, 2080, 2240, 2280};
    even.lost = {{2120, 3, 40.0}};
    numbers.Estimate(2000, 50, 40.0);
    numbers.Use(even);
    EXPECT_FALSE(numbers.ByPlaces());
    EXPECT_EQ(numbers.Count(), 8);
    EXPECT_EQ(numbers.Number(2240), 56);
    EXPECT_EQ(numbers.TimeOf(54), 2160);
    // Lost frames after the last picture count too: frames 50 to 59.
    even.lost = {{2320, 2, 40.0}};
    numbers.Use(even);
    EXPECT_EQ(numbers.Count(), 10);
}

}  // namespace
}  // namespace frame_table_tests
