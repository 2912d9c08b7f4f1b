// The reference clips and the outside references of tests/video/reference_media.h: each clip has
// the property it is made for, as ffprobe and the ffmpeg program see it (not our decoder), and
// the references read what those programs say. Last, the pictures ffmpeg's framemd5 hashes are
// the decoder's own frames, bit for bit, so the hashes can stand for pictures in the decoder's
// tests.
#include "tests/video/reference_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/video/test_media.h"
#include "tests/video/video_test_support.h"
#include "video/video_decoder.h"

namespace referencemediatest {

using referencemedia::Container;
using referencemedia::FfmpegFrameHashes;
using referencemedia::FfprobeFrames;
using referencemedia::FfprobePackets;
using referencemedia::FramesFfmpegDecodes;
using referencemedia::kNoTime;
using referencemedia::NumbersFfmpegShows;
using videotest::FramesFfprobeReads;
using videotest::Range;

// A recipe of reference_media.h.
using Recipe = std::function<std::string(std::string*)>;

// Makes (or finds) a clip; a failure is a test failure and gives an empty path.
std::string Made(const Recipe& recipe)
{
    std::string error;
    const std::string path = recipe(&error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

// The presentation times (seconds) of the frames ffprobe decodes, in the order it gives them
// (display order); a frame without one fails the test and is left out.
std::vector<double> ShownSeconds(const std::string& path)
{
    std::string error;
    const referencemedia::ProbedFrames probed = FfprobeFrames(path, &error);
    EXPECT_TRUE(probed.ok) << error;
    std::vector<double> seconds;
    for (const referencemedia::ProbedFrame& f : probed.frames) {
        EXPECT_NE(f.pts, kNoTime) << "a frame of " << path << " without a time";
        if (f.pts != kNoTime)
            seconds.push_back(probed.timeBase.Seconds(f.pts));
    }
    return seconds;
}

// The steps between consecutive times.
std::vector<double> Steps(const std::vector<double>& times)
{
    std::vector<double> steps;
    for (size_t i = 1; i < times.size(); ++i)
        steps.push_back(times[i] - times[i - 1]);
    return steps;
}

// What the ffmpeg program logs while it decodes a file's video with one thread.
std::string FfmpegDecodingLog(const std::string& path)
{
    std::string log;
    testmedia::RunProgram(
        {"ffmpeg", "-hide_banner", "-nostdin", "-threads", "1", "-i", path, "-map", "0:v:0", "-f", "null", "-"}, &log);
    return log;
}

// ---- Outside references -----------------------------------------------------------------------

// The lists read from ffprobe's reports hold as many frames and packets as ffprobe counts, on
// files whose reports carry side data (H.264 in AVI and TS), invisible frames (two-pass VP8)
// and a clock that goes round; packets come in file order, and every frame's packet is one of
// them.
TEST(ReferenceMediaReports, ListsHoldWhatFfprobeCounts)
{
    const Recipe recipes[] = {
        referencemedia::H264BPyramidAvi,
        referencemedia::TransportStreamAtFfmpegsStart,
        referencemedia::TwoPassVp8Webm,
        referencemedia::TransportStreamOverTheClockWrap,
        referencemedia::XvidAviWithPackedBFrames,
        [](std::string* e) { return referencemedia::SteadyWithFramesLeftOut(Container::FragmentedMp4, e); },
    };
    for (const Recipe& recipe : recipes) {
        const std::string clip = Made(recipe);
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        std::string error;
        const referencemedia::ProbedFrames frames = FfprobeFrames(clip, &error);
        ASSERT_TRUE(frames.ok) << error;
        const referencemedia::ProbedPackets packets = FfprobePackets(clip, &error);
        ASSERT_TRUE(packets.ok) << error;
        EXPECT_EQ((long long)frames.frames.size(), FramesFfprobeReads(clip));
        EXPECT_EQ((long long)packets.packets.size(), videotest::PacketsFfprobeReads(clip));
        EXPECT_EQ(frames.timeBase.num, packets.timeBase.num);
        EXPECT_EQ(frames.timeBase.den, packets.timeBase.den);
        EXPECT_GT(frames.timeBase.den, 0);
        std::vector<long long> positions;
        for (const referencemedia::ProbedPacket& p : packets.packets) {
            positions.push_back(p.pos);
            EXPECT_GT(p.size, 0);
            EXPECT_NE(p.dts, kNoTime);
        }
        EXPECT_EQ(positions, testmedia::VideoPacketPositions(clip));
        for (const referencemedia::ProbedFrame& f : frames.frames) {
            EXPECT_TRUE(std::binary_search(positions.begin(), positions.end(), f.packetPos)) << f.packetPos;
            EXPECT_NE(std::string("IPBSib").find(f.pictureType), std::string::npos) << f.pictureType;
        }
        EXPECT_EQ(packets.packets.front().key, true);
        EXPECT_EQ(FramesFfmpegDecodes(clip), (long long)frames.frames.size());
    }
}

// The MD5 sums are framemd5's: lower-case hex of the bytes' MD5.
TEST(ReferenceMediaReports, Md5IsWrittenAsFramemd5WritesIt)
{
    EXPECT_EQ(referencemedia::Md5Hex(std::vector<std::uint8_t>{}), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string abc = "abc";
    EXPECT_EQ(referencemedia::Md5Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "900150983cd24fb0d6963f7d28e17f72");
}

// ---- Plain clips ------------------------------------------------------------------------------

// A steady 25 fps clip of every container: 50 pictures, frames 0 to 49 in order, one every 40 ms.
TEST(ReferenceMediaPlain, EveryContainerHasItsFiftyFramesAtTwentyFive)
{
    for (const Container container :
         {Container::Mp4, Container::FragmentedMp4, Container::Mkv, Container::Webm, Container::Ts, Container::Avi}) {
        const std::string clip = Made([&](std::string* e) { return referencemedia::PlainClip(container, e); });
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        EXPECT_EQ(NumbersFfmpegShows(clip), Range(0, 49));
        EXPECT_EQ(FramesFfprobeReads(clip), 50);
        for (const double step : Steps(ShownSeconds(clip)))
            ASSERT_NEAR(step, 0.04, 0.0011);
    }
}

// ---- AVI with B-frames -------------------------------------------------------------------------

// The three AVIs with B-frames: every packet has a decoding time and some have no
// presentation time; each packet gives one picture. Xvid's two empty slots after the first
// packet leave 70 packets; the copied H.264 has 72 in 144 slots.
TEST(ReferenceMediaAvi, BFrameAvisHavePacketsWithoutPresentationTimes)
{
    struct Case {
        Recipe recipe;
        long long packets;
        std::int64_t lastSlot;  // the last packet's decoding time
    } cases[] = {
        {referencemedia::Mpeg4AviWithBFrames, 72, 71},
        {referencemedia::XvidAviWithPackedBFrames, 70, 71},
        {referencemedia::H264BPyramidAvi, 72, 142},
    };
    for (const Case& c : cases) {
        const std::string clip = Made(c.recipe);
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        std::string error;
        const referencemedia::ProbedPackets probed = FfprobePackets(clip, &error);
        ASSERT_TRUE(probed.ok) << error;
        ASSERT_EQ((long long)probed.packets.size(), c.packets);
        EXPECT_EQ(probed.packets.back().dts, c.lastSlot);
        const auto withoutPts = std::count_if(probed.packets.begin(), probed.packets.end(),
                                              [](const referencemedia::ProbedPacket& p) { return p.pts == kNoTime; });
        EXPECT_GT(withoutPts, 10);
        EXPECT_EQ(FramesFfmpegDecodes(clip), c.packets);
        EXPECT_NE(referencemedia::PacketPictureTypes(clip).find('B'), std::string::npos);
    }
}

// Where an AVI's pictures belong: the k-th picture shown at the k-th packet's slot. FFmpeg's
// MPEG-4 and the copied H.264 show frame k at slot k (at 25 and 50 slots a second). Xvid's
// first picture is at slot 0 and libxvid's two frames of delay put pictures 1 to 68 two slots
// after their number; the last picture shown is frame 71 at slot 71 (69 and 70 were never
// written).
TEST(ReferenceMediaAvi, PicturesBelongAtTheSlotsOfTheirPackets)
{
    struct Case {
        Recipe recipe;
        std::vector<int> shown;           // the frame numbers ffmpeg's pictures show
        std::vector<std::int64_t> slots;  // AviPictureTimes
        double slotsPerSecond;
    };
    std::vector<std::int64_t> zeroTo71, evenTo142, xvidSlots = {0};
    for (std::int64_t k = 0; k < 72; ++k) {
        zeroTo71.push_back(k);
        evenTo142.push_back(2 * k);
    }
    for (std::int64_t k = 3; k <= 71; ++k)
        xvidSlots.push_back(k);
    std::vector<int> xvidShown = Range(0, 68);
    xvidShown.push_back(71);
    const Case cases[] = {
        {referencemedia::Mpeg4AviWithBFrames, Range(0, 71), zeroTo71, 25.0},
        {referencemedia::XvidAviWithPackedBFrames, xvidShown, xvidSlots, 25.0},
        {referencemedia::H264BPyramidAvi, Range(0, 71), evenTo142, 50.0},
    };
    for (const Case& c : cases) {
        const std::string clip = Made(c.recipe);
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        std::string error;
        const referencemedia::StreamTimes slots = referencemedia::AviPictureTimes(clip, &error);
        ASSERT_TRUE(slots.ok) << error;
        EXPECT_EQ(NumbersFfmpegShows(clip), c.shown);
        EXPECT_EQ(slots.times, c.slots);
        EXPECT_DOUBLE_EQ(slots.timeBase.Seconds(1), 1.0 / c.slotsPerSecond);
    }
}

// The copied H.264's pictures belong at the times its MP4 gives them; ffprobe's own
// best-effort times for the AVI are two frames late (the B-pyramid's delay).
TEST(ReferenceMediaAvi, CopiedH264PicturesBelongAtTheMp4sPresentationTimes)
{
    const std::string mp4 = Made(referencemedia::H264BPyramidMp4);
    const std::string avi = Made(referencemedia::H264BPyramidAvi);
    ASSERT_FALSE(mp4.empty());
    ASSERT_FALSE(avi.empty());
    std::string error;
    const referencemedia::StreamTimes slots = referencemedia::AviPictureTimes(avi, &error);
    ASSERT_TRUE(slots.ok) << error;
    const referencemedia::StreamTimes shown = referencemedia::FramePresentationTimes(mp4, &error);
    ASSERT_TRUE(shown.ok) << error;
    const std::vector<double> aviSeconds = slots.Seconds();
    const std::vector<double> mp4Seconds = shown.Seconds();
    ASSERT_EQ(aviSeconds.size(), 72u);
    ASSERT_EQ(mp4Seconds.size(), 72u);
    for (size_t k = 0; k < 72; ++k)
        EXPECT_NEAR(aviSeconds[k], mp4Seconds[k], 1e-9) << "picture " << k;
    const referencemedia::ProbedFrames probed = FfprobeFrames(avi, &error);
    ASSERT_TRUE(probed.ok) << error;
    EXPECT_NEAR(probed.timeBase.Seconds(probed.frames.front().bestEffort), 0.08, 1e-9);
}

// Xvid packs B-frames (ffmpeg says so, and its not-coded stand-ins are packets of a few
// bytes); FFmpeg's own MPEG-4 does not.
TEST(ReferenceMediaAvi, XvidStoresPackedBFrames)
{
    struct Case {
        Recipe recipe;
        bool packed;
    } cases[] = {{referencemedia::XvidAviWithPackedBFrames, true}, {referencemedia::Mpeg4AviWithBFrames, false}};
    for (const Case& c : cases) {
        const std::string clip = Made(c.recipe);
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        EXPECT_EQ(FfmpegDecodingLog(clip).find("'packed B-frames'") != std::string::npos, c.packed);
        const referencemedia::ProbedPackets probed = FfprobePackets(clip);
        const auto tiny = std::count_if(probed.packets.begin(), probed.packets.end(),
                                        [](const referencemedia::ProbedPacket& p) { return p.size <= 8; });
        if (c.packed) {
            EXPECT_GT(tiny, 15);
        } else {
            EXPECT_EQ(tiny, 0);
        }
    }
}

// A B packet and a P packet can be chosen for damage by their pictures' types: a damaged B
// packet costs ffmpeg one picture, a damaged P packet at least one (FFmpeg's MPEG-4 and Xvid
// lose the B-frames that lean on it too).
TEST(ReferenceMediaAvi, DamageToABOrAPPacket)
{
    struct Case {
        Recipe recipe;
        long long frames;
        long long lostWithTheP;  // at least
    } cases[] = {
        {referencemedia::Mpeg4AviWithBFrames, 72, 2},
        {referencemedia::XvidAviWithPackedBFrames, 70, 2},
        {referencemedia::H264BPyramidAvi, 72, 1},
        {referencemedia::H264BPyramidMp4, 72, 1},
    };
    for (const Case& c : cases) {
        const std::string clip = Made(c.recipe);
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        std::string error;
        const std::vector<int> bPackets = referencemedia::PacketsOfPictureType(clip, 'B', &error);
        const std::vector<int> pPackets = referencemedia::PacketsOfPictureType(clip, 'P', &error);
        ASSERT_GT(bPackets.size(), 20u) << error;
        ASSERT_GT(pPackets.size(), 10u) << error;
        // The first of each after packet 12 (the second key frame's).
        const int b = *std::find_if(bPackets.begin(), bPackets.end(), [](int i) { return i > 12; });
        const int p = *std::find_if(pPackets.begin(), pPackets.end(), [](int i) { return i > 12; });
        const std::string damagedB = testmedia::DamagedPackets(clip, {b}, &error);
        const std::string damagedP = testmedia::DamagedPackets(clip, {p}, &error);
        ASSERT_FALSE(damagedB.empty() || damagedP.empty()) << error;
        EXPECT_EQ(FramesFfmpegDecodes(clip), c.frames);
        EXPECT_EQ(FramesFfmpegDecodes(damagedB), c.frames - 1) << "B packet " << b;
        EXPECT_LE(FramesFfmpegDecodes(damagedP), c.frames - c.lostWithTheP) << "P packet " << p;
    }
}

// ---- Open groups of pictures ------------------------------------------------------------------

// Open GOPs in every container: the key frames after the first (at 24, 48 and 72) are followed
// in decoding order by pictures shown before them, x264's all three, x265's those at 24 and 72
// (its group before 48 ends with a P-frame); every picture decodes from the start.
TEST(ReferenceMediaOpenGop, KeyFramesAreFollowedByPicturesShownBeforeThem)
{
    struct Case {
        referencemedia::OpenGopCodec codec;
        int openKeys;
    } cases[] = {{referencemedia::OpenGopCodec::H264, 3}, {referencemedia::OpenGopCodec::Hevc, 2}};
    for (const Case& c : cases) {
        const referencemedia::OpenGopCodec codec = c.codec;
        for (const Container container : {Container::Mp4, Container::Mkv, Container::Ts}) {
            const std::string clip =
                Made([&](std::string* e) { return referencemedia::OpenGopClip(codec, container, e); });
            ASSERT_FALSE(clip.empty());
            SCOPED_TRACE(clip);
            std::string error;
            const referencemedia::ProbedPackets probed = FfprobePackets(clip, &error);
            ASSERT_TRUE(probed.ok) << error;
            const std::vector<referencemedia::ProbedPacket>& packets = probed.packets;
            ASSERT_EQ(packets.size(), 96u);
            int laterKeys = 0, openKeys = 0;
            for (size_t i = 1; i < packets.size(); ++i) {
                if (!packets[i].key)
                    continue;
                ++laterKeys;
                // The packets up to the next key frame that are shown before this one.
                bool leading = false;
                for (size_t j = i + 1; j < packets.size() && !packets[j].key; ++j)
                    leading = leading || packets[j].pts < packets[i].pts;
                openKeys += leading ? 1 : 0;
            }
            EXPECT_EQ(laterKeys, 3);
            EXPECT_EQ(openKeys, c.openKeys);
            EXPECT_EQ(NumbersFfmpegShows(clip), Range(0, 95));
        }
    }
}

// ---- Two-pass VP8 -----------------------------------------------------------------------------

// Two-pass VP8 has more packets than pictures (the alternate references); its copy with a
// tenth zeroed loses frames in the middle, and the frames after the hole are still there.
TEST(ReferenceMediaVp8, TwoPassWebmHasInvisibleFramesAndItsHoleLosesTheMiddle)
{
    const std::string whole = Made(referencemedia::TwoPassVp8Webm);
    const std::string holed = Made(referencemedia::TwoPassVp8WebmWithAHole);
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(holed.empty());
    EXPECT_GT(videotest::PacketsFfprobeReads(whole), 490);
    EXPECT_EQ(FramesFfmpegDecodes(whole), 480);
    const std::vector<int> shown = NumbersFfmpegShows(whole);
    ASSERT_EQ(shown.size(), 480u);
    for (size_t k = 0; k < shown.size(); ++k)
        ASSERT_EQ(shown[k], int(k % 128)) << "frame " << k;
    const std::vector<double> times = ShownSeconds(holed);
    EXPECT_GT(times.size(), 240u);
    EXPECT_LT(times.size(), 450u);
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.back(), 479.0 / 24, 0.002);
    const std::vector<double> steps = Steps(times);
    EXPECT_GT(*std::max_element(steps.begin(), steps.end()), 1.0) << "no stretch of time lost";
}

// ---- Variable rates ---------------------------------------------------------------------------

// Variable-rate clips: their frames come at distinct, increasing times (display order) with
// gaps where frames were left out: the number of steps longer than 1.5 frames of 30 fps and
// the longest step, in such frames. The MP4s of phones have a time scale of 600.
TEST(ReferenceMediaVariableRate, FramesComeAtDistinctTimesWithGaps)
{
    struct Case {
        Recipe recipe;
        long long frames;
        size_t gaps;
        int longest;
        std::int64_t timeScale;  // 0: any
    } cases[] = {
        {referencemedia::Mp4WithOneFrameDropped, 599, 1, 2, 600},
        {[](std::string* e) { return referencemedia::ThirtyThenFifteenFps(Container::Mp4, e); }, 225, 74, 2, 0},
        {[](std::string* e) { return referencemedia::ThirtyThenFifteenFps(Container::Mkv, e); }, 225, 74, 2, 0},
        {[](std::string* e) { return referencemedia::ThirtyThenFifteenFps(Container::Webm, e); }, 225, 74, 2, 0},
        {referencemedia::MpdecimateMp4, 134, 101, 46, 0},
        {[](std::string* e) { return referencemedia::SteadyWithFramesLeftOut(Container::FragmentedMp4, e); }, 251, 7, 8,
         0},
        {[](std::string* e) { return referencemedia::SteadyWithFramesLeftOut(Container::Webm, e); }, 251, 7, 8, 0},
        {[](std::string* e) { return referencemedia::SteadyWithFramesLeftOut(Container::Mkv, e); }, 251, 7, 8, 0},
        {[](std::string* e) { return referencemedia::SteadyWithFramesLeftOut(Container::Ts, e); }, 251, 7, 8, 0},
    };
    const double frame = 1.0 / 30;
    for (const Case& c : cases) {
        const std::string clip = Made(c.recipe);
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        const std::vector<double> times = ShownSeconds(clip);
        EXPECT_EQ((long long)times.size(), c.frames);
        EXPECT_EQ(FramesFfmpegDecodes(clip), c.frames);
        const std::vector<double> steps = Steps(times);
        ASSERT_FALSE(steps.empty());
        // Millisecond time bases round a step of 1/30 s to 33 or 34 ms.
        EXPECT_GT(*std::min_element(steps.begin(), steps.end()), frame * 0.9);
        EXPECT_EQ(size_t(std::count_if(steps.begin(), steps.end(), [&](double s) { return s > 1.5 * frame; })), c.gaps);
        EXPECT_NEAR(*std::max_element(steps.begin(), steps.end()), c.longest * frame, 0.0011);
        if (c.timeScale != 0) {
            const referencemedia::ProbedFrames probed = FfprobeFrames(clip);
            EXPECT_EQ(probed.timeBase.num, 1);
            EXPECT_EQ(probed.timeBase.den, c.timeScale);
        }
    }
}

// The jittered MP4: 300 frames at 20 N + (7 N mod 5) ticks of 1/600 s, so that their steps
// are 22 and 17 ticks and four in five lie off the 1/30 s grid.
TEST(ReferenceMediaVariableRate, JitteredTimesLieOffTheGrid)
{
    const std::string clip = Made(referencemedia::Mp4WithJitteredTimes);
    ASSERT_FALSE(clip.empty());
    std::string error;
    const referencemedia::StreamTimes shown = referencemedia::FramePresentationTimes(clip, &error);
    ASSERT_TRUE(shown.ok) << error;
    EXPECT_EQ(shown.timeBase.den, 600);
    ASSERT_EQ(shown.times.size(), 300u);
    int offTheGrid = 0, shortSteps = 0;
    for (size_t i = 0; i < shown.times.size(); ++i) {
        offTheGrid += shown.times[i] % 20 != 0 ? 1 : 0;
        if (i == 0)
            continue;
        const std::int64_t step = shown.times[i] - shown.times[i - 1];
        EXPECT_TRUE(step == 22 || step == 17) << "step " << step << " to frame " << i;
        shortSteps += step == 17 ? 1 : 0;
    }
    EXPECT_EQ(shortSteps, 119);
    EXPECT_EQ(offTheGrid, 240);
}

// ---- Transport streams and start times --------------------------------------------------------

// Where the video starts, by ffprobe's stream start and by its first picture: the transport
// stream at ffmpeg's 1.4 s plus the B-frames' two frames of 24 fps, the MP4 at 0.517 s. The
// plain clips with x264's B-frames start two frames of 25 fps late where no edit list undoes
// the delay: the fragmented MP4 at 0.08 s, the transport stream at 1.48 s.
TEST(ReferenceMediaStart, VideoStartsWhereItIsMadeTo)
{
    struct Case {
        Recipe recipe;
        double start;
        double tolerance;
        int frames;
    } cases[] = {
        {referencemedia::TransportStreamAtFfmpegsStart, 1.4 + 2.0 / 24, 1e-6, 72},
        {referencemedia::Mp4WithVideoStartingLate, 0.517, 0.001, 72},
        {[](std::string* e) { return referencemedia::PlainClip(Container::FragmentedMp4, e); }, 0.08, 1e-6, 50},
        {[](std::string* e) { return referencemedia::PlainClip(Container::Ts, e); }, 1.48, 1e-6, 50},
        {[](std::string* e) { return referencemedia::PlainClip(Container::Mp4, e); }, 0.0, 0.0, 50},
    };
    for (const Case& c : cases) {
        const std::string clip = Made(c.recipe);
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        std::string error;
        EXPECT_NEAR(referencemedia::VideoStartSeconds(clip, &error), c.start, c.tolerance) << error;
        const std::vector<double> times = ShownSeconds(clip);
        ASSERT_EQ(times.size(), size_t(c.frames));
        EXPECT_NEAR(times.front(), c.start, c.tolerance);
        EXPECT_EQ(NumbersFfmpegShows(clip), Range(0, c.frames - 1));
    }
}

// Two recordings joined with cat: all 128 pictures decode in order, and the clock turns once at
// the join, back 2.625 s (both start at 1.48333 s; the first's last picture is at 4.10833 s) or
// forward 97.29 s (to 101.4 s). The demuxer finds the packet before the join corrupt (its
// picture decodes all the same).
TEST(ReferenceMediaTransportStream, JoinedRecordingsTurnTheClockOnce)
{
    struct Case {
        int secondStartsLater;
        double jump;
    } cases[] = {{0, -2.625}, {100, 101.4 - (1.4 + 65.0 / 24)}};
    const std::string single = Made(referencemedia::TransportStreamAtFfmpegsStart);
    ASSERT_FALSE(single.empty());
    for (const Case& c : cases) {
        const std::string clip =
            Made([&](std::string* e) { return referencemedia::JoinedTransportStreams(c.secondStartsLater, e); });
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        EXPECT_EQ(NumbersFfmpegShows(clip), Range(0, 127));
        const std::vector<double> times = ShownSeconds(clip);
        ASSERT_EQ(times.size(), 128u);
        EXPECT_NEAR(times.front(), 1.4 + 2.0 / 24, 1e-6);
        const std::vector<double> steps = Steps(times);
        std::vector<size_t> turns;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (std::abs(steps[i] - 1.0 / 24) > 1e-4)
                turns.push_back(i);
        }
        ASSERT_EQ(turns, std::vector<size_t>{63});
        EXPECT_NEAR(steps[63], c.jump, 1e-4);
        // The first recording's last packet is cut off by the break in the continuity counter.
        const referencemedia::ProbedPackets packets = FfprobePackets(clip);
        std::vector<double> corrupt;
        for (const referencemedia::ProbedPacket& p : packets.packets) {
            if (p.corrupt)
                corrupt.push_back(packets.timeBase.Seconds(p.pts));
        }
        ASSERT_EQ(corrupt.size(), 1u);
        EXPECT_NEAR(corrupt[0], 1.4 + 65.0 / 24, 1e-6);
    }
    const referencemedia::ProbedPackets packets = FfprobePackets(single);
    EXPECT_TRUE(std::none_of(packets.packets.begin(), packets.packets.end(),
                             [](const referencemedia::ProbedPacket& p) { return p.corrupt; }));
}

// The wrap clip: the PES headers' 33-bit times go round once, inside the clip, from just below
// 2^33 to just above 0; ffprobe undoes the wrap, so its times run on in steps of 1/24 s from
// 95442.4 s (less 2^33 ticks: ffprobe's times start below 0).
TEST(ReferenceMediaTransportStream, TheClockGoesRoundInsideTheWrapClip)
{
    const std::string clip = Made(referencemedia::TransportStreamOverTheClockWrap);
    ASSERT_FALSE(clip.empty());
    const std::int64_t wrap = std::int64_t(1) << 33;
    const std::vector<std::int64_t> raw = referencemedia::TransportStreamVideoPts(clip);
    ASSERT_EQ(raw.size(), 96u);
    std::vector<size_t> roundAt;
    for (size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] < raw[i - 1] - wrap / 2)
            roundAt.push_back(i);
    }
    ASSERT_EQ(roundAt.size(), 1u);
    EXPECT_GT(roundAt[0], 20u);
    EXPECT_LT(roundAt[0], 40u);
    EXPECT_GT(raw.front(), wrap - 3 * 90000);
    EXPECT_LT(raw.back(), 4 * 90000);
    const std::vector<double> times = ShownSeconds(clip);
    ASSERT_EQ(times.size(), 96u);
    EXPECT_NEAR(times.front() + double(wrap) / 90000, 95442.4, 1e-4);
    EXPECT_LT(times.front(), 0.0);
    for (const double step : Steps(times))
        ASSERT_NEAR(step, 1.0 / 24, 1e-6);
    EXPECT_EQ(NumbersFfmpegShows(clip), Range(0, 95));
}

// ---- Holes and files cut short ----------------------------------------------------------------

// Every damaged clip loses frames by ffmpeg's count, some of them in the middle: it keeps
// between half and 97% of the whole clip's pictures, and (but for the file cut short) the
// pictures after the damage are there to the whole clip's last. The damage is a small share of
// the file. Where ffprobe stops at the first read error (the transport stream) its count is not
// ffmpeg's.
TEST(ReferenceMediaDamage, DamagedClipsLoseFramesByFfmpegsCount)
{
    struct Case {
        Recipe whole;
        Recipe damaged;
        long long frames;  // of the whole clip
        long long zeroed;  // bytes; 0: a tenth of the file, -1: cut short
        bool hasBFrames;
        bool ffprobeStopsEarly;
    } cases[] = {
        {referencemedia::LongTransportStream, referencemedia::LongTransportStreamWithAHole, 900, 300000, true, true},
        {referencemedia::H264Mkv, referencemedia::H264MkvWithAHole, 480, 200000, true, false},
        {referencemedia::H264Mp4, referencemedia::H264Mp4WithAHole, 240, 100000, true, false},
        {referencemedia::TwoPassVp8Webm, referencemedia::TwoPassVp8WebmWithAHole, 480, 0, false, false},
        {referencemedia::Webm5994, referencemedia::Webm5994WithAHole, 1199, 0, false, false},
        {referencemedia::SmallH264Mkv, referencemedia::SmallH264MkvWithAHole, 600, 0, true, false},
        {referencemedia::Mkv23976, referencemedia::Mkv23976CutShort, 240, -1, true, false},
    };
    for (const Case& c : cases) {
        const std::string whole = Made(c.whole);
        const std::string damaged = Made(c.damaged);
        ASSERT_FALSE(whole.empty());
        ASSERT_FALSE(damaged.empty());
        SCOPED_TRACE(damaged);
        const long long size = (long long)videotest::ReadBytes(whole).size();
        const std::vector<unsigned char> bytes = videotest::ReadBytes(damaged);
        if (c.zeroed > 0) {
            EXPECT_GE(size, 5 * c.zeroed) << "the damage is most of the file";
            const auto from = bytes.begin() + std::ptrdiff_t(size / 2 - c.zeroed / 2);
            EXPECT_TRUE(std::all_of(from, from + std::ptrdiff_t(c.zeroed), [](unsigned char b) { return b == 0; }));
        }
        EXPECT_EQ((long long)bytes.size(), c.zeroed < 0 ? size * 6 / 10 : size);
        std::string error;
        const referencemedia::FrameHashes all = FfmpegFrameHashes(whole, &error);
        ASSERT_TRUE(all.ok) << error;
        const referencemedia::FrameHashes kept = FfmpegFrameHashes(damaged, &error);
        ASSERT_TRUE(kept.ok) << error;
        ASSERT_EQ((long long)all.frames.size(), c.frames);
        const referencemedia::ProbedFrames probed = FfprobeFrames(whole, &error);
        ASSERT_TRUE(probed.ok) << error;
        EXPECT_EQ((long long)probed.frames.size(), c.frames);
        EXPECT_EQ(std::any_of(probed.frames.begin(), probed.frames.end(),
                              [](const referencemedia::ProbedFrame& f) { return f.pictureType == 'B'; }),
                  c.hasBFrames);
        EXPECT_GT(kept.frames.size(), all.frames.size() / 2);
        EXPECT_LT(kept.frames.size(), all.frames.size() * 97 / 100);
        if (c.zeroed >= 0) {
            ASSERT_FALSE(kept.frames.empty());
            EXPECT_EQ(kept.frames.back().pts, all.frames.back().pts);
        }
        const long long ffprobeCount = FramesFfprobeReads(damaged);
        if (c.ffprobeStopsEarly) {
            EXPECT_LT(ffprobeCount, (long long)kept.frames.size());
        } else {
            EXPECT_EQ(ffprobeCount, (long long)kept.frames.size());
        }
    }
}

// ---- Unusual rates ----------------------------------------------------------------------------

// 59.94, 23.976 and 1000 fps: every frame, at its rate's step, rounded to the container's
// millisecond ticks (which hold a step of 1000 fps exactly).
TEST(ReferenceMediaRates, FramesComeAtTheirRatesStep)
{
    struct Case {
        Recipe recipe;
        long long frames;
        double rate;
        double tolerance;  // of a step
    } cases[] = {
        {referencemedia::Webm5994, 1199, 60000.0 / 1001, 0.001},
        {referencemedia::Mkv23976, 240, 24000.0 / 1001, 0.001},
        {referencemedia::Mkv1000Fps, 2000, 1000.0, 1e-9},
    };
    for (const Case& c : cases) {
        const std::string clip = Made(c.recipe);
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        const std::vector<double> times = ShownSeconds(clip);
        ASSERT_EQ((long long)times.size(), c.frames);
        EXPECT_EQ(FramesFfmpegDecodes(clip), c.frames);
        EXPECT_NEAR((times.back() - times.front()) / double(times.size() - 1), 1.0 / c.rate, 1e-5);
        for (const double step : Steps(times))
            ASSERT_NEAR(step, 1.0 / c.rate, c.tolerance);
    }
}

// ---- framemd5 and the decoder ----------------------------------------------------------------

// ffmpeg's framemd5 of packed RGB24 hashes the decoder's frames bit for bit, frame after frame,
// for H.264 (4:2:0) in MP4 and MKV, VP8 in WebM, MPEG-4 (FFmpeg's mpeg4 encoder) without B-frames in AVI and
// H.264 in a transport stream, with one decoding thread or FFmpeg's choice.
TEST(ReferenceMediaFramemd5, HashesAreTheDecodersFrames)
{
    for (const Container container : {Container::Mp4, Container::Webm, Container::Avi, Container::Mkv, Container::Ts}) {
        const std::string clip = Made([&](std::string* e) { return referencemedia::PlainClip(container, e); });
        ASSERT_FALSE(clip.empty());
        SCOPED_TRACE(clip);
        std::string error;
        const referencemedia::FrameHashes reference = FfmpegFrameHashes(clip, &error);
        ASSERT_TRUE(reference.ok) << error;
        std::vector<std::string> expected;
        for (const referencemedia::FrameHash& f : reference.frames)
            expected.push_back(f.md5);
        ASSERT_EQ(expected.size(), 50u);
        for (const int threads : {1, 0}) {
            SCOPED_TRACE(testing::Message() << threads << " decoding threads");
            videotest::LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(clip)) << log.All();
            std::vector<std::string> decoded;
            if (!d.frameBuffer.empty())
                decoded.push_back(referencemedia::Md5Hex(d.frameBuffer));
            while (d.DecodeOneFrame(false))
                decoded.push_back(referencemedia::Md5Hex(d.frameBuffer));
            EXPECT_EQ(decoded, expected);
        }
    }
}

}  // namespace referencemediatest
