#include "matchingnetwork.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using C = std::complex<double>;
using Kind = MatchingNetwork::Kind;
using Part = MatchingNetwork::Part;

constexpr double Pi = 3.141592653589793;
constexpr double Z0 = MatchingNetwork::Z0;

// Shunt susceptance B and series reactance X of the ideal network.
struct Reactances
{
    double B;
    double X;
};

Reactances idealReactances(C Z, MatchingNetwork::Type type)
{
    const double RL = Z.real();
    const double XL = Z.imag();
    const double mag2 = RL * RL + XL * XL;
    // "Parallel C - Series L" takes the upper signs.
    const double sign = type == MatchingNetwork::Type::ParallelCSeriesL ? 1.0 : -1.0;
    if (RL > Z0) {
        const double B = (XL + sign * std::sqrt(RL / Z0) * std::sqrt(mag2 - Z0 * RL)) / mag2;
        return {B, 1 / B + XL * Z0 / RL - Z0 / (RL * B)};
    }
    return {sign * std::sqrt((Z0 - RL) / RL) / Z0, sign * std::sqrt(RL * (Z0 - RL)) - XL};
}

// A value that does not exist stays as it is: rounding would turn it into a part of 0.
double rounded(double value, ESeries::Series s)
{
    return std::isfinite(value) ? ESeries::ToESeries(value, s, ESeries::Type::BestMatch) : value;
}

C impedance(const Part &p, double w)
{
    return p.kind == Kind::Inductor ? C(0, w * p.value) : C(0, -1 / (w * p.value));
}

} // namespace

MatchingNetwork MatchingNetwork::design(std::complex<double> load, double frequency, Type type,
                                        ESeries::Series inductors, ESeries::Series capacitors)
{
    MatchingNetwork n;
    const double w = 2 * Pi * frequency;
    const auto [B, X] = idealReactances(load, type);
    n.shuntAtLoad = load.real() > Z0;
    if (!std::isfinite(B) || !std::isfinite(X) || !(w > 0) || !std::isfinite(w)) {
        n.matched = C(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
        n.returnLoss = std::numeric_limits<double>::quiet_NaN();
        return n;
    }
    auto inductor = [&](double L) { return Part{Kind::Inductor, rounded(L, inductors)}; };
    auto capacitor = [&](double C) { return Part{Kind::Capacitor, rounded(C, capacitors)}; };

    // B is 0 only for a load resistance of exactly Z0: no part across the line.
    if (B == 0 && X == 0) {
        n.outcome = Outcome::NotNeeded;
        n.matched = load;
    } else {
        n.outcome = Outcome::Network;
        n.series = X >= 0 ? inductor(X / w) : capacitor(-1 / (w * X));
        if (B != 0) {
            n.shunt = B > 0 ? capacitor(B / w) : inductor(-1 / (w * B));
        }
        const C Zs = impedance(n.series, w);
        if (n.shunt.kind == Kind::None) {
            n.matched = load + Zs;
        } else {
            const C Zp = impedance(n.shunt, w);
            n.matched = n.shuntAtLoad ? Zs + (load * Zp) / (load + Zp) : Zp * (load + Zs) / (Zp + load + Zs);
        }
    }
    // An exact match has no reflection; SI text would show its -infinity as
    // "NaN", so it reads as the deepest loss the arithmetic resolves, as the
    // two-part networks do from rounding.
    const double reflection = std::abs((n.matched - Z0) / (n.matched + Z0));
    n.returnLoss = 20 * std::log10(std::max(reflection, std::numeric_limits<double>::epsilon()));
    return n;
}

std::string MatchingNetwork::topology() const
{
    if (outcome != Outcome::Network) {
        return {};
    }
    auto letter = [](Kind k) { return k == Kind::Inductor ? "L" : "C"; };
    const std::string s = std::string("s") + letter(series.kind);
    if (shunt.kind == Kind::None) {
        return s;
    }
    const std::string p = std::string("p") + letter(shunt.kind);
    return shuntAtLoad ? s + p : p + s;
}
