// Names of OpenCV matrix types for messages ("8UC3", "32FC1", ...).
#pragma once

#include <string>

#include <opencv2/core.hpp>

inline std::string ImageTypeName(int type)
{
    static const char* depths[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
    return std::string(depths[CV_MAT_DEPTH(type)]) + "C" + std::to_string(CV_MAT_CN(type));
}
