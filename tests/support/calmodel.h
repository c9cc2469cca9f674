#ifndef SUPPORT_CALMODEL_H
#define SUPPORT_CALMODEL_H

// The forward twelve-term error model of a two-port network analyser, for
// synthesising the raw datapoints an instrument with known errors would
// measure on the calibration standards and on a device under test.

#include "Protocol.h"
#include "calibration.h"
#include "calkit.h"
#include "support/errormodel.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace calmodel {

using namespace errormodel;

// The instrument's single-precision datapoint.
inline Protocol::Datapoint datapoint(uint64_t frequency, uint16_t pointNum, const SMatrix &m)
{
    Protocol::Datapoint d{};
    d.real_S11 = static_cast<float>(m.S11.real());
    d.imag_S11 = static_cast<float>(m.S11.imag());
    d.real_S21 = static_cast<float>(m.S21.real());
    d.imag_S21 = static_cast<float>(m.S21.imag());
    d.real_S12 = static_cast<float>(m.S12.real());
    d.imag_S12 = static_cast<float>(m.S12.imag());
    d.real_S22 = static_cast<float>(m.S22.real());
    d.imag_S22 = static_cast<float>(m.S22.imag());
    d.frequency = frequency;
    d.pointNum = pointNum;
    return d;
}

inline SMatrix values(const Protocol::Datapoint &d)
{
    return {cdouble(d.real_S11, d.imag_S11), cdouble(d.real_S12, d.imag_S12), cdouble(d.real_S21, d.imag_S21),
            cdouble(d.real_S22, d.imag_S22)};
}

// The device each calibration measurement puts on the ports: a one-port
// standard on one port with the other port left open, both ports loaded for
// the isolation, or the through between them.
inline SMatrix standard(Calibration::Measurement m, const Calkit::Reflection &a)
{
    using M = Calibration::Measurement;
    switch (m) {
    case M::Port1Open:
        return {a.Open, 0.0, 0.0, a.Open};
    case M::Port1Short:
        return {a.Short, 0.0, 0.0, a.Open};
    case M::Port1Load:
        return {a.Load, 0.0, 0.0, a.Open};
    case M::Port2Open:
        return {a.Open, 0.0, 0.0, a.Open};
    case M::Port2Short:
        return {a.Open, 0.0, 0.0, a.Short};
    case M::Port2Load:
        return {a.Open, 0.0, 0.0, a.Load};
    case M::Isolation:
        return {a.Load, 0.0, 0.0, a.Load};
    case M::Through:
        return {a.ThroughS11, a.ThroughS12, a.ThroughS21, a.ThroughS22};
    }
    return {};
}

// The raw datapoint of standard m, whose actual values are a.
inline Protocol::Datapoint measureStandard(Calibration::Measurement m, const Calkit::Reflection &a, const ErrorTerms &e,
                                           uint64_t frequency, uint16_t pointNum)
{
    return datapoint(frequency, pointNum, measure(e, standard(m, a)));
}

// Measures the listed standards at every frequency into cal, point i with
// the terms terms[i] and the actual values the kit gives.
inline void measureStandards(Calibration &cal, Calkit &kit, const std::vector<uint64_t> &freqs,
                             const std::vector<ErrorTerms> &terms, const std::vector<Calibration::Measurement> &which)
{
    for (auto m : which) {
        cal.clearMeasurement(m);
        for (size_t i = 0; i < freqs.size(); i++) {
            auto actual = kit.toReflection(static_cast<double>(freqs[i]));
            auto d = measureStandard(m, actual, terms[i], freqs[i], static_cast<uint16_t>(i));
            cal.addMeasurement(m, d);
        }
    }
}

// Frequencies of a sweep as the instrument steps it: start + k * span / (points - 1).
inline std::vector<uint64_t> sweepFrequencies(uint64_t start, uint64_t stop, unsigned int points)
{
    std::vector<uint64_t> f;
    for (unsigned int k = 0; k < points; k++) {
        f.push_back(points < 2
                        ? start
                        : start + (stop - start) / (points - 1) * k + (stop - start) % (points - 1) * k / (points - 1));
    }
    return f;
}

} // namespace calmodel

#endif // SUPPORT_CALMODEL_H
