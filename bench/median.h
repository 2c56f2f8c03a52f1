// The middle of a set of measurements and its spread, as every benchmark here reports
// them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// Upper middle for an even count; a value-initialised T for no measurements.
template <typename T>
T Median(std::vector<T> values) {
    if (values.empty()) return T{};
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median with the lowest and the highest measurement.
template <typename T>
struct Spread {
    T median{};
    T low{};
    T high{};
};

// All value-initialised for no measurements.
template <typename T>
Spread<T> SpreadOf(std::vector<T> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// How a series measured round by round compares with another measured in the same rounds:
// the median of the per-round ratios a[i] / b[i] with their interquartile range. This,
// not the ratio of the two medians, is what a benchmark judges: the two medians may come
// from different rounds, and a series with a wide spread can give a ratio of medians that
// few rounds show. Rounds where b is not above 0 are left out; all 0 for none.
struct RatioSpread {
    double median = 0;
    double q1 = 0;
    double q3 = 0;
};

inline RatioSpread RatiosOf(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (b[i] > 0) ratios.push_back(a[i] / b[i]);
    }
    if (ratios.empty()) return {};
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    return {ratios[n / 2], ratios[n / 4], ratios[3 * n / 4]};
}

}  // namespace bench
