// Times far from their neighbours in a file whose clock does not jump: a stretch whose times
// stray is moved to go on after the packets before it, and only that stretch; a pause stays; a
// picture reordered across a gap in the times is no stretch.
#include "video/stray_times.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace stray_times_tests {
namespace {

constexpr double kStep = 40;  // 25 fps in milliseconds

// Packets 100 bytes apart with these times.
std::vector<TimedPacket> Packets(const std::vector<std::int64_t>& times)
{
    std::vector<TimedPacket> packets;
    std::int64_t pos = 0;
    for (const std::int64_t t : times) {
        packets.push_back({pos, t});
        pos += 100;
    }
    return packets;
}

// Frames first, first + 1, ... count of them, in milliseconds, offset by `shift`.
std::vector<std::int64_t> Frames(int first, int count, std::int64_t shift = 0)
{
    std::vector<std::int64_t> times;
    for (int f = first; f < first + count; ++f)
        times.push_back(f * 40 + shift);
    return times;
}

std::vector<std::int64_t> Join(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The times as the splices make them.
std::vector<std::int64_t> Moved(const std::vector<TimedPacket>& packets, const std::map<std::int64_t, Splice>& splices)
{
    std::vector<std::int64_t> times;
    for (const TimedPacket& p : packets) {
        const auto after = splices.upper_bound(p.pos);
        const std::int64_t offset = after == splices.begin() ? 0 : std::prev(after)->second.offset;
        times.push_back(p.time + offset);
    }
    return times;
}

TEST(StrayTimes, AStretchThatStraysIsMovedAfterThePacketsBeforeIt)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> times;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        // One Matroska cluster whose time says 16 s later: frames 100-149 at 16 s on.
        {"a stretch 16 s ahead", Join(Join(Frames(0, 100), Frames(100, 50, 16000)), Frames(150, 100)), Frames(0, 250)},
        // A cluster whose time says 0: frames 100-149 back at the start.
        {"a stretch back at the start", Join(Join(Frames(0, 100), Frames(100, 50, -4000)), Frames(150, 100)),
         Frames(0, 250)},
        // A jump back that never comes back: the rest goes on after the packets before it.
        {"a jump back for good", Join(Frames(0, 100), Frames(100, 100, -2000)), Frames(0, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TimedPacket> packets = Packets(c.times);
        const std::map<std::int64_t, Splice> splices = StrayTimeSplices(packets, kStep);
        EXPECT_FALSE(splices.empty());
        EXPECT_EQ(Moved(packets, splices), c.expected);
    }
}

TEST(StrayTimes, PausesAndPicturesReorderedAcrossAGapStay)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> times;
    };
    // Decoding order of a stream with B-frames: I0 P3 B1 B2 P6 B4 B5 ...
    std::vector<std::int64_t> reordered;
    for (int group = 0; group < 40; ++group) {
        const int p = 3 * group;
        for (const int f : {p + 3, p + 1, p + 2})
            reordered.push_back(f * 40);
    }
    // The same with 56 frames left out after frame 99 (a screen recorder that stood still): the
    // B-frame shown before the gap is read after the P-frame after it.
    std::vector<std::int64_t> gap = Frames(0, 100);
    for (const std::int64_t t : {156 * 40, 154 * 40, 100 * 40, 155 * 40})
        gap.push_back(t);
    gap = Join(gap, Frames(157, 60));
    const std::vector<Case> cases = {
        {"steady", Frames(0, 200)},
        {"a pause of 12 s", Join(Frames(0, 100), Frames(100, 100, 12000))},
        {"a pause of 10 min", Join(Frames(0, 100), Frames(100, 100, 600000))},
        {"pictures reordered", reordered},
        {"a picture reordered across a gap", gap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(StrayTimeSplices(Packets(c.times), kStep).empty());
    }
}

TEST(StrayTimes, AJumpIsBeyondThePicturesADecoderReorders)
{
    const std::vector<std::int64_t> recent = Frames(0, 16);
    EXPECT_FALSE(StraysFrom(recent, 15 * 40 + 16 * 40, kStep));
    EXPECT_TRUE(StraysFrom(recent, 15 * 40 + 17 * 40, kStep));
    EXPECT_FALSE(StraysFrom(recent, -16 * 40, kStep));
    EXPECT_TRUE(StraysFrom(recent, -17 * 40, kStep));
    EXPECT_FALSE(StraysFrom({}, 1000000, kStep));
}

}  // namespace
}  // namespace stray_times_tests
