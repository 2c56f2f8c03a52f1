// The middle of a set of measurements and its spread, as every benchmark here reports
// them.
#pragma once

#include <algorithm>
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

}  // namespace bench
