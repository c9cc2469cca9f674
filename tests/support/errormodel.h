#ifndef SUPPORT_ERRORMODEL_H
#define SUPPORT_ERRORMODEL_H

// The forward twelve-term error model of a two-port network analyser: what an
// instrument with known errors reports for a device with known S-parameters.
// Shared by the calibration tests and the simulated instrument, so it uses
// neither Qt nor the product's calibration code.

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace errormodel {

using cdouble = std::complex<double>;

// Named as the product's calibration names its terms: forward terms with
// port 1 driving, reverse terms (r_) with port 2 driving.
struct ErrorTerms
{
    cdouble e00;    // forward directivity
    cdouble e11;    // forward source match
    cdouble e10e01; // forward reflection tracking
    cdouble e10e32; // forward transmission tracking
    cdouble e22;    // forward load match
    cdouble e30;    // forward isolation
    cdouble e33;    // reverse directivity
    cdouble r_e11;  // reverse load match
    cdouble e23e32; // reverse reflection tracking
    cdouble e23e01; // reverse transmission tracking
    cdouble r_e22;  // reverse source match
    cdouble e03;    // reverse isolation
};

// Row-major, as an array S[4] = {S11, S12, S21, S22}.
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

// What the instrument reports for a device with actual S-parameters s. The
// simulated instrument's datapoints depend on the exact order of these sums.
inline SMatrix measure(const ErrorTerms &e, const SMatrix &s)
{
    const cdouble dS = s.S11 * s.S22 - s.S21 * s.S12;
    const cdouble Df = 1.0 - e.e11 * s.S11 - e.e22 * s.S22 + e.e11 * e.e22 * dS;
    const cdouble Dr = 1.0 - e.r_e22 * s.S22 - e.r_e11 * s.S11 + e.r_e22 * e.r_e11 * dS;
    SMatrix m;
    m.S11 = e.e00 + e.e10e01 * (s.S11 - e.e22 * dS) / Df;
    m.S21 = e.e30 + e.e10e32 * s.S21 / Df;
    m.S22 = e.e33 + e.e23e32 * (s.S22 - e.r_e11 * dS) / Dr;
    m.S12 = e.e03 + e.e23e01 * s.S12 / Dr;
    return m;
}

// The same on row-major arrays.
inline void measure(const ErrorTerms &e, const cdouble S[4], cdouble m[4])
{
    const SMatrix r = measure(e, SMatrix{S[0], S[1], S[2], S[3]});
    m[0] = r.S11;
    m[1] = r.S12;
    m[2] = r.S21;
    m[3] = r.S22;
}

// Terms linearly between two sets, as a correction interpolates them.
inline ErrorTerms lerp(const ErrorTerms &l, const ErrorTerms &h, double alpha)
{
    auto f = [alpha](cdouble a, cdouble b) { return a * (1 - alpha) + b * alpha; };
    return {f(l.e00, h.e00),       f(l.e11, h.e11),       f(l.e10e01, h.e10e01), f(l.e10e32, h.e10e32),
            f(l.e22, h.e22),       f(l.e30, h.e30),       f(l.e33, h.e33),       f(l.r_e11, h.r_e11),
            f(l.e23e32, h.e23e32), f(l.e23e01, h.e23e01), f(l.r_e22, h.r_e22),   f(l.e03, h.e03)};
}

// The terms in the order of the calibration's error-term traces.
inline std::vector<cdouble> asList(const ErrorTerms &e)
{
    return {e.e00, e.e11, e.e10e01, e.e10e32, e.e22, e.e30, e.e33, e.r_e11, e.e23e32, e.e23e01, e.r_e22, e.e03};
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

} // namespace errormodel

#endif // SUPPORT_ERRORMODEL_H
