#ifndef AVERAGING_H
#define AVERAGING_H

#include "Protocol.h"

#include <array>
#include <complex>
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
    using Entry = std::array<std::complex<double>, 4>;

    // A double-ended queue of at most `averages` entries, oldest first, on
    // storage that a reset keeps: steady sweeping allocates nothing.
    class History
    {
    public:
        void clear();
        // Appends; the oldest entry goes once more than `depth` are held.
        void push(const Entry &e, size_t depth);
        size_t size() const { return entries.size(); }
        // Component by component, oldest entry first.
        Entry sum() const;

    private:
        std::vector<Entry> entries;
        // Index of the oldest entry; not 0 only while the ring is full.
        size_t oldest = 0;
    };

    std::vector<History> avg;
    // Histories in use; those beyond keep their storage for the next sweeps.
    size_t histories;
    unsigned int averages;
};

#endif // AVERAGING_H
