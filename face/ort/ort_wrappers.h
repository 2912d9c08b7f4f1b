// Small owning wrappers over the ONNX Runtime handles, in the manner of the runtime's own
// C++ wrapper: each class owns one handle, releases it in its destructor, is movable and not
// copyable. Every failing runtime call throws Ort::Exception at once (ort_exception.h).
//
// Sections: handle base, Env, SessionOptions, MemoryInfo, tensor type/shape info, TypeInfo,
// Value, default allocator and allocated strings, Session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "face/ort/ort_api.h"
#include "face/ort/ort_exception.h"
#include "face/ort/ort_runtime.h"

namespace Ort {

namespace detail {
// Release functions of each handle type (through the process-wide table).
void Release(OrtEnv* p);
void Release(OrtSessionOptions* p);
void Release(OrtSession* p);
void Release(OrtMemoryInfo* p);
void Release(OrtValue* p);
void Release(OrtTypeInfo* p);
void Release(OrtTensorTypeAndShapeInfo* p);

// Owns one handle of type T; NULL means empty.
template <typename T>
class Base {
public:
    Base() = default;
    explicit Base(T* p) noexcept : p_(p) {}
    ~Base() { reset(); }
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    Base(Base&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Base& operator=(Base&& other) noexcept
    {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    T* get() const noexcept { return p_; }
    operator T*() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Gives up ownership without releasing.
    T* release() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept
    {
        if (p_)
            Release(std::exchange(p_, nullptr));
    }

protected:
    T* p_ = nullptr;
};
}  // namespace detail

// ---- Env ---------------------------------------------------------------------------------
// The runtime environment. Note: ONNX Runtime 1.30 keeps one reference-counted environment
// per process; a second Env made while the first lives wraps the same handle (its log id is
// ignored), and each Env still releases its own reference.
class Env : public detail::Base<OrtEnv> {
public:
    explicit Env(std::nullptr_t) noexcept {}
    Env(OrtLoggingLevel severity, const char* logId);
};

// ---- SessionOptions -------------------------------------------------------------------------
class SessionOptions : public detail::Base<OrtSessionOptions> {
public:
    explicit SessionOptions(std::nullptr_t) noexcept {}
    SessionOptions();
    SessionOptions& SetIntraOpNumThreads(int threads);
    SessionOptions& SetGraphOptimizationLevel(GraphOptimizationLevel level);
    // A session created with these options writes its optimised model to path.
    SessionOptions& SetOptimizedModelFilePath(const char* path);
    // A session option by key ("session.save_model_format" = "ORT", say).
    SessionOptions& AddConfigEntry(const char* key, const char* value);
};

// ---- MemoryInfo -----------------------------------------------------------------------------
class MemoryInfo : public detail::Base<OrtMemoryInfo> {
public:
    explicit MemoryInfo(std::nullptr_t) noexcept {}
    explicit MemoryInfo(OrtMemoryInfo* p) noexcept : Base(p) {}
    // A description of CPU memory.
    static MemoryInfo CreateCpu(OrtAllocatorType allocatorType, OrtMemType memType);
};

// ---- Tensor type and shape --------------------------------------------------------------------
// A view of type and shape information owned by something else (a TypeInfo).
class ConstTensorTypeAndShapeInfo {
public:
    explicit ConstTensorTypeAndShapeInfo(const OrtTensorTypeAndShapeInfo* p) noexcept : p_(p) {}
    ONNXTensorElementDataType GetElementType() const;
    size_t GetDimensionsCount() const;
    // One entry per dimension; a dynamic dimension is -1.
    std::vector<int64_t> GetShape() const;
    // Product of the dimensions (as the runtime counts it).
    size_t GetElementCount() const;
    const OrtTensorTypeAndShapeInfo* get() const noexcept { return p_; }

private:
    const OrtTensorTypeAndShapeInfo* p_;
};

// Owned type and shape information (from a value).
class TensorTypeAndShapeInfo : public detail::Base<OrtTensorTypeAndShapeInfo> {
public:
    explicit TensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* p) noexcept : Base(p) {}
    ConstTensorTypeAndShapeInfo GetConst() const noexcept { return ConstTensorTypeAndShapeInfo(p_); }
    ONNXTensorElementDataType GetElementType() const { return GetConst().GetElementType(); }
    std::vector<int64_t> GetShape() const { return GetConst().GetShape(); }
    size_t GetElementCount() const { return GetConst().GetElementCount(); }
};

// ---- TypeInfo -------------------------------------------------------------------------------
class TypeInfo : public detail::Base<OrtTypeInfo> {
public:
    explicit TypeInfo(OrtTypeInfo* p) noexcept : Base(p) {}
    // The tensor view of this type, owned by this object. Throws Ort::Exception
    // (ORT_INVALID_ARGUMENT) when the type is not a tensor (a sequence or map, say).
    ConstTensorTypeAndShapeInfo GetTensorTypeAndShapeInfo() const;
};

// ---- Value ----------------------------------------------------------------------------------
class Value : public detail::Base<OrtValue> {
public:
    explicit Value(std::nullptr_t) noexcept {}
    explicit Value(OrtValue* p) noexcept : Base(p) {}

    // A float tensor laid over the caller's buffer of `count` floats, without a copy: the
    // buffer must outlive the value. The byte length handed to the runtime is count × 4; the
    // runtime refuses a shape that needs more (ORT_INVALID_ARGUMENT, "not enough space").
    static Value CreateTensor(const OrtMemoryInfo* info, float* data, size_t count, const int64_t* shape,
                              size_t shapeLength);

    bool IsTensor() const;
    // Type and shape of a tensor value; throws for a value that is not a tensor.
    TensorTypeAndShapeInfo GetTensorTypeAndShapeInfo() const;
    // The tensor's data in place, valid while the value lives. No type check: see FloatData
    // in face/onnx_model.h for the checked form.
    void* GetTensorMutableRawData();
    template <typename T>
    T* GetTensorMutableData()
    {
        return static_cast<T*>(GetTensorMutableRawData());
    }
};

// ---- Allocator and allocated strings --------------------------------------------------------
// The runtime's default CPU allocator. Not owned: the runtime keeps it for the process.
class AllocatorWithDefaultOptions {
public:
    AllocatorWithDefaultOptions();
    operator OrtAllocator*() const noexcept { return p_; }
    OrtAllocator* get() const noexcept { return p_; }

private:
    OrtAllocator* p_ = nullptr;
};

// Frees a runtime-allocated string through the allocator it came from.
struct AllocatedFree {
    OrtAllocator* allocator = nullptr;
    void operator()(char* p) const noexcept;
};
using AllocatedStringPtr = std::unique_ptr<char, AllocatedFree>;

// ---- Session --------------------------------------------------------------------------------
class Session : public detail::Base<OrtSession> {
public:
    explicit Session(std::nullptr_t) noexcept {}
    // Loads a model file (a UTF-8 path; ONNX Runtime takes char paths on Linux).
    Session(const Env& env, const char* modelPath, const SessionOptions& options);

    size_t GetInputCount() const;
    size_t GetOutputCount() const;
    // Names through `allocator`; the returned pointer frees the string when it goes.
    AllocatedStringPtr GetInputNameAllocated(size_t index, OrtAllocator* allocator) const;
    AllocatedStringPtr GetOutputNameAllocated(size_t index, OrtAllocator* allocator) const;
    TypeInfo GetInputTypeInfo(size_t index) const;
    TypeInfo GetOutputTypeInfo(size_t index) const;

    // Runs the model: `inputCount` named inputs, `outputCount` outputs requested by name.
    // Returns one owning value per requested output, in the requested order. `runOptions`
    // may be NULL.
    std::vector<Value> Run(const OrtRunOptions* runOptions, const char* const* inputNames, const Value* inputs,
                           size_t inputCount, const char* const* outputNames, size_t outputCount);
};

}  // namespace Ort
