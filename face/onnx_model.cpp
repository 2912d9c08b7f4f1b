/*
 * Creates and runs ONNX Runtime sessions, keeping a cache of pre-optimised ORT files beside each
 * model. WriteOptimizedModel has the runtime save an optimised graph, replaces the .ort file, and
 * writes a stamp. The stamp records both files' sizes and hashes, the runtime version, the
 * optimisation level and the processor's feature flags. CreateModelSession loads the ORT file only
 * when OptimizedModelUsable finds that stamp matching exactly, and falls back to the model file
 * otherwise or when the runtime refuses the ORT file. The rest of the onnx namespace is thin
 * accessors plus a single-input Run. OnnxModel chains them, reading the first input's name and all
 * output names once at construction.
 */
#include "face/onnx_model.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/atomic_file.h"
#include "core/fnv1a.h"

namespace {

// The process-wide thread count for sessions given 0 threads; atomic, so it may be set and read
// from different threads.
std::atomic<int> intraOpThreads{kModelIntraOpThreads};

constexpr const char* kOptimizedModelExtension = ".ort";
constexpr const char* kStampHeader = "tessavant optimised model 1";
constexpr const char* kSaveFormatKey = "session.save_model_format";

// Counts sessions loaded from ORT files; read through OptimizedModelSessionsCreated.
std::atomic<long long> optimizedSessions{0};

// A 64-bit hash of a file's bytes (not cryptographic: it tells a changed model file from the
// one an ORT file was made from). False when the file cannot be read.
bool HashFile(const std::string& path, std::uint64_t& hash, std::uint64_t& size)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = 0x243F6A8885A308D3ULL;
    size = 0;
    std::vector<char> buffer(1 << 20);
    // Reads in 1 MiB blocks. Each full 8-byte word is mixed whole and the tail of the block byte
    // by byte. Only the last read comes up short, so block boundaries always fall at the same
    // offsets for the same file.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        size_t i = 0;
        for (; i + 8 <= got; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, buffer.data() + i, 8);
            h = (h ^ w) * kMul;
            h ^= h >> 29;
        }
        for (; i < got; ++i)
            h = (h ^ static_cast<unsigned char>(buffer[i])) * kMul;
        size += got;
    }
    // The loop ends on any failed read; only a stop at end of file counts as a complete read.
    if (!in.eof())
        return false;
    // The size is folded in, then shifts and a multiply spread every bit of h across the result.
    h ^= size;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    hash = h;
    return true;
}

std::string Hex(std::uint64_t v)
{
    char text[17];
    // Always 16 zero-padded lowercase hex digits, so stamps compare as plain text.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// The processor's features as the kernel reports them (the first "flags" line of
// /proc/cpuinfo, hashed): an optimised graph may pick kernels and layouts for them.
std::string ProcessorFeatures()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Only the first line starting with "flags" counts. Without one, or without the file, the
        // stamp says "unknown", which still matches between runs on the same machine.
        if (line.compare(0, 5, "flags") == 0) {
            return Hex(Fnv1a64(line));
        }
    }
    return "unknown";
}

// What the stamp of an ORT file made from modelPath must say; empty when either file cannot
// be read.
std::string ExpectedStamp(const std::string& modelPath, const std::string& ortPath)
{
    std::uint64_t modelHash = 0, modelSize = 0, ortHash = 0, ortSize = 0;
    // The ORT file's own hash is part of the stamp, so a replaced or truncated ORT file also fails
    // the comparison.
    if (!HashFile(modelPath, modelHash, modelSize) || !HashFile(ortPath, ortHash, ortSize))
        return std::string();
    std::string stamp = kStampHeader;
    stamp += "\nmodel " + std::to_string(modelSize) + " " + Hex(modelHash);
    stamp += "\noptimised " + std::to_string(ortSize) + " " + Hex(ortHash);
    stamp += "\nruntime " + Ort::RuntimeVersion();
    stamp += "\nlevel " + std::to_string(static_cast<int>(kModelGraphOptimization));
    stamp += "\nprocessor " + ProcessorFeatures();
    stamp += "\n";
    return stamp;
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    // An unopenable file fails at open; after reading, only a hard stream error counts as a
    // failure.
    return !in.bad();
}

// The intra-op threads of a session: intraOpThreads, or ModelIntraOpThreads() for 0.
Ort::SessionOptions& SetRunThreads(Ort::SessionOptions& options, int intraOpThreads)
{
    // 0 or a negative count means the process-wide setting.
    return options.SetIntraOpNumThreads(intraOpThreads >= 1 ? intraOpThreads : ModelIntraOpThreads());
}

}  // namespace

void SetModelIntraOpThreads(int threads)
{
    // Counts outside 1..kModelMostIntraOpThreads are ignored and the previous count stays.
    if (threads >= 1 && threads <= kModelMostIntraOpThreads)
        intraOpThreads = threads;
}

int ModelIntraOpThreads()
{
    return intraOpThreads;
}

namespace onnx {

Ort::Env CreateModelEnv(const char* logId)
{
    return Ort::Env(kModelLogSeverity, logId);
}

std::string OptimizedModelPath(const std::string& modelPath)
{
    const std::string extension = ".onnx";
    // Only a path longer than ".onnx" and ending in it loses the extension: "face.onnx" gives
    // "face.ort", "face.bin" gives "face.bin.ort", and ".onnx" alone gives ".onnx.ort".
    const bool onnx = modelPath.size() > extension.size() &&
                      modelPath.compare(modelPath.size() - extension.size(), extension.size(), extension) == 0;
    return (onnx ? modelPath.substr(0, modelPath.size() - extension.size()) : modelPath) + kOptimizedModelExtension;
}

std::string OptimizedModelStampPath(const std::string& modelPath)
{
    return OptimizedModelPath(modelPath) + ".stamp";
}

bool OptimizedModelUsable(const std::string& modelPath, std::string* why)
{
    const auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    std::string stamp;
    // The stamp is read before anything is hashed, so a missing stamp costs no hashing.
    if (!ReadWholeFile(OptimizedModelStampPath(modelPath), stamp))
        return fail("no stamp");
    const std::string expected = ExpectedStamp(modelPath, OptimizedModelPath(modelPath));
    if (expected.empty())
        return fail("a file cannot be read");
    // Exact text comparison: any change of size, hash, runtime version, level or processor flags
    // refuses the ORT file.
    if (stamp != expected)
        return fail("made from another model file, runtime or processor");
    return true;
}

void WriteOptimizedModel(const std::string& modelPath)
{
    const std::string ortPath = OptimizedModelPath(modelPath);
    // The runtime writes the file itself; it goes to a temporary name first and then replaces
    // the ORT file as a whole.
    const std::string temporary = ortPath + ".writing." + std::to_string(getpid());
    {
        // The session is made only so the runtime writes the optimised graph to the temporary path
        // while loading. The block ends it before that file is read.
        Ort::Env env = CreateModelEnv("OptimiseModel");
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1)
            .SetGraphOptimizationLevel(kModelGraphOptimization)
            .AddConfigEntry(kSaveFormatKey, "ORT")
            .SetOptimizedModelFilePath(temporary.c_str());
        Ort::Session session(env, modelPath.c_str(), options);
    }
    std::string bytes;
    const bool read = ReadWholeFile(temporary, bytes);
    // The temporary file is removed whether or not it could be read.
    std::remove(temporary.c_str());
    if (!read || bytes.empty())
        throw std::runtime_error("the runtime wrote no optimised model for " + modelPath);
    std::string error;
    if (!ReplaceFileContents(ortPath, bytes, &error))
        throw std::runtime_error(error);
    // The stamp is written after the ORT file and hashes the bytes now on disk. A failure between
    // the two steps leaves an ORT file whose stamp is old or absent, which OptimizedModelUsable
    // refuses.
    const std::string stamp = ExpectedStamp(modelPath, ortPath);
    if (stamp.empty() || !ReplaceFileContents(OptimizedModelStampPath(modelPath), stamp, &error))
        throw std::runtime_error(stamp.empty() ? "cannot read back " + ortPath : error);
}

long long OptimizedModelSessionsCreated()
{
    return optimizedSessions;
}

std::unique_ptr<Ort::Session> CreateModelSession(const Ort::Env& env, const std::string& modelPath, int intraOpThreads)
{
    if (OptimizedModelUsable(modelPath)) {
        // Only an Ort::Exception falls back to the model file; any other exception propagates to
        // the caller.
        try {
            Ort::SessionOptions options;
            // The ORT file is already optimised, so graph optimisation is turned off when loading
            // it.
            SetRunThreads(options, intraOpThreads).SetGraphOptimizationLevel(ORT_DISABLE_ALL);
            auto session = std::make_unique<Ort::Session>(env, OptimizedModelPath(modelPath).c_str(), options);
            ++optimizedSessions;
            return session;
        } catch (const Ort::Exception&) {
            // An ORT file this runtime refuses: the model file itself, below.
        }
    }
    return CreateModelFileSession(env, modelPath, intraOpThreads);
}

std::unique_ptr<Ort::Session> CreateModelFileSession(const Ort::Env& env, const std::string& modelPath,
                                                     int intraOpThreads)
{
    Ort::SessionOptions options;
    // The model file is optimised at load with the same level the ORT files are made with.
    SetRunThreads(options, intraOpThreads).SetGraphOptimizationLevel(kModelGraphOptimization);
    auto session = std::make_unique<Ort::Session>(env, modelPath.c_str(), options);
    return session;  // the options are released here, right after the session exists
}

size_t InputCount(const Ort::Session& session)
{
    return session.GetInputCount();
}

size_t OutputCount(const Ort::Session& session)
{
    return session.GetOutputCount();
}

std::string InputName(const Ort::Session& session, size_t index)
{
    Ort::AllocatorWithDefaultOptions allocator;
    // The name is copied into a std::string while the allocated pointer still holds it; the
    // pointer frees it at scope end.
    Ort::AllocatedStringPtr name = session.GetInputNameAllocated(index, allocator);
    return std::string(name.get());
}

std::string OutputName(const Ort::Session& session, size_t index)
{
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::AllocatedStringPtr name = session.GetOutputNameAllocated(index, allocator);
    return std::string(name.get());
}

std::vector<std::string> OutputNames(const Ort::Session& session)
{
    Ort::AllocatorWithDefaultOptions allocator;
    const size_t count = session.GetOutputCount();
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Ort::AllocatedStringPtr name = session.GetOutputNameAllocated(i, allocator);
        names.emplace_back(name.get());
    }
    return names;
}

std::vector<int64_t> InputShape(const Ort::Session& session, size_t index)
{
    Ort::TypeInfo info = session.GetInputTypeInfo(index);
    // The runtime reports dynamic dimensions as -1.
    return info.GetTensorTypeAndShapeInfo().GetShape();
}

std::vector<int64_t> OutputShape(const Ort::Session& session, size_t index)
{
    Ort::TypeInfo info = session.GetOutputTypeInfo(index);
    return info.GetTensorTypeAndShapeInfo().GetShape();
}

Ort::MemoryInfo CpuMemoryInfo()
{
    return Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
}

Ort::Value CreateFloatTensor(const Ort::MemoryInfo& memory, float* data, size_t count,
                             const std::vector<int64_t>& shape)
{
    // The tensor wraps data without copying, so data must outlive the value; count is in elements.
    return Ort::Value::CreateTensor(memory, data, count, shape.data(), shape.size());
}

std::vector<Ort::Value> Run(Ort::Session& session, const std::string& inputName, const Ort::Value& input,
                            const std::vector<std::string>& outputNames)
{
    if (outputNames.empty())
        throw Ort::Exception("a model run must ask for at least one output", ORT_INVALID_ARGUMENT);
    const char* inputNames[] = {inputName.c_str()};
    std::vector<const char*> outputs;
    outputs.reserve(outputNames.size());
    for (const std::string& name : outputNames)
        outputs.push_back(name.c_str());
    // One input and no run options; the values come back in the order of outputNames.
    return session.Run(nullptr, inputNames, &input, 1, outputs.data(), outputs.size());
}

bool IsTensor(const Ort::Value& value)
{
    return value.IsTensor();
}

ONNXTensorElementDataType ElementType(const Ort::Value& value)
{
    return value.GetTensorTypeAndShapeInfo().GetElementType();
}

size_t ElementCount(const Ort::Value& value)
{
    return value.GetTensorTypeAndShapeInfo().GetElementCount();
}

std::vector<int64_t> Shape(const Ort::Value& value)
{
    return value.GetTensorTypeAndShapeInfo().GetShape();
}

float* FloatData(Ort::Value& value)
{
    // The type is checked before the pointer is handed out, so a non-float output throws rather
    // than being read as floats.
    if (!value.IsTensor())
        throw Ort::Exception("the model output is not a tensor", ORT_INVALID_ARGUMENT);
    const ONNXTensorElementDataType type = ElementType(value);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw Ort::Exception("the model output is not a float tensor (element type " + std::to_string(type) + ")",
                             ORT_INVALID_ARGUMENT);
    return value.GetTensorMutableData<float>();
}

}  // namespace onnx

OnnxModel::OnnxModel(const std::string& modelPath, const char* logId)
    : env(onnx::CreateModelEnv(logId)), session(nullptr), inputName(), outputNames()
{
    // The session must exist before its names are read. Only the model's first input is looked up,
    // and Run passes only that one.
    session = onnx::CreateModelSession(env, modelPath);
    inputName = onnx::InputName(*session);
    outputNames = onnx::OutputNames(*session);
}

std::vector<Ort::Value> OnnxModel::Run(const Ort::Value& input)
{
    return onnx::Run(*session, inputName, input, outputNames);
}
