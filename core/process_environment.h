// The environment every program of the project sets for itself, first thing in main.
//
// The environment is changed there and nowhere later. setenv, putenv and unsetenv may move the
// array that getenv on another thread is reading (glibc reallocates it as it grows), and
// threads of other people's code read it all the time: GTK, fontconfig and ONNX Runtime on
// threads of their own, our worker pool through the libraries it calls. Before the first thread
// starts, nothing can read it at the same time.
//
// What is set:
//   ORT_DISABLE_TELEMETRY=1, whatever the person's environment says. ONNX Runtime reads it when
//   its first environment is made and keeps the answer for the life of the process; without it,
//   that environment writes a device identifier and an event database under the user's cache
//   folder (~/.cache/Microsoft/DeveloperTools/.onnxruntime) and starts a thread that uploads
//   them to the runtime's maker (and reads freed memory while the process exits). The binding
//   (face/ort/ort_runtime.h) refuses to open the library in a process that did not set it.
//
// GUI-free, no dependencies beyond the C library.
#pragma once

// The variable that keeps ONNX Runtime's telemetry off, and its value.
inline constexpr const char* kRuntimeTelemetryVariable = "ORT_DISABLE_TELEMETRY";
inline constexpr const char* kRuntimeTelemetryOff = "1";

// Sets the program's environment. Call it as the first statement of main, before anything
// that may start a thread (the toolkit, a worker pool, the models).
void SetProgramEnvironment();

// True when the environment keeps ONNX Runtime's telemetry off (SetProgramEnvironment ran).
bool RuntimeTelemetryIsOff();
