/*
 * Sets ONNX Runtime's telemetry variable to its off value and reports whether the environment
 * holds that value.
 */
#include "core/process_environment.h"

#include <cstdlib>
#include <cstring>

void SetProgramEnvironment()
{
    ::setenv(kRuntimeTelemetryVariable, kRuntimeTelemetryOff, 1);
}

bool RuntimeTelemetryIsOff()
{
    const char* value = std::getenv(kRuntimeTelemetryVariable);
    return value != nullptr && std::strcmp(value, kRuntimeTelemetryOff) == 0;
}
