#include "eseries.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// One decade of each series as IEC 60063 lists it; 10 is the next decade's 1.0.
constexpr std::array<double, 6> E6 = {1.0, 1.5, 2.2, 3.3, 4.7, 6.8};
constexpr std::array<double, 12> E12 = {1.0, 1.2, 1.5, 1.8, 2.2, 2.7, 3.3, 3.9, 4.7, 5.6, 6.8, 8.2};
constexpr std::array<double, 24> E24 = {1.0, 1.1, 1.2, 1.3, 1.5, 1.6, 1.8, 2.0, 2.2, 2.4, 2.7, 3.0,
                                        3.3, 3.6, 3.9, 4.3, 4.7, 5.1, 5.6, 6.2, 6.8, 7.5, 8.2, 9.1};
constexpr std::array<double, 48> E48 = {1.00, 1.05, 1.10, 1.15, 1.21, 1.27, 1.33, 1.40, 1.47, 1.54, 1.62, 1.69,
                                        1.78, 1.87, 1.96, 2.05, 2.15, 2.26, 2.37, 2.49, 2.61, 2.74, 2.87, 3.01,
                                        3.16, 3.32, 3.48, 3.65, 3.83, 4.02, 4.22, 4.42, 4.64, 4.87, 5.11, 5.36,
                                        5.62, 5.90, 6.19, 6.49, 6.81, 7.15, 7.50, 7.87, 8.25, 8.66, 9.09, 9.53};
constexpr std::array<double, 96> E96 = {
    1.00, 1.02, 1.05, 1.07, 1.10, 1.13, 1.15, 1.18, 1.21, 1.24, 1.27, 1.30, 1.33, 1.37, 1.40, 1.43,
    1.47, 1.50, 1.54, 1.58, 1.62, 1.65, 1.69, 1.74, 1.78, 1.82, 1.87, 1.91, 1.96, 2.00, 2.05, 2.10,
    2.15, 2.21, 2.26, 2.32, 2.37, 2.43, 2.49, 2.55, 2.61, 2.67, 2.74, 2.80, 2.87, 2.94, 3.01, 3.09,
    3.16, 3.24, 3.32, 3.40, 3.48, 3.57, 3.65, 3.74, 3.83, 3.92, 4.02, 4.12, 4.22, 4.32, 4.42, 4.53,
    4.64, 4.75, 4.87, 4.99, 5.11, 5.23, 5.36, 5.49, 5.62, 5.76, 5.90, 6.04, 6.19, 6.34, 6.49, 6.65,
    6.81, 6.98, 7.15, 7.32, 7.50, 7.68, 7.87, 8.06, 8.25, 8.45, 8.66, 8.87, 9.09, 9.31, 9.53, 9.76};

struct Table
{
    const double *values;
    std::size_t size;
};

template <std::size_t N> Table tableOf(const std::array<double, N> &a)
{
    return {a.data(), N};
}

Table table(ESeries::Series s)
{
    switch (s) {
    case ESeries::Series::E6:
        return tableOf(E6);
    case ESeries::Series::E12:
        return tableOf(E12);
    case ESeries::Series::E24:
        return tableOf(E24);
    case ESeries::Series::E48:
        return tableOf(E48);
    case ESeries::Series::E96:
    default:
        return tableOf(E96);
    }
}

// Below this the decade's power of ten or the result would leave the normal
// doubles (10^308 and beyond are infinite).
constexpr double Smallest = 1e-307;

// Relative distance under which two numbers count as the same: a decimal
// value, its scaling into the decade and the table entries each round in the
// last place or two, so a tie in decimal may come out a few units either way.
constexpr double Closeness = 8 * std::numeric_limits<double>::epsilon();

// value / 10^e, with an exact power of ten where one exists.
double scaleToDecade(double value, int e)
{
    return e >= 0 ? value / std::pow(10.0, e) : value * std::pow(10.0, -e);
}

} // namespace

double ESeries::ToESeries(double value, Series s, Type t)
{
    if (s == Series::Ideal) {
        return value;
    }
    // log10 of these is undefined or infinite, and no decade holds them.
    if (!(value >= Smallest) || !std::isfinite(value)) {
        return 0;
    }
    int e = static_cast<int>(std::floor(std::log10(value)));
    // log10 and the scaling may land a hair off at powers of ten (1e-307 * 1e307
    // is just below 1): such a value is the first of its decade, not the last
    // of the one below.
    if (scaleToDecade(value, e) >= 10.0 * (1 - Closeness)) {
        e++;
    } else if (scaleToDecade(value, e) < 1.0 - Closeness) {
        e--;
    }
    const double n = scaleToDecade(value, e);
    const Table tab = table(s);
    std::size_t i = 1;
    // A value that is a series value but for the last bits of its binary
    // representation (4.7e-9 * 1e9) counts as that value.
    while (i < tab.size && tab.values[i] <= n * (1 + Closeness)) {
        i++;
    }
    const double lower = tab.values[i - 1];
    const double higher = i < tab.size ? tab.values[i] : 10.0;
    double chosen;
    switch (t) {
    case Type::Lower:
        chosen = lower;
        break;
    case Type::Higher:
        chosen = higher;
        break;
    case Type::BestMatch:
    default:
        // A tie in decimal (4.3 between 3.9 and 4.7) goes up, whichever way binary rounding tipped it.
        chosen = std::abs(n - higher) - std::abs(n - lower) > Closeness * n ? lower : higher;
        break;
    }
    // Powers of ten are exact up to 1e22; dividing by one keeps 1e-5 exact where 1.0 * 10^-5 would not.
    return e >= 0 ? chosen * std::pow(10.0, e) : chosen / std::pow(10.0, -e);
}
