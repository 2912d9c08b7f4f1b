// Short test videos made with Debian's ffmpeg, shared by the decoder tests and the tracking
// tests. Nothing here is committed: every clip is made on first use from lavfi test sources
// or a photograph of the system's packages, and kept in a per-user cache folder under the
// system temporary folder (TMPDIR), so the many test processes of one run share one copy.
// A clip's file name carries a hash of its ffmpeg command line, so changing a recipe makes a
// new file. Clips are written to a temporary name and renamed, so parallel tests are safe.
//
// Frame-indexed colour clips: frame N of the clip is filled with the colour
//   red = (N mod 32) x 8, green = floor(N / 32) x 64, blue = 40,
// so the frame a decoder shows can be read back from its pixels (IndexFromColour), up to
// 128 frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testmedia {

// A number for ffmpeg's arguments and expressions, '.' as the decimal point whatever the locale.
std::string Number(double value);

// Real photographs of the system's packages.
inline constexpr const char* kAstronautPhoto = "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png";
inline constexpr const char* kGraceHopperPhoto = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

// Runs a program (looked up in PATH) with arguments, no shell; stdout and stderr go to
// *output when given. Returns the exit code, or -1 when it could not run or died by a signal.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// True when name is an executable in PATH.
bool HaveProgram(const std::string& name);

// The per-user cache folder (created on first use, mode 0700). Empty when it cannot be made
// or is not a folder owned by this user.
std::string CacheFolder();

// Makes (or finds in the cache) the file "<stem>-<hash>.<extension>" with
//   ffmpeg -hide_banner -nostdin -loglevel error -y <args> <output>
// Returns its path, or an empty string with *error set to ffmpeg's output.
std::string FfmpegMedia(const std::string& stem, const std::string& extension, const std::vector<std::string>& args,
                        std::string* error = nullptr);

// A clip of frame-indexed colour (see the file comment).
struct IndexedClip {
    int width = 64;
    int height = 48;
    std::string rate = "25";  // frame rate as ffmpeg takes it: "25", "30000/1001"
    int frames = 30;
    std::string codec = "libx264";  // libx264 (lossless, yuv420p), mpeg4, mjpeg, png, ffv1
    std::string container = "mp4";  // file extension: mp4, mkv, avi, ts, mov
    int gop = 10;                   // key frame interval
    int bFrames = -1;               // libx264's B-frames; -1: its preset's
    double startSeconds = 0.0;      // first timestamp (ffmpeg -output_ts_offset)
    std::string pixelFormat;        // empty: the codec's usual one (yuv420p for H.264: even sizes)
};
std::string MakeIndexedClip(const IndexedClip& clip, std::string* error = nullptr);

// The frame number a colour of an indexed clip stands for (nearest), or -1 when the colour is
// further than tolerance from every frame's colour in any channel.
int IndexFromColour(int red, int green, int blue, int tolerance = 6);

// lavfi "testsrc2" pattern: moving colour bars with a frame counter. Any size (odd sizes are
// cut from a larger pattern; H.264 then uses 4:4:4 chroma, which allows odd sizes).
std::string MakeTestPattern(int width, int height, const std::string& rate, double seconds, const std::string& codec,
                            const std::string& container, std::string* error = nullptr);

// ---- Damaged videos ---------------------------------------------------------------------------

// The byte offsets of the video packets of a file, in file order, as ffprobe reports them;
// empty when ffprobe fails (with *error set).
std::vector<long long> VideoPacketPositions(const std::string& path, std::string* error = nullptr);

// A copy of an MP4 clip with its index moved to the front (as cameras and web downloads have
// it), damaged at the start of video packet `packet` (in file order): `inserted` bytes put in
// before it (every later packet then starts where the index does not expect it) or, with
// inserted 0, its first 16 bytes written over. Made once, in the cache folder.
std::string DamagedMp4(const std::string& clip, int packet, int inserted, std::string* error = nullptr);
// The same with the first 16 bytes of each of several video packets written over.
std::string DamagedMp4(const std::string& clip, const std::vector<int>& packets, std::string* error = nullptr);

// A copy of a clip (any container) with the first 16 bytes of each of the video packets
// `packets` (counted in file order from 0) written over, where ffprobe places them.
std::string DamagedPackets(const std::string& clip, const std::vector<int>& packets, std::string* error = nullptr);

// A copy of a clip with `count` bytes from byte `from` set to zero: a stretch of the file lost,
// as a damaged disk or an interrupted copy leaves it.
std::string WithBytesZeroed(const std::string& clip, long long from, long long count, std::string* error = nullptr);
// A copy of a clip without its bytes `from` to `from + count` (what a receiver that lost them
// writes).
std::string WithBytesCutOut(const std::string& clip, long long from, long long count, std::string* error = nullptr);

// A copy of an AVI clip whose headers (the main header's total and the video stream's length)
// declare `frames` frames, whatever its index holds: a writer that raised its count.
std::string AviDeclaringFrames(const std::string& clip, int frames, std::string* error = nullptr);

// A copy of an MPEG-4 Part 2 AVI clip (25 fps, no B-frames) whose video packet `packet` (in
// file order) is a not-coded VOP: a P-VOP header with vop_coded 0, which repeats the picture
// before it, padded with zeros to the packet's size, as recorders store a frame that did not
// change.
std::string WithNotCodedVop(const std::string& clip, int packet, std::string* error = nullptr);

// The clip's video coded again as VP8 in WebM with two-pass libvpx and alternate reference
// frames (-auto-alt-ref 1 -lag-in-frames 16, 500 kbit/s), the usual way VP8 WebM is made: its
// invisible frames are packets of their own.
std::string TwoPassVp8(const std::string& clip, std::string* error = nullptr);

// A copy of an AVI clip whose index (idx1) sends every entry past the end of the file, as a
// damaged index does: the header still declares every frame, but FFmpeg reads only the first
// packet and then meets the end.
std::string AviWithDamagedIndex(const std::string& clip, std::string* error = nullptr);

// A copy of a clip cut short: its first `keep` bytes.
std::string CutShort(const std::string& clip, long long keep, std::string* error = nullptr);

// ---- Copies whose structures say something else -----------------------------------------------

// A copy of a clip whose bytes `edit` changes, made once in the cache folder as
// "<stem>-<hash>.<the clip's extension>", the hash taken of the clip's path and `key`, which
// names the change (a different change needs a different key). edit returns false, with *why
// set, when the clip is not laid out as it expects.
std::string EditedCopy(const std::string& clip, const std::string& stem, const std::string& key,
                       const std::function<bool(std::string& bytes, std::string* why)>& edit,
                       std::string* error = nullptr);

// A file of the cache folder holding `text` ("<stem>-<hash of text>.<extension>"): a list for
// ffmpeg's concat demuxer, say. Its path, or empty with *error set.
std::string CachedText(const std::string& stem, const std::string& extension, const std::string& text,
                       std::string* error = nullptr);

// A copy of an AVI clip without its index, as a recorder that stopped before writing it leaves
// the file: the idx1 chunk after the movi list taken out, the RIFF size made to match, and the
// main header's "has an index" and "must use the index" flags cleared. The headers' frame
// counts stay.
std::string WithoutAviIndex(const std::string& clip, std::string* error = nullptr);

// A copy of an MP4 or MOV clip trimmed as a phone trims: the samples all kept, every track's
// edit list playing only the first `fraction` of its time (each edit's segment duration scaled),
// and the movie's and tracks' durations (mvhd, tkhd) scaled with it.
std::string WithEditListsPlaying(const std::string& clip, double fraction, std::string* error = nullptr);

// A copy of a Matroska clip whose first DURATION tag (ffmpeg writes one for each track, the
// video's first) reads `text`, written over the tag's characters (zeros after a shorter text;
// a longer one than the tag holds is refused).
std::string WithDurationTag(const std::string& clip, const std::string& text, std::string* error = nullptr);

// A copy of a Matroska clip whose cluster holding the file's middle byte says it starts
// `milliseconds` later than it does (its Timestamp element raised; the Segment's time scale is
// ffmpeg's millisecond). The cluster must carry no CRC-32 (ffmpeg -write_crc32 0): the change
// is then one a writer made, not one a check sees.
std::string WithMiddleClusterLater(const std::string& clip, int milliseconds, std::string* error = nullptr);

// A copy of a fragmented MP4 whose middle fragment (movie fragment n / 2 of n) claims `size`
// bytes in its moof box's header.
std::string WithMiddleFragmentClaiming(const std::string& clip, std::uint32_t size, std::string* error = nullptr);

// A copy of an MP4 or MOV clip turned by its display matrix: the stream copied with ffmpeg's
// "-metadata:s:v:0 rotate=<degrees>", which writes such a matrix (as phones do).
std::string Rotated(const std::string& clip, int degrees, std::string* error = nullptr);

// A copy of an MP4 or MOV clip whose video track's matrix (tkhd) is written over with the nine
// numbers given, as FFmpeg's display matrices are laid out (16.16 fixed point, 2.30 for the
// last column).
std::string WithMatrix(const std::string& clip, const std::vector<std::int32_t>& matrix, std::string* error = nullptr);

// A clip stored on its side as phones store upright videos: its pictures turned a quarter
// clockwise (H.264, CRF 18) with a display matrix that turns them back, so that players show
// the clip as it was.
std::string StoredOnItsSide(const std::string& clip, std::string* error = nullptr);

// The first frame of a clip as the ffmpeg program decodes it with one decoding thread (it turns
// frames by their display matrix unless `args` hold -noautorotate), with `args` put before the
// output (a filter): packed RGB24, top row first. Empty, with *error set, when ffmpeg fails.
std::vector<std::uint8_t> FfmpegFirstFrameRgb(const std::string& clip, const std::vector<std::string>& args,
                                              std::string* error = nullptr);

// The clip's video in WebM as a browser's recorder writes it: VP8 coded as it comes and written
// into a stream that cannot seek back, without the clip's tags, so the file holds neither a
// duration nor cues.
std::string LiveWebm(const std::string& clip, std::string* error = nullptr);

// A frame-indexed VP8 clip in WebM, 96 x 64, 26 frames, key frames 0 and 10 to 16, whose key
// frames 10 to 15 declare 8208 x 4352 pixels (over kMaxVideoFramePixels) in their headers:
// frames 0-9 and 16-25 decode, 10-15 do not.
std::string LaterKeyFramesOverTheSizeLimit(std::string* error = nullptr);

// Sound only (a sine tone), AAC in MP4: a file without a video stream.
std::string MakeAudioOnly(std::string* error = nullptr);

// A slow pan and zoom over a photograph: frames x side x side pixels at 25 fps, zooming from
// the whole picture (frame 0 shows the photograph scaled to side x side) to 1.4 times towards
// the point (centreX, centreY) of the photograph (pixels of a 512 x 512 picture, scaled with
// the photograph's size). codec "libx264" (CRF 18, MP4) or "mpeg4" (MKV).
struct PhotoClip {
    std::string photo = kAstronautPhoto;
    int side = 384;
    int frames = 48;
    double centreX = 225.0;  // face centre of the astronaut photograph
    double centreY = 183.0;
    std::string codec = "libx264";
    std::string container = "mp4";
};
std::string MakePhotoClip(const PhotoClip& clip, std::string* error = nullptr);

// The astronaut clip (H.264 in MP4, or MPEG-4 part 2 in MKV when mkv is true): a real face
// that stays in the picture through all 48 frames.
std::string AstronautClip(bool mkv = false, std::string* error = nullptr);

// The same over the Grace Hopper photograph (portrait, face near the top centre).
std::string GraceHopperClip(std::string* error = nullptr);

}  // namespace testmedia
