/*
 * Tracks a face through a video into an MDD file and prints one JSON line with frame counts and
 * per-stage timings. RunTrackCommand parses the arguments, and with --photo matches the photograph
 * as image 0 so the tracker has a face to follow. It then opens the video, waits for its frame
 * count, checks --start against the frame range and seeks to it. Next it wraps local placeholders
 * in a CommandState and runs TrackVideo with a BenchUi that writes to the --out file. Messages
 * captured while loading and seeking become the error text, and every error line names the video.
 */
#include <charconv>
#include <cstdint>
#include <utility>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_commands.h"
#include "bench/bench_json.h"
#include "bench/bench_pipeline.h"
#include "commands/track_video.h"
#include "core/source_image.h"
#include "face/face_match.h"
#include "face/video_pipeline.h"
#include "video/video_decoder.h"

namespace {

constexpr const char* kTrackCommand = "tessavant-bench track";
// The most decoding threads the command takes.
constexpr int kMostDecoderThreads = 256;
constexpr const char* kTrackUsage =
    "usage: tessavant-bench track VIDEO [--photo PHOTO] [--start N] [--decoder-threads N] --out FILE.mdd\n";

struct TrackArguments {
    std::string video;
    std::string photo;
    std::string out;
    long long start = -1;    // -1: the first frame
    int decoderThreads = 0;  // FFmpeg's decoding threads; 0: FFmpeg chooses
};

bool ParseTrackArguments(const std::vector<std::string>& args, TrackArguments& parsed, std::string& error)
{
    // WalkArguments calls this for each listed option along with its value. --start is the only
    // listed option left for the final branch.
    const auto option = [&](const std::string& name, const std::string& value, std::string& why) {
        if (value.empty()) {
            why = name + " needs a value";
            return false;
        }
        if (name == "--photo") {
            parsed.photo = value;
        } else if (name == "--out") {
            parsed.out = value;
        } else if (name == "--decoder-threads") {
            return ParseWholeNumber(name, value, 0, kMostDecoderThreads, parsed.decoderThreads, why);
        } else {
            long long start = 0;
            // from_chars accepts a leading minus but no plus sign or spaces. The end check refuses
            // trailing text such as "12x", and the range check refuses "-5" or "3000000000", which
            // fit a long long but not a frame number.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
            if (ec != std::errc() || end != value.data() + value.size() || start < 0 || start > INT32_MAX) {
                why = "--start takes a frame number from 0 to " + std::to_string(INT32_MAX) + ", not '" + value + "'";
                return false;
            }
            parsed.start = start;
        }
        return true;
    };
    // The && chain stops at the first failure, so error holds only the first reason.
    return WalkArguments(args, {"--photo", "--start", "--decoder-threads", "--out"}, option,
                         OneWordInto(parsed.video, "one video only"), error) &&
           Required(!parsed.video.empty(), "no video given", error) &&
           Required(!parsed.out.empty(), "--out FILE.mdd is required", error);
}

std::string VideoErrorLine(const std::string& video, const std::string& error)
{
    return JsonErrorLine("video", video, error);
}

}  // namespace

int RunTrackCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    TrackArguments a;
    if (!ParseCommandLine(
            kTrackCommand, kTrackUsage, [&](std::string& why) { return ParseTrackArguments(args, a, why); }, err))
        return 2;
    // Captures the messages logged while loading and seeking, so that a failure can report them;
    // when nothing was captured, a plain "can't read/open" text is used instead.
    CapturingLog log(&err);

    // Image 0: the photograph's face, matched as "Match Current" does.
    SourceImage record;
    std::vector<SourceImage*> images;
    if (!a.photo.empty()) {
        // The face UV table is checked only when a photograph has to be matched.
        if (!RequireFaceUvTable(kTrackCommand, err))
            return 2;
        record.LoadFile(a.photo, -1, -1);
        if (!record.loaded) {
            const std::string why = log.Take();
            out << VideoErrorLine(a.video, why.empty() ? "can't read '" + a.photo + "'" : why) << "\n";
            return 1;
        }
        std::string messages;
        images.push_back(&record);
        const MatchStats stats = MatchCurrent(images, kDefaultTextureSide, err, messages);
        if (stats.runtimeFailure) {
            const int status = RuntimeFailureStatus(kTrackCommand, stats.modelFailure, err);
            out << VideoErrorLine(a.video, stats.failure) << "\n";
            return status;
        }
        // The match can finish without finding a face; zero vertices means none, and any match
        // messages are appended to the reason.
        if (record.face.VertexCount() == 0) {
            out << VideoErrorLine(a.video, "no face in the photograph '" + a.photo + "'" +
                                               (messages.empty() ? std::string() : ": " + messages))
                << "\n";
            return 1;
        }
    }

    VideoDecoder video;
    video.decoderThreads = a.decoderThreads;
    if (!video.LoadVideo(a.video)) {
        const std::string why = log.Take();
        out << VideoErrorLine(a.video, why.empty() ? "can't open '" + a.video + "'" : why) << "\n";
        return 1;
    }
    // A video that declares no length: its frames are counted before anything else, so that
    // --start, the progress and video_frames know them.
    video.WaitForFrameCount();
    // Frame numbers are the video's own (a transport stream may start at frame 37). A start
    // past the last frame is refused: the seek would stop on the last one and track that.
    // A video whose frame count stays unknown (0) has no last frame to refuse it by.
    const std::int64_t lastFrame = video.firstFrame + video.frameCount - 1;
    // For example, with firstFrame 37 and frameCount 100 the last frame is 136, so --start 140 is
    // refused and --start 136 is accepted.
    if (a.start >= 0 && video.frameCount > 0 && a.start > lastFrame) {
        out << VideoErrorLine(a.video, "can't go to frame " + std::to_string(a.start) + ": the video's frames are " +
                                           std::to_string(video.firstFrame) + " to " + std::to_string(lastFrame))
            << "\n";
        return 1;
    }
    // No seek happens when the video already stands on the requested frame.
    if (a.start >= 0 && a.start != video.currentFrame && !video.SeekToFrame(a.start)) {
        const std::string why = log.Take();
        out << VideoErrorLine(a.video, "can't go to frame " + std::to_string(a.start) + (why.empty() ? "" : ": " + why))
            << "\n";
        return 1;
    }
    // Messages from a successful open and seek are taken here and dropped, so they are not
    // reported with later errors.
    log.Take();

    VideoFacePipeline pipeline;
    pipeline.setup.log = MessageLinesTo(err);
    TrackVideoSettings settings;
    settings.textureSize = kDefaultTextureSide;  // the texture-size slider's start value
    settings.log = pipeline.setup.log;
    BenchUi ui(nullptr, a.out);
    // The state is built from locals: the image list is empty without --photo, no image is
    // current, the UV tables are empty, and there is no merged texture or result.
    int currentImage = kNoCurrentImage;
    const std::vector<double> noUvs;
    FIBITMAP* noTexture = nullptr;
    ObjectMesh noResult;
    CommandState state{images, currentImage, noUvs, noUvs, noTexture, noResult};
    TrackVideoFigures stats;
    const CommandReport report = TrackVideo(state, video, pipeline, settings, ui, &stats);

    // A Failed outcome that carries a failure text is a runtime failure, and its exit status comes
    // from RuntimeFailureStatus rather than being a plain 1.
    if (report.outcome == CommandReport::Outcome::Failed && !stats.failure.empty()) {
        const int status = RuntimeFailureStatus(kTrackCommand, stats.modelFailure, err);
        out << VideoErrorLine(a.video, stats.failure) << "\n";
        return status;
    }
    // When no face was found, the write error is prefixed with "no face was tracked".
    if (!stats.written) {
        std::string why = stats.faceFound ? stats.writeError : "no face was tracked: " + stats.writeError;
        // Refused before any frame: no frame decodes, or the MDD name is too long.
        if (report.outcome == CommandReport::Outcome::Refused && stats.framesRead == 0)
            why = report.message;
        out << VideoErrorLine(a.video, why) << "\n";
        return 1;
    }

    // For example, 300 frames read in a 12000 ms loop give 25.00 fps; a zero loop time gives 0
    // instead of dividing by zero.
    const double loopSeconds = stats.loopMs / 1000.0;
    JsonObjectWriter line;
    line.String("video", a.video);
    if (!a.photo.empty())
        line.String("photo", a.photo);
    line.String("mdd", stats.path)
        .Int("start", stats.firstFrame)
        .Fixed("video_fps", video.fps, 3)
        .Int("frames_read", stats.framesRead)
        .Int("frames_written", stats.framesWritten)
        .Int("video_frames", video.frameCount)
        .Int("frames_undecodable", stats.framesUndecodable)
        .Bool("ends_early", stats.endsEarly)
        .Bool("frames_after_uncounted", stats.framesAfterUncounted)
        .Fixed("fps", loopSeconds > 0 ? stats.framesRead / loopSeconds : 0.0, 2)
        .Times("ms", {{"decode", stats.decodeMs},
                      {"convert", stats.convertMs},
                      {"models", stats.modelsMs},
                      {"detection", stats.detectionMs},
                      {"landmarks", stats.landmarksMs},
                      {"stabilizer", stats.stabilizerMs},
                      {"geometry", stats.geometryMs},
                      {"align", stats.alignMs},
                      {"loop", stats.loopMs},
                      {"write", stats.writeMs}});
    out << WithPeakMemory(line) << "\n" << std::flush;
    return 0;
}
