#ifndef AVERAGING_H
#define AVERAGING_H

#include "Protocol.h"

#include <array>
#include <complex>
#include <deque>
#include <vector>

// Moving average over the last sweeps, one history per point number.
// GUI thread only.
class Averaging
{
public:
    Averaging();
    void reset();
    // A depth of 0 averages over one sweep.
    void setAverages(unsigned int a);
    // The mean of this point number's history; a point whose number is
    // beyond the histories passes unchanged.
    Protocol::Datapoint process(Protocol::Datapoint d);
    // Entries in the history of the highest point number opened so far.
    unsigned int getLevel();

private:
    // S11, S12, S21, S22
    std::vector<std::deque<std::array<std::complex<double>, 4>>> avg;
    unsigned int averages;
};

#endif // AVERAGING_H
