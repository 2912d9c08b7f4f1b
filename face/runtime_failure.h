// Runtime failures the face commands catch (the match, the video tracking, the bench): whether
// the face models themselves failed, and the cause in words a user can read.
//
// Contents
//   FaceModelError       a model file the pipelines cannot use, found while opening it
//   IsFaceModelFailure   the failure came from opening or running the face models
//   RuntimeFailureCause  the cause of a caught failure, as the commands tell it
//
// GUI-free.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

// Thrown while opening the face models when a model file cannot serve (no input, an input shape
// the landmarker cannot feed, no models at all); the text says which.
class FaceModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for the failures of the face models: every failure of the ONNX runtime (Ort::Exception:
// a missing or broken model file, a failing model run) and FaceModelError. False for anything
// else (memory, an image operation).
bool IsFaceModelFailure(const std::exception& e);

// The cause of a caught failure while `picture` ("the photograph", "the video frame") of
// cols x rows pixels was worked on: e.what(), except for OpenCV's failures, whose text is an
// assertion with a source line; they become "not enough memory for PICTURE (W x H pixels)" or
// "PICTURE (W x H pixels) could not be processed", and OpenCV's own text goes to the default log
// sink as a diagnostic line (level wxLOG_Info, so not to the window).
std::string RuntimeFailureCause(const std::exception& e, const std::string& picture, int cols, int rows);
