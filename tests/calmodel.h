#ifndef CALMODEL_H
#define CALMODEL_H

// The forward twelve-term error model of a two-port network analyser, for
// synthesising the raw datapoints an instrument with known errors would
// measure on the calibration standards and on a device under test.

#include "Protocol.h"
#include "calibration.h"
#include "calkit.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace calmodel {

using cdouble = std::complex<double>;

// Named as in Calibration::Point: forward terms with port 1 driving, reverse
// terms with port 2 driving.
struct ErrorTerms
{
    cdouble e00, e11, e10e01, e10e32, e22, e30;
    cdouble e33, r_e11, e23e32, e23e01, r_e22, e03;
};

struct SMatrix
{
    cdouble S11, S12, S21, S22;
};

// A perfect instrument.
inline ErrorTerms identity()
{
    ErrorTerms e;
    e.e10e01 = e.e10e32 = e.e23e32 = e.e23e01 = 1.0;
    return e;
}

inline cdouble randomPhasor(std::mt19937 &rng, double minMag, double maxMag)
{
    std::uniform_real_distribution<double> mag(minMag, maxMag), phase(-M_PI, M_PI);
    return std::polar(mag(rng), phase(rng));
}

// Terms of a plausible, uncorrected instrument: directivity -46 to -20 dB,
// matches up to -12 dB, trackings 0.3 to 1.2 at any phase, isolation -100
// to -60 dB (or none).
inline ErrorTerms randomErrorTerms(std::mt19937 &rng, bool withIsolation = true)
{
    ErrorTerms e;
    e.e00 = randomPhasor(rng, 0.005, 0.1);
    e.e33 = randomPhasor(rng, 0.005, 0.1);
    e.e11 = randomPhasor(rng, 0.02, 0.25);
    e.r_e22 = randomPhasor(rng, 0.02, 0.25);
    e.e22 = randomPhasor(rng, 0.02, 0.25);
    e.r_e11 = randomPhasor(rng, 0.02, 0.25);
    e.e10e01 = randomPhasor(rng, 0.3, 1.2);
    e.e23e32 = randomPhasor(rng, 0.3, 1.2);
    e.e10e32 = randomPhasor(rng, 0.3, 1.2);
    e.e23e01 = randomPhasor(rng, 0.3, 1.2);
    if (withIsolation) {
        e.e30 = randomPhasor(rng, 1e-5, 1e-3);
        e.e03 = randomPhasor(rng, 1e-5, 1e-3);
    }
    return e;
}

// A passive, mismatched two-port that transmits both ways, not reciprocal.
inline SMatrix randomTwoPort(std::mt19937 &rng)
{
    return {randomPhasor(rng, 0.05, 0.6), randomPhasor(rng, 0.05, 0.5), randomPhasor(rng, 0.2, 0.9),
            randomPhasor(rng, 0.05, 0.6)};
}

// What the instrument reports for a device with actual S-parameters s.
inline SMatrix measure(const ErrorTerms &e, const SMatrix &s)
{
    const cdouble dS = s.S11 * s.S22 - s.S12 * s.S21;
    const cdouble Df = 1.0 - e.e11 * s.S11 - e.e22 * s.S22 + e.e11 * e.e22 * dS;
    const cdouble Dr = 1.0 - e.r_e11 * s.S11 - e.r_e22 * s.S22 + e.r_e11 * e.r_e22 * dS;
    SMatrix m;
    m.S11 = e.e00 + e.e10e01 * (s.S11 - e.e22 * dS) / Df;
    m.S21 = e.e30 + e.e10e32 * s.S21 / Df;
    m.S22 = e.e33 + e.e23e32 * (s.S22 - e.r_e11 * dS) / Dr;
    m.S12 = e.e03 + e.e23e01 * s.S12 / Dr;
    return m;
}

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

// Terms linearly between two sets, as the correction interpolates them.
inline ErrorTerms lerp(const ErrorTerms &l, const ErrorTerms &h, double alpha)
{
    auto f = [alpha](cdouble a, cdouble b) { return a * (1 - alpha) + b * alpha; };
    return {f(l.e00, h.e00),       f(l.e11, h.e11),       f(l.e10e01, h.e10e01), f(l.e10e32, h.e10e32),
            f(l.e22, h.e22),       f(l.e30, h.e30),       f(l.e33, h.e33),       f(l.r_e11, h.r_e11),
            f(l.e23e32, h.e23e32), f(l.e23e01, h.e23e01), f(l.r_e22, h.r_e22),   f(l.e03, h.e03)};
}

// The terms in the order of Calibration::getErrorTermTraces.
inline std::vector<cdouble> asList(const ErrorTerms &e)
{
    return {e.e00, e.e11, e.e10e01, e.e10e32, e.e22, e.e30, e.e33, e.r_e11, e.e23e32, e.e23e01, e.r_e22, e.e03};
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

#endif // CALMODEL_H
