// The clock of a file as it is read, fed tables of packets: times made continuous where a
// transport stream's clock jumps (joined recordings, a wrap) and only there, frames lost only
// where FFmpeg shows damage (never for the bytes between packets: they are each container's
// layout), and an AVI's pictures at their index slots.
#include "video/packet_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace packet_clock_tests {
namespace {

constexpr std::int64_t N = kNoTime;

// A video packet at byte `pos`; times in 1/90000 s (3600 a frame at 25 fps).
ClockPacket Video(std::int64_t pos, std::int64_t pts, std::int64_t dts)
{
    ClockPacket packet;
    packet.video = true;
    packet.pos = pos;
    packet.pts = pts;
    packet.dts = dts;
    return packet;
}

PacketClockSetup ClockSetupFor(bool clockMayJump)
{
    PacketClockSetup setup;
    setup.timeBaseNum = 1;
    setup.timeBaseDen = 90000;
    setup.fps = 25.0;
    setup.clockMayJump = clockMayJump;
    return setup;
}

// The frames of lost runs, in frames of 3600.
std::vector<std::int64_t> LostFrames(const std::vector<LostRun>& runs)
{
    std::vector<std::int64_t> lost;
    for (const LostRun& run : runs) {
        for (std::int64_t k = 0; k < run.count; ++k)
            lost.push_back((run.time + k * 3600) / 3600);
    }
    return lost;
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
        {"joined recordings", true, Join(first, Frames(start, 3)),
         Join(Frames(start + 3600, 20), Frames(afterFirst, 3))},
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

// Damage FFmpeg shows: a packet the demuxer marked corrupt, a report in its log before a packet
// (of any stream), a read tried again, a picture the decoder made with errors. The frames the
// video's time jump there holds, one frame apart, by presentation times. Nothing where the jump
// holds no frame (the damage lost another stream's bytes) or where nothing shows damage: not a
// pause, and not a gap of any size between packets' bytes (every container leaves its own:
// padding, other streams' packets, index space).
TEST(PacketClock, DamageShownLosesTheFramesItsJumpHolds)
{
    enum class Shown { Nothing, Marked, Reported, ReportedBeforeSound, LostFooting, Decoder };
    struct Case {
        const char* name;
        bool clockMayJump;
        std::int64_t gap;         // bytes between packets 4 and 5
        std::int64_t jumpFrames;  // frames the times jump from packet 4 to packet 5
        Shown shown;              // what shows damage at packet 5
        std::int64_t lost;
    };
    const std::vector<Case> cases = {
        {"a packet marked corrupt", false, 0, 25, Shown::Marked, 24},
        {"a report of the demuxer", false, 0, 25, Shown::Reported, 24},
        {"a report before another stream's packet", false, 0, 25, Shown::ReportedBeforeSound, 24},
        {"a read tried again", true, 0, 25, Shown::LostFooting, 24},
        {"a picture with errors", false, 0, 25, Shown::Decoder, 24},
        {"a marked packet where the times run on", true, 0, 1, Shown::Marked, 0},
        {"a pause", false, 0, 25, Shown::Nothing, 0},
        {"a megabyte between packets", false, 1000000, 25, Shown::Nothing, 0},
        {"a megabyte between packets where the clock may jump", true, 1000000, 25, Shown::Nothing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketClock clock;
        clock.Start(ClockSetupFor(c.clockMayJump));
        std::int64_t pos = 0;
        for (int i = 0; i < 5; ++i) {
            clock.Read(Video(pos, i * 3600 + 3600, i * 3600));
            pos += 100;
        }
        pos += c.gap;
        if (c.shown == Shown::ReportedBeforeSound) {
            ClockPacket sound;
            sound.pos = pos;
            sound.afterReport = true;
            clock.Read(sound);
            pos += 100;
        }
        const std::int64_t next = (4 + c.jumpFrames) * 3600;
        ClockPacket after = Video(pos, next + 3600, next);
        after.damaged = c.shown == Shown::Marked;
        after.afterReport = c.shown == Shown::Reported;
        after.afterLostSync = c.shown == Shown::LostFooting;
        clock.Read(after);
        if (c.shown == Shown::Decoder)
            clock.DamageAt(clock.LastVideoPacket());
        clock.Read(Video(pos + 100, next + 7200, next + 3600));
        clock.Finish();
        EXPECT_EQ(clock.AnyDamage(), c.shown != Shown::Nothing);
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
    // Decoding order I0 P3 B1 B2 P6 B4 B5 P9, then the stretch (B7 B8 P12 B10 B11 lost, the
    // demuxer reporting it), then I15 B13 B14 P18 B16 B17 and more.
    std::int64_t pos = 0;
    bool reported = false;
    const auto read = [&](const std::vector<int>& frames) {
        for (const int f : frames) {
            ClockPacket packet = Video(pos, f * 3600, N);
            packet.afterReport = std::exchange(reported, false);
            clock.Read(packet);
            pos += 100;
        }
    };
    read({0, 3, 1, 2, 6, 4, 5, 9});
    reported = true;
    read({15, 13, 14, 18, 16, 17});
    EXPECT_TRUE(clock.TakeLost().empty()) << "told before the packets after the stretch were read";
    read({21, 19, 20, 24, 22, 23, 27, 25, 26, 30});
    EXPECT_EQ(LostFrames(clock.TakeLost()), (std::vector<std::int64_t>{7, 8, 10, 11, 12}));
    clock.Finish();
    EXPECT_TRUE(clock.TakeLost().empty());

    // Reading that ends before enough packets came after the stretch measures it with those.
    PacketClock ending;
    ending.Start(ClockSetupFor(false));
    pos = 0;
    for (const int f : {0, 1, 2, 3}) {
        ending.Read(Video(pos, f * 3600, N));
        pos += 100;
    }
    ClockPacket after = Video(pos, 8 * 3600, N);
    after.damaged = true;
    ending.Read(after);
    ending.Finish();
    const std::vector<LostRun> runs = ending.TakeLost();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].time, 4 * 3600);
    EXPECT_EQ(runs[0].count, 4);
}

// Damaged places close together (a transport stream losing packets again and again): each lost
// frame is counted once, though the frames read around one place are measured again for the
// next.
TEST(PacketClock, StretchesCloseTogetherCountEachFrameOnce)
{
    PacketClock clock;
    clock.Start(ClockSetupFor(false));
    std::int64_t pos = 0;
    bool reported = false;
    const auto read = [&](int from, int to) {
        for (int f = from; f <= to; ++f) {
            ClockPacket packet = Video(pos, f * 3600, N);
            packet.afterReport = std::exchange(reported, false);
            clock.Read(packet);
            pos += 100;
        }
        reported = true;
    };
    read(0, 9);
    read(15, 17);
    read(20, 22);
    read(25, 60);
    clock.Finish();
    EXPECT_EQ(LostFrames(clock.TakeLost()), (std::vector<std::int64_t>{10, 11, 12, 13, 14, 18, 19, 23, 24}));
}

// The decoder shows damage some packets after their reading, the later the more threads it has;
// and where the demuxer showed the same place too it is measured twice. The frames lost are the
// same however late the decoder's word comes, each counted once.
TEST(PacketClock, TheDecodersDamageCountsTheSameHoweverLateItComes)
{
    // Frames 0-29, 36-99 read (30-35 passed over silently by the demuxer); the decoder shows
    // damage at the first packet after them, `lag` packets later; with `alsoReported`, the
    // demuxer reported it too.
    std::vector<std::int64_t> expected;
    for (int f = 30; f < 36; ++f)
        expected.push_back(f);
    for (const bool alsoReported : {false, true}) {
        for (const int lag : {0, 1, 4, 15, 16, 17, 40}) {
            SCOPED_TRACE(testing::Message() << "lag " << lag << (alsoReported ? ", reported" : ""));
            PacketClock clock;
            clock.Start(ClockSetupFor(false));
            std::vector<LostRun> lost;
            std::int64_t damaged = -1;
            int read = 0;
            for (int f = 0; f < 100; ++f) {
                if (f >= 30 && f < 36)
                    continue;
                ClockPacket packet = Video(100 * f, f * 3600, N);
                packet.afterReport = alsoReported && f == 36;
                clock.Read(packet);
                if (f == 36)
                    damaged = clock.LastVideoPacket();
                if (damaged >= 0 && read == damaged + lag)
                    clock.DamageAt(damaged);
                ++read;
                for (const LostRun& run : clock.TakeLost())
                    lost.push_back(run);
            }
            clock.Finish();
            for (const LostRun& run : clock.TakeLost())
                lost.push_back(run);
            EXPECT_EQ(LostFrames(lost), expected);
        }
    }
}

// An AVI with an index: a packet takes its slot's time whatever the demuxer numbered it (after a
// damaged stretch it numbers packets on), the slots passed over are lost, exactly (empty chunks,
// an AVI's dropped frames, are no slots); a packet the index does not name keeps the demuxer's
// numbering; after a seek the slots before the landing place are no losses.
TEST(PacketClock, AnAvisPicturesTakeTheirIndexSlots)
{
    PacketClockSetup setup;
    setup.timeBaseNum = 1;
    setup.timeBaseDen = 25;
    setup.fps = 25.0;
    auto slots = std::make_shared<std::vector<IndexSlot>>();
    // Slots 0-19, slot 7 an empty chunk (no entry), each picture 1000 bytes from position 10.
    for (int slot = 0; slot < 20; ++slot) {
        if (slot != 7)
            slots->push_back({10 + 1000 * slot, slot});
    }
    setup.slots = slots;
    PacketClock clock;
    clock.Start(setup);
    std::vector<std::int64_t> times;
    const auto read = [&](std::int64_t pos, std::int64_t demuxerDts) {
        std::int64_t dts = N;
        clock.Read(Video(pos, N, demuxerDts), nullptr, &dts);
        times.push_back(dts);
    };
    // Slots 0-6, 8-9 read, then 10-13 skipped by the demuxer, which numbers 14 on as 10.
    for (int slot = 0; slot < 10; ++slot) {
        if (slot != 7)
            read(10 + 1000 * slot, slot);
    }
    for (int slot = 14; slot < 17; ++slot)
        read(10 + 1000 * slot, slot - 4);
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 14, 15, 16}));
    const auto slotsLost = [](const std::vector<LostRun>& runs) {
        std::vector<std::int64_t> lost;
        for (const LostRun& run : runs) {
            for (std::int64_t k = 0; k < run.count; ++k)
                lost.push_back(run.time + k);
        }
        return lost;
    };
    EXPECT_EQ(slotsLost(clock.TakeLost()), (std::vector<std::int64_t>{10, 11, 12, 13}));
    EXPECT_FALSE(clock.IndexMissed());
    // Bytes cut out move the packets after them off the index: the demuxer's numbering stays.
    times.clear();
    read(10 + 1000 * 17 - 300, 13);
    EXPECT_EQ(times, (std::vector<std::int64_t>{13}));
    EXPECT_TRUE(clock.IndexMissed());
    EXPECT_TRUE(clock.AnyDamage());
    clock.Finish();
    EXPECT_TRUE(clock.TakeLost().empty());

    // A seek lands on slot 12: nothing before it is lost, and an index that places every packet
    // after it is whole.
    clock.Restart();
    times.clear();
    read(10 + 1000 * 12, 12);
    read(10 + 1000 * 13, 13);
    EXPECT_EQ(times, (std::vector<std::int64_t>{12, 13}));
    EXPECT_TRUE(clock.TakeLost().empty());
    EXPECT_FALSE(clock.IndexMissed());
    EXPECT_FALSE(clock.AnyDamage());
}

// A transport stream's marked packet where recordings were joined with `cat`: the packet after
// the mark (the first recording's last, handed out one packet late by FFmpeg's parser) decodes
// cleanly and the one after it is a key frame. No frames are lost there, however far forward the
// clock jumps; where it steps back by however little, the new recording goes on after the first.
// Packets lost on the way look the same but for those two signs, and lose what their jump holds.
// Where the reader cannot tell the pictures (the frame table's scan), the key frame decides.
TEST(PacketClock, ACleanCutAtAMarkIsAJoinNotALoss)
{
    struct Case {
        const char* name;
        std::int64_t jumpFrames;  // from the packet after the mark to the one after that
        bool keyAfter;            // the packet two after the mark is a key frame
        bool cleanAfter;          // the packet after the mark decodes cleanly
        bool picturesTold;
        std::int64_t lost;
        std::int64_t secondStartsAt;  // the continuous time of the packet two after the mark, in frames
    };
    const std::vector<Case> cases = {
        {"a join 4 s later", 100, true, true, true, 0, 111},
        {"a join on the same clock", -11, true, true, true, 0, 12},
        {"packets lost up to a key frame, the packet after the mark cut", 100, true, false, true, 99, 111},
        {"packets lost, no key frame after", 100, false, true, true, 99, 111},
        {"the scan, a key frame after", 100, true, false, false, 0, 111},
        {"the scan, no key frame after", 100, false, false, false, 99, 111},
    };
    constexpr int kMark = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketClockSetup setup = ClockSetupFor(true);
        setup.picturesTold = c.picturesTold;
        PacketClock clock;
        clock.Start(setup);
        std::vector<LostRun> lost;
        std::int64_t second = N;
        std::int64_t pos = 0;
        // A stream without reordering, its packet `kMark` marked.
        for (int f = 0; f < 40; ++f) {
            const std::int64_t t = (f <= kMark + 1 ? f : f - 1 + c.jumpFrames) * 3600;
            ClockPacket packet = Video(pos += 100, t, t);
            packet.damaged = f == kMark;
            packet.key = f == 0 || (f == kMark + 2 && c.keyAfter);
            std::int64_t pts = N;
            clock.Read(packet, &pts);
            if (f == kMark + 2)
                second = pts;
            if (c.picturesTold)
                clock.PictureOf(clock.LastVideoPacket(), f != kMark + 1 || c.cleanAfter);
            for (const LostRun& run : clock.TakeLost())
                lost.push_back(run);
        }
        clock.Finish();
        for (const LostRun& run : clock.TakeLost())
            lost.push_back(run);
        EXPECT_EQ(std::int64_t(LostFrames(lost).size()), c.lost);
        EXPECT_EQ(second, c.secondStartsAt * 3600);
    }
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
    const std::vector<std::pair<int, int>> read = {{0, -2},  {3, -1},  {1, 0},   {2, 1},   {6, 2},   {4, 3},
                                                   {5, 4},   {9, 5},   {7, 6},   {8, 7},   {11, 8},  {10, 9},
                                                   {12, 10}, {15, 11}, {13, 12}, {14, 13}, {18, 14}, {16, 15},
                                                   {17, 16}, {21, 17}, {19, 18}, {20, 19}, {23, 20}, {22, 21}};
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
    EXPECT_TRUE(other.TakeLost().empty());
}

// Times from a damaged file may be anything: sums and steps at the ends of the range, measured
// around damage, neither overflow nor make up frames by the billion.
TEST(PacketClock, TimesAtTheEndsOfTheRangeStayInRange)
{
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 10;
    for (const bool clockMayJump : {true, false}) {
        PacketClock clock;
        clock.Start(ClockSetupFor(clockMayJump));
        std::int64_t pts = N;
        std::int64_t dts = N;
        const std::vector<std::pair<std::int64_t, std::int64_t>> times = {
            {0, 0}, {big, big}, {-big, -big}, {big, -big}, {big, big}, {0, 0}, {-big, big}};
        std::int64_t pos = 0;
        for (const auto& [p, d] : times) {
            ClockPacket packet = Video(pos += 100, p, d);
            packet.afterReport = true;
            clock.Read(packet, &pts, &dts);
            clock.DamageAt(clock.LastVideoPacket());
        }
        clock.Finish();
        for (const LostRun& run : clock.TakeLost())
            EXPECT_LE(run.count, kMostFramesInAHole);
    }
}

}  // namespace
}  // namespace packet_clock_tests
