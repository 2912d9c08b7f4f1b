// The decoder on real files whose frames do not come one packet each, or not at all: every frame
// it delivers is numbered by its place in the video's time, and every frame the video promised
// that no picture filled is counted and named in the log, for any number of decoding threads.
// Two-pass VP8 (invisible frames), not-coded MPEG-4 VOPs, a WebM with a stretch zeroed, files cut
// short, a damaged first key frame, AVI (no presentation times) with and without B-frames, and an
// AVI whose header declares more frames than it holds.
#include "video/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/video/test_media.h"
#include "tests/video/video_test_support.h"

namespace {

using videotest::Delivered;
using videotest::DeliveredToTheEnd;
using videotest::FramesFfprobeReads;
using videotest::FramesNamedLost;
using videotest::IndexedClipOf;
using videotest::LogCatcher;
using videotest::MadeClip;
using videotest::PacketsFfprobeReads;
using videotest::ShownIndex;

// The numbers of the frames the ffmpeg program decodes (one decoding thread), from their best-
// effort times at `fps`, in the order it gives them; empty when ffprobe fails.
std::vector<std::int64_t> FfprobeFrameNumbers(const std::string& path, double fps)
{
    std::string output;
    if (testmedia::RunProgram({"ffprobe", "-v", "quiet", "-threads", "1", "-select_streams", "v:0", "-show_entries",
                               "frame=best_effort_timestamp_time", "-of", "csv=p=0", path},
                              &output) != 0)
        return {};
    std::vector<std::int64_t> numbers;
    std::istringstream lines(output);
    lines.imbue(std::locale::classic());
    double seconds = 0;
    while (lines >> seconds)
        numbers.push_back(std::llround(seconds * fps));
    return numbers;
}

// The numbers from 0 to count - 1 that are not in `delivered`.
std::vector<std::int64_t> Missing(const std::vector<std::int64_t>& delivered, std::int64_t count)
{
    std::vector<std::int64_t> missing;
    for (std::int64_t n = 0; n < count; ++n) {
        if (std::find(delivered.begin(), delivered.end(), n) == delivered.end())
            missing.push_back(n);
    }
    return missing;
}

std::vector<std::int64_t> Numbers(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> numbers;
    for (std::int64_t n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

// A VP8 clip 40 s long at 25 fps (1000 frames of the moving test pattern), a key frame each
// second, as WebM.
std::string LongWebm()
{
    std::string error;
    const std::string path = testmedia::FfmpegMedia("long-vp8", "webm",
                                                    {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v", "1000",
                                                     "-c:v", "libvpx", "-deadline", "good", "-cpu-used", "4", "-b:v",
                                                     "300k", "-g", "25", "-auto-alt-ref", "0"},
                                                    &error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

// ---- Packets that show no picture -------------------------------------------------------------

// Two-pass VP8 stores its alternate reference frames as packets of their own that are decoded
// but never shown: the clip has more packets than frames. Every frame arrives at its own time,
// shows its own picture, and nothing is lost or logged.
TEST(VideoTimeLine, TwoPassVp8LosesNothingAndPlacesEveryFrame)
{
    // The indexed colours in a box at the centre of the moving test pattern (flat colours alone
    // give the encoder no reason for alternate references), losslessly coded.
    const std::string inBox = "if(lt(abs(X-32),10)*lt(abs(Y-24),10),";
    std::string error;
    const std::string source =
        testmedia::FfmpegMedia("indexed-box", "mp4",
                               {"-f", "lavfi", "-i",
                                "testsrc2=s=64x48:r=24,format=rgb24,geq=r='" + inBox + "mod(N,32)*8,r(X,Y))':g='" +
                                    inBox + "floor(N/32)*64,g(X,Y))':b='" + inBox + "40,b(X,Y))'",
                                "-frames:v", "72", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p"},
                               &error);
    ASSERT_FALSE(source.empty()) << error;
    const std::string vp8 = testmedia::TwoPassVp8(source, &error);
    ASSERT_FALSE(vp8.empty()) << error;
    ASSERT_GT(PacketsFfprobeReads(vp8), 72) << "no invisible frames in " << vp8;
    ASSERT_EQ(FramesFfprobeReads(vp8), 72);
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        LogCatcher log;
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(vp8)) << log.All();
        std::vector<std::int64_t> numbers;
        do {
            numbers.push_back(d.currentFrame);
            EXPECT_EQ(ShownIndex(d), d.currentFrame);
            EXPECT_EQ(d.FramesLost(), 0) << "at frame " << d.currentFrame;
        } while (d.DecodeOneFrame(false));
        EXPECT_EQ(numbers, Numbers(0, 71));
        EXPECT_EQ(d.FramesLost(), 0);
        EXPECT_EQ(log.Count(wxLOG_Info), 0u) << log.All();
    }
}

// A not-coded VOP repeats the picture before it (recorders store a frame that did not change
// so); the decoder gives no frame for it, and none is lost. The frames around it keep their
// places.
TEST(VideoTimeLine, NotCodedVopIsNoLoss)
{
    // Frames 10 to 14 of the indexed colours hold still, so that nothing depends on frame 12.
    std::string error;
    const std::string still = testmedia::FfmpegMedia(
        "still-mpeg4", "avi",
        {"-f", "lavfi", "-i",
         "color=c=black:s=64x48:r=25,geq=r='mod(if(between(N,10,14),10,N),32)*8':g='floor(N/32)*64':b=40", "-frames:v",
         "30", "-c:v", "mpeg4", "-q:v", "2", "-g", "30", "-bf", "0"},
        &error);
    ASSERT_FALSE(still.empty()) << error;
    const std::string repeated = testmedia::WithNotCodedVop(still, 12, &error);
    ASSERT_FALSE(repeated.empty()) << error;
    ASSERT_EQ(FramesFfprobeReads(repeated), 29) << "the not-coded VOP gives a frame after all";
    std::vector<std::int64_t> expected = Numbers(0, 11);
    const std::vector<std::int64_t> after = Numbers(13, 29);
    expected.insert(expected.end(), after.begin(), after.end());
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        LogCatcher log;
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(repeated)) << log.All();
        const Delivered delivered = DeliveredToTheEnd(d);
        EXPECT_EQ(delivered.indices, expected);
        EXPECT_EQ(d.FramesLost(), 0);
        EXPECT_EQ(log.Count(wxLOG_Info), 0u) << log.All();
    }
}

// ---- Frames the file lost ---------------------------------------------------------------------

// A tenth of a 40 s WebM zeroed in its middle: the demuxer skips to the next cluster it finds,
// and the seconds between are gone without a packet. The frames after the hole keep their
// places (the last one is frame 999, as ffmpeg decodes it), the frames of the hole are lost and
// named in the log at their places, for any number of decoding threads.
TEST(VideoTimeLine, AHoleInAWebmIsLostAtItsPlace)
{
    const std::string webm = LongWebm();
    ASSERT_FALSE(webm.empty());
    std::string error;
    const long long size = static_cast<long long>(videotest::ReadBytes(webm).size());
    const std::string holed = testmedia::WithBytesZeroed(webm, size * 45 / 100, size / 10, &error);
    ASSERT_FALSE(holed.empty()) << error;
    const std::vector<std::int64_t> decodable = FfprobeFrameNumbers(holed, 25.0);
    ASSERT_GT(decodable.size(), 500u);
    ASSERT_LT(decodable.size(), 950u) << "the hole lost too little to be seen";
    ASSERT_EQ(decodable.back(), 999);
    const std::vector<std::int64_t> missing = Missing(decodable, 1000);
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        LogCatcher log;
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(holed)) << log.All();
        const Delivered delivered = DeliveredToTheEnd(d);
        EXPECT_EQ(delivered.indices, decodable);
        EXPECT_EQ(d.FramesLost(), std::int64_t(missing.size()));
        EXPECT_EQ(FramesNamedLost(log.records()), missing) << log.All();
        // Each frame arrives with the frames before it that did not counted.
        for (size_t i = 0; i < delivered.indices.size(); ++i)
            ASSERT_EQ(delivered.lostSoFar[i], delivered.indices[i] - std::int64_t(i)) << delivered.indices[i];
    }
    // The whole file loses nothing.
    LogCatcher log;
    VideoDecoder whole;
    ASSERT_TRUE(whole.LoadVideo(webm));
    EXPECT_EQ(DeliveredToTheEnd(whole).indices, Numbers(0, 999));
    EXPECT_EQ(whole.FramesLost(), 0);
    EXPECT_EQ(log.Count(wxLOG_Info), 0u) << log.All();
}

// Matroska and WebM declare a duration, not a frame count: a file cut short counts the frames
// from where reading ended to the declared end, so what was read and what was lost make the
// whole video.
TEST(VideoTimeLine, AMatroskaFileCutShortLosesTheFramesToItsDeclaredEnd)
{
    const std::string webm = LongWebm();
    const std::string mkv = MadeClip(IndexedClipOf("libx264", "mkv", "24", 64, 48, 72));
    ASSERT_FALSE(webm.empty());
    ASSERT_FALSE(mkv.empty());
    struct Case {
        std::string clip;
        std::int64_t frames;
        std::int64_t tolerance;
    } cases[] = {{webm, 1000, 10}, {mkv, 72, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        std::string error;
        const std::string cut =
            testmedia::CutShort(c.clip, static_cast<long long>(videotest::ReadBytes(c.clip).size() * 6 / 10), &error);
        ASSERT_FALSE(cut.empty()) << error;
        LogCatcher log;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(cut)) << log.All();
        EXPECT_EQ(d.frameCount, c.frames);
        const Delivered delivered = DeliveredToTheEnd(d);
        EXPECT_GT(delivered.indices.size(), size_t(c.frames / 3));
        EXPECT_LT(delivered.indices.size(), size_t(c.frames * 9 / 10));
        EXPECT_NEAR(double(delivered.indices.size() + d.FramesLost()), double(c.frames), double(c.tolerance));
        EXPECT_TRUE(d.endsEarly);
        EXPECT_FALSE(d.unreadUncounted);
        // The frames after the last one read, named from it.
        EXPECT_TRUE(log.Has(wxLOG_Info, "The video's file ends early, after frame " +
                                            std::to_string(c.frames - d.framesNeverRead - 1) + ": the " +
                                            std::to_string(d.framesNeverRead) + " frames after it are lost."))
            << log.All();
        // The whole file loses nothing.
        VideoDecoder whole;
        ASSERT_TRUE(whole.LoadVideo(c.clip));
        EXPECT_EQ(std::int64_t(DeliveredToTheEnd(whole).indices.size()), c.frames);
        EXPECT_EQ(whole.FramesLost(), 0);
    }
}

// The first key frame of an H.264 MP4 (a key frame every 24) is damaged: the frames of its group
// do not decode. The video opens at frame 24, its first frame stays frame 0, and the 24 frames
// before are lost and named; a seek to the start counts them again.
TEST(VideoTimeLine, ADamagedFirstKeyFrameLosesItsGroup)
{
    testmedia::IndexedClip recipe = IndexedClipOf("libx264", "mp4", "25", 64, 48, 72);
    recipe.gop = 24;
    recipe.bFrames = 0;
    const std::string clip = MadeClip(recipe);
    ASSERT_FALSE(clip.empty());
    std::string error;
    const std::string damaged = testmedia::DamagedMp4(clip, 0, 0, &error);
    ASSERT_FALSE(damaged.empty()) << error;
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        LogCatcher log;
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(damaged)) << log.All();
        EXPECT_EQ(d.currentFrame, 24);
        EXPECT_EQ(ShownIndex(d), 24);
        EXPECT_EQ(d.firstFrame, 0);
        EXPECT_EQ(d.frameCount, 72);
        EXPECT_EQ(d.FramesLost(), 24);
        EXPECT_EQ(FramesNamedLost(log.records()), Numbers(0, 23)) << log.All();
        EXPECT_EQ(DeliveredToTheEnd(d).indices, Numbers(24, 71));
        EXPECT_EQ(d.FramesLost(), 24);
        ASSERT_TRUE(d.SeekToFrame(0));
        EXPECT_EQ(d.currentFrame, 24);
        EXPECT_EQ(d.FramesLost(), 24);
    }
}

// ---- AVI: decoding times only -----------------------------------------------------------------

// AVI stores no presentation times: its packets are frames in decoding order, one time step
// apart. A damaged packet of an H.264 AVI without B-frames leaves its gap at its own place, at
// once: the frames after it keep their numbers and pictures. An AVI with B-frames (H.264 and
// MPEG-4) runs from frame 0 to its last, each frame's picture at its number.
TEST(VideoTimeLine, AviFramesKeepTheirPlaces)
{
    testmedia::IndexedClip recipe = IndexedClipOf("libx264", "avi", "24", 64, 48, 72);
    recipe.gop = 72;
    recipe.bFrames = 0;
    const std::string plain = MadeClip(recipe);
    ASSERT_FALSE(plain.empty());
    std::string error;
    const std::string damaged = testmedia::DamagedPackets(plain, {20}, &error);
    ASSERT_FALSE(damaged.empty()) << error;
    recipe.bFrames = 3;
    recipe.gop = 12;
    const std::string bFrames = MadeClip(recipe);
    ASSERT_FALSE(bFrames.empty());
    const std::string mpeg4 = testmedia::FfmpegMedia(
        "indexed-mpeg4-b", "avi", {"-i", bFrames, "-c:v", "mpeg4", "-q:v", "2", "-bf", "2", "-g", "12"}, &error);
    ASSERT_FALSE(mpeg4.empty()) << error;

    std::vector<std::int64_t> withoutTwenty = Numbers(0, 19);
    const std::vector<std::int64_t> after = Numbers(21, 71);
    withoutTwenty.insert(withoutTwenty.end(), after.begin(), after.end());
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        {
            SCOPED_TRACE("packet 20 damaged");
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(damaged)) << log.All();
            std::vector<std::int64_t> numbers;
            do {
                numbers.push_back(d.currentFrame);
                // The loss is known when the frame after it arrives.
                EXPECT_EQ(d.FramesLost(), d.currentFrame > 20 ? 1 : 0) << "at frame " << d.currentFrame;
                if (d.currentFrame < 20) {
                    EXPECT_EQ(ShownIndex(d), d.currentFrame);
                }
            } while (d.DecodeOneFrame(false));
            EXPECT_EQ(numbers, withoutTwenty);
            EXPECT_EQ(FramesNamedLost(log.records()), std::vector<std::int64_t>{20}) << log.All();
        }
        for (const std::string& clip : {bFrames, mpeg4}) {
            SCOPED_TRACE(clip);
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(clip)) << log.All();
            std::vector<std::int64_t> numbers;
            do {
                numbers.push_back(d.currentFrame);
                EXPECT_EQ(ShownIndex(d), d.currentFrame);
            } while (d.DecodeOneFrame(false));
            EXPECT_EQ(numbers, Numbers(0, 71));
            EXPECT_EQ(d.FramesLost(), 0);
            EXPECT_EQ(log.Count(wxLOG_Info), 0u) << log.All();
        }
    }
}

// An AVI whose headers declare 999 frames over an index of 72, all read to the end: the index
// is the video. 72 frames, none lost, nothing said of an early end.
TEST(VideoTimeLine, AHeaderCountIsNotTakenOverAWholeIndex)
{
    const std::string avi = MadeClip(IndexedClipOf("mpeg4", "avi", "24", 64, 48, 72));
    ASSERT_FALSE(avi.empty());
    std::string error;
    const std::string raised = testmedia::AviDeclaringFrames(avi, 999, &error);
    ASSERT_FALSE(raised.empty()) << error;
    std::string probed;
    testmedia::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=nb_frames",
                           "-of", "csv=p=0", raised},
                          &probed);
    ASSERT_EQ(probed, "999\n");
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(raised)) << log.All();
    EXPECT_EQ(d.frameCount, 72);
    EXPECT_EQ(DeliveredToTheEnd(d).indices, Numbers(0, 71));
    EXPECT_EQ(d.FramesLost(), 0);
    EXPECT_EQ(d.framesNeverRead, 0);
    EXPECT_EQ(log.Count(wxLOG_Info), 0u) << log.All();
    // The seek to the last frame is clamped by the index's count.
    ASSERT_TRUE(d.SeekToFrame(500));
    EXPECT_EQ(d.currentFrame, 71);
}

}  // namespace
