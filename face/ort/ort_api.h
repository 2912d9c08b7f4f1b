// Our own declaration of ONNX Runtime's C function table (the part Tessavant uses).
//
// Sections:
//   1. opaque handle types
//   2. enums (C enums, passed as int)
//   3. OrtApi: the function table, one slot per function pointer, in table order
//   4. OrtApiBase: the library's entry block (export "OrtGetApiBase")
//
// The runtime ships as a bare shared library (libonnxruntime.so.1) without headers, so the
// layout is written down here from the runtime's documented table. The table only ever
// grows at its end; every slot used here exists since API version 2 (kOrtApiVersion asks for a
// later one). Slots we do not call
// are plain placeholders so that each used slot sits at its index; the static_asserts at the
// end pin a few of those indices. A status (OrtStatus*) is NULL on success; otherwise the
// caller owns it and frees it with ReleaseStatus. Calling convention: plain C.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- 1. Opaque handles -----------------------------------------------------------------
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtAllocator;

// ---- 2. Enums --------------------------------------------------------------------------
// Fixed to int so that any value the runtime returns (newer releases add codes) is representable.
enum OrtLoggingLevel : int {
    ORT_LOGGING_LEVEL_VERBOSE = 0,
    ORT_LOGGING_LEVEL_INFO = 1,
    ORT_LOGGING_LEVEL_WARNING = 2,
    ORT_LOGGING_LEVEL_ERROR = 3,
    ORT_LOGGING_LEVEL_FATAL = 4,
};

enum GraphOptimizationLevel : int {
    ORT_DISABLE_ALL = 0,
    ORT_ENABLE_BASIC = 1,
    ORT_ENABLE_EXTENDED = 2,
    ORT_ENABLE_LAYOUT = 3,  // newer releases only
    ORT_ENABLE_ALL = 99,
};

enum OrtAllocatorType : int {
    OrtInvalidAllocator = -1,
    OrtDeviceAllocator = 0,
    OrtArenaAllocator = 1,
    OrtReadOnlyAllocator = 2,  // newer releases only
};

enum OrtMemType : int {
    OrtMemTypeCPUInput = -2,
    OrtMemTypeCPUOutput = -1,
    OrtMemTypeCPU = OrtMemTypeCPUOutput,
    OrtMemTypeDefault = 0,
};

enum ONNXTensorElementDataType : int {
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 = 2,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8 = 3,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16 = 4,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16 = 5,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 = 6,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING = 8,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL = 9,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 = 10,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE = 11,
};

enum OrtErrorCode : int {
    ORT_OK = 0,
    ORT_FAIL = 1,
    ORT_INVALID_ARGUMENT = 2,
    ORT_NO_SUCHFILE = 3,
    ORT_NO_MODEL = 4,
    ORT_ENGINE_ERROR = 5,
    ORT_RUNTIME_EXCEPTION = 6,
    ORT_INVALID_PROTOBUF = 7,
    ORT_MODEL_LOADED = 8,
    ORT_NOT_IMPLEMENTED = 9,
    ORT_INVALID_GRAPH = 10,
    ORT_EP_FAIL = 11,
    ORT_MODEL_LOAD_CANCELED = 12,         // newer releases only
    ORT_MODEL_REQUIRES_COMPILATION = 13,  // newer releases only
    ORT_NOT_FOUND = 14,                   // newer releases only
    ORT_DEVICE_RESET = 15,                // newer releases only
};

// ---- 3. The function table -------------------------------------------------------------
// Placeholder for a slot we never call: it only keeps the following slots at their index.
typedef void (*OrtUnusedSlot)(void);

// The table keeps each slot's number in the right-hand column.
// clang-format off
struct OrtApi {
    OrtUnusedSlot CreateStatus;                                                        // 0
    OrtErrorCode (*GetErrorCode)(const OrtStatus* status);                             // 1
    const char* (*GetErrorMessage)(const OrtStatus* status);                           // 2: lives inside the status
    OrtStatus* (*CreateEnv)(OrtLoggingLevel log_severity_level, const char* logid,
                            OrtEnv** out);                                             // 3
    OrtUnusedSlot CreateEnvWithCustomLogger;                                           // 4
    OrtUnusedSlot EnableTelemetryEvents;                                               // 5
    OrtUnusedSlot DisableTelemetryEvents;                                              // 6
    OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path,
                                const OrtSessionOptions* options, OrtSession** out);   // 7
    OrtUnusedSlot CreateSessionFromArray;                                              // 8
    OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options,
                      const char* const* input_names, const OrtValue* const* inputs,
                      size_t input_count, const char* const* output_names,
                      size_t output_count, OrtValue** outputs);                        // 9
    OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);                       // 10
    // When a session is created with these options, the runtime writes the model after its
    // graph optimisation to this path: ORT format when the path ends in ".ort" or the session
    // option "session.save_model_format" is "ORT", ONNX otherwise.
    OrtStatus* (*SetOptimizedModelFilePath)(OrtSessionOptions* options,
                                            const char* optimized_model_filepath);     // 11
    OrtUnusedSlot CloneSessionOptions;                                                 // 12
    OrtUnusedSlot SetSessionExecutionMode;                                             // 13
    OrtUnusedSlot EnableProfiling;                                                     // 14
    OrtUnusedSlot DisableProfiling;                                                    // 15
    OrtUnusedSlot EnableMemPattern;                                                    // 16
    OrtUnusedSlot DisableMemPattern;                                                   // 17
    OrtUnusedSlot EnableCpuMemArena;                                                   // 18
    OrtUnusedSlot DisableCpuMemArena;                                                  // 19
    OrtUnusedSlot SetSessionLogId;                                                     // 20
    OrtUnusedSlot SetSessionLogVerbosityLevel;                                         // 21
    OrtUnusedSlot SetSessionLogSeverityLevel;                                          // 22
    OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options,
                                                   GraphOptimizationLevel level);      // 23
    OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);       // 24
    OrtUnusedSlot SetInterOpNumThreads;                                                // 25
    OrtUnusedSlot CreateCustomOpDomain;                                                // 26
    OrtUnusedSlot CustomOpDomain_Add;                                                  // 27
    OrtUnusedSlot AddCustomOpDomain;                                                   // 28
    OrtUnusedSlot RegisterCustomOpsLibrary;                                            // 29
    OrtStatus* (*SessionGetInputCount)(const OrtSession* session, size_t* out);        // 30
    OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, size_t* out);       // 31
    OrtUnusedSlot SessionGetOverridableInitializerCount;                               // 32
    OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession* session, size_t index,
                                          OrtTypeInfo** out);                          // 33
    // Same parameters as slot 33, for an output.
    OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession* session, size_t index,
                                           OrtTypeInfo** out);                         // 34
    OrtUnusedSlot SessionGetOverridableInitializerTypeInfo;                            // 35
    OrtStatus* (*SessionGetInputName)(const OrtSession* session, size_t index,
                                      OrtAllocator* allocator, char** out);            // 36: AllocatorFree
    OrtStatus* (*SessionGetOutputName)(const OrtSession* session, size_t index,
                                       OrtAllocator* allocator, char** out);           // 37: AllocatorFree
    OrtUnusedSlot SessionGetOverridableInitializerName;                                // 38
    OrtUnusedSlot CreateRunOptions;                                                    // 39
    OrtUnusedSlot RunOptionsSetRunLogVerbosityLevel;                                   // 40
    OrtUnusedSlot RunOptionsSetRunLogSeverityLevel;                                    // 41
    OrtUnusedSlot RunOptionsSetRunTag;                                                 // 42
    OrtUnusedSlot RunOptionsGetRunLogVerbosityLevel;                                   // 43
    OrtUnusedSlot RunOptionsGetRunLogSeverityLevel;                                    // 44
    OrtUnusedSlot RunOptionsGetRunTag;                                                 // 45
    OrtUnusedSlot RunOptionsSetTerminate;                                              // 46
    OrtUnusedSlot RunOptionsUnsetTerminate;                                            // 47
    OrtUnusedSlot CreateTensorAsOrtValue;                                              // 48
    // The caller's buffer is neither copied nor freed: it must outlive the value.
    OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data,
                                                 size_t data_bytes, const int64_t* shape,
                                                 size_t shape_len,
                                                 ONNXTensorElementDataType type,
                                                 OrtValue** out);                      // 49
    OrtStatus* (*IsTensor)(const OrtValue* value, int* out);                           // 50
    OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);                   // 51
    OrtUnusedSlot FillStringTensor;                                                    // 52
    OrtUnusedSlot GetStringTensorDataLength;                                           // 53
    OrtUnusedSlot GetStringTensorContent;                                              // 54
    // The result belongs to the type info and is not released on its own.
    OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* type_info,
                                           const OrtTensorTypeAndShapeInfo** out);     // 55
    OrtUnusedSlot GetOnnxTypeFromTypeInfo;                                             // 56
    OrtUnusedSlot CreateTensorTypeAndShapeInfo;                                        // 57
    OrtUnusedSlot SetTensorElementType;                                                // 58
    OrtUnusedSlot SetDimensions;                                                       // 59
    OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info,
                                       ONNXTensorElementDataType* out);                // 60
    OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info,
                                     size_t* out);                                     // 61
    // A dynamic dimension gives -1.
    OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* dims,
                                size_t dims_len);                                      // 62
    OrtUnusedSlot GetSymbolicDimensions;                                               // 63
    OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info,
                                             size_t* out);                             // 64
    OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value,
                                        OrtTensorTypeAndShapeInfo** out);              // 65
    OrtUnusedSlot GetTypeInfo;                                                         // 66
    OrtUnusedSlot GetValueType;                                                        // 67
    OrtUnusedSlot CreateMemoryInfo;                                                    // 68
    OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType allocator_type, OrtMemType mem_type,
                                      OrtMemoryInfo** out);                            // 69
    OrtUnusedSlot CompareMemoryInfo;                                                   // 70
    OrtUnusedSlot MemoryInfoGetName;                                                   // 71
    OrtUnusedSlot MemoryInfoGetId;                                                     // 72
    OrtUnusedSlot MemoryInfoGetMemType;                                                // 73
    OrtUnusedSlot MemoryInfoGetType;                                                   // 74
    OrtUnusedSlot AllocatorAlloc;                                                      // 75
    OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);                     // 76
    OrtUnusedSlot AllocatorGetInfo;                                                    // 77
    // Never freed; the same allocator comes back on every call.
    OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);                  // 78
    OrtUnusedSlot AddFreeDimensionOverride;                                            // 79
    OrtUnusedSlot GetValue;                                                            // 80
    OrtUnusedSlot GetValueCount;                                                       // 81
    OrtUnusedSlot CreateValue;                                                         // 82
    OrtUnusedSlot CreateOpaqueValue;                                                   // 83
    OrtUnusedSlot GetOpaqueValue;                                                      // 84
    OrtUnusedSlot KernelInfoGetAttribute_float;                                        // 85
    OrtUnusedSlot KernelInfoGetAttribute_int64;                                        // 86
    OrtUnusedSlot KernelInfoGetAttribute_string;                                       // 87
    OrtUnusedSlot KernelContext_GetInputCount;                                         // 88
    OrtUnusedSlot KernelContext_GetOutputCount;                                        // 89
    OrtUnusedSlot KernelContext_GetInput;                                              // 90
    OrtUnusedSlot KernelContext_GetOutput;                                             // 91
    void (*ReleaseEnv)(OrtEnv* env);                                                   // 92: NULL is a no-op
    void (*ReleaseStatus)(OrtStatus* status);                                          // 93
    void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);                                    // 94
    void (*ReleaseSession)(OrtSession* session);                                       // 95: NULL is a no-op
    void (*ReleaseValue)(OrtValue* value);                                             // 96
    OrtUnusedSlot ReleaseRunOptions;                                                   // 97
    void (*ReleaseTypeInfo)(OrtTypeInfo* type_info);                                   // 98
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);            // 99
    void (*ReleaseSessionOptions)(OrtSessionOptions* options);                         // 100: any time after CreateSession
    OrtUnusedSlot ReleaseCustomOpDomain;                                               // 101
    OrtUnusedSlot GetDenotationFromTypeInfo;                                           // 102
    OrtUnusedSlot CastTypeInfoToMapTypeInfo;                                           // 103
    OrtUnusedSlot CastTypeInfoToSequenceTypeInfo;                                      // 104
    OrtUnusedSlot GetMapKeyType;                                                       // 105
    OrtUnusedSlot GetMapValueType;                                                     // 106
    OrtUnusedSlot GetSequenceElementType;                                              // 107
    OrtUnusedSlot ReleaseMapTypeInfo;                                                  // 108
    OrtUnusedSlot ReleaseSequenceTypeInfo;                                             // 109
    OrtUnusedSlot SessionEndProfiling;                                                 // 110
    OrtUnusedSlot SessionGetModelMetadata;                                             // 111
    OrtUnusedSlot ModelMetadataGetProducerName;                                        // 112
    OrtUnusedSlot ModelMetadataGetGraphName;                                           // 113
    OrtUnusedSlot ModelMetadataGetDomain;                                              // 114
    OrtUnusedSlot ModelMetadataGetDescription;                                         // 115
    OrtUnusedSlot ModelMetadataLookupCustomMetadataMap;                                // 116
    OrtUnusedSlot ModelMetadataGetVersion;                                             // 117
    OrtUnusedSlot ReleaseModelMetadata;                                                // 118
    OrtUnusedSlot CreateEnvWithGlobalThreadPools;                                      // 119
    OrtUnusedSlot DisablePerSessionThreads;                                            // 120
    OrtUnusedSlot CreateThreadingOptions;                                              // 121
    OrtUnusedSlot ReleaseThreadingOptions;                                             // 122
    OrtUnusedSlot ModelMetadataGetCustomMetadataMapKeys;                               // 123
    OrtUnusedSlot AddFreeDimensionOverrideByName;                                      // 124
    OrtUnusedSlot GetAvailableProviders;                                               // 125
    OrtUnusedSlot ReleaseAvailableProviders;                                           // 126
    OrtUnusedSlot GetStringTensorElementLength;                                        // 127
    OrtUnusedSlot GetStringTensorElement;                                              // 128
    OrtUnusedSlot FillStringTensorElement;                                             // 129
    // Sets a session option by key (such as "session.save_model_format"); unknown keys are
    // kept and ignored by the runtime.
    OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* config_key,
                                        const char* config_value);                     // 130 (API version 2)
    // Later slots exist in the runtime but are not declared here; never index past this.
};
// clang-format on

// ---- 4. The entry block ----------------------------------------------------------------
struct OrtApiBase {
    // NULL for an API version the library does not offer (it also writes a line to stderr).
    const OrtApi* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)(void);
};

// Signature of the library's export "OrtGetApiBase".
typedef const OrtApiBase* (*OrtGetApiBaseFn)(void);

}  // extern "C"

// ---- Layout checks ---------------------------------------------------------------------
#define TESSAVANT_ORT_SLOT(member, index)                                                                              \
    static_assert(offsetof(OrtApi, member) == (index) * sizeof(void*),                                                 \
                  "OrtApi slot " #member " is not at index " #index)
TESSAVANT_ORT_SLOT(GetErrorCode, 1);
TESSAVANT_ORT_SLOT(CreateEnv, 3);
TESSAVANT_ORT_SLOT(CreateSession, 7);
TESSAVANT_ORT_SLOT(Run, 9);
TESSAVANT_ORT_SLOT(SetOptimizedModelFilePath, 11);
TESSAVANT_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
TESSAVANT_ORT_SLOT(SessionGetInputCount, 30);
TESSAVANT_ORT_SLOT(SessionGetInputName, 36);
TESSAVANT_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
TESSAVANT_ORT_SLOT(CastTypeInfoToTensorInfo, 55);
TESSAVANT_ORT_SLOT(GetTensorTypeAndShape, 65);
TESSAVANT_ORT_SLOT(CreateCpuMemoryInfo, 69);
TESSAVANT_ORT_SLOT(AllocatorFree, 76);
TESSAVANT_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
TESSAVANT_ORT_SLOT(ReleaseEnv, 92);
TESSAVANT_ORT_SLOT(ReleaseStatus, 93);
TESSAVANT_ORT_SLOT(ReleaseValue, 96);
TESSAVANT_ORT_SLOT(ReleaseSessionOptions, 100);
TESSAVANT_ORT_SLOT(AddSessionConfigEntry, 130);
static_assert(sizeof(OrtApi) == 131 * sizeof(void*), "OrtApi declares slots 0 to 130");
static_assert(sizeof(OrtErrorCode) == sizeof(int) && sizeof(ONNXTensorElementDataType) == sizeof(int),
              "the runtime passes its enums as int");
#undef TESSAVANT_ORT_SLOT
