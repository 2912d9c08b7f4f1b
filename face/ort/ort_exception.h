// Ort::Exception: every failure reported by ONNX Runtime, and every failure to reach it.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "face/ort/ort_api.h"

namespace Ort {

// A runtime failure: the runtime's own message and error code (ORT_FAIL for failures of
// our own, such as a missing runtime library or a tensor of the wrong element type).
class Exception : public std::exception {
public:
    Exception(std::string message, OrtErrorCode code) : message_(std::move(message)), code_(code) {}

    const char* what() const noexcept override { return message_.c_str(); }
    OrtErrorCode GetOrtErrorCode() const noexcept { return code_; }

private:
    std::string message_;
    OrtErrorCode code_;
};

// Turns a status into an exception at once: NULL does nothing; otherwise the message and
// code are copied, the status is released, and Ort::Exception is thrown.
void ThrowOnError(OrtStatus* status);

}  // namespace Ort
