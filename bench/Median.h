#pragma once

#include <algorithm>
#include <vector>

// The middle of the figures of a benchmark's runs.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
