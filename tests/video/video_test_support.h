// Helpers for the video tests: a temporary folder, a wx log catcher, file bytes, and the
// colour of a pixel of a decoded frame.
#pragma once

#include <gtest/gtest.h>

#include <wx/log.h>

#include "tests/support/log_catcher.h"
#include "tests/support/temp_dir.h"
#include "tests/video/test_media.h"
#include "video/video_decoder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace videotest {

// Decoding threads for the tests whose results must not depend on them: the numbers FFmpeg
// chooses on machines of 1 to 8 cores (one more than the cores), and 16.
inline constexpr int kDecoderThreadCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16};

using TempDir = testsupport::TempDir;

using testsupport::LogCatcher;

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteText(const std::string& path, const std::string& text);

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Mean colour of a square of side 2*radius+1 around (x, y) of a packed RGB24 picture (top
// row first), clipped to the picture.
Rgb MeanRgb(const std::vector<std::uint8_t>& rgb, int width, int height, int x, int y, int radius = 2);

// A frame-indexed clip (testmedia::IndexedClip) of the given codec, container, rate ("25",
// "30000/1001"), picture size and length; an empty pixel format takes the codec's usual one.
testmedia::IndexedClip IndexedClipOf(const char* codec, const char* container, const char* rate, int width, int height,
                                     int frames, const char* pixelFormat = "");

// The H.264 clip of the lost-frame tests: frame-indexed, 64 x 48 at 25 fps, a key frame every
// 12 frames and no B-frames (packet k is frame k).
testmedia::IndexedClip KeyFrameEvery12Clip(int frames);

// Makes (or finds) the clip; a failure is a test failure and gives an empty path.
std::string MadeClip(const testmedia::IndexedClip& clip);

// The frame numbers that the decoder's log names as lost, in the order logged: one for each
// "Frame N could not be decoded and is skipped." and N to M for each "Frames N to M could not
// be decoded and are skipped." (info level).
std::vector<std::int64_t> FramesNamedLost(const std::vector<LogCatcher::Record>& records);
// The same as runs, first and last (a damaged file may make a run of any length).
std::vector<std::pair<std::int64_t, std::int64_t>> RunsNamedLost(const std::vector<LogCatcher::Record>& records);

// The frame number painted into the frame the decoder holds (mean colour around the centre
// of an indexed clip's picture); -2 without a frame, -1 for a colour of no frame.
int ShownIndex(const VideoDecoder& d);

// The frame numbers painted into every frame the decoder delivers from where it stands to the
// end of the video.
std::vector<int> ShownToTheEnd(VideoDecoder& d);

// The numbers first to last.
std::vector<int> Range(int first, int last);

// The frame numbers (currentFrame) of every frame the decoder delivers from where it stands to
// the end, and after each the frames counted lost so far.
struct Delivered {
    std::vector<std::int64_t> indices;
    std::vector<std::int64_t> lostSoFar;
};
Delivered DeliveredToTheEnd(VideoDecoder& d);

// The frames the ffmpeg program decodes of a file's video (ffprobe's nb_read_frames, with one
// decoding thread: with more it decodes fewer frames of some damaged files), or -1 when it
// fails.
long long FramesFfprobeReads(const std::string& path);

// The packets of a file's video stream as ffprobe counts them (-count_packets), or -1 when it
// fails.
long long PacketsFfprobeReads(const std::string& path);
// The byte after the last packet of any stream that ffprobe reads of a file (one decoding
// thread): where its reading ends; -1 when ffprobe fails.
long long ByteAfterPacketsFfprobeReads(const std::string& path);

// The frames a file's header declares for its video stream as ffprobe reads it (nb_frames), or
// -1 when it declares none or ffprobe fails.
long long FramesTheHeaderDeclares(const std::string& path);

}  // namespace videotest
