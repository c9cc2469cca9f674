#ifndef ESERIES_H
#define ESERIES_H

// Rounding of a component value to a preferred value of an IEC 60063 E-series
// within the value's own decade. Stateless; safe from any thread.
class ESeries
{
public:
    enum class Series {
        Ideal = 0,
        E6 = 1,
        E12 = 2,
        E24 = 3,
        E48 = 4,
        E96 = 5,
    };
    enum class Type {
        // The nearer neighbour; a tie goes to the higher one.
        BestMatch = 0,
        // The neighbour at or below the value.
        Lower = 1,
        // The neighbour above the value.
        Higher = 2,
    };

    // Ideal returns value unchanged. Otherwise a value that is not positive and
    // finite, or is below 1e-307, has no decade here and gives 0. Values that
    // differ by a few units in the last place count as equal, so a decimal
    // tie goes to the higher neighbour.
    static double ToESeries(double value, Series s, Type t);

    ESeries() = delete;
};

#endif // ESERIES_H
