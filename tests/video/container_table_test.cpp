// The decoder on recordings of every container the ffmpeg program writes, at real sizes and with
// sound (referencemedia::RecordingClip), healthy and damaged, against what ffprobe and the ffmpeg
// program (one decoding thread) make of each:
//   - a healthy file shows every picture ffmpeg decodes, at ffprobe's time for it (an AVI's at
//     its slot), with ffmpeg's pixels, and loses and tells nothing;
//   - a damaged file reads about the pictures ffmpeg decodes of it and counts as lost about the
//     frames ffmpeg decodes of the whole file but not of it, where the file shows how many;
//     pictures after the damage keep their place in the whole file; a file that ends before its
//     video says so, and says whether the frames after can be counted;
//   - a seek shows the picture straight playback shows under that number.
// The tables are grouped by container family, one test for each family, so that a run can spread
// them over its processors.
#include "video/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/video/reference_media.h"
#include "tests/video/test_media.h"
#include "tests/video/video_test_support.h"

namespace container_table_tests {
namespace {

using referencemedia::Damage;
using referencemedia::Format;
using referencemedia::Pacing;
using referencemedia::Recording;
using videotest::LogCatcher;
using videotest::RunsNamedLost;

// Decoding threads for the big tables; a case whose count the decoder's threads could change
// (Theora after a hole) takes all of videotest::kDecoderThreadCounts.
constexpr int kTableThreads[] = {1, 4, 16};

// What the decoder gave of one picture.
struct Shown {
    std::int64_t number = 0;
    std::int64_t time = 0;
    std::string md5;
};

std::vector<Shown> PlayToTheEnd(VideoDecoder& d)
{
    std::vector<Shown> played;
    if (d.frameBuffer.empty() && !d.DecodeOneFrame(false))
        return played;
    do {
        played.push_back({d.currentFrame, d.currentTime, referencemedia::Md5Hex(d.frameBuffer)});
    } while (d.DecodeOneFrame(false));
    return played;
}

std::vector<std::int64_t> TimesOf(const std::vector<Shown>& played)
{
    std::vector<std::int64_t> times;
    for (const Shown& s : played)
        times.push_back(s.time);
    return times;
}

std::vector<std::int64_t> NumbersOf(const std::vector<Shown>& played)
{
    std::vector<std::int64_t> numbers;
    for (const Shown& s : played)
        numbers.push_back(s.number);
    return numbers;
}

std::vector<std::string> HashesOf(const std::vector<Shown>& played)
{
    std::vector<std::string> hashes;
    for (const Shown& s : played)
        hashes.push_back(s.md5);
    return hashes;
}

// Where two lists part: "picture 12: 480 against 520" (or their lengths); empty when equal.
template <typename T>
std::string WherePartsFrom(const std::vector<T>& got, const std::vector<T>& expected)
{
    const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (a == got.end() && b == expected.end())
        return {};
    std::ostringstream out;
    out << got.size() << " pictures against " << expected.size();
    if (a != got.end() && b != expected.end())
        out << "; picture " << (a - got.begin()) << ": " << *a << " against " << *b;
    return out.str();
}

bool StrictlyIncreasing(const std::vector<std::int64_t>& values)
{
    return std::adjacent_find(values.begin(), values.end(), std::greater_equal<std::int64_t>()) == values.end();
}

// How the times ffprobe reports become the times pictures are shown at.
enum class Times {
    Presentation,  // each frame's presentation time (best-effort where it has none)
    AviSlots,      // AVI: the k-th picture at the k-th packet's slot (referencemedia::AviPictureTimes)
    Joined,        // presentation times; where they go back or jump more than 10 s forward, the
                   // recording after goes on one frame (at ffprobe's frame rate) after the one before
};

// What ffprobe and ffmpeg give of a file: every picture ffmpeg decodes, in its order, with its
// time and MD5 sum. ok false when ffmpeg cannot read the file (decodes nothing of it).
struct Reference {
    bool ok = false;
    std::string why;
    referencemedia::TimeBase timeBase;
    std::vector<std::int64_t> times;
    std::vector<std::string> hashes;
};

Reference MakeReference(const std::string& path, Times kind)
{
    Reference reference;
    const referencemedia::FrameHashes hashes = referencemedia::FfmpegFrameHashes(path, &reference.why);
    if (!hashes.ok)
        return reference;
    for (const referencemedia::FrameHash& h : hashes.frames)
        reference.hashes.push_back(h.md5);
    const referencemedia::StreamTimes times = kind == Times::AviSlots
                                                  ? referencemedia::AviPictureTimes(path, &reference.why)
                                                  : referencemedia::FrameTimes(path, &reference.why);
    if (!times.ok)
        return reference;
    reference.timeBase = times.timeBase;
    reference.times = times.times;
    if (kind == Times::Joined && !reference.times.empty()) {
        const double fps = referencemedia::FrameRate(path, &reference.why);
        if (!(fps > 0))
            return reference;
        const double second = double(times.timeBase.den) / double(times.timeBase.num);
        std::int64_t offset = 0;
        for (size_t i = 1; i < times.times.size(); ++i) {
            const double jump = double(times.times[i]) - double(times.times[i - 1]);
            if (jump < 0 || jump > 10.0 * second)
                offset = reference.times[i - 1] + std::llround(second / fps) - times.times[i];
            reference.times[i] = times.times[i] + offset;
        }
    }
    reference.ok = true;
    return reference;
}

// The reference of a file, made once in a test program.
const Reference& ReferenceOf(const std::string& path, Times kind)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, Times>, Reference> made;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(path, kind);
    auto found = made.find(key);
    if (found == made.end())
        found = made.emplace(key, MakeReference(path, kind)).first;
    return found->second;
}

using Maker = std::function<std::string(std::string*)>;

std::string Made(const std::string& name, const Maker& make)
{
    std::string error;
    const std::string path = make(&error);
    EXPECT_FALSE(path.empty()) << name << ": " << error;
    return path;
}

Maker RecordingOf(Recording recording)
{
    return [recording](std::string* e) { return referencemedia::RecordingClip(recording, e); };
}

Times TimesOfFormat(Format format)
{
    return format == Format::Avi || format == Format::AviWithoutIndex ? Times::AviSlots : Times::Presentation;
}

// ---- Healthy files ------------------------------------------------------------------------------

struct HealthyClip {
    std::string name;
    Maker make;
    Times times = Times::Presentation;
};

HealthyClip Healthy(Recording recording)
{
    return {referencemedia::NameOf(recording), RecordingOf(recording), TimesOfFormat(recording.format)};
}

// Every format as recorded at a constant rate, with frames left out and (where its codec has them)
// with B-frames.
std::vector<HealthyClip> RecordedThreeWays(Format format)
{
    std::vector<HealthyClip> clips = {Healthy({format}), Healthy({format, Pacing::FramesLeftOut})};
    if (referencemedia::HasBFrames(format))
        clips.push_back(Healthy({format, Pacing::BFrames}));
    return clips;
}

struct Family {
    const char* name;
    std::vector<Format> formats;
};

// The container families, each one test of the tables.
const Family kFamilies[] = {
    {"Mp4AndMov", {Format::Mp4, Format::FastStartMp4, Format::Mov}},
    {"FragmentedMp4", {Format::FragmentedMp4}},
    {"MatroskaAndWebm", {Format::Mkv, Format::Webm}},
    {"Avi", {Format::Avi, Format::AviWithoutIndex}},
    {"FlvAndNut", {Format::Flv, Format::Nut}},
    {"Mxf", {Format::Mxf}},
    {"Ogg", {Format::Ogg}},
    {"Asf", {Format::Wmv}},
    {"ProgramStreams", {Format::ProgramStream, Format::ProgramStreamLpcm, Format::Dvd}},
    {"TransportStreams", {Format::TransportStream}},
};

const Family& FamilyNamed(const std::string& name)
{
    for (const Family& family : kFamilies) {
        if (family.name == name)
            return family;
    }
    ADD_FAILURE() << "no family " << name;
    return kFamilies[0];
}

// The healthy kinds of a family: its formats recorded three ways, and the recordings that pause,
// join, trim, thin out or go without sound.
std::vector<HealthyClip> HealthyClipsOf(const std::string& family)
{
    using namespace referencemedia;
    std::vector<HealthyClip> clips;
    for (const Format format : FamilyNamed(family).formats) {
        for (HealthyClip& clip : RecordedThreeWays(format))
            clips.push_back(std::move(clip));
    }
    if (family == "Mp4AndMov") {
        clips.push_back({"MP4 trimmed by its edit lists (150 of 300 samples)", Mp4TrimmedByItsEditLists});
    } else if (family == "MatroskaAndWebm") {
        clips.push_back({"MKV of 30 and 15 fps parts joined by the concat demuxer", ConcatenatedMkv30Then15Fps});
    } else if (family == "Ogg") {
        clips.push_back(Healthy({Format::Ogg, Pacing::FramesLeftOut, false}));
    } else if (family == "Asf") {
        clips.push_back(Healthy({Format::Wmv, Pacing::FramesLeftOut, false}));
        clips.push_back(Healthy({Format::Wmv, Pacing::OneFrameInSeven}));
    } else if (family == "ProgramStreams") {
        clips.push_back({"MPEG-PS standing still for 12 s",
                         [](std::string* e) { return ProgramStreamWithAPause(12, e); }, Times::Joined});
    } else if (family == "TransportStreams") {
        clips.push_back(
            {"TS of 10 frames joined to one at the same clock", TransportRecordingsJoinedAtOneClock, Times::Joined});
        for (const int seconds : {1, 4, 8}) {
            clips.push_back({"two TS recordings " + std::to_string(seconds) + " s apart",
                             [seconds](std::string* e) { return TransportRecordingsJoinedWithAGap(seconds, e); },
                             Times::Joined});
        }
        clips.push_back({"TS with B-frames standing still for 12 s",
                         [](std::string* e) { return TransportRecordingWithAPause(12, 75, e); }, Times::Joined});
        clips.push_back({"TS with B-frames standing still for 11 s at frame 60",
                         [](std::string* e) { return TransportRecordingWithAPause(11, 60, e); }, Times::Joined});
    }
    return clips;
}

std::vector<std::string> FamilyNames()
{
    std::vector<std::string> names;
    for (const Family& family : kFamilies)
        names.push_back(family.name);
    return names;
}

std::string NameOfParam(const testing::TestParamInfo<std::string>& info)
{
    return info.param;
}

class HealthyContainers : public testing::TestWithParam<std::string> {};

// One healthy kind, for any number of decoding threads (see the test below).
void ShowsEveryPictureAtItsTime(const HealthyClip& clip)
{
    SCOPED_TRACE(clip.name);
    const std::string path = Made(clip.name, clip.make);
    if (path.empty())
        return;
    const Reference& reference = ReferenceOf(path, clip.times);
    ASSERT_TRUE(reference.ok) << reference.why;
    ASSERT_GT(reference.times.size(), 20u);
    ASSERT_EQ(reference.hashes.size(), reference.times.size());
    ASSERT_TRUE(StrictlyIncreasing(reference.times)) << "a clip that is not what it is made for";
    for (const int threads : kTableThreads) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        LogCatcher log;
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(path)) << log.All();
        const std::vector<Shown> played = PlayToTheEnd(d);
        EXPECT_TRUE(d.atEnd);
        EXPECT_EQ(WherePartsFrom(TimesOf(played), reference.times), "") << "times";
        EXPECT_EQ(WherePartsFrom(HashesOf(played), reference.hashes), "") << "pixels";
        EXPECT_TRUE(StrictlyIncreasing(NumbersOf(played)));
        EXPECT_EQ(d.FramesLost(), 0);
        EXPECT_FALSE(d.endsEarly);
        EXPECT_FALSE(d.unreadUncounted);
        EXPECT_EQ(log.Count(wxLOG_Info), 0u) << log.All();
        EXPECT_EQ(log.Count(wxLOG_Warning), 0u) << log.All();
    }
}

// Every healthy kind: the pictures ffmpeg decodes, each at ffprobe's time for it (an AVI's at its
// slot, recordings joined going on), in the same order, with the same pixels, numbered so that
// no two share a number; nothing lost, nothing told at info or warning level, and reading ends
// with the file, for any number of decoding threads.
TEST_P(HealthyContainers, ShowEveryPictureAtTheFilesTimeAndLoseNothing)
{
    for (const HealthyClip& clip : HealthyClipsOf(GetParam()))
        ShowsEveryPictureAtItsTime(clip);
}

// The healthy kinds the seek test takes: a few of each family whose pictures come out of order,
// leave gaps, pause or join.
const std::set<std::string> kSeekKinds = {
    "MP4, B-frames",
    "MOV, frames left out",
    "fragmented MP4, B-frames",
    "MKV, B-frames",
    "WebM, frames left out",
    "MKV of 30 and 15 fps parts joined by the concat demuxer",
    "AVI, frames left out",
    "AVI, B-frames",
    "FLV, B-frames",
    "NUT, frames left out",
    "MXF, frames left out",
    "MXF, B-frames",
    "Ogg, frames left out",
    "WMV, frames left out",
    "WMV, one frame in seven",
    "MPEG-PS, frames left out",
    "MPEG-PS, B-frames",
    "DVD VOB, B-frames",
    "MPEG-PS standing still for 12 s",
    "TS with two programmes, B-frames",
    "TS of 10 frames joined to one at the same clock",
    "TS with B-frames standing still for 12 s",
};

// One healthy kind's seeks (see the test below).
void SeeksShowWhatPlaybackShows(const HealthyClip& clip)
{
    SCOPED_TRACE(clip.name);
    const std::string path = Made(clip.name, clip.make);
    if (path.empty())
        return;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        LogCatcher log;
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(path)) << log.All();
        ASSERT_TRUE(d.WaitForFrameCount());
        ASSERT_TRUE(d.SeekToFrame(d.firstFrame));
        const std::vector<Shown> straight = PlayToTheEnd(d);
        ASSERT_GT(straight.size(), 20u);
        ASSERT_LE(std::int64_t(straight.size()), d.frameCount);
        std::map<std::string, std::int64_t> numberOf;
        for (const Shown& s : straight)
            numberOf[s.md5] = s.number;
        int wrong = 0;
        for (const Shown& s : straight) {
            ASSERT_TRUE(d.SeekToFrame(s.number)) << log.All();
            const std::string md5 = referencemedia::Md5Hex(d.frameBuffer);
            if (d.currentFrame != s.number || md5 != s.md5) {
                const auto shown = numberOf.find(md5);
                ADD_FAILURE() << "the seek to frame " << s.number << " shows frame " << d.currentFrame << " with "
                              << (shown == numberOf.end() ? std::string("a picture straight playback never showed")
                                                          : "frame " + std::to_string(shown->second) + "'s picture");
                if (++wrong > 4)
                    break;
            }
            EXPECT_EQ(d.FramesLost(), 0);
        }
        for (size_t from = 0; from < straight.size(); from += 37) {
            ASSERT_TRUE(d.SeekToFrame(straight[from].number));
            const std::vector<Shown> rest = PlayToTheEnd(d);
            ASSERT_EQ(rest.size(), straight.size() - from) << "from frame " << straight[from].number;
            for (size_t k = 0; k < rest.size(); ++k)
                ASSERT_EQ(rest[k].md5, straight[from + k].md5) << "from " << straight[from].number << ", " << k;
        }
    }
}

// Pictures told apart by their pixels: in a few healthy kinds of each family (frames left out,
// B-frames, pauses, joins, one frame in seven), a seek to any frame (by the frame table's
// numbers) shows the picture straight playback showed under that number, and decoding on from
// there gives every picture after it.
TEST_P(HealthyContainers, ASeekShowsThePictureStraightPlaybackShows)
{
    size_t taken = 0;
    for (const HealthyClip& clip : HealthyClipsOf(GetParam())) {
        if (!kSeekKinds.count(clip.name))
            continue;
        ++taken;
        SeeksShowWhatPlaybackShows(clip);
    }
    EXPECT_GT(taken, 0u) << "no kind of this family is named in kSeekKinds";
}

INSTANTIATE_TEST_SUITE_P(Families, HealthyContainers, testing::ValuesIn(FamilyNames()), NameOfParam);

// ---- Damaged files ------------------------------------------------------------------------------

struct DamagedClip {
    std::string name;
    Maker make;
    Maker whole;
    Times times = Times::Presentation;  // of the whole file
    // Whether the file tells how many frames follow where reading ends early: it declares its
    // end in its own time line (an index, a frame count, a duration ahead of the data, an index
    // of fragments after them), and the damage left that declaration whole.
    bool endCounted = true;
    bool allThreadCounts = false;  // read with each of videotest::kDecoderThreadCounts
    // A case whose damage is a cluster of wrong times: the pictures it holds are not held to
    // their place in the whole file (those around it are).
    bool wrongTimes = false;
    // A case whose times could swell the count: the frame count, as declared and as the frame
    // table has it, stays within the whole file's frames.
    bool boundedCount = false;
    // Whether the pictures after the damage can be placed: false where the file's times only
    // number its packets after it (an AVI read without its index, or whose index the damage
    // moved away from its packets; an MXF whose index no longer fits its bytes), so the frames
    // lost are counted but not placed.
    bool placed = true;
};

// Where a cut takes the end's declaration with it: NUT's index, and the containers that declare no
// end at all (Ogg, ASF, MPEG program and transport streams), whose end FFmpeg takes from the last
// time in the file.
bool CutLosesTheEnd(Format format)
{
    switch (format) {
    case Format::Nut:
    case Format::Ogg:
    case Format::Wmv:
    case Format::ProgramStream:
    case Format::ProgramStreamLpcm:
    case Format::Dvd:
    case Format::TransportStream:
        return true;
    default:
        return false;
    }
}

std::vector<DamagedClip> DamagedClipsOf(const std::string& family)
{
    using namespace referencemedia;
    std::vector<DamagedClip> clips;
    for (const Format format : FamilyNamed(family).formats) {
        for (const Damage damage :
             {Damage::Zeroed50K, Damage::Zeroed200K, Damage::CutOut200K, Damage::CutAt60Percent}) {
            DamagedClip clip;
            clip.name = NameOf(format) + " with " + NameOf(damage);
            clip.make = [format, damage](std::string* e) { return DamagedRecording(format, damage, e); };
            clip.whole = RecordingOf({format});
            clip.times = TimesOfFormat(format);
            // A fragmented MP4 as ffmpeg writes it declares no length in front: FFmpeg's duration
            // is that of the fragments it read, whatever the damage.
            clip.endCounted =
                format != Format::FragmentedMp4 && !(damage == Damage::CutAt60Percent && CutLosesTheEnd(format));
            // Packets numbered on after the damage: an AVI without its index; an AVI or MXF
            // whose index the cut moved away from its packets.
            clip.placed = !(format == Format::AviWithoutIndex ||
                            (damage == Damage::CutOut200K && (format == Format::Avi || format == Format::Mxf)));
            clip.allThreadCounts = format == Format::Ogg && damage == Damage::Zeroed50K;
            clips.push_back(std::move(clip));
        }
    }
    const Maker fragmented = RecordingOf({Format::FragmentedMp4});
    if (family == "FragmentedMp4") {
        clips.push_back({"fragmented MP4 whose middle fragment claims 2 GB", FragmentedMp4WithAHugeFragment, fragmented,
                         Times::Presentation, false});
        for (const int percent : {55, 65, 80}) {
            clips.push_back({"fragmented MP4 cut at " + std::to_string(percent) + "%",
                             [fragmented, percent](std::string* e) {
                                 const std::string whole = fragmented(e);
                                 return whole.empty() ? whole : CutAtPercent(whole, percent, e);
                             },
                             fragmented, Times::Presentation, false});
        }
    } else if (family == "MatroskaAndWebm") {
        DamagedClip later{"MKV with a cluster stamped 16 s later",
                          [](std::string* e) { return MkvWithAClusterLater(16, e); },
                          [](std::string* e) { return MkvWithAClusterLater(0, e); }};
        later.wrongTimes = true;
        later.boundedCount = true;
        clips.push_back(later);
    } else if (family == "Avi") {
        const Maker avi = RecordingOf({Format::Avi});
        clips.push_back({"AVI with 100 KB zeroed",
                         [avi](std::string* e) {
                             const std::string whole = avi(e);
                             return whole.empty() ? whole : WithBytesZeroedInTheMiddle(whole, 102400, e);
                         },
                         avi, Times::AviSlots});
    }
    return clips;
}

// What one reading of a damaged file came to.
struct Outcome {
    std::int64_t read = 0;
    std::int64_t lost = 0;
    bool endsEarly = false;
    bool unreadUncounted = false;
    bool stoppedInside = false;
    bool operator==(const Outcome& o) const
    {
        return read == o.read && lost == o.lost && endsEarly == o.endsEarly && unreadUncounted == o.unreadUncounted &&
               stoppedInside == o.stoppedInside;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << o.read << " read, " << o.lost << " lost" << (o.endsEarly ? ", ends early" : "")
               << (o.unreadUncounted ? ", the rest uncounted" : "") << (o.stoppedInside ? ", stopped inside" : "");
}

// The most bytes a container's index or tags take after the last packet of a file of a few
// seconds (an MP4's sample table, an AVI's index, a Matroska file's cues): where reading stops
// further from the file's end, it stopped inside the file.
constexpr long long kMostTrailingIndex = 64 * 1024;

class DamagedContainers : public testing::TestWithParam<std::string> {};

// One damaged kind, for any number of decoding threads (see the test below).
void CountsAndPlaces(const DamagedClip& clip)
{
    SCOPED_TRACE(clip.name);
    const std::string path = Made(clip.name, clip.make);
    const std::string wholePath = Made(clip.name, clip.whole);
    if (path.empty() || wholePath.empty())
        return;
    const Reference& whole = ReferenceOf(wholePath, clip.times);
    ASSERT_TRUE(whole.ok) << whole.why;
    const Reference& damaged = ReferenceOf(path, Times::Presentation);
    const std::int64_t frames = std::int64_t(whole.hashes.size());
    ASSERT_GT(frames, 40);
    ASSERT_EQ(std::int64_t(whole.times.size()), frames);
    if (!damaged.ok || damaged.hashes.empty()) {
        // ffmpeg reads nothing: the file is refused with a message.
        LogCatcher log;
        VideoDecoder d;
        EXPECT_FALSE(d.LoadVideo(path)) << "ffmpeg reads nothing of it: " << damaged.why;
        EXPECT_GE(log.ErrorCount(), 1u);
        return;
    }
    const std::int64_t decodable = std::int64_t(damaged.hashes.size());
    const std::int64_t missing = frames - decodable;
    ASSERT_GE(missing, 0);
    const double tolerance = 0.02 * double(frames);
    const bool lastMissing =
        std::find(damaged.hashes.begin(), damaged.hashes.end(), whole.hashes.back()) == damaged.hashes.end();
    const std::int64_t headerCount = videotest::FramesTheHeaderDeclares(path);
    // Where ffprobe's reading stops more than the largest trailing index before the file's end.
    const long long byteAfter = videotest::ByteAfterPacketsFfprobeReads(path);
    ASSERT_GE(byteAfter, 0);
    const bool stopsInside =
        lastMissing && byteAfter + kMostTrailingIndex < (long long)std::filesystem::file_size(path);

    // Where each picture of the whole file belongs, for pictures that are exactly one of them.
    std::map<std::string, int> copies;
    for (const std::string& h : whole.hashes)
        ++copies[h];
    std::map<std::string, std::int64_t> placeOf;
    for (size_t i = 0; i < whole.hashes.size(); ++i) {
        if (copies[whole.hashes[i]] == 1)
            placeOf[whole.hashes[i]] = whole.times[i];
    }
    // A cluster of wrong times: its pictures are those ffprobe times otherwise in the damaged
    // file than in the whole one.
    std::set<std::string> wronglyTimed;
    if (clip.wrongTimes) {
        for (size_t i = 0; i < damaged.hashes.size() && i < damaged.times.size(); ++i) {
            const auto place = placeOf.find(damaged.hashes[i]);
            if (place != placeOf.end() && place->second != damaged.times[i])
                wronglyTimed.insert(damaged.hashes[i]);
        }
        ASSERT_FALSE(wronglyTimed.empty()) << "a clip that is not what it is made for";
    }

    std::vector<int> threadCounts(std::begin(kTableThreads), std::end(kTableThreads));
    if (clip.allThreadCounts)
        threadCounts.assign(std::begin(videotest::kDecoderThreadCounts), std::end(videotest::kDecoderThreadCounts));
    Outcome first;
    for (const int threads : threadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        LogCatcher log;
        VideoDecoder d;
        d.decoderThreads = threads;
        ASSERT_TRUE(d.LoadVideo(path)) << log.All();
        // (The frame table is not waited for where the counts are already past all measure.)
        const bool declaredInMeasure = double(d.frameCount) <= double(frames) + tolerance;
        if (clip.boundedCount) {
            EXPECT_TRUE(declaredInMeasure) << "the file declares " << d.frameCount << " frames";
        }
        const std::vector<Shown> played = PlayToTheEnd(d);
        EXPECT_TRUE(d.atEnd);
        const Outcome outcome{std::int64_t(played.size()), d.FramesLost(), d.endsEarly, d.unreadUncounted,
                              d.stoppedInside};
        SCOPED_TRACE(testing::Message() << "ffmpeg decodes " << decodable << " of " << frames
                                        << "; the decoder: " << outcome);

        EXPECT_NEAR(double(outcome.read), double(decodable), tolerance);
        if (clip.endCounted || !lastMissing) {
            EXPECT_NEAR(double(outcome.lost), double(missing), tolerance);
            if (missing > 0) {
                EXPECT_GE(outcome.lost, 1);
            }
        } else {
            // The frames after the cut cannot be counted: no more than ffmpeg misses is lost.
            EXPECT_LE(double(outcome.lost), double(missing) + tolerance);
        }
        // Where the packets are only numbered, the frames the header counts beyond those read are
        // lost: an AVI's header counts the writer's empty slots too, which only its index shows.
        EXPECT_LE(outcome.read + outcome.lost, clip.placed ? frames : std::max(frames, headerCount)) << log.All();
        EXPECT_EQ(outcome.endsEarly, lastMissing);
        EXPECT_EQ(outcome.unreadUncounted, lastMissing && !clip.endCounted);
        EXPECT_EQ(outcome.stoppedInside, stopsInside) << "ffprobe reads to byte " << byteAfter;
        if (lastMissing && !played.empty()) {
            // Told after the last frame read: the last one shown, or one after frames named lost.
            const std::string told =
                stopsInside ? "Reading the video stopped after frame " : "The video's file ends early, after frame ";
            long long after = -1;
            for (const LogCatcher::Record& r : log.records()) {
                if (r.level == wxLOG_Info && r.text.rfind(told, 0) == 0)
                    after = std::atoll(r.text.c_str() + told.size());
            }
            EXPECT_GE(after, played.back().number) << told << "\n" << log.All();
            std::int64_t named = played.back().number;
            for (const auto& [from, to] : RunsNamedLost(log.records())) {
                if (from <= named + 1)
                    named = std::max<std::int64_t>(named, to);
            }
            EXPECT_GE(named, after) << "frames between the last one shown and the end told, not named lost";
        }

        EXPECT_TRUE(StrictlyIncreasing(TimesOf(played)));
        const std::vector<std::int64_t> numbers = NumbersOf(played);
        EXPECT_TRUE(StrictlyIncreasing(numbers));
        for (const auto& [from, to] : RunsNamedLost(log.records())) {
            const auto shown = std::lower_bound(numbers.begin(), numbers.end(), from);
            EXPECT_TRUE(shown == numbers.end() || *shown > to)
                << "frame " << *shown << " shown and named lost (in " << from << " to " << to << ")";
        }

        // Pictures after the damage in their place.
        std::map<std::string, int> shownCopies;
        for (const Shown& s : played)
            ++shownCopies[s.md5];
        int misplaced = 0;
        for (const Shown& s : played) {
            const auto place = placeOf.find(s.md5);
            if (!clip.placed || place == placeOf.end() || shownCopies[s.md5] != 1 || wronglyTimed.count(s.md5))
                continue;
            if (s.time != place->second && ++misplaced <= 3) {
                ADD_FAILURE() << "frame " << s.number << " shows the whole file's picture of "
                              << whole.timeBase.Seconds(place->second) << " s at " << whole.timeBase.Seconds(s.time)
                              << " s";
            }
        }
        EXPECT_EQ(misplaced, 0) << "pictures away from their place in the whole file";

        if (clip.boundedCount && declaredInMeasure && outcome.read + outcome.lost <= frames) {
            ASSERT_TRUE(d.WaitForFrameCount());
            EXPECT_LE(double(d.frameCount), double(frames) + tolerance) << "the frame table's count";
        }
        if (threads == threadCounts.front())
            first = outcome;
        else
            EXPECT_EQ(outcome, first) << "differs from " << threadCounts.front() << " thread";
    }
}

// Every damaged kind, against the ffmpeg program's decoding of the whole file (W pictures) and of
// the damaged one (D): about D pictures read and, where the file shows how many, about W - D
// frames lost (at least one where D < W), within 2% of W; read and lost never more than W; times
// and numbers strictly increasing; no frame both shown and named lost; a picture that is exactly
// one of the whole file's (and shown once) at that picture's time in the whole file, however the
// damage moved the file's own times. The file ends early where ffmpeg misses the whole file's
// last picture, and then the frames after can be counted where the file declares its end. A file
// ffmpeg cannot read is refused with a message. The same for every number of decoding threads.
TEST_P(DamagedContainers, CountTheFramesFfmpegLosesAndKeepThePicturesInPlace)
{
    for (const DamagedClip& clip : DamagedClipsOf(GetParam()))
        CountsAndPlaces(clip);
}

INSTANTIATE_TEST_SUITE_P(Families, DamagedContainers, testing::ValuesIn(FamilyNames()), NameOfParam);

// ---- Declarations past all measure -------------------------------------------------------------

// What the decoder made of a file read in a child process (see ReadInAChild).
struct ChildReading {
    bool finished = false;      // the child ended of itself, the decoder closed
    bool overMemory = false;    // ended for holding more than the bound
    bool loaded = false;        // LoadVideo's result
    bool errorLogged = false;   // an error was logged
    std::int64_t declared = 0;  // frameCount after LoadVideo
    std::int64_t read = 0;      // pictures delivered
    std::int64_t lost = 0;      // FramesLost at the end
    std::int64_t table = -1;    // frameCount once the frame table is taken; -1 not waited for
    bool endsEarly = false;
    bool unreadUncounted = false;
};

// A process's resident memory in bytes (VmRSS), 0 when it cannot be read.
long long ResidentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long long kilobytes = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %lld kB", &kilobytes) == 1)
            return kilobytes * 1024;
    }
    return 0;
}

// Reads a file with the decoder in a child process, which is ended when it holds more than
// `memoryBound` bytes: a file whose declarations are past all measure must not take the
// machine's memory with it (the reading of the frame table, on a helper thread from LoadVideo
// on, runs whatever the test does). The frame table is waited for when the counts read are within
// `sane` frames.
ChildReading ReadInAChild(const std::string& path, int threads, std::int64_t sane, long long memoryBound)
{
    ChildReading reading;
    int channel[2];
    if (::pipe(channel) != 0)
        return reading;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ChildReading r;
        {
            VideoDecoder d;
            d.decoderThreads = threads;
            d.log = [&r](const LogRecord& record) {
                if (record.level <= wxLOG_Error)
                    r.errorLogged = true;
            };
            r.loaded = d.LoadVideo(path);
            if (r.loaded) {
                r.declared = d.frameCount;
                r.read = std::int64_t(PlayToTheEnd(d).size());
                r.lost = d.FramesLost();
                r.endsEarly = d.endsEarly;
                r.unreadUncounted = d.unreadUncounted;
                if (r.declared <= sane && r.read + r.lost <= sane && d.WaitForFrameCount())
                    r.table = d.frameCount;
            }
        }
        r.finished = true;
        const ssize_t written = ::write(channel[1], &r, sizeof r);
        ::_exit(written == ssize_t(sizeof r) ? 0 : 1);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return reading;
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (ResidentBytes(child) > memoryBound) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            reading.overMemory = true;
            break;
        }
        ::usleep(20000);
    }
    if (!reading.overMemory && ::read(channel[0], &reading, sizeof reading) != ssize_t(sizeof reading))
        reading.finished = false;
    ::close(channel[0]);
    return reading;
}

// The decoder's memory bound for the files below (a few hundred kilobytes): what a test program
// with a decoder holds many times over, also under AddressSanitizer.
constexpr long long kMemoryBound = 3LL << 30;

// A Matroska video whose DURATION tag says 9999999 hours (290 KB, 2 s of 50 frames that ffmpeg
// decodes whole, its segment's duration right): read whole, nothing lost, the count as declared
// and as the frame table has it the file's 50 frames, with the decoder's memory bounded.
TEST(ContainerDeclarations, AMatroskaVideoOfEndlessHoursClaimsNothingAbsurd)
{
    std::string error;
    const std::string endless = referencemedia::MkvDeclaringEndlessVideo(&error);
    const std::string whole = endless.empty() ? endless : referencemedia::MkvWithItsOwnDuration(&error);
    ASSERT_FALSE(whole.empty()) << error;
    const long long frames = referencemedia::FramesFfmpegDecodes(whole);
    ASSERT_EQ(frames, 50);
    ASSERT_EQ(referencemedia::FramesFfmpegDecodes(endless), frames);
    const double tolerance = 0.02 * double(frames);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        const ChildReading r = ReadInAChild(endless, threads, frames + 1, kMemoryBound);
        ASSERT_FALSE(r.overMemory) << "the decoder held more than " << (kMemoryBound >> 30) << " GB for "
                                   << std::filesystem::file_size(endless) << " bytes of MKV";
        ASSERT_TRUE(r.finished);
        ASSERT_TRUE(r.loaded);
        EXPECT_LE(double(r.declared), double(frames) + tolerance) << "the count the file declares";
        EXPECT_NEAR(double(r.read), double(frames), tolerance);
        EXPECT_NEAR(double(r.lost), 0.0, tolerance);
        EXPECT_FALSE(r.endsEarly);
        EXPECT_FALSE(r.unreadUncounted);
        EXPECT_GE(r.table, 0) << "the frame table was not waited for: the counts are past all measure";
        EXPECT_LE(double(r.table), double(frames) + tolerance) << "the frame table's count";
    }
}

// The fuzzer's AVI whose headers declare 4294967291 frames of a 10 KB file holding one packet that
// does not decode (ffmpeg reads nothing of it): refused with a message, or opened claiming no more
// frames, read, lost or counted, than its packets, with the decoder's memory bounded.
TEST(ContainerDeclarations, AnAviDeclaringFourBillionFramesClaimsNoMoreThanItHolds)
{
    const std::string avi = TESSAVANT_SOURCE_DIR "/tests/data/video_avi_declares_4294967291_frames.avi";
    ASSERT_TRUE(std::filesystem::exists(avi));
    const long long packets = videotest::PacketsFfprobeReads(avi);
    ASSERT_EQ(packets, 1);
    ASSERT_LE(referencemedia::FramesFfmpegDecodes(avi), 0) << "ffmpeg decodes nothing of it";
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " decoding threads");
        const ChildReading r = ReadInAChild(avi, threads, packets, kMemoryBound);
        ASSERT_FALSE(r.overMemory) << "the decoder held more than " << (kMemoryBound >> 30) << " GB for "
                                   << std::filesystem::file_size(avi) << " bytes of AVI";
        ASSERT_TRUE(r.finished);
        if (!r.loaded) {
            EXPECT_TRUE(r.errorLogged);
            continue;
        }
        EXPECT_EQ(r.read, 0);
        EXPECT_LE(r.lost, packets);
        EXPECT_LE(r.declared, packets) << "the count the file declares";
        EXPECT_GE(r.table, 0) << "the frame table was not waited for: the counts are past all measure";
        EXPECT_LE(r.table, packets) << "the frame table's count";
    }
}

}  // namespace
}  // namespace container_table_tests
