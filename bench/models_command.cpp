/*
 * Times how long sessions for the detector and landmarker models take to create, and prints the
 * result as one JSON line. RunModelsCommand parses --write and --repeat, then handles each model
 * in turn. With --write, it first writes the optimised model if that one isn't usable, and times
 * the write. It then checks whether the optimised model is usable and takes the median of R
 * session creations two ways: from the model file, and the way the program itself creates them.
 * The per-model objects, the repeat count and the peak memory make up the output line, and any
 * exception gives a JSON error line and status 2.
 */
#include <string>
#include <vector>

#include "bench/bench_commands.h"
#include "bench/bench_json.h"
#include "bench/bench_pipeline.h"
#include "core/order_statistics.h"
#include "core/stopwatch.h"
#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/onnx_model.h"

namespace {

constexpr const char* kModelsCommand = "tessavant-bench models";
constexpr const char* kModelsUsage = "usage: tessavant-bench models [--write] [--repeat R]\n";

struct ModelsArguments {
    bool write = false;
    int repeat = 5;
};

// TakeRepeatOption works on a copy and takes --repeat and its value out of it, so only the
// remaining words are checked here. Any of them other than --write is an error, and a repeated
// --write just sets the flag again.
bool ParseModelsArguments(const std::vector<std::string>& args, ModelsArguments& parsed, std::string& error)
{
    std::vector<std::string> rest = args;
    if (!TakeRepeatOption(rest, parsed.repeat, error))
        return false;
    for (const std::string& a : rest) {
        if (a != "--write") {
            error = "unknown argument '" + a + "'";
            return false;
        }
        parsed.write = true;
    }
    return true;
}

// Median time of creating a session R times with create(env, path).
template <typename Create>
double MedianCreation(const Ort::Env& env, const std::string& path, int repeat, Create create)
{
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r) {
        const StageClock::time_point t = StageClock::now();
        // The session returned by create is a temporary that is destroyed at the end of this
        // statement, so each timing covers both building and tearing down the session.
        create(env, path);
        times.push_back(MillisecondsSince(t));
    }
    return Median(times);
}

}  // namespace

int RunModelsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ModelsArguments a;
    if (!ParseCommandLine(
            kModelsCommand, kModelsUsage, [&](std::string& why) { return ParseModelsArguments(args, a, why); }, err))
        return 2;
    std::vector<JsonObjectWriter> models;
    try {
        const Ort::Env env = onnx::CreateModelEnv("Bench");
        for (const char* model : {kDetectorModelFile, kLandmarkerModelFile}) {
            // -1 marks that nothing was written, so the times get a "write" entry only when this
            // run wrote the optimised model.
            double writeMs = -1;
            // An optimised model that is already usable is kept and not rewritten, even with
            // --write.
            if (a.write && !onnx::OptimizedModelUsable(model)) {
                const StageClock::time_point t = StageClock::now();
                onnx::WriteOptimizedModel(model);
                writeMs = MillisecondsSince(t);
            }
            std::string why;
            // Checked again after any write, so "optimised" describes the file the timings below
            // actually used, or gives the reason it was not used.
            const bool usable = onnx::OptimizedModelUsable(model, &why);
            const double fromModel = MedianCreation(env, model, a.repeat, [](const Ort::Env& e, const std::string& p) {
                return onnx::CreateModelFileSession(e, p);
            });
            const double asProgram = MedianCreation(env, model, a.repeat, [](const Ort::Env& e, const std::string& p) {
                return onnx::CreateModelSession(e, p);
            });
            std::vector<std::pair<std::string, double>> times = {{"session_from_model_file", fromModel},
                                                                 {"session_as_the_program_makes_it", asProgram}};
            if (writeMs >= 0)
                times.emplace_back("write", writeMs);
            models.push_back(JsonObjectWriter()
                                 .String("model", model)
                                 .String("optimised", usable ? onnx::OptimizedModelPath(model) : "not used: " + why)
                                 .Times("ms", times));
        }
    } catch (const std::exception& e) {
        // The failure is reported on err, and out still gets one JSON line carrying the
        // exception's text.
        ReportModelsFailure(kModelsCommand, err);
        out << JsonErrorLine(e.what()) << "\n";
        return 2;
    }
    JsonObjectWriter line;
    line.Member("models", [&](std::string& o) {
        AppendJsonArray(o, models, [](std::string& oo, const JsonObjectWriter& m) { oo += m.Text(); });
    });
    line.Int("repeat", a.repeat);
    out << WithPeakMemory(line) << "\n" << std::flush;
    return 0;
}
