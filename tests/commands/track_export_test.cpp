// The video tracking export on real face videos with the real models: the MDD file it writes
// (counts, big-endian layout, positions), Blender's MDD import of it, each frame at the file's
// own time for it (against ffprobe: damaged, unevenly spaced, late-starting and joined videos),
// alignment onto image 0, the tracking reset between two exports, frames without a face, the
// player's position and stop, its failures (cancel, no video, no texture side, a name too
// long, models that cannot be opened or fail later, a disk that fills while tracking, none of
// them leaving a temporary file), and the same file when no thread can be started. Runs in the
// folder that holds the model files.
#include "commands/track_video.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "face/blaze_face.h"
#include "face/face_match.h"
#include "core/image_io.h"
#include "mesh/canonical_face.h"
#include "tests/bench_runner.h"
#include "tests/mesh/mesh_io_test_support.h"
#include "tests/support/log_catcher.h"
#include "tests/support/blender_mdd_import.h"
#include "tests/support/recording_ui.h"
#include "tests/support/run_as_user.h"
#include "tests/support/worker_threads_scope.h"
#include "tests/commands/track_support.h"
#include "tests/video/reference_media.h"
#include "tests/video/video_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using meshio_test::FolderEntries;
using tracktest::FaceClip;
using tracktest::FaceClipPath;
using tracktest::LogCatcher;
using tracktest::MddFile;
using tracktest::ReadMdd;
using ScriptedUi = testsupport::RecordingUi;
using videotest::TempDir;

// Loads the clip of recipe (made once) into `video`; false when it could not be made or loaded.
bool LoadFaceClip(VideoDecoder& video, const FaceClip& recipe = FaceClip())
{
    const std::string clip = FaceClipPath(recipe);
    return !clip.empty() && video.LoadVideo(clip);
}

// A pipeline whose messages are kept.
std::unique_ptr<VideoFacePipeline> Pipeline(LogCatcher& records)
{
    VideoPipelineSetup setup;
    setup.log = records.Sink();
    return std::make_unique<VideoFacePipeline>(setup);
}

// What the user reads when no frame had a face.
const std::string kNothingToWrite =
    "Error writing:\nNo face was found in the tracked frames: there is nothing to write.";

// The settings of the tests: the slider's start value, the runtime failures kept in records.
TrackVideoSettings Settings(LogCatcher& records)
{
    TrackVideoSettings settings;
    settings.log = records.Sink();
    return settings;
}

// One export into a temporary folder: a pipeline whose messages are kept, the save question
// answered with a file in the folder, and the export's report and figures.
struct TrackRun {
    TempDir dir;
    LogCatcher records{LogCatcher::kSinksOnly};
    std::unique_ptr<VideoFacePipeline> pipeline = Pipeline(records);
    ScriptedUi ui;
    CommandReport report;
    TrackVideoFigures stats;

    // Tracks video without photographs, the save question answered with dir/name.
    void Export(VideoDecoder& video, const std::string& name) { Export(video, name, Settings(records)); }

    // The same with settings and the photographs `images`.
    void Export(VideoDecoder& video, const std::string& name, const TrackVideoSettings& settings,
                const std::vector<SourceImage*>& images = {})
    {
        ui.savePath = dir.File(name);
        report = tracktest::Track(images, video, *pipeline, settings, ui, &stats);
    }
};

// The largest difference between the positions of two frames of the same point count.
double LargestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, double(std::fabs(a[i] - b[i])));
    return largest;
}

// Models whose file is missing: opening them throws, as the real models do.
class MissingModelFile : public FaceModels {
public:
    MissingModelFile() : detector_("no_such_model.onnx", 0.45f, 0.3f) {}
    std::vector<FaceDetection> Detect(const cv::Mat& image) override { return detector_.Detect(image); }
    std::vector<FaceLandmarks> Landmarks(const cv::Mat&, const std::vector<FaceDetection>&) override { return {}; }

private:
    BlazeFace detector_;
};

bool AllFinite(const std::vector<float>& values)
{
    for (float v : values) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

// ---- the file -------------------------------------------------------------------------------

// Tracks the whole astronaut clip from frame 0: one MDD frame per video frame, 468 points,
// times n / 25, positions of a face in the unit box; then Blender's MDD importer reads the file
// onto the 468-vertex face, one shape key per frame with these positions.
TEST(VideoTrackExport, WritesTheTrackedFaceOfEveryFrameAndBlenderReadsIt)
{
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video));
    TrackRun run;
    run.Export(video, "take.abc");
    const ScriptedUi& ui = run.ui;
    const TrackVideoFigures& stats = run.stats;
    const TempDir& dir = run.dir;

    ASSERT_EQ(ui.saveQuestions.size(), 1u);
    EXPECT_EQ(ui.saveQuestions[0].title, "Save mdd");
    EXPECT_EQ(ui.saveQuestions[0].defaultName, "");
    EXPECT_EQ(ui.saveQuestions[0].wildcard, "all files (*.*)|*.*");
    EXPECT_TRUE(ui.saveQuestions[0].confirmOverwrite);
    EXPECT_TRUE(ui.told.empty());
    // One progress step before every frame, of the 8 frames to go, then the full progress
    // while the file is written.
    ASSERT_EQ(ui.progress.size(), 9u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(ui.progress[size_t(k)].done, k);
        EXPECT_EQ(ui.progress[size_t(k)].total, 8);
        EXPECT_EQ(ui.progress[size_t(k)].text, "Frame " + std::to_string(k + 1) + " of 8");
    }
    EXPECT_EQ(ui.progress[8].done, 8);
    EXPECT_EQ(ui.progress[8].total, 8);
    EXPECT_EQ(ui.progress[8].text, "Writing the MDD file");
    EXPECT_EQ(stats.failure, "");
    EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Done);
    ASSERT_TRUE(stats.written) << stats.writeError << "\n" << run.records.All();
    EXPECT_EQ(stats.path, dir.File("take.mdd"));
    EXPECT_EQ(stats.framesRead, 8);
    EXPECT_EQ(stats.framesWritten, 8) << run.records.All();
    EXPECT_TRUE(video.atEnd);
    EXPECT_EQ(video.currentFrame, 7);

    const MddFile mdd = ReadMdd(dir.File("take.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    EXPECT_EQ(mdd.frames, 8);
    EXPECT_EQ(mdd.points, 468);
    for (int k = 0; k < mdd.frames; ++k) {
        EXPECT_FLOAT_EQ(mdd.times[k], static_cast<float>(k / 25.0)) << k;
        ASSERT_TRUE(AllFinite(mdd.positions[k])) << k;
        double centroid[3], extent;
        tracktest::FrameCentroidExtent(mdd.positions[k], centroid, extent);
        // Faces made by the pipeline lie in the normalised box of side 1.
        EXPECT_GT(extent, 0.5) << k;
        EXPECT_LT(extent, 1.8) << k;
        for (float v : mdd.positions[k])
            ASSERT_LE(std::fabs(v), 1.0f + 1e-5f) << k;
    }
    // The face moves a little from frame to frame (the clip zooms), never jumps.
    for (int k = 1; k < mdd.frames; ++k)
        EXPECT_LT(LargestDifference(mdd.positions[k], mdd.positions[k - 1]), 0.1) << "frame " << k;

    if (!testsupport::RequireProgram("blender"))
        return;
    const ObjectMesh face = BuildPosRef();
    ASSERT_EQ(face.VertexCount(), 468u);
    const std::vector<double> vertices(mdd.positions[0].begin(), mdd.positions[0].end());
    std::vector<std::vector<double>> expected;
    for (int k = 0; k < mdd.frames; ++k)
        expected.emplace_back(mdd.positions[k].begin(), mdd.positions[k].end());
    std::string report, log;
    ASSERT_TRUE(testsupport::BlenderMddImport(dir.File("take.mdd"), vertices, face, expected, dir.File("face.json"),
                                              report, log))
        << log;
    EXPECT_EQ(report.find("\"error\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"vertices\": 468"), std::string::npos) << report;
    EXPECT_NE(report.find("\"frame_0007\"]"), std::string::npos) << report;
    EXPECT_EQ(report.find("\"frame_0008\""), std::string::npos) << report;
    EXPECT_NE(report.find("[8.0]]"), std::string::npos) << report;
    EXPECT_LT(benchrun::JsonNumber(report, "largest_error"), 1e-5) << report;
}

// The next frame is read on a second thread while the models work: the file holds exactly the
// faces the pipeline makes of the frames read one after the other (GetFrameBitmap, a fresh
// pipeline), with and without black frames where no face is found; the player is stopped and
// then shown every new frame, in order, on the calling thread.
TEST(VideoTrackExport, FramesReadAheadGiveTheFacesOfTheFramesInOrder)
{
    FaceClip recipe;
    recipe.frames = 10;
    recipe.blackFrames = 2;
    const std::string clip = FaceClipPath(recipe);
    ASSERT_FALSE(clip.empty());

    // The faces frame by frame, the way a caller without the reader gets them.
    std::vector<std::vector<double>> expected;
    {
        VideoDecoder video;
        ASSERT_TRUE(video.LoadVideo(clip));
        LogCatcher records{LogCatcher::kSinksOnly};
        auto pipeline = Pipeline(records);
        const TrackVideoSettings settings = Settings(records);
        do {
            BitmapPtr bitmap(video.GetFrameBitmap());
            ObjectMesh face;
            ProcessVideoFrame(*pipeline, bitmap.get(), TruncatedFrameRate(video.fps), face, {}, settings);
            if (face.VertexCount() > 0) {
                std::vector<double> xyz;
                for (size_t i = 0; i < face.VertexCount(); ++i)
                    xyz.insert(xyz.end(), {face.x[i], face.y[i], face.z[i]});
                expected.push_back(xyz);
            }
        } while (video.DecodeOneFrame(false));
    }
    ASSERT_EQ(expected.size(), 10u);

    VideoDecoder video;
    ASSERT_TRUE(video.LoadVideo(clip));
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> hooks;
    video.stop = [&] { hooks.push_back(std::this_thread::get_id() == caller ? "stop" : "stop elsewhere"); };
    video.showFrame = [&] {
        hooks.push_back((std::this_thread::get_id() == caller ? "show " : "show elsewhere ") +
                        std::to_string(video.currentFrame));
    };
    TrackRun run;
    run.Export(video, "ahead.mdd");
    ASSERT_TRUE(run.stats.written) << run.stats.writeError << "\n" << run.records.All();
    EXPECT_EQ(run.stats.framesRead, 12);
    EXPECT_EQ(video.currentFrame, 11);

    std::vector<std::string> expectedHooks = {"stop"};  // before the question
    for (int k = 1; k < 12; ++k)
        expectedHooks.insert(expectedHooks.end(), {"stop", "show " + std::to_string(k)});
    expectedHooks.push_back("stop");  // after the last frame
    EXPECT_EQ(hooks, expectedHooks);

    const MddFile mdd = ReadMdd(run.dir.File("ahead.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    ASSERT_EQ(mdd.frames, 10);
    for (int k = 0; k < mdd.frames; ++k) {
        ASSERT_EQ(mdd.positions[size_t(k)].size(), expected[size_t(k)].size());
        for (size_t i = 0; i < expected[size_t(k)].size(); ++i)
            ASSERT_EQ(mdd.positions[size_t(k)][i], static_cast<float>(expected[size_t(k)][i])) << k << " " << i;
    }
}

// A 30 fps video taken up at frame 4: frames 4 to 9, written with the times n / 30, every
// face moved onto the face of image 0 (centroid and extent of the reference).
TEST(VideoTrackExport, StartsAtThePlayersFrameUsesTheVideoRateAndAlignsToImageZero)
{
    FaceClip recipe = tracktest::HopperFaceClip();
    recipe.rate = "30";
    recipe.frames = 10;
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video, recipe));
    ASSERT_DOUBLE_EQ(video.fps, 30.0);
    ASSERT_TRUE(video.SeekToFrame(4));
    ASSERT_EQ(video.currentFrame, 4);

    // Image 0: the canonical face, three times larger and moved.
    SourceImage reference;
    reference.face = BuildPosRef();
    for (size_t i = 0; i < reference.face.VertexCount(); ++i) {
        reference.face.x[i] = reference.face.x[i] * 3 + 10;
        reference.face.y[i] = reference.face.y[i] * 3 - 5;
        reference.face.z[i] = reference.face.z[i] * 3 + 2;
    }
    const cv::Point3d wantCentroid = MeshCentroid(reference.face);
    const double wantExtent = MeshExtent(reference.face);
    const std::vector<SourceImage*> images{&reference};

    TrackRun run;
    run.Export(video, "hopper", Settings(run.records), images);
    ASSERT_TRUE(run.stats.written) << run.stats.writeError << "\n" << run.records.All();
    EXPECT_EQ(run.stats.firstFrame, 4);

    const MddFile mdd = ReadMdd(run.dir.File("hopper.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    ASSERT_EQ(mdd.frames, 6) << run.records.All();
    EXPECT_EQ(mdd.points, 468);
    for (int k = 0; k < mdd.frames; ++k) {
        EXPECT_FLOAT_EQ(mdd.times[k], static_cast<float>((4 + k) / 30.0)) << k;
        double centroid[3], extent;
        tracktest::FrameCentroidExtent(mdd.positions[k], centroid, extent);
        EXPECT_NEAR(centroid[0], wantCentroid.x, 1e-3) << k;
        EXPECT_NEAR(centroid[1], wantCentroid.y, 1e-3) << k;
        EXPECT_NEAR(centroid[2], wantCentroid.z, 1e-3) << k;
        EXPECT_NEAR(extent, wantExtent, 1e-3 * wantExtent) << k;
    }
}

// ---- tracking state -------------------------------------------------------------------------

// The second export of a main window starts from its own video's face: it writes what a fresh
// pipeline writes, not faces blended with the last face of the first video.
TEST(VideoTrackExport, SecondExportDoesNotStartFromTheFirstVideosFace)
{
    FaceClip astronaut;
    astronaut.frames = 4;
    FaceClip hopper = tracktest::HopperFaceClip();
    hopper.frames = 4;
    // One pipeline for both exports, as the main window keeps it, and a fresh one.
    TrackRun kept;
    {
        VideoDecoder video;
        ASSERT_TRUE(LoadFaceClip(video, astronaut));
        kept.Export(video, "first.mdd");
        ASSERT_TRUE(kept.ui.told.empty()) << kept.records.All();
    }
    ASSERT_TRUE(kept.pipeline->hasLastDetection);
    {
        VideoDecoder video;
        ASSERT_TRUE(LoadFaceClip(video, hopper));
        kept.Export(video, "second.mdd");
        ASSERT_TRUE(kept.ui.told.empty()) << kept.records.All();
    }
    TrackRun freshRun;
    {
        VideoDecoder video;
        ASSERT_TRUE(LoadFaceClip(video, hopper));
        freshRun.Export(video, "fresh.mdd");
        ASSERT_TRUE(freshRun.ui.told.empty()) << freshRun.records.All();
    }
    const MddFile after = ReadMdd(kept.dir.File("second.mdd"));
    const MddFile fresh = ReadMdd(freshRun.dir.File("fresh.mdd"));
    ASSERT_TRUE(after.ok) << after.why;
    ASSERT_TRUE(fresh.ok) << fresh.why;
    ASSERT_EQ(after.frames, fresh.frames);
    ASSERT_EQ(after.frames, 4);
    EXPECT_EQ(after.times, fresh.times);
    for (int k = 0; k < after.frames; ++k)
        EXPECT_LT(LargestDifference(after.positions[k], fresh.positions[k]), 1e-4) << "frame " << k;
}

// Black frames before the face: they are left out, and the first frame with the face fixes the
// point count, so the run is not lost.
TEST(VideoTrackExport, FramesWithoutAFaceAtTheStartAreLeftOut)
{
    FaceClip recipe;
    recipe.blackFrames = 3;
    recipe.frames = 4;
    recipe.codec = "mpeg4";
    recipe.container = "mkv";
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video, recipe));
    TrackRun run;
    run.Export(video, "late face.mdd");
    EXPECT_TRUE(run.ui.told.empty());
    EXPECT_EQ(run.stats.framesRead, 7);
    const MddFile mdd = ReadMdd(run.dir.File("late face.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    ASSERT_EQ(mdd.frames, 4) << run.records.All();
    EXPECT_EQ(mdd.points, 468);
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(mdd.times[k], static_cast<float>((3 + k) / 25.0));
}

// A face video stored on its side, as a phone stores a portrait video, with the turn in its
// display matrix: it is tracked upright, every frame has its face, and the MDD (which holds the
// face in its own frame) is the one of the same clip stored upright, up to the second coding of
// the side-stored copy.
TEST(VideoTrackExport, PhoneVideoStoredOnItsSideTracksAsUpright)
{
    const std::string upright = FaceClipPath(FaceClip());
    ASSERT_FALSE(upright.empty());
    std::string error;
    const std::string sideways = testmedia::StoredOnItsSide(upright, &error);
    ASSERT_FALSE(sideways.empty()) << error;
    TrackRun straight, turned;
    {
        VideoDecoder video;
        ASSERT_TRUE(video.LoadVideo(upright));
        straight.Export(video, "upright.mdd");
    }
    {
        VideoDecoder video;
        ASSERT_TRUE(video.LoadVideo(sideways));
        EXPECT_FALSE(video.orientation.IsIdentity());
        turned.Export(video, "sideways.mdd");
    }
    ASSERT_TRUE(straight.ui.told.empty()) << straight.records.All();
    ASSERT_TRUE(turned.ui.told.empty()) << turned.records.All();
    const MddFile a = ReadMdd(straight.dir.File("upright.mdd"));
    const MddFile b = ReadMdd(turned.dir.File("sideways.mdd"));
    ASSERT_TRUE(a.ok) << a.why;
    ASSERT_TRUE(b.ok) << b.why;
    ASSERT_EQ(a.frames, 8);
    ASSERT_EQ(b.frames, 8);
    EXPECT_EQ(a.times, b.times);
    for (int k = 0; k < a.frames; ++k) {
        double centre[3], extent = 0;
        tracktest::FrameCentroidExtent(a.positions[k], centre, extent);
        EXPECT_LT(LargestDifference(a.positions[k], b.positions[k]), 0.02 * extent) << "frame " << k;
    }
}

// ---- damaged videos -------------------------------------------------------------------------

// A face clip with one broken packet: the frame is skipped, the frames after it are tracked
// with their own numbers (the file's times stay the video's), and the user is told, after the
// file is written, how many frames of how many were lost and what the file holds; the same for
// any number of decoding threads (FFmpeg's frame threads drop the error of this packet with 7).
// The same clip intact is tracked without a word.
TEST(VideoTrackExport, FramesThatDoNotDecodeAreSkippedAndTold)
{
    FaceClip recipe;
    recipe.frames = 12;
    const std::string intact = FaceClipPath(recipe);
    ASSERT_FALSE(intact.empty());
    std::string error;
    // Packet 6 of an H.264 clip of key frames every 12 frames and no B-frames at its end.
    const std::string broken = testmedia::DamagedMp4(intact, 6, 0, &error);
    ASSERT_FALSE(broken.empty()) << error;

    VideoDecoder whole;
    ASSERT_TRUE(whole.LoadVideo(intact));
    TrackRun quiet;
    quiet.Export(whole, "intact.mdd");
    EXPECT_EQ(quiet.report.outcome, CommandReport::Outcome::Done);
    EXPECT_TRUE(quiet.ui.told.empty());
    EXPECT_EQ(quiet.report.message, "");
    EXPECT_EQ(quiet.stats.framesUndecodable, 0);
    const MddFile all = ReadMdd(quiet.dir.File("intact.mdd"));
    ASSERT_TRUE(all.ok) << all.why;
    ASSERT_EQ(all.frames, 12);

    std::vector<float> firstTimes;
    for (const int threads : videotest::kDecoderThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        VideoDecoder video;
        video.decoderThreads = threads;
        ASSERT_TRUE(video.LoadVideo(broken));
        TrackRun run;
        run.Export(video, "damaged.mdd");
        EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Done);
        EXPECT_EQ(run.stats.framesRead, 11);
        EXPECT_EQ(run.stats.framesUndecodable, 1);
        const std::string told =
            "1 of 12 frames of the video could not be decoded; the MDD holds the 11 tracked frames.";
        ASSERT_EQ(run.ui.told.size(), 1u) << run.records.All();
        EXPECT_EQ(run.ui.told[0].text, told);
        EXPECT_EQ(run.ui.told[0].caption, "Message");
        EXPECT_EQ(run.ui.told[0].severity, CommandUi::Severity::Warning);
        EXPECT_EQ(run.report.message, told);
        EXPECT_EQ(run.ui.calls.back(), "tell " + told);  // after the file was written
        const MddFile mdd = ReadMdd(run.dir.File("damaged.mdd"));
        ASSERT_TRUE(mdd.ok) << mdd.why;
        ASSERT_EQ(mdd.frames, 11);
        // The lost frame's time is missing from the file; every other frame keeps its own.
        std::vector<float> times(all.times.begin(), all.times.end());
        int missing = -1;
        for (int k = 0, m = 0; k < 12; ++k) {
            if (m < 11 && mdd.times[m] == times[k])
                ++m;
            else if (missing < 0)
                missing = k;
            else
                ADD_FAILURE() << "frame " << k << " has no time of its own";
        }
        EXPECT_GE(missing, 4);
        EXPECT_LE(missing, 8);
        // The same frame is lost whatever the threads.
        if (firstTimes.empty())
            firstTimes = mdd.times;
        EXPECT_EQ(mdd.times, firstTimes);
    }
}

// ---- the file's own times -------------------------------------------------------------------
// Each tracked frame is stored at the time the file gives its picture, never at its number over
// the frame rate: the MDD's times are the times ffprobe (one decoding thread) reads for the
// pictures, pts x time base in double precision rounded to a float, in order and none twice.
// The frames the file promised and no picture filled are passed over and told.

namespace trackfiletimes {

// How the times a clip's pictures belong at come from ffprobe.
enum class Timing {
    // The presentation times of the pictures ffprobe decodes, in the order it gives them. A
    // picture it gives after a later one (a decoder recovering from damage) has no place.
    Shown,
    // An AVI, which stores decoding times only: the k-th picture belongs at the k-th packet that
    // is not empty (referencemedia::AviPictureTimes); a packet no picture came from (a damaged
    // one) leaves its slot empty.
    AviSlots,
    // Transport streams joined with cat. ffprobe's times go back at the join, where the second
    // recording starts its clock again; a player goes on through the join, so the times from
    // there on are moved until the second recording's first frame comes one frame (1 / rate)
    // after the first recording's last.
    Joined,
};

// A clip and what is known of it besides ffprobe's times.
struct TimedClip {
    const char* name = "";
    std::string path;
    Timing timing = Timing::Shown;
    double rate = 25;  // its frame rate: the step at a join and the first frame's number
    // A frame's place in the video is its time at the rate from the first frame's; else (uneven
    // spacing) its place among the frames.
    bool evenlySpaced = true;
    // The frames the video holds: ffprobe's count of the whole clip before it was damaged, of
    // both recordings when joined.
    std::int64_t videoFrames = 0;
    // The frames in which no face may be found: damaged pictures only.
    size_t withoutFace = 0;
    // The pictures ffprobe gives after a later one: the damage the clip is made for.
    int late = 0;
    // ffprobe's time of the first frame, to show the clip is what it is made to be; < 0: any.
    double firstSeconds = -1;
    // The decoding threads of the tracked decoder; 0 lets FFmpeg choose, as the program does.
    std::vector<int> decoderThreads = {0};
};

// Decoding threads for the damaged clips, whose lost frames must not depend on them: none, and
// FFmpeg's frame threads as it chooses them on machines of 1, 2 and 8 cores.
const std::vector<int> kSomeDecoderThreads = {1, 2, 3, 9};

// x264 as these clips are coded: one thread, so the bytes (and where damage falls) do not depend
// on the machine.
std::vector<std::string> X264OneThread(std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"-c:v",     "libx264", "-crf",     "18", "-preset", "veryfast",
                                     "-pix_fmt", "yuv420p", "-threads", "1",  "-g",      "12"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// `clip` coded again by ffmpeg with `coding` (made once); empty, with a test failure, when it
// cannot be made.
std::string Recoded(const std::string& clip, const std::string& stem, const std::string& extension,
                    const std::vector<std::string>& coding)
{
    if (clip.empty())
        return {};
    std::vector<std::string> args = {"-i", clip};
    args.insert(args.end(), coding.begin(), coding.end());
    std::string error;
    const std::string path = testmedia::FfmpegMedia(stem, extension, args, &error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

// 120 frames of the face at 30 fps in an H.264 MKV with B-frames, written in clusters of 4 KB,
// as live recorders write them: after damage the demuxer picks up again inside a group of
// pictures. Coded from a lossless face clip with one thread, so that its bytes, and what
// damage hits, are the same on every machine.
std::string SmallClusterFaceMkv()
{
    FaceClip lossless;
    lossless.frames = 120;
    lossless.rate = "30";
    lossless.codec = "ffv1";
    lossless.container = "mkv";
    return Recoded(FaceClipPath(lossless), "track-h264-small-clusters", "mkv",
                   X264OneThread({"-cluster_size_limit", "4096", "-cluster_time_limit", "100000"}));
}

// ffprobe's count of the pictures of a clip (one decoding thread); a test failure when it fails.
std::int64_t ProbedFrameCount(const std::string& path)
{
    const long long frames = videotest::FramesFfprobeReads(path);
    EXPECT_GT(frames, 0) << path;
    return frames;
}

// The times an AVI's pictures belong at (referencemedia::AviPictureTimes), less the slots of the
// packets that no picture ffprobe decodes came from: each picture carries its packet's position.
referencemedia::StreamTimes AviSlotsWithAPicture(const std::string& path, std::string* error)
{
    const referencemedia::StreamTimes slots = referencemedia::AviPictureTimes(path, error);
    const referencemedia::ProbedPackets packets =
        slots.ok ? referencemedia::FfprobePackets(path, error) : referencemedia::ProbedPackets();
    const referencemedia::ProbedFrames pictures =
        packets.ok ? referencemedia::FfprobeFrames(path, error) : referencemedia::ProbedFrames();
    referencemedia::StreamTimes kept;
    if (!pictures.ok)
        return kept;
    std::multiset<long long> pictured;
    for (const referencemedia::ProbedFrame& f : pictures.frames)
        pictured.insert(f.packetPos);
    kept.timeBase = slots.timeBase;
    size_t slot = 0;
    for (const referencemedia::ProbedPacket& p : packets.packets) {
        if (p.size <= 0)
            continue;
        if (slot < slots.times.size() && pictured.count(p.pos) > 0)
            kept.times.push_back(slots.times[slot]);
        ++slot;
    }
    kept.ok = slot == slots.times.size() && kept.times.size() == pictures.frames.size();
    if (!kept.ok && error)
        *error = "the pictures of " + path + " do not fill its slots one by one";
    return kept;
}

// Joined recordings: ffprobe's times from where they go back moved so that the second
// recording's first frame comes one frame at `rate` after the first recording's last. False
// when they do not go back exactly once.
bool JoinRecordings(referencemedia::StreamTimes& times, double rate, std::string* error)
{
    size_t join = 0;
    for (size_t k = 1; k < times.times.size(); ++k) {
        if (times.times[k] < times.times[k - 1]) {
            if (join > 0) {
                *error = "ffprobe's times go back more than once";
                return false;
            }
            join = k;
        }
    }
    if (join == 0) {
        *error = "ffprobe's times never go back: no join";
        return false;
    }
    const double oneFrame = double(times.timeBase.den) / (double(times.timeBase.num) * rate);
    const std::int64_t shift = times.times[join - 1] + std::llround(oneFrame) - times.times[join];
    for (size_t k = join; k < times.times.size(); ++k)
        times.times[k] += shift;
    return true;
}

// "" when `got` equals `want`; else where they first differ.
template <typename T>
std::string FirstDifference(const std::vector<T>& got, const std::vector<T>& want)
{
    std::ostringstream out;
    out.precision(9);
    for (size_t k = 0; k < std::min(got.size(), want.size()); ++k) {
        if (got[k] != want[k]) {
            out << "at " << k << ": " << got[k] << " for " << want[k];
            return out.str();
        }
    }
    if (got.size() != want.size())
        out << got.size() << " values for " << want.size();
    return out.str();
}

// The times, in seconds and in the order shown, that the pictures of a clip belong at as
// ffprobe reads them, and how many pictures it gave late (left out).
struct ReferenceTimes {
    std::vector<double> seconds;
    int late = 0;
};

bool ReadReferenceTimes(const TimedClip& clip, ReferenceTimes& reference, std::string* error)
{
    referencemedia::StreamTimes times = clip.timing == Timing::AviSlots
                                            ? AviSlotsWithAPicture(clip.path, error)
                                            : referencemedia::FramePresentationTimes(clip.path, error);
    if (!times.ok)
        return false;
    if (clip.timing == Timing::Joined && !JoinRecordings(times, clip.rate, error))
        return false;
    bool any = false;
    std::int64_t last = 0;
    for (const std::int64_t t : times.times) {
        if (t == referencemedia::kNoTime) {
            *error = "ffprobe gives a picture of " + clip.path + " without a time";
            return false;
        }
        if (any && t <= last) {
            ++reference.late;
            continue;
        }
        reference.seconds.push_back(times.timeBase.Seconds(t));
        last = t;
        any = true;
    }
    if (!any)
        *error = "ffprobe decodes no picture of " + clip.path;
    return any;
}

// Tracks the clip from its first frame with each number of decoding threads and checks the
// export against ffprobe: the MDD's times are the pictures' own times, strictly increasing, only
// frames without a face (damaged ones) left out; the frames read, lost and the first frame's
// number; the warning telling the lost frames; one progress step before each frame at its place
// in the video (passing over the frames lost), of the frames to the video's last.
void ExpectEachFrameAtItsOwnTime(const TimedClip& clip)
{
    SCOPED_TRACE(clip.name);
    ASSERT_FALSE(clip.path.empty());
    ReferenceTimes reference;
    std::string error;
    ASSERT_TRUE(ReadReferenceTimes(clip, reference, &error)) << error;
    ASSERT_EQ(reference.late, clip.late) << "the clip is not damaged as it is made to be";
    if (clip.firstSeconds >= 0) {
        ASSERT_NEAR(reference.seconds.front(), clip.firstSeconds, 1e-4);
    }
    std::vector<float> times;
    for (const double s : reference.seconds)
        times.push_back(static_cast<float>(s));
    const int frames = int(times.size());
    const std::int64_t lost = clip.videoFrames - frames;
    ASSERT_GE(lost, 0) << "ffprobe decodes more pictures than the video holds";
    const int firstFrame = int(std::nearbyint(std::max(0.0, reference.seconds.front()) * clip.rate));
    std::vector<int> places;
    for (int k = 0; k < frames; ++k) {
        places.push_back(clip.evenlySpaced
                             ? int(std::llround((reference.seconds[size_t(k)] - reference.seconds.front()) * clip.rate))
                             : k);
    }
    // Every clip here ends with a frame that decodes: the progress counts to its place.
    const int toGo = places.back() + 1;

    for (const int threads : clip.decoderThreads) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        TrackRun run;
        VideoDecoder video;
        video.decoderThreads = threads;
        video.log = run.records.Sink();
        ASSERT_TRUE(video.LoadVideo(clip.path)) << run.records.All();
        // The player takes the frame table as soon as it is read, a moment after the video
        // opens: by the time the user asks for the tracking, the frames are numbered by it.
        EXPECT_TRUE(video.WaitForFrameCount());
        run.Export(video, "take.mdd");
        EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Done) << run.report.message << run.records.All();
        EXPECT_EQ(run.stats.firstFrame, firstFrame);
        EXPECT_EQ(run.stats.framesRead, frames);
        EXPECT_EQ(run.stats.framesUndecodable, lost) << run.records.All();
        const MddFile mdd = ReadMdd(run.dir.File("take.mdd"));
        ASSERT_TRUE(mdd.ok) << mdd.why;
        EXPECT_EQ(run.stats.framesWritten, mdd.frames);

        for (size_t k = 1; k < mdd.times.size(); ++k)
            EXPECT_LT(mdd.times[k - 1], mdd.times[k]) << "MDD frames " << k - 1 << " and " << k;
        if (clip.withoutFace == 0) {
            EXPECT_EQ(FirstDifference(mdd.times, times), "") << "the MDD's times against ffprobe's";
        } else {
            // ffprobe's times in order, but for frames without a face, which are damaged ones:
            // next to frames lost.
            std::vector<float> faceless;
            size_t matched = 0;
            for (size_t k = 0; k < times.size(); ++k) {
                if (matched < mdd.times.size() && mdd.times[matched] == times[k]) {
                    ++matched;
                    continue;
                }
                faceless.push_back(times[k]);
                const double gap = 1.5 / clip.rate;
                const bool nextToALoss =
                    (k > 0 && reference.seconds[k] - reference.seconds[k - 1] > gap) ||
                    (k + 1 < times.size() && reference.seconds[k + 1] - reference.seconds[k] > gap);
                EXPECT_TRUE(nextToALoss) << "no face in the whole frame at " << times[k] << " s";
            }
            EXPECT_EQ(matched, mdd.times.size())
                << "MDD frame " << matched << " at " << (matched < mdd.times.size() ? mdd.times[matched] : 0.0f)
                << " s is at no picture's time";
            EXPECT_LE(faceless.size(), clip.withoutFace) << "no face at " << testing::PrintToString(faceless) << "\n"
                                                         << run.records.All();
        }

        if (lost == 0) {
            EXPECT_TRUE(run.ui.told.empty()) << testing::PrintToString(run.ui.TextsTold());
        } else {
            ASSERT_EQ(run.ui.told.size(), 1u) << run.records.All();
            EXPECT_EQ(run.ui.told[0].text, TrackLostFramesText(lost, clip.videoFrames, run.stats.framesWritten));
            EXPECT_EQ(run.ui.told[0].severity, CommandUi::Severity::Warning);
        }

        ASSERT_EQ(run.ui.progress.size(), size_t(frames) + 1);
        std::vector<int> done, totals;
        for (size_t k = 0; k < size_t(frames); ++k) {
            done.push_back(run.ui.progress[k].done);
            totals.push_back(run.ui.progress[k].total);
        }
        EXPECT_EQ(FirstDifference(done, places), "") << "the places of the progress steps";
        EXPECT_EQ(FirstDifference(totals, std::vector<int>(size_t(frames), toGo)), "") << "the progress totals";
        EXPECT_EQ(run.ui.progress.back().done, toGo);
        EXPECT_EQ(run.ui.progress.back().total, toGo);
    }
}

}  // namespace trackfiletimes

// Damaged and unusual videos: frames a video does not show (two-pass VP8's invisible frames:
// nothing lost, every frame at its time); a stretch of a WebM zeroed (the frames after it keep
// their times, the lost ones are told); a damaged packet of an AVI, which stores no presentation
// times (the gap is at that frame); an AVI with B-frames (from frame 0 to its last); a damaged
// first key frame (the file starts at frame 24, and the 24 frames before it are told as lost);
// bytes zeroed in an H.264 MKV with B-frames written in small clusters, so the demuxer picks up
// again inside a group of pictures and the decoder puts out a late picture: it is not stored,
// and the times stay in order. The damaged clips with several numbers of decoding threads.
// A transport stream cut short (a camera's recording copied off part-way): the container declares
// no end, so the frames after the cut cannot be counted. The tracking stores every frame read and
// warns that the file ends early after the last one, with the frames lost before it; a whole
// recording tracks without a word.
TEST(VideoTrackExport, AFileCutShortWithoutADeclaredEndIsTold)
{
    FaceClip recipe;
    recipe.frames = 40;
    const std::string face = FaceClipPath(recipe);
    ASSERT_FALSE(face.empty());
    const std::string whole = trackfiletimes::Recoded(
        face, "track-ts", "ts", {"-c:v", "libx264", "-preset", "veryfast", "-threads", "1", "-g", "10"});
    ASSERT_FALSE(whole.empty());
    std::string error;
    const std::string cut =
        testmedia::CutShort(whole, static_cast<long long>(videotest::ReadBytes(whole).size() * 6 / 10), &error);
    ASSERT_FALSE(cut.empty()) << error;
    const long long decodable = referencemedia::FramesFfmpegDecodes(cut);
    ASSERT_GT(decodable, 10);
    ASSERT_LT(decodable, 40);

    for (const std::string& path : {whole, cut}) {
        SCOPED_TRACE(path);
        VideoDecoder video;
        video.decoderThreads = 1;
        ASSERT_TRUE(video.LoadVideo(path));
        EXPECT_TRUE(video.WaitForFrameCount());
        TrackRun run;
        run.Export(video, "take.mdd");
        EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Done) << run.report.message;
        if (path == whole) {
            EXPECT_FALSE(run.stats.endsEarly);
            EXPECT_TRUE(run.ui.told.empty()) << testing::PrintToString(run.ui.TextsTold());
            continue;
        }
        EXPECT_EQ(run.stats.framesRead, decodable);
        EXPECT_TRUE(run.stats.endsEarly);
        EXPECT_TRUE(run.stats.framesAfterUncounted);
        ASSERT_EQ(run.ui.told.size(), 1u);
        EXPECT_EQ(run.ui.told[0].severity, CommandUi::Severity::Warning);
        EXPECT_EQ(run.ui.told[0].text, TrackEndsEarlyText(run.stats.framesUndecodable, run.stats.lastFrame,
                                                          run.stats.framesWritten, run.stats.stoppedInside));
        EXPECT_FALSE(run.stats.stoppedInside) << "the file is cut, not read in part";
        EXPECT_EQ(run.ui.told[0].text.rfind("The video's file ends early, after frame " +
                                                std::to_string(run.stats.lastFrame) +
                                                ": the frames after it cannot be counted; the MDD holds the ",
                                            0),
                  0u)
            << run.ui.told[0].text;
        const MddFile mdd = ReadMdd(run.dir.File("take.mdd"));
        ASSERT_TRUE(mdd.ok) << mdd.why;
        EXPECT_EQ(mdd.frames, run.stats.framesWritten);
    }
    // With frames lost before, both are told; reading that stopped before the file's end says so.
    EXPECT_EQ(TrackEndsEarlyText(3, 57, 50, false),
              "3 frames of the video could not be decoded, and the video's file ends early, after frame 57: the "
              "frames after it cannot be counted; the MDD holds the 50 tracked frames.");
    EXPECT_EQ(TrackEndsEarlyText(0, 57, 50, true),
              "Reading the video stopped after frame 57, before the end of its file: the frames after it cannot be "
              "counted; the MDD holds the 50 tracked frames.");
}

TEST(VideoTrackExport, EachFrameIsStoredAtItsPlaceInTheVideo)
{
    using trackfiletimes::Recoded;
    using trackfiletimes::TimedClip;
    using trackfiletimes::Timing;
    std::string error;
    FaceClip at24;
    at24.frames = 48;
    at24.rate = "24";
    const std::string vp8 = testmedia::TwoPassVp8(FaceClipPath(at24), &error);
    ASSERT_FALSE(vp8.empty()) << error;
    FaceClip longer;
    longer.frames = 150;
    const std::string webm = Recoded(FaceClipPath(longer), "track-vp8", "webm",
                                     {"-c:v", "libvpx", "-b:v", "1M", "-g", "10", "-auto-alt-ref", "0"});
    ASSERT_FALSE(webm.empty());
    const long long size = static_cast<long long>(videotest::ReadBytes(webm).size());
    const std::string holed = testmedia::WithBytesZeroed(webm, size * 4 / 10, size / 5, &error);
    ASSERT_FALSE(holed.empty()) << error;
    FaceClip forty;
    forty.frames = 40;
    const std::string face40 = FaceClipPath(forty);
    const std::string aviPlain =
        Recoded(face40, "track-avi-no-b", "avi",
                {"-c:v", "libx264", "-crf", "18", "-preset", "veryfast", "-bf", "0", "-g", "12"});
    const std::string aviDamaged = testmedia::DamagedPackets(aviPlain, {20}, &error);
    ASSERT_FALSE(aviDamaged.empty()) << error;
    const std::string aviB = Recoded(face40, "track-avi-b", "avi",
                                     {"-c:v", "libx264", "-crf", "18", "-preset", "veryfast", "-bf", "3", "-g", "12"});
    const std::string gop24 = Recoded(FaceClipPath(at24), "track-gop24", "mp4",
                                      {"-c:v", "libx264", "-crf", "18", "-preset", "veryfast", "-bf", "0", "-g", "24"});
    const std::string firstKeyDamaged = testmedia::DamagedMp4(gop24, 0, 0, &error);
    ASSERT_FALSE(firstKeyDamaged.empty()) << error;
    const std::string clustered = trackfiletimes::SmallClusterFaceMkv();
    ASSERT_FALSE(clustered.empty());
    // 500 bytes in its middle: a key frame and the B-frames that follow it.
    const std::string latePicture = referencemedia::WithBytesZeroedInTheMiddle(clustered, 500, &error);
    ASSERT_FALSE(latePicture.empty()) << error;

    const auto any = trackfiletimes::kSomeDecoderThreads;
    const auto frames = trackfiletimes::ProbedFrameCount;
    TimedClip cases[] = {
        {"two-pass VP8", vp8, Timing::Shown, 24, true, frames(vp8)},
        {"a WebM with a hole", holed, Timing::Shown, 25, true, frames(webm), 1, 0, -1, any},
        {"an AVI with packet 20 damaged", aviDamaged, Timing::AviSlots, 25, true, frames(aviPlain), 0, 0, -1, any},
        {"an AVI with B-frames", aviB, Timing::AviSlots, 25, true, frames(aviB)},
        {"an MP4 whose first key frame is damaged", firstKeyDamaged, Timing::Shown, 24, true, frames(gop24), 0, 0, -1,
         any},
        {"an H.264 MKV whose decoder gives a late picture", latePicture, Timing::Shown, 30, true, frames(clustered), 0,
         1, -1, any},
    };
    for (const TimedClip& c : cases)
        trackfiletimes::ExpectEachFrameAtItsOwnTime(c);
}

// 1000 bytes zeroed in the middle of the same MKV take, besides a key frame and the B-frames
// after it, two B-frames shown before a P-frame that was read ahead of the hole (so their times
// lie before the last time read when the demuxer skips the stretch). They are lost frames like
// the others: the warning tells the frames ffprobe does not put out in order (12 of 120, for any
// number of decoding threads), the progress counts to 120 and the frames after the hole keep
// their places in the video (their times at 30 fps), and the two late pictures are not stored.
TEST(VideoTrackExport, BFramesLostInAHoleAreToldAndPassedOver)
{
    const std::string clustered = trackfiletimes::SmallClusterFaceMkv();
    ASSERT_FALSE(clustered.empty());
    std::string error;
    const std::string bFramesLost = referencemedia::WithBytesZeroedInTheMiddle(clustered, 1000, &error);
    ASSERT_FALSE(bFramesLost.empty()) << error;
    trackfiletimes::TimedClip clip;
    clip.name = "1000 bytes zeroed";
    clip.path = bFramesLost;
    clip.rate = 30;
    clip.videoFrames = trackfiletimes::ProbedFrameCount(clustered);
    clip.late = 2;
    clip.decoderThreads = trackfiletimes::kSomeDecoderThreads;
    trackfiletimes::ExpectEachFrameAtItsOwnTime(clip);
}

// Phone and camera videos whose frames are unevenly spaced or whose clock does not start at 0,
// each frame stored at the file's time for it, where its number over the frame rate would be
// another: a 30 fps MP4 with one frame left out in a track of time scale 600 (as phones write
// it), one that goes from 30 to 15 fps half-way, one whose frame times lie a few milliseconds
// off the 1/30 s grid (17 and 22 ticks of 1/600 s apart); an MPEG-TS as ffmpeg writes it, its
// first frame at 1.4833 s (not frame 36's 1.5 s); and two such recordings joined with cat, the
// second going on one frame after the first, all frames of both tracked and nothing told lost.
TEST(VideoTrackExport, UnevenlySpacedAndJoinedVideosAreStoredAtTheFilesTimes)
{
    using trackfiletimes::Recoded;
    using trackfiletimes::TimedClip;
    using trackfiletimes::Timing;
    using trackfiletimes::X264OneThread;
    FaceClip at30;
    at30.frames = 60;
    at30.rate = "30";
    const std::string face60 = FaceClipPath(at30);
    const std::string oneDropped = Recoded(
        face60, "track-vfr-one-dropped", "mp4",
        X264OneThread({"-vf", "select='not(eq(n,30))'", "-fps_mode", "passthrough", "-video_track_timescale", "600"}));
    const std::string thirtyThenFifteen =
        Recoded(face60, "track-vfr-30-then-15", "mp4",
                X264OneThread({"-vf", "select='lt(n,30)+not(mod(n,2))'", "-fps_mode", "passthrough"}));
    // The encoder takes the filter's 1/600 s ticks; with its usual 1/30 s it would round the
    // times back onto the grid.
    const std::string jittered =
        Recoded(face60, "track-vfr-jittered", "mp4",
                X264OneThread({"-vf", "settb=1/600,setpts='N*20+mod(N*7,5)'", "-fps_mode", "passthrough",
                               "-enc_time_base", "1/600", "-video_track_timescale", "600"}));
    ASSERT_EQ(trackfiletimes::ProbedFrameCount(oneDropped), 59);
    ASSERT_EQ(trackfiletimes::ProbedFrameCount(thirtyThenFifteen), 45);
    ASSERT_EQ(trackfiletimes::ProbedFrameCount(jittered), 60);

    FaceClip transport;
    transport.frames = 48;
    transport.rate = "24";
    transport.container = "ts";
    const std::string ts = FaceClipPath(transport);
    // Two recordings of the face in MPEG-TS, each starting its clock at ffmpeg's 1.4 s, joined
    // byte for byte (ffmpeg's concat protocol copying the bytes as they are, as cat does).
    FaceClip source64;
    source64.frames = 64;
    source64.rate = "24";
    const std::string face64 = FaceClipPath(source64);
    const std::string firstRecording =
        Recoded(face64, "track-ts-first", "ts", X264OneThread({"-vf", "trim=end_frame=32"}));
    const std::string secondRecording =
        Recoded(face64, "track-ts-second", "ts", X264OneThread({"-vf", "trim=start_frame=32,setpts=PTS-STARTPTS"}));
    ASSERT_FALSE(firstRecording.empty());
    ASSERT_FALSE(secondRecording.empty());
    std::string error;
    const std::string joined =
        testmedia::FfmpegMedia("track-ts-joined", "ts",
                               {"-f", "data", "-i", "concat:" + firstRecording + "|" + secondRecording, "-map", "0",
                                "-c", "copy", "-f", "data"},
                               &error);
    ASSERT_FALSE(joined.empty()) << error;
    const std::int64_t bothRecordings =
        trackfiletimes::ProbedFrameCount(firstRecording) + trackfiletimes::ProbedFrameCount(secondRecording);
    ASSERT_EQ(bothRecordings, 64);
    ASSERT_EQ(trackfiletimes::ProbedFrameCount(joined), bothRecordings);

    const TimedClip cases[] = {
        {"30 fps with one frame left out, time scale 600", oneDropped, Timing::Shown, 30, false, 59},
        {"30 fps, then 15 fps", thirtyThenFifteen, Timing::Shown, 30, false, 45},
        {"frame times off the 1/30 s grid", jittered, Timing::Shown, 30, false, 60},
        {"an MPEG-TS starting at ffmpeg's 1.4833 s", ts, Timing::Shown, 24, true, trackfiletimes::ProbedFrameCount(ts),
         0, 0, 1.48333},
        {"two MPEG-TS recordings joined with cat", joined, Timing::Joined, 24, true, bothRecordings, 0, 0, 1.48333},
    };
    for (const TimedClip& c : cases)
        trackfiletimes::ExpectEachFrameAtItsOwnTime(c);
}

// A video whose reading stops early: the header of an MPEG-4 AVI declares its 12 frames, but
// with its index damaged only the first packet is read. The frames that never came are told as
// lost frames are, not as a whole video tracked.
TEST(VideoTrackExport, FramesThatReadingNeverReachesAreTold)
{
    FaceClip recipe;
    recipe.frames = 12;
    recipe.codec = "mpeg4";
    recipe.container = "avi";
    const std::string avi = FaceClipPath(recipe);
    ASSERT_FALSE(avi.empty());
    std::string error;
    const std::string damaged = testmedia::AviWithDamagedIndex(avi, &error);
    ASSERT_FALSE(damaged.empty()) << error;
    VideoDecoder video;
    ASSERT_TRUE(video.LoadVideo(damaged));
    EXPECT_EQ(video.frameCount, 12);
    TrackRun run;
    run.Export(video, "short.mdd");
    EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Done);
    EXPECT_EQ(run.stats.framesRead, 1);
    EXPECT_EQ(run.stats.framesUndecodable, 11);
    const std::string told = "11 of 12 frames of the video could not be decoded; the MDD holds the 1 tracked frames.";
    ASSERT_EQ(run.ui.told.size(), 1u) << run.records.All();
    EXPECT_EQ(run.ui.told[0].text, told);
    EXPECT_EQ(run.ui.told[0].severity, CommandUi::Severity::Warning);
    const MddFile mdd = ReadMdd(run.dir.File("short.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    EXPECT_EQ(mdd.frames, 1);
}

// A video none of whose frames decode (16 bytes put in before the first packet of an MP4, so
// that no packet starts where the index says): the user is told so at once, before any file
// question, and nothing is written.
TEST(VideoTrackExport, VideoWithoutADecodableFrameIsToldSo)
{
    std::string error;
    const std::string nothing = testmedia::DamagedMp4(FaceClipPath(FaceClip()), 0, 16, &error);
    ASSERT_FALSE(nothing.empty()) << error;
    VideoDecoder video;
    ASSERT_TRUE(video.LoadVideo(nothing));
    ASSERT_TRUE(video.frameBuffer.empty());
    TrackRun run;
    run.Export(video, "nothing.mdd");
    EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Refused);
    const std::string told = "None of the frames of the video could be decoded: there is nothing to track.";
    EXPECT_EQ(run.report.message, told);
    EXPECT_EQ(run.ui.calls, std::vector<std::string>{"tell " + told});
    ASSERT_EQ(run.ui.told.size(), 1u);
    EXPECT_EQ(run.ui.told[0].severity, CommandUi::Severity::Error);
    EXPECT_FALSE(std::filesystem::exists(run.dir.File("nothing.mdd")));
}

// ---- the player -----------------------------------------------------------------------------

// Playback is stopped before the file question: a player whose timer would move on while the
// dialog is open still tracks from the frame the user saw.
TEST(VideoTrackExport, PlaybackStopsBeforeTheQuestionSoTheFirstFrameIsTheOneShown)
{
    testmedia::IndexedClip recipe;
    recipe.frames = 12;
    std::string error;
    const std::string clip = testmedia::MakeIndexedClip(recipe, &error);
    ASSERT_FALSE(clip.empty()) << error;
    VideoDecoder video;
    ASSERT_TRUE(video.LoadVideo(clip));
    ASSERT_TRUE(video.DecodeOneFrame(false));
    ASSERT_TRUE(video.DecodeOneFrame(false));
    ASSERT_EQ(video.currentFrame, 2);

    bool playing = true;
    int stops = 0;
    video.stop = [&] {
        playing = false;
        ++stops;
    };
    TrackRun run;
    // The playback timer, while the modal dialog runs its event loop.
    run.ui.onSave = [&] {
        for (int tick = 0; tick < 3 && playing; ++tick)
            video.DecodeOneFrame(true);
    };
    run.Export(video, "shown.mdd");
    EXPECT_EQ(run.stats.firstFrame, 2);
    EXPECT_EQ(run.stats.framesRead, 10);
    EXPECT_GE(stops, 11);  // before the question, then after every frame
    // No face in the colour clip: nothing to write.
    EXPECT_FALSE(run.stats.written);
    EXPECT_EQ(run.ui.TextsTold(), std::vector<std::string>{kNothingToWrite});
    EXPECT_EQ(run.stats.writeError, "No frames have been added.");
}

TEST(VideoTrackExport, PlayerAtTheEndGivesOneFrame)
{
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video));
    ASSERT_TRUE(video.SeekToFrame(7));
    EXPECT_FALSE(video.DecodeOneFrame(false));
    ASSERT_TRUE(video.atEnd);
    ASSERT_EQ(video.currentFrame, 7);
    TrackRun run;
    run.Export(video, "end.mdd");
    const MddFile mdd = ReadMdd(run.dir.File("end.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why << run.records.All();
    EXPECT_EQ(mdd.frames, 1);
    EXPECT_FLOAT_EQ(mdd.times[0], 7.0f / 25.0f);
}

// The progress counts the frames to go from the frame the player shows, as far as the video
// tells its frame count: a determinate step "Frame k of N" before each frame, then the full
// progress while the file is written. A count that is too low grows with the frames started,
// one that is too high ends full at the frames there were, and without a count the progress
// pulses (total 0) and names the video's frames.
TEST(VideoTrackExport, ProgressCountsTheFramesToGo)
{
    struct Case {
        const char* what;
        int startAt;              // frame the player shows at the start
        bool atEnd;               // the player has read past the last frame
        std::int64_t saidCount;   // the frame count the video gives (-1: the clip's own, 8)
        std::vector<int> totals;  // the total of each step before a frame
    };
    const Case cases[] = {
        {"from frame 3", 3, false, -1, {5, 5, 5, 5, 5}},
        {"at the end", 7, true, -1, {1}},
        {"count said too low", 0, false, 5, {5, 5, 5, 5, 5, 6, 7, 8}},
        {"count said too high", 0, false, 12, {12, 12, 12, 12, 12, 12, 12, 12}},
        {"no count", 0, false, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoDecoder video;
        ASSERT_TRUE(LoadFaceClip(video));
        if (c.startAt > 0) {
            ASSERT_TRUE(video.SeekToFrame(c.startAt));
        }
        if (c.atEnd) {
            ASSERT_FALSE(video.DecodeOneFrame(false));
        }
        if (c.saidCount >= 0) {
            // The frame table is taken first, so that the count said stays.
            video.WaitForFrameCount();
            video.frameCount = c.saidCount;
        }
        TrackRun run;
        run.Export(video, "progress.mdd");
        ASSERT_TRUE(run.stats.written) << run.stats.writeError << run.records.All();
        const size_t frames = c.totals.size();
        ASSERT_EQ(size_t(run.stats.framesRead), frames);
        const bool counted = c.totals.front() > 0;
        ASSERT_EQ(run.ui.progress.size(), frames + (counted ? 1 : 0));
        for (size_t k = 0; k < frames; ++k) {
            const testsupport::RecordingUi::Step& step = run.ui.progress[k];
            EXPECT_EQ(step.done, int(k));
            EXPECT_EQ(step.total, c.totals[k]) << k;
            EXPECT_EQ(step.text, counted ? "Frame " + std::to_string(k + 1) + " of " + std::to_string(c.totals[k])
                                         : "Tracking frame " + std::to_string(c.startAt + int(k)));
        }
        if (counted) {
            EXPECT_EQ(run.ui.progress.back().done, int(frames));
            EXPECT_EQ(run.ui.progress.back().total, int(frames));
            EXPECT_EQ(run.ui.progress.back().text, "Writing the MDD file");
        }
    }
}

// A face video written live (WebM without a duration or cues, as a browser's recorder writes
// it): once its frames are counted the tracking knows them without the player having taken the
// count, and its progress counts "Frame k of 8".
TEST(VideoTrackExport, VideoWithoutALengthIsTrackedWithItsCount)
{
    const std::string clip = FaceClipPath(FaceClip());
    ASSERT_FALSE(clip.empty());
    std::string error;
    const std::string live = testmedia::LiveWebm(clip, &error);
    ASSERT_FALSE(live.empty()) << error;
    VideoDecoder video;
    std::mutex mutex;
    std::condition_variable counted;
    bool found = false;
    video.frameCountFound = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        found = true;
        counted.notify_all();
    };
    ASSERT_TRUE(video.LoadVideo(live));
    EXPECT_EQ(video.frameCount, 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(counted.wait_for(lock, std::chrono::seconds(30), [&] { return found; }));
    }
    TrackRun run;
    run.Export(video, "live.mdd");
    ASSERT_TRUE(run.stats.written) << run.stats.writeError << run.records.All();
    EXPECT_TRUE(run.ui.told.empty());
    EXPECT_EQ(video.frameCount, 8);
    ASSERT_EQ(run.ui.progress.size(), 9u);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(run.ui.progress[size_t(k)].text, "Frame " + std::to_string(k + 1) + " of 8");
    const MddFile mdd = ReadMdd(run.dir.File("live.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    EXPECT_EQ(mdd.frames, 8);
}

// ---- failures -------------------------------------------------------------------------------

TEST(VideoTrackExport, CancelledQuestionDoesNothing)
{
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video));
    LogCatcher records{LogCatcher::kSinksOnly};
    auto pipeline = Pipeline(records);
    ScriptedUi ui;
    TrackVideoFigures stats;
    const CommandReport report = tracktest::Track({}, video, *pipeline, Settings(records), ui, &stats);
    EXPECT_EQ(report.outcome, CommandReport::Outcome::NotRun);
    EXPECT_EQ(stats.framesRead, 0);
    EXPECT_TRUE(ui.told.empty());
    EXPECT_EQ(video.currentFrame, 0);
    EXPECT_EQ(pipeline->models, nullptr);
}

// Stopped from the progress display before the fourth frame: three frames were tracked, no
// file is written (an existing one stays), the temporary file their positions went to is gone
// and nothing is told.
TEST(VideoTrackExport, StoppedByTheUserWritesNothing)
{
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video));
    TrackRun run;
    const std::string target = run.dir.File("take.mdd");
    videotest::WriteText(target, "old");
    run.ui.stopAtProgress = 3;
    run.Export(video, "take.mdd");
    EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Cancelled);
    EXPECT_NE(run.report.outcome, CommandReport::Outcome::NotRun);
    EXPECT_EQ(run.stats.framesRead, 3);
    EXPECT_EQ(run.stats.framesWritten, 3);
    EXPECT_FALSE(run.stats.written);
    EXPECT_TRUE(run.ui.told.empty());
    EXPECT_EQ(run.ui.progress.size(), 4u);
    const std::vector<unsigned char> bytes = videotest::ReadBytes(target);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
    EXPECT_EQ(FolderEntries(run.dir.Path()), std::vector<std::string>{"take.mdd"});
}

// The tracking works on several frames at once: on a clip that starts with black frames (misses
// that reset the tracking), the MDD file's bytes, the messages in order, the progress steps and
// the player's hooks are the same with 1, 2 and 8 worker threads; stopped after a few frames
// with 8 threads, it finishes the frames it started and writes nothing.
TEST(VideoTrackExport, SameFileAndMessagesForAnyThreadCountAndStopWritesNothing)
{
    FaceClip recipe;
    recipe.frames = 12;
    recipe.blackFrames = 7;
    const std::string clip = FaceClipPath(recipe);
    ASSERT_FALSE(clip.empty());
    struct Run {
        std::vector<unsigned char> mdd;
        std::vector<std::string> messages, calls, hooks;
        CommandReport report;
        TrackVideoFigures stats;
    };
    const auto track = [&](int threads, int stopAtProgress) {
        testsupport::WorkerThreadsScope workers(threads);
        Run run;
        VideoDecoder video;
        EXPECT_TRUE(video.LoadVideo(clip));
        video.stop = [&] { run.hooks.push_back("stop"); };
        video.showFrame = [&] { run.hooks.push_back("show " + std::to_string(video.currentFrame)); };
        TempDir dir;
        LogCatcher records{LogCatcher::kSinksOnly};
        auto pipeline = Pipeline(records);
        ScriptedUi ui;
        ui.savePath = dir.File("threads.mdd");
        ui.stopAtProgress = stopAtProgress;
        run.report = tracktest::Track({}, video, *pipeline, Settings(records), ui, &run.stats);
        if (std::filesystem::exists(dir.File("threads.mdd")))
            run.mdd = videotest::ReadBytes(dir.File("threads.mdd"));
        for (const LogCatcher::Record& r : records.records())
            run.messages.push_back(std::string(r.function) + ": " + r.text);
        run.calls = ui.calls;
        return run;
    };
    const Run one = track(1, -1);
    ASSERT_TRUE(one.stats.written) << one.stats.writeError;
    EXPECT_EQ(one.stats.framesRead, 19);
    EXPECT_EQ(one.stats.framesWritten, 12);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Run many = track(threads, -1);
        EXPECT_TRUE(many.stats.written);
        EXPECT_EQ(many.stats.framesRead, one.stats.framesRead);
        EXPECT_EQ(many.stats.framesWritten, one.stats.framesWritten);
        EXPECT_TRUE(many.mdd == one.mdd);
        EXPECT_EQ(many.messages, one.messages);
        EXPECT_EQ(many.calls, one.calls);
        EXPECT_EQ(many.hooks, one.hooks);
    }

    const Run stopped = track(8, 10);
    EXPECT_EQ(stopped.report.outcome, CommandReport::Outcome::Cancelled);
    EXPECT_FALSE(stopped.stats.written);
    EXPECT_TRUE(stopped.mdd.empty());
    EXPECT_EQ(stopped.stats.framesRead, 10);
    const Run stoppedOne = track(1, 10);
    EXPECT_EQ(stopped.messages, stoppedOne.messages);
    EXPECT_EQ(stopped.calls, stoppedOne.calls);
    EXPECT_EQ(stopped.hooks, stoppedOne.hooks);
}

// When the system refuses every thread (here its limit of processes for one user, as a user it
// applies to), the next frame is read and the frames are tracked on the caller's thread: the same
// file, questions, progress and player calls as with threads. The models (by a first export) and
// the video are opened before the limit: their libraries start threads of their own then. The
// models and the triangle table are opened before the user change, since the user may not be
// allowed into the build tree.
TEST(VideoTrackExport, SameFileWhenNoThreadCanBeStarted)
{
    const testsupport::WorkerThreadsScope workers(4);
    std::unique_ptr<FaceModels> models;
    std::string triangles;
    const auto openAsRoot = [&] {
        models = OpenVideoFaceModels();
        triangles = testsupport::ReadWholeFile(kFaceTriangleFile);
    };
    const auto body = [&](const std::string& folder, testsupport::Faults& f) {
        if (!models || triangles.empty()) {
            f.Add("the models or the triangle table did not open");
            return;
        }
        FaceClip recipe;
        recipe.frames = 6;
        std::string error;
        const std::string clip = tracktest::MakeFaceClip(recipe, &error);  // in the user's own cache
        if (clip.empty()) {
            f.Add("no clip: " + error);
            return;
        }
        LogCatcher records{LogCatcher::kSinksOnly};
        VideoPipelineSetup setup;
        setup.log = records.Sink();
        setup.openModels = [&] { return std::move(models); };
        setup.trianglePath = folder + "/" + kFaceTriangleFile;
        testsupport::WriteFileWithMode(setup.trianglePath, triangles, 0600);
        const auto pipeline = std::make_unique<VideoFacePipeline>(setup);
        struct Run {
            std::vector<unsigned char> mdd;
            std::vector<std::string> calls, hooks;
            CommandReport report;
            TrackVideoFigures stats;
        };
        // Both decoders open before the limit: the codec starts its threads then.
        VideoDecoder videos[2];
        for (VideoDecoder& video : videos)
            f.Expect(video.LoadVideo(clip), "the clip did not load");
        const auto track = [&](VideoDecoder& video, const std::string& name) {
            Run run;
            video.stop = [&] { run.hooks.push_back("stop"); };
            video.showFrame = [&] { run.hooks.push_back("show " + std::to_string(video.currentFrame)); };
            ScriptedUi ui;
            ui.savePath = folder + "/" + name + ".mdd";
            run.report = tracktest::Track({}, video, *pipeline, Settings(records), ui, &run.stats);
            if (std::filesystem::exists(ui.savePath))
                run.mdd = videotest::ReadBytes(ui.savePath);
            run.calls = ui.calls;
            return run;
        };
        const Run threaded = track(videos[0], "threads");
        f.Expect(threaded.stats.written && threaded.stats.framesWritten == 6,
                 "with threads " + std::to_string(threaded.stats.framesWritten) + " frames written");
        struct rlimit processes {};
        processes.rlim_cur = processes.rlim_max = 1;
        if (::setrlimit(RLIMIT_NPROC, &processes) != 0) {
            f.Add("setrlimit failed");
            return;
        }
        const Run alone = track(videos[1], "alone");
        f.Expect(alone.report.outcome == threaded.report.outcome,
                 "without threads: outcome " + std::to_string(static_cast<int>(alone.report.outcome)) + ", " +
                     alone.report.message);
        f.Expect(!alone.mdd.empty() && alone.mdd == threaded.mdd, "without threads: not the same file");
        f.Expect(alone.calls == threaded.calls, "without threads: other questions or progress");
        f.Expect(alone.hooks == threaded.hooks, "without threads: other player calls");
    };
    EXPECT_EQ(testsupport::RunAsOrdinaryUser(body, openAsRoot), "");
}

// No video open: nothing was ever opened, or the file last opened was no video (also after a
// video that did open). The user reads "Error writing:" and that no video is open at once,
// before any file question; nothing is tracked, no model is opened and nothing is written.
TEST(VideoTrackExport, NoVideoOpenIsToldBeforeTheFileQuestion)
{
    const std::string told = "Error writing:\nNo video is open: there is nothing to track.";
    TempDir media;
    const std::string notVideo = media.File("notes.mp4");
    videotest::WriteText(notVideo, "not a video\n");
    struct Case {
        const char* what;
        bool openVideoFirst;   // a video was open before
        bool openFileNoVideo;  // then the file that is no video was opened
    };
    const Case cases[] = {
        {"nothing ever opened", false, false},
        {"a file that is no video", false, true},
        {"a video, then a file that is no video", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoDecoder video;
        if (c.openVideoFirst) {
            ASSERT_TRUE(LoadFaceClip(video));
        }
        if (c.openFileNoVideo) {
            ASSERT_FALSE(video.LoadVideo(notVideo));
        }
        TrackRun run;
        run.Export(video, "nothing.mdd");
        EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Refused);
        EXPECT_EQ(run.report.message, told);
        EXPECT_EQ(run.ui.calls, std::vector<std::string>{"tell " + told});
        ASSERT_EQ(run.ui.told.size(), 1u);
        EXPECT_EQ(run.ui.told[0].caption, "Message");
        EXPECT_EQ(run.ui.told[0].severity, CommandUi::Severity::Error);
        EXPECT_EQ(run.stats.framesRead, 0);
        EXPECT_TRUE(run.records.records().empty()) << run.records.All();
        EXPECT_EQ(run.pipeline->models, nullptr);
        EXPECT_FALSE(std::filesystem::exists(run.dir.File("nothing.mdd")));
    }
}

// A texture side below 1 makes no face: nothing is written and the user reads "Error
// writing:" and why.
TEST(VideoTrackExport, NothingTrackedShowsErrorWriting)
{
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video));
    TrackRun run;
    TrackVideoSettings settings = Settings(run.records);
    settings.textureSize = 0.5;
    run.Export(video, "nothing.mdd", settings);
    EXPECT_EQ(run.ui.TextsTold(), std::vector<std::string>{kNothingToWrite});
    // Nothing to write is a refusal, told in the report as to the user.
    EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Refused);
    EXPECT_EQ(run.report.message, kNothingToWrite);
    EXPECT_FALSE(std::filesystem::exists(run.dir.File("nothing.mdd")));
    EXPECT_EQ(run.stats.framesWritten, 0);
    EXPECT_EQ(run.pipeline->models, nullptr);
}

// An MDD name longer than the file names hold (255 bytes) is refused as the saves refuse it,
// before any frame is tracked, also when only the ".mdd" put to a chosen name without an
// extension makes it too long; nothing is written. A name of 255 bytes is written whole.
TEST(VideoTrackExport, AnMddNameTooLongForTheFileNamesIsRefusedBeforeTracking)
{
    const std::string refusal = "Error writing:\n" + std::string(28, 't') + "..." + std::string(24, 't') +
                                ".mdd: File name too long (256 bytes, at most 255)";
    const std::pair<const char*, std::string> refused[] = {
        {"a long name with an extension", std::string(252, 't') + ".mov"},
        {"a name without an extension", std::string(252, 't')},
    };
    for (const auto& [what, chosen] : refused) {
        SCOPED_TRACE(what);
        VideoDecoder video;
        ASSERT_TRUE(LoadFaceClip(video));
        TrackRun run;
        run.Export(video, chosen);
        EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Refused);
        EXPECT_EQ(run.report.message, refusal);
        EXPECT_EQ(run.ui.calls, (std::vector<std::string>{"save Save mdd", "tell " + refusal}));
        ASSERT_EQ(run.ui.told.size(), 1u);
        EXPECT_EQ(run.ui.told[0].caption, "Message");
        EXPECT_EQ(run.ui.told[0].severity, CommandUi::Severity::Error);
        EXPECT_EQ(run.stats.framesRead, 0);
        EXPECT_EQ(run.pipeline->models, nullptr);
        EXPECT_TRUE(std::filesystem::is_empty(run.dir.Path()));
    }

    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video));
    TrackRun run;
    const std::string longest = std::string(251, 't') + ".mdd";
    run.Export(video, longest);
    EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Done) << run.report.message;
    const MddFile mdd = ReadMdd(run.dir.File(longest));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    EXPECT_EQ(mdd.frames, 8);
}

// A folder nobody may write into, and a missing folder that cannot be made there: the user
// reads one message, "Error writing:" with the file and the system's reason, and nothing goes to
// the log (which would show it again, the toolkit's own report of the folder included).
TEST(VideoTrackExport, AnUnwritableFolderIsToldOnceWithItsCause)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/proc/take.mdd", "files cannot be created in this folder"},
        {"/proc/no/such/take.mdd", "the folder does not exist"},
    };
    for (const auto& [path, cause] : cases) {
        SCOPED_TRACE(path);
        VideoDecoder video;
        ASSERT_TRUE(LoadFaceClip(video));
        LogCatcher records{LogCatcher::kSinksOnly};
        auto pipeline = Pipeline(records);
        ScriptedUi ui;
        ui.savePath = path;
        TrackVideoFigures stats;
        testsupport::LogCatcher wxLogRecords;
        const CommandReport report = tracktest::Track({}, video, *pipeline, Settings(records), ui, &stats);
        EXPECT_EQ(report.outcome, CommandReport::Outcome::Failed);
        EXPECT_FALSE(stats.written);
        // The first frame with a face finds it out: none is stored.
        EXPECT_TRUE(stats.faceFound);
        EXPECT_EQ(stats.framesWritten, 0);
        ASSERT_EQ(ui.told.size(), 1u);
        EXPECT_EQ(ui.told[0].text, "Error writing:\nCould not create file: " + path + " (" + cause + ")");
        EXPECT_EQ(report.message, ui.told[0].text);
        EXPECT_EQ(ui.told[0].caption, "Message");
        EXPECT_EQ(ui.told[0].severity, CommandUi::Severity::Error);
        EXPECT_EQ(wxLogRecords.records().size(), 0u) << wxLogRecords.All();
        EXPECT_TRUE(records.records().empty()) << records.All();
    }
}

// Models that cannot be opened (a missing model file) stop the export with an error naming
// the cause; the file already at the path is left alone and the program goes on.
TEST(VideoTrackExport, RuntimeFailureIsReportedAndLeavesTheTargetAlone)
{
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video));
    TempDir dir;
    const std::string target = dir.File("kept.mdd");
    videotest::WriteText(target, "earlier take");
    LogCatcher records{LogCatcher::kSinksOnly};
    VideoPipelineSetup pipelineSetup;
    pipelineSetup.openModels = []() -> std::unique_ptr<FaceModels> { return std::make_unique<MissingModelFile>(); };
    VideoFacePipeline pipeline(pipelineSetup);
    ScriptedUi ui;
    ui.savePath = target;
    TrackVideoFigures stats;
    const CommandReport report = tracktest::Track({}, video, pipeline, Settings(records), ui, &stats);
    EXPECT_EQ(report.outcome, CommandReport::Outcome::Failed);
    EXPECT_EQ(stats.framesRead, 0);
    EXPECT_TRUE(ui.told.empty());
    ASSERT_EQ(records.records().size(), 1u) << records.All();
    EXPECT_EQ(records.records()[0].level, wxLOG_Error);
    EXPECT_EQ(std::string(records.records()[0].function), "OnVideoTrack");
    EXPECT_NE(records.records()[0].text.find("Video tracking stopped: "), std::string::npos);
    EXPECT_NE(records.records()[0].text.find("no_such_model.onnx"), std::string::npos) << records.records()[0].text;
    EXPECT_EQ(report.message, records.records()[0].text);
    const std::vector<unsigned char> bytes = videotest::ReadBytes(target);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier take");
    EXPECT_TRUE(video.loaded);  // the decoder is usable afterwards
}

// The real models, whose landmark run fails from the call `failAt` on (counted from 0).
class FailingLater : public FaceModels {
public:
    explicit FailingLater(int failAt) : models_(OpenVideoFaceModels()), left_(failAt) {}
    std::vector<FaceDetection> Detect(const cv::Mat& image) override { return models_->Detect(image); }
    std::vector<FaceLandmarks> Landmarks(const cv::Mat& image, const std::vector<FaceDetection>& detections) override
    {
        if (left_-- <= 0)
            throw std::runtime_error("the landmark model's run failed");
        return models_->Landmarks(image, detections);
    }
    bool ConcurrentCalls() const override { return models_->ConcurrentCalls(); }

private:
    std::unique_ptr<FaceModels> models_;
    int left_;
};

// A runtime failure after frames were stored (their positions already in the temporary file)
// stops the export as one before any: the file already at the path is left alone and the
// temporary file is gone. One thread, so the frames stored before the failure are known.
TEST(VideoTrackExport, RuntimeFailureAfterStoredFramesLeavesNoTemporaryFile)
{
    const testsupport::WorkerThreadsScope workers(1);
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video));
    TrackRun run;
    const std::string target = run.dir.File("kept.mdd");
    videotest::WriteText(target, "earlier take");
    VideoPipelineSetup setup;
    setup.log = run.records.Sink();
    setup.openModels = []() -> std::unique_ptr<FaceModels> { return std::make_unique<FailingLater>(3); };
    run.pipeline = std::make_unique<VideoFacePipeline>(setup);
    run.Export(video, "kept.mdd");
    EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Failed);
    EXPECT_EQ(run.report.message, "Video tracking stopped: the landmark model's run failed");
    EXPECT_EQ(run.stats.framesWritten, 3);
    EXPECT_FALSE(run.stats.written);
    EXPECT_TRUE(run.ui.told.empty());
    const std::vector<unsigned char> bytes = videotest::ReadBytes(target);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier take");
    EXPECT_EQ(FolderEntries(run.dir.Path()), std::vector<std::string>{"kept.mdd"});
}

// The disk fills up while the video is tracked (here: the file-size limit, as on a full disk,
// reached by the fourth frame's positions): no further frame is read, the user reads "Error
// writing:" with the file and the cause once, without the writing step on the progress, the file
// already at the path stays as it was and no temporary file is left. One thread: the frames read
// before the failure are known.
TEST(VideoTrackExport, ADiskThatFillsWhileTrackingStopsWithTheCauseAndLeavesNothing)
{
    const testsupport::WorkerThreadsScope workers(1);
    FaceClip recipe;
    recipe.frames = 12;
    VideoDecoder video;
    ASSERT_TRUE(LoadFaceClip(video, recipe));
    TrackRun run;
    const std::string target = run.dir.File("take.mdd");
    videotest::WriteText(target, "earlier take");
    {
        meshio_test::FileSizeLimit limit(3 * 12 * 468 + 100);
        ASSERT_TRUE(limit.ok());
        run.Export(video, "take.mdd");
    }
    const std::string told = "Error writing:\nError while writing MDD data: " + target + " (File too large)";
    EXPECT_EQ(run.report.outcome, CommandReport::Outcome::Failed);
    EXPECT_EQ(run.report.message, told);
    EXPECT_EQ(run.ui.TextsTold(), std::vector<std::string>{told});
    EXPECT_EQ(run.stats.framesRead, 4);
    EXPECT_EQ(run.stats.framesWritten, 3);
    EXPECT_FALSE(run.stats.written);
    EXPECT_EQ(run.stats.writeError, told.substr(std::string("Error writing:\n").size()));
    for (const std::string& call : run.ui.calls)
        EXPECT_EQ(call.find(track_export::kWritingProgressText), std::string::npos) << call;
    EXPECT_TRUE(run.records.records().empty()) << run.records.All();
    const std::vector<unsigned char> bytes = videotest::ReadBytes(target);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier take");
    EXPECT_EQ(FolderEntries(run.dir.Path()), std::vector<std::string>{"take.mdd"});
}

// ---- names and rates ------------------------------------------------------------------------

TEST(VideoTrackExport, MddPathReplacesTheExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/F/take.abc", "/tmp/F/take.mdd"},
        {"/tmp/F/take", "/tmp/F/take.mdd"},
        {"/tmp/F/take.mdd", "/tmp/F/take.mdd"},
        {"/tmp/F/my.take.v2.obj", "/tmp/F/my.take.v2.mdd"},
        {"/tmp/Bücher und Filme/Gesicht 1.mov", "/tmp/Bücher und Filme/Gesicht 1.mdd"},
        {"/tmp/F.d/take", "/tmp/F.d/take.mdd"},
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ(MddPathFromChoice(chosen), expected) << chosen;
}

TEST(VideoTrackExport, TruncatedFrameRate)
{
    const std::pair<double, int> cases[] = {
        {25.0, 25}, {29.97, 29}, {30000.0 / 1001.0, 29}, {1.0, 1},   {0.99, 0},
        {0.0, 0},   {-25.0, 0},  {std::nan(""), 0},      {1e300, 0}, {2147483647.0, 2147483647},
    };
    for (const auto& [fps, expected] : cases)
        EXPECT_EQ(TruncatedFrameRate(fps), expected) << fps;
}

}  // namespace
