// Finding and loading the ONNX Runtime library at run time, and its function table.
//
// The library is opened with dlopen on first use, so the program starts (and says what is
// missing) even when the runtime is absent. Order of the search:
//   1. <folder of the executable>/lib/libonnxruntime.so.1
//   2. the bare name "libonnxruntime.so.1" (LD_LIBRARY_PATH, the system's library path)
// The first candidate that opens decides; the function table of API version kOrtApiVersion
// is fetched from it once (thread-safe) and kept for the life of the process. The library
// is never unloaded.
#pragma once

#include <cstdint>
#include <string>

#include "face/ort/ort_api.h"
#include "face/ort/ort_exception.h"

namespace Ort {

// The function-table version this binding is written against (ONNX Runtime 1.29 or newer).
constexpr uint32_t kOrtApiVersion = 29;
// The library's file name (its SONAME).
constexpr const char* kOrtLibraryName = "libonnxruntime.so.1";

// The process-wide function table. Loads the library on the first call. Throws
// Ort::Exception (code ORT_FAIL) with a clear message when the library is missing, cannot
// be loaded, lacks the entry point or does not offer API version kOrtApiVersion; every
// later call throws the same message again (the search is not repeated).
const OrtApi& GetApi();

// True when GetApi() would succeed; otherwise false with the reason in *error (if given).
// Never throws.
bool IsRuntimeAvailable(std::string* error = nullptr);

// The loaded library's version string ("1.30.0") and the path it was opened by.
// Both throw like GetApi() when the runtime is not available.
std::string RuntimeVersion();
std::string RuntimeLibraryPath();

// Folder of the running executable (from /proc/self/exe), without a trailing '/'; empty
// when it cannot be read.
std::string ExecutableFolder();

// The outcome of trying one library file.
struct RuntimeProbe {
    bool ok = false;              // the library opened and offers the API version asked for
    bool opened = false;          // the dynamic loader found and opened the file
    std::string error;            // why not, when !ok
    std::string version;          // the library's version string, when it could be asked
    const OrtApi* api = nullptr;  // the table, when ok (valid for the life of the process)
};

// Tries to open one library (a path, or a bare name for the dynamic loader's search) and
// fetch the table of `apiVersion`, without touching the process-wide table. A library that
// opened stays mapped (RTLD_NODELETE), so `api` remains valid. Never throws.
//
// Telemetry: the runtime starts its telemetry (an uploader thread, files in the user's cache
// folder) unless ORT_DISABLE_TELEMETRY=1 is in the environment when it starts. Every main sets
// it first (SetProgramEnvironment, core/process_environment.h); in a process where it is not
// set, the library is not opened at all: ProbeRuntime and GetApi fail with a message saying so.
RuntimeProbe ProbeRuntime(const std::string& library, uint32_t apiVersion = kOrtApiVersion);

}  // namespace Ort
