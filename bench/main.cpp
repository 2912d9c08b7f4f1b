// tessavant-bench: drives the program's own face and mesh code from the command line, to
// time it and to check it on one's own files. Usage: tessavant-bench COMMAND ARGS...
// Each command lives in its own source file and is listed in kCommands below. Every command
// takes --threads N: the models' intra-op threads (default kModelIntraOpThreads) and the program's
// worker threads (bake, visibility, texture blend, encoders, fitting, tracking and Match All;
// default: one per hardware thread).
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <wx/init.h>

#include "bench/bench_commands.h"
#include "bench/bench_pipeline.h"
#include "core/process_environment.h"
#include "core/worker_threads.h"
#include "face/onnx_model.h"

namespace {

struct Command {
    const char* name;
    const char* arguments;
    const char* summary;
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

const Command kCommands[] = {
    {"landmarks", "PHOTO...", "detections and landmarks of each photograph, one JSON object per line",
     RunLandmarksCommand},
    {"match", "PHOTO [--side N] [--repeat R] --out DIR",
     "the face of one photograph (matched R times): baked texture, face OBJ and material file; JSON timings last",
     RunMatchCommand},
    {"track", "VIDEO [--photo PHOTO] [--start N] --out FILE.mdd",
     "the tracked face of every frame from frame N to the end as an MDD point cache; JSON timings last",
     RunTrackCommand},
    {"export", "PHOTO... --body FILE.obj [--blend I,J] [--side N] --out DIR/NAME",
     "match, merge and the transformed-object export: TEX_, FBX_, OBJ_ files; JSON timings last", RunExportCommand},
    {"merge", "PHOTO... [--side N] [--repeat R] --out DIR",
     "match all and merge: the merged face as OBJ_merged.obj/.mat and its texture as TEX_merged.exr; JSON timings last",
     RunMergeCommand},
    {"models", "[--write] [--repeat R]",
     "with --write the optimised model files beside the model files; the median time of making each model's session, R "
     "times (default 5), from the model file and as the program does; one JSON line",
     RunModelsCommand},
};

void Usage(std::ostream& s)
{
    s << "usage: tessavant-bench COMMAND ARGS... [--threads N]\n"
         "Run it in the folder that holds the model files and tables.\n"
         "--threads N: the threads of one face model run and the program's worker threads (1 to "
      << kModelMostIntraOpThreads << ";\ndefault " << kModelIntraOpThreads
      << " for the models, one per hardware thread for the workers).\n\ncommands:\n";
    for (const Command& c : kCommands)
        s << "  " << c.name << " " << c.arguments << "\n      " << c.summary << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    SetProgramEnvironment();  // before any thread starts
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::cerr << "tessavant-bench: cannot initialise wxBase\n";
        return 2;
    }
    if (argc < 2) {
        Usage(std::cerr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        Usage(std::cout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (name != c.name)
            continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        std::string threadsText, error;
        bool haveThreads = false;
        int threads = kModelIntraOpThreads;
        if (!TakeOption(args, "--threads", threadsText, haveThreads, error) ||
            (haveThreads && !ParseWholeNumber("--threads", threadsText, 1, kModelMostIntraOpThreads, threads, error))) {
            std::cerr << "tessavant-bench " << name << ": " << error << "\n";
            return 2;
        }
        SetModelIntraOpThreads(threads);
        if (haveThreads)
            SetWorkerThreads(std::min(threads, kMostWorkerThreads));
        return c.run(args, std::cout, std::cerr);
    }
    std::cerr << "tessavant-bench: unknown command '" << name << "'\n\n";
    Usage(std::cerr);
    return 2;
}
