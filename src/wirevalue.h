#ifndef WIREVALUE_H
#define WIREVALUE_H

#include <algorithm>
#include <cmath>
#include <limits>

// Truncation toward zero of a control's value to the wire's integer type.
// A value that is an integer but for the binary representation of its
// decimals (-12.35 * 100 gives -1234.9999999999998) is taken as that integer:
// a few units in the last place, never a real fraction such as 0.1 Hz;
// a NaN or out-of-range value is clamped before it can reach the conversion.
template <typename T> T truncateClamped(double value, double lowest, double highest)
{
    // The largest double that still converts: a 64-bit maximum rounds up to 2^64.
    double typeMax = static_cast<double>(std::numeric_limits<T>::max());
    if (typeMax >= std::ldexp(1.0, std::numeric_limits<T>::digits)) {
        typeMax = std::nextafter(typeMax, 0.0);
    }
    lowest = std::max(lowest, static_cast<double>(std::numeric_limits<T>::lowest()));
    highest = std::min(highest, typeMax);
    if (std::isnan(value)) {
        return static_cast<T>(lowest);
    }
    const double nearest = std::round(value);
    if (std::abs(value - nearest) <= 8 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(value))) {
        value = nearest;
    }
    return static_cast<T>(std::trunc(std::clamp(value, lowest, highest)));
}

#endif // WIREVALUE_H
