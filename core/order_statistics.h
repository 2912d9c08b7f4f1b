// Order statistics of a set of numbers: the median and the q-quantile. Both sort a copy with
// NaN above every number, so NaN never makes the order undefined. GUI-free.
#pragma once

#include <vector>

// Median of `values` (taken by value; the caller's array keeps its order): the middle value of
// an odd count, the mean of the two middle values of an even count, 0 for an empty array.
double Median(std::vector<double> values);

// The q-quantile of values (q clamped to [0, 1]) with linear interpolation between the two
// nearest ranks; 0 for no values.
double Quantile(std::vector<double> values, double q);
