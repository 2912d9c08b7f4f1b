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
constexpr const char* kUsage = "usage: tessavant-bench merge PHOTO... [--side N] --out DIR\n";
constexpr const char* kName = "merged";  // the file name "Save Face" would be given

struct MergeArguments {
    std::vector<std::string> photos;
    std::string outDir;
    int side = kDefaultTextureSide;
};

// False with a message in `error` for a wrong command line.
bool ParseArguments(const std::vector<std::string>& args, MergeArguments& parsed, std::string& error)
{
    bool haveOut = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--side" || a == "--out") {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            if (a == "--out") {
                if (value.empty()) {
                    error = "--out needs a folder";
                    return false;
                }
                parsed.outDir = value;
                haveOut = true;
            } else if (!ParseTextureSide(value, parsed.side, error)) {
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return false;
        } else {
            parsed.photos.push_back(a);
        }
    }
    if (parsed.photos.empty()) {
        error = "no photograph given";
        return false;
    }
    if (!haveOut) {
        error = "--out DIR is required";
        return false;
    }
    return true;
}

void AppendStringList(std::string& line, const std::vector<std::string>& items)
{
    line += "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            line += ", ";
        AppendJsonString(line, items[i]);
    }
    line += "]";
}

std::string ErrorLine(const std::vector<std::string>& photos, const std::string& error)
{
    std::string line = "{\"photos\": ";
    AppendStringList(line, photos);
    line += ", \"error\": ";
    AppendJsonString(line, error);
    line += "}";
    return line;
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
    std::string error;
    if (!ParseArguments(args, a, error)) {
        err << kCommand << ": " << error << "\n" << kUsage;
        return 2;
    }
    namespace fs = std::filesystem;

    if (!RequireFaceUvTable(kCommand, err))
        return 2;

    std::error_code ec;
    const fs::path outDir = fs::absolute(fs::u8path(a.outDir), ec);
    if (!ec)
        fs::create_directories(outDir, ec);
    if (ec || !fs::is_directory(outDir)) {
        err << kCommand << ": can't use the folder '" << a.outDir << "'" << (ec ? ": " + ec.message() : std::string())
            << "\n";
        return 2;
    }

    BenchClock::time_point stage = BenchClock::now();
    std::vector<std::unique_ptr<SourceImage>> records;
    std::vector<SourceImage*> images;
    if (!LoadPhotographs(a.photos, records, images, error)) {
        out << ErrorLine(a.photos, error) << "\n";
        return 1;
    }
    const double loadMs = MillisecondsSince(stage);

    MatchMergeOutcome matched;
    ObjectMesh result;
    TextureHolder texture;
    try {
        // The pipeline's statistics go to `err`; `out` (often std::cout itself) keeps the
        // result line alone.
        CoutRedirect quiet(err);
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
        err << kCommand << ": the face models could not run (run it in the folder that holds them)\n";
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
    const std::string texturePath = (outDir / fs::u8path(std::string("TEX_") + kName + ".exr")).u8string();
    const std::string basePath = (outDir / fs::u8path(std::string("OBJ_") + kName)).u8string();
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
    const double totalMs = MillisecondsSince(start);

    std::string line = "{\"photos\": ";
    AppendStringList(line, a.photos);
    line += ", \"side\": ";
    AppendJsonInt(line, a.side);
    line += ", \"files\": {\"texture\": ";
    AppendJsonString(line, texturePath);
    line += ", \"obj\": ";
    AppendJsonString(line, basePath + ".obj");
    line += ", \"mat\": ";
    AppendJsonString(line, basePath + ".mat");
    line += "}, \"ms\": {";
    const std::pair<const char*, double> times[] = {
        {"load", loadMs},      {"match", matched.matchMs}, {"merge", matched.mergeMs},
        {"texture", textureMs}, {"obj", objMs},             {"total", totalMs}};
    for (size_t i = 0; i < std::size(times); ++i) {
        if (i)
            line += ", ";
        AppendJsonString(line, times[i].first);
        line += ": ";
        AppendJsonFixed(line, times[i].second, 3);
    }
    line += "}, \"counts\": {\"vertices\": ";
    AppendJsonInt(line, static_cast<long long>(result.VertexCount()));
    line += ", \"triangles\": ";
    AppendJsonInt(line, static_cast<long long>(result.PolygonCount()));
    line += "}}";
    out << line << "\n" << std::flush;
    return 0;
}
