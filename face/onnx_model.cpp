#include "face/onnx_model.h"

#include <atomic>

namespace {

std::atomic<int> intraOpThreads{kModelIntraOpThreads};

}  // namespace

void SetModelIntraOpThreads(int threads)
{
    if (threads >= 1 && threads <= kModelMostIntraOpThreads)
        intraOpThreads = threads;
}

int ModelIntraOpThreads() { return intraOpThreads; }

namespace onnx {

Ort::Env CreateModelEnv(const char* logId) { return Ort::Env(kModelLogSeverity, logId); }

std::unique_ptr<Ort::Session> CreateModelSession(const Ort::Env& env, const std::string& modelPath) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(ModelIntraOpThreads()).SetGraphOptimizationLevel(kModelGraphOptimization);
    auto session = std::make_unique<Ort::Session>(env, modelPath.c_str(), options);
    return session;  // the options are released here, right after the session exists
}

size_t InputCount(const Ort::Session& session) { return session.GetInputCount(); }

size_t OutputCount(const Ort::Session& session) { return session.GetOutputCount(); }

std::string InputName(const Ort::Session& session, size_t index) {
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::AllocatedStringPtr name = session.GetInputNameAllocated(index, allocator);
    return std::string(name.get());
}

std::string OutputName(const Ort::Session& session, size_t index) {
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::AllocatedStringPtr name = session.GetOutputNameAllocated(index, allocator);
    return std::string(name.get());
}

std::vector<std::string> OutputNames(const Ort::Session& session) {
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

std::vector<int64_t> InputShape(const Ort::Session& session, size_t index) {
    Ort::TypeInfo info = session.GetInputTypeInfo(index);
    return info.GetTensorTypeAndShapeInfo().GetShape();
}

std::vector<int64_t> OutputShape(const Ort::Session& session, size_t index) {
    Ort::TypeInfo info = session.GetOutputTypeInfo(index);
    return info.GetTensorTypeAndShapeInfo().GetShape();
}

Ort::MemoryInfo CpuMemoryInfo() { return Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault); }

Ort::Value CreateFloatTensor(const Ort::MemoryInfo& memory, float* data, size_t count,
                             const std::vector<int64_t>& shape) {
    return Ort::Value::CreateTensor(memory, data, count, shape.data(), shape.size());
}

std::vector<Ort::Value> Run(Ort::Session& session, const std::string& inputName, const Ort::Value& input,
                            const std::vector<std::string>& outputNames) {
    if (outputNames.empty()) throw Ort::Exception("a model run must ask for at least one output", ORT_INVALID_ARGUMENT);
    const char* inputNames[] = {inputName.c_str()};
    std::vector<const char*> outputs;
    outputs.reserve(outputNames.size());
    for (const std::string& name : outputNames) outputs.push_back(name.c_str());
    return session.Run(nullptr, inputNames, &input, 1, outputs.data(), outputs.size());
}

bool IsTensor(const Ort::Value& value) { return value.IsTensor(); }

ONNXTensorElementDataType ElementType(const Ort::Value& value) {
    return value.GetTensorTypeAndShapeInfo().GetElementType();
}

size_t ElementCount(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetElementCount(); }

std::vector<int64_t> Shape(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetShape(); }

float* FloatData(Ort::Value& value) {
    if (!value.IsTensor()) throw Ort::Exception("the model output is not a tensor", ORT_INVALID_ARGUMENT);
    const ONNXTensorElementDataType type = ElementType(value);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw Ort::Exception("the model output is not a float tensor (element type " + std::to_string(type) + ")",
                             ORT_INVALID_ARGUMENT);
    return value.GetTensorMutableData<float>();
}

}  // namespace onnx

OnnxModel::OnnxModel(const std::string& modelPath, const char* logId)
    : env(onnx::CreateModelEnv(logId)), session(nullptr), inputName(), outputNames() {
    session = onnx::CreateModelSession(env, modelPath);
    inputName = onnx::InputName(*session);
    outputNames = onnx::OutputNames(*session);
}

std::vector<Ort::Value> OnnxModel::Run(const Ort::Value& input) {
    return onnx::Run(*session, inputName, input, outputNames);
}
