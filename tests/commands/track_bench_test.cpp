// tessavant-bench track: the MDD file it writes for a real face clip with a photograph as image
// 0 and a start frame, its JSON line, and its answers to a start past the last frame, wrong
// command lines, unreadable files, a video without a face and a folder without the models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "face/face_match.h"
#include "face/face_uvs.h"
#include "core/source_image.h"
#include "tests/bench_runner.h"
#include "tests/video/test_media.h"
#include "tests/commands/track_support.h"
#include "tests/video/reference_media.h"
#include "tests/video/video_test_support.h"
#include "tests/support/face_uv_table.h"

namespace {

namespace fs = std::filesystem;
using videotest::TempDir;

using benchrun::BenchRun;
using benchrun::JsonNumber;

// Runs "tessavant-bench track WORDS" in `folder` (the bin folder unless given).
BenchRun RunTrack(const std::vector<std::string>& words, const std::string& folder = TESSAVANT_BIN_DIR)
{
    return benchrun::RunBenchCommand("track", words, folder);
}

// From frame 2 to the end, every face moved onto the face the photograph's match makes.
TEST(TrackBench, TracksFromTheStartFrameOntoThePhotographsFace)
{
    const std::string clip = tracktest::FaceClipPath();
    ASSERT_FALSE(clip.empty());
    TempDir dir;
    const BenchRun run =
        RunTrack({clip, "--photo", testmedia::kGraceHopperPhoto, "--start", "2", "--out", dir.File("take.bin")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string& line = run.lastLine;
    EXPECT_EQ(JsonNumber(line, "start"), 2);
    EXPECT_EQ(JsonNumber(line, "frames_read"), 6);
    EXPECT_EQ(JsonNumber(line, "frames_written"), 6);
    EXPECT_EQ(JsonNumber(line, "video_frames"), 8);
    EXPECT_EQ(JsonNumber(line, "frames_undecodable"), 0);
    EXPECT_EQ(JsonNumber(line, "video_fps"), 25);
    EXPECT_GT(JsonNumber(line, "fps"), 0);
    for (const char* stage :
         {"decode", "convert", "models", "detection", "landmarks", "stabilizer", "geometry", "align", "loop", "write"})
        EXPECT_GE(JsonNumber(line, stage), 0) << stage;
    EXPECT_NE(line.find("\"mdd\": \"" + dir.File("take.mdd") + "\""), std::string::npos) << line;

    // The reference: the photograph's face as "Match Current" makes it.
    SourceImage photo;
    photo.LoadFile(testmedia::kGraceHopperPhoto, -1, -1);
    ASSERT_EQ(photo.loaded, 1);
    testsupport::MatchCurrentWithCanonicalUvs(photo, 64);
    ASSERT_EQ(photo.face.VertexCount(), 468u);
    const cv::Point3d centroid = MeshCentroid(photo.face);
    const double extent = MeshExtent(photo.face);

    const tracktest::MddFile mdd = tracktest::ReadMdd(dir.File("take.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    ASSERT_EQ(mdd.frames, 6);
    EXPECT_EQ(mdd.points, 468);
    for (int k = 0; k < mdd.frames; ++k) {
        EXPECT_FLOAT_EQ(mdd.times[k], static_cast<float>((2 + k) / 25.0));
        double c[3], e;
        tracktest::FrameCentroidExtent(mdd.positions[k], c, e);
        EXPECT_NEAR(c[0], centroid.x, 1e-4);
        EXPECT_NEAR(c[1], centroid.y, 1e-4);
        EXPECT_NEAR(c[2], centroid.z, 1e-4);
        EXPECT_NEAR(e, extent, 1e-4);
    }
}

// Damaged videos: a broken packet is skipped and counted, the rest is tracked (status 0), the
// same for any number of decoding threads; an AVI whose reading stops after its first frame
// counts the frames it declares that never came; one whose first key frame is damaged starts
// after it and counts the frames before; a video from whose packets nothing decodes says so,
// not that no face was found.
TEST(TrackBench, CountsTheFramesThatDoNotDecode)
{
    tracktest::FaceClip recipe;
    recipe.frames = 12;
    std::string error;
    const std::string intact = tracktest::MakeFaceClip(recipe, &error);
    ASSERT_FALSE(intact.empty()) << error;
    const std::string broken = testmedia::DamagedMp4(intact, 6, 0, &error);
    ASSERT_FALSE(broken.empty()) << error;
    const std::string nothing = testmedia::DamagedMp4(intact, 0, 16, &error);
    ASSERT_FALSE(nothing.empty()) << error;
    recipe.codec = "mpeg4";
    recipe.container = "avi";
    const std::string avi = tracktest::MakeFaceClip(recipe, &error);
    ASSERT_FALSE(avi.empty()) << error;
    const std::string shortAvi = testmedia::AviWithDamagedIndex(avi, &error);
    ASSERT_FALSE(shortAvi.empty()) << error;
    TempDir dir;

    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        const BenchRun run =
            RunTrack({broken, "--decoder-threads", std::to_string(threads), "--out", dir.File("broken.mdd")});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(JsonNumber(run.lastLine, "video_frames"), 12);
        EXPECT_EQ(JsonNumber(run.lastLine, "frames_read"), 11);
        EXPECT_EQ(JsonNumber(run.lastLine, "frames_written"), 11);
        EXPECT_EQ(JsonNumber(run.lastLine, "frames_undecodable"), 1);
        const tracktest::MddFile mdd = tracktest::ReadMdd(dir.File("broken.mdd"));
        ASSERT_TRUE(mdd.ok) << mdd.why;
        EXPECT_EQ(mdd.frames, 11);
    }

    const BenchRun cut = RunTrack({shortAvi, "--out", dir.File("short.mdd")});
    ASSERT_EQ(cut.status, 0) << cut.out << cut.err;
    EXPECT_EQ(JsonNumber(cut.lastLine, "video_frames"), 12);
    EXPECT_EQ(JsonNumber(cut.lastLine, "frames_read"), 1);
    EXPECT_EQ(JsonNumber(cut.lastLine, "frames_undecodable"), 11);

    // The first key frame damaged (a key frame every 12): the tracking starts at frame 12, and
    // the 12 frames before it are lost.
    tracktest::FaceClip twoGroups;
    twoGroups.frames = 24;
    const std::string longer = tracktest::MakeFaceClip(twoGroups, &error);
    ASSERT_FALSE(longer.empty()) << error;
    const std::string firstKey = testmedia::DamagedMp4(longer, 0, 0, &error);
    ASSERT_FALSE(firstKey.empty()) << error;
    const BenchRun late = RunTrack({firstKey, "--out", dir.File("late.mdd")});
    ASSERT_EQ(late.status, 0) << late.out << late.err;
    EXPECT_EQ(JsonNumber(late.lastLine, "start"), 12);
    EXPECT_EQ(JsonNumber(late.lastLine, "video_frames"), 24);
    EXPECT_EQ(JsonNumber(late.lastLine, "frames_read"), 12);
    EXPECT_EQ(JsonNumber(late.lastLine, "frames_undecodable"), 12);

    const BenchRun none = RunTrack({nothing, "--out", dir.File("nothing.mdd")});
    EXPECT_EQ(none.status, 1) << none.out << none.err;
    EXPECT_NE(none.lastLine.find("\"error\": \"None of the frames of the video could be decoded"), std::string::npos)
        << none.lastLine;
    EXPECT_EQ(none.lastLine.find("no face"), std::string::npos) << none.lastLine;
    EXPECT_FALSE(fs::exists(dir.File("nothing.mdd")));
}

// A face video written live (WebM without a duration or cues): the bench counts its frames
// before tracking, so video_frames says how many there are.
TEST(TrackBench, CountsTheFramesOfAVideoWithoutALength)
{
    std::string error;
    const std::string clip = tracktest::MakeFaceClip(tracktest::FaceClip(), &error);
    ASSERT_FALSE(clip.empty()) << error;
    const std::string live = testmedia::LiveWebm(clip, &error);
    ASSERT_FALSE(live.empty()) << error;
    TempDir dir;
    const BenchRun run = RunTrack({live, "--start", "3", "--out", dir.File("live.mdd")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(JsonNumber(run.lastLine, "video_frames"), 8);
    EXPECT_EQ(JsonNumber(run.lastLine, "start"), 3);
    EXPECT_EQ(JsonNumber(run.lastLine, "frames_read"), 5);
    EXPECT_EQ(JsonNumber(run.lastLine, "frames_undecodable"), 0);
}

// --start counts the video's own frame numbers: the last frame is tracked on its own, a start
// past it is refused with the frames there are and nothing is written. A transport stream
// starts where its first time places it (the muxer's 1.4 s and 1.48 s more: frame 72 at 25 fps).
TEST(TrackBench, StartFromTheLastFrameTracksItAndPastItIsRefused)
{
    std::string error;
    const std::string mp4 = tracktest::FaceClipPath();
    ASSERT_FALSE(mp4.empty());
    const std::string ts = testmedia::FfmpegMedia("track-astronaut-ts", "ts",
                                                  {"-i", mp4, "-c", "copy", "-output_ts_offset", "1.48"}, &error);
    ASSERT_FALSE(ts.empty()) << error;
    TempDir dir;
    for (const std::string& clip : {mp4, ts}) {
        SCOPED_TRACE(clip);
        // The frames as ffprobe decodes them: the first one's number is its time at 25 fps.
        const referencemedia::ProbedFrames probed = referencemedia::FfprobeFrames(clip, &error);
        ASSERT_TRUE(probed.ok) << error;
        ASSERT_EQ(probed.frames.size(), 8u);
        double firstSeconds = HUGE_VAL;
        for (const referencemedia::ProbedFrame& f : probed.frames) {
            ASSERT_NE(f.pts, referencemedia::kNoTime);
            firstSeconds = std::min(firstSeconds, probed.timeBase.Seconds(f.pts));
        }
        const long long first = std::llround(firstSeconds * 25.0);
        const long long last = first + 7;
        if (clip == ts) {
            EXPECT_GT(first, 0);
        }

        const BenchRun lastOnly = RunTrack({clip, "--start", std::to_string(last), "--out", dir.File("last.mdd")});
        ASSERT_EQ(lastOnly.status, 0) << lastOnly.out << lastOnly.err;
        EXPECT_EQ(JsonNumber(lastOnly.lastLine, "start"), last);
        EXPECT_EQ(JsonNumber(lastOnly.lastLine, "frames_read"), 1);
        EXPECT_EQ(JsonNumber(lastOnly.lastLine, "frames_written"), 1);
        const tracktest::MddFile mdd = tracktest::ReadMdd(dir.File("last.mdd"));
        ASSERT_TRUE(mdd.ok) << mdd.why;
        EXPECT_EQ(mdd.frames, 1);

        for (const long long start : {last + 1, last + 100, 2147483647LL}) {
            const BenchRun past = RunTrack({clip, "--start", std::to_string(start), "--out", dir.File("past.mdd")});
            EXPECT_EQ(past.status, 1) << start << "\n" << past.out << past.err;
            EXPECT_EQ(past.lastLine, "{\"video\": \"" + clip + "\", \"error\": \"can't go to frame " +
                                         std::to_string(start) + ": the video's frames are " + std::to_string(first) +
                                         " to " + std::to_string(last) + "\"}");
            EXPECT_FALSE(fs::exists(dir.File("past.mdd"))) << start;
        }
    }
}

TEST(TrackBench, WrongCommandLines)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"clip.mp4"},
        {"clip.mp4", "--out"},
        {"clip.mp4", "--out", "x.mdd", "--start", "-1"},
        {"clip.mp4", "--out", "x.mdd", "--start", "1.5"},
        {"clip.mp4", "--out", "x.mdd", "--start", "99999999999"},
        {"clip.mp4", "--out", "x.mdd", "--decoder-threads", "-1"},
        {"clip.mp4", "--out", "x.mdd", "--decoder-threads", "all"},
        {"clip.mp4", "--out", "x.mdd", "--decoder-threads", "257"},
        {"clip.mp4", "--out", "x.mdd", "--fast"},
        {"clip.mp4", "other.mp4", "--out", "x.mdd"},
        {"--out", "x.mdd"},
    };
    benchrun::ExpectRefusedWithUsage("track", cases, true);
}

// Inputs that fail: an error line, status 1, no file.
TEST(TrackBench, UnreadableInputsAndAVideoWithoutAFace)
{
    TempDir dir;
    const std::string text = dir.File("notes.mp4");
    videotest::WriteText(text, "this is not a video\n");
    std::string error;
    const std::string noFace = testmedia::MakeIndexedClip(testmedia::IndexedClip(), &error);
    ASSERT_FALSE(noFace.empty()) << error;
    const std::string clip = tracktest::FaceClipPath();
    ASSERT_FALSE(clip.empty());
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::string error;  // part of the error line
        bool openFails;     // the video does not open
    };
    const std::string out = dir.File("out.mdd");
    const Case cases[] = {
        {"a text file named .mp4", {text, "--out", out}, "Invalid data found when processing input.", true},
        {"a missing video", {dir.File("missing.mp4"), "--out", out}, "No such file or directory.", true},
        {"a photograph that is no picture", {clip, "--photo", text, "--out", out}, "", false},
        {"a video without a face", {noFace, "--out", out}, "no face was tracked", false},
        // Refused before any frame is tracked, as the window refuses it.
        {"an MDD name too long",
         {clip, "--out", dir.File(std::string(256, 't') + ".mdd")},
         "Error writing:\\n" + std::string(28, 't') + "..." + std::string(24, 't') +
             ".mdd: File name too long (260 bytes, at most 255)\"",
         false},
    };
    for (const Case& c : cases) {
        const BenchRun run = RunTrack(c.words);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out << run.err;
        EXPECT_NE(run.lastLine.find("\"error\": \""), std::string::npos) << c.what << run.lastLine;
        EXPECT_NE(run.lastLine.find(c.error), std::string::npos) << c.what << run.lastLine;
        if (c.openFails) {
            // The file and why FFmpeg could not open it.
            EXPECT_NE(run.lastLine.find("avformat_open_input failed: \\\"" + c.words[0] + "\\\": "), std::string::npos)
                << c.what << run.lastLine;
        }
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

TEST(TrackBench, FolderWithoutTheModels)
{
    const std::string clip = tracktest::FaceClipPath();
    ASSERT_FALSE(clip.empty());
    TempDir dir;
    const BenchRun run = RunTrack({clip, "--out", dir.File("out.mdd")}, dir.Path().string());
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("the face models could not run"), std::string::npos) << run.err;
    EXPECT_NE(run.lastLine.find("\"error\": "), std::string::npos) << run.lastLine;
    EXPECT_FALSE(fs::exists(dir.File("out.mdd")));
}

}  // namespace
