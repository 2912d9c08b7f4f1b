/*
 * Implements the owning wrappers: each method fetches the process-wide table with GetApi, makes
 * one runtime call and hands the returned status to ThrowOnError, which releases it and throws on
 * failure. Creating methods let the runtime write the new handle straight into p_, or into a local
 * that is wrapped only after the call returned success. The Release overloads go through the same
 * table, which is already loaded by the time any handle exists, since handles only come from table
 * calls.
 */
#include "face/ort/ort_wrappers.h"

#include <cstdint>

namespace Ort {

// A non-null status can only come from a table that is already loaded, so GetApi here returns
// without throwing. The message and code are copied before ReleaseStatus because the text belongs
// to the status.
void ThrowOnError(OrtStatus* status)
{
    if (!status)
        return;
    const OrtApi& api = GetApi();
    const char* text = api.GetErrorMessage(status);
    std::string message = text ? std::string(text) : std::string("ONNX Runtime error without a message");
    const OrtErrorCode code = api.GetErrorCode(status);
    api.ReleaseStatus(status);
    throw Exception(std::move(message), code);
}

namespace detail {
// Base::reset calls these only with a non-null handle, after clearing p_.
void Release(OrtEnv* p)
{
    GetApi().ReleaseEnv(p);
}
void Release(OrtSessionOptions* p)
{
    GetApi().ReleaseSessionOptions(p);
}
void Release(OrtSession* p)
{
    GetApi().ReleaseSession(p);
}
void Release(OrtMemoryInfo* p)
{
    GetApi().ReleaseMemoryInfo(p);
}
void Release(OrtValue* p)
{
    GetApi().ReleaseValue(p);
}
void Release(OrtTypeInfo* p)
{
    GetApi().ReleaseTypeInfo(p);
}
void Release(OrtTensorTypeAndShapeInfo* p)
{
    GetApi().ReleaseTensorTypeAndShapeInfo(p);
}
}  // namespace detail

// A successful CreateEnv leaves the handle in p_, so the object owns it from that moment.
Env::Env(OrtLoggingLevel severity, const char* logId)
{
    ThrowOnError(GetApi().CreateEnv(severity, logId, &p_));
}

SessionOptions::SessionOptions()
{
    ThrowOnError(GetApi().CreateSessionOptions(&p_));
}

// Returning *this lets the setters chain, as in
// SessionOptions().SetIntraOpNumThreads(1).SetGraphOptimizationLevel(level).
SessionOptions& SessionOptions::SetIntraOpNumThreads(int threads)
{
    ThrowOnError(GetApi().SetIntraOpNumThreads(p_, threads));
    return *this;
}

SessionOptions& SessionOptions::SetGraphOptimizationLevel(GraphOptimizationLevel level)
{
    ThrowOnError(GetApi().SetSessionGraphOptimizationLevel(p_, level));
    return *this;
}

SessionOptions& SessionOptions::SetOptimizedModelFilePath(const char* path)
{
    ThrowOnError(GetApi().SetOptimizedModelFilePath(p_, path));
    return *this;
}

SessionOptions& SessionOptions::AddConfigEntry(const char* key, const char* value)
{
    ThrowOnError(GetApi().AddSessionConfigEntry(p_, key, value));
    return *this;
}

MemoryInfo MemoryInfo::CreateCpu(OrtAllocatorType allocatorType, OrtMemType memType)
{
    OrtMemoryInfo* info = nullptr;
    ThrowOnError(GetApi().CreateCpuMemoryInfo(allocatorType, memType, &info));
    return MemoryInfo(info);
}

ONNXTensorElementDataType ConstTensorTypeAndShapeInfo::GetElementType() const
{
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    ThrowOnError(GetApi().GetTensorElementType(p_, &type));
    return type;
}

size_t ConstTensorTypeAndShapeInfo::GetDimensionsCount() const
{
    size_t count = 0;
    ThrowOnError(GetApi().GetDimensionsCount(p_, &count));
    return count;
}

std::vector<int64_t> ConstTensorTypeAndShapeInfo::GetShape() const
{
    // The count is asked for first so the runtime can fill exactly one entry per dimension; a
    // scalar has count 0 and gives an empty vector.
    std::vector<int64_t> shape(GetDimensionsCount(), 0);
    ThrowOnError(GetApi().GetDimensions(p_, shape.data(), shape.size()));
    return shape;
}

size_t ConstTensorTypeAndShapeInfo::GetElementCount() const
{
    size_t count = 0;
    ThrowOnError(GetApi().GetTensorShapeElementCount(p_, &count));
    return count;
}

ConstTensorTypeAndShapeInfo TypeInfo::GetTensorTypeAndShapeInfo() const
{
    // The view returned below points into this TypeInfo and must not be used after the TypeInfo is
    // destroyed.
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    ThrowOnError(GetApi().CastTypeInfoToTensorInfo(p_, &info));
    // The runtime answers success with NULL for a type that is not a tensor.
    if (!info)
        throw Exception("the model's value is not a tensor", ORT_INVALID_ARGUMENT);
    return ConstTensorTypeAndShapeInfo(info);
}

Value Value::CreateTensor(const OrtMemoryInfo* info, float* data, size_t count, const int64_t* shape,
                          size_t shapeLength)
{
    // Guards the byte length below against wrapping: 1000 floats give 4000 bytes, while a count
    // above SIZE_MAX / 4 would wrap count * 4 to a small number.
    if (count > SIZE_MAX / sizeof(float))
        throw Exception("tensor buffer too large", ORT_INVALID_ARGUMENT);
    OrtValue* value = nullptr;
    ThrowOnError(GetApi().CreateTensorWithDataAsOrtValue(info, data, count * sizeof(float), shape, shapeLength,
                                                         ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
    return Value(value);
}

bool Value::IsTensor() const
{
    int isTensor = 0;
    ThrowOnError(GetApi().IsTensor(p_, &isTensor));
    return isTensor != 0;
}

TensorTypeAndShapeInfo Value::GetTensorTypeAndShapeInfo() const
{
    OrtTensorTypeAndShapeInfo* info = nullptr;
    ThrowOnError(GetApi().GetTensorTypeAndShape(p_, &info));
    return TensorTypeAndShapeInfo(info);
}

void* Value::GetTensorMutableRawData()
{
    void* data = nullptr;
    ThrowOnError(GetApi().GetTensorMutableData(p_, &data));
    return data;
}

AllocatorWithDefaultOptions::AllocatorWithDefaultOptions()
{
    ThrowOnError(GetApi().GetAllocatorWithDefaultOptions(&p_));
}

void AllocatedFree::operator()(char* p) const noexcept
{
    // An AllocatedFree with no allocator, such as a default-constructed one, frees nothing.
    if (!p || !allocator)
        return;
    // A deleter cannot throw: a refused free only loses the string's few bytes.
    const OrtApi& api = GetApi();
    // The failure status is released and dropped, since no one could catch an exception from here.
    if (OrtStatus* status = api.AllocatorFree(allocator, p))
        api.ReleaseStatus(status);
}

Session::Session(const Env& env, const char* modelPath, const SessionOptions& options)
{
    // env and options convert to their raw handles through Base's operator T*.
    ThrowOnError(GetApi().CreateSession(env, modelPath, options, &p_));
}

size_t Session::GetInputCount() const
{
    size_t count = 0;
    ThrowOnError(GetApi().SessionGetInputCount(p_, &count));
    return count;
}

size_t Session::GetOutputCount() const
{
    size_t count = 0;
    ThrowOnError(GetApi().SessionGetOutputCount(p_, &count));
    return count;
}

AllocatedStringPtr Session::GetInputNameAllocated(size_t index, OrtAllocator* allocator) const
{
    char* name = nullptr;
    ThrowOnError(GetApi().SessionGetInputName(p_, index, allocator, &name));
    // The deleter keeps the allocator the name came from, so the string goes back through that
    // same allocator.
    return AllocatedStringPtr(name, AllocatedFree{allocator});
}

AllocatedStringPtr Session::GetOutputNameAllocated(size_t index, OrtAllocator* allocator) const
{
    char* name = nullptr;
    ThrowOnError(GetApi().SessionGetOutputName(p_, index, allocator, &name));
    return AllocatedStringPtr(name, AllocatedFree{allocator});
}

TypeInfo Session::GetInputTypeInfo(size_t index) const
{
    OrtTypeInfo* info = nullptr;
    ThrowOnError(GetApi().SessionGetInputTypeInfo(p_, index, &info));
    return TypeInfo(info);
}

TypeInfo Session::GetOutputTypeInfo(size_t index) const
{
    OrtTypeInfo* info = nullptr;
    ThrowOnError(GetApi().SessionGetOutputTypeInfo(p_, index, &info));
    return TypeInfo(info);
}

std::vector<Value> Session::Run(const OrtRunOptions* runOptions, const char* const* inputNames, const Value* inputs,
                                size_t inputCount, const char* const* outputNames, size_t outputCount)
{
    // inputs must point to inputCount values; only their raw handles are passed, and ownership
    // stays with the caller.
    std::vector<const OrtValue*> inputHandles(inputCount);
    for (size_t i = 0; i < inputCount; ++i)
        inputHandles[i] = inputs[i].get();
    // The runtime allocates the outputs into slots that start out NULL.
    std::vector<OrtValue*> outputHandles(outputCount, nullptr);
    OrtStatus* status = GetApi().Run(p_, runOptions, inputNames, inputHandles.data(), inputCount, outputNames,
                                     outputCount, outputHandles.data());
    // Take ownership first, so whatever the runtime produced is released even on failure.
    std::vector<Value> outputs;
    outputs.reserve(outputCount);
    // Each slot is wrapped, even one left NULL; an empty Value releases nothing when it is
    // destroyed.
    for (OrtValue* handle : outputHandles)
        outputs.emplace_back(handle);
    // On failure the already-built outputs vector is destroyed as the exception leaves, releasing
    // whatever the runtime allocated.
    ThrowOnError(status);
    return outputs;
}

}  // namespace Ort
