// The time line of a stream, fed tables of packet and picture times as a decoder meets them:
// each picture's number is its place in the video's time, and each frame the time line
// promised that no picture filled is counted once, at its place, as soon as it can be known.
#include "video/frame_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t N = kNoTime;

struct Packet {
    std::int64_t pts = N, dts = N, duration = 0;
    bool shows = true;
    bool sent = true;  // false: read only (an empty packet)
};

// A picture comes out: from the packet sent as `serial`, once packet `after` was sent (-1: when
// the decoder is drained), with its own time framePts (N: none).
struct Picture {
    int after;
    std::int64_t serial;
    std::int64_t framePts;
};

struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::vector<Picture> pictures;
    std::vector<std::int64_t> numbers;  // of the pictures, in order; N: no number
    std::string lost;                   // the runs logged, "first-last" or "first", comma-separated
    std::int64_t lostCount;
    bool reorders = false;
    bool judgeJumps = true;
    int timeBaseDen = 1000;  // time base 1 / timeBaseDen, 25 frames a second
    std::int64_t seekTarget = N;
};

std::string Describe(const std::vector<LostFrames>& runs)
{
    std::string text;
    for (const LostFrames& run : runs) {
        if (!text.empty())
            text += ",";
        if (!run.numbered)
            text += std::to_string(run.count) + " after " + (run.after == N ? "none" : std::to_string(run.after));
        else if (run.count == 1)
            text += std::to_string(run.first);
        else
            text += std::to_string(run.first) + "-" + std::to_string(run.first + run.count - 1);
    }
    return text;
}

// Plays a case through a time line, as the decoder feeds it.
struct Played {
    std::vector<std::int64_t> numbers;
    std::string lost;
    std::int64_t lostCount = 0;
};
Played Play(const Case& c)
{
    FrameTimeline timeline;
    timeline.Start(1, c.timeBaseDen, 25.0, c.judgeJumps, c.seekTarget != N, c.seekTarget == N ? 0 : c.seekTarget);
    Played played;
    std::vector<LostFrames> runs;
    const auto take = [&] {
        for (const LostFrames& run : timeline.TakeLost())
            runs.push_back(run);
    };
    const auto deliver = [&](const Picture& p) {
        const TimelineFrame frame = timeline.Received(p.serial, p.framePts, N, c.reorders);
        played.numbers.push_back(frame.timed ? frame.number : N);
        take();
    };
    std::int64_t serial = 0;
    for (size_t i = 0; i < c.packets.size(); ++i) {
        const Packet& p = c.packets[i];
        TimelinePacket packet;
        packet.pts = p.pts;
        packet.dts = p.dts;
        packet.duration = p.duration;
        packet.showsFrame = p.shows && p.sent;
        timeline.Read(packet);
        if (p.sent)
            timeline.Sent(serial++, packet);
        for (const Picture& picture : c.pictures) {
            if (picture.after == int(i))
                deliver(picture);
        }
    }
    for (const Picture& picture : c.pictures) {
        if (picture.after < 0)
            deliver(picture);
    }
    timeline.Ended();
    take();
    played.lost = Describe(runs);
    played.lostCount = timeline.Lost();
    return played;
}

// Packets one frame (40 ms) apart from frame `first` to `last`, presentation time = decoding time.
std::vector<Packet> Steady(int first, int last)
{
    std::vector<Packet> packets;
    for (int i = first; i <= last; ++i)
        packets.push_back({i * 40, i * 40, 40});
    return packets;
}

std::vector<Packet> Join(std::vector<Packet> a, const std::vector<Packet>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each packet's picture right after it, but for the serials in `without`; pictures carry their
// packet's presentation time.
std::vector<Picture> EachRightAfter(const std::vector<Packet>& packets, const std::vector<int>& without = {})
{
    std::vector<Picture> pictures;
    std::int64_t serial = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (!packets[i].sent)
            continue;
        bool skip = !packets[i].shows;
        for (const int w : without)
            skip = skip || w == serial;
        if (!skip)
            pictures.push_back({int(i), serial, packets[i].pts});
        ++serial;
    }
    return pictures;
}

TEST(FrameTimeline, NumbersFramesByTimeAndCountsWhatTheTimeLinePromised)
{
    std::vector<Case> cases;
    {
        const auto p = Steady(0, 5);
        cases.push_back({"whole", p, EachRightAfter(p), {0, 1, 2, 3, 4, 5}, "", 0});
        cases.push_back({"a damaged packet", p, EachRightAfter(p, {2}), {0, 1, 3, 4, 5}, "2", 1});
        cases.push_back(
            {"the first packets damaged (a broken key frame)", p, EachRightAfter(p, {0, 1, 2}), {3, 4, 5}, "0-2", 3});
        cases.push_back(
            {"the last packets lost: told at the end", p, EachRightAfter(p, {4, 5}), {0, 1, 2, 3}, "4-5", 2});
    }
    {
        // Two-pass VP8: an invisible frame is a packet of its own with the time of the frame
        // shown after it, whether or not it is known not to show.
        std::vector<Packet> p = {{0, 0, 42}, {42, 42, 41, false}, {42, 42, 41}, {83, 83, 42}, {125, 125, 41}};
        cases.push_back({"an invisible VP8 frame", p, EachRightAfter(p), {0, 1, 2, 3}, "", 0});
        p[1].shows = true;
        std::vector<Picture> pictures = {{0, 0, 0}, {2, 2, 42}, {3, 3, 83}, {4, 4, 125}};
        cases.push_back({"an invisible VP8 frame taken to show", p, pictures, {0, 1, 2, 3}, "", 0});
    }
    {
        // The demuxer skipped a damaged stretch: times jump from 160 to 400 ms.
        const auto p = Join(Steady(0, 4), Steady(10, 11));
        cases.push_back({"a hole in the file", p, EachRightAfter(p), {0, 1, 2, 3, 4, 10, 11}, "5-9", 5});
        cases.push_back({"a hole without steady steps before it is not judged",
                         Join(Steady(0, 1), Steady(7, 8)),
                         EachRightAfter(Join(Steady(0, 1), Steady(7, 8))),
                         {0, 1, 7, 8},
                         "",
                         0});
        Case indexed{"a step in a stream with an index of every frame (a dropped frame)",
                     p,
                     EachRightAfter(p),
                     {0, 1, 2, 3, 4, 10, 11},
                     "",
                     0};
        indexed.judgeJumps = false;
        cases.push_back(indexed);
    }
    {
        // A parser took frames 4 and 5 for one packet, which does not decode.
        std::vector<Packet> p = Join(Steady(0, 4), Steady(6, 7));
        cases.push_back({"a packet holding two frames", p, EachRightAfter(p, {4}), {0, 1, 2, 3, 6, 7}, "4-5", 2});
    }
    {
        // Variable rate: steps of 50, 100, 20 and 130 ms, with no durations, or with a duration
        // every step disagrees with.
        std::vector<Packet> p = {{0, 0, 0}, {50, 50, 0}, {150, 150, 0}, {170, 170, 0}, {300, 300, 0}};
        cases.push_back({"variable rate without durations", p, EachRightAfter(p), {0, 1, 4, 4, 8}, "", 0});
        for (Packet& packet : p)
            packet.duration = 40;
        cases.push_back({"variable rate with one duration for all", p, EachRightAfter(p), {0, 1, 4, 4, 8}, "", 0});
        cases.push_back({"variable rate, a damaged packet", p, EachRightAfter(p, {2}), {0, 1, 4, 8}, "4", 1});
    }
    {
        // MPEG streams reorder: decoding order I0 P3 B1 B2 P6 B4 B5 with presentation times.
        const std::vector<Packet> p = {{0, -40, 40},   {120, 0, 40},   {40, 40, 40},  {80, 80, 40},
                                       {240, 120, 40}, {160, 160, 40}, {200, 200, 40}};
        const std::vector<Picture> pictures = {{1, 0, 0},   {2, 2, 40},  {3, 3, 80},  {4, 1, 120},
                                               {5, 5, 160}, {6, 6, 200}, {-1, 4, 240}};
        cases.push_back({"B-frames with presentation times", p, pictures, {0, 1, 2, 3, 4, 5, 6}, "", 0});
        const std::vector<Picture> withoutB1 = {{1, 0, 0},   {3, 3, 80},  {4, 1, 120},
                                                {5, 5, 160}, {6, 6, 200}, {-1, 4, 240}};
        cases.push_back({"B-frames, a damaged B-frame", p, withoutB1, {0, 2, 3, 4, 5, 6}, "1", 1});
    }
    {
        // AVI: decoding times only, one frame a step.
        std::vector<Packet> p;
        for (int i = 0; i < 7; ++i)
            p.push_back({N, i, 1});
        std::vector<Picture> pictures;
        for (int i = 0; i < 7; ++i) {
            if (i != 2)
                pictures.push_back({i, i, N});
        }
        Case avi{"AVI, a damaged packet: the gap at its place", p, pictures, {0, 1, 3, 4, 5, 6}, "2", 1};
        avi.timeBaseDen = 25;
        cases.push_back(avi);
        // The same with B-frames: I0 P3 B1 B2 P6 B4 B5 stored one step apart; the decoder's
        // pictures take the times in presentation order (best-effort guesses would start at 2).
        const std::vector<Picture> reordered = {{1, 0, N}, {2, 2, N}, {3, 3, N}, {4, 1, N},
                                                {5, 5, N}, {6, 6, N}, {-1, 4, N}};
        Case b{"AVI with B-frames", p, reordered, {0, 1, 2, 3, 4, 5, 6}, "", 0, true};
        b.timeBaseDen = 25;
        cases.push_back(b);
        // A dropped frame: an empty packet, read but not sent.
        std::vector<Packet> dropped = p;
        dropped[3].sent = false;
        std::vector<Picture> afterDrop = {{0, 0, N}, {1, 1, N}, {2, 2, N}, {4, 3, N}, {5, 4, N}, {6, 5, N}};
        Case drop{"AVI with a dropped frame", dropped, afterDrop, {0, 1, 2, 4, 5, 6}, "", 0};
        drop.timeBaseDen = 25;
        cases.push_back(drop);
    }
    {
        // A raw stream: no times at all. A packet whose picture has not come when one sent more
        // than 16 packets later has, never will.
        std::vector<Packet> p(30);
        std::vector<Picture> pictures;
        for (int i = 0; i < 30; ++i) {
            if (i != 3)
                pictures.push_back({i, i, N});
        }
        std::vector<std::int64_t> numbers(29, N);
        cases.push_back({"a raw stream, a damaged packet", p, pictures, numbers, "1 after none", 1});
    }
    {
        // After a seek to frame 5 from the key frame at 0: frames before 5 that do not come are
        // the run-up; those from 5 on are lost.
        const auto p = Steady(0, 9);
        Case seek{"after a seek", p, EachRightAfter(p, {1, 6}), {0, 2, 3, 4, 5, 7, 8, 9}, "6", 1};
        seek.seekTarget = 5;
        cases.push_back(seek);
        // A hole across the target: the part from the target on is lost.
        const auto q = Join(Steady(0, 3), Steady(9, 10));
        Case hole{"after a seek, a hole across the target", q, EachRightAfter(q), {0, 1, 2, 3, 9, 10}, "6-8", 3};
        hole.seekTarget = 6;
        cases.push_back(hole);
    }
    {
        // Times that start anew far later (a recorder's clock reset, a damaged timestamp): no
        // stretch of lost frames. Nor are timestamps at the ends of the range any.
        const std::vector<Packet> p = Join(Steady(0, 4), {{4000000000000LL, 4000000000000LL, 40}});
        cases.push_back({"times that start anew", p, EachRightAfter(p), {0, 1, 2, 3, 4, 100000000000LL}, "", 0});
        const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 10;
        const std::vector<Packet> ends = Join(Steady(0, 4), {{-big, -big, big}, {big, big, big}});
        const Played played = Play({"", ends, EachRightAfter(ends), {}, "", 0});
        EXPECT_EQ(played.numbers.size(), 7u);
    }
    {
        // A picture that comes after a later one: its slot was counted lost, and is taken back.
        const auto p = Steady(0, 3);
        const std::vector<Picture> late = {{0, 0, 0}, {2, 2, 80}, {2, 1, 40}, {3, 3, 120}};
        cases.push_back({"a picture out of order", p, late, {0, 2, 1, 3}, "1", 0});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = Play(c);
        EXPECT_EQ(played.numbers, c.numbers);
        EXPECT_EQ(played.lost, c.lost);
        EXPECT_EQ(played.lostCount, c.lostCount);
    }
}

// What was read: the latest decoding time, and the end of the latest presentation time.
TEST(FrameTimeline, KeepsWhereReadingGot)
{
    FrameTimeline timeline;
    timeline.Start(1, 1000, 25.0, true);
    EXPECT_FALSE(timeline.ReadAny());
    for (const Packet& p : std::vector<Packet>{{0, -40, 40}, {120, 0, 40}, {40, 40, 40}, {80, 80, 40}}) {
        TimelinePacket packet;
        packet.pts = p.pts;
        packet.dts = p.dts;
        packet.duration = p.duration;
        timeline.Read(packet);
    }
    EXPECT_TRUE(timeline.ReadAny());
    EXPECT_EQ(timeline.LastReadDts(), 80);
    EXPECT_EQ(timeline.LastReadPts(), 120);
    EXPECT_EQ(timeline.LastReadEnd(), 160);
    EXPECT_EQ(timeline.FrameDuration(), 40);
    EXPECT_EQ(timeline.Number(1000), 25);
}

}  // namespace
