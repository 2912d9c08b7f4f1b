// Shared by the tracking tests: face clips made from the real photographs, the tracking command
// on a state of its own, and an MDD file read back byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "tests/video/test_media.h"
#include "tests/support/log_catcher.h"
#include "tests/video/video_test_support.h"
#include "commands/track_video.h"

namespace tracktest {

// A face clip: `blackFrames` black frames, then `frames` frames of the photograph cut to a
// square from its top, scaled to side x side and zooming slowly (1 to 1.1) towards (centreX,
// centreY) of a 512-pixel picture. rate as ffmpeg takes it ("25", "30"); codec libx264 (MP4)
// or mpeg4 (MKV).
struct FaceClip {
    std::string photo = testmedia::kAstronautPhoto;
    int frames = 8;
    int blackFrames = 0;
    std::string rate = "25";
    int side = 256;
    double centreX = 225.0;
    double centreY = 183.0;
    std::string codec = "libx264";
    std::string container = "mp4";
};
std::string MakeFaceClip(const FaceClip& clip, std::string* error = nullptr);

// The path of the clip of recipe `clip` (made once); a test failure with the reason when it
// cannot be made.
std::string FaceClipPath(const FaceClip& clip = FaceClip());

// The Grace Hopper photograph's face.
FaceClip HopperFaceClip();

// The records of the sinks a test hands out: a LogCatcher(LogCatcher::kSinksOnly).
using testsupport::LogCatcher;

// An MDD file read back: the counts, the times and per frame x, y, z of every point, decoded
// as big-endian. ok is false (with why) when the file's size does not match its counts.
struct MddFile {
    bool ok = false;
    std::string why;
    std::int32_t frames = 0;
    std::int32_t points = 0;
    std::vector<float> times;
    std::vector<std::vector<float>> positions;  // per frame: 3 x points floats
};
MddFile ReadMdd(const std::string& path);

// Per frame: centroid and bounding-box diagonal of the points.
void FrameCentroidExtent(const std::vector<float>& xyz, double centroid[3], double& extent);

// TrackVideo on a program state that holds `images` only (image 0: the reference face; empty:
// faces stay as the pipeline made them).
CommandReport Track(std::vector<SourceImage*> images, VideoDecoder& video, VideoFacePipeline& pipeline,
                    const TrackVideoSettings& settings, CommandUi& ui, TrackVideoFigures* figures = nullptr);

}  // namespace tracktest
