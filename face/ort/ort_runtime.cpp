#include "face/ort/ort_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <sys/stat.h>
#include <vector>

#include "core/process_environment.h"

namespace Ort {
namespace {

std::string LastDlError()
{
    const char* text = dlerror();
    return text ? std::string(text) : std::string("unknown error");
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The runtime's own telemetry must be off before the library starts: otherwise its first
// environment makes a device identifier and an event database in the user's cache folder and
// starts an uploader thread (core/process_environment.h). The program sets the variable at the
// start of main; here it is only read, since setting it now could race with the threads that
// already run. A process that did not set it gets no runtime, with this message.
std::string TelemetryRefusal()
{
    if (RuntimeTelemetryIsOff())
        return std::string();
    return std::string("ONNX Runtime is not opened: ") + kRuntimeTelemetryVariable + " is not " + kRuntimeTelemetryOff +
           " in this process, so the runtime would send telemetry (main must call SetProgramEnvironment first)";
}

// The process-wide outcome of the search, made once.
struct LoadedRuntime {
    const OrtApi* api = nullptr;
    std::string version;
    std::string path;
    std::string error;
};

LoadedRuntime LoadProcessRuntime()
{
    LoadedRuntime loaded;
    loaded.error = TelemetryRefusal();
    if (!loaded.error.empty())
        return loaded;
    const std::string folder = ExecutableFolder();
    std::vector<std::string> candidates;
    if (!folder.empty())
        candidates.push_back(folder + "/lib/" + kOrtLibraryName);
    candidates.push_back(kOrtLibraryName);

    std::string notFound;  // loader messages of the candidates that did not open
    for (const std::string& candidate : candidates) {
        const bool isPath = candidate.find('/') != std::string::npos;
        RuntimeProbe probe = ProbeRuntime(candidate, kOrtApiVersion);
        if (probe.ok) {
            loaded.api = probe.api;
            loaded.version = probe.version;
            loaded.path = candidate;
            return loaded;
        }
        // A library that was found but is unusable (too old, damaged, no entry point)
        // decides: silently falling back to another copy would hide the problem.
        if (probe.opened) {
            loaded.error = probe.error;
            return loaded;
        }
        if (isPath && FileExists(candidate)) {
            loaded.error = "ONNX Runtime library " + candidate + " could not be loaded: " + probe.error;
            return loaded;
        }
        if (!notFound.empty())
            notFound += "; ";
        notFound += probe.error;
    }
    loaded.error = std::string("ONNX Runtime library ") + kOrtLibraryName + " not found (looked in " +
                   (folder.empty() ? std::string("<executable folder unknown>") : folder + "/lib") +
                   " and the system library path): " + notFound;
    return loaded;
}

const LoadedRuntime& ProcessRuntime()
{
    static const LoadedRuntime loaded = LoadProcessRuntime();  // thread-safe one-time initialisation
    return loaded;
}

const LoadedRuntime& RequireRuntime()
{
    const LoadedRuntime& loaded = ProcessRuntime();
    if (!loaded.api)
        throw Exception(loaded.error, ORT_FAIL);
    return loaded;
}

}  // namespace

std::string ExecutableFolder()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos)
                return std::string();
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);  // truncated: try again with more room
    }
}

RuntimeProbe ProbeRuntime(const std::string& library, uint32_t apiVersion)
{
    RuntimeProbe probe;
    probe.error = TelemetryRefusal();
    if (!probe.error.empty())
        return probe;
    dlerror();  // clear any earlier message
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        probe.error = LastDlError();  // names the file and the reason
        return probe;
    }
    probe.opened = true;
    // The handle is only dropped on failure; with RTLD_NODELETE the library stays mapped,
    // so a table handed out earlier never dangles.
    void* symbol = dlsym(handle, "OrtGetApiBase");
    if (!symbol) {
        probe.error = library + " is not an ONNX Runtime library: it does not export OrtGetApiBase";
        dlclose(handle);
        return probe;
    }
    OrtGetApiBaseFn getApiBase = reinterpret_cast<OrtGetApiBaseFn>(symbol);
    const OrtApiBase* base = getApiBase();
    if (!base || !base->GetApi || !base->GetVersionString) {
        probe.error = library + ": OrtGetApiBase returned no usable entry block";
        dlclose(handle);
        return probe;
    }
    const char* version = base->GetVersionString();
    probe.version = version ? version : "unknown";
    probe.api = base->GetApi(apiVersion);
    if (!probe.api) {
        probe.error = "ONNX Runtime library " + library + " (version " + probe.version +
                      ") does not offer API version " + std::to_string(apiVersion) +
                      "; Tessavant needs ONNX Runtime 1." + std::to_string(apiVersion) + " or newer";
        dlclose(handle);
        return probe;
    }
    probe.ok = true;
    return probe;
}

const OrtApi& GetApi()
{
    return *RequireRuntime().api;
}

bool IsRuntimeAvailable(std::string* error)
{
    const LoadedRuntime& loaded = ProcessRuntime();
    if (!loaded.api && error)
        *error = loaded.error;
    return loaded.api != nullptr;
}

std::string RuntimeVersion()
{
    return RequireRuntime().version;
}

std::string RuntimeLibraryPath()
{
    return RequireRuntime().path;
}

}  // namespace Ort
