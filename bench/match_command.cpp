#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_commands.h"
#include "bench/bench_json.h"
#include "bench/bench_pipeline.h"
#include "core/atomic_file.h"
#include "core/file_names.h"
#include "core/image_io.h"
#include "core/source_image.h"
#include "face/face_match.h"
#include "mesh/face_obj_writer.h"
#include "mesh/individual_export.h"

namespace {

constexpr const char* kMatchCommand = "tessavant-bench match";
// --repeat R: R matches, each of a fresh copy of the photograph (no earlier bake applies). The
// first also opens the model sessions: "first_ms" gives its stages; "ms", "ms_min" and "ms_max"
// give the median, least and most of the matches after it (of the first alone when R is 1).
constexpr const char* kMatchUsage = "usage: tessavant-bench match PHOTO [--side N] [--repeat R] --out DIR\n";

}  // namespace

int RunMatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const BenchClock::time_point start = BenchClock::now();
    PhotoFolderArguments a;
    std::filesystem::path outDir;
    if (!StartPhotoFolderCommand(kMatchCommand, kMatchUsage, args, 1, "one photograph only", a, outDir, err))
        return 2;
    namespace fs = std::filesystem;
    const std::string& photo = a.photos[0];
    std::string error;

    SourceImage loaded;
    if (!LoadPhotograph(photo, loaded, error)) {
        out << PhotoErrorLine(photo, error) << "\n";
        return 1;
    }
    const double loadMs = MillisecondsSince(start);

    // Every match works on a fresh record holding a copy of the photograph, as a photograph
    // added anew would: no earlier bake of this process applies to it. The first match also
    // opens the model sessions; the later ones find them open, as a user's later matches do.
    StageSpread first, later;
    first.stages = {"models", "detection", "landmarks", "geometry", "bake", "match"};
    later.stages = first.stages;
    std::unique_ptr<SourceImage> matched;
    std::string messages;
    for (int run = 0; run < a.repeat; ++run) {
        auto fresh = std::make_unique<SourceImage>();
        fresh->path = photo;
        fresh->SetFromBitmap(loaded.source, -1, -1);
        if (!fresh->loaded) {
            out << PhotoErrorLine(photo, "the photograph could not be copied") << "\n";
            return 1;
        }
        matched.reset();  // one photograph's record at a time
        const std::vector<SourceImage*> images{fresh.get()};
        messages.clear();
        const BenchClock::time_point matchStart = BenchClock::now();
        const MatchStats stats = MatchCurrent(images, a.side, err, messages);
        const double matchMs = MillisecondsSince(matchStart);
        matched = std::move(fresh);
        if (stats.runtimeFailure) {
            const int status = RuntimeFailureStatus(kMatchCommand, stats.modelFailure, err);
            out << PhotoErrorLine(photo, stats.failure) << "\n";
            return status;
        }
        (run == 0 ? first : later)
            .runs.push_back({stats.pipeline.modelsMs, stats.pipeline.detectionMs, stats.pipeline.landmarksMs,
                             stats.pipeline.geometryMs, stats.bakeMs, matchMs});
    }
    // "ms" holds the matches after the first when there are any, else the first one.
    StageSpread& spread = later.runs.empty() ? first : later;
    const SourceImage& record = *matched;
    const ObjectMesh& face = record.face;
    if (face.VertexCount() == 0 || record.texture == nullptr) {
        out << PhotoErrorLine(photo, messages.empty() ? "no face was made" : messages) << "\n";
        return 1;
    }

    const BenchClock::time_point saveStart = BenchClock::now();
    const std::string name = FileNameWithoutExtension(photo);
    const std::string texturePath = (outDir / fs::u8path("TEX_" + name + ".png")).u8string();
    const std::string basePath = (outDir / fs::u8path("OBJ_" + name)).u8string();
    if (!SaveTexturePng(record.texture, texturePath, &error) || !WriteFaceObj(basePath, face, texturePath, &error)) {
        err << kMatchCommand << ": " << error << "\n";
        out << PhotoErrorLine(photo, error) << "\n";
        return 1;
    }
    const double saveMs = MillisecondsSince(saveStart);
    // The time outside the matches (load, save, set-up), counted once in every run's total.
    const double matchesMs = [&] {
        double sum = 0;
        for (const StageSpread* matches : {&first, &later}) {
            for (const std::vector<double>& run : matches->runs)
                sum += run.back();
        }
        return sum;
    }();
    const double onceMs = MillisecondsSince(start) - matchesMs;
    for (StageSpread* matches : {&first, &later}) {
        matches->stages.insert(matches->stages.end(), {"load", "save", "total"});
        for (std::vector<double>& run : matches->runs)
            run.insert(run.end(), {loadMs, saveMs, onceMs + run[5]});
    }

    int hidden = 0;
    for (double h : face.hidden)
        hidden += h >= 0.5 ? 1 : 0;
    JsonObjectWriter line;
    line.String("photo", photo);
    AddJsonFaceFiles(line, a.side, texturePath, basePath);
    line.Times("ms", spread.Times(&StageSpread::Median))
        .Times("first_ms", first.Times(&StageSpread::Median))
        .Object("counts", JsonObjectWriter()
                              .Int("vertices", static_cast<long long>(face.VertexCount()))
                              .Int("triangles", static_cast<long long>(face.PolygonCount()))
                              .Int("hidden", hidden));
    AddJsonRepeatSpread(line, a.repeat, spread);
    out << WithPeakMemory(line) << "\n" << std::flush;
    return 0;
}
