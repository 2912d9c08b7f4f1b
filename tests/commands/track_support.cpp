/*
 * Builds test face clips with ffmpeg, reads MDD files back, measures the spread of points in one
 * frame, and runs the tracking command on a state of its own. MakeFaceClip turns a FaceClip recipe
 * into ffmpeg arguments and hands them to testmedia::FfmpegMedia, and FaceClipPath wraps that call
 * with a test expectation. ReadMdd checks the byte count against the two header counts before it
 * decodes any times or positions. FrameCentroidExtent takes one entry of MddFile::positions.
 */
#include "tests/commands/track_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <locale>
#include <sstream>

namespace tracktest {

namespace {

// The classic locale keeps the decimal point a '.', which the ffmpeg filter text needs whatever
// the global locale is.
std::string Number(double v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

std::uint32_t BigEndian(const std::vector<unsigned char>& b, size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

// Copies the bits of the big-endian word into a float rather than converting its value.
float BigEndianFloat(const std::vector<unsigned char>& b, size_t at)
{
    const std::uint32_t bits = BigEndian(b, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

std::string MakeFaceClip(const FaceClip& clip, std::string* error)
{
    // t runs from 0 on the first face frame to 1 on the last: with 8 frames, last is 7, so t is
    // on/7. max(1, ...) keeps the divisor at least 1 for a clip of one frame.
    const std::string last = std::to_string(std::max(1, clip.frames - 1));
    const std::string t = "(on/" + last + ")";
    const std::string cx = Number(clip.centreX);
    const std::string cy = Number(clip.centreY);
    const std::string size = std::to_string(clip.side) + "x" + std::to_string(clip.side);
    // The zoom centre moves from 256 towards (cx, cy) as t goes from 0 to 1. For example, cx 262
    // gives an x centre of 256+6*t.
    const std::string face = "crop='min(iw,ih)':'min(iw,ih)':0:0,scale=512:512,zoompan=z='1+0.1*" + t + "':x='(256+(" +
                             cx + "-256)*" + t + ")-iw/zoom/2':y='(256+(" + cy + "-256)*" + t +
                             ")-ih/zoom/2':d=1:s=" + size + ":fps=" + clip.rate + ",format=yuv420p,setsar=1";
    std::vector<std::string> args = {"-loop", "1", "-framerate", clip.rate, "-i", clip.photo};
    // The black frames come from a lavfi colour source of the same size and rate. They get the
    // same pixel format and SAR as the face, so concat can join the two.
    if (clip.blackFrames > 0) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=black:s=" + size + ":r=" + clip.rate});
        args.insert(args.end(), {"-filter_complex",
                                 "[0:v]" + face + "[face];[1:v]trim=end_frame=" + std::to_string(clip.blackFrames) +
                                     ",format=yuv420p,setsar=1[black];[black][face]concat=n=2:v=1[out]",
                                 "-map", "[out]"});
    } else {
        args.insert(args.end(), {"-vf", face});
    }
    // The frame count covers both parts, black frames first.
    args.insert(args.end(),
                {"-frames:v", std::to_string(clip.blackFrames + clip.frames), "-r", clip.rate, "-c:v", clip.codec});
    if (clip.codec == "libx264")
        args.insert(args.end(), {"-crf", "18", "-preset", "veryfast", "-g", "12"});
    else
        args.insert(args.end(), {"-q:v", "3", "-g", "12"});
    // The media name comes only from the photo's stem and the codec. Frames, rate, size and centre
    // do not enter it.
    const std::string name = std::filesystem::path(clip.photo).stem().string();
    return testmedia::FfmpegMedia("track-" + name + "-" + clip.codec, clip.container, args, error);
}

std::string FaceClipPath(const FaceClip& clip)
{
    std::string error;
    const std::string path = MakeFaceClip(clip, &error);
    // On failure the reason is recorded, but the empty path is still returned.
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

FaceClip HopperFaceClip()
{
    FaceClip clip;
    clip.photo = testmedia::kGraceHopperPhoto;
    clip.centreX = 262.0;
    clip.centreY = 230.0;
    return clip;
}

MddFile ReadMdd(const std::string& path)
{
    MddFile m;
    const std::vector<unsigned char> b = videotest::ReadBytes(path);
    if (b.size() < 8) {
        m.why = "shorter than its two counts";
        return m;
    }
    m.frames = static_cast<std::int32_t>(BigEndian(b, 0));
    m.points = static_cast<std::int32_t>(BigEndian(b, 4));
    if (m.frames < 0 || m.points < 0) {
        m.why = "negative counts";
        return m;
    }
    const size_t f = static_cast<size_t>(m.frames);
    const size_t p = static_cast<size_t>(m.points);
    // 8 header bytes, then 4 per frame time, then 12 per point per frame (x, y, z floats). For
    // example, 2 frames of 3 points need 8+8+72 = 88 bytes.
    if (b.size() != 8 + 4 * f + 12 * p * f) {
        m.why = "size " + std::to_string(b.size()) + " does not match " + std::to_string(f) + " frames of " +
                std::to_string(p) + " points";
        return m;
    }
    for (size_t i = 0; i < f; ++i)
        m.times.push_back(BigEndianFloat(b, 8 + 4 * i));
    // The positions start after all the times and come frame after frame.
    size_t at = 8 + 4 * f;
    for (size_t i = 0; i < f; ++i) {
        std::vector<float> xyz(3 * p);
        for (float& v : xyz) {
            v = BigEndianFloat(b, at);
            at += 4;
        }
        m.positions.push_back(std::move(xyz));
    }
    m.ok = true;
    return m;
}

void FrameCentroidExtent(const std::vector<float>& xyz, double centroid[3], double& extent)
{
    // The bounds start at ±1e300, so the first point sets both of them.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    centroid[0] = centroid[1] = centroid[2] = 0;
    const size_t n = xyz.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double v = xyz[3 * i + c];
            centroid[c] += v;
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
        }
    }
    // An empty frame leaves the centroid at 0 and gives an extent of 0.
    for (int c = 0; c < 3; ++c)
        centroid[c] /= n ? double(n) : 1.0;
    extent = n ? std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]))
               : 0.0;
}

CommandReport Track(std::vector<SourceImage*> images, VideoDecoder& video, VideoFacePipeline& pipeline,
                    const TrackVideoSettings& settings, CommandUi& ui, TrackVideoFigures* figures)
{
    // The state has no current image, UVs, texture or result mesh. It is built from locals that
    // last for the whole TrackVideo call.
    int currentImage = kNoCurrentImage;
    const std::vector<double> noUvs;
    FIBITMAP* noTexture = nullptr;
    ObjectMesh noResult;
    CommandState state{images, currentImage, noUvs, noUvs, noTexture, noResult};
    return TrackVideo(state, video, pipeline, settings, ui, figures);
}

}  // namespace tracktest
