#ifndef MATCHINGNETWORK_H
#define MATCHINGNETWORK_H

#include "eseries.h"

#include <complex>
#include <string>

// A lossless L-network (one part in series, one across the line) that matches
// a load to 50 ohm at one frequency, with its parts rounded to E-series
// values. Pure maths: no widgets, no state.
class MatchingNetwork
{
public:
    static constexpr double Z0 = 50.0;

    // The index of the dialog's network-type list.
    enum class Type {
        SeriesCParallelL = 0,
        ParallelCSeriesL = 1,
    };

    enum class Outcome {
        // One or two parts match the load.
        Network,
        // The load already is Z0.
        NotNeeded,
        // No finite network exists (resistance 0 or below, no frequency, a value that is not a number).
        Impossible,
    };

    enum class Kind {
        None,
        Inductor,
        Capacitor,
    };

    struct Part
    {
        Kind kind = Kind::None;
        // H for an inductor, F for a capacitor, after rounding.
        double value = 0;
    };

    Outcome outcome = Outcome::Impossible;
    Part series;
    // Kind::None when the load's conductance already is 1/Z0 and the series part alone matches.
    Part shunt;
    // The shunt part sits at the load (load resistance above Z0), else the series part does.
    bool shuntAtLoad = false;
    // Impedance the network with the rounded parts presents, and 20 log10 of its |reflection|.
    std::complex<double> matched;
    double returnLoss = 0;

    static MatchingNetwork design(std::complex<double> load, double frequency, Type type, ESeries::Series inductors,
                                  ESeries::Series capacitors);

    // Reads from the matched side towards the load: "s" a series part, "p" a
    // part across the line, each followed by L or C ("sCpL", "pLsL", "sL");
    // empty without parts.
    std::string topology() const;
};

#endif // MATCHINGNETWORK_H
