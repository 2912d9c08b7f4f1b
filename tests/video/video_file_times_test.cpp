// The decoder on the kinds of file real recordings come in, against what ffprobe and the ffmpeg
// program (one decoding thread) make of them: every picture at the file's own time with the
// pixels ffmpeg decodes, nothing lost in a healthy file of any kind (variable rate, joined
// recordings, a wrapping clock, AVI with B-frames), a seek to any frame showing the picture
// straight playback shows under that number, and in a damaged file the frames ffmpeg cannot
// decode counted and named, for any number of decoding threads.
#include "video/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/video/reference_media.h"
#include "tests/video/test_media.h"
#include "tests/video/video_test_support.h"

namespace video_file_times_tests {
namespace {

using referencemedia::Container;
using referencemedia::OpenGopCodec;
using videotest::FramesNamedLost;
using videotest::LogCatcher;

// What the decoder gave of one picture.
struct Shown {
    std::int64_t number = 0;
    std::int64_t time = 0;
    std::string md5;
};

// Every picture from the one the decoder holds to the end; lostSoFar[i] the frames counted lost
// when picture i came.
struct Played {
    std::vector<Shown> pictures;
    std::vector<std::int64_t> lostSoFar;
};

Played PlayToTheEnd(VideoDecoder& d)
{
    Played played;
    if (d.frameBuffer.empty() && !d.DecodeOneFrame(false))
        return played;
    do {
        played.pictures.push_back({d.currentFrame, d.currentTime, referencemedia::Md5Hex(d.frameBuffer)});
        played.lostSoFar.push_back(d.framesUndecodable);
    } while (d.DecodeOneFrame(false));
    return played;
}

std::vector<std::int64_t> TimesOf(const Played& played)
{
    std::vector<std::int64_t> times;
    for (const Shown& s : played.pictures)
        times.push_back(s.time);
    return times;
}

std::vector<std::int64_t> NumbersOf(const Played& played)
{
    std::vector<std::int64_t> numbers;
    for (const Shown& s : played.pictures)
        numbers.push_back(s.number);
    return numbers;
}

std::vector<std::string> HashesOf(const Played& played)
{
    std::vector<std::string> hashes;
    for (const Shown& s : played.pictures)
        hashes.push_back(s.md5);
    return hashes;
}

bool StrictlyIncreasing(const std::vector<std::int64_t>& values)
{
    return std::adjacent_find(values.begin(), values.end(), std::greater_equal<std::int64_t>()) == values.end();
}

// How the times ffprobe reports become the times a picture is shown at.
enum class Reference {
    Presentation,  // the frames' presentation times
    AviSlots,      // AVI: the k-th picture at the k-th packet's slot (referencemedia::AviPictureTimes)
    Joined,        // presentation times, a joined recording going on one frame after the one before
};

// The times a clip's pictures are shown at, from ffprobe. Joined: where the times go back, or
// forward by more than 10 s, the recording after goes on one frame (at ffprobe's frame rate of
// the stream) after the last picture of the one before.
std::vector<std::int64_t> ReferenceTimes(const std::string& clip, Reference kind)
{
    std::string error;
    const referencemedia::StreamTimes times = kind == Reference::AviSlots
                                                  ? referencemedia::AviPictureTimes(clip, &error)
                                                  : referencemedia::FramePresentationTimes(clip, &error);
    EXPECT_TRUE(times.ok) << error;
    std::vector<std::int64_t> result = times.times;
    if (kind != Reference::Joined || result.empty())
        return result;
    const double fps = referencemedia::FrameRate(clip, &error);
    EXPECT_GT(fps, 0.0) << error;
    const double step = double(times.timeBase.den) / double(times.timeBase.num) / fps;
    const double tenSeconds = 10.0 * double(times.timeBase.den) / double(times.timeBase.num);
    std::int64_t offset = 0;
    for (size_t i = 1; i < times.times.size(); ++i) {
        const double jump = double(times.times[i]) - double(times.times[i - 1]);
        if (jump < 0 || jump > tenSeconds)
            offset = result[i - 1] + std::llround(step) - times.times[i];
        result[i] = times.times[i] + offset;
    }
    return result;
}

std::vector<std::string> ReferenceHashes(const std::string& clip)
{
    std::string error;
    const referencemedia::FrameHashes hashes = referencemedia::FfmpegFrameHashes(clip, &error);
    EXPECT_TRUE(hashes.ok) << error;
    std::vector<std::string> result;
    for (const referencemedia::FrameHash& h : hashes.frames)
        result.push_back(h.md5);
    return result;
}

struct Clip {
    const char* name;
    std::function<std::string(std::string*)> make;
    Reference reference = Reference::Presentation;
};

std::string Made(const Clip& clip)
{
    std::string error;
    const std::string path = clip.make(&error);
    EXPECT_FALSE(path.empty()) << clip.name << ": " << error;
    return path;
}

// The healthy kinds: steady clips of each container, AVI with B-frames (as FFmpeg's encoder and
// Xvid write them, and H.264 with B-pyramids), open groups of pictures, two-pass VP8, variable
// rates as phones, screen recorders and frame dropping leave them (in a transport stream padded
// to a constant rate too), a DVD's program stream, transport streams with their own start, joined, standing still for a
// little less than the longest pause, and over the 33-bit clock's wrap, an MP4 whose video starts
// late, 1000 fps.
std::vector<Clip> HealthyClips()
{
    using namespace referencemedia;
    const auto plain = [](Container c) { return [c](std::string* e) { return PlainClip(c, e); }; };
    const auto openGop = [](OpenGopCodec codec, Container c) {
        return [codec, c](std::string* e) { return OpenGopClip(codec, c, e); };
    };
    const auto thirtyThenFifteen = [](Container c) { return [c](std::string* e) { return ThirtyThenFifteenFps(c, e); }; };
    const auto leftOut = [](Container c) { return [c](std::string* e) { return SteadyWithFramesLeftOut(c, e); }; };
    return {
        {"MP4", plain(Container::Mp4)},
        {"fragmented MP4", plain(Container::FragmentedMp4)},
        {"MKV", plain(Container::Mkv)},
        {"WebM", plain(Container::Webm)},
        {"TS", plain(Container::Ts)},
        {"AVI", plain(Container::Avi), Reference::AviSlots},
        {"MPEG-4 AVI with B-frames", Mpeg4AviWithBFrames, Reference::AviSlots},
        {"Xvid AVI with packed B-frames", XvidAviWithPackedBFrames, Reference::AviSlots},
        {"H.264 AVI with B-pyramids", H264BPyramidAvi, Reference::AviSlots},
        {"open-GOP H.264 MP4", openGop(OpenGopCodec::H264, Container::Mp4)},
        {"open-GOP H.264 MKV", openGop(OpenGopCodec::H264, Container::Mkv)},
        {"open-GOP H.264 TS", openGop(OpenGopCodec::H264, Container::Ts)},
        {"open-GOP HEVC MP4", openGop(OpenGopCodec::Hevc, Container::Mp4)},
        {"open-GOP HEVC MKV", openGop(OpenGopCodec::Hevc, Container::Mkv)},
        {"open-GOP HEVC TS", openGop(OpenGopCodec::Hevc, Container::Ts)},
        {"two-pass VP8", TwoPassVp8Webm},
        {"MP4 with a frame dropped", Mp4WithOneFrameDropped},
        {"MP4 with jittered times", Mp4WithJitteredTimes},
        {"MP4 from 30 to 15 fps", thirtyThenFifteen(Container::Mp4)},
        {"MKV from 30 to 15 fps", thirtyThenFifteen(Container::Mkv)},
        {"WebM from 30 to 15 fps", thirtyThenFifteen(Container::Webm)},
        {"mpdecimate MP4", MpdecimateMp4},
        {"fragmented MP4 with frames left out", leftOut(Container::FragmentedMp4)},
        {"WebM with frames left out", leftOut(Container::Webm)},
        {"MKV with frames left out", leftOut(Container::Mkv)},
        {"TS with frames left out", leftOut(Container::Ts)},
        {"constant-rate TS with frames left out", ConstantRateTransportStreamWithFramesLeftOut},
        {"DVD VOB", DvdProgramStream},
        {"TS at ffmpeg's start", TransportStreamAtFfmpegsStart},
        {"MP4 whose video starts late", Mp4WithVideoStartingLate},
        {"TS over the clock's wrap", TransportStreamOverTheClockWrap},
        {"1000 fps MKV", Mkv1000Fps},
        {"two TS recordings joined", [](std::string* e) { return JoinedTransportStreams(0, e); }, Reference::Joined},
        {"a TS standing still for 9 s", [](std::string* e) { return TransportStreamWithAPause(9, e); },
         Reference::Joined},
        {"a TS recording joined to one 100 s later", [](std::string* e) { return JoinedTransportStreams(100, e); },
         Reference::Joined},
    };
}

// Every healthy kind: the pictures ffmpeg decodes, each at the time ffprobe gives it (the file's
// own start kept; AVI's at its slot; joined recordings going on), in the same order, with the
// same pixels, numbered so that no two share a number, and nothing lost or told, for any number
// of decoding threads. Once the frame table is taken the numbers are the frames' places.
TEST(VideoFileTimes, HealthyVideosShowEveryPictureAtTheFilesTimeAndLoseNothing)
{
    for (const Clip& clip : HealthyClips()) {
        SCOPED_TRACE(clip.name);
        const std::string path = Made(clip);
        ASSERT_FALSE(path.empty());
        const std::vector<std::int64_t> times = ReferenceTimes(path, clip.reference);
        const std::vector<std::string> hashes = ReferenceHashes(path);
        ASSERT_GT(times.size(), 20u);
        ASSERT_EQ(hashes.size(), times.size());
        ASSERT_TRUE(StrictlyIncreasing(times)) << "a clip that is not what it is made for";
        for (const int threads : videotest::kDecoderThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " decoding threads");
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(path)) << log.All();
            const Played played = PlayToTheEnd(d);
            EXPECT_EQ(TimesOf(played), times);
            EXPECT_EQ(HashesOf(played), hashes);
            const std::vector<std::int64_t> numbers = NumbersOf(played);
            EXPECT_TRUE(StrictlyIncreasing(numbers));
            EXPECT_EQ(d.FramesLost(), 0);
            EXPECT_EQ(log.Count(wxLOG_Info), 0u) << log.All();
            EXPECT_EQ(log.Count(wxLOG_Warning), 0u) << log.All();

            // With the frame table: the numbers still increase from the first frame's to the
            // last one's, which the count reaches; evenly spaced video keeps its numbers (its
            // times at the frame rate), uneven video has every number taken.
            ASSERT_TRUE(d.WaitForFrameCount());
            ASSERT_TRUE(d.SeekToFrame(d.firstFrame));
            const Played again = PlayToTheEnd(d);
            ASSERT_EQ(again.pictures.size(), times.size());
            const std::vector<std::int64_t> tableNumbers = NumbersOf(again);
            EXPECT_TRUE(StrictlyIncreasing(tableNumbers));
            EXPECT_EQ(tableNumbers.front(), d.firstFrame);
            EXPECT_EQ(tableNumbers.back(), d.firstFrame + d.frameCount - 1);
            if (d.frameCount != std::int64_t(times.size())) {
                EXPECT_EQ(tableNumbers, numbers) << "evenly spaced video renumbered";
            }
            EXPECT_EQ(TimesOf(again), times);
            EXPECT_EQ(d.FramesLost(), 0);
        }
    }
}

// A stream's first frame is where its own first time places it: a transport stream whose first
// picture is at 1.48333 s is frame 36 at 24 fps, shown at that time, not on a grid from 0.
TEST(VideoFileTimes, TheFilesOwnStartIsKept)
{
    std::string error;
    const std::string ts = referencemedia::TransportStreamAtFfmpegsStart(&error);
    ASSERT_FALSE(ts.empty()) << error;
    const std::string late = referencemedia::Mp4WithVideoStartingLate(&error);
    ASSERT_FALSE(late.empty()) << error;
    const struct {
        std::string path;
        double seconds;
    } cases[] = {{ts, 1.48333}, {late, 0.517}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const double start = referencemedia::VideoStartSeconds(c.path, &error);
        ASSERT_NEAR(start, c.seconds, 0.001) << error;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(c.path));
        EXPECT_NEAR(d.CurrentSeconds(), start, 1e-6);
        EXPECT_EQ(d.firstFrame, std::llround(start * d.fps));
        EXPECT_EQ(d.currentFrame, d.firstFrame);
        ASSERT_TRUE(d.DecodeOneFrame(false));
        EXPECT_NEAR(d.CurrentSeconds(), start + 1.0 / d.fps, 1e-6);
        EXPECT_EQ(d.currentFrame, d.firstFrame + 1);
    }
}

// Pictures told apart by their pixels: seeking to any frame (by the frame table's numbers) shows
// the picture straight playback showed under that number, and decoding on from there gives every
// frame after it to the end, in AVIs with B-frames, open groups of pictures, two-pass VP8,
// unevenly spaced video, joined recordings and a transport stream that stands still.
TEST(VideoFileTimes, ASeekShowsThePictureStraightPlaybackShows)
{
    // The kinds whose pictures come out of order or from packets that show none.
    const std::set<std::string> kinds = {
        "MPEG-4 AVI with B-frames", "Xvid AVI with packed B-frames", "H.264 AVI with B-pyramids",
        "open-GOP H.264 MP4",       "open-GOP H.264 MKV",            "open-GOP H.264 TS",
        "open-GOP HEVC MP4",        "open-GOP HEVC MKV",             "open-GOP HEVC TS",
        "two-pass VP8",             "MKV from 30 to 15 fps",         "MP4 with jittered times",
        "two TS recordings joined", "a TS standing still for 9 s",  "constant-rate TS with frames left out"};
    std::vector<Clip> clips;
    for (const Clip& clip : HealthyClips()) {
        if (kinds.count(clip.name))
            clips.push_back(clip);
    }
    ASSERT_EQ(clips.size(), kinds.size());
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        const std::string path = Made(clip);
        ASSERT_FALSE(path.empty());
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << threads << " decoding threads");
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(path)) << log.All();
            ASSERT_TRUE(d.WaitForFrameCount());
            const Played straight = PlayToTheEnd(d);
            ASSERT_LE(std::int64_t(straight.pictures.size()), d.frameCount);
            std::map<std::int64_t, std::string> hashOf;
            for (const Shown& s : straight.pictures)
                hashOf[s.number] = s.md5;
            int wrong = 0;
            for (const Shown& s : straight.pictures) {
                ASSERT_TRUE(d.SeekToFrame(s.number)) << log.All();
                if (d.currentFrame != s.number || referencemedia::Md5Hex(d.frameBuffer) != s.md5) {
                    ADD_FAILURE() << "the seek to frame " << s.number << " shows frame " << d.currentFrame
                                  << (hashOf[d.currentFrame] == referencemedia::Md5Hex(d.frameBuffer)
                                          ? ""
                                          : " with another frame's picture");
                    if (++wrong > 4)
                        break;
                }
                EXPECT_EQ(d.FramesLost(), 0);
            }
            // Tracking from a frame reads every frame from it to the end.
            for (size_t from = 0; from < straight.pictures.size(); from += 7) {
                ASSERT_TRUE(d.SeekToFrame(straight.pictures[from].number));
                const Played rest = PlayToTheEnd(d);
                ASSERT_EQ(rest.pictures.size(), straight.pictures.size() - from) << "from frame " << from;
                for (size_t k = 0; k < rest.pictures.size(); ++k)
                    ASSERT_EQ(rest.pictures[k].md5, straight.pictures[from + k].md5) << "from " << from << ", " << k;
            }
        }
    }
}

// A damaged file: the frames the ffmpeg program cannot decode of it, against the whole file's
// frames, are the frames counted lost, within 2% of the video's frames, named in the log where
// they are (no frame both shown and named), and read and lost never make more than the file's
// frames; times and numbers strictly increase, also where a decoder recovering from the damage
// puts out a late picture; where pictures come in reading order, each comes with the losses
// before it. For any number of decoding threads. AVI packets damaged one by one lose about one
// frame each, at their place.
TEST(VideoFileTimes, DamagedVideosCountAndNameTheFramesFfmpegCannotDecode)
{
    using namespace referencemedia;
    const std::string mpeg4 = Mpeg4AviWithBFrames(nullptr);
    const std::string xvid = XvidAviWithPackedBFrames(nullptr);
    const std::string h264Avi = H264BPyramidAvi(nullptr);
    ASSERT_FALSE(mpeg4.empty());
    ASSERT_FALSE(xvid.empty());
    ASSERT_FALSE(h264Avi.empty());
    // The first packet of a picture type after the first group, damaged.
    const auto damaged = [](const std::string& avi, char type) {
        return [avi, type](std::string* e) {
            const std::vector<int> packets = PacketsOfPictureType(avi, type, e);
            for (const int p : packets) {
                if (p > 13)
                    return testmedia::DamagedPackets(avi, {p}, e);
            }
            return std::string();
        };
    };
    struct Case {
        Clip damagedClip;
        std::function<std::string(std::string*)> whole;
        // Pictures come in the order their packets are read: each comes with every loss before
        // it. (Where a decoder reorders, a picture read before the damage may come after losses
        // shown before it are known, or before.)
        bool inOrder = false;
    };
    const std::vector<Case> cases = {
        {{"two-pass VP8 with a hole", TwoPassVp8WebmWithAHole}, TwoPassVp8Webm, true},
        {{"59.94 fps WebM with a hole", Webm5994WithAHole}, Webm5994, true},
        {{"H.264 MKV with B-frames and a hole", SmallH264MkvWithAHole}, SmallH264Mkv},
        {{"H.264 MKV with 200 KB zeroed", H264MkvWithAHole}, H264Mkv},
        {{"H.264 MP4 with 100 KB zeroed", H264Mp4WithAHole}, H264Mp4},
        {{"23.976 fps MKV cut at 60%", Mkv23976CutShort}, Mkv23976},
        {{"TS with 300 KB zeroed", LongTransportStreamWithAHole}, LongTransportStream},
        {{"TS with 100 KB of packets lost", LongTransportStreamWithPacketsLost}, LongTransportStream},
        {{"MPEG-4 AVI, a B packet damaged", damaged(mpeg4, 'B')}, Mpeg4AviWithBFrames},
        {{"MPEG-4 AVI, a P packet damaged", damaged(mpeg4, 'P')}, Mpeg4AviWithBFrames},
        {{"Xvid AVI, a B packet damaged", damaged(xvid, 'B')}, XvidAviWithPackedBFrames},
        {{"Xvid AVI, a P packet damaged", damaged(xvid, 'P')}, XvidAviWithPackedBFrames},
        {{"H.264 AVI, a B packet damaged", damaged(h264Avi, 'B')}, H264BPyramidAvi},
        {{"H.264 AVI, a P packet damaged", damaged(h264Avi, 'P')}, H264BPyramidAvi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damagedClip.name);
        const std::string path = Made(c.damagedClip);
        std::string error;
        const std::string whole = c.whole(&error);
        ASSERT_FALSE(path.empty());
        ASSERT_FALSE(whole.empty()) << error;
        const long long frames = FramesFfmpegDecodes(whole);
        const long long decodable = FramesFfmpegDecodes(path);
        ASSERT_GT(frames, 40);
        ASSERT_GT(decodable, 0);
        ASSERT_LT(decodable, frames) << "the damage lost nothing";
        // Within 2% of the frames, or within one frame of a short clip; at least one frame is lost
        // where ffmpeg decodes fewer.
        const double tolerance = std::max(1.0, 0.02 * double(frames));
        for (const int threads : videotest::kDecoderThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " decoding threads");
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(path)) << log.All();
            const Played played = PlayToTheEnd(d);
            const std::int64_t read = std::int64_t(played.pictures.size());
            EXPECT_NEAR(double(d.FramesLost()), double(frames - decodable), tolerance);
            EXPECT_GE(d.FramesLost(), 1);
            EXPECT_NEAR(double(read), double(decodable), tolerance);
            EXPECT_LE(read + d.FramesLost(), frames);
            EXPECT_TRUE(StrictlyIncreasing(TimesOf(played)));
            const std::vector<std::int64_t> numbers = NumbersOf(played);
            EXPECT_TRUE(StrictlyIncreasing(numbers));
            // The frames named lost are those that were not shown, one by one.
            const std::vector<std::int64_t> named = FramesNamedLost(log.records());
            EXPECT_EQ(std::int64_t(named.size()), d.framesUndecodable) << log.All();
            for (const std::int64_t n : named)
                EXPECT_FALSE(std::binary_search(numbers.begin(), numbers.end(), n)) << "frame " << n;
            for (size_t i = 0; c.inOrder && i < played.pictures.size(); ++i) {
                const std::int64_t before =
                    std::count_if(named.begin(), named.end(), [&](std::int64_t n) { return n < numbers[i]; });
                ASSERT_EQ(played.lostSoFar[i], before) << "frame " << numbers[i];
            }
        }
    }
}

// Where the frames named lost lie, in evenly spaced video: the frames of the whole file whose
// times the ffmpeg program does not decode of the damaged one, as numbers at the frame rate.
TEST(VideoFileTimes, FramesNamedLostAreThoseFfmpegCannotDecode)
{
    using namespace referencemedia;
    const std::vector<std::pair<Clip, std::function<std::string(std::string*)>>> cases = {
        {{"two-pass VP8 with a hole", TwoPassVp8WebmWithAHole}, TwoPassVp8Webm},
        {{"59.94 fps WebM with a hole", Webm5994WithAHole}, Webm5994},
        {{"H.264 MKV with B-frames and a hole", SmallH264MkvWithAHole}, SmallH264Mkv},
        {{"H.264 MKV with 200 KB zeroed", H264MkvWithAHole}, H264Mkv},
        {{"TS with 300 KB zeroed", LongTransportStreamWithAHole}, LongTransportStream},
        {{"TS with 100 KB of packets lost", LongTransportStreamWithPacketsLost}, LongTransportStream},
    };
    for (const auto& [damagedClip, makeWhole] : cases) {
        SCOPED_TRACE(damagedClip.name);
        const std::string path = Made(damagedClip);
        std::string error;
        const std::string whole = makeWhole(&error);
        ASSERT_FALSE(whole.empty()) << error;
        const StreamTimes all = FramePresentationTimes(whole, &error);
        const FrameHashes decodable = FfmpegFrameHashes(path, &error);
        ASSERT_TRUE(all.ok && decodable.ok) << error;
        LogCatcher log;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(path));
        PlayToTheEnd(d);
        std::set<std::int64_t> decodedTimes;
        for (const FrameHash& f : decodable.frames)
            decodedTimes.insert(f.pts);
        std::set<std::int64_t> missing;
        for (const std::int64_t t : all.times) {
            if (!decodedTimes.count(t))
                missing.insert(std::llround(all.timeBase.Seconds(t - all.times.front()) * d.fps) + d.firstFrame);
        }
        const std::vector<std::int64_t> namedList = FramesNamedLost(log.records());
        const std::set<std::int64_t> named(namedList.begin(), namedList.end());
        std::vector<std::int64_t> differ;
        std::set_symmetric_difference(named.begin(), named.end(), missing.begin(), missing.end(),
                                      std::back_inserter(differ));
        const double tolerance = std::max(2.0, 0.02 * double(all.times.size()));
        EXPECT_LE(double(differ.size()), tolerance) << missing.size() << " missing, " << named.size() << " named";
        ASSERT_FALSE(missing.empty());
        ASSERT_FALSE(named.empty());
        EXPECT_NEAR(double(*named.begin()), double(*missing.begin()), tolerance);
        EXPECT_NEAR(double(*named.rbegin()), double(*missing.rbegin()), tolerance);
    }
}

// A read that fails with a passing error (a transport stream resynchronising after a damaged
// stretch) is tried again: reading goes on to the file's end, nearly every frame the ffmpeg
// program decodes is read, and nothing is said of reading stopping early.
TEST(VideoFileTimes, ReadingGoesOnPastADamagedStretch)
{
    std::string error;
    const std::string holed = referencemedia::LongTransportStreamWithAHole(&error);
    ASSERT_FALSE(holed.empty()) << error;
    const long long decodable = referencemedia::FramesFfmpegDecodes(holed);
    ASSERT_GT(decodable, 500);
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(holed)) << log.All();
    const Played played = PlayToTheEnd(d);
    EXPECT_GE(double(played.pictures.size()), 0.97 * double(decodable));
    EXPECT_EQ(log.Count(wxLOG_Warning), 0u) << log.All();
    EXPECT_EQ(d.framesNeverRead, 0);
}

}  // namespace
}  // namespace video_file_times_tests
