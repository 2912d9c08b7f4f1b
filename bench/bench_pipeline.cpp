/*
 * Shared machinery of the bench commands: command lines are parsed in steps (TakeRepeatOption
 * strips --repeat, WalkArguments hands options and words to callbacks, StartCommand and
 * StartFolderCommand add the UV table check and the output folder), log messages are captured
 * around photograph loading, peak memory is read, and repeated stage timings are summarised.
 * LoadedFaceUvs holds one process-wide UV table that RequireFaceUvTable fills and BenchFaceUvs and
 * both match helpers read, so a command must pass RequireFaceUvTable before matching. MatchCurrent
 * and MatchAllAndMerge build a CommandState over a local copy of the image list and drive the
 * library commands with a BenchUi that answers every question.
 */
#include "bench/bench_pipeline.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "bench/bench_json.h"
#include "commands/calculate_merge.h"
#include "commands/match_commands.h"
#include "face/face_match.h"
#include "face/face_uvs.h"

CapturingLog::CapturingLog(std::ostream* echo)
    : echo_(echo), previous_(SetDefaultLogSink([this](const LogRecord& r) { Receive(r); }))
{}

CapturingLog::~CapturingLog()
{
    SetDefaultLogSink(std::move(previous_));
}

void CapturingLog::Receive(const LogRecord& record)
{
    // Only Message records are collected; diagnostics and any other kind go to the earlier sink
    // unchanged, without taking the lock.
    if (record.kind != LogKind::Message) {
        PassLogOn(previous_, record);
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (echo_ != nullptr)
        *echo_ << record.text << "\n";
    // Texts are joined in arrival order: "a" then "b" gives "a; b".
    if (!text_.empty())
        text_ += "; ";
    text_ += record.text;
}

std::string CapturingLog::Take()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // The exchange leaves text_ empty, so a second Take returns only what arrived after the first.
    return std::exchange(text_, std::string());
}

LogSink DiagnosticsTo(std::ostream& to)
{
    // `to` is captured by reference, which is why it must outlive the returned sink.
    return [&to](const LogRecord& r) {
        if (r.kind == LogKind::Diagnostic)
            to << r.text << "\n";
        else
            WriteLogDefault(r);
    };
}

LogSink MessageLinesTo(std::ostream& to)
{
    // Every record is written with its function name, whatever its kind.
    return [&to](const LogRecord& r) { to << r.function << ": " << r.text << "\n"; };
}

bool WalkArguments(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                   const std::function<bool(const std::string&, const std::string&, std::string&)>& onOption,
                   const std::function<bool(const std::string&, std::string&)>& onWord, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Valued names are tested before the dash test, so "--side" is never taken as unknown; a
        // lone "-" is a word because the dash test needs more than one character.
        if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            // The ++i consumes the value even when it starts with '-': "--out --side" gives the
            // folder "--side".
            if (!onOption(a, args[++i], error))
                return false;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return false;
        } else if (!onWord(a, error)) {
            return false;
        }
    }
    return true;
}

std::function<bool(const std::string&, std::string&)> OneWordInto(std::string& word, const char* tooMany)
{
    return [&word, tooMany](const std::string& w, std::string& error) {
        if (!word.empty()) {
            error = tooMany;
            return false;
        }
        word = w;
        return true;
    };
}

bool Required(bool given, const char* missing, std::string& error)
{
    if (!given)
        error = missing;
    return given;
}

bool ParseCommandLine(const std::string& command, const char* usage,
                      const std::function<bool(std::string& error)>& parse, std::ostream& err)
{
    std::string error;
    if (parse(error))
        return true;
    err << command << ": " << error << "\n" << usage;
    return false;
}

bool StartCommand(const std::string& command, const char* usage, const std::function<bool(std::string& error)>& parse,
                  std::ostream& err)
{
    // The && short-circuits, so the UV table is not loaded when the command line is wrong.
    return ParseCommandLine(command, usage, parse, err) && RequireFaceUvTable(command, err);
}

bool StartFolderCommand(const std::string& command, const char* usage,
                        const std::function<bool(std::string& error)>& parse, const std::string& folder,
                        std::filesystem::path& outDir, std::ostream& err)
{
    // MakeOutputFolder runs only after both earlier steps succeed, so a bad command line never
    // creates a folder.
    return StartCommand(command, usage, parse, err) && MakeOutputFolder(command, folder, outDir, err);
}

bool ParseTextureSide(const std::string& text, int& side, std::string& error)
{
    return ParseWholeNumber("--side", text, 1, kLargestTextureSide, side, error);
}

bool ParseWholeNumber(const std::string& option, const std::string& text, int least, int most, int& value,
                      std::string& error)
{
    int parsed = 0;
    // from_chars takes a leading '-' but no '+' or spaces; trailing text such as "12x" fails the
    // end check, and a value beyond int range sets ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || parsed < least || parsed > most) {
        error = option + " takes a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                ", not '" + text + "'";
        return false;
    }
    value = parsed;
    return true;
}

bool TakeRepeatOption(std::vector<std::string>& args, int& repeat, std::string& error)
{
    std::string text;
    bool found = false;
    // The pairs are removed here, before WalkArguments sees the rest, so --repeat needs no handler
    // there.
    if (!TakeOption(args, "--repeat", text, found, error))
        return false;
    // When --repeat is absent, repeat keeps the value it came with.
    return !found || ParseWholeNumber("--repeat", text, 1, kMostRepeats, repeat, error);
}

bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value, bool& found,
                std::string& error)
{
    found = false;
    // i is not advanced after an erase because the next argument shifts into slot i: {"a",
    // "--repeat", "3", "--repeat", "5"} leaves {"a"} with value "5".
    for (size_t i = 0; i < args.size();) {
        if (args[i] != name) {
            ++i;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        value = args[i + 1];
        found = true;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    return true;
}

double PeakMemoryMb()
{
    // When the file cannot be opened, the loop never runs and -1 is returned.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // rfind with position 0 is a starts-with test.
        if (line.rfind("VmHWM:", 0) != 0)
            continue;
        // 6 skips the length of "VmHWM:".
        const char* p = line.c_str() + 6;
        while (*p == ' ' || *p == '\t')
            ++p;
        long long kb = 0;
        const auto [end, ec] = std::from_chars(p, line.c_str() + line.size(), kb);
        if (ec != std::errc() || end == p)
            return -1;
        // The field is in kB: 2048 kB gives 2.0.
        return static_cast<double>(kb) / 1024.0;
    }
    return -1;
}

std::string WithPeakMemory(JsonObjectWriter line)
{
    // line is taken by value, so the caller's writer is left without peak_mb; -1 is finite and is
    // written as "-1.0".
    return line.Fixed("peak_mb", PeakMemoryMb(), 1).Text();
}

namespace {

std::vector<double> StageTimes(const StageSpread& spread, size_t k)
{
    std::vector<double> times;
    // at(k) throws std::out_of_range when a run lacks stage k.
    for (const std::vector<double>& run : spread.runs)
        times.push_back(run.at(k));
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace

double StageSpread::Median(size_t k) const
{
    const std::vector<double> t = StageTimes(*this, k);
    // With no runs, each statistic is 0.
    if (t.empty())
        return 0;
    const size_t n = t.size();
    // {3, 1, 2} sorts to {1, 2, 3} and gives 2; {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
}

double StageSpread::Least(size_t k) const
{
    const std::vector<double> t = StageTimes(*this, k);
    return t.empty() ? 0 : t.front();
}

double StageSpread::Most(size_t k) const
{
    const std::vector<double> t = StageTimes(*this, k);
    return t.empty() ? 0 : t.back();
}

std::vector<std::pair<std::string, double>> StageSpread::Times(double (StageSpread::*pick)(size_t) const) const
{
    std::vector<std::pair<std::string, double>> times;
    // pick is a pointer to a member function, called on this object for each stage index.
    for (size_t k = 0; k < stages.size(); ++k)
        times.emplace_back(stages[k], (this->*pick)(k));
    return times;
}

void AddJsonRepeatSpread(JsonObjectWriter& line, int repeat, const StageSpread& spread)
{
    // The medians are not added here.
    line.Int("repeat", repeat)
        .Times("ms_min", spread.Times(&StageSpread::Least))
        .Times("ms_max", spread.Times(&StageSpread::Most));
}

bool ParseOutFolder(const std::string& text, std::string& folder, std::string& error)
{
    // Only emptiness is checked; the folder itself is tested by MakeOutputFolder.
    if (text.empty()) {
        error = "--out needs a folder";
        return false;
    }
    folder = text;
    return true;
}

bool WalkFolderCommandLine(const std::vector<std::string>& args, int& side, std::string& folder,
                           const std::function<bool(const std::string&, std::string&)>& onWord,
                           const std::function<bool()>& haveWords, std::string& error)
{
    bool haveOut = false;
    // Only --side and --out are valued, so every name other than --side is --out.
    const auto option = [&](const std::string& name, const std::string& value, std::string& why) {
        if (name == "--side")
            return ParseTextureSide(value, side, why);
        haveOut = ParseOutFolder(value, folder, why);
        return haveOut;
    };
    // The checks run in order and the first failure wins: with neither photographs nor --out, the
    // error is "no photograph given".
    return WalkArguments(args, {"--side", "--out"}, option, onWord, error) &&
           Required(haveWords(), "no photograph given", error) && Required(haveOut, "--out DIR is required", error);
}

bool StartPhotoFolderCommand(const std::string& command, const char* usage, const std::vector<std::string>& args,
                             size_t mostPhotos, const char* tooMany, PhotoFolderArguments& parsed,
                             std::filesystem::path& outDir, std::ostream& err)
{
    const auto parse = [&](std::string& error) {
        // A copy, because TakeRepeatOption erases from the vector it is given.
        std::vector<std::string> rest = args;
        if (!TakeRepeatOption(rest, parsed.repeat, error))
            return false;
        const auto word = [&](const std::string& w, std::string& why) {
            // The cap is tested before adding, so mostPhotos 0 rejects the first photograph.
            if (parsed.photos.size() >= mostPhotos) {
                why = tooMany;
                return false;
            }
            parsed.photos.push_back(w);
            return true;
        };
        return WalkFolderCommandLine(
            rest, parsed.side, parsed.outDir, word, [&] { return !parsed.photos.empty(); }, error);
    };
    // parsed.outDir is passed as the folder; StartFolderCommand reads it only after parse has
    // filled it.
    return StartFolderCommand(command, usage, parse, parsed.outDir, outDir, err);
}

namespace {

FaceUvTable& LoadedFaceUvs()
{
    // A function-local static: built on first use and shared by every command of the process.
    static FaceUvTable table;
    return table;
}

}  // namespace

const FaceUvTable& BenchFaceUvs()
{
    return LoadedFaceUvs();
}

bool RequireFaceUvTable(const std::string& command, std::ostream& err)
{
    FaceUvTable& table = LoadedFaceUvs();
    // Loading happens only while u is empty, so a load that leaves it empty is tried again on the
    // next call.
    if (table.u.empty())
        table = LoadFaceUvs(kFaceUvTable);
    // Both columns must hold exactly kFaceUvCount entries.
    if (table.u.size() != static_cast<size_t>(kFaceUvCount) || table.v.size() != table.u.size()) {
        err << command << ": " << kFaceUvTable << " is missing or does not hold " << kFaceUvCount
            << " entries (run it in the folder that holds the model files and tables)\n";
        return false;
    }
    return true;
}

bool MakeOutputFolder(const std::string& command, const std::string& folder, std::filesystem::path& outDir,
                      std::ostream& err)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // u8path reads folder as UTF-8; a relative folder is resolved against the current working
    // directory.
    outDir = fs::absolute(fs::u8path(folder), ec);
    // An existing folder is not an error for create_directories, so a present --out folder is
    // reused.
    if (!ec)
        fs::create_directories(outDir, ec);
    // is_directory also rejects a path that names an existing file.
    if (ec || !fs::is_directory(outDir)) {
        err << command << ": can't use the folder '" << folder << "'" << (ec ? ": " + ec.message() : std::string())
            << "\n";
        return false;
    }
    return true;
}

void ReportModelsFailure(const std::string& command, std::ostream& err)
{
    err << command << ": the face models could not run (run it in the folder that holds them)\n";
}

int RuntimeFailureStatus(const std::string& command, bool modelFailure, std::ostream& err)
{
    // 1 marks a failure of the input alone; 2, after the report, a failure of the face models.
    if (!modelFailure)
        return 1;
    ReportModelsFailure(command, err);
    return 2;
}

bool LoadPhotograph(const std::string& photo, SourceImage& record, std::string& error, int width, int height)
{
    std::string logged;
    {
        // The inner scope destroys the capture, restoring the earlier sink, before the result is
        // examined.
        CapturingLog log;
        record.LoadFile(photo, width, height);
        logged = log.Take();
    }
    if (!record.loaded) {
        // Without a logged message, a generic one naming the path is used.
        error = logged.empty() ? "can't read '" + photo + "'" : logged;
        return false;
    }
    return true;
}

bool LoadPhotographs(const std::vector<std::string>& photos, std::vector<std::unique_ptr<SourceImage>>& records,
                     std::vector<SourceImage*>& images, std::string& error)
{
    for (const std::string& photo : photos) {
        // Records are held through unique_ptr so the addresses stored in images stay valid as
        // records grows.
        records.push_back(std::make_unique<SourceImage>());
        SourceImage& record = *records.back();
        record.path = photo;
        if (!LoadPhotograph(photo, record, error))
            return false;
        images.push_back(&record);
    }
    return true;
}

void BenchUi::Tell(const std::string& text, const std::string&, Severity)
{
    // Caption and severity are ignored; only the text is kept and echoed.
    messages.push_back(text);
    if (log_ != nullptr)
        *log_ << text << "\n";
}

bool BenchUi::Ask(const std::string& text, const std::string&)
{
    // Every question gets yes.
    if (log_ != nullptr)
        *log_ << text << " (yes: the bench replaces them)\n";
    return true;
}

std::string BenchUi::ChooseSaveFile(const std::string&, const std::string&, const std::string&, bool)
{
    return savePath_;
}

bool BenchUi::Progress(int, int, const std::string&)
{
    return true;
}

MatchStats MatchCurrent(const std::vector<SourceImage*>& images, int side, std::ostream& err, std::string& messages)
{
    MatchSetup setup;
    setup.textureSize = side;
    const LogSink lines = MessageLinesTo(err);
    setup.pipeline.log = [&messages, lines](const LogRecord& r) {
        lines(r);
        if (!messages.empty())
            messages += "; ";
        messages += r.text;
    };
    std::vector<SourceImage*> list = images;
    // 0 makes images[0] the current image, the one "Match Current" works on.
    int current = 0;
    ObjectMesh result;
    FIBITMAP* texture = nullptr;
    CommandState state{list, current, BenchFaceUvs().u, BenchFaceUvs().v, texture, result};
    BenchUi ui;
    MatchStats stats;
    ::MatchCurrent(state, setup, ui, &stats);
    return stats;
}

void MatchAllAndMerge(const std::vector<SourceImage*>& images, const MatchMergeSetup& setup, ObjectMesh& result,
                      FIBITMAP*& texture, MatchMergeOutcome& outcome)
{
    // The reset lets a reused outcome start clean.
    outcome = MatchMergeOutcome();
    MatchSetup match;
    match.textureSize = setup.side;
    std::ostream* log = setup.log;
    if (log != nullptr)
        match.pipeline.log = MessageLinesTo(*log);
    // The first runtime failure of any match is the outcome's.
    auto note = [&](const MatchStats& stats) {
        if (stats.runtimeFailure && !outcome.runtimeFailure) {
            outcome.runtimeFailure = true;
            outcome.modelFailure = stats.modelFailure;
            outcome.failure = stats.failure;
        }
    };

    std::vector<SourceImage*> list = images;
    // No current image here, unlike MatchCurrent, since "Match All" works on every image.
    int current = kNoCurrentImage;
    CommandState state{list, current, BenchFaceUvs().u, BenchFaceUvs().v, texture, result};
    BenchUi ui(log);
    BenchClock::time_point stage = BenchClock::now();
    std::vector<MatchStats> matchStats;
    MatchAll(state, match, ui, &matchStats);
    // Stats are noted in the order MatchAll returned them, so the first failure among them is
    // kept.
    for (const MatchStats& stats : matchStats)
        note(stats);
    outcome.matchMs = MillisecondsSince(stage);
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i]->face.VertexCount() == 0)
            outcome.faceless.push_back(static_cast<int>(i));
    }
    // With three images where image 1 has no face, the merge runs when mergeWithoutAllFaces is
    // true; when false, this returns with merged false and mergeMs 0.
    if (outcome.runtimeFailure || images.empty() || images[0]->face.VertexCount() == 0 ||
        (!setup.mergeWithoutAllFaces && !outcome.faceless.empty()))
        return;

    stage = BenchClock::now();
    MergeDetails merge;
    CalculateMerge(state, match, ui, &merge);
    // A re-bake failure can only be the first here, since any earlier failure returned above.
    for (const MatchStats& stats : merge.rebakes)
        note(stats);
    outcome.mergeMs = MillisecondsSince(stage);
    // merged is set even when a re-bake failed; runtimeFailure then tells the caller.
    outcome.merged = true;
}
