// What the bench commands that run the main road share: timing, the canonical UV table check,
// loading photographs into records as the image commands do, and "Match All" followed by
// "Calculate Merge".
//
// Contents
//   BenchClock            the stage clock (MillisecondsSince: core/stopwatch.h)
//   CapturingLog          collects the messages the default log sink receives while it lives
//   DiagnosticsTo         a log sink writing the libraries' diagnostic lines to a stream
//   MessageLinesTo        a log sink writing the messages it is given as "function: text" lines
//   WalkArguments         splits a command line into options with values and words
//   ParseCommandLine      a command's arguments parsed, the usage shown when they are wrong
//   StartCommand          the command line parsed and the UV table checked
//   ParseTextureSide      the --side value: a whole number from 1 to kLargestTextureSide
//   ParseWholeNumber      a whole number within limits, read without the locale
//   TakeOption            removes an option and its value from a command line
//   TakeRepeatOption      removes "--repeat R" from a command line and reads R
//   PhotoFolderArguments  PHOTO... [--side N] [--repeat R] --out DIR
//   StartPhotoFolderCommand  that command line parsed, the UV table checked, the folder made
//   OneWordInto           a word handler that takes a single word
//   Required              the check that a command line gave what it must
//   PeakMemoryMb          the process's peak resident memory so far
//   WithPeakMemory        a result line with the peak memory added
//   StageSpread           median, least and most of each stage over repeated runs
//   AddJsonRepeatSpread   the run count and the least and most times of a result line
//   ParseOutFolder        the --out value of a command that writes into a folder
//   RequireFaceUvTable    loads "face_mesh_uvs.txt" once and checks it
//   BenchFaceUvs          the table RequireFaceUvTable loaded
//   BenchUi               the commands' questions answered from the command line
//   MakeOutputFolder      the --out folder, made absolute and created when missing
//   ReportModelsFailure   the line on err when the face models could not run
//   RuntimeFailureStatus  the exit status of a command a runtime failure stopped
//   LoadPhotograph        one photograph into a SourceImage, the loader's message kept
//   LoadPhotographs       one loaded SourceImage per photograph, in order
//   MatchCurrent          "Match Current" of one loaded photograph
//   MatchAllAndMerge      "Match All" of every image, then "Calculate Merge"
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_json.h"
#include "core/command_ui.h"
#include "core/image_io.h"
#include "core/log.h"
#include "core/object_mesh.h"
#include "core/source_image.h"
#include "core/stopwatch.h"
#include "face/face_match.h"
#include "face/face_uvs.h"

using BenchClock = StageClock;

// While it lives, the default log sink (core/log.h) collects the messages sent to it (the
// photograph loader's and the video decoder's failures, say), texts joined by "; ", and writes
// each text as a line to echo when one is given; diagnostic lines go on to the sink before it.
// Restores that sink when destroyed. Messages may come from any thread.
class CapturingLog {
public:
    explicit CapturingLog(std::ostream* echo = nullptr);
    ~CapturingLog();
    CapturingLog(const CapturingLog&) = delete;
    CapturingLog& operator=(const CapturingLog&) = delete;
    // What was collected so far; nothing is kept afterwards.
    std::string Take();

private:
    void Receive(const LogRecord& record);
    std::ostream* echo_;
    std::mutex mutex_;
    std::string text_;
    LogSink previous_;  // last: setting the sink in its place lets Receive run
};

// A default log sink (ScopedLogSink, core/log.h) that writes the libraries' diagnostic
// lines (statistics of the fitting, warnings, causes of failures) to `to`, one text and a line
// end each, and passes their messages on as before (WriteLogDefault). `to` must outlive it.
LogSink DiagnosticsTo(std::ostream& to);

// A log sink for the messages a stage is given (a pipeline's, an export's): each goes to `to`
// as a "function: text" line. `to` must outlive it.
LogSink MessageLinesTo(std::ostream& to);

// Walks a command line. Each option named in valued takes the next argument as its value and
// goes to onOption (a missing value gives "OPTION needs a value"); any other argument longer
// than "-" that starts with '-' is an unknown option; the rest go to onWord. False with a
// message in error at the first fault (the handlers set error when they return false).
bool WalkArguments(
    const std::vector<std::string>& args, const std::vector<std::string>& valued,
    const std::function<bool(const std::string& option, const std::string& value, std::string& error)>& onOption,
    const std::function<bool(const std::string& word, std::string& error)>& onWord, std::string& error);

// A word handler for WalkArguments that puts the one word into `word` (empty before it); a
// second word gives `tooMany` as the error.
std::function<bool(const std::string& word, std::string& error)> OneWordInto(std::string& word, const char* tooMany);

// True when `given`; otherwise false with `missing` as the error. For what a walked command
// line must have given.
bool Required(bool given, const char* missing, std::string& error);

// Runs parse; when it fails, writes "COMMAND: ERROR" and then usage to err and returns false.
bool ParseCommandLine(const std::string& command, const char* usage,
                      const std::function<bool(std::string& error)>& parse, std::ostream& err);

// ParseCommandLine, then RequireFaceUvTable: false when either failed (status 2).
bool StartCommand(const std::string& command, const char* usage, const std::function<bool(std::string& error)>& parse,
                  std::ostream& err);

// StartCommand, then MakeOutputFolder with folder, which is read after parse has run (it may
// be a field that parse fills): false when any of them failed (status 2).
bool StartFolderCommand(const std::string& command, const char* usage,
                        const std::function<bool(std::string& error)>& parse, const std::string& folder,
                        std::filesystem::path& outDir, std::ostream& err);

// The command line of a command that writes photographs' results into a folder: WalkArguments
// with --side (ParseTextureSide) and --out (ParseOutFolder), words to onWord; afterwards "no
// photograph given" when haveWords() is false, then "--out DIR is required" when --out was
// missing. False with the message in error.
bool WalkFolderCommandLine(const std::vector<std::string>& args, int& side, std::string& folder,
                           const std::function<bool(const std::string& word, std::string& error)>& onWord,
                           const std::function<bool()>& haveWords, std::string& error);

// The value of --side: true and side set for a whole number from 1 to kLargestTextureSide
// (read without the locale); false with a message in error otherwise.
bool ParseTextureSide(const std::string& text, int& side, std::string& error);

// The whole number in text (read without the locale) when it lies in [least, most]: true with
// value set; false otherwise, with "OPTION takes a whole number from LEAST to MOST, not 'TEXT'"
// in error.
bool ParseWholeNumber(const std::string& option, const std::string& text, int least, int most, int& value,
                      std::string& error);

// Removes every "NAME VALUE" pair from args; the last value is kept in value and found set.
// False with "NAME needs a value" in error when NAME is the last argument.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value, bool& found,
                std::string& error);

// Removes every "--repeat R" pair from args: true with the last R (a whole number from 1 to
// kMostRepeats) in repeat, which keeps its value when the option is not given; false with the
// reason in error.
constexpr int kMostRepeats = 1000;
bool TakeRepeatOption(std::vector<std::string>& args, int& repeat, std::string& error);

// The command line of a command that runs photographs R times and writes into a folder:
// PHOTO... [--side N] [--repeat R] --out DIR.
struct PhotoFolderArguments {
    std::vector<std::string> photos;
    std::string outDir;
    int side = kDefaultTextureSide;
    int repeat = 1;
};

// The opening of such a command: args parsed into parsed (TakeRepeatOption, then
// WalkFolderCommandLine; a photograph beyond mostPhotos gives tooMany as the error), then the
// UV table checked and the folder made (StartFolderCommand). False when any of them failed
// (status 2), with the lines on err.
bool StartPhotoFolderCommand(const std::string& command, const char* usage, const std::vector<std::string>& args,
                             size_t mostPhotos, const char* tooMany, PhotoFolderArguments& parsed,
                             std::filesystem::path& outDir, std::ostream& err);

// The process's peak resident memory so far (VmHWM of /proc/self/status) in megabytes
// (2^20 bytes); -1 when it cannot be read.
double PeakMemoryMb();

// The text of line with "peak_mb": M (PeakMemoryMb, one decimal) added as its last member.
std::string WithPeakMemory(JsonObjectWriter line);

// The times of each stage over repeated runs: stages[k] is a stage's name, runs[r][k] its time
// in run r (every run lists every stage).
struct StageSpread {
    std::vector<std::string> stages;
    std::vector<std::vector<double>> runs;
    // Median of stage k over the runs (the mean of the middle two for an even count).
    double Median(size_t k) const;
    double Least(size_t k) const;
    double Most(size_t k) const;
    // Each stage's name with pick(k) (&StageSpread::Median, say), in stage order.
    std::vector<std::pair<std::string, double>> Times(double (StageSpread::*pick)(size_t) const) const;
};

// Adds "repeat": repeat, "ms_min": {...}, "ms_max": {...} (each stage's least and most time
// over spread's runs) to line.
void AddJsonRepeatSpread(JsonObjectWriter& line, int repeat, const StageSpread& spread);

// The value of --out for a command writing into a folder: false with "--out needs a folder"
// in error when it is empty.
bool ParseOutFolder(const std::string& text, std::string& folder, std::string& error);

// Loads the canonical texture-coordinate table from the working folder when it is not loaded
// yet. False, with a line on err that starts with command, when it is missing or does not
// hold kFaceUvCount entries.
bool RequireFaceUvTable(const std::string& command, std::ostream& err);

// The bench's canonical texture-coordinate table: empty until RequireFaceUvTable loaded it.
const FaceUvTable& BenchFaceUvs();

// The questions of the library's commands answered from the command line: the save dialog
// chooses savePath, every question is answered yes (the text goes to *log with
// " (yes: the bench replaces them)"), messages go to *log as lines and are kept, progress goes
// on. log may be null.
class BenchUi : public CommandUi {
public:
    explicit BenchUi(std::ostream* log = nullptr, std::string savePath = "") : log_(log), savePath_(std::move(savePath))
    {}
    void Tell(const std::string& text, const std::string& caption, Severity severity) override;
    bool Ask(const std::string& text, const std::string& caption) override;
    std::string ChooseSaveFile(const std::string& title, const std::string& defaultName, const std::string& wildcard,
                               bool confirmOverwrite) override;
    bool Progress(int done, int total, const std::string& text) override;
    std::vector<std::string> messages;  // what Tell was given, in order

private:
    std::ostream* log_;
    std::string savePath_;
};

// The folder named by --out made absolute in outDir and created when missing. False, with a
// line on err that starts with command, when it cannot be used.
bool MakeOutputFolder(const std::string& command, const std::string& folder, std::filesystem::path& outDir,
                      std::ostream& err);

// Writes the line saying that the face models could not run, starting with command, to err.
void ReportModelsFailure(const std::string& command, std::ostream& err);

// The exit status of a command that a runtime failure stopped: 2 after ReportModelsFailure when
// the failure came from the face models (modelFailure), else 1 (that input's failure).
int RuntimeFailureStatus(const std::string& command, bool modelFailure, std::ostream& err);

// Loads photo into record (its path left as it is) with the loader's size arguments, -1 for
// its own size. False, with the loader's message (or "can't read 'PATH'") in error, when it
// cannot be read.
bool LoadPhotograph(const std::string& photo, SourceImage& record, std::string& error, int width = -1, int height = -1);

// The photographs as the image commands hold them: records[i] is photos[i] loaded at its own
// size with path set, images[i] points to it. Stops at the first photograph that cannot be
// read: false, with the loader's message (or "can't read 'PATH'") in error; records and
// images then hold the photographs read before it.
bool LoadPhotographs(const std::vector<std::string>& photos, std::vector<std::unique_ptr<SourceImage>>& records,
                     std::vector<SourceImage*>& images, std::string& error);

// "Match Current" (mode kMatchCurrent) of images[0] with the given texture side. The
// pipeline's messages go to err as "function: text" lines; their texts, joined by "; ", are
// added to messages.
MatchStats MatchCurrent(const std::vector<SourceImage*>& images, int side, std::ostream& err, std::string& messages);

// What MatchAllAndMerge did.
struct MatchMergeOutcome {
    bool runtimeFailure = false;  // some match failed at run time (the first cause in failure)
    bool modelFailure = false;    // that failure came from the face models
    std::string failure;
    std::vector<int> faceless;  // indices of the images without a face after "Match All"
    bool merged = false;        // "Calculate Merge" ran (image 0 had a face and nothing failed)
    double matchMs = 0;         // "Match All"
    double mergeMs = 0;         // "Calculate Merge" (aligning, merging twice, re-baking, blending)
};

// What MatchAllAndMerge runs with.
struct MatchMergeSetup {
    int side = kDefaultTextureSide;    // texture side of the bakes
    bool mergeWithoutAllFaces = true;  // false: no merge unless every image has a face
    std::ostream* log = nullptr;       // the pipeline's and the merge's messages ("function: text" lines)
};

// "Match All" (mode kMatchAll, image 0 first) of every image with the given texture side, then,
// when no match failed to run and image 0 has a face (every image, unless
// mergeWithoutAllFaces), "Calculate Merge": result becomes the merged face and texture the
// blended texture (released first; the caller releases it). A runtime failure of a re-bake
// during the merge is reported in the outcome too. Exceptions of the library pass through.
void MatchAllAndMerge(const std::vector<SourceImage*>& images, const MatchMergeSetup& setup, ObjectMesh& result,
                      FIBITMAP*& texture, MatchMergeOutcome& outcome);
