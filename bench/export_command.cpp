// tessavant-bench export: the main road from photographs to the four export files (match all,
// merge, "Save Transformed Obj"), timed stage by stage. "ms": load, match, merge, fit, then
// each writer's own time (texture, fbx, obj: they overlap on several worker threads), write
// (the writers' wall time) and total.
#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_commands.h"
#include "bench/bench_json.h"
#include "bench/bench_pipeline.h"
#include "commands/save_transformed_obj.h"
#include "core/image_io.h"
#include "core/source_image.h"
#include "face/texture_blend.h"
#include "mesh/transformed_export.h"

namespace {

constexpr const char* kExportCommand = "tessavant-bench export";
constexpr const char* kExportUsage =
    "usage: tessavant-bench export PHOTO... --body FILE.obj [--blend I,J,...] [--side N] --out DIR/NAME\n";

// The parsed command line. `side` keeps kDefaultTextureSide unless --side is given, and `blend`
// holds photograph indices, which are only checked against the number of photographs once every
// argument has been read.
struct ExportArguments {
    std::vector<std::string> photos;
    std::string body;
    std::string out;  // DIR/NAME as the save dialog would give it
    std::vector<int> blend;
    int side = kDefaultTextureSide;
};

// True only when the whole text is one in-range integer: "12x" fails because `end` stops before
// the x, and an empty text fails with an error code.
bool ParseInt(const std::string& text, int& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// False with a message in `error` for a wrong command line.
bool ParseExportArguments(const std::vector<std::string>& args, ExportArguments& parsed, std::string& error)
{
    bool haveBlend = false;
    // Handles each named option that WalkArguments reports; any name that is not --out, --body or
    // --side is treated here as --blend.
    const auto option = [&](const std::string& name, const std::string& value, std::string& why) {
        if (name == "--out" || name == "--body") {
            if (value.empty()) {
                why = name + " needs a file name";
                return false;
            }
            (name == "--out" ? parsed.out : parsed.body) = value;
            return true;
        }
        if (name == "--side")
            return ParseTextureSide(value, parsed.side, why);
        if (haveBlend) {
            why = "--blend given twice";
            return false;
        }
        haveBlend = true;
        size_t start = 0;
        // The `<=` lets the last piece be read after the final comma: "0,2" gives comma 1 and
        // index 0, then comma 3 and index 2, then start 4 ends the loop. A trailing comma ("0,")
        // or an empty value leaves an empty piece that ParseInt rejects.
        while (start <= value.size()) {
            // A missing comma gives npos, which is clamped to the size so that the last piece runs
            // to the end of the value.
            const size_t comma = std::min(value.find(',', start), value.size());
            int index = -1;
            if (!ParseInt(value.substr(start, comma - start), index) || index < 0) {
                why = "--blend takes image indices from 0 separated by commas, not '" + value + "'";
                return false;
            }
            parsed.blend.push_back(index);
            start = comma + 1;
        }
        return true;
    };
    const auto word = [&](const std::string& w, std::string&) {
        parsed.photos.push_back(w);
        return true;
    };
    // The checks run in order and stop at the first failure, so `error` holds only that failure's
    // message.
    if (!WalkArguments(args, {"--side", "--out", "--body", "--blend"}, option, word, error) ||
        !Required(!parsed.photos.empty(), "no photograph given", error) ||
        !Required(!parsed.body.empty(), "--body FILE.obj is required", error) ||
        !Required(!parsed.out.empty(), "--out DIR/NAME is required", error))
        return false;
    // This range check waits until the walk is done because --blend may come before the
    // photographs; for example, with two photographs `--blend 2` fails.
    for (int index : parsed.blend) {
        if (static_cast<size_t>(index) >= parsed.photos.size()) {
            error = "--blend names image " + std::to_string(index) + ", but there are only " +
                    std::to_string(parsed.photos.size()) + " photographs (indices from 0)";
            return false;
        }
    }
    return true;
}

}  // namespace

int RunExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Taken before parsing, so "total" covers the whole command.
    const BenchClock::time_point start = BenchClock::now();
    ExportArguments a;
    if (!StartCommand(
            kExportCommand, kExportUsage, [&](std::string& why) { return ParseExportArguments(args, a, why); }, err))
        return 2;
    namespace fs = std::filesystem;
    std::string error;

    std::error_code ec;
    // NAME is the last component of the absolute path and its parent is the output folder. The
    // folders are created only if making the path absolute worked, and `ec` from either step makes
    // the check below fail.
    const fs::path chosen = fs::absolute(fs::u8path(a.out), ec);
    const fs::path outDir = chosen.parent_path();
    if (!ec)
        fs::create_directories(outDir, ec);
    if (ec || !fs::is_directory(outDir) || ExportBaseName(chosen.u8string()).empty()) {
        err << kExportCommand << ": can't use '" << a.out << "' as DIR/NAME"
            << (ec ? ": " + ec.message() : std::string()) << "\n";
        return 2;
    }

    // The records, as the image commands make them.
    BenchClock::time_point stage = BenchClock::now();
    std::vector<std::unique_ptr<SourceImage>> records;
    std::vector<SourceImage*> images;
    if (!LoadPhotographs(a.photos, records, images, error)) {
        out << JsonErrorLine(error) << "\n";
        return 1;
    }
    const double loadMs = MillisecondsSince(stage);

    CommandReport report;
    TransformedExportFigures figures;
    MatchMergeOutcome matched;
    ObjectMesh result;
    // Owned here and released at the ReplaceMergedTexture call after the block, whichever way the
    // block is left.
    FIBITMAP* texture = nullptr;
    // The diagnostic lines of the match, merge and fitting go to `err`; `out` (often std::cout
    // itself) is written only after this block.
    do {
        // Routes the diagnostics to `err` only while this block runs.
        const ScopedLogSink diagnostics(DiagnosticsTo(err));
        // "Match All", then "Calculate Merge".
        MatchMergeSetup setup;
        setup.side = a.side;
        setup.log = &err;
        MatchAllAndMerge(images, setup, result, texture, matched);
        // Leaving the block by `break` still reaches the texture release; the missing merge is
        // reported after the runtime-failure check.
        if (!matched.merged)
            break;

        // Marks the photographs named by --blend; their indices were already checked against the
        // number of photographs during parsing.
        for (int index : a.blend)
            images[static_cast<size_t>(index)]->blendState = 1;

        TransformedExportSettings settings;
        settings.bodyModelPaths = {a.body};
        settings.bodyModelIndex = 0;
        settings.log = MessageLinesTo(err);
        // Points the command state at the merged result rather than at any single photograph.
        int currentImage = kMergedResultImage;
        CommandState state{images, currentImage, BenchFaceUvs().u, BenchFaceUvs().v, texture, result};
        BenchUi ui(&err);
        // An exception becomes a Failed report, so the texture is still released and the JSON line
        // is still written.
        try {
            report = ExportTransformedObject(state, settings, outDir.u8string(), ExportBaseName(chosen.u8string()), ui,
                                             &figures);
        } catch (const std::exception& e) {
            report.outcome = CommandReport::Outcome::Failed;
            report.message = e.what();
        }
    } while (false);
    ReplaceMergedTexture(texture, nullptr);
    // Checked before `merged` so that the runtime failure's status and message take precedence
    // over the no-face line.
    if (matched.runtimeFailure) {
        const int status = RuntimeFailureStatus(kExportCommand, matched.modelFailure, err);
        out << JsonErrorLine(matched.failure) << "\n";
        return status;
    }
    if (!matched.merged) {
        out << JsonErrorLine("no face in the first photograph '" + a.photos[0] + "'") << "\n";
        return 1;
    }

    // The JSON line is written even when the export did not finish; only the exit status shows it,
    // 0 for Done and 1 otherwise.
    const bool written = report.outcome == CommandReport::Outcome::Done;
    std::vector<std::pair<std::string, double>> times = {
        {"load", loadMs}, {"match", matched.matchMs}, {"merge", matched.mergeMs}};
    // The writers' own stage times go after load, match and merge, and "total" is measured last of
    // all.
    times.insert(times.end(), figures.stageMs.begin(), figures.stageMs.end());
    times.emplace_back("total", MillisecondsSince(start));
    JsonObjectWriter line;
    line.StringList("photos", a.photos)
        .String("body", a.body)
        .Int("side", a.side)
        .IntList("blend", a.blend)
        .Object("files", JsonObjectWriter()
                             .String("texture", figures.paths.texture)
                             .String("fbx", figures.paths.fbx)
                             .String("obj", figures.paths.obj)
                             .String("mtl", figures.paths.mtl))
        .Object("written", JsonObjectWriter()
                               .Bool("texture", figures.textureWritten)
                               .Bool("fbx", figures.fbxWritten)
                               .Bool("obj", figures.objWritten)
                               .Bool("mtl", figures.mtlWritten))
        .StringList("shapes", figures.shapeNames)
        .StringList("warnings", report.warnings)
        .Int("propagated", figures.propagated)
        .String("message", report.message)
        .Times("ms", times);
    out << WithPeakMemory(line) << "\n" << std::flush;
    return written ? 0 : 1;
}
