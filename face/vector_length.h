// The length of a 3-D vector in float arithmetic, the sum of squares in x, y, z order (as
// cv::Point3f::dot adds them). GUI-free, header-only.
#pragma once

#include <cmath>

#include <opencv2/core.hpp>

inline float Length(const cv::Point3f& v)
{
    return std::sqrt(v.dot(v));
}
