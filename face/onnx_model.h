// The shared core of the model objects (detector, landmarker, OnnxModel): one runtime
// environment and one inference session per model, the model's input name and output
// names, float input tensors laid over caller buffers, runs and output queries.
//
// Sections:
//   1. settings every model session uses
//   2. construction steps (free functions in namespace onnx, reused by every model class)
//   3. input tensors and runs
//   4. output queries
//   5. OnnxModel, the plain holder of the core
//
// Every runtime failure throws Ort::Exception (face/ort/ort_exception.h) carrying the
// runtime's message and error code; a missing runtime library throws it too (ORT_FAIL).
// Model file names are UTF-8 paths; a bare name is looked up in the working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "face/ort/ort_wrappers.h"

// ---- 1. Settings ---------------------------------------------------------------------------
// Runtime log messages of this severity and above reach the runtime's default log (stderr).
constexpr OrtLoggingLevel kModelLogSeverity = ORT_LOGGING_LEVEL_WARNING;
// Threads the runtime may use inside one run, unless SetModelIntraOpThreads chose another count.
constexpr int kModelIntraOpThreads = 4;
// The most intra-op threads SetModelIntraOpThreads accepts.
constexpr int kModelMostIntraOpThreads = 256;
// All graph optimisations.
constexpr GraphOptimizationLevel kModelGraphOptimization = ORT_ENABLE_ALL;

// The intra-op thread count of sessions created from now on (kModelIntraOpThreads until set).
// A count outside 1 .. kModelMostIntraOpThreads is a programmer mistake and is ignored.
void SetModelIntraOpThreads(int threads);
int ModelIntraOpThreads();

namespace onnx {

// ---- 2. Construction steps -----------------------------------------------------------------
// A model class builds its core in this order (members declared env, session, inputName,
// outputNames, so that destruction releases them in reverse: names, session, environment):
//   env = onnx::CreateModelEnv("LogId");
//   session = onnx::CreateModelSession(env, modelPath);
//   inputName = onnx::InputName(*session);              (after any input-count check)
//   outputNames = onnx::OutputNames(*session);          (when the class keeps them)
// When a step throws, the members built so far are released in reverse order by C++.

// Creates a model's environment: severity kModelLogSeverity, the given log identifier.
// With ONNX Runtime 1.30 every environment of the process is the same reference-counted
// handle (see Ort::Env); each model still holds and releases its own reference.
Ort::Env CreateModelEnv(const char* logId);

// Opens a session on a model with intraOpThreads intra-op threads (0: ModelIntraOpThreads()):
// from the model's
// optimised file when OptimizedModelUsable says it may stand in for the model file (no graph
// optimisation then: it is done), else, and when the runtime refuses the optimised file, from
// the model file itself with kModelGraphOptimization. The session options live only inside
// this call. Throws for a missing model file (ORT_NO_SUCHFILE), a file that is no model
// (ORT_INVALID_PROTOBUF), etc., whatever optimised file lies beside it.
std::unique_ptr<Ort::Session> CreateModelSession(const Ort::Env& env, const std::string& modelPath,
                                                 int intraOpThreads = 0);
// The same from the model file itself, never from its optimised file.
std::unique_ptr<Ort::Session> CreateModelFileSession(const Ort::Env& env, const std::string& modelPath,
                                                     int intraOpThreads = 0);

// ---- Optimised model files -------------------------------------------------------------------
// The runtime saves a model after its graph optimisation in its own ORT format; a session made
// from that file skips most of the set-up work. The set-up writes "<name>.ort" beside
// "<name>.onnx" (WriteOptimizedModel), with the stamp "<name>.ort.stamp" that says what it was
// made from: the model file's size and content hash, the ORT file's size and hash, the
// runtime's version, the optimisation level and the processor's features (a graph optimised
// with every optimisation may be laid out for this processor). The model file stays the
// reference: the ORT file holds the same graph a session from the model file would run, and is
// used only while its stamp matches all of these.

// "<folder>/<name>.ort" for "<folder>/<name>.onnx"; for any other name, the name + ".ort".
std::string OptimizedModelPath(const std::string& modelPath);
// The stamp beside it: OptimizedModelPath + ".stamp".
std::string OptimizedModelStampPath(const std::string& modelPath);
// True when the ORT file of modelPath may stand in for it: the model file, the ORT file and
// the stamp can be read and the stamp says what the files, the runtime and the processor say
// now. Otherwise false, with the reason in *why (when given). Reads both files whole (a few
// milliseconds); throws only what Ort::RuntimeVersion throws when the runtime is missing.
bool OptimizedModelUsable(const std::string& modelPath, std::string* why = nullptr);
// Writes the ORT file and then the stamp of modelPath, each replacing its file as a whole.
// Throws Ort::Exception when the runtime cannot open the model, std::runtime_error when a file
// cannot be written (the message names it).
void WriteOptimizedModel(const std::string& modelPath);
// How many sessions CreateModelSession has made from an ORT file in this process.
long long OptimizedModelSessionsCreated();

size_t InputCount(const Ort::Session& session);
size_t OutputCount(const Ort::Session& session);

// The name of one input or output, read through the runtime's default allocator; the
// runtime's string is freed right after it is copied. An index out of range throws (ORT_FAIL).
std::string InputName(const Ort::Session& session, size_t index = 0);
std::string OutputName(const Ort::Session& session, size_t index);
// The names of all outputs, in the session's output order.
std::vector<std::string> OutputNames(const Ort::Session& session);

// The declared shape of an input or output tensor, one entry per dimension, -1 for a
// dynamic dimension. Throws when the index is out of range or the value is not a tensor.
std::vector<int64_t> InputShape(const Ort::Session& session, size_t index = 0);
std::vector<int64_t> OutputShape(const Ort::Session& session, size_t index);

// ---- 3. Input tensors and runs -------------------------------------------------------------
// Description of CPU memory for input tensors: arena allocator, default memory type.
Ort::MemoryInfo CpuMemoryInfo();

// Lays a float tensor of `shape` over data[0 .. count), without a copy; the buffer must
// outlive the value. The runtime checks that count × 4 bytes hold the shape and throws
// ORT_INVALID_ARGUMENT ("not enough space: ...") when they do not.
Ort::Value CreateFloatTensor(const Ort::MemoryInfo& memory, float* data, size_t count,
                             const std::vector<int64_t>& shape);
inline Ort::Value CreateFloatTensor(const Ort::MemoryInfo& memory, std::vector<float>& data,
                                    const std::vector<int64_t>& shape)
{
    return CreateFloatTensor(memory, data.data(), data.size(), shape);
}

// Runs a model on one input named `inputName` and asks for every name in `outputNames`
// (empty run options). Returns one owning value per requested output, in the order asked.
// A wrong input or output name throws ORT_INVALID_ARGUMENT; an empty `outputNames`
// throws too (a run that asks for nothing is a caller mistake).
std::vector<Ort::Value> Run(Ort::Session& session, const std::string& inputName, const Ort::Value& input,
                            const std::vector<std::string>& outputNames);

// ---- 4. Output queries ---------------------------------------------------------------------
bool IsTensor(const Ort::Value& value);
// Element type of a tensor value (ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT for float);
// throws for a value that is not a tensor.
ONNXTensorElementDataType ElementType(const Ort::Value& value);
// Total element count of a tensor value; throws for a value that is not a tensor.
size_t ElementCount(const Ort::Value& value);
// Shape of a tensor value; throws for a value that is not a tensor.
std::vector<int64_t> Shape(const Ort::Value& value);
// The float data of a tensor value, in place: ElementCount(value) floats, valid while the
// value lives. Throws Ort::Exception (ORT_INVALID_ARGUMENT) when the value is not a float
// tensor, rather than handing out other data as floats.
float* FloatData(Ort::Value& value);

}  // namespace onnx

// ---- 5. OnnxModel --------------------------------------------------------------------------
// A model object holding the core and nothing else. Members are released in reverse order:
// outputNames, inputName, session, env.
class OnnxModel {
public:
    // Builds the core from a model file (UTF-8 path) with the given log identifier: the
    // environment, the session, the name of input 0 and the names of all outputs. Throws
    // Ort::Exception on every runtime failure; what was built is released first.
    OnnxModel(const std::string& modelPath, const char* logId);

    // Runs the model on `input` (a tensor for input `inputName`) and returns every output.
    std::vector<Ort::Value> Run(const Ort::Value& input);

    Ort::Env env;                           // the runtime environment (one reference)
    std::unique_ptr<Ort::Session> session;  // empty until the session is created
    std::string inputName;                  // name of input 0
    std::vector<std::string> outputNames;   // names of all outputs, in session order
};
