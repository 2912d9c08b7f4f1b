// Clips of the kinds that real recordings come in, and what programs other than ours say about
// them: the frames and packets ffprobe reads, the pictures the ffmpeg program decodes (as MD5
// sums of packed RGB24), and the times an AVI's pictures belong at. The decoder's tests compare
// what the decoder does with these outside references, never with the decoder itself.
//
// Every clip is made with Debian's ffmpeg on first use and kept in the per-user cache folder
// (testmedia::CacheFolder), named by a hash of its recipe, so each is made once per machine.
// Encoders run with one thread, so that a clip's bytes do not depend on the machine's cores;
// every outside reference decodes with one thread for the same reason.
//
// A recipe returns the clip's path, or an empty string with *error set to why it could not be
// made. The "indexed box" clips carry their frame number in a 20 x 20 box at the centre of the
// moving test pattern (the colours of testmedia::IndexFromColour: up to 128 frames, then the
// colours come round again), so the picture shown can be named while the encoder still has
// motion to predict, and so makes real P- and B-frames.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace referencemedia {

// The containers a recipe can write. FragmentedMp4 is an MP4 written as it is recorded: an
// empty index at the front and a fragment from each key frame
// (-movflags +frag_keyframe+empty_moov).
enum class Container { Mp4, FragmentedMp4, Mkv, Webm, Ts, Avi };

// The file extension of a container ("mp4" for both kinds of MP4).
std::string ExtensionOf(Container container);

// The lavfi source of the indexed box: the testsrc2 pattern of width x height at `rate`
// ("25", "30000/1001") with the box of frame N's colour at its centre.
std::string IndexedBoxSource(int width, int height, const std::string& rate);

// ---- Plain clips ------------------------------------------------------------------------------

// A steady 25 fps clip of 50 indexed-box frames, 64 x 48, in the usual codec of its container:
// H.264 (yuv420p, x264's usual B-frames) in MP4, fragmented MP4, MKV and TS; VP8 in WebM;
// MPEG-4 (FFmpeg's mpeg4 encoder) without B-frames in AVI (one packet for each frame). The
// B-frames' delay of two frames stays in the times where no edit list undoes it: the fragmented
// MP4 starts at 0.08 s, the TS at 1.48 s (ffmpeg's 1.4 s and two frames); the others at 0.
std::string PlainClip(Container container, std::string* error = nullptr);

// ---- AVI with B-frames -------------------------------------------------------------------------
// AVI stores packets in decoding order with no presentation times: every packet ("chunk") is
// one frame slot, and a decoder with B-frames gives its pictures out of step with the packets.

// FFmpeg's own MPEG-4 encoder (mpeg4), two B-frames between references, a key frame every 12: 72
// indexed-box frames at 25 fps, 64 x 48. Every packet holds one picture; the packets of the
// I- and P-frames carry no pts.
std::string Mpeg4AviWithBFrames(std::string* error = nullptr);

// Xvid (libxvid, -bf 2) in AVI: 72 indexed-box frames at 25 fps, 64 x 48, stored as Xvid
// stores B-frames, "packed": a P-frame and the B-frame shown before it share a packet, and a
// packet of a few bytes (a not-coded frame) later stands in the P-frame's slot. The ffmpeg
// program warns about packed B-frames when it decodes it. As libxvid delays its output by two
// frames, ffmpeg writes two empty packets after the first, and the file holds only 70 pictures
// (libxvid never gives out frames 69 and 70).
std::string XvidAviWithPackedBFrames(std::string* error = nullptr);

// H.264 with B-pyramids (x264, -bf 3 -b-pyramid normal, a fixed B-frame pattern, a key frame
// at most every 12 frames): 72 indexed-box frames at 25 fps, 64 x 48, in MP4. Its presentation
// times are the reference for the AVI made from it.
std::string H264BPyramidMp4(std::string* error = nullptr);

// H264BPyramidMp4's stream copied into AVI (-c copy). ffmpeg gives it a rate of 50 slots a
// second (H.264's two fields a frame) and writes an empty packet after every picture's.
std::string H264BPyramidAvi(std::string* error = nullptr);

// ---- Open groups of pictures ------------------------------------------------------------------

// The open-GOP codecs of OpenGopClip.
enum class OpenGopCodec { H264, Hevc };

// 96 indexed-box frames at 24 fps, 64 x 48, with open groups of pictures: a key frame every 24
// frames (0, 24, 48, 72; none at scene cuts), each after the first (an I-frame with a recovery
// point for x264's open_gop=1, a CRA picture for x265) followed in decoding order by the three
// B-frames shown before it, which need the group before. x265 shortens a group after its first
// CRA, so its group before frame 48 ends with a P-frame and that key frame leads no B-frames.
// MP4, MKV or TS.
std::string OpenGopClip(OpenGopCodec codec, Container container, std::string* error = nullptr);

// ---- Two-pass VP8 -----------------------------------------------------------------------------

// 480 indexed-box frames at 24 fps (20 s, 64 x 48) coded as two-pass VP8 in WebM
// (testmedia::TwoPassVp8): its alternate reference frames are packets that show no picture.
std::string TwoPassVp8Webm(std::string* error = nullptr);

// TwoPassVp8Webm with a tenth of its bytes zeroed in the middle: the demuxer loses what lies
// there and finds the next cluster.
std::string TwoPassVp8WebmWithAHole(std::string* error = nullptr);

// ---- Variable-rate MP4 (phones, screen recorders) ---------------------------------------------
// The moving test pattern (64 x 48) coded with x264, its frames' times kept as made
// (-fps_mode passthrough): frames that are left out leave gaps in time, not repeats.

// 20 s at 30 fps with frame 300 left out (599 frames), in a track of time scale 600, as older
// phones write.
std::string Mp4WithOneFrameDropped(std::string* error = nullptr);

// 10 s of 300 frames whose times lie 0 to 4 ticks of 1/600 s (up to 6.7 ms) after the 1/30 s
// grid (frame N at 20 N + (7 N mod 5) ticks), so the steps are 22 and 17 ticks, never the
// grid's 20: all distinct and increasing, as a phone's clock leaves them. Time scale 600.
std::string Mp4WithJitteredTimes(std::string* error = nullptr);

// 10 s of the pattern at 30 fps for the first 5 s (frames 0-149) and 15 fps after (every other
// frame): 225 frames. MP4, MKV or WebM (VP8); the WebM stays variable-rate.
std::string ThirtyThenFifteenFps(Container container, std::string* error = nullptr);

// 10 s at 30 fps through mpdecimate, which drops every frame that repeats the one before (the
// small pattern stands still between many frames, and three stretches of 20, 7 and 45 frames
// are frozen): 134 frames at irregular times, as a screen recorder's output after
// mpdecimate.
std::string MpdecimateMp4(std::string* error = nullptr);

// 10 s of a steady 30 fps with frames 20 to 26 of every 45 left out (select, -fps_mode vfr):
// 251 frames with seven gaps of 8 frame steps. FragmentedMp4, WebM (VP8), MKV or TS.
std::string SteadyWithFramesLeftOut(Container container, std::string* error = nullptr);
// SteadyWithFramesLeftOut in MPEG-TS at a constant 2 Mbit/s, as broadcasts and many cameras
// write it: null packets fill the bytes between the video's packets (tens of kilobytes).
std::string ConstantRateTransportStreamWithFramesLeftOut(std::string* error = nullptr);
// 4 s of the moving test pattern as a PAL DVD's VOB (ffmpeg's -target pal-dvd: MPEG-2 with
// B-frames and AC-3 sound in 2 KB packs of an MPEG program stream, with navigation packs and
// padding between the video's packets).
std::string DvdProgramStream(std::string* error = nullptr);

// ---- Transport streams and start times --------------------------------------------------------

// 72 indexed-box frames at 24 fps with x264's B-frames in MPEG-TS, as ffmpeg writes it: the
// clock starts at 1.4 s, and the first picture is shown two frames later, at 1.48333 s.
std::string TransportStreamAtFfmpegsStart(std::string* error = nullptr);

// 72 indexed-box frames at 24 fps (H.264) in MP4 whose video starts at 0.517 s (an empty edit
// before it, -output_ts_offset 0.517), as a recording whose video began after its sound.
std::string Mp4WithVideoStartingLate(std::string* error = nullptr);

// 96 indexed-box frames at 24 fps (H.264 with B-frames) in MPEG-TS, one recording that stands
// still for `seconds` after frame 47 (setpts): the decoding times of the packets around it lag
// the pictures' by two frames.
std::string TransportStreamWithAPause(int seconds, std::string* error = nullptr);

// Two recordings of 64 indexed-box frames at 24 fps (H.264 with B-frames) in MPEG-TS, joined
// with cat: the first shows frames 0-63 from 1.48333 s to 4.10833 s, the second frames 64-127.
// The second is made with -output_ts_offset `secondStartsLater` when it is not 0: at 0 it
// starts at 1.48333 s too, so the clock goes back 2.625 s at the join; at 100 it starts at
// 101.4 s (with an offset ffmpeg does not add the B-frames' two frames), 97.29 s on.
std::string JoinedTransportStreams(int secondStartsLater, std::string* error = nullptr);

// 96 indexed-box frames at 24 fps (H.264, 4 s) in MPEG-TS made with -output_ts_offset 95441:
// its first picture is at 95442.4 s, and the 33-bit 90 kHz clock wraps at 95443.72 s, 1.32 s
// in, between frames 31 and 32.
std::string TransportStreamOverTheClockWrap(std::string* error = nullptr);

// 30 s of the test pattern at 320 x 240, 30 fps, 1 Mbit/s (H.264, a key frame every second) in
// MPEG-TS: about 4 MB of 900 frames.
std::string LongTransportStream(std::string* error = nullptr);

// LongTransportStream with 300 KB zeroed in its middle.
std::string LongTransportStreamWithAHole(std::string* error = nullptr);
// LongTransportStream without 532 of its 188-byte transport packets (100 KB) in its middle, as
// a receiver that lost them writes it: no byte of the file is damaged, no gap between packets
// shows the loss; only the streams' continuity counters do.
std::string LongTransportStreamWithPacketsLost(std::string* error = nullptr);

// ---- Damaged H.264 with B-frames --------------------------------------------------------------
// The test pattern at 320 x 240, 30 fps, 1 Mbit/s (x264, three B-frames, a key frame every
// second): big enough that the damage is a stretch in the middle, not most of the file.

// 16 s (480 frames, about 2 MB) in MKV.
std::string H264Mkv(std::string* error = nullptr);
// H264Mkv with 200 KB zeroed in its middle.
std::string H264MkvWithAHole(std::string* error = nullptr);
// 8 s (240 frames, about 1 MB) in MP4.
std::string H264Mp4(std::string* error = nullptr);
// H264Mp4 with 100 KB zeroed in its middle (the index stays whole: the packets there are
// zeros).
std::string H264Mp4WithAHole(std::string* error = nullptr);

// ---- Holes and unusual rates ------------------------------------------------------------------

// 20 s of the test pattern at 60000/1001 fps (1199 frames), VP8 in WebM, a key frame every 60.
std::string Webm5994(std::string* error = nullptr);
// Webm5994 with a tenth of its bytes zeroed in its middle.
std::string Webm5994WithAHole(std::string* error = nullptr);
// 10 s of the test pattern at 24000/1001 fps (240 frames), H.264 with B-frames in MKV.
std::string Mkv23976(std::string* error = nullptr);
// Mkv23976 cut short: its first 60% of bytes (testmedia::CutShort).
std::string Mkv23976CutShort(std::string* error = nullptr);
// 20 s of the test pattern at 96 x 64, 30 fps (600 frames), H.264 with three B-frames in MKV.
std::string SmallH264Mkv(std::string* error = nullptr);
// SmallH264Mkv with a tenth of its bytes zeroed in its middle.
std::string SmallH264MkvWithAHole(std::string* error = nullptr);
// 2 s of the test pattern at 1000 fps (2000 frames, one millisecond tick each in Matroska's
// time base), H.264 in MKV, whole.
std::string Mkv1000Fps(std::string* error = nullptr);

// A copy of a clip with `count` bytes zeroed, centred on the middle of the file
// (testmedia::WithBytesZeroed).
std::string WithBytesZeroedInTheMiddle(const std::string& clip, long long count, std::string* error = nullptr);

// ---- Recordings in every container ------------------------------------------------------------
// Clips as cameras, phones, screen recorders and converters leave them, at real sizes: 6 s of the
// moving test pattern at 640 x 360, 25 fps, with grain that changes every frame (noise
// alls=12:allf=t, so that no two pictures are alike and the encoder needs its rate: 1.5 to
// 4 Mbit/s, 1 to 4 MB a clip), and a 440 Hz tone, in each container the ffmpeg program writes,
// in that container's usual codecs. Encoders run with one thread.

// The containers (and their codecs).
enum class Format {
    Mp4,                // H.264 + AAC, the index (moov) after the data, as ffmpeg writes it
    FastStartMp4,       // the same with the index in front (-movflags +faststart), as downloads have it
    FragmentedMp4,      // H.264 + AAC as recorded: an empty index, a fragment from each key frame
    Mov,                // H.264 + AAC in QuickTime
    Mkv,                // H.264 + AAC
    Webm,               // VP8 + Vorbis
    Avi,                // MPEG-4 part 2 + MP3, with its index (idx1)
    AviWithoutIndex,    // the same without its index (testmedia::WithoutAviIndex)
    Flv,                // H.264 + AAC at 44.1 kHz
    Nut,                // H.264 + MP3
    Mxf,                // MPEG-2 + 16-bit PCM
    Ogg,                // Theora + Vorbis
    Wmv,                // Windows Media Video 8 (wmv2) + WMA 2, in ASF
    ProgramStream,      // MPEG-2 + MP2 in an MPEG program stream (ffmpeg's VOB muxer)
    ProgramStreamLpcm,  // MPEG-2 + 16-bit LPCM (pcm_s16be, which the muxer writes as DVD LPCM)
    Dvd,                // a PAL DVD's VOB (-target pal-dvd: 720 x 576 MPEG-2 + AC-3, drawn at 720 x 576)
    TransportStream,    // H.264 + AAC in MPEG-TS, with a second programme (320 x 240 + the tone) after it
};

// How the frames follow each other.
enum class Pacing {
    ConstantRate,     // every frame (H.264 with x264's usual three B-frames)
    FramesLeftOut,    // frames 10 to 16 of every 25 left out (select, -fps_mode vfr): 108 frames
    OneFrameInSeven,  // frames 0, 7, 14, ... kept (select, -fps_mode vfr): 22 frames
    BFrames,          // B-frames: x264 -bf 16 -x264-params b-adapt=0 (every gap full), MPEG-2 and MPEG-4 -bf 2
};

struct Recording {
    Format format = Format::Mp4;
    Pacing pacing = Pacing::ConstantRate;
    bool sound = true;
};

// Whether a format's video codec has B-frames (VP8, Theora and WMV 8 have none).
bool HasBFrames(Format format);
// The format's name ("MP4", "AVI without index").
std::string NameOf(Format format);
// The recording's name for messages ("MP4", "MKV, frames left out", "WMV, frames left out, no sound").
std::string NameOf(const Recording& recording);

// The recording (Pacing::BFrames only where HasBFrames).
std::string RecordingClip(const Recording& recording, std::string* error = nullptr);

// Damage as disks, copies and transfers leave it, in the middle of a file or at its end.
enum class Damage {
    Zeroed50K,       // 50 KB (51200 bytes) in the middle set to zero
    Zeroed200K,      // 200 KB (204800 bytes) in the middle set to zero
    CutOut200K,      // 200 KB taken out of the middle
    CutAt60Percent,  // only the first 60% of the bytes
};
std::string NameOf(Damage damage);

// The constant-rate recording of a format (with sound), damaged.
std::string DamagedRecording(Format format, Damage damage, std::string* error = nullptr);

// A clip cut short to its first `percent` % of bytes.
std::string CutAtPercent(const std::string& clip, int percent, std::string* error = nullptr);

// ---- Recordings that pause, join or trim --------------------------------------------------------
// 640 x 360 at 25 fps with the tone, as RecordingClip makes them.

// An MPEG-2 + MP2 program stream of one recording that stands still for `seconds` after its first
// 3 s (frame 75: setpts and asetpts move everything after it on).
std::string ProgramStreamWithAPause(int seconds, std::string* error = nullptr);

// H.264 (x264's three B-frames) + AAC in MPEG-TS, one recording that stands still for `seconds`
// from frame `atFrame` on: the packets' decoding times lag the pictures' around the pause.
std::string TransportRecordingWithAPause(int seconds, int atFrame, std::string* error = nullptr);

// A 10-frame transport stream recording joined with cat to the 140-frame recording that goes on
// from it, both starting at ffmpeg's usual clock (1.48 s): the clock goes back at the join, and
// the continuity counters start again.
std::string TransportRecordingsJoinedAtOneClock(std::string* error = nullptr);

// Two transport stream recordings of 75 frames (3 s) each joined with cat, the second going on
// from the first's picture and its clock starting `seconds` after the first's end (one frame
// after its last picture): a forward jump of `seconds` at the join. The first starts at 11.4 s.
std::string TransportRecordingsJoinedWithAGap(int seconds, std::string* error = nullptr);

// 12 s (300 frames) of H.264 + AAC in MP4 trimmed to its first 6 s as a phone trims: the edit
// lists play 150 of the video's 300 samples (testmedia::WithEditListsPlaying).
std::string Mp4TrimmedByItsEditLists(std::string* error = nullptr);

// 5 s at 30 fps and 5 s at 15 fps (H.264 + AAC in MKV, coded apart) joined with ffmpeg's concat
// demuxer (-f concat -safe 0 -i list -c copy): 225 frames, one file.
std::string ConcatenatedMkv30Then15Fps(std::string* error = nullptr);

// ---- Declarations past all measure ----------------------------------------------------------

// 2 s of H.264 + AAC at 1 Mbit/s in MKV (about 290 KB) whose video track's DURATION tag says
// 9999999 hours ("9999999:00:00.000000", the tag's 20 characters).
std::string MkvDeclaringEndlessVideo(std::string* error = nullptr);
// The same before its tag was changed.
std::string MkvWithItsOwnDuration(std::string* error = nullptr);

// 10 s of H.264 + AAC in MKV with a cluster every second (-cluster_time_limit 1000, no CRC-32);
// the cluster holding the file's middle byte says it starts `seconds` later than it does
// (testmedia::WithMiddleClusterLater); 0 gives the file as written.
std::string MkvWithAClusterLater(int seconds, std::string* error = nullptr);

// The constant-rate fragmented MP4 recording whose middle fragment's moof claims 2 GB
// (testmedia::WithMiddleFragmentClaiming): the demuxer cannot go past it.
std::string FragmentedMp4WithAHugeFragment(std::string* error = nullptr);

// ---- Outside references -----------------------------------------------------------------------

// ffprobe's "N/A" for a timestamp.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// A stream's time base: a timestamp t stands for t x num / den seconds.
struct TimeBase {
    std::int64_t num = 0;
    std::int64_t den = 1;
    // The timestamp in seconds; NaN for kNoTime.
    double Seconds(std::int64_t t) const;
};

// A decoded frame as ffprobe reports it (-show_entries frame=..., one decoding thread): its
// presentation time, the decoding time of the packet it came from, libavcodec's best-effort
// time (kNoTime where "N/A"), the byte position of that packet (-1 unknown) and its picture
// type ('I', 'P', 'B', ... '?').
struct ProbedFrame {
    std::int64_t pts = kNoTime;
    std::int64_t packetDts = kNoTime;
    std::int64_t bestEffort = kNoTime;
    long long packetPos = -1;
    char pictureType = '?';
};

// The frames ffprobe decodes of a file's first video stream, in the order it gives them, with
// the stream's time base. ok is false, with *error set, when ffprobe fails or reads no stream.
struct ProbedFrames {
    bool ok = false;
    TimeBase timeBase;
    std::vector<ProbedFrame> frames;
};
ProbedFrames FfprobeFrames(const std::string& path, std::string* error = nullptr);

// A packet of the first video stream as ffprobe reads it: times in the stream's time base
// (kNoTime where "N/A"), byte position (-1 unknown) and size, and its flags. ffprobe 5.1 prints
// the key and discard flags only: a packet is corrupt when ffprobe leaves it out as such with
// -fflags +discardcorrupt (a transport stream's packet cut off by a break in the continuity
// counter).
struct ProbedPacket {
    std::int64_t pts = kNoTime;
    std::int64_t dts = kNoTime;
    std::int64_t duration = kNoTime;
    long long pos = -1;
    long long size = 0;
    bool key = false;
    bool discard = false;
    bool corrupt = false;
};

// The packets of a file's first video stream in file order (by byte position, as
// testmedia::DamagedPackets counts them), with the stream's time base.
struct ProbedPackets {
    bool ok = false;
    TimeBase timeBase;
    std::vector<ProbedPacket> packets;
};
ProbedPackets FfprobePackets(const std::string& path, std::string* error = nullptr);

// The picture type of the frame ffprobe decodes from each packet of the first video stream,
// one character for each packet in file order: 'I', 'P', 'B', or '-' for a packet that gives
// no frame of its own (an invisible VP8 frame, a delayed picture given out with a later
// packet's position). Empty, with *error set, when ffprobe fails.
std::string PacketPictureTypes(const std::string& path, std::string* error = nullptr);

// The indices (in file order, as testmedia::DamagedPackets takes them) of the packets whose
// frame is of picture type `type` ('B', 'P', 'I').
std::vector<int> PacketsOfPictureType(const std::string& path, char type, std::string* error = nullptr);

// A decoded picture as the ffmpeg program gives it: its pts (in `FrameHashes::timeBase`, the
// stream's own: ffmpeg runs with -copyts -enc_time_base -1) and the MD5 sum of its pixels as
// packed RGB24, top row first (lower-case hex).
struct FrameHash {
    std::int64_t pts = kNoTime;
    std::string md5;
};

// Every picture ffmpeg decodes of a file's first video stream, in the order it gives them
// out, from
//   ffmpeg -threads 1 -copyts -i clip -map 0:v:0 -fps_mode passthrough -enc_time_base -1
//          -pix_fmt rgb24 -f framemd5
// (-copyts and -enc_time_base keep the file's times; they change neither the pictures nor
// their count).
struct FrameHashes {
    bool ok = false;
    TimeBase timeBase;
    std::vector<FrameHash> frames;
};
FrameHashes FfmpegFrameHashes(const std::string& path, std::string* error = nullptr);

// The number of pictures the ffmpeg program decodes of a file's first video stream (the
// frames of FfmpegFrameHashes), or -1 when it fails. On damaged files it can differ from
// ffprobe's count (videotest::FramesFfprobeReads): ffprobe stops at the first read error.
long long FramesFfmpegDecodes(const std::string& path);

// The frame numbers painted into the pictures the ffmpeg program decodes (one thread) of a
// clip of testmedia's indexed colours (an indexed-box clip too), in the order it gives them
// out: the colour around each picture's centre read with testmedia::IndexFromColour, -1 for
// a colour of no frame. Empty, with *error set, when ffmpeg fails.
std::vector<int> NumbersFfmpegShows(const std::string& path, std::string* error = nullptr);

// The MD5 sum of bytes as lower-case hex (libavutil's av_md5), as framemd5 writes it.
std::string Md5Hex(const std::uint8_t* bytes, size_t size);
std::string Md5Hex(const std::vector<std::uint8_t>& bytes);

// Timestamps of a stream, in its time base.
struct StreamTimes {
    bool ok = false;
    TimeBase timeBase;
    std::vector<std::int64_t> times;
    // The times in seconds.
    std::vector<double> Seconds() const;
};

// The times an AVI's pictures belong at, in display order: each packet that is not empty is
// one picture's slot, and the k-th picture shown belongs at the decoding time of the k-th
// packet that is not empty (ffprobe's packet list in file order; FFmpeg's AVI demuxer gives no
// packet for an empty chunk, whose slot shows as a step in the next packet's decoding time).
StreamTimes AviPictureTimes(const std::string& path, std::string* error = nullptr);

// The presentation times ffprobe gives the frames it decodes of a file's first video stream,
// in the order it gives them (kNoTime where it gives none).
StreamTimes FramePresentationTimes(const std::string& path, std::string* error = nullptr);

// The times ffprobe gives the frames it decodes of a file's first video stream, in the order it
// gives them: each frame's presentation time, or where it has none (an MPEG-2 picture whose
// program stream packet carries no time) libavcodec's best-effort time for it.
StreamTimes FrameTimes(const std::string& path, std::string* error = nullptr);

// ffprobe's frame rate of a file's first video stream (avg_frame_rate; r_frame_rate where it
// gives none), in frames a second; NaN, with *error set, when it gives neither.
double FrameRate(const std::string& path, std::string* error = nullptr);

// The start time ffprobe gives the first video stream (its start_pts in its time base), in
// seconds; NaN, with *error set, when there is none.
double VideoStartSeconds(const std::string& path, std::string* error = nullptr);

// The 33-bit presentation times written in the video PES headers of an MPEG transport stream
// (stream ids 0xE0 to 0xEF), in file order, as they stand in the file: no wrap undone. Empty
// when the file is not a transport stream of 188-byte packets.
std::vector<std::int64_t> TransportStreamVideoPts(const std::string& path);

}  // namespace referencemedia
