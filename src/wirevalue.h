#ifndef WIREVALUE_H
#define WIREVALUE_H

#include <algorithm>
#include <cmath>
#include <limits>

// Truncation toward zero of a control's value to the wire's integer type.
// A value that is an integer but for the binary representation of its
// decimals (-12.35 * 100 gives -1234.9999999999998) is taken as that integer;
// a NaN or out-of-range value is clamped before it can reach the conversion.
template <typename T> T truncateClamped(double value, double lowest, double highest)
{
    // The largest double that still converts: a 64-bit maximum rounds up to 2^64.
    const double typeMax = std::nextafter(static_cast<double>(std::numeric_limits<T>::max()) + 1.0, 0.0);
    lowest = std::max(lowest, static_cast<double>(std::numeric_limits<T>::lowest()));
    highest = std::min(highest, typeMax);
    if (std::isnan(value)) {
        return static_cast<T>(lowest);
    }
    value = std::clamp(value, lowest, highest);
    const double nearest = std::round(value);
    if (std::abs(value - nearest) <= 1e-9 * std::max(1.0, std::abs(value))) {
        value = nearest;
    }
    return static_cast<T>(std::trunc(value));
}

#endif // WIREVALUE_H
