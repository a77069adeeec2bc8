// Order statistics of a benchmark's samples.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

// The p-quantile (0..1) of the samples, the nearest rank at or above it; 0 with none.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
