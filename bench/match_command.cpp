#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <wx/log.h>

#include "bench/bench_commands.h"
#include "bench/bench_json.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "face/image_io.h"
#include "face/source_image.h"
#include "mesh/face_obj_writer.h"
#include "mesh/text_file.h"

namespace {

constexpr int kDefaultSide = 2048;
constexpr int kLargestSide = 10000;  // the texture-size slider's maximum
constexpr const char* kUvTable = "face_mesh_uvs.txt";
constexpr const char* kUsage = "usage: tessavant-bench match PHOTO [--side N] --out DIR\n";

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Collects what the photograph loader logs.
class CapturingLog : public wxLog {
public:
    CapturingLog() : previous_(wxLog::SetActiveTarget(this)) {}
    ~CapturingLog() override { wxLog::SetActiveTarget(previous_); }
    std::string text;

protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        if (!text.empty())
            text += "; ";
        text += message.utf8_string();
    }

private:
    wxLog* previous_;
};

struct MatchArguments {
    std::string photo;
    std::string outDir;
    int side = kDefaultSide;
};

// False with a message in `error` for a wrong command line.
bool ParseArguments(const std::vector<std::string>& args, MatchArguments& parsed, std::string& error)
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
            } else {
                int side = 0;
                const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), side);
                if (ec != std::errc() || end != value.data() + value.size() || side < 1 || side > kLargestSide) {
                    error = "--side takes a whole number from 1 to " + std::to_string(kLargestSide) + ", not '" +
                            value + "'";
                    return false;
                }
                parsed.side = side;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return false;
        } else if (parsed.photo.empty()) {
            parsed.photo = a;
        } else {
            error = "one photograph only";
            return false;
        }
    }
    if (parsed.photo.empty()) {
        error = "no photograph given";
        return false;
    }
    if (!haveOut) {
        error = "--out DIR is required";
        return false;
    }
    return true;
}

std::string ErrorLine(const std::string& photo, const std::string& error)
{
    std::string line = "{\"photo\": ";
    AppendJsonString(line, photo);
    line += ", \"error\": ";
    AppendJsonString(line, error);
    line += "}";
    return line;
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
    const Clock::time_point start = Clock::now();
    MatchArguments a;
    std::string error;
    if (!ParseArguments(args, a, error)) {
        err << "tessavant-bench match: " << error << "\n" << kUsage;
        return 2;
    }
    namespace fs = std::filesystem;

    if (faceUvU.empty())
        LoadFaceUvs(kUvTable);
    if (faceUvU.size() != static_cast<size_t>(kFaceUvCount) || faceUvV.size() != faceUvU.size()) {
        err << "tessavant-bench match: " << kUvTable << " is missing or does not hold " << kFaceUvCount
            << " entries (run it in the folder that holds the model files and tables)\n";
        return 2;
    }

    std::error_code ec;
    const fs::path outDir = fs::absolute(fs::u8path(a.outDir), ec);
    if (!ec)
        fs::create_directories(outDir, ec);
    if (ec || !fs::is_directory(outDir)) {
        err << "tessavant-bench match: can't use the folder '" << a.outDir << "'"
            << (ec ? ": " + ec.message() : std::string()) << "\n";
        return 2;
    }

    SourceImage record;
    {
        CapturingLog log;
        record.LoadFile(a.photo, -1, -1);
        error = log.text;
    }
    if (!record.loaded) {
        out << ErrorLine(a.photo, error.empty() ? "can't read '" + a.photo + "'" : error) << "\n";
        return 1;
    }

    std::string messages;
    MatchSetup setup;
    setup.textureSize = a.side;
    setup.pipeline.log = [&](const FaceLogRecord& r) {
        err << r.function << ": " << r.text << "\n";
        if (!messages.empty())
            messages += "; ";
        messages += r.text;
    };
    MatchStats stats;
    const std::vector<SourceImage*> images{&record};
    MatchImage(images, 0, kMatchCurrent, setup, &stats);
    if (stats.runtimeFailure) {
        err << "tessavant-bench match: the face models could not run (run it in the folder that holds them)\n";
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
        err << "tessavant-bench match: " << error << "\n";
        out << ErrorLine(a.photo, error) << "\n";
        return 1;
    }

    int hidden = 0;
    for (double h : face.hidden)
        hidden += h >= 0.5 ? 1 : 0;
    const double totalMs = MillisecondsSince(start);

    std::string line = "{\"photo\": ";
    AppendJsonString(line, a.photo);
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
        {"models", stats.pipeline.modelsMs}, {"detection", stats.pipeline.detectionMs},
        {"landmarks", stats.pipeline.landmarksMs}, {"geometry", stats.pipeline.geometryMs},
        {"bake", stats.bakeMs}, {"total", totalMs}};
    for (size_t i = 0; i < std::size(times); ++i) {
        if (i)
            line += ", ";
        AppendJsonString(line, times[i].first);
        line += ": ";
        AppendJsonFixed(line, times[i].second, 3);
    }
    line += "}, \"counts\": {\"vertices\": ";
    AppendJsonInt(line, static_cast<long long>(face.VertexCount()));
    line += ", \"triangles\": ";
    AppendJsonInt(line, static_cast<long long>(face.PolygonCount()));
    line += ", \"hidden\": ";
    AppendJsonInt(line, hidden);
    line += "}}";
    out << line << "\n" << std::flush;
    return 0;
}
