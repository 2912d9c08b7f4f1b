// The time line of one reading of a stream, fed tables of packets and pictures as a decoder
// meets them: each picture delivered at its own time, times strictly increasing, and each frame
// a packet promised that no picture filled counted once, at its time, as soon as it can be known.
#include "video/frame_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace frame_timeline_tests {
namespace {

constexpr std::int64_t N = kNoTime;

struct Packet {
    std::int64_t pts = N, dts = N;
    bool shows = true;
};

// A picture comes out once packet `after` was sent (-1: when the decoder is drained): made from
// the packet sent as `serial`, with its own time framePts, given by the decoding of the packet
// whose decoding time is releasedBy (N at the decoder's end), while the decoder holds `delay`
// pictures back.
struct Picture {
    int after;
    std::int64_t serial;
    std::int64_t framePts;
    std::int64_t releasedBy = N;
    int delay = 0;
};

struct Case {
    const char* name;
    TimeSource source;
    std::vector<Packet> packets;
    std::vector<Picture> pictures;
    std::vector<std::int64_t> times;  // of the pictures delivered, in order; N: delivered without a time
    std::string lost;                 // the frames lost, "time" or "time x count" for a run, comma-separated
    std::vector<LostRun> holes = {};  // entered with Lose before packet `holeAfter` is sent
    int holeAfter = 0;
    std::int64_t runUpBefore = N;
};

std::string Describe(const std::vector<LostFrames>& found)
{
    std::string text;
    for (const LostFrames& lost : found) {
        if (!text.empty())
            text += ",";
        if (!lost.timed)
            text += std::to_string(lost.count) + " untimed";
        else if (lost.count == 1)
            text += std::to_string(lost.time);
        else
            text += std::to_string(lost.time) + "x" + std::to_string(lost.count);
    }
    return text;
}

struct Played {
    std::vector<std::int64_t> times;
    std::string lost;
    std::int64_t lostCount = 0;
    std::vector<std::int64_t> lostWhenDelivered;  // Lost() as each picture was delivered
};

// Plays a case through a time line, as the decoder feeds it (one frame: 40 time units).
Played Play(const Case& c)
{
    FrameTimeline timeline;
    timeline.Start(c.source, 40.0, c.runUpBefore);
    Played played;
    std::vector<LostFrames> found;
    const auto take = [&] {
        for (const LostFrames& lost : timeline.TakeLost())
            found.push_back(lost);
    };
    const auto deliver = [&](const Picture& p) {
        const TimelineFrame frame = timeline.Received(p.serial, p.framePts, p.releasedBy, p.delay);
        take();
        if (frame.deliver) {
            played.times.push_back(frame.timed ? frame.time : N);
            played.lostWhenDelivered.push_back(timeline.Lost());
        }
    };
    std::int64_t serial = 0;
    for (size_t i = 0; i < c.packets.size(); ++i) {
        if (int(i) == c.holeAfter) {
            for (const LostRun& run : c.holes)
                timeline.Lose(run);
        }
        const Packet& p = c.packets[i];
        if (p.shows)
            timeline.Sent(serial, p.pts, p.dts);
        ++serial;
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
    played.lost = Describe(found);
    played.lostCount = timeline.Lost();
    return played;
}

// Packets one frame apart from frame `first` to `last`, presentation time = decoding time.
std::vector<Packet> Steady(int first, int last)
{
    std::vector<Packet> packets;
    for (int i = first; i <= last; ++i)
        packets.push_back({i * 40, i * 40});
    return packets;
}

// Each packet's picture right after it, but for the serials in `without`; pictures carry their
// packet's presentation time.
std::vector<Picture> EachRightAfter(const std::vector<Packet>& packets, const std::vector<int>& without = {})
{
    std::vector<Picture> pictures;
    for (size_t i = 0; i < packets.size(); ++i) {
        bool skip = !packets[i].shows;
        for (const int w : without)
            skip = skip || w == int(i);
        if (!skip)
            pictures.push_back({int(i), std::int64_t(i), packets[i].pts});
    }
    return pictures;
}

std::vector<std::int64_t> Times(std::initializer_list<std::int64_t> frames)
{
    std::vector<std::int64_t> times;
    for (const std::int64_t f : frames)
        times.push_back(f * 40);
    return times;
}

TEST(FrameTimeline, PresentationTimesPlaceEachPictureAndCountWhatNoPictureFilled)
{
    const auto p = Steady(0, 5);
    // MPEG streams reorder: decoding order I0 P3 B1 B2 P6 B4 B5, with presentation times; each
    // picture comes when the next anchor is decoded.
    const std::vector<Packet> b = {{0, -40}, {120, 0}, {40, 40}, {80, 80}, {240, 120}, {160, 160}, {200, 200}};
    const std::vector<Picture> bPictures = {{1, 0, 0},   {2, 2, 40},  {3, 3, 80},  {4, 1, 120},
                                            {5, 5, 160}, {6, 6, 200}, {-1, 4, 240}};
    std::vector<Picture> withoutB1 = bPictures;
    withoutB1.erase(withoutB1.begin() + 1);
    // Two-pass VP8: an invisible frame is a packet of its own with the time of the frame shown
    // after it; it is known not to show.
    const std::vector<Packet> vp8 = {{0, 0}, {42, 42, false}, {42, 42}, {83, 83}, {125, 125}};
    // Variable rate: steps of 50, 100, 20 and 130: each picture at its own time, no loss.
    const std::vector<Packet> variable = {{0, 0}, {50, 50}, {150, 150}, {170, 170}, {300, 300}};
    // Two packets that promise the same time are one frame: the second picture is no other.
    const std::vector<Packet> twice = {{0, 0}, {40, 40}, {40, 40}, {80, 80}};

    const std::vector<Case> cases = {
        {"whole", TimeSource::Presentation, p, EachRightAfter(p), Times({0, 1, 2, 3, 4, 5}), ""},
        {"a damaged packet", TimeSource::Presentation, p, EachRightAfter(p, {2}), Times({0, 1, 3, 4, 5}), "80"},
        {"the first packets damaged (a broken key frame)", TimeSource::Presentation, p, EachRightAfter(p, {0, 1, 2}),
         Times({3, 4, 5}), "0,40,80"},
        {"the last packets lost: told at the end", TimeSource::Presentation, p, EachRightAfter(p, {4, 5}),
         Times({0, 1, 2, 3}), "160,200"},
        {"B-frames", TimeSource::Presentation, b, bPictures, Times({0, 1, 2, 3, 4, 5, 6}), ""},
        {"B-frames, a damaged B-frame", TimeSource::Presentation, b, withoutB1, Times({0, 2, 3, 4, 5, 6}), "40"},
        {"an invisible VP8 frame", TimeSource::Presentation, vp8, EachRightAfter(vp8), {0, 42, 83, 125}, ""},
        {"variable rate", TimeSource::Presentation, variable, EachRightAfter(variable), {0, 50, 150, 170, 300}, ""},
        {"a time promised twice", TimeSource::Presentation, twice, EachRightAfter(twice), {0, 40, 80}, ""},
        // A decoder recovering from damage puts out a picture after a later one: it is not
        // delivered (times never go back), and its frame stays lost.
        {"a late picture", TimeSource::Presentation, Steady(0, 3), {{0, 0, 0}, {2, 2, 80}, {2, 1, 40}, {3, 3, 120}},
         Times({0, 2, 3}), "40"},
        // After a seek to 200 from the key frame at 0: frames before 200 that do not come are
        // the run-up; those from 200 on are lost.
        {"after a seek", TimeSource::Presentation, Steady(0, 9), EachRightAfter(Steady(0, 9), {1, 6}),
         Times({0, 2, 3, 4, 5, 7, 8, 9}), "240", {}, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = Play(c);
        EXPECT_EQ(played.times, c.times);
        EXPECT_EQ(played.lost, c.lost);
        EXPECT_EQ(played.lostCount, std::count(c.lost.begin(), c.lost.end(), ',') + (c.lost.empty() ? 0 : 1));
    }
}

// Frames the file shows lost otherwise (the demuxer skipped damaged bytes) are counted with the
// first picture after them, so that each picture comes with the frames lost before it; those
// before a seek's target are its run-up.
TEST(FrameTimeline, HolesAreCountedWithThePictureAfterThem)
{
    std::vector<Packet> p = Steady(0, 4);
    const std::vector<Packet> after = Steady(10, 11);
    p.insert(p.end(), after.begin(), after.end());
    // Pictures two packets late, as a decoder with frame threads gives them.
    std::vector<Picture> late;
    for (size_t i = 0; i < p.size(); ++i)
        late.push_back({i + 2 < p.size() ? int(i) + 2 : -1, std::int64_t(i), p[i].pts});
    const LostRun hole{200, 5, 40.0};

    Case c{"a hole", TimeSource::Presentation, p, late, Times({0, 1, 2, 3, 4, 10, 11}), "200x5", {hole}, 5};
    Played played = Play(c);
    EXPECT_EQ(played.times, c.times);
    EXPECT_EQ(played.lost, c.lost);
    EXPECT_EQ(played.lostCount, 5);
    EXPECT_EQ(played.lostWhenDelivered, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 5, 5}));

    // A damaged packet before the hole and one after it: reported in time order.
    Case mixed{"a hole between damaged packets", TimeSource::Presentation, p, EachRightAfter(p, {3, 6}),
               Times({0, 1, 2, 4, 10}), "120,200x5,440", {hole}, 5};
    played = Play(mixed);
    EXPECT_EQ(played.lost, mixed.lost);
    EXPECT_EQ(played.lostCount, 7);

    // A hole across a seek's target at 280: the frames from 280 on are lost.
    Case seek{"a hole across the target", TimeSource::Presentation, p, EachRightAfter(p), Times({0, 1, 2, 3, 4, 10, 11}),
              "280x3", {hole}, 5, 280};
    played = Play(seek);
    EXPECT_EQ(played.lost, seek.lost);
    EXPECT_EQ(played.lostCount, 3);
}

// AVI stores decoding times only: each packet is a slot of the video's time, and the picture a
// packet's decoding gives is the one shown at the slot `delay` packets before it. Frame threads
// give the pictures later but from the same packets' decoding.
TEST(FrameTimeline, DecodingTimesPlacePicturesByThePacketThatGaveThem)
{
    // MPEG-4 with B-frames, slots 0 to 6 holding I0 P3 B1 B2 P6 B4 B5: one picture held back.
    const std::vector<Packet> slots = {{N, 0}, {N, 1}, {N, 2}, {N, 3}, {N, 4}, {N, 5}, {N, 6}};
    const auto mpeg4 = [&](int threads, const std::vector<int>& dropped) {
        // serial of the picture each packet's decoding gives (the held anchor, or the B-frame)
        const std::int64_t gives[] = {-1, 0, 2, 3, 1, 5, 6};
        std::vector<Picture> pictures;
        for (int i = 1; i < 7; ++i) {
            if (std::find(dropped.begin(), dropped.end(), i) != dropped.end())
                continue;
            pictures.push_back({i + threads - 1 < 7 ? i + threads - 1 : -1, gives[i], N, i, 1});
        }
        pictures.push_back({-1, 4, N, N, 1});  // P6, held to the end
        return pictures;
    };
    // After a seek to the key frame I36 at slot 34: B34 and B35 (slots 35, 36) cannot be decoded
    // without the frames before I36; I36 comes when P39 (slot 37) is decoded.
    const std::vector<Packet> afterSeek = {{N, 34}, {N, 35}, {N, 36}, {N, 37}, {N, 38}, {N, 39}, {N, 40}};
    const std::vector<Picture> seekPictures = {{3, 0, N, 37, 1}, {4, 4, N, 38, 1}, {5, 5, N, 39, 1},
                                               {6, 3, N, 40, 1}, {-1, 6, N, N, 1}};
    // Xvid's packed B-frames, with two empty slots (dropped frames) after the first: slots 0, 3,
    // 4, 5, 6; every packet shows a picture, one held back.
    const std::vector<Packet> packed = {{N, 0}, {N, 3}, {N, 4}, {N, 5}, {N, 6}};
    const std::vector<Picture> packedPictures = {
        {1, 0, N, 3, 1}, {2, 2, N, 4, 1}, {3, 3, N, 5, 1}, {4, 1, N, 6, 1}, {-1, 4, N, N, 1}};
    // H.264 with B-pyramids: two pictures held back (slots two units apart).
    const std::vector<Packet> pyramid = {{N, 0}, {N, 2}, {N, 4}, {N, 6}, {N, 8}, {N, 10}};
    const std::vector<Picture> pyramidPictures = {
        {2, 0, N, 4, 2}, {3, 3, N, 6, 2}, {4, 2, N, 8, 2}, {5, 4, N, 10, 2}, {-1, 1, N, N, 2}, {-1, 5, N, N, 2}};

    const std::vector<Case> cases = {
        {"one thread", TimeSource::Decoding, slots, mpeg4(1, {}), {0, 1, 2, 3, 4, 5, 6}, ""},
        {"four threads", TimeSource::Decoding, slots, mpeg4(4, {}), {0, 1, 2, 3, 4, 5, 6}, ""},
        {"a damaged B-frame (slot 2)", TimeSource::Decoding, slots, mpeg4(1, {2}), {0, 2, 3, 4, 5, 6}, "1"},
        {"a damaged B-frame, four threads", TimeSource::Decoding, slots, mpeg4(4, {2}), {0, 2, 3, 4, 5, 6}, "1"},
        {"after a seek", TimeSource::Decoding, afterSeek, seekPictures, {36, 37, 38, 39, 40}, "34,35"},
        {"after a seek to 36", TimeSource::Decoding, afterSeek, seekPictures, {36, 37, 38, 39, 40}, "", {}, 0, 36},
        {"packed B-frames and empty slots", TimeSource::Decoding, packed, packedPictures, {0, 3, 4, 5, 6}, ""},
        {"B-pyramids", TimeSource::Decoding, pyramid, pyramidPictures, {0, 2, 4, 6, 8, 10}, ""},
        // Without B-frames each packet gives its own picture at once; a damaged one leaves its
        // slot at its place.
        {"no B-frames, a damaged packet", TimeSource::Decoding, slots,
         {{0, 0, N, 0}, {1, 1, N, 1}, {3, 3, N, 3}, {4, 4, N, 4}, {5, 5, N, 5}, {6, 6, N, 6}},
         {0, 1, 3, 4, 5, 6}, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = Play(c);
        EXPECT_EQ(played.times, c.times);
        EXPECT_EQ(played.lost, c.lost);
    }

    // A damaged anchor (P3 at slot 1): I0 comes only when P6 is decoded, late. Whatever places
    // the decoder's pictures then get, they strictly increase, and the frames lost with the
    // pictures delivered make the slots sent.
    const std::vector<Picture> anchorLost = {{4, 0, N, 4, 1}, {5, 5, N, 5, 1}, {6, 6, N, 6, 1}, {-1, 4, N, N, 1}};
    const Played played = Play({"a damaged anchor", TimeSource::Decoding, slots, anchorLost, {}, ""});
    for (size_t i = 1; i < played.times.size(); ++i)
        EXPECT_LT(played.times[i - 1], played.times[i]);
    EXPECT_EQ(std::int64_t(played.times.size()) + played.lostCount, 7);
}

// A raw stream has no times: a packet whose picture has not come when one sent more than 16
// packets later has, never will; its pictures come without times.
TEST(FrameTimeline, PacketsWithoutTimesAreLostOnceLaterPicturesCame)
{
    std::vector<Packet> p(30);
    std::vector<Picture> pictures;
    for (int i = 0; i < 30; ++i) {
        if (i != 3)
            pictures.push_back({i, i, N});
    }
    const Played played = Play({"a raw stream, a damaged packet", TimeSource::None, p, pictures, {}, ""});
    EXPECT_EQ(played.times, std::vector<std::int64_t>(29, N));
    EXPECT_EQ(played.lost, "1 untimed");
    EXPECT_EQ(played.lostCount, 1);
}

// A stream that decodes nothing: packets by the hundred thousand without a picture, one late
// picture from their middle, then the end: every packet but that one is lost, once.
TEST(FrameTimeline, PacketsWithoutPicturesAreEachLostOnce)
{
    for (const TimeSource source : {TimeSource::Presentation, TimeSource::Decoding, TimeSource::None}) {
        SCOPED_TRACE(int(source));
        FrameTimeline timeline;
        timeline.Start(source, 40.0);
        constexpr std::int64_t kPackets = 100000;
        for (std::int64_t i = 0; i < kPackets; ++i)
            timeline.Sent(i, i * 40, i * 40);
        timeline.Received(kPackets / 2, (kPackets / 2) * 40, (kPackets / 2) * 40, 0);
        timeline.Ended();
        EXPECT_EQ(timeline.Lost(), kPackets - 1);
    }
}

// Times from a damaged file may be anything: at the ends of the range nothing overflows, and
// what is delivered still only goes forward.
TEST(FrameTimeline, TimesAtTheEndsOfTheRangeStayInRange)
{
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 10;
    for (const TimeSource source : {TimeSource::Presentation, TimeSource::Decoding}) {
        SCOPED_TRACE(int(source));
        for (const std::int64_t runUp : {N, -big, big}) {
            FrameTimeline timeline;
            timeline.Start(source, 1e18, runUp);
            timeline.Sent(0, big, big);
            timeline.Sent(1, -big, -big);
            timeline.Sent(2, 0, 0);
            timeline.Lose({-big, 10000000, 1e18});
            timeline.Lose({big, 10000000, 1e18});
            std::vector<std::int64_t> times;
            for (const auto& [serial, pts] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                     {2, 0}, {0, big}, {1, -big}, {7, N}}) {
                const TimelineFrame frame = timeline.Received(serial, pts, pts, 16);
                if (frame.deliver && frame.timed)
                    times.push_back(frame.time);
            }
            timeline.Ended();
            EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
            EXPECT_GE(timeline.Lost(), 0);
            timeline.TakeLost();
        }
    }
}

TEST(FrameTimeline, TimeSourceComesFromTheFirstPacket)
{
    EXPECT_EQ(TimeSourceOf(0, 0), TimeSource::Presentation);
    EXPECT_EQ(TimeSourceOf(3, N), TimeSource::Presentation);
    EXPECT_EQ(TimeSourceOf(N, 0), TimeSource::Decoding);
    EXPECT_EQ(TimeSourceOf(N, N), TimeSource::None);
}

}  // namespace
}  // namespace frame_timeline_tests
