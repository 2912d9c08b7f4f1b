// tessavant-bench merge: several photographs of one face to the merged face and texture
// ("Match All", "Calculate Merge", then what "Save Face" writes), timed stage by stage.
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/bench_commands.h"
#include "bench/bench_json.h"
#include "bench/bench_pipeline.h"
#include "face/image_io.h"
#include "face/object_mesh.h"
#include "face/source_image.h"
#include "face/texture_blend.h"
#include "mesh/face_obj_writer.h"

namespace {

constexpr const char* kCommand = "tessavant-bench merge";
constexpr const char* kUsage = "usage: tessavant-bench merge PHOTO... [--side N] [--repeat R] --out DIR\n";
constexpr const char* kName = "merged";  // the file name "Save Face" would be given

struct MergeArguments {
    std::vector<std::string> photos;
    std::string outDir;
    int side = kDefaultTextureSide;
    int repeat = 1;
};

// False with a message in `error` for a wrong command line.
bool ParseArguments(std::vector<std::string> args, MergeArguments& parsed, std::string& error)
{
    if (!TakeRepeatOption(args, parsed.repeat, error))
        return false;
    const auto word = [&](const std::string& w, std::string&) {
        parsed.photos.push_back(w);
        return true;
    };
    return WalkFolderCommandLine(args, parsed.side, parsed.outDir, word, [&] { return !parsed.photos.empty(); }, error);
}

std::string ErrorLine(const std::vector<std::string>& photos, const std::string& error)
{
    return JsonErrorLine("photos", photos, error);
}

// Releases the merged texture however the command ends.
struct TextureHolder {
    FIBITMAP* bitmap = nullptr;
    TextureHolder() = default;
    TextureHolder(const TextureHolder&) = delete;
    TextureHolder& operator=(const TextureHolder&) = delete;
    ~TextureHolder() { ReplaceMergedTexture(bitmap, nullptr); }
};

}  // namespace

int RunMergeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const BenchClock::time_point start = BenchClock::now();
    MergeArguments a;
    std::filesystem::path outDir;
    const auto parse = [&](std::string& why) { return ParseArguments(args, a, why); };
    if (!StartFolderCommand(kCommand, kUsage, parse, a.outDir, outDir, err))
        return 2;
    namespace fs = std::filesystem;
    std::string error;

    // Every run starts from the photographs' files, as a user adding them anew would; the
    // model sessions stay open between runs, as in the program.
    const std::string texturePath = (outDir / fs::u8path(std::string("TEX_") + kName + ".exr")).u8string();
    const std::string basePath = (outDir / fs::u8path(std::string("OBJ_") + kName)).u8string();
    StageSpread spread;
    spread.stages = {"load", "match", "merge", "texture", "obj", "total"};
    ObjectMesh result;
    for (int run = 0; run < a.repeat; ++run) {
        const BenchClock::time_point runStart = run == 0 ? start : BenchClock::now();
        BenchClock::time_point stage = BenchClock::now();
        std::vector<std::unique_ptr<SourceImage>> records;
        std::vector<SourceImage*> images;
        if (!LoadPhotographs(a.photos, records, images, error)) {
            out << ErrorLine(a.photos, error) << "\n";
            return 1;
        }
        const double loadMs = MillisecondsSince(stage);

        MatchMergeOutcome matched;
        result = ObjectMesh();
        TextureHolder texture;
        try {
            // The pipeline's diagnostic lines go to `err`; `out` (often std::cout itself) keeps
            // the result line alone.
            const ScopedFaceLogSink diagnostics(DiagnosticsTo(err));
            MatchMergeSetup setup;
            setup.side = a.side;
            setup.mergeWithoutAllFaces = false;
            setup.log = &err;
            MatchAllAndMerge(images, setup, result, texture.bitmap, matched);
        } catch (const std::exception& e) {
            error = std::string("the merge failed: ") + e.what();
            err << kCommand << ": " << error << "\n";
            out << ErrorLine(a.photos, error) << "\n";
            return 1;
        }
        if (matched.runtimeFailure) {
            ReportModelsFailure(kCommand, err);
            out << ErrorLine(a.photos, matched.failure) << "\n";
            return 2;
        }
        if (!matched.faceless.empty()) {
            error = "no face in ";
            for (size_t i = 0; i < matched.faceless.size(); ++i)
                error += (i ? ", '" : "'") + a.photos[static_cast<size_t>(matched.faceless[i])] + "'";
            out << ErrorLine(a.photos, error) << "\n";
            return 1;
        }
        if (!matched.merged || result.VertexCount() == 0 || texture.bitmap == nullptr) {
            error = result.VertexCount() == 0 ? "the faces could not be merged" : "the merged texture could not be made";
            out << ErrorLine(a.photos, error) << "\n";
            return 1;
        }

        // What "Save Face" writes: the merged texture as EXR, then the face OBJ naming it.
        stage = BenchClock::now();
        const bool textureSaved = SaveTextureExr(texture.bitmap, texturePath, &error);
        const double textureMs = MillisecondsSince(stage);
        stage = BenchClock::now();
        const bool objSaved = textureSaved && WriteFaceObj(basePath, result, texturePath, &error);
        const double objMs = MillisecondsSince(stage);
        if (!objSaved) {
            err << kCommand << ": " << error << "\n";
            out << ErrorLine(a.photos, error) << "\n";
            return 1;
        }
        spread.runs.push_back(
            {loadMs, matched.matchMs, matched.mergeMs, textureMs, objMs, MillisecondsSince(runStart)});
    }
    const auto times = [&](double (StageSpread::*pick)(size_t) const) {
        std::vector<std::pair<std::string, double>> t;
        for (size_t k = 0; k < spread.stages.size(); ++k)
            t.emplace_back(spread.stages[k], (spread.*pick)(k));
        return t;
    };

    std::string line = "{\"photos\": ";
    AppendJsonStringList(line, a.photos);
    AppendJsonFaceFiles(line, a.side, texturePath, basePath);
    line += ", \"ms\": ";
    AppendJsonTimes(line, times(&StageSpread::Median));
    line += ", \"counts\": {\"vertices\": ";
    AppendJsonInt(line, static_cast<long long>(result.VertexCount()));
    line += ", \"triangles\": ";
    AppendJsonInt(line, static_cast<long long>(result.PolygonCount()));
    line += "}, \"repeat\": ";
    AppendJsonInt(line, a.repeat);
    line += ", \"ms_min\": ";
    AppendJsonTimes(line, times(&StageSpread::Least));
    line += ", \"ms_max\": ";
    AppendJsonTimes(line, times(&StageSpread::Most));
    line += "}";
    out << WithPeakMemory(line) << "\n" << std::flush;
    return 0;
}
