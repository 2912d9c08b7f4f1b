// The failures of the video decoder and of the photograph loader travel through the log sink
// (core/log.h): with a sink set they reach it with their texts, levels and function names
// and nothing reaches the wx log; without one they reach the wx log as the user always saw
// them. While the tracking export reads ahead on its second thread, the decoder's messages
// still arrive on the calling thread, at the decoder's own sink.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/source_image.h"
#include "face/video_pipeline.h"
#include "tests/support/recording_ui.h"
#include "tests/commands/track_support.h"
#include "tests/video/reference_media.h"
#include "tests/video/video_test_support.h"
#include "video/video_decoder.h"
#include "commands/track_video.h"

namespace {

using videotest::LogCatcher;
using videotest::TempDir;

struct Expected {
    wxLogLevel level;
    std::string function;
    std::string text;
};

std::string Describe(const std::vector<LogRecord>& records)
{
    std::string all;
    for (const LogRecord& r : records)
        all += std::to_string(r.level) + " " + r.function + ": " + r.text + "\n";
    return all;
}

// A PNG-coded Matroska clip of `frames` 64 x 48 frames whose frame `broken` (counted from 0)
// has a damaged header chunk; -1 leaves every frame whole.
std::string PngClip(TempDir& dir, int frames, int broken)
{
    std::string error;
    const std::string path = testmedia::FfmpegMedia(
        "png-" + std::to_string(frames), "mkv",
        {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-frames:v", std::to_string(frames), "-c:v", "png"}, &error);
    EXPECT_FALSE(path.empty()) << error;
    if (path.empty() || broken < 0)
        return path;
    std::vector<unsigned char> bytes = videotest::ReadBytes(path);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    int seen = 0;
    for (size_t i = 0; i + 40 < bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], signature, sizeof signature) == 0 && seen++ == broken) {
            for (size_t k = 8; k < 33; ++k)
                bytes[i + k] = 0xEE;
        }
    }
    EXPECT_EQ(seen, frames);
    const std::string damaged = dir.File("damaged.mkv");
    videotest::WriteBytes(damaged, bytes);
    return damaged;
}

// Each failure, three ways: with a default sink set (it takes the records, the wx log stays
// empty), for the decoder also with the decoder's own sink (it alone takes them), and with no
// sink at all (the wx log shows the same texts at the same levels).
TEST(LibraryMessages, DecoderAndPhotographFailuresReachTheSinkWithTextLevelAndFunction)
{
    TempDir dir;
    const std::string notes = dir.File("notes.mp4");
    videotest::WriteText(notes, "This is a text file, not a video.\n");
    const std::string playlist = dir.File("list.m3u8");
    videotest::WriteText(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\npart.ts\n#EXT-X-ENDLIST\n");
    std::string error;
    const std::string audio = testmedia::MakeAudioOnly(&error);
    ASSERT_FALSE(audio.empty()) << error;
    const std::string text = dir.File("notes.jpg");
    videotest::WriteText(text, "This is a text file, not a photograph.\n");
    const std::string missingPhoto = dir.File("gone.png");

    // The open failure names the file and FFmpeg's reason.
    const auto openFailed = [](const std::string& path, const std::string& reason) {
        return "avformat_open_input failed: \"" + path + "\": " + reason + ".";
    };
    struct Case {
        const char* name;
        bool video;  // VideoDecoder::LoadVideo, else SourceImage::LoadFile
        std::string path;
        std::vector<Expected> expected;
    } cases[] = {
        {"missing video",
         true,
         dir.File("missing.mp4"),
         {{wxLOG_Error, "VideoDecoder::LoadVideo", openFailed(dir.File("missing.mp4"), "No such file or directory")}}},
        {"text named as a video",
         true,
         notes,
         {{wxLOG_Error, "VideoDecoder::LoadVideo", openFailed(notes, "Invalid data found when processing input")}}},
        {"audio only", true, audio, {{wxLOG_Error, "VideoDecoder::LoadVideo", "No decodable video stream found."}}},
        {"playlist",
         true,
         playlist,
         {{wxLOG_Error, "OpenLocalInput",
           "\"" + playlist +
               "\" is a playlist or reference file (hls) that names other files or addresses; only single video "
               "files are opened."},
          {wxLOG_Error, "VideoDecoder::LoadVideo", openFailed(playlist, "Operation not permitted")}}},
        {"missing photograph",
         false,
         missingPhoto,
         {{wxLOG_Error, "SourceImage::LoadFile", "can't open file '" + missingPhoto + "'"}}},
        {"folder as a photograph",
         false,
         dir.Path().string(),
         {{wxLOG_Error, "SourceImage::LoadFile", "can't open file '" + dir.Path().string() + "'"}}},
        {"text named as a photograph",
         false,
         text,
         {{wxLOG_Error, "SourceImage::LoadFile", "can't read '" + text + "': not an image file of a known type"}}},
    };
    enum class Way { DefaultSink, DecoderSink, WxLog };
    for (const Case& c : cases) {
        for (const Way way : {Way::DefaultSink, Way::DecoderSink, Way::WxLog}) {
            if (way == Way::DecoderSink && !c.video)
                continue;
            SCOPED_TRACE(testing::Message() << c.name << ", way " << static_cast<int>(way));
            LogCatcher wx;
            std::vector<LogRecord> atDefault, atDecoder;
            std::unique_ptr<ScopedLogSink> scoped;
            if (way != Way::WxLog)
                scoped = std::make_unique<ScopedLogSink>([&](const LogRecord& r) { atDefault.push_back(r); });
            if (c.video) {
                VideoDecoder d;
                if (way == Way::DecoderSink)
                    d.log = [&](const LogRecord& r) { atDecoder.push_back(r); };
                EXPECT_FALSE(d.LoadVideo(c.path));
                EXPECT_FALSE(d.loaded);
            } else {
                SourceImage record;
                record.LoadFile(c.path, -1, -1);
                EXPECT_EQ(record.loaded, 0);
                EXPECT_EQ(record.source, nullptr);
            }
            scoped.reset();

            if (way == Way::WxLog) {
                ASSERT_EQ(wx.records().size(), c.expected.size()) << wx.All();
                for (size_t i = 0; i < c.expected.size(); ++i) {
                    EXPECT_EQ(wx.records()[i].level, c.expected[i].level);
                    EXPECT_EQ(wx.records()[i].text, c.expected[i].text);
                }
                continue;
            }
            EXPECT_TRUE(wx.records().empty()) << wx.All();
            const std::vector<LogRecord>& got = way == Way::DecoderSink ? atDecoder : atDefault;
            const std::vector<LogRecord>& other = way == Way::DecoderSink ? atDefault : atDecoder;
            EXPECT_TRUE(other.empty()) << Describe(other);
            ASSERT_EQ(got.size(), c.expected.size()) << Describe(got);
            for (size_t i = 0; i < c.expected.size(); ++i) {
                EXPECT_EQ(got[i].level, c.expected[i].level) << i;
                EXPECT_EQ(got[i].function, c.expected[i].function) << i;
                EXPECT_EQ(got[i].text, c.expected[i].text) << i;
                EXPECT_EQ(got[i].kind, LogKind::Message) << i;
            }
        }
    }
}

// A frame that cannot be decoded while the tracking export reads ahead: the decoder's note that
// it skipped the frame reaches the decoder's own sink on the calling thread, after the frame
// before it was shown, and the frames after it follow; neither the default sink, the wx log
// nor the export's own sink hears of it. The same for any number of decoding threads.
TEST(LibraryMessages, DecoderErrorsWhileTrackingReadsAheadArriveOnTheCallingThread)
{
    TempDir dir;
    const std::string clip = PngClip(dir, 8, 4);
    ASSERT_FALSE(clip.empty());
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        VideoDecoder video;
        video.decoderThreads = threads;
        ASSERT_TRUE(video.LoadVideo(clip));
        ASSERT_FALSE(video.frameBuffer.empty());

        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::string> events;
        std::vector<LogRecord> atDecoder, atDefault;
        video.log = [&](const LogRecord& r) {
            atDecoder.push_back(r);
            events.push_back(std::this_thread::get_id() == caller ? "log" : "log elsewhere");
        };
        video.showFrame = [&] { events.push_back("show " + std::to_string(video.currentFrame)); };

        LogCatcher wx;
        const ScopedLogSink scoped([&](const LogRecord& r) { atDefault.push_back(r); });
        tracktest::LogCatcher records{tracktest::LogCatcher::kSinksOnly};
        VideoPipelineSetup pipelineSetup;
        pipelineSetup.log = records.Sink();
        VideoFacePipeline pipeline(pipelineSetup);
        testsupport::RecordingUi ui;
        ui.savePath = dir.File("track.mdd");
        TrackVideoSettings settings;
        settings.log = records.Sink();
        TrackVideoFigures stats;
        tracktest::Track({}, video, pipeline, settings, ui, &stats);

        EXPECT_EQ(stats.failure, "");
        ASSERT_FALSE(atDecoder.empty()) << "the damaged frame was decoded without a word";
        // Frames 0 to 3 were read, 1 to 3 shown, then the reader met frame 4, skipped it and
        // went on. (FFmpeg's PNG parser, missing frame 4's header, takes frames 4 and 5 for one
        // packet: frame 5 goes with it, and the ffmpeg program decodes neither. The packet that
        // gave no picture is damage, and the frames its time step holds are lost with it: in one
        // line, or in two where the decoder's threads hold the packet after it.)
        std::vector<std::string> texts;
        for (const LogRecord& r : atDecoder) {
            EXPECT_EQ(r.level, wxLOG_Info);
            EXPECT_EQ(std::string(r.function), "VideoDecoder::DecodeOneFrame");
            texts.push_back(r.text);
        }
        const std::vector<std::string> together = {"Frames 4 to 5 could not be decoded and are skipped."};
        const std::vector<std::string> apart = {"Frame 4 could not be decoded and is skipped.",
                                                "Frame 5 could not be decoded and is skipped."};
        EXPECT_TRUE(texts == together || texts == apart) << Describe(atDecoder);
        std::vector<std::string> expected = {"show 1", "show 2", "show 3", "log", "show 6", "show 7"};
        if (texts == apart)
            expected.insert(expected.begin() + 3, "log");
        EXPECT_EQ(events, expected);
        EXPECT_TRUE(atDefault.empty()) << Describe(atDefault);
        EXPECT_TRUE(wx.records().empty()) << wx.All();
        EXPECT_TRUE(records.records().empty()) << records.All();
        EXPECT_EQ(stats.framesRead, 6);
        EXPECT_EQ(stats.framesUndecodable, 2);
        EXPECT_EQ(referencemedia::FramesFfmpegDecodes(clip), 6);
    }
}

}  // namespace
