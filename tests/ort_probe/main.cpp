// tessavant-ort-probe: opens ONNX Runtime through the binding, makes an environment and a
// session of the face detector (in the working folder), and says what happened: "opened" or
// "refused: <the binding's message>". Its main does not set the program's environment first
// (SetProgramEnvironment), as a main that forgot it would not: the face tests run it to see
// that the binding then refuses the library, so the runtime cannot start its telemetry
// (tests/face/ort_runtime_test.cpp).
#include <cstdio>
#include <exception>
#include <string>

#include "face/blaze_face.h"
#include "face/onnx_model.h"
#include "face/ort/ort_runtime.h"

int main()
{
    std::string error;
    if (!Ort::IsRuntimeAvailable(&error)) {
        std::printf("refused: %s\n", error.c_str());
        return 0;
    }
    try {
        Ort::Env env = onnx::CreateModelEnv("Probe");
        const auto session = onnx::CreateModelFileSession(env, kDetectorModelFile, 1);
        std::printf("opened\n");
        return session ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
}
