// The clock of a file as it is read, fed tables of packets: times made continuous where a
// transport stream's clock jumps (joined recordings, a wrap) and only there, and frames lost only
// where the demuxer skipped bytes no packet covered.
#include "video/packet_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace packet_clock_tests {
namespace {

constexpr std::int64_t N = kNoTime;

// A video packet of `size` bytes at byte `pos`; times in 1/90000 s (3600 a frame at 25 fps).
ClockPacket Video(std::int64_t pos, std::int64_t pts, std::int64_t dts, std::int64_t size = 100)
{
    ClockPacket packet;
    packet.video = true;
    packet.pos = pos;
    packet.size = size;
    packet.pts = pts;
    packet.dts = dts;
    return packet;
}

PacketClockSetup ClockSetupFor(bool clockMayJump, bool readInFileOrder = true, bool damageMarked = false)
{
    PacketClockSetup setup;
    setup.timeBaseNum = 1;
    setup.timeBaseDen = 90000;
    setup.fps = 25.0;
    setup.clockMayJump = clockMayJump;
    setup.readInFileOrder = readInFileOrder;
    setup.damageMarked = damageMarked;
    return setup;
}

// Reads packets with decoding times `dts` (presentation time one frame later), each 100 bytes
// after the one before, and gives their continuous presentation times.
std::vector<std::int64_t> Continuous(PacketClock& clock, const std::vector<std::int64_t>& dts, std::int64_t pos = 0)
{
    std::vector<std::int64_t> times;
    for (const std::int64_t d : dts) {
        std::int64_t pts = N;
        clock.Read(Video(pos, d == N ? N : d + 3600, d), &pts);
        pos += 100;
        times.push_back(pts);
    }
    return times;
}

std::vector<std::int64_t> Frames(std::int64_t first, int count, std::int64_t step = 3600)
{
    std::vector<std::int64_t> times;
    for (int i = 0; i < count; ++i)
        times.push_back(first + i * step);
    return times;
}

std::vector<std::int64_t> Join(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two recordings joined: where the clock may jump, the second goes on one frame after the first
// (the time going back, or more than 10 s forward); elsewhere, and for a pause or a step back
// within reordered pictures, the times stay.
TEST(PacketClock, AJumpWhereNoBytesWereSkippedIsASpliceWhereTheClockMayJump)
{
    struct Case {
        const char* name;
        bool clockMayJump;
        std::vector<std::int64_t> dts;
        std::vector<std::int64_t> expected;  // continuous presentation times
    };
    const std::int64_t start = 126000;  // 1.4 s
    // A first recording of 20 frames, longer than the pictures a decoder reorders.
    const std::vector<std::int64_t> first = Frames(start, 20);
    const std::int64_t afterFirst = start + 20 * 3600 + 3600;  // one frame after the last one's presentation time
    const std::vector<Case> cases = {
        {"joined recordings", true, Join(first, Frames(start, 3)), Join(Frames(start + 3600, 20), Frames(afterFirst, 3))},
        {"a second recording 100 s later", true, Join(first, Frames(start + 9000000, 3)),
         Join(Frames(start + 3600, 20), Frames(afterFirst, 3))},
        {"a pause of 5 s", true, Join(first, Frames(start + 450000, 3)),
         Join(Frames(start + 3600, 20), Frames(start + 450000 + 3600, 3))},
        {"a jump back in a file whose clock does not jump", false, Join(first, Frames(start, 3)),
         Join(Frames(start + 3600, 20), Frames(start + 3600, 3))},
        // FFmpeg makes up decoding times Matroska does not store; after a seek they may step
        // back by a frame or two.
        {"a step back within reordered pictures", true, Join(Frames(start, 3), Frames(start + 3600, 3)),
         Join(Frames(start + 3600, 3), Frames(start + 7200, 3))},
        {"a jump forward in a file whose clock does not jump", false, Join(first, Frames(start + 9000000, 3)),
         Join(Frames(start + 3600, 20), Frames(start + 9000000 + 3600, 3))},
        // A wrap of the 33-bit clock FFmpeg did not undo: a jump back.
        {"a wrap", true, Join(Frames((std::int64_t(1) << 33) - 3 * 3600, 3), Frames(0, 3)),
         Join(Frames((std::int64_t(1) << 33) - 2 * 3600, 3), Frames((std::int64_t(1) << 33) + 3600, 3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketClock clock;
        clock.Start(ClockSetupFor(c.clockMayJump));
        EXPECT_EQ(Continuous(clock, c.dts), c.expected);
        EXPECT_TRUE(clock.TakeLost().empty());
    }
}

// Where only presentation times are known, pictures reordered within a group are no jump back.
TEST(PacketClock, ReorderedPresentationTimesAreNoSplice)
{
    PacketClock clock;
    clock.Start(ClockSetupFor(true));
    // I0 P3 B1 B2 P6 B4 B5 without decoding times.
    std::vector<std::int64_t> got;
    std::int64_t pos = 0;
    for (const int frame : {0, 3, 1, 2, 6, 4, 5}) {
        std::int64_t pts = N;
        clock.Read(Video(pos += 100, frame * 3600, N), &pts);
        got.push_back(pts / 3600);
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{0, 3, 1, 2, 6, 4, 5}));
}

// Bytes no packet covered, past the container's own overhead, or in a transport stream a packet
// the demuxer marked damaged: the frames the video's time jump holds there, one frame apart, by
// presentation times. Not where reading goes through an index (MP4, AVI), nor where the jump
// holds no frame (the bytes were another stream's), nor for a transport stream's gaps (null
// packets pad a constant-rate stream), nor for a jump where nothing shows damage (a pause).
TEST(PacketClock, SkippedBytesLoseTheFramesTheirJumpHolds)
{
    struct Case {
        const char* name;
        PacketClockSetup setup;
        std::int64_t gap;          // bytes between the end of packet 4 and the start of packet 5
        std::int64_t jumpFrames;   // frames the times jump from packet 4 to packet 5
        std::int64_t lost;
        bool packet4Marked = false;  // the demuxer marked packet 4, read across the stretch
        bool packet5AfterLostSync = false;  // a read failed in passing before packet 5
    };
    const PacketClockSetup transport = ClockSetupFor(true, true, true);
    const std::vector<Case> cases = {
        {"a stretch skipped", ClockSetupFor(false), 240000, 25, 24},
        {"a stretch skipped where the clock may jump", ClockSetupFor(true), 240000, 25, 24},
        {"a gap of the container's own", ClockSetupFor(false), 25, 25, 0},
        {"the most a container leaves", ClockSetupFor(false), kSkippedBytes, 25, 0},
        {"a byte more", ClockSetupFor(false), kSkippedBytes + 1, 25, 24},
        {"read through an index", ClockSetupFor(false, false), 240000, 25, 0},
        {"bytes of another stream", ClockSetupFor(false), 240000, 1, 0},
        {"a pause in whole bytes", ClockSetupFor(false), 0, 25, 0},
        {"a transport stream's padding", transport, 240000, 25, 0},
        {"a transport stream's marked packet", transport, 0, 25, 24, true},
        {"a marked packet in a transport stream that runs on", transport, 0, 1, 0, true},
        {"a transport stream's read that lost its footing", transport, 0, 25, 24, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketClock clock;
        clock.Start(c.setup);
        std::int64_t pos = 0;
        for (int i = 0; i < 5; ++i) {
            ClockPacket packet = Video(pos, i * 3600 + 3600, i * 3600);
            packet.damaged = i == 4 && c.packet4Marked;
            clock.Read(packet);
            pos += packet.size;
        }
        pos += c.gap;
        const std::int64_t next = (4 + c.jumpFrames) * 3600;
        ClockPacket after = Video(pos, next + 3600, next);
        after.afterLostSync = c.packet5AfterLostSync;
        clock.Read(after);
        clock.Read(Video(pos + 100, next + 7200, next + 3600));
        clock.Finish();
        const std::vector<LostRun> lost = clock.TakeLost();
        if (c.lost == 0) {
            EXPECT_TRUE(lost.empty());
            continue;
        }
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0].count, c.lost);
        EXPECT_EQ(lost[0].time, 5 * 3600 + 3600);  // one frame after the last presentation time before the jump
        EXPECT_DOUBLE_EQ(lost[0].step, 3600.0);
    }
}

// B-frames lost with a stretch are shown before pictures read ahead of it, and the pictures
// after it may start with some shown before the first one read: the frames lost are those of
// the frames around the stretch that no packet holds, known once enough packets are read after
// it, whatever order they come in.
TEST(PacketClock, AHoleInReorderedPicturesLosesTheFramesNoPacketHolds)
{
    PacketClock clock;
    clock.Start(ClockSetupFor(false));
    // Decoding order I0 P3 B1 B2 P6 B4 B5 P9, then the stretch (B7 B8 P12 B10 B11 lost), then
    // I15 B13 B14 P18 B16 B17 and more.
    std::int64_t pos = 0;
    const auto read = [&](const std::vector<int>& frames) {
        for (const int f : frames) {
            clock.Read(Video(pos, f * 3600, N, 100));
            pos += 100;
        }
    };
    read({0, 3, 1, 2, 6, 4, 5, 9});
    pos += 50000;
    read({15, 13, 14, 18, 16, 17});
    EXPECT_TRUE(clock.TakeLost().empty()) << "told before the packets after the stretch were read";
    read({21, 19, 20, 24, 22, 23, 27, 25, 26, 30});
    std::vector<std::int64_t> lost;
    for (const LostRun& run : clock.TakeLost()) {
        for (std::int64_t k = 0; k < run.count; ++k)
            lost.push_back((run.time + k * 3600) / 3600);
    }
    EXPECT_EQ(lost, (std::vector<std::int64_t>{7, 8, 10, 11, 12}));
    clock.Finish();
    EXPECT_TRUE(clock.TakeLost().empty());

    // Reading that ends before enough packets came after the stretch measures it with those.
    PacketClock ending;
    ending.Start(ClockSetupFor(false));
    pos = 0;
    for (const int f : {0, 1, 2, 3}) {
        ending.Read(Video(pos, f * 3600, N, 100));
        pos += 100;
    }
    ending.Read(Video(pos + 50000, 8 * 3600, N, 100));
    ending.Finish();
    const std::vector<LostRun> runs = ending.TakeLost();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].time, 4 * 3600);
    EXPECT_EQ(runs[0].count, 4);
}

// Damaged stretches close together (a transport stream losing packets again and again): each
// lost frame is counted once, though the frames read around one stretch are measured again for
// the next.
TEST(PacketClock, StretchesCloseTogetherCountEachFrameOnce)
{
    PacketClock clock;
    clock.Start(ClockSetupFor(false));
    std::int64_t pos = 0;
    const auto read = [&](int from, int to) {
        for (int f = from; f <= to; ++f) {
            clock.Read(Video(pos, f * 3600, N));
            pos += 100;
        }
        pos += 50000;
    };
    read(0, 9);
    read(15, 17);
    read(20, 22);
    read(25, 60);
    clock.Finish();
    std::vector<std::int64_t> lost;
    for (const LostRun& run : clock.TakeLost()) {
        for (std::int64_t k = 0; k < run.count; ++k)
            lost.push_back((run.time + k * 3600) / 3600);
    }
    EXPECT_EQ(lost, (std::vector<std::int64_t>{10, 11, 12, 13, 14, 18, 19, 23, 24}));
}

// A pause of more than the longest in a stream with B-frames, as an encoder writes it: the first
// picture after the pause is read while the decoding times are still those before it (its own
// comes two packets later). Every picture after the pause goes on one frame after the latest
// before it, and the decoding times run on one frame apart.
TEST(PacketClock, APauseInAStreamWithBFramesGoesOnOneFrameAfterThePicturesBeforeIt)
{
    PacketClock clock;
    clock.Start(ClockSetupFor(true));
    const std::int64_t pause = 11 * 90000;
    // Frames in display order 0..11 before the pause and 12..23 after it, read as ffmpeg's
    // encoder writes them: (presentation, decoding) in frames.
    const std::vector<std::pair<int, int>> read = {{0, -2}, {3, -1}, {1, 0}, {2, 1},  {6, 2},   {4, 3},   {5, 4},
                                                   {9, 5},  {7, 6},  {8, 7}, {11, 8}, {10, 9},  {12, 10}, {15, 11},
                                                   {13, 12}, {14, 13}, {18, 14}, {16, 15}, {17, 16}, {21, 17},
                                                   {19, 18}, {20, 19}, {23, 20}, {22, 21}};
    std::vector<std::int64_t> shown;
    std::vector<std::int64_t> decoding;
    std::int64_t pos = 0;
    for (const auto& [p, d] : read) {
        // The times of frames 12 on are the pause later, the decoding times from decoding 12
        // on: two packets after frame 12's own (decoding 10 and 11 are frames 12 and 15).
        const std::int64_t pts = p * 3600 + (p >= 12 ? pause : 0);
        const std::int64_t dts = d * 3600 + (d >= 12 ? pause : 0);
        std::int64_t continuousPts = N;
        std::int64_t continuousDts = N;
        clock.Read(Video(pos += 100, pts, dts), &continuousPts, &continuousDts);
        shown.push_back(continuousPts / 3600);
        decoding.push_back(continuousDts / 3600);
    }
    std::vector<std::int64_t> expectedShown;
    std::vector<std::int64_t> expectedDecoding;
    for (const auto& [p, d] : read) {
        expectedShown.push_back(p);
        expectedDecoding.push_back(d);
    }
    EXPECT_EQ(shown, expectedShown);
    EXPECT_EQ(decoding, expectedDecoding);
    EXPECT_TRUE(clock.TakeLost().empty());
}

// After a seek the offset is the one of the last splice before where reading starts again, from
// the splices found while reading or handed over; the bytes covered start afresh.
TEST(PacketClock, ASeekTakesTheOffsetOfItsPlace)
{
    PacketClock clock;
    clock.Start(ClockSetupFor(true));
    const std::int64_t start = 126000;
    Continuous(clock, Join(Frames(start, 20), Frames(start, 5)));
    ASSERT_EQ(clock.Splices().size(), 1u);
    const std::int64_t offset = clock.Splices().begin()->second.offset;
    EXPECT_EQ(clock.Splices().begin()->first, 2000);

    clock.Restart();
    std::int64_t pts = N;
    clock.Read(Video(2200, start + 3600, start), &pts);
    EXPECT_EQ(pts, start + 3600 + offset);
    clock.Restart();
    clock.Read(Video(100, start + 3600, start), &pts);
    EXPECT_EQ(pts, start + 3600);

    PacketClock other;
    other.Start(ClockSetupFor(true));
    other.AddSplices(clock.Splices());
    other.Read(Video(5000, start, start), &pts);
    EXPECT_EQ(pts, start + offset);
    // A far jump after the seek is no skipped stretch: bytes are covered from the new place on.
    EXPECT_TRUE(other.TakeLost().empty());
}

// Times from a damaged file may be anything: sums and steps at the ends of the range neither
// overflow nor make up frames by the billion.
TEST(PacketClock, TimesAtTheEndsOfTheRangeStayInRange)
{
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 10;
    for (const bool clockMayJump : {true, false}) {
        PacketClock clock;
        clock.Start(ClockSetupFor(clockMayJump));
        std::int64_t pts = N;
        std::int64_t dts = N;
        clock.Read(Video(0, 0, 0), &pts, &dts);
        clock.Read(Video(100, big, big), &pts, &dts);
        clock.Read(Video(200, -big, -big), &pts, &dts);
        clock.Read(Video(300, big, -big), &pts, &dts);
        clock.Read(Video(100000000, big, big), &pts, &dts);
        for (const LostRun& run : clock.TakeLost())
            EXPECT_LE(run.count, kMostFramesInAHole);
    }
}

}  // namespace
}  // namespace packet_clock_tests
