// Tracking on face clips whose rows are no multiple of the frame conversion's vector width:
// every frame is read, converted, tracked and written, in the same place as on the clip of a
// width that is one (256). tools/memcheck.sh runs this under valgrind's memcheck, which shows a
// write past the buffer a frame is converted into: FFmpeg's swscale writes whole vectors, and
// AddressSanitizer does not see inside a library it did not build.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "commands/track_video.h"
#include "face/video_pipeline.h"
#include "tests/commands/track_support.h"
#include "tests/support/recording_ui.h"
#include "tests/video/video_test_support.h"
#include "video/video_decoder.h"

namespace {

using tracktest::FaceClip;
using tracktest::LogCatcher;

// Tracks the clip of `recipe` into a temporary folder; the MDD file read back.
tracktest::MddFile TrackClip(const FaceClip& recipe, TrackVideoFigures& figures)
{
    std::string error;
    const std::string clip = tracktest::MakeFaceClip(recipe, &error);
    EXPECT_FALSE(clip.empty()) << error;
    VideoDecoder video;
    EXPECT_TRUE(video.LoadVideo(clip)) << clip;
    LogCatcher records{LogCatcher::kSinksOnly};
    VideoPipelineSetup setup;
    setup.log = records.Sink();
    VideoFacePipeline pipeline(setup);
    TrackVideoSettings settings;
    settings.log = records.Sink();
    videotest::TempDir dir;
    testsupport::RecordingUi ui;
    ui.savePath = dir.File("take.mdd");
    tracktest::Track({}, video, pipeline, settings, ui, &figures);
    return tracktest::ReadMdd(ui.savePath);
}

TEST(TrackAwkwardSizes, EveryFrameIsTrackedWhereTheSameFaceIs)
{
    // The astronaut's face in 4:2:0 (H.264, MP4) and in MPEG-4 part 2 (MKV).
    FaceClip reference;
    reference.frames = 4;
    TrackVideoFigures referenceFigures;
    const tracktest::MddFile expected = TrackClip(reference, referenceFigures);
    ASSERT_TRUE(expected.ok) << expected.why;
    ASSERT_EQ(expected.frames, 4);
    double referenceCentre[3], referenceExtent = 0;
    tracktest::FrameCentroidExtent(expected.positions[0], referenceCentre, referenceExtent);

    for (const auto& [side, codec] : {std::pair{202, "libx264"}, std::pair{360, "mpeg4"}, std::pair{114, "libx264"}}) {
        SCOPED_TRACE(testing::Message() << side << " x " << side << " " << codec);
        FaceClip recipe = reference;
        recipe.side = side;
        recipe.codec = codec;
        recipe.container = std::string(codec) == "mpeg4" ? "mkv" : "mp4";
        TrackVideoFigures figures;
        const tracktest::MddFile mdd = TrackClip(recipe, figures);
        EXPECT_EQ(figures.failure, "");
        EXPECT_EQ(figures.framesRead, 4);
        ASSERT_TRUE(mdd.ok) << mdd.why;
        ASSERT_EQ(mdd.frames, 4);
        ASSERT_EQ(mdd.points, expected.points);
        // The face of every frame in the unit box where the 256-pixel clip puts it: the same
        // picture at another size.
        for (int k = 0; k < mdd.frames; ++k) {
            double centre[3], extent = 0;
            tracktest::FrameCentroidExtent(mdd.positions[size_t(k)], centre, extent);
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_NEAR(centre[axis], referenceCentre[axis], 0.05 * referenceExtent) << "frame " << k;
            EXPECT_NEAR(extent, referenceExtent, 0.1 * referenceExtent) << "frame " << k;
        }
    }
}

}  // namespace
