// The middle of a set of measurements, as every benchmark here reports it.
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

}  // namespace bench
