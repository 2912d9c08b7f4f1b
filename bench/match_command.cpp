#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_commands.h"
#include "bench/bench_json.h"
#include "bench/bench_pipeline.h"
#include "face/face_match.h"
#include "face/image_io.h"
#include "face/source_image.h"
#include "mesh/face_obj_writer.h"
#include "mesh/text_file.h"

namespace {

constexpr const char* kCommand = "tessavant-bench match";
constexpr const char* kUsage = "usage: tessavant-bench match PHOTO [--side N] --out DIR\n";

struct MatchArguments {
    std::string photo;
    std::string outDir;
    int side = kDefaultTextureSide;
};

// False with a message in `error` for a wrong command line.
bool ParseArguments(const std::vector<std::string>& args, MatchArguments& parsed, std::string& error)
{
    const auto word = [&](const std::string& w, std::string& why) {
        if (!parsed.photo.empty()) {
            why = "one photograph only";
            return false;
        }
        parsed.photo = w;
        return true;
    };
    return WalkFolderCommandLine(args, parsed.side, parsed.outDir, word, [&] { return !parsed.photo.empty(); }, error);
}

std::string ErrorLine(const std::string& photo, const std::string& error)
{
    return JsonErrorLine("photo", photo, error);
}

// The baked texture as a PNG file, written through a temporary file.
bool SavePng(FIBITMAP* texture, const std::string& path, std::string& error)
{
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (memory == nullptr) {
        error = "can't write '" + path + "': out of memory";
        return false;
    }
    bool ok = FreeImage_SaveToMemory(FIF_PNG, texture, memory, 0) != FALSE;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (ok)
        ok = FreeImage_AcquireMemory(memory, &data, &size) != FALSE;
    if (!ok)
        error = "can't encode the texture as PNG for '" + path + "'";
    else
        ok = ReplaceFileContents(path, std::string_view(reinterpret_cast<const char*>(data), size), &error);
    FreeImage_CloseMemory(memory);
    return ok;
}

}  // namespace

int RunMatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const BenchClock::time_point start = BenchClock::now();
    MatchArguments a;
    std::filesystem::path outDir;
    const auto parse = [&](std::string& why) { return ParseArguments(args, a, why); };
    if (!StartFolderCommand(kCommand, kUsage, parse, a.outDir, outDir, err))
        return 2;
    namespace fs = std::filesystem;
    std::string error;

    SourceImage record;
    if (!LoadPhotograph(a.photo, record, error)) {
        out << ErrorLine(a.photo, error) << "\n";
        return 1;
    }

    std::string messages;
    const std::vector<SourceImage*> images{&record};
    const MatchStats stats = MatchCurrent(images, a.side, err, messages);
    if (stats.runtimeFailure) {
        ReportModelsFailure(kCommand, err);
        out << ErrorLine(a.photo, stats.failure) << "\n";
        return 2;
    }
    const ObjectMesh& face = record.face;
    if (face.VertexCount() == 0 || record.texture == nullptr) {
        out << ErrorLine(a.photo, messages.empty() ? "no face was made" : messages) << "\n";
        return 1;
    }

    const std::string name = fs::u8path(a.photo).stem().u8string();
    const std::string texturePath = (outDir / fs::u8path("TEX_" + name + ".png")).u8string();
    const std::string basePath = (outDir / fs::u8path("OBJ_" + name)).u8string();
    if (!SavePng(record.texture, texturePath, error) || !WriteFaceObj(basePath, face, texturePath, &error)) {
        err << kCommand << ": " << error << "\n";
        out << ErrorLine(a.photo, error) << "\n";
        return 1;
    }

    int hidden = 0;
    for (double h : face.hidden)
        hidden += h >= 0.5 ? 1 : 0;
    const double totalMs = MillisecondsSince(start);

    std::string line = "{\"photo\": ";
    AppendJsonString(line, a.photo);
    AppendJsonFaceFiles(line, a.side, texturePath, basePath);
    line += ", \"ms\": ";
    AppendJsonTimes(line, {{"models", stats.pipeline.modelsMs},
                           {"detection", stats.pipeline.detectionMs},
                           {"landmarks", stats.pipeline.landmarksMs},
                           {"geometry", stats.pipeline.geometryMs},
                           {"bake", stats.bakeMs},
                           {"total", totalMs}});
    line += ", \"counts\": {\"vertices\": ";
    AppendJsonInt(line, static_cast<long long>(face.VertexCount()));
    line += ", \"triangles\": ";
    AppendJsonInt(line, static_cast<long long>(face.PolygonCount()));
    line += ", \"hidden\": ";
    AppendJsonInt(line, hidden);
    line += "}}";
    out << line << "\n" << std::flush;
    return 0;
}
