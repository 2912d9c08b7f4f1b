// tessavant-bench merge: several photographs of one face to the merged face and texture
// ("Match All", "Calculate Merge", then what "Save Face" writes), timed stage by stage.
#include <cstdint>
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
#include "core/image_io.h"
#include "core/object_mesh.h"
#include "core/source_image.h"
#include "face/texture_blend.h"
#include "mesh/face_obj_writer.h"

namespace {

constexpr const char* kMergeCommand = "tessavant-bench merge";
constexpr const char* kMergeUsage = "usage: tessavant-bench merge PHOTO... [--side N] [--repeat R] --out DIR\n";
constexpr const char* kName = "merged";  // the file name "Save Face" would be given

// An error line that carries the whole photograph list, since the failure belongs to the set of
// photographs rather than to one of them.
std::string PhotosErrorLine(const std::vector<std::string>& photos, const std::string& error)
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
    PhotoFolderArguments a;
    std::filesystem::path outDir;
    if (!StartPhotoFolderCommand(kMergeCommand, kMergeUsage, args, SIZE_MAX, "", a, outDir, err))
        return 2;
    namespace fs = std::filesystem;
    std::string error;

    // Every run starts from the photographs' files, as a user adding them anew would; the
    // model sessions stay open between runs, as in the program.
    const std::string texturePath = (outDir / fs::u8path(std::string("TEX_") + kName + ".exr")).u8string();
    const std::string basePath = (outDir / fs::u8path(std::string("OBJ_") + kName)).u8string();
    StageSpread spread;
    spread.stages = {"load", "match", "merge", "texture", "obj", "total"};
    // Kept outside the loop so that the counts reported after it come from the last run; it is
    // reset at the start of each run.
    ObjectMesh result;
    for (int run = 0; run < a.repeat; ++run) {
        // The first run's total starts at the command's start, so it includes argument parsing and
        // folder set-up; later runs count only from their own start.
        const BenchClock::time_point runStart = run == 0 ? start : BenchClock::now();
        BenchClock::time_point stage = BenchClock::now();
        std::vector<std::unique_ptr<SourceImage>> records;
        std::vector<SourceImage*> images;
        if (!LoadPhotographs(a.photos, records, images, error)) {
            out << PhotosErrorLine(a.photos, error) << "\n";
            return 1;
        }
        const double loadMs = MillisecondsSince(stage);

        MatchMergeOutcome matched;
        result = ObjectMesh();
        TextureHolder texture;
        try {
            // The pipeline's diagnostic lines go to `err`; `out` (often std::cout itself) keeps
            // the result line alone.
            const ScopedLogSink diagnostics(DiagnosticsTo(err));
            MatchMergeSetup setup;
            setup.side = a.side;
            setup.mergeWithoutAllFaces = false;
            setup.log = &err;
            MatchAllAndMerge(images, setup, result, texture.bitmap, matched);
        } catch (const std::exception& e) {
            error = std::string("the merge failed: ") + e.what();
            err << kMergeCommand << ": " << error << "\n";
            out << PhotosErrorLine(a.photos, error) << "\n";
            return 1;
        }
        if (matched.runtimeFailure) {
            const int status = RuntimeFailureStatus(kMergeCommand, matched.modelFailure, err);
            out << PhotosErrorLine(a.photos, matched.failure) << "\n";
            return status;
        }
        // Lists every photograph that gave no face, in order; for example, faceless {0, 2} with
        // photographs a, b, c gives "no face in 'a', 'c'".
        if (!matched.faceless.empty()) {
            error = "no face in ";
            for (size_t i = 0; i < matched.faceless.size(); ++i)
                error += (i ? ", '" : "'") + a.photos[static_cast<size_t>(matched.faceless[i])] + "'";
            out << PhotosErrorLine(a.photos, error) << "\n";
            return 1;
        }
        // When both the vertices and the texture are missing, the vertex message wins.
        if (!matched.merged || result.VertexCount() == 0 || texture.bitmap == nullptr) {
            error =
                result.VertexCount() == 0 ? "the faces could not be merged" : "the merged texture could not be made";
            out << PhotosErrorLine(a.photos, error) << "\n";
            return 1;
        }

        // What "Save Face" writes: the merged texture as EXR, then the face OBJ naming it.
        stage = BenchClock::now();
        const bool textureSaved = SaveTextureExr(texture.bitmap, texturePath, &error);
        const double textureMs = MillisecondsSince(stage);
        stage = BenchClock::now();
        // The OBJ is attempted only after the texture is saved, so this one check covers both
        // writes, and `error` holds the message of whichever write failed first.
        const bool objSaved = textureSaved && WriteFaceObj(basePath, result, texturePath, &error);
        const double objMs = MillisecondsSince(stage);
        if (!objSaved) {
            err << kMergeCommand << ": " << error << "\n";
            out << PhotosErrorLine(a.photos, error) << "\n";
            return 1;
        }
        // These values follow the order of `spread.stages`: load, match, merge, texture, obj,
        // total.
        spread.runs.push_back(
            {loadMs, matched.matchMs, matched.mergeMs, textureMs, objMs, MillisecondsSince(runStart)});
    }
    JsonObjectWriter line;
    line.StringList("photos", a.photos);
    AddJsonFaceFiles(line, a.side, texturePath, basePath);
    // "ms" gives each stage's median over all runs.
    line.Times("ms", spread.Times(&StageSpread::Median))
        .Object("counts", JsonObjectWriter()
                              .Int("vertices", static_cast<long long>(result.VertexCount()))
                              .Int("triangles", static_cast<long long>(result.PolygonCount())));
    AddJsonRepeatSpread(line, a.repeat, spread);
    out << WithPeakMemory(line) << "\n" << std::flush;
    return 0;
}
