// A float clamped to [0, 1] for the face's weights, facings and texture colours: NaN and -0
// give +0, so that no weight is ever NaN. GUI-free, header-only.
#pragma once

inline float Clamp01(float value)
{
    if (!(value > 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}
