// VideoDecoder on real files made by ffmpeg: rates and counts, frame indices, decoding to the
// end and recovering by seeking, seek clamping, packed RGB rows and pixel colours, the
// FreeImage hand-over, and files it must refuse.
#include "video/video_decoder.h"

#include "core/image_io.h"
#include "tests/video/test_media.h"
#include "video/ffmpeg/local_input.h"
#include "tests/video/video_test_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testmedia::IndexedClip;
using videotest::Delivered;
using videotest::DeliveredToTheEnd;
using videotest::FramesFfprobeReads;
using videotest::IndexedClipOf;
using videotest::LogCatcher;
using videotest::MadeClip;
using videotest::MeanRgb;
using videotest::Range;
using videotest::Rgb;
using videotest::ShownIndex;
using videotest::ShownToTheEnd;
using videotest::TempDir;

// ---- Opening: rates, counts, picture size ------------------------------------------------

struct OpenCase {
    const char* name;
    IndexedClip clip;
    double fps;
    std::int64_t frameCount;
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderOpens : public testing::TestWithParam<OpenCase> {};

// Every clip opens with the container's rate and count, its first frame is index 0 and shows
// frame 0, and decoding runs through every frame in order to the end.
TEST_P(DecoderOpens, RateCountAndEveryFrameInOrder)
{
    const OpenCase& c = GetParam();
    const std::string path = MadeClip(c.clip);
    ASSERT_FALSE(path.empty());
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(path)) << log.All();
    EXPECT_TRUE(d.loaded);
    EXPECT_FALSE(d.atEnd);
    EXPECT_EQ(d.videoPath, path);
    EXPECT_NEAR(d.fps, c.fps, 1e-9);
    EXPECT_EQ(d.frameCount, c.frameCount);
    EXPECT_EQ(d.frameWidth, c.clip.width);
    EXPECT_EQ(d.frameHeight, c.clip.height);
    // Rows are packed without padding, also for odd widths.
    EXPECT_EQ(d.frameBuffer.size(), size_t(c.clip.width) * size_t(c.clip.height) * 3);
    EXPECT_EQ(d.currentFrame, 0);
    EXPECT_EQ(ShownIndex(d), 0);

    std::vector<std::int64_t> indices{d.currentFrame};
    std::vector<int> shown{ShownIndex(d)};
    while (d.DecodeOneFrame(false)) {
        indices.push_back(d.currentFrame);
        shown.push_back(ShownIndex(d));
    }
    EXPECT_TRUE(d.atEnd);
    ASSERT_EQ(indices.size(), size_t(c.clip.frames));
    for (int k = 0; k < c.clip.frames; ++k) {
        EXPECT_EQ(indices[size_t(k)], k) << "frame " << k;
        EXPECT_EQ(shown[size_t(k)], k) << "frame " << k;
    }
    EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
}

INSTANTIATE_TEST_SUITE_P(
    Containers, DecoderOpens,
    testing::Values(
        // MP4 states its frame count.
        OpenCase{"h264_mp4_25", IndexedClipOf("libx264", "mp4", "25", 64, 48, 30), 25.0, 30},
        OpenCase{"h264_mp4_30", IndexedClipOf("libx264", "mp4", "30", 64, 48, 36), 30.0, 36},
        OpenCase{"h264_mp4_2997", IndexedClipOf("libx264", "mp4", "30000/1001", 64, 48, 30), 30000.0 / 1001, 30},
        // Odd picture sizes (4:4:4 chroma, since 4:2:0 needs even sizes).
        OpenCase{"h264_mp4_odd", IndexedClipOf("libx264", "mp4", "25", 321, 241, 12, "yuv444p"), 25.0, 12},
        // Matroska states no count: it comes from the duration.
        OpenCase{"mpeg4_mkv_30", IndexedClipOf("mpeg4", "mkv", "30", 64, 48, 30), 30.0, 30},
        OpenCase{"mpeg4_avi_25", IndexedClipOf("mpeg4", "avi", "25", 66, 50, 25), 25.0, 25},
        OpenCase{"mjpeg_avi_2997", IndexedClipOf("mjpeg", "avi", "30000/1001", 321, 241, 20), 30000.0 / 1001, 20},
        OpenCase{"png_mkv_25", IndexedClipOf("png", "mkv", "25", 33, 17, 20), 25.0, 20}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// ---- Seeking -------------------------------------------------------------------------------

struct SeekCase {
    const char* name;
    IndexedClip clip;
    std::int64_t frameCount;  // what the file states (Matroska's duration counts from 0 s)
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderSeeks : public testing::TestWithParam<SeekCase> {};

// Seeks land on the asked frame (its index and its picture) in any order, across key frames,
// clamped to the first and last frame; the end of the stream is sticky until a seek.
TEST_P(DecoderSeeks, LandsOnTheFrameAndClamps)
{
    const IndexedClip& clip = GetParam().clip;
    const std::string path = MadeClip(clip);
    ASSERT_FALSE(path.empty());
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(path)) << log.All();
    const std::int64_t first = d.currentFrame;
    const std::int64_t last = first + clip.frames - 1;
    ASSERT_EQ(d.frameCount, GetParam().frameCount);

    struct Step {
        std::int64_t ask, expected;
    };
    const std::vector<Step> steps = {
        {first + 17, first + 17},  // forward across key frames (every 10th)
        {first + 3, first + 3},    // backward
        {first + 10, first + 10},  // a key frame itself
        {first + 9, first + 9},    // the frame before it
        {last, last},
        {first - 3, first},  // before the first frame
        {-3, first},
        {last + 10, last},  // past the end
        {first + 1, first + 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "seek to " << s.ask);
        ASSERT_TRUE(d.SeekToFrame(s.ask)) << log.All();
        EXPECT_EQ(d.currentFrame, s.expected);
        EXPECT_EQ(ShownIndex(d), s.expected - first);
        // The run-up from the key frame (in a transport stream, from wherever the demuxer
        // landed) is not lost.
        EXPECT_EQ(d.FramesLost(), 0) << log.All();
    }

    // Decode to the end; further calls stay at the end and keep the last frame.
    d.SeekToFrame(last - 1);
    EXPECT_TRUE(d.DecodeOneFrame(false));
    EXPECT_EQ(d.currentFrame, last);
    EXPECT_FALSE(d.DecodeOneFrame(false));
    EXPECT_TRUE(d.atEnd);
    EXPECT_FALSE(d.DecodeOneFrame(false));
    EXPECT_TRUE(d.atEnd);
    EXPECT_EQ(d.currentFrame, last);
    EXPECT_EQ(ShownIndex(d), last - first);

    // A seek back makes decoding work again.
    ASSERT_TRUE(d.SeekToFrame(first + 4));
    EXPECT_FALSE(d.atEnd);
    EXPECT_EQ(ShownIndex(d), 4);
    ASSERT_TRUE(d.DecodeOneFrame(false));
    EXPECT_EQ(d.currentFrame, first + 5);
    EXPECT_EQ(ShownIndex(d), 5);
    EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
}

IndexedClip WithStart(IndexedClip c, double seconds)
{
    c.startSeconds = seconds;
    return c;
}

IndexedClip WithGop(IndexedClip c, int gop)
{
    c.gop = gop;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, DecoderSeeks,
    testing::Values(SeekCase{"h264_mp4", IndexedClipOf("libx264", "mp4", "25", 64, 48, 30), 30},
                    SeekCase{"h264_mp4_2997", IndexedClipOf("libx264", "mp4", "30000/1001", 64, 48, 30), 30},
                    SeekCase{"mpeg4_mkv", IndexedClipOf("mpeg4", "mkv", "30", 64, 48, 30), 30},
                    SeekCase{"mpeg4_avi", IndexedClipOf("mpeg4", "avi", "25", 64, 48, 30), 30},
                    // Streams whose first timestamp is 2 s: indices start at 50 (at 25 fps).
                    SeekCase{"h264_mp4_start2s", WithStart(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30), 2.0), 30},
                    SeekCase{"h264_mkv_start2s", WithStart(IndexedClipOf("libx264", "mkv", "25", 64, 48, 30), 2.0), 80},
                    // MPEG transport streams (camcorder clips): the backward seek there stops on
                    // the last packet before the target, rarely a key frame. H.264 with B-frames
                    // and a key frame every 10 frames, MPEG-4 with B-frames, and H.264 with a
                    // single key frame for the whole clip.
                    SeekCase{"h264_ts", IndexedClipOf("libx264", "ts", "25", 64, 48, 30), 30},
                    SeekCase{"mpeg4_ts", IndexedClipOf("mpeg4", "ts", "25", 64, 48, 30), 30},
                    SeekCase{"h264_ts_one_key_frame", WithGop(IndexedClipOf("libx264", "ts", "25", 64, 48, 30), 1000),
                             30}),
    [](const testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

TEST(VideoDecoder, StreamStartingAtTwoSecondsShowsItsFirstFrameAsFifty)
{
    IndexedClip clip = WithStart(IndexedClipOf("libx264", "mkv", "25", 64, 48, 30), 2.0);
    const std::string path = MadeClip(clip);
    ASSERT_FALSE(path.empty());
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(path));
    EXPECT_EQ(d.currentFrame, 50);
    EXPECT_EQ(d.firstFrame, 50);
    EXPECT_EQ(ShownIndex(d), 0);
    // Stepping back from frame 60 shows frame 59, not the first frame.
    ASSERT_TRUE(d.SeekToFrame(60));
    ASSERT_TRUE(d.SeekToFrame(d.currentFrame - 1));
    EXPECT_EQ(d.currentFrame, 59);
    EXPECT_EQ(ShownIndex(d), 9);
}

// A raw H.264 stream carries no timestamps and no frame count: indices stay where they were,
// and a seek has no upper clamp.
TEST(VideoDecoder, FramesWithoutTimestampsKeepTheIndex)
{
    IndexedClip clip = IndexedClipOf("libx264", "h264", "25", 64, 48, 20);
    const std::string path = MadeClip(clip);
    ASSERT_FALSE(path.empty());
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(path)) << log.All();
    EXPECT_EQ(d.frameCount, 0);
    EXPECT_DOUBLE_EQ(d.fps, 25.0);
    EXPECT_EQ(d.currentFrame, 0);
    EXPECT_EQ(ShownIndex(d), 0);
    int decoded = 1;
    while (d.DecodeOneFrame(false)) {
        ++decoded;
        EXPECT_EQ(d.currentFrame, 0);
    }
    EXPECT_EQ(decoded, 20);
    EXPECT_EQ(ShownIndex(d), 19);
    EXPECT_TRUE(d.atEnd);

    // A raw stream has no index to seek in: the seek fails with a warning and the decoder
    // keeps its frame, its index and its end state.
    EXPECT_FALSE(d.SeekToFrame(5));
    EXPECT_TRUE(log.Has(wxLOG_Warning, "av_seek_frame failed.")) << log.All();
    EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
    EXPECT_TRUE(d.atEnd);
    EXPECT_EQ(ShownIndex(d), 19);
    EXPECT_EQ(d.currentFrame, 0);
    EXPECT_FALSE(d.DecodeOneFrame(false));
}

// ---- Pictures ------------------------------------------------------------------------------

// A picture with a known layout: top half red, bottom half blue, and a green column at the
// left edge, losslessly coded (PNG in Matroska) at an odd width.
std::string QuadrantClip(int width, int height)
{
    std::string error;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string path =
        testmedia::FfmpegMedia("layout-" + size, "mkv",
                               {"-f", "lavfi", "-i",
                                "color=c=black:s=" + size +
                                    ":r=25,format=rgb24,geq=r='if(lt(X,1),0,if(lt(Y,H/2),220,10))':g='if(lt(X,1),200,"
                                    "30)':b='if(lt(X,1),0,if(lt(Y,H/2),20,230))'",
                                "-frames:v", "3", "-c:v", "png", "-pix_fmt", "rgb24"},
                               &error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

TEST(VideoDecoder, FrameBufferIsTopRowFirstRgb)
{
    const std::string path = QuadrantClip(7, 6);
    ASSERT_FALSE(path.empty());
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(path));
    ASSERT_EQ(d.frameBuffer.size(), size_t(7 * 6 * 3));
    auto at = [&](int x, int y) {
        const size_t i = (size_t(y) * 7 + size_t(x)) * 3;
        return Rgb{d.frameBuffer[i], d.frameBuffer[i + 1], d.frameBuffer[i + 2]};
    };
    for (int y = 0; y < 6; ++y) {
        const Rgb left = at(0, y);
        EXPECT_EQ(left.r, 0);
        EXPECT_EQ(left.g, 200);
        EXPECT_EQ(left.b, 0);
        for (int x = 1; x < 7; ++x) {
            const Rgb c = at(x, y);
            EXPECT_EQ(c.r, y < 3 ? 220 : 10) << x << "," << y;
            EXPECT_EQ(c.g, 30);
            EXPECT_EQ(c.b, y < 3 ? 20 : 230);
        }
    }
}

// Picture sizes whose rows are no multiple of swscale's vector width (360 x 288 and 202 x 114
// are common camera and thumbnail sizes), in 4:2:0 and 4:4:4: every frame is converted whole,
// packed without gaps, with the right colour up to its last row and column. The conversion
// writes whole vectors past a row's last pixel; run under valgrind's memcheck this shows any
// write past the decoder's conversion buffer. The same sizes turned by a display matrix.
TEST(VideoDecoder, AwkwardPictureSizesConvertEveryFrameWhole)
{
    struct Case {
        int width, height;
        const char* pixelFormat;
    } cases[] = {
        {360, 288, "yuv420p"}, {202, 114, "yuv420p"}, {322, 242, "yuv420p"}, {6, 2, "yuv420p"},
        {361, 289, "yuv444p"}, {203, 115, "yuv444p"}, {17, 9, "yuv444p"},    {1, 1, "yuv444p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.pixelFormat);
        const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", c.width, c.height, 12, c.pixelFormat));
        ASSERT_FALSE(path.empty());
        LogCatcher log;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(path)) << log.All();
        int frames = 0;
        do {
            ASSERT_EQ(d.frameWidth, c.width);
            ASSERT_EQ(d.frameHeight, c.height);
            ASSERT_EQ(d.frameBuffer.size(), size_t(c.width) * size_t(c.height) * 3);
            // The frame's colour at the centre and in the last pixel of the last row.
            EXPECT_EQ(ShownIndex(d), frames);
            const Rgb corner = MeanRgb(d.frameBuffer, c.width, c.height, c.width - 1, c.height - 1, 0);
            EXPECT_EQ(testmedia::IndexFromColour(corner.r, corner.g, corner.b), frames) << "frame " << frames;
            ++frames;
        } while (d.DecodeOneFrame(false));
        EXPECT_EQ(frames, 12);
        EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
    }
    // Turned a quarter by the display matrix (as phones store videos): the converted picture,
    // read a word at a time, is copied into the shown size whole, to the last pixel.
    for (const Case& c : {cases[0], cases[4], cases[5]}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.pixelFormat << " turned");
        const std::string clip = MadeClip(IndexedClipOf("libx264", "mp4", "25", c.width, c.height, 12, c.pixelFormat));
        std::string error;
        const std::string turned = clip.empty() ? std::string() : testmedia::Rotated(clip, 90, &error);
        ASSERT_FALSE(turned.empty()) << error;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(turned));
        int frames = 0;
        do {
            ASSERT_EQ(d.frameWidth, c.height);
            ASSERT_EQ(d.frameHeight, c.width);
            ASSERT_EQ(d.frameBuffer.size(), size_t(c.width) * size_t(c.height) * 3);
            const Rgb corner = MeanRgb(d.frameBuffer, c.height, c.width, c.height - 1, c.width - 1, 0);
            EXPECT_EQ(testmedia::IndexFromColour(corner.r, corner.g, corner.b), frames) << "frame " << frames;
            ++frames;
        } while (d.DecodeOneFrame(false));
        EXPECT_EQ(frames, 12);
    }
    // The same on moving colour bars (frames with detail in every row), seeking back and forth.
    for (const auto& [width, height] : {std::pair{360, 288}, std::pair{202, 114}, std::pair{203, 115}}) {
        SCOPED_TRACE(testing::Message() << "testsrc2 " << width << "x" << height);
        std::string error;
        const std::string path = testmedia::MakeTestPattern(width, height, "25", 1.0, "libx264", "mp4", &error);
        ASSERT_FALSE(path.empty()) << error;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(path));
        int frames = 1;
        while (d.DecodeOneFrame(false))
            ++frames;
        EXPECT_EQ(frames, 25);
        ASSERT_TRUE(d.SeekToFrame(13));
        EXPECT_EQ(d.currentFrame, 13);
        EXPECT_EQ(d.frameBuffer.size(), size_t(width) * size_t(height) * 3);
    }
}

// GetFrameBitmap: 24-bit, FreeImage's bottom-up order, BGR bytes, rows padded to 4 bytes with
// zeros (a 3-pixel row: 9 bytes of pixels and 3 zero bytes).
TEST(VideoDecoder, FrameBitmapIsBottomUpBgrWithZeroPadding)
{
    for (const int width : {3, 7, 8}) {
        SCOPED_TRACE(width);
        const std::string path = QuadrantClip(width, 4);
        ASSERT_FALSE(path.empty());
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(path));
        const BitmapPtr bitmap = d.GetFrameBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(FreeImage_GetBPP(bitmap.get()), 24u);
        EXPECT_EQ(FreeImage_GetWidth(bitmap.get()), unsigned(width));
        EXPECT_EQ(FreeImage_GetHeight(bitmap.get()), 4u);
        const unsigned pitch = FreeImage_GetPitch(bitmap.get());
        EXPECT_EQ(pitch, unsigned((width * 24 + 31) / 32 * 4));
        for (unsigned scan = 0; scan < 4; ++scan) {
            const BYTE* line = FreeImage_GetScanLine(bitmap.get(), int(scan));
            const bool topHalf = scan >= 2;  // scanline 0 is the bottom row
            EXPECT_EQ(line[FI_RGBA_GREEN], 200);
            EXPECT_EQ(line[FI_RGBA_RED], 0);
            for (int x = 1; x < width; ++x) {
                EXPECT_EQ(line[3 * x + FI_RGBA_RED], topHalf ? 220 : 10) << "scanline " << scan << " x " << x;
                EXPECT_EQ(line[3 * x + FI_RGBA_GREEN], 30);
                EXPECT_EQ(line[3 * x + FI_RGBA_BLUE], topHalf ? 20 : 230);
            }
            for (unsigned pad = unsigned(width) * 3; pad < pitch; ++pad)
                EXPECT_EQ(line[pad], 0) << "padding";
        }
        d.CloseVideo();
        EXPECT_EQ(d.GetFrameBitmap(), nullptr);
    }
    VideoDecoder fresh;
    EXPECT_EQ(fresh.GetFrameBitmap(), nullptr);
}

// The first frame of the photograph clip is the whole photograph scaled to the clip's size.
TEST(VideoDecoder, PhotographClipFirstFrameMatchesThePhotograph)
{
    std::string error;
    const std::string path = testmedia::AstronautClip(false, &error);
    ASSERT_FALSE(path.empty()) << error;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(path));
    EXPECT_EQ(d.frameWidth, 384);
    EXPECT_EQ(d.frameHeight, 384);
    EXPECT_EQ(d.frameCount, 48);
    EXPECT_DOUBLE_EQ(d.fps, 25.0);

    InitFreeImage();
    FIBITMAP* photo = FreeImage_Load(FIF_PNG, testmedia::kAstronautPhoto);
    ASSERT_NE(photo, nullptr);
    FIBITMAP* photo24 = FreeImage_ConvertTo24Bits(photo);
    FIBITMAP* scaled = FreeImage_Rescale(photo24, 384, 384, FILTER_BILINEAR);
    ASSERT_NE(scaled, nullptr);
    // The mean absolute difference of a 384 x 384 frame's bytes from the scaled photograph's.
    const auto differenceFromPhoto = [scaled](FIBITMAP* frame) {
        double sum = 0.0;
        for (int y = 0; y < 384; ++y) {
            const BYTE* a = FreeImage_GetScanLine(scaled, y);
            const BYTE* b = FreeImage_GetScanLine(frame, y);
            for (int i = 0; i < 384 * 3; ++i)
                sum += std::abs(int(a[i]) - int(b[i]));
        }
        return sum / (384.0 * 384.0 * 3.0);
    };
    const BitmapPtr frame = d.GetFrameBitmap();
    ASSERT_NE(frame, nullptr);
    const double meanDifference = differenceFromPhoto(frame.get());
    EXPECT_LT(meanDifference, 8.0);
    // And a frame from the clip's other end is not the same picture (the zoom is visible).
    ASSERT_TRUE(d.SeekToFrame(47));
    const BitmapPtr zoomed = d.GetFrameBitmap();
    ASSERT_NE(zoomed, nullptr);
    EXPECT_GT(differenceFromPhoto(zoomed.get()), 2.0 * meanDifference);
    for (FIBITMAP* b : {photo, photo24, scaled})
        FreeImage_Unload(b);
}

// The photograph clips the tracking tests use: every frame decodes, in both containers.
TEST(VideoDecoder, PhotographClipsDecodeThroughInBothContainers)
{
    std::string error;
    const std::string clips[] = {testmedia::AstronautClip(false, &error), testmedia::AstronautClip(true, &error),
                                 testmedia::GraceHopperClip(&error)};
    for (const std::string& path : clips) {
        SCOPED_TRACE(path);
        ASSERT_FALSE(path.empty()) << error;
        LogCatcher log;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(path)) << log.All();
        EXPECT_DOUBLE_EQ(d.fps, 25.0);
        EXPECT_EQ(d.frameCount, 48);
        int frames = 1;
        std::int64_t previous = d.currentFrame;
        while (d.DecodeOneFrame(false)) {
            ++frames;
            EXPECT_EQ(d.currentFrame, previous + 1);
            previous = d.currentFrame;
            EXPECT_EQ(d.frameWidth, 384);
            EXPECT_EQ(d.frameHeight, 384);
        }
        EXPECT_EQ(frames, 48);
        EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
    }
}

// Writes the bytes of first and then of second to path (two transport streams joined, as
// when recordings are put end to end) and returns path.
std::string JoinedFile(const std::string& path, const std::string& first, const std::string& second)
{
    std::vector<unsigned char> bytes = videotest::ReadBytes(first);
    const std::vector<unsigned char> more = videotest::ReadBytes(second);
    bytes.insert(bytes.end(), more.begin(), more.end());
    videotest::WriteBytes(path, bytes);
    return path;
}

// A stream that changes picture size and pixel format part-way (two recordings joined): the
// converter and the frame buffer follow, and the colours stay right.
TEST(VideoDecoder, FollowsPictureSizeAndFormatChangesInsideAStream)
{
    std::string error;
    const std::string first = testmedia::FfmpegMedia("joined-a", "ts",
                                                     {"-f", "lavfi", "-i", "color=c=0xDC1E14:s=96x64:r=25", "-frames:v",
                                                      "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-qp", "0"},
                                                     &error);
    ASSERT_FALSE(first.empty()) << error;
    const std::string second =
        testmedia::FfmpegMedia("joined-b", "ts",
                               {"-f", "lavfi", "-i", "color=c=0x0A1EE6:s=47x33:r=25,format=yuv444p", "-frames:v", "10",
                                "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0", "-output_ts_offset", "0.4"},
                               &error);
    ASSERT_FALSE(second.empty()) << error;
    TempDir dir;
    const std::string joined = JoinedFile(dir.File("joined.ts"), first, second);
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(joined)) << log.All();
    int wide = 0, narrow = 0;
    do {
        ASSERT_EQ(d.frameBuffer.size(), size_t(d.frameWidth) * size_t(d.frameHeight) * 3);
        const Rgb c = MeanRgb(d.frameBuffer, d.frameWidth, d.frameHeight, d.frameWidth / 2, d.frameHeight / 2);
        if (d.frameWidth == 96 && d.frameHeight == 64) {
            ++wide;
            EXPECT_NEAR(c.r, 0xDC, 4);
            EXPECT_NEAR(c.b, 0x14, 4);
        } else {
            ASSERT_EQ(d.frameWidth, 47);
            ASSERT_EQ(d.frameHeight, 33);
            ++narrow;
            EXPECT_NEAR(c.r, 0x0A, 4);
            EXPECT_NEAR(c.b, 0xE6, 4);
            const BitmapPtr bitmap = d.GetFrameBitmap();
            ASSERT_NE(bitmap, nullptr);
            EXPECT_EQ(FreeImage_GetWidth(bitmap.get()), 47u);
        }
    } while (d.DecodeOneFrame(false));
    EXPECT_EQ(wide, 10);
    EXPECT_EQ(narrow, 10);
}

// Frames over kMaxVideoFramePixels: a stream that declares them is refused with a message that
// gives the size, an 8K stream right at the limit opens, and in a stream whose frames grow past
// the limit part-way and shrink again, the frames over it are skipped as undecodable and the
// frames after them play.
TEST(VideoDecoder, FramesOverTheSizeLimitAreRefused)
{
    ASSERT_EQ(kMaxVideoFramePixels, 8192LL * 4352);
    const auto solid = [](const std::string& stem, const std::string& colourAndSize, const char* frames,
                          const char* offset) {
        std::string error;
        const std::string path = testmedia::FfmpegMedia(stem, "ts",
                                                        {"-f", "lavfi", "-i", "color=c=" + colourAndSize + ":r=25",
                                                         "-frames:v", frames, "-c:v", "libx264", "-preset", "ultrafast",
                                                         "-pix_fmt", "yuv420p", "-output_ts_offset", offset},
                                                        &error);
        EXPECT_FALSE(path.empty()) << error;
        return path;
    };
    const std::string small = solid("limit-small", "0xDC1E14:s=96x64", "10", "0");
    const std::string atLimit = solid("limit-8k", "0x0A1EE6:s=8192x4352", "2", "0");
    const std::string overLimit = solid("limit-over", "0x0A1EE6:s=8208x4352", "2", "0.4");
    const std::string smallAgain = solid("limit-small-again", "0x14DC1E:s=96x64", "10", "0.48");
    ASSERT_FALSE(small.empty() || atLimit.empty() || overLimit.empty() || smallAgain.empty());

    {
        LogCatcher log;
        VideoDecoder d;
        EXPECT_FALSE(d.LoadVideo(overLimit));
        EXPECT_TRUE(log.Has(wxLOG_Error, "The video's frames are too large (8208 x 4352 pixels).")) << log.All();
        EXPECT_FALSE(d.loaded);
        EXPECT_TRUE(d.frameBuffer.empty());
    }
    {
        LogCatcher log;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(atLimit)) << log.All();
        EXPECT_EQ(d.frameWidth, 8192);
        EXPECT_EQ(d.frameHeight, 4352);
        const Rgb c = MeanRgb(d.frameBuffer, d.frameWidth, d.frameHeight, 4096, 2176);
        EXPECT_NEAR(c.b, 0xE6, 4);
    }
    // Ten small red frames, two over the limit, ten small green ones, in one stream.
    TempDir dir;
    const std::string grown = JoinedFile(dir.File("grows.ts"), small, overLimit);
    const std::string joined = JoinedFile(dir.File("grows-and-shrinks.ts"), grown, smallAgain);
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(joined)) << log.All();
    int red = 0, green = 0;
    do {
        ASSERT_EQ(d.frameWidth, 96);
        ASSERT_EQ(d.frameHeight, 64);
        ASSERT_EQ(d.frameBuffer.size(), size_t(96 * 64 * 3));
        const Rgb c = MeanRgb(d.frameBuffer, 96, 64, 48, 32);
        (c.r > c.g ? red : green)++;
        EXPECT_EQ(green > 0 ? c.g > c.r : true, true) << "a red frame after the green ones";
    } while (d.DecodeOneFrame(false));
    EXPECT_TRUE(d.atEnd);
    EXPECT_EQ(red, 10);
    EXPECT_EQ(green, 10);
    EXPECT_EQ(d.framesUndecodable, 2);
    EXPECT_EQ(d.FramesLost(), 2);
    EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
}

// ---- Videos that declare no length -----------------------------------------------------------

// The indexed clip of 96 frames in WebM as a browser's recorder writes it: no duration, no
// cues, no frame count (checked with ffprobe).
std::string LiveRecording()
{
    const std::string clip = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 96));
    std::string error;
    const std::string live = clip.empty() ? std::string() : testmedia::LiveWebm(clip, &error);
    EXPECT_FALSE(live.empty()) << error;
    std::string probed;
    testmedia::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=nb_frames,duration",
                           "-of", "compact", live},
                          &probed);
    EXPECT_EQ(probed, "stream|duration=N/A|nb_frames=N/A\nformat|duration=N/A\n") << live;
    return live;
}

// A WebM written live declares neither a frame count nor a duration: it opens and shows its
// first frame at once, with frameCount 0, while its packets are counted in the background; the
// counting thread says when it has the count (frameCountFound, on that thread), and the owner
// takes it on its own. Then seeking lands on the frame asked for (the file has no cues to seek
// by) and stops at the last frame. The count belongs to its video: the next one opened starts
// without it. A video that declares its length has it from the start.
TEST(VideoDecoder, FramesOfAVideoWithoutALengthAreCountedInTheBackground)
{
    const std::string live = LiveRecording();
    ASSERT_FALSE(live.empty());
    LogCatcher log;
    VideoDecoder d;
    std::atomic<int> found{0};
    std::atomic<bool> foundElsewhere{false};
    const std::thread::id owner = std::this_thread::get_id();
    d.frameCountFound = [&] {
        ++found;
        foundElsewhere = std::this_thread::get_id() != owner;
    };
    ASSERT_TRUE(d.LoadVideo(live)) << log.All();
    EXPECT_EQ(d.frameCount, 0);
    EXPECT_EQ(ShownIndex(d), 0);
    ASSERT_TRUE(d.WaitForFrameCount());
    EXPECT_EQ(d.frameCount, 96);
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(foundElsewhere);
    EXPECT_FALSE(d.TakeFrameCount()) << "taken once";

    struct Step {
        std::int64_t ask, expected;
    } steps[] = {{17, 17}, {3, 3}, {60, 60}, {59, 59}, {95, 95}, {-3, 0}, {120, 95}, {41, 41}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "seek to " << s.ask);
        ASSERT_TRUE(d.SeekToFrame(s.ask)) << log.All();
        EXPECT_EQ(d.currentFrame, s.expected);
        EXPECT_EQ(ShownIndex(d), s.expected);
        EXPECT_EQ(d.FramesLost(), 0);
    }
    while (d.DecodeOneFrame(false)) {}
    EXPECT_EQ(d.currentFrame, 95);
    EXPECT_EQ(d.FramesLost(), 0);
    EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();

    // Each video's count is its own. A raw H.264 stream declares no length either, but its
    // frames have no times to count by: opened after the counted WebM, and after a WebM closed
    // while it was counted, it has no count.
    const std::string raw = MadeClip(IndexedClipOf("libx264", "h264", "25", 64, 48, 20));
    ASSERT_TRUE(d.LoadVideo(raw));
    EXPECT_FALSE(d.TakeFrameCount());
    EXPECT_FALSE(d.WaitForFrameCount());
    EXPECT_EQ(d.frameCount, 0);
    for (const bool countFirst : {true, false}) {
        SCOPED_TRACE(countFirst ? "counted, then closed" : "closed while counting");
        found = 0;
        ASSERT_TRUE(d.LoadVideo(live));
        if (countFirst) {
            EXPECT_TRUE(d.WaitForFrameCount());
        }
        d.CloseVideo();
        const int afterClose = found;
        EXPECT_LE(afterClose, 1);
        EXPECT_FALSE(d.TakeFrameCount());
        ASSERT_TRUE(d.LoadVideo(raw));
        EXPECT_FALSE(d.TakeFrameCount());
        EXPECT_FALSE(d.WaitForFrameCount());
        EXPECT_EQ(d.frameCount, 0);
        EXPECT_EQ(found, afterClose) << "the closed video's count was still said";
    }

    // A video that declares its length has it at once; its frame table agrees.
    found = 0;
    const std::string mp4 = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_TRUE(d.LoadVideo(mp4));
    EXPECT_EQ(d.frameCount, 30);
    EXPECT_TRUE(d.WaitForFrameCount());
    EXPECT_EQ(d.frameCount, 30);
    EXPECT_EQ(found, 1);
}

// ---- Turned videos -------------------------------------------------------------------------

// A phone stores an upright video on its side with a turn in the stream's display matrix, which
// players apply. Lossless RGB clips (PNG in MOV, 48 x 32, so that a turn changes the size):
// turned a quarter either way and a half by ffmpeg's rotate tag, every frame decodes to the
// very picture the ffmpeg program shows, at the shown size, also after a seek and in the
// snapshot's bitmap. Matrices that also mirror (which the rotate tag cannot write) show the
// picture as ffmpeg's transpose and flip filters make it from the stored one.
TEST(VideoDecoder, TurnedVideosAreShownAsPlayersShowThem)
{
    std::string error;
    const std::string plain = testmedia::FfmpegMedia(
        "turn-plain", "mov",
        {"-f", "lavfi", "-i", "testsrc2=s=48x32:r=25", "-frames:v", "4", "-c:v", "png", "-pix_fmt", "rgb24"}, &error);
    ASSERT_FALSE(plain.empty()) << error;
    const auto matrixOf = [](double clockwise, bool mirrorX, bool mirrorY) {
        std::vector<std::int32_t> m(9);
        av_display_rotation_set(m.data(), clockwise);
        av_display_matrix_flip(m.data(), mirrorX, mirrorY);
        return m;
    };
    struct Case {
        std::string what;
        std::string path;
        std::vector<std::string> ffmpegArgs;  // how the ffmpeg program shows it
        bool sideways;
    };
    // What ffmpeg's rotate tag writes, and matrices that also mirror, with the filters that
    // make from the stored picture what is to be shown.
    const Case cases[] = {
        {"rotate=90", testmedia::Rotated(plain, 90, &error), {}, true},
        {"rotate=180", testmedia::Rotated(plain, 180, &error), {}, false},
        {"rotate=270", testmedia::Rotated(plain, 270, &error), {}, true},
        {"a quarter turn clockwise, mirrored",
         testmedia::WithMatrix(plain, matrixOf(90, true, false)),
         {"-noautorotate", "-vf", "transpose=cclock_flip"},
         true},
        {"three quarters, mirrored",
         testmedia::WithMatrix(plain, matrixOf(270, true, false)),
         {"-noautorotate", "-vf", "transpose=clock_flip"},
         true},
        {"mirrored left to right",
         testmedia::WithMatrix(plain, matrixOf(0, true, false)),
         {"-noautorotate", "-vf", "hflip"},
         false},
        {"mirrored top to bottom",
         testmedia::WithMatrix(plain, matrixOf(0, false, true)),
         {"-noautorotate", "-vf", "vflip"},
         false},
        {"as stored", plain, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.empty());
        const std::vector<std::uint8_t> shown = testmedia::FfmpegFirstFrameRgb(c.path, c.ffmpegArgs, &error);
        ASSERT_EQ(shown.size(), size_t(48 * 32 * 3)) << error;
        LogCatcher log;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(c.path)) << log.All();
        EXPECT_EQ(d.frameWidth, c.sideways ? 32 : 48);
        EXPECT_EQ(d.frameHeight, c.sideways ? 48 : 32);
        EXPECT_TRUE(d.frameBuffer == shown) << "the first frame is not the one ffmpeg shows";
        const BitmapPtr bitmap = d.GetFrameBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(bitmap.get()), unsigned(d.frameWidth));
        EXPECT_EQ(FreeImage_GetHeight(bitmap.get()), unsigned(d.frameHeight));
        // Every frame, after a seek too.
        int frames = 1;
        while (d.DecodeOneFrame(false)) {
            ++frames;
            EXPECT_EQ(d.frameBuffer.size(), size_t(48 * 32 * 3));
            EXPECT_EQ(d.frameWidth, c.sideways ? 32 : 48);
        }
        EXPECT_EQ(frames, 4);
        ASSERT_TRUE(d.SeekToFrame(0));
        EXPECT_TRUE(d.frameBuffer == shown);
        EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
    }
}

// A phone's video: H.264 in MP4 stored on its side (rotate=270, as portrait videos often are),
// shown upright at the shown size with the colours ffmpeg shows, however many decoding threads.
TEST(VideoDecoder, PhoneVideoStoredOnItsSideIsShownUpright)
{
    std::string error;
    const std::string plain = testmedia::MakeTestPattern(96, 64, "25", 1.0, "libx264", "mp4", &error);
    ASSERT_FALSE(plain.empty()) << error;
    const std::string sideways = testmedia::Rotated(plain, 270, &error);
    ASSERT_FALSE(sideways.empty()) << error;
    const std::vector<std::uint8_t> shown = testmedia::FfmpegFirstFrameRgb(sideways, {}, &error);
    ASSERT_EQ(shown.size(), size_t(96 * 64 * 3)) << error;
    for (const int threads : {1, 4}) {
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(sideways));
        EXPECT_EQ(d.frameWidth, 64);
        EXPECT_EQ(d.frameHeight, 96);
        ASSERT_EQ(d.frameBuffer.size(), shown.size());
        // ffmpeg turns the picture before its colour conversion, the decoder after: the same
        // picture up to the rounding of the chroma's upsampling.
        double difference = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            difference += std::abs(int(d.frameBuffer[i]) - int(shown[i]));
        EXPECT_LT(difference / double(shown.size()), 3.0);
        EXPECT_FALSE(d.orientation.IsIdentity());
    }
}

// ---- Damaged videos ------------------------------------------------------------------------

// A frame that does not decode is skipped and the video goes on: key frames that declare a size
// over the limit (VP8 in WebM), and an H.264 packet whose first bytes are broken (the frames
// referring to it are patched up by the decoder). Each lost frame is counted, for any number of
// decoding threads, and noted at info level with its number (a run lost together in one line),
// nothing at error level; seeking
// into and past the damage works and counts the lost frames from the frame asked for.
TEST(VideoDecoder, DamagedFramesAreSkippedAndCounted)
{
    std::string error;
    const std::string vp8 = testmedia::LaterKeyFramesOverTheSizeLimit(&error);
    ASSERT_FALSE(vp8.empty()) << error;
    const std::string h264 = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(h264.empty());
    const std::string broken = testmedia::DamagedMp4(h264, 15, 0, &error);
    ASSERT_FALSE(broken.empty()) << error;
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        {
            SCOPED_TRACE("VP8 key frames over the size limit");
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(vp8)) << log.All();
            EXPECT_EQ(d.frameCount, 26);
            std::vector<int> expected = Range(0, 9);
            const std::vector<int> after = Range(16, 25);
            expected.insert(expected.end(), after.begin(), after.end());
            EXPECT_EQ(ShownToTheEnd(d), expected);
            EXPECT_TRUE(d.atEnd);
            EXPECT_EQ(d.framesUndecodable, 6);
            EXPECT_EQ(d.FramesLost(), 6);
            EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
            // The run lost together is one line.
            EXPECT_EQ(log.Count(wxLOG_Info), 1u) << log.All();
            EXPECT_TRUE(log.Has(wxLOG_Info, "Frames 10 to 15 could not be decoded and are skipped.")) << log.All();

            // Seeks: into the damage (its key frame does not decode: the first frame that does
            // follows, and the frames from the one asked for to it are lost), past it, and back
            // before it; each seek counts what it meets anew.
            ASSERT_TRUE(d.SeekToFrame(12));
            EXPECT_EQ(d.currentFrame, 16);
            EXPECT_EQ(ShownIndex(d), 16);
            EXPECT_EQ(d.FramesLost(), 4);
            ASSERT_TRUE(d.SeekToFrame(20));
            EXPECT_EQ(ShownIndex(d), 20);
            EXPECT_EQ(d.FramesLost(), 0);
            ASSERT_TRUE(d.SeekToFrame(3));
            EXPECT_EQ(ShownIndex(d), 3);
            EXPECT_EQ(d.FramesLost(), 0);
            EXPECT_EQ(ShownToTheEnd(d).size(), 17u);
            EXPECT_EQ(d.FramesLost(), 6);
        }
        {
            SCOPED_TRACE("H.264 packet broken");
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(broken)) << log.All();
            EXPECT_EQ(d.frameCount, 30);
            const Delivered delivered = DeliveredToTheEnd(d);
            EXPECT_TRUE(d.atEnd);
            EXPECT_EQ(delivered.indices.size(), 29u);
            EXPECT_TRUE(std::is_sorted(delivered.indices.begin(), delivered.indices.end()));
            EXPECT_EQ(delivered.indices.back(), 29);
            EXPECT_EQ(d.FramesLost(), 1);
            EXPECT_EQ(log.Count(wxLOG_Info), 1u) << log.All();
            EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
        }
    }
}

// Lost frames are counted from the packets that give no frame, not from FFmpeg's error codes,
// which its frame threads drop for some thread counts (with 4 threads the error of packet 9 of
// these 12 never comes back). H.264 clips with a key frame every 12 frames and no B-frames,
// damaged at one packet or two (the last packet too, whose loss only the end of the decoder
// tells; after the damage at 44 the decoder gives nothing more of that key frame's group):
// for every number of decoding threads the frames ffprobe decodes arrive, every other one is
// counted lost as soon as a frame after it has arrived, and each is noted once.
TEST(VideoDecoder, LostFramesAreCountedTheSameForAnyThreadCount)
{
    struct Case {
        int frames;
        std::vector<int> damaged;
    } cases[] = {{12, {6}}, {12, {9}}, {12, {11}}, {48, {40}}, {48, {6, 44}}};
    for (const Case& c : cases) {
        const std::string clip = MadeClip(videotest::KeyFrameEvery12Clip(c.frames));
        ASSERT_FALSE(clip.empty());
        std::string error;
        const std::string damaged = testmedia::DamagedMp4(clip, c.damaged, &error);
        ASSERT_FALSE(damaged.empty()) << error;
        const long long decodable = FramesFfprobeReads(damaged);
        ASSERT_GT(decodable, 0);
        ASSERT_LE(decodable, c.frames - std::int64_t(c.damaged.size()));
        std::vector<std::int64_t> firstRun;
        for (const int threads : videotest::kDecoderThreadCounts) {
            SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.damaged.size() << " damaged from packet "
                                            << c.damaged[0] << ", " << threads << " decoding threads");
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(damaged)) << log.All();
            const Delivered delivered = DeliveredToTheEnd(d);
            EXPECT_TRUE(d.atEnd);
            ASSERT_EQ(std::int64_t(delivered.indices.size()), decodable);
            if (firstRun.empty())
                firstRun = delivered.indices;
            EXPECT_EQ(delivered.indices, firstRun);
            // Every frame that did not arrive is named once in the log, in order.
            std::vector<std::int64_t> missing;
            for (std::int64_t n = 0; n < c.frames; ++n) {
                if (std::count(delivered.indices.begin(), delivered.indices.end(), n) == 0)
                    missing.push_back(n);
            }
            EXPECT_EQ(videotest::FramesNamedLost(log.records()), missing) << log.All();
            for (const int lost : c.damaged)
                EXPECT_EQ(std::count(delivered.indices.begin(), delivered.indices.end(), lost), 0) << lost;
            // Frame k arrives with every frame before it that did not arrive counted.
            for (size_t i = 0; i < delivered.indices.size(); ++i) {
                EXPECT_EQ(delivered.lostSoFar[i], delivered.indices[i] - std::int64_t(i))
                    << "frame " << delivered.indices[i];
            }
            EXPECT_EQ(d.FramesLost(), c.frames - decodable);
        }
    }
}

// Videos that are whole lose no frame, for any number of decoding threads: codecs that reorder
// frames (B-frames, pyramids, alternate reference frames), containers without presentation
// times (AVI with B-frames, a raw H.264 stream), an MP4 cut by an edit list (its first packets
// are decoded only as references), timestamps that wander (variable frame rate, an AVI with
// dropped frames, Matroska and WebM of variable rate with one duration for every frame).
// Every frame ffprobe counts arrives, and nothing is counted lost on the way.
TEST(VideoDecoder, WholeVideosLoseNoFrameWithAnyThreadCount)
{
    const std::vector<std::string> pattern = {"-f", "lavfi", "-i", "testsrc2=s=96x64:r=25", "-frames:v", "40"};
    const auto clip = [&](const std::string& stem, const std::string& container, std::vector<std::string> codec) {
        std::vector<std::string> args = pattern;
        args.insert(args.end(), codec.begin(), codec.end());
        std::string error;
        const std::string path = testmedia::FfmpegMedia("whole-" + stem, container, args, &error);
        EXPECT_FALSE(path.empty()) << error;
        return path;
    };
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-bf", "3", "-g", "12", "-pix_fmt", "yuv420p"};
    // Steps of one, two and three frames in turn.
    const std::string uneven = "setpts='if(eq(N\\,0)\\,0\\,PREV_OUTPTS+(1+mod(N\\,3))/25/TB)'";
    std::vector<std::string> clips = {
        clip("h264", "mp4", h264),
        clip("h264", "ts", h264),
        clip("h264", "avi", h264),
        clip("h264", "h264", h264),
        clip("mpeg4", "avi", {"-c:v", "mpeg4", "-bf", "2", "-g", "12"}),
        clip("mpeg2", "mpg", {"-c:v", "mpeg2video", "-bf", "2", "-g", "12"}),
        clip("hevc", "mp4", {"-c:v", "libx265", "-x265-params", "log-level=none:bframes=4", "-g", "12"}),
        clip("vp8", "webm", {"-c:v", "libvpx", "-auto-alt-ref", "1", "-lag-in-frames", "16", "-b:v", "300k"}),
        clip("vp9", "webm", {"-c:v", "libvpx-vp9", "-auto-alt-ref", "1", "-lag-in-frames", "16", "-b:v", "300k"}),
        clip("vfr", "mp4",
             {"-vf", "setpts='(N+0.3*sin(N))/25/TB'", "-fps_mode", "vfr", "-c:v", "libx264", "-bf", "3", "-pix_fmt",
              "yuv420p"}),
        clip("dropped", "avi", {"-vf", "select='not(eq(mod(n\\,7)\\,3))'", "-fps_mode", "vfr", "-c:v", "mpeg4"}),
        clip("h264", "mkv", h264),
        // Variable rate in Matroska, which stores no duration for each frame: the one duration
        // of the track does not explain the uneven steps, and must not make them losses.
        clip("vfr", "mkv", {"-vf", uneven, "-fps_mode", "vfr", "-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"}),
        clip("vfr", "webm", {"-vf", uneven, "-fps_mode", "vfr", "-c:v", "libvpx", "-b:v", "300k"}),
    };
    std::string error;
    const std::string edited =
        testmedia::FfmpegMedia("whole-edited", "mp4", {"-ss", "0.5", "-i", clips[0], "-c", "copy"}, &error);
    ASSERT_FALSE(edited.empty()) << error;
    clips.push_back(edited);
    for (const std::string& path : clips) {
        ASSERT_FALSE(path.empty());
        const long long frames = FramesFfprobeReads(path);
        ASSERT_GT(frames, 20) << path;
        for (const int threads : videotest::kDecoderThreadCounts) {
            SCOPED_TRACE(testing::Message() << path << ", " << threads << " decoding threads");
            LogCatcher log;
            VideoDecoder d;
            d.decoderThreads = threads;
            ASSERT_TRUE(d.LoadVideo(path)) << log.All();
            const Delivered delivered = DeliveredToTheEnd(d);
            EXPECT_EQ(std::int64_t(delivered.indices.size()), frames);
            EXPECT_EQ(std::count(delivered.lostSoFar.begin(), delivered.lostSoFar.end(), 0),
                      std::int64_t(delivered.lostSoFar.size()));
            EXPECT_EQ(d.FramesLost(), 0);
            EXPECT_EQ(log.Count(wxLOG_Info), 0u) << log.All();
        }
    }
}

// 16 bytes put into an MP4 file: every packet after them starts where the index does not say,
// so no frame after that point decodes. The frames before it play, every later one is counted
// as lost, for any number of decoding threads, and the video ends normally, not at the first
// failure.
TEST(VideoDecoder, BytesInsertedIntoAnMp4LoseTheRestOfTheVideo)
{
    const std::string h264 = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(h264.empty());
    std::string error;
    const std::string damaged = testmedia::DamagedMp4(h264, 12, 16, &error);
    ASSERT_FALSE(damaged.empty()) << error;
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        LogCatcher log;
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(damaged)) << log.All();
        const std::vector<int> shown = ShownToTheEnd(d);
        EXPECT_TRUE(d.atEnd);
        // Packets are stored in decoding order (B-frames later than the frames they refer to),
        // so the frames before the damage are frames 0 to 9 or so, in order.
        ASSERT_GE(shown.size(), 8u);
        ASSERT_LE(shown.size(), 12u);
        EXPECT_EQ(shown, Range(0, int(shown.size()) - 1));
        EXPECT_EQ(d.FramesLost(), 30 - std::int64_t(shown.size()));
        EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
        // Nothing to show after the damage: a seek there shows the last frame before it.
        ASSERT_TRUE(d.SeekToFrame(20));
        EXPECT_EQ(ShownIndex(d), shown.back());
    }
}

// A video whose reading stops early: the header of an MPEG-4 AVI declares its 100 frames, but
// with its index damaged FFmpeg reads one packet and then stops, the file's bytes going on; an
// AVI cut short after its header and a few frames. The frames that never came count as lost,
// again when read again after a seek; the reading's end is noted, as a stop or as a cut.
TEST(VideoDecoder, FramesThatReadingNeverReachesAreLost)
{
    const std::string avi = MadeClip(IndexedClipOf("mpeg4", "avi", "25", 64, 48, 100));
    ASSERT_FALSE(avi.empty());
    std::string error;
    const std::string badIndex = testmedia::AviWithDamagedIndex(avi, &error);
    ASSERT_FALSE(badIndex.empty()) << error;
    // The header, the first frames and a part of the next: the positions of its packets.
    const std::vector<long long> packets = testmedia::VideoPacketPositions(avi, &error);
    ASSERT_GT(packets.size(), 10u) << error;
    const std::string cut = testmedia::CutShort(avi, packets[5] + 20, &error);
    ASSERT_FALSE(cut.empty()) << error;
    struct Case {
        std::string path;
        int framesShown;
        bool stoppedInside;
    } cases[] = {{badIndex, 1, true}, {cut, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCatcher log;
        VideoDecoder d;
        ASSERT_TRUE(d.LoadVideo(c.path)) << log.All();
        EXPECT_EQ(d.frameCount, 100);
        const Delivered delivered = DeliveredToTheEnd(d);
        EXPECT_TRUE(d.atEnd);
        ASSERT_GE(delivered.indices.size(), size_t(c.framesShown));
        ASSERT_LE(delivered.indices.size(), size_t(c.framesShown) + 1);  // a cut packet may decode in part
        EXPECT_EQ(delivered.indices.back(), std::int64_t(delivered.indices.size()) - 1);
        EXPECT_EQ(d.FramesLost(), 100 - std::int64_t(delivered.indices.size()));
        // The frames after the last packet read (the cut packet itself does not decode).
        EXPECT_GE(d.framesNeverRead, 100 - c.framesShown - 1);
        EXPECT_TRUE(d.endsEarly);
        EXPECT_FALSE(d.unreadUncounted);
        EXPECT_EQ(d.stoppedInside, c.stoppedInside);
        // The frames after the last one read, named from it.
        const std::string lastRead = std::to_string(100 - d.framesNeverRead - 1);
        EXPECT_TRUE(log.Has(wxLOG_Info,
                            (c.stoppedInside
                                 ? "Reading the video stopped after frame " + lastRead + ", before the end of its file"
                                 : "The video's file ends early, after frame " + lastRead) +
                                ": the " + std::to_string(d.framesNeverRead) + " frames after it are lost."))
            << log.All();
        EXPECT_EQ(log.Count(wxLOG_Error), 0u) << log.All();
        // Read again from the start: the same count.
        const std::int64_t lost = d.FramesLost();
        ASSERT_TRUE(d.SeekToFrame(0)) << log.All();
        DeliveredToTheEnd(d);
        EXPECT_EQ(d.FramesLost(), lost);
    }
    // The whole file loses nothing.
    VideoDecoder whole;
    ASSERT_TRUE(whole.LoadVideo(avi));
    EXPECT_EQ(DeliveredToTheEnd(whole).indices.size(), 100u);
    EXPECT_EQ(whole.FramesLost(), 0);
}

// ---- Hooks and the tracking loop's use -----------------------------------------------------

TEST(VideoDecoder, ShowsOnlyWhenAskedAndStopsOnClose)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    VideoDecoder d;
    int shown = 0, stopped = 0;
    std::vector<std::int64_t> shownIndices;
    d.showFrame = [&] {
        ++shown;
        shownIndices.push_back(d.currentFrame);
    };
    d.stop = [&] { ++stopped; };
    ASSERT_TRUE(d.LoadVideo(path));
    EXPECT_EQ(stopped, 1);  // LoadVideo closes the previous video first
    EXPECT_EQ(shown, 0);    // the owner shows the first frame itself
    EXPECT_TRUE(d.DecodeOneFrame(false));
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(d.DecodeOneFrame(true));
    EXPECT_EQ(shown, 1);
    // A seek decodes the frames on the way without showing them, then shows the target.
    ASSERT_TRUE(d.SeekToFrame(25));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(shownIndices.back(), 25);
    d.CloseVideo();
    EXPECT_EQ(stopped, 2);
    EXPECT_FALSE(d.loaded);
    EXPECT_EQ(d.currentFrame, 0);
    EXPECT_EQ(d.frameCount, 0);
    EXPECT_TRUE(d.frameBuffer.empty());
    EXPECT_DOUBLE_EQ(d.fps, 25.0);  // kept until the next video
    EXPECT_FALSE(d.DecodeOneFrame(true));
    EXPECT_FALSE(d.SeekToFrame(3));
    EXPECT_FALSE(d.DecodeToFrame(3));
}

// The tracking export's loop: from the shown frame, decode with show on until the end; each
// frame is taken as a bitmap once.
TEST(VideoDecoder, TrackingLoopVisitsEveryFrameFromTheCurrentOne)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "30", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(path));
    ASSERT_TRUE(d.SeekToFrame(10));
    int stopped = 0, shown = 0;
    d.stop = [&] { ++stopped; };
    d.showFrame = [&] { ++shown; };
    const int first = int(d.currentFrame);
    std::vector<int> numbers;
    int counter = first;
    for (;;) {
        BitmapPtr bitmap = d.GetFrameBitmap();
        ASSERT_NE(bitmap, nullptr);
        numbers.push_back(counter);
        EXPECT_EQ(ShownIndex(d), counter);
        bitmap.reset();
        d.Stop();
        const bool more = d.loaded && !d.atEnd && d.DecodeOneFrame(true);
        ++counter;
        if (!more)
            break;
    }
    ASSERT_EQ(numbers.size(), 20u);
    EXPECT_EQ(numbers.front(), 10);
    EXPECT_EQ(numbers.back(), 29);
    EXPECT_TRUE(d.atEnd);
    EXPECT_EQ(stopped, 20);
    EXPECT_EQ(shown, 19);  // every frame after the first one was shown as it was decoded
    // Stopping keeps the frame and the index.
    EXPECT_EQ(d.currentFrame, 29);
    EXPECT_EQ(ShownIndex(d), 29);
}

// ---- Files it must refuse, and damaged files -------------------------------------------------

TEST(VideoDecoder, RefusesWhatIsNotAVideoWithTheRightMessage)
{
    TempDir dir;
    const std::string text = dir.File("notes.mp4");
    videotest::WriteText(text, "This is a text file, not a video.\n");
    const std::string empty = dir.File("empty.mp4");
    videotest::WriteText(empty, "");
    std::string error;
    const std::string audio = testmedia::MakeAudioOnly(&error);
    ASSERT_FALSE(audio.empty()) << error;

    // The message names the file and FFmpeg's reason.
    const auto openFailed = [](const std::string& path, const std::string& reason) {
        return "avformat_open_input failed: \"" + path + "\": " + reason + ".";
    };
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.File("missing.mp4"), openFailed(dir.File("missing.mp4"), "No such file or directory")},
        {dir.Path().string(), openFailed(dir.Path().string(), "Is a directory")},
        {text, openFailed(text, "Invalid data found when processing input")},
        {empty, openFailed(empty, "Invalid data found when processing input")},
        {audio, "No decodable video stream found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCatcher log;
        VideoDecoder d;
        int stopped = 0;
        d.stop = [&] { ++stopped; };
        EXPECT_FALSE(d.LoadVideo(c.path));
        EXPECT_TRUE(log.Has(wxLOG_Error, c.message)) << log.All();
        EXPECT_FALSE(d.loaded);
        EXPECT_EQ(d.streamIndex, -1);
        EXPECT_TRUE(d.frameBuffer.empty());
        EXPECT_EQ(d.GetFrameBitmap(), nullptr);
        EXPECT_FALSE(d.DecodeOneFrame(false));
        EXPECT_FALSE(d.SeekToFrame(0));
    }
}

// A failed open closes the video that was open before.
TEST(VideoDecoder, FailedLoadLeavesTheDecoderClosed)
{
    const std::string path = MadeClip(IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(path.empty());
    TempDir dir;
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(path));
    EXPECT_FALSE(d.LoadVideo(dir.File("missing.mkv")));
    EXPECT_FALSE(d.loaded);
    EXPECT_TRUE(d.frameBuffer.empty());
    EXPECT_FALSE(d.DecodeOneFrame(false));
    // And the decoder opens the next file normally.
    ASSERT_TRUE(d.LoadVideo(path));
    EXPECT_EQ(ShownIndex(d), 0);
}

// Files cut short: an MP4 whose index sits at the end cannot be opened; a Matroska file and an
// MP4 with its index in front decode what is there and then end. Cut at many places.
TEST(VideoDecoder, TruncatedFilesFailOrEndCleanly)
{
    std::string error;
    IndexedClip tail = IndexedClipOf("libx264", "mp4", "25", 64, 48, 30);
    IndexedClip mkv = IndexedClipOf("mpeg4", "mkv", "25", 64, 48, 30);
    const std::string tailPath = MadeClip(tail);
    const std::string mkvPath = MadeClip(mkv);
    const std::string frontPath =
        testmedia::FfmpegMedia("faststart", "mp4", {"-i", tailPath, "-c", "copy", "-movflags", "+faststart"}, &error);
    ASSERT_FALSE(frontPath.empty()) << error;
    TempDir dir;
    for (const std::string& source : {tailPath, mkvPath, frontPath}) {
        const std::vector<unsigned char> whole = videotest::ReadBytes(source);
        ASSERT_GT(whole.size(), 1000u);
        for (const double keep : {0.02, 0.1, 0.35, 0.6, 0.9, 0.995}) {
            SCOPED_TRACE(testing::Message() << source << " cut at " << keep);
            const std::string cut = dir.File("cut" + source.substr(source.rfind('.')));
            videotest::WriteBytes(cut,
                                  std::vector<unsigned char>(whole.begin(), whole.begin() + long(whole.size() * keep)));
            LogCatcher log;
            VideoDecoder d;
            if (!d.LoadVideo(cut)) {
                EXPECT_GE(log.Count(wxLOG_Error), 1u);
                EXPECT_FALSE(d.loaded);
                continue;
            }
            int frames = d.frameBuffer.empty() ? 0 : 1;
            while (d.DecodeOneFrame(false)) {
                ++frames;
                ASSERT_LE(frames, 30);
                EXPECT_EQ(d.frameBuffer.size(), size_t(64 * 48 * 3));
            }
            // Frames that do not decode are skipped: the loop ends at the end of the video.
            EXPECT_TRUE(d.atEnd);
            EXPECT_LE(frames, 30);
            // With the index in front the file tells how many frames it should hold: the ones
            // cut off count as lost (the last packet, cut in two, as decoded or lost).
            if (source == frontPath) {
                EXPECT_EQ(frames + d.FramesLost(), 30) << frames << " + " << d.FramesLost();
            }
            if (d.frameBuffer.empty()) {
                EXPECT_EQ(d.GetFrameBitmap(), nullptr);
            } else {
                EXPECT_NE(d.GetFrameBitmap(), nullptr);
            }
            // Seeking in what is left does not crash either.
            d.SeekToFrame(5);
        }
    }
}

// A file whose first frame cannot be decoded still opens; there is no frame to hand out.
TEST(VideoDecoder, UndecodableFirstFrameStillOpens)
{
    const std::string path = QuadrantClip(16, 8);
    ASSERT_FALSE(path.empty());
    std::vector<unsigned char> bytes = videotest::ReadBytes(path);
    // Break every PNG picture's header chunk (the bytes after each signature).
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    int broken = 0;
    for (size_t i = 0; i + 40 < bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], signature, sizeof signature) == 0) {
            for (size_t k = 8; k < 33; ++k)
                bytes[i + k] = 0xEE;
            ++broken;
        }
    }
    ASSERT_EQ(broken, 3);
    TempDir dir;
    const std::string damaged = dir.File("damaged.mkv");
    videotest::WriteBytes(damaged, bytes);
    LogCatcher log;
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(damaged)) << log.All();
    EXPECT_TRUE(d.loaded);
    EXPECT_TRUE(d.frameBuffer.empty());
    EXPECT_EQ(d.currentFrame, 0);
    EXPECT_EQ(d.GetFrameBitmap(), nullptr);
    // No frame anywhere in the file: decoding ends without one.
    EXPECT_FALSE(d.DecodeOneFrame(true));
    EXPECT_TRUE(d.atEnd);
    EXPECT_TRUE(d.frameBuffer.empty());
    // Nor does a seek find one, from anywhere: it says so.
    EXPECT_FALSE(d.SeekToFrame(1));
    EXPECT_FALSE(d.SeekToFrame(0));
    EXPECT_TRUE(d.frameBuffer.empty());
}

// Playlists and references to other files or addresses are refused; the segment they name
// opens when given directly.
TEST(VideoDecoder, RefusesPlaylistsThatNameOtherFilesOrAddresses)
{
    std::string error;
    const std::string segment = testmedia::FfmpegMedia(
        "segment", "ts",
        {"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25", "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
        &error);
    ASSERT_FALSE(segment.empty()) << error;
    TempDir dir;
    const std::string local = dir.File("part.ts");
    videotest::WriteBytes(local, videotest::ReadBytes(segment));
    {
        VideoDecoder direct;
        ASSERT_TRUE(direct.LoadVideo(local));
    }
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"local.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\npart.ts\n#EXT-X-ENDLIST\n"},
        {"absolute.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\n" + local + "\n#EXT-X-ENDLIST\n"},
        {"remote.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\nhttp://127.0.0.1:9/part.ts\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile part.ts\n"},
        {"list.mp4", "ffconcat version 1.0\nfile part.ts\n"},  // a playlist named as a video
        {"remote.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 5004 RTP/AVP 96\n"
                       "a=rtpmap:96 H264/90000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        videotest::WriteText(path, c.text);
        LogCatcher log;
        VideoDecoder d;
        EXPECT_FALSE(d.LoadVideo(path));
        EXPECT_FALSE(d.loaded);
        EXPECT_GE(log.Count(wxLOG_Error), 1u);
    }
    // A path that looks like a protocol is only ever a file name.
    for (const std::string& name :
         {std::string("concat:") + local + "|" + local, std::string("http://127.0.0.1:9/x.mp4"),
          std::string("subfile,,start,0,end,0,,:") + local}) {
        SCOPED_TRACE(name);
        LogCatcher log;
        VideoDecoder d;
        EXPECT_FALSE(d.LoadVideo(name));
        EXPECT_TRUE(log.Has(wxLOG_Error, "avformat_open_input failed: \"" + name + "\": No such file or directory."))
            << log.All();
    }
}

// The demuxers that follow names inside a file are not on the list; ordinary containers are.
TEST(VideoDecoder, AllowedDemuxersLeaveOutPlaylistsAndReferences)
{
    const std::string list = "," + AllowedDemuxers() + ",";
    for (const char* refused : {"concat", "hls", "dash", "imf", "image2", "sdp", "rtsp", "rtp", "vobsub"}) {
        EXPECT_EQ(list.find(std::string(",") + refused + ","), std::string::npos) << refused;
    }
    for (const char* allowed : {"mov", "mp4", "matroska", "avi", "mpegts", "h264", "mjpeg"}) {
        EXPECT_NE(list.find(std::string(",") + allowed + ","), std::string::npos) << allowed;
    }
}

// File names with spaces and non-ASCII letters open (UTF-8 paths).
TEST(VideoDecoder, OpensUtf8PathsWithSpaces)
{
    const std::string path = MadeClip(IndexedClipOf("mpeg4", "avi", "25", 64, 48, 10));
    ASSERT_FALSE(path.empty());
    TempDir dir;
    const std::string named = dir.File("Aufnahme Größe #1 %d.avi");
    videotest::WriteBytes(named, videotest::ReadBytes(path));
    VideoDecoder d;
    ASSERT_TRUE(d.LoadVideo(named));
    EXPECT_EQ(d.frameCount, 10);
    EXPECT_EQ(ShownIndex(d), 0);
}

}  // namespace
