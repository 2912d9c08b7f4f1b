/*
 * Computes the median and linearly interpolated quantiles by sorting a private copy, with NaN
 * ordered after every number so NaN values gather at the top.
 */
#include "core/order_statistics.h"

#include <algorithm>
#include <cmath>

namespace {

// Strict weak order with NaN above every number, so sorting stays defined.
bool NumberBefore(double a, double b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

}  // namespace

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end(), NumberBefore);
    const size_t n = values.size();
    if (n % 2 == 1)
        return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end(), NumberBefore);
    if (values.size() == 1)
        return values[0];
    // Example: values 1, 2, 4, 8 with q = 0.5 give pos 1.5, lo 1, hi 2, result 2 + (4 - 2) * 0.5 =
    // 3.
    const double pos = std::clamp(q, 0.0, 1.0) * double(values.size() - 1);
    const size_t lo = size_t(std::floor(pos));
    const size_t hi = size_t(std::ceil(pos));
    if (lo == hi)
        return values[lo];
    return values[lo] + (values[hi] - values[lo]) * (pos - double(lo));
}
