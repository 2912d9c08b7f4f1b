/*
 * Builds the reference clips for the video tests by running ffmpeg on lavfi sources (a moving test
 * pattern, a picture whose centred box is coloured by its frame number, a tone) with fixed encoder
 * and muxer arguments, then damages some of them through the testmedia helpers. It also reads
 * clips back through ffprobe's compact output and through ffmpeg's framemd5 and rawvideo output,
 * turning them into frames, packets, times, hashes and box numbers. Argument lists are built by
 * joining small vectors in order, and that order matters because ffmpeg applies an option to the
 * next input or output that follows it. A probe report for a clip inside the test media cache is
 * kept beside that clip, keyed by the clip's size, modification time and the arguments asked for.
 * A later probe with the same key reads the kept file instead of running the program again.
 */
#include "tests/video/reference_media.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <locale>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
}

#include "core/fnv1a.h"
#include "tests/video/test_media.h"
#include "tests/video/video_test_support.h"

namespace referencemedia {
namespace {

// Encoding with one thread: the clip's bytes do not depend on the machine's cores.
const std::vector<std::string> kOneThread = {"-threads", "1"};

// x264 as the recipes use it: the usual quick preset, 4:2:0, one thread.
std::vector<std::string> X264(std::vector<std::string> more)
{
    // The fixed options come first, then one thread, then `more`: X264({"-crf", "18"}) gives -c:v
    // libx264 -preset veryfast -pix_fmt yuv420p -threads 1 -crf 18.
    std::vector<std::string> args = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
    args.insert(args.end(), kOneThread.begin(), kOneThread.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// VP8 as the recipes use it: quick single-pass coding, no alternate references, one thread.
std::vector<std::string> Vp8(std::vector<std::string> more)
{
    // Built the same way as X264: a fixed 300k bit rate, then one thread, then `more`, such as
    // Vp8({"-g", "30"}).
    std::vector<std::string> args = {"-c:v", "libvpx", "-deadline", "good",          "-cpu-used",
                                     "4",    "-b:v",   "300k",      "-auto-alt-ref", "0"};
    args.insert(args.end(), kOneThread.begin(), kOneThread.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The arguments that make a clip an MP4 written as it is recorded.
const std::vector<std::string> kFragmented = {"-movflags", "+frag_keyframe+empty_moov"};

// The arguments of `first`, then those of `second`.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    // `first` is taken by value and the result is built in it; the order of both lists is kept,
    // which matters because ffmpeg ties its options to the input or output that follows them.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// ffmpeg's arguments for a lavfi source.
std::vector<std::string> Lavfi(const std::string& source)
{
    // "-f lavfi" has to come before "-i" because an input format option applies to the next input
    // only.
    return {"-f", "lavfi", "-i", source};
}

// The lavfi source of the moving test pattern (testsrc2): `seconds` long at `rate`.
std::string Moving(int width, int height, const std::string& rate, int seconds)
{
    // For example, Moving(64, 48, "30", 10) gives "testsrc2=s=64x48:r=30:d=10"; the rate is a
    // string so that fractions such as "60000/1001" pass through unchanged.
    return "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + rate +
           ":d=" + std::to_string(seconds);
}

using testmedia::Number;

// The size of a file in bytes, -1 when it is not there.
long long FileSize(const std::string& path)
{
    // Any failure of stat, not only a missing file, gives -1; callers such as
    // WithBytesZeroedInTheMiddle treat that as too short.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A file's bytes (empty when it cannot be read).
std::string ReadText(const std::string& path)
{
    // An unopened stream yields no characters, so a missing file and an empty file both come back
    // as "".
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file name for a program's output in the system's temporary folder, made empty (the
// program writes over it); empty when none can be made.
std::string TemporaryFile(const char* stem)
{
    // mkstemp replaces the six X's in place and creates the file, so it needs a writable buffer;
    // name.data() on a non-const string gives one. The caller owns the empty file and has to
    // unlink it.
    std::string name = (std::string("/tmp/tessavant-") + stem + "-XXXXXX");
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return name;
}

// Where the report of an outside program run on a clip of the test media cache is kept, beside
// the clip: the test programs of a run, and the build trees that run them, make it once. The name
// holds the clip's size and time and what was asked of the program; empty for a file outside
// the cache.
std::string KeptReportPath(const std::vector<std::string>& asked)
{
    // Without a cache folder, no report is ever kept and every probe runs its program.
    const std::string folder = testmedia::CacheFolder();
    if (folder.empty())
        return {};
    // The first argument that names an existing file under the cache folder is the clip. Comparing
    // against folder + "/" keeps a sibling folder that merely shares the prefix from matching.
    for (const std::string& clip : asked) {
        struct stat st {};
        if (clip.compare(0, folder.size() + 1, folder + "/") != 0 || ::stat(clip.c_str(), &st) != 0)
            continue;
        // The size and nanosecond modification time change when the clip is made again, so an old
        // report is not reused for new bytes. Every asked argument follows after a 0x1f separator,
        // so {"a", "bc"} and {"ab", "c"} give different keys.
        std::string key = std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                          std::to_string(st.st_mtim.tv_nsec);
        for (const std::string& a : asked)
            key += '\x1f' + a;
        // Sixteen hex digits and the terminating NUL fit in 20 chars; "/cache/x.mp4" becomes
        // "/cache/x.mp4.<16 hex digits>.report".
        char hex[20];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(key)));
        return clip + '.' + hex + ".report";
    }
    return {};
}

// The report kept at `kept` (see KeptReportPath); false when there is none.
bool ReadKeptReport(const std::string& kept, std::string* report)
{
    // An empty path is how KeptReportPath says the clip is outside the cache.
    if (kept.empty())
        return false;
    std::ifstream in(kept, std::ios::binary);
    if (!in)
        return false;
    *report = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // End-of-file is set after reading the whole file and is not a failure; only bad() counts. An
    // empty kept file still reads as an empty report.
    return !in.bad();
}

// Keeps a program's report at `kept`, whole or not at all (a temporary file renamed into place).
void KeepReport(const std::string& kept, const std::string& report)
{
    if (kept.empty())
        return;
    // Suffixing the process id keeps test programs that write the same report at once from sharing
    // one temporary file. The rename in the same folder then swaps the whole report in, so a
    // reader sees either no file or all of it.
    const std::string temp = kept + ".part-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary);
        out << report;
        // A failed flush leaves a partial file, which is removed so that no half report can ever
        // be renamed into place.
        if (!out.flush()) {
            ::unlink(temp.c_str());
            return;
        }
    }
    // When the rename fails, nothing is kept and the next run simply runs the program again.
    if (std::rename(temp.c_str(), kept.c_str()) != 0)
        ::unlink(temp.c_str());
}

// Runs ffprobe with `args` (one decoding thread), its report written to a file of its own (-o)
// so that what it logs on stderr cannot break into the lines of the report. The report, or
// false with *error set when ffprobe fails.
bool Ffprobe(const std::vector<std::string>& args, std::string* report, std::string* error)
{
    // The output file is made before the cache check; on a cache hit it is removed unused.
    const std::string out = TemporaryFile("probe");
    if (out.empty()) {
        if (error)
            *error = "no temporary file";
        return false;
    }
    // The key leaves out "-hide_banner" and "-o out" because out is a fresh random name on every
    // call, which would never match a kept key.
    std::vector<std::string> asked = {"ffprobe", "-threads", "1"};
    asked.insert(asked.end(), args.begin(), args.end());
    const std::string kept = KeptReportPath(asked);
    if (ReadKeptReport(kept, report)) {
        ::unlink(out.c_str());
        return true;
    }
    std::vector<std::string> command = {"ffprobe", "-hide_banner", "-threads", "1", "-o", out};
    command.insert(command.end(), args.begin(), args.end());
    std::string messages;
    // On failure the exit code and the collected messages go into *error. The report is read
    // before the check, so *report can hold partial output even when false is returned.
    const int code = testmedia::RunProgram(command, &messages);
    *report = ReadText(out);
    ::unlink(out.c_str());
    if (code != 0) {
        if (error)
            *error = "ffprobe failed (" + std::to_string(code) + "): " + messages;
        return false;
    }
    // Only the report of a run that succeeded is kept.
    KeepReport(kept, *report);
    return true;
}

// The fields of one line of ffprobe's compact output (-of compact) when it is a `section`
// line ("section|key=value|..."): up to the first field without '=' (a nested section, such
// as side data, starts there). False for a line of another section.
bool CompactFields(const std::string& line, const std::string& section, std::map<std::string, std::string>* fields)
{
    // The check includes the '|', so a section whose name only begins with `section` does not
    // match.
    if (line.compare(0, section.size() + 1, section + "|") != 0)
        return false;
    // Fields are cleared first so that keys from an earlier line never carry over. `at <= size`
    // also visits an empty last field after a trailing '|', which has no '=' and ends the loop.
    // "frame|pts=0|pkt_dts=N/A" gives {pts: "0", pkt_dts: "N/A"}, and a repeated key keeps its
    // last value.
    fields->clear();
    size_t at = section.size() + 1;
    while (at <= line.size()) {
        size_t end = line.find('|', at);
        if (end == std::string::npos)
            end = line.size();
        const std::string field = line.substr(at, end - at);
        const size_t equals = field.find('=');
        if (equals == std::string::npos)
            break;
        (*fields)[field.substr(0, equals)] = field.substr(equals + 1);
        at = end + 1;
    }
    return true;
}

// A whole decimal integer (locale-independent); kNoTime for "N/A" or anything else.
std::int64_t Integer(const std::map<std::string, std::string>& fields, const std::string& key)
{
    // A missing key gives kNoTime too, the same as "N/A".
    const auto found = fields.find(key);
    if (found == fields.end())
        return kNoTime;
    const std::string& text = found->second;
    std::int64_t value = 0;
    // from_chars does not read the locale, takes a leading '-' but no '+' or spaces, and must
    // consume all the text: "12abc", "N/A" and an overflowing number all give kNoTime.
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    return problem == std::errc() && end == text.data() + text.size() ? value : kNoTime;
}

// "num/den" as ffprobe and framemd5 write a time base.
bool ParseTimeBase(const std::string& text, TimeBase* timeBase)
{
    // The text is split at the first slash: "1/90000" gives num 1 and den 90000. A zero or
    // negative part, as in "0/1" or "1/0", is refused, and *timeBase is left untouched on any
    // failure.
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    std::int64_t num = 0, den = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (std::from_chars(begin, begin + slash, num).ec != std::errc() ||
        std::from_chars(begin + slash + 1, end, den).ec != std::errc() || num <= 0 || den <= 0)
        return false;
    timeBase->num = num;
    timeBase->den = den;
    return true;
}

// The time base of a file's first video stream from the "stream" line of a compact report.
// False when there is none.
bool FirstVideoTimeBase(const std::string& report, TimeBase* timeBase)
{
    // The first "stream" line with a usable time_base wins. fields["time_base"] inserts an empty
    // value when the key is missing, and ParseTimeBase refuses that.
    std::istringstream lines(report);
    std::string line;
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        if (CompactFields(line, "stream", &fields) && ParseTimeBase(fields["time_base"], timeBase))
            return true;
    }
    return false;
}

// A clip made by ffmpeg from a lavfi source with the `coding` arguments, written into
// `container` (with the fragmenting flags for a fragmented MP4) and kept in the cache.
std::string VideoLavfiClip(const std::string& stem, Container container, const std::string& source,
                           std::vector<std::string> coding, std::string* error)
{
    // The source goes first, then the coding, then for a fragmented MP4 the fragmenting flags.
    // testmedia::FfmpegMedia gets the stem and the container's extension; callers treat an empty
    // result as failure with *error set.
    std::vector<std::string> args = Joined(Lavfi(source), coding);
    if (container == Container::FragmentedMp4)
        args = Joined(args, kFragmented);
    return testmedia::FfmpegMedia(stem, ExtensionOf(container), args, error);
}

// The usual codec of a container for a steady clip: H.264 for MP4, MKV and TS, VP8 for WebM,
// MPEG-4 (FFmpeg's mpeg4 encoder) without B-frames for AVI.
std::vector<std::string> UsualCoding(Container container, int keyFrameInterval)
{
    // `keyFrameInterval` becomes ffmpeg's -g. The default branch serves MP4, fragmented MP4, MKV
    // and TS.
    const std::string gop = std::to_string(keyFrameInterval);
    switch (container) {
    case Container::Webm:
        return Vp8({"-g", gop});
    case Container::Avi:
        // mpeg4 comes at a fixed quantiser of 2 with -bf 0, so no B-frames are coded; the
        // one-thread arguments are added here because X264 and Vp8 add their own.
        return Joined({"-c:v", "mpeg4", "-q:v", "2", "-bf", "0", "-g", gop}, kOneThread);
    default:
        return X264({"-crf", "18", "-g", gop});
    }
}

// The select filter of SteadyWithFramesLeftOut.
const char* const kLeaveSomeOut = "select='not(between(mod(n,45),20,26))'";

}  // namespace

std::string ExtensionOf(Container container)
{
    // Both MP4 kinds share "mp4". The return after the switch covers a value outside the named
    // enumerators.
    switch (container) {
    case Container::Mp4:
    case Container::FragmentedMp4:
        return "mp4";
    case Container::Mkv:
        return "mkv";
    case Container::Webm:
        return "webm";
    case Container::Ts:
        return "ts";
    case Container::Avi:
        return "avi";
    }
    return "mp4";
}

// Inside a 19 by 19 square centred on (width/2, height/2), red is mod(N,32)*8, green is
// floor(N/32)*64 and blue is 40; everywhere else the testsrc2 pixel is kept. Frame 37, for
// example, gives red 5*8 = 40 and green 1*64 = 64, so for N below 128 each frame has its own box
// colour. NumbersFfmpegShows reads this colour back at the picture's centre.
std::string IndexedBoxSource(int width, int height, const std::string& rate)
{
    const std::string inBox =
        "if(lt(abs(X-" + std::to_string(width / 2) + "),10)*lt(abs(Y-" + std::to_string(height / 2) + "),10),";
    return "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + rate +
           ",format=rgb24,geq=r='" + inBox + "mod(N,32)*8,r(X,Y))':g='" + inBox + "floor(N/32)*64,g(X,Y))':b='" +
           inBox + "40,b(X,Y))'";
}

// ---- Plain clips ------------------------------------------------------------------------------

std::string PlainClip(Container container, std::string* error)
{
    // 50 frames at 25 fps with a key frame every 12. The fragmented clip gets its own stem because
    // both MP4 kinds share the "mp4" extension.
    std::vector<std::string> coding = Joined({"-frames:v", "50"}, UsualCoding(container, 12));
    return VideoLavfiClip(container == Container::FragmentedMp4 ? "plain-fragmented" : "plain", container,
                          IndexedBoxSource(64, 48, "25"), coding, error);
}

// ---- AVI with B-frames -------------------------------------------------------------------------

std::string Mpeg4AviWithBFrames(std::string* error)
{
    // 72 frames of the numbered box in MPEG-4 Part 2 with up to two B-frames between references
    // and a key frame every 12.
    return VideoLavfiClip("box-mpeg4-b", Container::Avi, IndexedBoxSource(64, 48, "25"),
                          Joined({"-frames:v", "72", "-c:v", "mpeg4", "-q:v", "2", "-bf", "2", "-g", "12"}, kOneThread),
                          error);
}

std::string XvidAviWithPackedBFrames(std::string* error)
{
    // The same picture, frame count and settings as Mpeg4AviWithBFrames, coded by libxvid instead
    // of FFmpeg's mpeg4 encoder.
    return VideoLavfiClip(
        "box-xvid-packed", Container::Avi, IndexedBoxSource(64, 48, "25"),
        Joined({"-frames:v", "72", "-c:v", "libxvid", "-q:v", "2", "-bf", "2", "-g", "12"}, kOneThread), error);
}

// -b-pyramid normal lets x264 use B-frames as references for other B-frames, with up to three in a
// row.
std::string H264BPyramidMp4(std::string* error)
{
    // CRF 10 keeps the box's colour within IndexFromColour's tolerance; b-adapt=0 keeps the
    // B-frames in every gap (x264 drops them from a picture this simple otherwise).
    return VideoLavfiClip("box-h264-pyramid", Container::Mp4, IndexedBoxSource(64, 48, "25"),
                          Joined({"-frames:v", "72"}, X264({"-crf", "10", "-bf", "3", "-b-pyramid", "normal", "-g",
                                                            "12", "-x264-params", "b-adapt=0"})),
                          error);
}

std::string H264BPyramidAvi(std::string* error)
{
    // The MP4 is made (or taken from the cache) first and then stream-copied, so the AVI carries
    // the very same coded pictures in another container; a failure in the first step leaves its
    // *error.
    const std::string mp4 = H264BPyramidMp4(error);
    if (mp4.empty())
        return {};
    return testmedia::FfmpegMedia("box-h264-pyramid-copied", "avi", {"-i", mp4, "-c", "copy"}, error);
}

// ---- Open groups of pictures ------------------------------------------------------------------

std::string OpenGopClip(OpenGopCodec codec, Container container, std::string* error)
{
    // 96 frames at 24 fps. With -g 24, keyint_min 12 and scenecut off, key frames come only at the
    // fixed interval, and open_gop lets B-frames before a key frame refer across it.
    std::vector<std::string> coding = {"-frames:v", "96"};
    if (codec == OpenGopCodec::H264) {
        coding = Joined(coding, X264({"-crf", "10", "-bf", "3", "-g", "24", "-keyint_min", "12", "-x264-params",
                                      "open_gop=1:b-adapt=0:scenecut=0"}));
    } else {
        // x265 runs its own thread pools: none, and one frame at a time.
        coding = Joined(coding,
                        {"-c:v", "libx265", "-preset", "fast", "-crf", "12", "-pix_fmt", "yuv420p", "-x265-params",
                         "keyint=24:min-keyint=12:scenecut=0:bframes=3:b-adapt=0:open-gop=1:pools=none:frame-threads=1:"
                         "log-level=error"});
    }
    // The stem names only the codec; the extension given by `container` tells the clips apart.
    return VideoLavfiClip(codec == OpenGopCodec::H264 ? "box-h264-open-gop" : "box-hevc-open-gop", container,
                          IndexedBoxSource(64, 48, "24"), coding, error);
}

// ---- Two-pass VP8 -----------------------------------------------------------------------------

std::string TwoPassVp8Webm(std::string* error)
{
    // The source is lossless, so the VP8 coding is the only loss.
    const std::string source = VideoLavfiClip(
        "box-lossless", Container::Mp4, IndexedBoxSource(64, 48, "24"),
        Joined({"-frames:v", "480", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p"}, kOneThread), error);
    // The source is 480 frames at 24 fps (20 s) at -qp 0 in 4:4:4; when it fails, its *error is
    // returned with an empty path.
    return source.empty() ? std::string() : testmedia::TwoPassVp8(source, error);
}

std::string TwoPassVp8WebmWithAHole(std::string* error)
{
    const std::string whole = TwoPassVp8Webm(error);
    // A tenth of the file is zeroed around its middle: a 1,000,000-byte file loses bytes 450,000
    // to 549,999.
    return whole.empty() ? std::string() : WithBytesZeroedInTheMiddle(whole, FileSize(whole) / 10, error);
}

// ---- Variable-rate MP4 ------------------------------------------------------------------------

std::string Mp4WithOneFrameDropped(std::string* error)
{
    // 20 s at 30 fps is 600 frames; the select drops only frame 300, and passthrough keeps the
    // timestamps, so a gap of two frame durations appears at 10 s. The 600 timescale gives 20
    // ticks per frame.
    return VideoLavfiClip("vfr-one-dropped", Container::Mp4, Moving(64, 48, "30", 20),
                          Joined({"-vf", "select='not(eq(n,300))'", "-fps_mode", "passthrough"},
                                 X264({"-crf", "23", "-g", "30", "-video_track_timescale", "600"})),
                          error);
}

// setpts N*20 is 30 fps in 1/600 s ticks, and mod(N*7,5) adds 0 to 4 ticks of jitter: frame 1 gets
// 22, frame 2 gets 44 and frame 3 gets 61.
std::string Mp4WithJitteredTimes(std::string* error)
{
    // The encoder takes the filter's 1/600 s ticks (with its usual 1/30 s they would be
    // rounded back onto the grid).
    return VideoLavfiClip(
        "vfr-jittered", Container::Mp4, Moving(64, 48, "30", 10),
        Joined({"-vf", "settb=1/600,setpts='N*20+mod(N*7,5)'", "-fps_mode", "passthrough", "-enc_time_base", "1/600"},
               X264({"-crf", "23", "-g", "30", "-video_track_timescale", "600"})),
        error);
}

std::string ThirtyThenFifteenFps(Container container, std::string* error)
{
    // The select keeps every frame below 150 and after that only even-numbered ones: 5 s at 30
    // fps, then 75 frames at 15 fps; passthrough keeps the spacing.
    const std::vector<std::string> coding =
        container == Container::Webm ? Vp8({"-g", "30"}) : X264({"-crf", "23", "-g", "30"});
    return VideoLavfiClip("vfr-30-then-15", container, Moving(64, 48, "30", 10),
                          Joined({"-vf", "select='lt(n,150)+not(mod(n,2))'", "-fps_mode", "passthrough"}, coding),
                          error);
}

std::string MpdecimateMp4(std::string* error)
{
    // Each loop repeats one frame (size=1), from frames 40, 120 and 200, 20, 7 and 45 times.
    // setpts then re-times all of them at 30 fps, and mpdecimate with these thresholds drops the
    // repeats, leaving gaps in the timestamps that passthrough keeps.
    return VideoLavfiClip(
        "vfr-mpdecimate", Container::Mp4, Moving(64, 48, "30", 10),
        Joined({"-vf",
                "loop=loop=20:size=1:start=40,loop=loop=7:size=1:start=120,loop=loop=45:size=1:start=200,"
                "setpts=N/30/TB,mpdecimate=hi=1:lo=1:frac=0",
                "-fps_mode", "passthrough"},
               X264({"-crf", "23", "-g", "30"})),
        error);
}

std::string SteadyWithFramesLeftOut(Container container, std::string* error)
{
    // kLeaveSomeOut drops the frames whose number mod 45 falls in 20 to 26, such as 20–26 and
    // 65–71: seven of every 45. -fps_mode vfr keeps the survivors' times, so the picture jumps
    // from frame 19 straight to frame 27.
    const std::vector<std::string> coding =
        container == Container::Webm ? Vp8({"-g", "30"}) : X264({"-crf", "23", "-g", "30"});
    return VideoLavfiClip(container == Container::FragmentedMp4 ? "vfr-left-out-fragmented" : "vfr-left-out", container,
                          Moving(64, 48, "30", 10), Joined({"-vf", kLeaveSomeOut, "-fps_mode", "vfr"}, coding), error);
}

std::string ConstantRateTransportStreamWithFramesLeftOut(std::string* error)
{
    // The same frames are left out as in SteadyWithFramesLeftOut, but the transport stream is
    // muxed at a constant 2 Mbit/s.
    return VideoLavfiClip(
        "vfr-left-out-2mbit", Container::Ts, Moving(64, 48, "30", 10),
        Joined({"-vf", kLeaveSomeOut, "-fps_mode", "vfr", "-muxrate", "2M"}, X264({"-crf", "23", "-g", "30"})), error);
}

std::string DvdProgramStream(std::string* error)
{
    // Both lavfi inputs, 4 s of 720x576 pattern at 25 fps and 4 s of sine, come before the output
    // options. -target pal-dvd then chooses the codecs and the muxer settings.
    const std::vector<std::string> args =
        Joined(Joined(Joined(Lavfi(Moving(720, 576, "25", 4)), Lavfi("sine=d=4")), {"-target", "pal-dvd"}), kOneThread);
    return testmedia::FfmpegMedia("dvd", "vob", args, error);
}

// ---- Transport streams and start times --------------------------------------------------------

std::string TransportStreamAtFfmpegsStart(std::string* error)
{
    // 72 frames (3 s at 24 fps) with no offset, so the times start wherever ffmpeg starts a
    // transport stream by default.
    return VideoLavfiClip("box-ts", Container::Ts, IndexedBoxSource(64, 48, "24"),
                          Joined({"-frames:v", "72"}, X264({"-crf", "10", "-g", "24"})), error);
}

std::string Mp4WithVideoStartingLate(std::string* error)
{
    // -output_ts_offset shifts every output timestamp by 0.517 s.
    return VideoLavfiClip("box-late-start", Container::Mp4, IndexedBoxSource(64, 48, "24"),
                          Joined({"-frames:v", "72"}, X264({"-crf", "10", "-g", "24", "-output_ts_offset", "0.517"})),
                          error);
}

std::string JoinedTransportStreams(int secondStartsLater, std::string* error)
{
    // Both halves share the source and coding. The first half is frames 0 to 63; the second trims
    // from frame 64 and resets its times to zero, so it carries box numbers 64 to 127.
    const std::string source = IndexedBoxSource(64, 48, "24");
    const std::vector<std::string> coding = X264({"-crf", "10", "-g", "24"});
    const std::string first =
        testmedia::FfmpegMedia("box-ts-first", "ts", Joined(Lavfi(source), Joined({"-frames:v", "64"}, coding)), error);
    std::vector<std::string> secondArgs =
        Joined(Lavfi(source), Joined({"-vf", "trim=start_frame=64,setpts=PTS-STARTPTS", "-frames:v", "64"}, coding));
    // A nonzero `secondStartsLater` shifts the second half's times by that many whole seconds.
    if (secondStartsLater != 0)
        secondArgs = Joined(secondArgs, {"-output_ts_offset", std::to_string(secondStartsLater)});
    const std::string second =
        first.empty() ? std::string() : testmedia::FfmpegMedia("box-ts-second", "ts", secondArgs, error);
    if (second.empty())
        return {};
    // cat, through ffmpeg's concat protocol and its data format, which copy the bytes as they
    // are, into a file of the cache.
    return testmedia::FfmpegMedia(
        "joined-" + std::to_string(secondStartsLater), "ts",
        {"-f", "data", "-i", "concat:" + first + "|" + second, "-map", "0", "-c", "copy", "-f", "data"}, error);
}

std::string TransportStreamWithAPause(int seconds, std::string* error)
{
    const std::string after = std::to_string(seconds);
    // Every frame from N = 48 on is moved `seconds` later: with 5, frame 48 moves from 2 s to 7 s,
    // leaving a 5 s pause after 2 s of pictures. Passthrough keeps the gap.
    return VideoLavfiClip(
        "box-ts-pause-" + after, Container::Ts, IndexedBoxSource(64, 48, "24"),
        Joined({"-frames:v", "96", "-vf", "setpts='PTS+if(gte(N,48)," + after + "/TB,0)'", "-fps_mode", "passthrough"},
               X264({"-crf", "10", "-g", "24"})),
        error);
}

std::string TransportStreamOverTheClockWrap(std::string* error)
{
    // The offset places the 4 s of pictures (96 frames at 24 fps) from about 95441 s on; the
    // 33-bit 90 kHz clock of a transport stream wraps at 2^33 / 90000 ≈ 95443.7 s.
    return VideoLavfiClip("box-ts-wrap", Container::Ts, IndexedBoxSource(64, 48, "24"),
                          Joined({"-frames:v", "96"}, X264({"-crf", "10", "-g", "24", "-output_ts_offset", "95441"})),
                          error);
}

std::string LongTransportStream(std::string* error)
{
    // 30 s of 320x240 at 30 fps (900 frames) at 1 Mbit/s, capped with a 2 Mbit buffer.
    return VideoLavfiClip("long-ts", Container::Ts, Moving(320, 240, "30", 30),
                          X264({"-b:v", "1M", "-maxrate", "1M", "-bufsize", "2M", "-g", "30"}), error);
}

std::string LongTransportStreamWithAHole(std::string* error)
{
    const std::string whole = LongTransportStream(error);
    // 300,000 bytes are zeroed around the middle.
    return whole.empty() ? std::string() : WithBytesZeroedInTheMiddle(whole, 300000, error);
}

std::string LongTransportStreamWithPacketsLost(std::string* error)
{
    const std::string whole = LongTransportStream(error);
    if (whole.empty())
        return {};
    // The start is half the file rounded down to a multiple of 188, the transport packet size, so
    // the cut begins on a packet boundary: 4,000,000 bytes gives 10,638 * 188 = 1,999,944. The cut
    // is 532 * 188 = 100,016 bytes.
    const long long packets = 532;
    const long long from = FileSize(whole) / 2 / 188 * 188;
    return testmedia::WithBytesCutOut(whole, from, packets * 188, error);
}

// ---- Damaged H.264 with B-frames --------------------------------------------------------------

namespace {

std::vector<std::string> MegabitH264()
{
    // Constant-rate x264 with up to three B-frames, shared by the MKV and MP4 clips below.
    return X264({"-b:v", "1M", "-maxrate", "1M", "-bufsize", "2M", "-g", "30", "-bf", "3"});
}

}  // namespace

std::string H264Mkv(std::string* error)
{
    // 16 s in MKV; the MP4 below has the same stem but is 8 s long and has its own extension.
    return VideoLavfiClip("megabit-h264", Container::Mkv, Moving(320, 240, "30", 16), MegabitH264(), error);
}

std::string H264MkvWithAHole(std::string* error)
{
    const std::string whole = H264Mkv(error);
    // 200,000 bytes are zeroed around the middle.
    return whole.empty() ? std::string() : WithBytesZeroedInTheMiddle(whole, 200000, error);
}

std::string H264Mp4(std::string* error)
{
    // 8 s of the same 320x240 pattern and coding as H264Mkv.
    return VideoLavfiClip("megabit-h264", Container::Mp4, Moving(320, 240, "30", 8), MegabitH264(), error);
}

std::string H264Mp4WithAHole(std::string* error)
{
    const std::string whole = H264Mp4(error);
    // 100,000 bytes are zeroed around the middle.
    return whole.empty() ? std::string() : WithBytesZeroedInTheMiddle(whole, 100000, error);
}

// ---- Holes and unusual rates ------------------------------------------------------------------

std::string Webm5994(std::string* error)
{
    // 60000/1001 is the 59.94 fps rate: 20 s with a key frame every 60 frames.
    return VideoLavfiClip("rate-5994", Container::Webm, Moving(64, 48, "60000/1001", 20), Vp8({"-g", "60"}), error);
}

std::string Webm5994WithAHole(std::string* error)
{
    const std::string whole = Webm5994(error);
    // A tenth of the file is zeroed around its middle, as in TwoPassVp8WebmWithAHole.
    return whole.empty() ? std::string() : WithBytesZeroedInTheMiddle(whole, FileSize(whole) / 10, error);
}

std::string Mkv23976(std::string* error)
{
    // 24000/1001 is 23.976 fps: 10 s with up to three B-frames.
    return VideoLavfiClip("rate-23976", Container::Mkv, Moving(64, 48, "24000/1001", 10),
                          X264({"-crf", "23", "-g", "24", "-bf", "3"}), error);
}

std::string Mkv23976CutShort(std::string* error)
{
    const std::string whole = Mkv23976(error);
    // The multiplication comes first, so a 500,000-byte file is cut short at 300,000 bytes.
    return whole.empty() ? std::string() : testmedia::CutShort(whole, FileSize(whole) * 6 / 10, error);
}

std::string SmallH264Mkv(std::string* error)
{
    // 20 s of 96x64 at 30 fps with up to three B-frames.
    return VideoLavfiClip("small-h264", Container::Mkv, Moving(96, 64, "30", 20),
                          X264({"-crf", "23", "-g", "30", "-bf", "3"}), error);
}

std::string SmallH264MkvWithAHole(std::string* error)
{
    const std::string whole = SmallH264Mkv(error);
    // A tenth of the file is zeroed around its middle.
    return whole.empty() ? std::string() : WithBytesZeroedInTheMiddle(whole, FileSize(whole) / 10, error);
}

std::string Mkv1000Fps(std::string* error)
{
    // 2 s at 1000 fps is 2000 frames, with a key frame every 250.
    return VideoLavfiClip("rate-1000", Container::Mkv, Moving(64, 48, "1000", 2),
                          X264({"-crf", "23", "-g", "250", "-bf", "3"}), error);
}

std::string WithBytesZeroedInTheMiddle(const std::string& clip, long long count, std::string* error)
{
    // A missing file (size -1), a count of zero or less, and a count not below the size are all
    // refused. The run is centred: a 1,000,001-byte file with a count of 300,000 is zeroed from
    // 350,000.
    const long long size = FileSize(clip);
    if (size <= count || count <= 0) {
        if (error)
            *error = clip + " is not longer than " + std::to_string(count) + " bytes";
        return {};
    }
    return testmedia::WithBytesZeroed(clip, size / 2 - count / 2, count, error);
}

// ---- Recordings in every container ------------------------------------------------------------

namespace {

// The recordings' picture: the moving pattern with grain that changes every frame.
std::string RecordingPicture(int width, int height, const std::string& rate, int seconds)
{
    // The noise filter is added with ',' as another filter of the same lavfi graph; allf=t makes
    // the grain differ from frame to frame.
    return Moving(width, height, rate, seconds) + ",noise=alls=12:allf=t";
}

std::string Tone(int seconds)
{
    // A 440 Hz sine at 48 kHz, `seconds` long.
    return "sine=f=440:r=48000:d=" + std::to_string(seconds);
}

// x264 at a recording's rate.
std::vector<std::string> RecordingH264(int keyFrameInterval)
{
    // 2 Mbit/s x264 with key frames every `keyFrameInterval` pictures.
    return X264({"-b:v", "2M", "-g", std::to_string(keyFrameInterval)});
}

// The video coding of a format (two B-frames for MPEG-2 and MPEG-4, sixteen in every gap for
// x264, with `bFrames`).
std::vector<std::string> VideoCodingOf(Format format, bool bFrames)
{
    // Formats without a case of their own take x264 and return early, so neither "-bf 2" nor the
    // one-thread arguments below are added (X264 already has one thread). With `bFrames` they ask
    // for 16 B-frames, and b-adapt=0 keeps x264 from choosing fewer.
    std::vector<std::string> coding;
    switch (format) {
    case Format::Webm:
        coding = {"-c:v", "libvpx", "-deadline", "good", "-cpu-used", "4", "-b:v", "2M", "-g", "25"};
        break;
    case Format::Avi:
    case Format::AviWithoutIndex:
        coding = {"-c:v", "mpeg4", "-b:v", "2M", "-g", "25"};
        break;
    case Format::Mxf:
    case Format::ProgramStream:
    case Format::ProgramStreamLpcm:
        coding = {"-c:v", "mpeg2video", "-b:v", "4M", "-g", "15"};
        break;
    case Format::Dvd:
        // -target pal-dvd picks the DVD's video coding; "-bf 2" is still added below when B-frames
        // are asked for.
        coding = {"-target", "pal-dvd"};
        break;
    case Format::Ogg:
        coding = {"-c:v", "libtheora", "-b:v", "2M", "-g", "25"};
        break;
    case Format::Wmv:
        coding = {"-c:v", "wmv2", "-b:v", "2M", "-g", "25"};
        break;
    default:
        return bFrames ? Joined(RecordingH264(25), {"-bf", "16", "-x264-params", "b-adapt=0"}) : RecordingH264(25);
    }
    // B-frames are requested after the codec options of the case, then one thread for every codec
    // here.
    if (bFrames)
        coding = Joined(coding, {"-bf", "2"});
    return Joined(coding, kOneThread);
}

// The sound coding of a format.
std::vector<std::string> SoundCodingOf(Format format)
{
    // Formats without a case of their own get AAC at 128k.
    switch (format) {
    case Format::Webm:
    case Format::Ogg:
        return {"-c:a", "libvorbis"};
    case Format::Avi:
    case Format::AviWithoutIndex:
    case Format::Nut:
        return {"-c:a", "libmp3lame", "-b:a", "128k"};
    case Format::Mxf:
        return {"-c:a", "pcm_s16le"};
    case Format::ProgramStream:
        return {"-c:a", "mp2", "-b:a", "192k"};
    case Format::ProgramStreamLpcm:
        return {"-c:a", "pcm_s16be"};
    case Format::Dvd:
        // An empty list adds nothing, so the audio codec is whichever -target pal-dvd picks.
        return {};  // -target pal-dvd: AC-3
    case Format::Wmv:
        return {"-c:a", "wmav2"};
    case Format::Flv:
        // The sound is resampled to 44.1 kHz in addition to the AAC coding.
        return {"-c:a", "aac", "-b:a", "128k", "-ar", "44100"};
    default:
        return {"-c:a", "aac", "-b:a", "128k"};
    }
}

// The file extension and muxer arguments of a format.
std::string ExtensionOf(Format format)
{
    // Both program stream kinds are written as ".mpg" and Ogg as ".ogv"; plain, fast-start and
    // fragmented MP4 all fall to "mp4".
    switch (format) {
    case Format::Mov:
        return "mov";
    case Format::Mkv:
        return "mkv";
    case Format::Webm:
        return "webm";
    case Format::Avi:
    case Format::AviWithoutIndex:
        return "avi";
    case Format::Flv:
        return "flv";
    case Format::Nut:
        return "nut";
    case Format::Mxf:
        return "mxf";
    case Format::Ogg:
        return "ogv";
    case Format::Wmv:
        return "wmv";
    case Format::ProgramStream:
    case Format::ProgramStreamLpcm:
        return "mpg";
    case Format::Dvd:
        return "vob";
    case Format::TransportStream:
        return "ts";
    default:
        return "mp4";
    }
}

std::vector<std::string> MuxingOf(Format format)
{
    // These are the muxer options that RecordingClip adds after all the codings; the program
    // streams are written by the vob muxer even though their extension is ".mpg".
    switch (format) {
    case Format::FastStartMp4:
        return {"-movflags", "+faststart"};
    case Format::FragmentedMp4:
        return kFragmented;
    case Format::ProgramStream:
    case Format::ProgramStreamLpcm:
        return {"-f", "vob"};
    default:
        return {};
    }
}

const char* NameOf(Pacing pacing)
{
    // Each non-empty suffix starts with ", " so it can follow the format's name directly.
    switch (pacing) {
    case Pacing::ConstantRate:
        return "";
    case Pacing::FramesLeftOut:
        return ", frames left out";
    case Pacing::OneFrameInSeven:
        return ", one frame in seven";
    case Pacing::BFrames:
        return ", B-frames";
    }
    return "";
}

long long SizeOrZero(const std::string& path)
{
    // A missing file counts as 0 bytes instead of -1.
    return std::max(0LL, FileSize(path));
}

}  // namespace

bool HasBFrames(Format format)
{
    // Only WebM, Ogg and WMV are taken to have no B-frames; RecordingClip refuses a B-frame pacing
    // for those three.
    return format != Format::Webm && format != Format::Ogg && format != Format::Wmv;
}

std::string NameOf(Format format)
{
    switch (format) {
    case Format::Mp4:
        return "MP4";
    case Format::FastStartMp4:
        return "MP4 with its index in front";
    case Format::FragmentedMp4:
        return "fragmented MP4";
    case Format::Mov:
        return "MOV";
    case Format::Mkv:
        return "MKV";
    case Format::Webm:
        return "WebM";
    case Format::Avi:
        return "AVI";
    case Format::AviWithoutIndex:
        return "AVI without index";
    case Format::Flv:
        return "FLV";
    case Format::Nut:
        return "NUT";
    case Format::Mxf:
        return "MXF";
    case Format::Ogg:
        return "Ogg";
    case Format::Wmv:
        return "WMV";
    case Format::ProgramStream:
        return "MPEG-PS";
    case Format::ProgramStreamLpcm:
        return "MPEG-PS with LPCM";
    case Format::Dvd:
        return "DVD VOB";
    case Format::TransportStream:
        return "TS with two programmes";
    }
    return "?";
}

std::string NameOf(const Recording& recording)
{
    // {Mkv, FramesLeftOut, no sound} gives "MKV, frames left out, no sound".
    return NameOf(recording.format) + NameOf(recording.pacing) + (recording.sound ? "" : ", no sound");
}

std::string RecordingClip(const Recording& recording, std::string* error)
{
    const Format format = recording.format;
    // An AVI without index is the indexed AVI recording with the same pacing and sound, with its
    // index removed; the inner call has format Avi, so it recurses only once.
    if (format == Format::AviWithoutIndex) {
        const std::string indexed = RecordingClip({Format::Avi, recording.pacing, recording.sound}, error);
        return indexed.empty() ? std::string() : testmedia::WithoutAviIndex(indexed, error);
    }
    if (recording.pacing == Pacing::BFrames && !HasBFrames(format)) {
        if (error)
            *error = NameOf(format) + " has no B-frames";
        return {};
    }
    const bool dvd = format == Format::Dvd;
    // Input 0 is 6 s at 25 fps (150 frames) of the grainy pattern, 640x360 or 720x576 for DVD;
    // input 1 is the tone when there is sound.
    std::vector<std::string> args = Lavfi(RecordingPicture(dvd ? 720 : 640, dvd ? 576 : 360, "25", 6));
    if (recording.sound)
        args = Joined(args, Lavfi(Tone(6)));
    // The transport stream adds a 320x240 picture as input 2 with sound or input 1 without. The
    // maps make output streams 0 and 1 the two pictures and, with sound, streams 2 and 3 two
    // copies of the tone.
    const bool programmes = format == Format::TransportStream;
    if (programmes) {
        args = Joined(args, Lavfi(RecordingPicture(320, 240, "25", 6)));
        const int second = recording.sound ? 2 : 1;
        args = Joined(args, {"-map", "0:v", "-map", std::to_string(second) + ":v"});
        if (recording.sound)
            args = Joined(args, {"-map", "1:a", "-map", "1:a"});
    }
    // FramesLeftOut drops frames whose number mod 25 is 10 to 16 (7 of every 25); OneFrameInSeven
    // keeps only frames 0, 7, 14 and so on. vfr keeps the survivors' times.
    if (recording.pacing == Pacing::FramesLeftOut)
        args = Joined(args, {"-vf", "select='not(between(mod(n,25),10,16))'", "-fps_mode", "vfr"});
    else if (recording.pacing == Pacing::OneFrameInSeven)
        args = Joined(args, {"-vf", "select='not(mod(n,7))'", "-fps_mode", "vfr"});
    args = Joined(args, VideoCodingOf(format, recording.pacing == Pacing::BFrames));
    // -shortest ends the output with its shorter stream.
    if (recording.sound)
        args = Joined(Joined(args, SoundCodingOf(format)), {"-shortest"});
    if (programmes) {
        // Programme A: the big picture and the tone; programme B: the small picture and the tone.
        args = Joined(args,
                      recording.sound
                          ? std::vector<std::string>{"-program", "title=A:st=0:st=2", "-program", "title=B:st=1:st=3"}
                          : std::vector<std::string>{"-program", "title=A:st=0", "-program", "title=B:st=1"});
    }
    args = Joined(args, MuxingOf(format));
    // The stem and extension are both taken from ExtensionOf(format).
    std::string stem = "recording-" + ExtensionOf(format);
    return testmedia::FfmpegMedia(stem, ExtensionOf(format), args, error);
}

std::string NameOf(Damage damage)
{
    switch (damage) {
    case Damage::Zeroed50K:
        return "50 KB zeroed";
    case Damage::Zeroed200K:
        return "200 KB zeroed";
    case Damage::CutOut200K:
        return "200 KB cut out";
    case Damage::CutAt60Percent:
        return "cut at 60%";
    }
    return "?";
}

std::string DamagedRecording(Format format, Damage damage, std::string* error)
{
    // Only the format is given; the other members of Recording take their default member
    // initialisers or are value-initialised.
    const std::string whole = RecordingClip({format}, error);
    if (whole.empty())
        return {};
    // 51200 and 204800 are 50 and 200 times 1024. The cut-out starts at size/2 - 102400, so it is
    // centred on the middle.
    const long long size = SizeOrZero(whole);
    switch (damage) {
    case Damage::Zeroed50K:
        return WithBytesZeroedInTheMiddle(whole, 51200, error);
    case Damage::Zeroed200K:
        return WithBytesZeroedInTheMiddle(whole, 204800, error);
    case Damage::CutOut200K:
        return testmedia::WithBytesCutOut(whole, size / 2 - 102400, 204800, error);
    case Damage::CutAt60Percent:
        return CutAtPercent(whole, 60, error);
    }
    return {};
}

std::string CutAtPercent(const std::string& clip, int percent, std::string* error)
{
    // Multiplying before dividing loses less than one byte: 2,000,000 bytes at 60 gives 1,200,000.
    return testmedia::CutShort(clip, SizeOrZero(clip) * percent / 100, error);
}

// ---- Recordings that pause, join or trim --------------------------------------------------------

namespace {

// The recording's picture and tone (6 s) with everything from `fromFrame` on moved `seconds` later.
std::vector<std::string> PausedRecordingSource(int seconds, int fromFrame)
{
    // `later` is the shift in time-base units. The video shift starts at frame `fromFrame`, and
    // the sound shift at the same moment in seconds: frame 75 at 25 fps is 3 s.
    const std::string later = std::to_string(seconds) + "/TB";
    const std::string from = Number(fromFrame / 25.0);
    // The -vf and -af filters apply to the one output, and passthrough keeps the pause instead of
    // filling it with repeated frames.
    return Joined(Joined(Lavfi(RecordingPicture(640, 360, "25", 6)), Lavfi(Tone(6))),
                  {"-vf", "setpts='PTS+if(gte(N," + std::to_string(fromFrame) + ")," + later + ",0)'", "-af",
                   "asetpts='PTS+if(gte(PTS*TB," + from + ")," + later + ",0)'", "-fps_mode", "passthrough"});
}

// Files joined byte for byte (cat), through ffmpeg's concat protocol and its data format, into a
// file of the cache.
std::string Catenated(const std::string& stem, const std::string& first, const std::string& second, std::string* error)
{
    // The concat protocol reads both files as one byte stream, and the data format copies it
    // unchanged; the result always has the "ts" extension.
    return testmedia::FfmpegMedia(
        stem, "ts", {"-f", "data", "-i", "concat:" + first + "|" + second, "-map", "0", "-c", "copy", "-f", "data"},
        error);
}

// Frames `from` to `from + frames - 1` of the 6 s recording's picture and the tone with them, as a
// transport stream recording of their own starting at `offset` s (ffmpeg's usual 1.4 s when
// negative).
std::string TransportRecordingPart(const std::string& stem, int from, int frames, double offset, std::string* error)
{
    // The picture is trimmed from frame `from` and the tone from the same second (`from` / 25),
    // and both are reset to start at zero. Then -frames:v limits the picture and -shortest ends
    // the tone with it.
    const std::string start = Number(from / 25.0);
    std::vector<std::string> args = Joined(Lavfi(RecordingPicture(640, 360, "25", 6)), Lavfi(Tone(6)));
    args = Joined(args, {"-vf", "trim=start_frame=" + std::to_string(from) + ",setpts=PTS-STARTPTS", "-af",
                         "atrim=start=" + start + ",asetpts=PTS-STARTPTS", "-frames:v", std::to_string(frames)});
    args = Joined(Joined(args, RecordingH264(25)), {"-c:a", "aac", "-b:a", "128k", "-shortest"});
    // A negative `offset` adds no -output_ts_offset, which leaves ffmpeg's usual start.
    if (offset >= 0)
        args = Joined(args, {"-output_ts_offset", Number(offset)});
    return testmedia::FfmpegMedia(stem, "ts", args, error);
}

}  // namespace

std::string ProgramStreamWithAPause(int seconds, std::string* error)
{
    // The pause is at frame 75 (3 s) with MPEG-2 video and MP2 sound from the ProgramStream
    // codings, written by the vob muxer.
    std::vector<std::string> args =
        Joined(PausedRecordingSource(seconds, 75), VideoCodingOf(Format::ProgramStream, false));
    args = Joined(Joined(args, SoundCodingOf(Format::ProgramStream)), {"-f", "vob"});
    return testmedia::FfmpegMedia("recording-pause-" + std::to_string(seconds), "mpg", args, error);
}

std::string TransportRecordingWithAPause(int seconds, int atFrame, std::string* error)
{
    // Like ProgramStreamWithAPause, but at frame `atFrame` in H.264 and AAC in a transport stream;
    // both numbers go into the stem.
    std::vector<std::string> args = Joined(PausedRecordingSource(seconds, atFrame), RecordingH264(25));
    args = Joined(args, {"-c:a", "aac", "-b:a", "128k"});
    return testmedia::FfmpegMedia("recording-pause-" + std::to_string(seconds) + "-at-" + std::to_string(atFrame), "ts",
                                  args, error);
}

std::string TransportRecordingsJoinedAtOneClock(std::string* error)
{
    // Frames 0–9 and 10–149 are made as separate streams, neither with an offset, so both start at
    // ffmpeg's usual time and the second's clock starts over where the first's began.
    const std::string first = TransportRecordingPart("recording-part", 0, 10, -1, error);
    const std::string second =
        first.empty() ? std::string() : TransportRecordingPart("recording-part", 10, 140, -1, error);
    return second.empty() ? std::string() : Catenated("recordings-joined-at-one-clock", first, second, error);
}

std::string TransportRecordingsJoinedWithAGap(int seconds, std::string* error)
{
    // ffmpeg puts the first picture 1.4 s after the offset: the first shows 11.4 s to 14.36 s,
    // the second from 14.4 s + `seconds` on.
    const std::string first = TransportRecordingPart("recording-part", 0, 75, 10, error);
    const std::string second =
        first.empty() ? std::string() : TransportRecordingPart("recording-part", 75, 75, 13.0 + seconds, error);
    return second.empty()
               ? std::string()
               : Catenated("recordings-joined-" + std::to_string(seconds) + "-s-apart", first, second, error);
}

std::string Mp4TrimmedByItsEditLists(std::string* error)
{
    // A 12 s recording in MP4 with H.264 and AAC; testmedia::WithEditListsPlaying gets it with
    // 0.5.
    std::vector<std::string> args = Joined(Lavfi(RecordingPicture(640, 360, "25", 12)), Lavfi(Tone(12)));
    args = Joined(Joined(args, RecordingH264(25)), {"-c:a", "aac", "-b:a", "128k", "-shortest"});
    const std::string whole = testmedia::FfmpegMedia("recording-12-s", "mp4", args, error);
    return whole.empty() ? std::string() : testmedia::WithEditListsPlaying(whole, 0.5, error);
}

std::string ConcatenatedMkv30Then15Fps(std::string* error)
{
    std::vector<std::string> parts;
    for (const char* rate : {"30", "15"}) {
        // Each part is 5 s at its own rate, with a key frame every second because std::atoi turns
        // the rate text into the -g interval (30, then 15).
        std::vector<std::string> args = Joined(Lavfi(RecordingPicture(640, 360, rate, 5)), Lavfi(Tone(5)));
        args = Joined(Joined(args, RecordingH264(std::atoi(rate))), {"-c:a", "aac", "-b:a", "128k", "-shortest"});
        parts.push_back(testmedia::FfmpegMedia(std::string("recording-") + rate + "-fps", "mkv", args, error));
        // A failed part ends the loop, so `parts` holds both paths only when both succeeded.
        if (parts.back().empty())
            return {};
    }
    // The list follows the concat demuxer's "file '...'" lines; "-safe 0" lets it take the
    // absolute cache paths.
    const std::string list =
        testmedia::CachedText("concat-list", "txt", "file '" + parts[0] + "'\nfile '" + parts[1] + "'\n", error);
    if (list.empty())
        return {};
    // "-c copy" joins the two parts without coding them again, so the result changes from 30 to 15
    // fps after 5 s.
    return testmedia::FfmpegMedia("recording-30-then-15-fps", "mkv",
                                  {"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"}, error);
}

// ---- Declarations past all measure ----------------------------------------------------------

std::string MkvWithItsOwnDuration(std::string* error)
{
    // 2 s of the recording's picture and tone, at 1 Mbit/s with key frames every 25.
    std::vector<std::string> args = Joined(Lavfi(RecordingPicture(640, 360, "25", 2)), Lavfi(Tone(2)));
    args = Joined(Joined(args, X264({"-b:v", "1M", "-g", "25"})), {"-c:a", "aac", "-b:a", "128k", "-shortest"});
    return testmedia::FfmpegMedia("recording-2-s", "mkv", args, error);
}

std::string MkvDeclaringEndlessVideo(std::string* error)
{
    const std::string clip = MkvWithItsOwnDuration(error);
    // The clip keeps its real 2 s of pictures, and testmedia::WithDurationTag writes the given
    // duration text into it.
    return clip.empty() ? std::string() : testmedia::WithDurationTag(clip, "9999999:00:00.000000", error);
}

std::string MkvWithAClusterLater(int seconds, std::string* error)
{
    std::vector<std::string> args = Joined(Lavfi(RecordingPicture(640, 360, "25", 10)), Lavfi(Tone(10)));
    // -cluster_time_limit 1000 starts a new cluster at least every second of the 10 s recording.
    args = Joined(Joined(args, RecordingH264(25)),
                  {"-c:a", "aac", "-b:a", "128k", "-shortest", "-cluster_time_limit", "1000", "-write_crc32", "0"});
    const std::string clip = testmedia::FfmpegMedia("recording-10-s-clusters", "mkv", args, error);
    // With `seconds` of 0 the clip is returned unchanged; otherwise the shift is passed in
    // milliseconds.
    if (clip.empty() || seconds == 0)
        return clip;
    return testmedia::WithMiddleClusterLater(clip, seconds * 1000, error);
}

std::string FragmentedMp4WithAHugeFragment(std::string* error)
{
    const std::string clip = RecordingClip({Format::FragmentedMp4}, error);
    // The fragmented MP4 recording, passed to testmedia::WithMiddleFragmentClaiming with the value
    // 0x80000000.
    return clip.empty() ? std::string() : testmedia::WithMiddleFragmentClaiming(clip, 0x80000000u, error);
}

// ---- Outside references -----------------------------------------------------------------------

double TimeBase::Seconds(std::int64_t t) const
{
    // kNoTime and a zero denominator both give NaN. Otherwise t * num / den in doubles: 3003 at
    // 1/30000 is 0.1001 s.
    if (t == kNoTime || den == 0)
        return std::nan("");
    return double(t) * double(num) / double(den);
}

ProbedFrames FfprobeFrames(const std::string& path, std::string* error)
{
    ProbedFrames probed;
    std::string report;
    // One run gives the video stream's time base on its "stream" line and one "frame" line for
    // each frame decoded from v:0.
    if (!Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=time_base:frame=pts,pkt_dts,best_effort_timestamp,pkt_pos,pict_type", "-of", "compact", path},
                 &report, error))
        return probed;
    if (!FirstVideoTimeBase(report, &probed.timeBase)) {
        if (error)
            *error = "ffprobe gives no video stream of " + path;
        return probed;
    }
    std::istringstream lines(report);
    std::string line;
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        if (!CompactFields(line, "frame", &fields))
            continue;
        ProbedFrame frame;
        frame.pts = Integer(fields, "pts");
        frame.packetDts = Integer(fields, "pkt_dts");
        frame.bestEffort = Integer(fields, "best_effort_timestamp");
        const std::int64_t pos = Integer(fields, "pkt_pos");
        // A "N/A" position becomes -1, and a picture type that is not exactly one character
        // becomes '?'.
        frame.packetPos = pos == kNoTime ? -1 : pos;
        const std::string& type = fields["pict_type"];
        frame.pictureType = type.size() == 1 ? type[0] : '?';
        probed.frames.push_back(frame);
    }
    // A stream with no frame lines is still ok, with an empty list.
    probed.ok = true;
    return probed;
}

ProbedPackets FfprobePackets(const std::string& path, std::string* error)
{
    ProbedPackets probed;
    std::string report, intact;
    // Both runs must succeed. The first gives every packet with its flags; the second is only used
    // for the positions that survive -fflags +discardcorrupt.
    if (!Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=time_base:packet=pts,dts,duration,pos,size,flags", "-of", "compact", path},
                 &report, error) ||
        // The same packets less those the demuxer finds corrupt (ffprobe 5.1 does not print
        // that flag).
        !Ffprobe({"-v", "error", "-fflags", "+discardcorrupt", "-select_streams", "v:0", "-show_entries", "packet=pos",
                  "-of", "compact", path},
                 &intact, error))
        return probed;
    if (!FirstVideoTimeBase(report, &probed.timeBase)) {
        if (error)
            *error = "ffprobe gives no video stream of " + path;
        return probed;
    }
    // A multiset, because packets can share a position; each match found below is erased, so every
    // surviving position accounts for one packet only.
    std::multiset<long long> intactPositions;
    std::istringstream intactLines(intact);
    std::string line;
    std::map<std::string, std::string> fields;
    while (std::getline(intactLines, line)) {
        if (CompactFields(line, "packet", &fields))
            intactPositions.insert(Integer(fields, "pos"));
    }
    std::istringstream lines(report);
    while (std::getline(lines, line)) {
        if (!CompactFields(line, "packet", &fields))
            continue;
        ProbedPacket packet;
        packet.pts = Integer(fields, "pts");
        packet.dts = Integer(fields, "dts");
        packet.duration = Integer(fields, "duration");
        const std::int64_t pos = Integer(fields, "pos");
        packet.pos = pos == kNoTime ? -1 : pos;
        const std::int64_t size = Integer(fields, "size");
        packet.size = size == kNoTime ? 0 : size;
        const std::string& flags = fields["flags"];
        packet.key = flags.find('K') != std::string::npos;
        packet.discard = flags.find('D') != std::string::npos;
        // Later ffprobes print a corrupt packet's own flag.
        const auto kept = intactPositions.find(pos);
        // A packet is corrupt when its position is missing from the surviving list or when ffprobe
        // marks it 'C'.
        packet.corrupt = kept == intactPositions.end() || flags.find('C') != std::string::npos;
        if (kept != intactPositions.end())
            intactPositions.erase(kept);
        probed.packets.push_back(packet);
    }
    // The packets are sorted by byte position, and stable_sort keeps ffprobe's order among equal
    // positions. A packet without a position (-1) sorts first.
    std::stable_sort(probed.packets.begin(), probed.packets.end(),
                     [](const ProbedPacket& a, const ProbedPacket& b) { return a.pos < b.pos; });
    probed.ok = true;
    return probed;
}

std::string PacketPictureTypes(const std::string& path, std::string* error)
{
    // The frames are only probed when the packets succeeded, so *error names the first step that
    // failed.
    const ProbedPackets packets = FfprobePackets(path, error);
    const ProbedFrames frames = packets.ok ? FfprobeFrames(path, error) : ProbedFrames();
    if (!frames.ok)
        return {};
    // Each frame's type is filed under the position of the packet it came from. Each packet then
    // gives one character in byte order, '-' when no frame names its position: "IBBP-" has a last
    // packet without a decoded frame.
    std::map<long long, char> typeAt;
    for (const ProbedFrame& f : frames.frames) {
        if (f.packetPos >= 0)
            typeAt[f.packetPos] = f.pictureType;
    }
    std::string types;
    for (const ProbedPacket& p : packets.packets) {
        const auto found = typeAt.find(p.pos);
        types += found == typeAt.end() ? '-' : found->second;
    }
    return types;
}

std::vector<int> PacketsOfPictureType(const std::string& path, char type, std::string* error)
{
    const std::string types = PacketPictureTypes(path, error);
    std::vector<int> packets;
    // The results are indexes into the position-ordered packets: "IBBP" with 'B' gives {1, 2}.
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == type)
            packets.push_back(int(i));
    }
    return packets;
}

FrameHashes FfmpegFrameHashes(const std::string& path, std::string* error)
{
    FrameHashes hashes;
    const std::string out = TemporaryFile("framemd5");
    if (out.empty()) {
        if (error)
            *error = "no temporary file";
        return hashes;
    }
    // This list is only the key for the kept report, not the command that runs: a change to the
    // command below has to change it too, or an old kept report is reused.
    const std::vector<std::string> asked = {"ffmpeg", "-threads", "1", "-copyts", "-i", path, "framemd5 rgb24"};
    const std::string kept = KeptReportPath(asked);
    std::string report;
    std::string log;
    if (ReadKeptReport(kept, &report)) {
        ::unlink(out.c_str());
    } else {
        // -copyts keeps the input's timestamps, and passthrough gives each decoded frame once with
        // its own time; every frame is converted to rgb24 before hashing.
        const int code = testmedia::RunProgram({"ffmpeg",      "-hide_banner",
                                                "-nostdin",    "-loglevel",
                                                "error",       "-y",
                                                "-threads",    "1",
                                                "-copyts",     "-i",
                                                path,          "-map",
                                                "0:v:0",       "-fps_mode",
                                                "passthrough", "-enc_time_base",
                                                "-1",          "-pix_fmt",
                                                "rgb24",       "-f",
                                                "framemd5",    out},
                                               &log);
        report = ReadText(out);
        ::unlink(out.c_str());
        if (code != 0) {
            if (error)
                *error = "ffmpeg failed (" + std::to_string(code) + "): " + log;
            return hashes;
        }
        KeepReport(kept, report);
    }
    // "#tb 0: 1/25", then "stream, dts, pts, duration, size, hash" for every frame.
    std::istringstream lines(report);
    std::string line;
    bool timed = false;
    while (std::getline(lines, line)) {
        // "#tb 0: " is 7 characters, so the rest is "1/25". A later "#tb 0:" line replaces the
        // earlier one.
        if (line.rfind("#tb 0: ", 0) == 0) {
            timed = ParseTimeBase(line.substr(7), &hashes.timeBase);
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        // Cells split at commas and lose their leading spaces. pts is the third column and the
        // hash the last; a row with fewer than six columns is skipped.
        std::vector<std::string> columns;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            const size_t first = cell.find_first_not_of(' ');
            columns.push_back(first == std::string::npos ? std::string() : cell.substr(first));
        }
        if (columns.size() < 6)
            continue;
        FrameHash frame;
        // Integer takes a field map, so the pts cell is wrapped in a one-entry map.
        std::map<std::string, std::string> pts = {{"pts", columns[2]}};
        frame.pts = Integer(pts, "pts");
        frame.md5 = columns.back();
        hashes.frames.push_back(frame);
    }
    // Without a time base, the result is not ok even when frames were read. `log` is empty when
    // the report came from a kept file.
    if (!timed) {
        if (error)
            *error = "ffmpeg's framemd5 of " + path + " has no time base: " + log;
        return hashes;
    }
    hashes.ok = true;
    return hashes;
}

long long FramesFfmpegDecodes(const std::string& path)
{
    const FrameHashes hashes = FfmpegFrameHashes(path);
    // -1 when the hashes could not be made; otherwise the number of framemd5 rows.
    return hashes.ok ? static_cast<long long>(hashes.frames.size()) : -1;
}

std::vector<int> NumbersFfmpegShows(const std::string& path, std::string* error)
{
    std::string report;
    // The picture size comes from the first "stream" line of v:0.
    if (!Ffprobe(
            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "compact", path},
            &report, error))
        return {};
    std::int64_t width = 0, height = 0;
    std::istringstream lines(report);
    std::string line;
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        if (CompactFields(line, "stream", &fields)) {
            width = Integer(fields, "width");
            height = Integer(fields, "height");
            break;
        }
    }
    const std::string out = TemporaryFile("pictures");
    // A missing or non-positive size, or no temporary file, gives an empty list.
    if (width <= 0 || height <= 0 || width == kNoTime || height == kNoTime || out.empty()) {
        if (error)
            *error = "no picture size of " + path;
        ::unlink(out.c_str());
        return {};
    }
    std::string log;
    // The video is decoded to raw rgb24 with one picture after another and no header, so each
    // takes exactly width * height * 3 bytes.
    const int code = testmedia::RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                            "-threads", "1", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                                            "-pix_fmt", "rgb24", "-f", "rawvideo", out},
                                           &log);
    const std::string pictures = ReadText(out);
    ::unlink(out.c_str());
    if (code != 0) {
        if (error)
            *error = "ffmpeg failed (" + std::to_string(code) + "): " + log;
        return {};
    }
    const size_t pictureSize = size_t(width * height * 3);
    std::vector<int> numbers;
    // A 64x48 picture is 9,216 bytes; a partial picture at the end is ignored.
    for (size_t at = 0; at + pictureSize <= pictures.size(); at += pictureSize) {
        const std::vector<std::uint8_t> rgb(pictures.begin() + std::ptrdiff_t(at),
                                            pictures.begin() + std::ptrdiff_t(at + pictureSize));
        // The mean colour is taken at the centre, where IndexedBoxSource puts its box, and
        // IndexFromColour turns it back into the frame number N.
        const videotest::Rgb c = videotest::MeanRgb(rgb, int(width), int(height), int(width / 2), int(height / 2), 3);
        numbers.push_back(testmedia::IndexFromColour(c.r, c.g, c.b));
    }
    return numbers;
}

std::string Md5Hex(const std::uint8_t* bytes, size_t size)
{
    // av_md5_sum fills 16 bytes, and each becomes two lowercase hex digits, high nibble first:
    // 0xa5 gives "a5". The result is always 32 characters.
    std::uint8_t sum[16] = {};
    av_md5_sum(sum, bytes, size);
    std::string hex;
    for (const std::uint8_t b : sum) {
        const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string Md5Hex(const std::vector<std::uint8_t>& bytes)
{
    return Md5Hex(bytes.data(), bytes.size());
}

std::vector<double> StreamTimes::Seconds() const
{
    // One value per time, NaN wherever a time is kNoTime.
    std::vector<double> seconds;
    for (const std::int64_t t : times)
        seconds.push_back(timeBase.Seconds(t));
    return seconds;
}

StreamTimes AviPictureTimes(const std::string& path, std::string* error)
{
    StreamTimes slots;
    const ProbedPackets packets = FfprobePackets(path, error);
    if (!packets.ok)
        return slots;
    // Only packets with a size above zero count, and each gives its decoding time; a missing size
    // was stored as 0, so those packets are skipped too.
    slots.timeBase = packets.timeBase;
    for (const ProbedPacket& p : packets.packets) {
        if (p.size > 0)
            slots.times.push_back(p.dts);
    }
    slots.ok = true;
    return slots;
}

StreamTimes FramePresentationTimes(const std::string& path, std::string* error)
{
    StreamTimes shown;
    const ProbedFrames frames = FfprobeFrames(path, error);
    if (!frames.ok)
        return shown;
    shown.timeBase = frames.timeBase;
    // The raw pts of each frame, in ffprobe's order, kNoTime included.
    for (const ProbedFrame& f : frames.frames)
        shown.times.push_back(f.pts);
    shown.ok = true;
    return shown;
}

StreamTimes FrameTimes(const std::string& path, std::string* error)
{
    StreamTimes shown;
    const ProbedFrames frames = FfprobeFrames(path, error);
    if (!frames.ok)
        return shown;
    shown.timeBase = frames.timeBase;
    for (const ProbedFrame& f : frames.frames)
        shown.times.push_back(f.pts != kNoTime ? f.pts : f.bestEffort);
    shown.ok = true;
    return shown;
}

double FrameRate(const std::string& path, std::string* error)
{
    std::string report;
    if (!Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate,r_frame_rate", "-of",
                  "compact", path},
                 &report, error))
        return std::nan("");
    std::istringstream lines(report);
    std::string line;
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        if (!CompactFields(line, "stream", &fields))
            continue;
        // avg_frame_rate is tried first. A "0/0" is refused by ParseTimeBase, so r_frame_rate is
        // used next: "30000/1001" gives about 29.97.
        for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
            TimeBase rate;
            if (ParseTimeBase(fields[key], &rate))
                return double(rate.num) / double(rate.den);
        }
    }
    if (error)
        *error = "ffprobe gives no frame rate of " + path + "'s video";
    return std::nan("");
}

double VideoStartSeconds(const std::string& path, std::string* error)
{
    std::string report;
    if (!Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=time_base,start_pts", "-of",
                  "compact", path},
                 &report, error))
        return std::nan("");
    std::istringstream lines(report);
    std::string line;
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        TimeBase timeBase;
        // A stream line with a time base but a "N/A" start is passed over, and the search goes on.
        if (CompactFields(line, "stream", &fields) && ParseTimeBase(fields["time_base"], &timeBase)) {
            const std::int64_t start = Integer(fields, "start_pts");
            if (start != kNoTime)
                return timeBase.Seconds(start);
        }
    }
    if (error)
        *error = "ffprobe gives no start time of " + path + "'s video";
    return std::nan("");
}

std::vector<std::int64_t> TransportStreamVideoPts(const std::string& path)
{
    const std::string bytes = ReadText(path);
    std::vector<std::int64_t> times;
    const auto byte = [&](size_t at) { return std::uint8_t(bytes[at]); };
    // The file is read as 188-byte packets; a partial packet at the end is ignored, and any packet
    // not starting with the 0x47 sync byte makes the whole result empty.
    for (size_t packet = 0; packet + 188 <= bytes.size(); packet += 188) {
        if (byte(packet) != 0x47)
            return {};
        // Only packets that start a payload unit and carry a payload are read. When an adaptation
        // field is present, its length byte and that many bytes are skipped.
        const bool unitStart = (byte(packet + 1) & 0x40) != 0;
        const int adaptation = (byte(packet + 3) >> 4) & 3;
        if (!unitStart || !(adaptation & 1))
            continue;
        size_t at = packet + 4;
        if (adaptation & 2)
            at += 1 + byte(at);
        // PES: 00 00 01, stream id, length (2), flags (2), header length, then the PTS in 5
        // bytes (33 bits with marker bits) when the first flag of the second byte is set.
        if (at + 14 > packet + 188 || byte(at) != 0 || byte(at + 1) != 0 || byte(at + 2) != 1 ||
            (byte(at + 3) & 0xF0) != 0xE0 || !(byte(at + 7) & 0x80))
            continue;
        // The header is 9 bytes and the PTS 5 more, hence the 14-byte bound. The 3 + 8 + 7 + 8 + 7
        // bits form the 33-bit 90 kHz time, kept raw and never unwrapped, for PES ids 0xE0 to 0xEF
        // in file order.
        const size_t p = at + 9;
        const std::int64_t pts = (std::int64_t(byte(p) >> 1) & 7) << 30 | std::int64_t(byte(p + 1)) << 22 |
                                 std::int64_t(byte(p + 2) >> 1) << 15 | std::int64_t(byte(p + 3)) << 7 |
                                 std::int64_t(byte(p + 4) >> 1);
        times.push_back(pts);
    }
    return times;
}

}  // namespace referencemedia
