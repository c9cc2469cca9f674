#ifndef UNIT_H
#define UNIT_H

#include <QString>

// SI prefix formatting and parsing. A prefix set lists the allowed prefix
// characters in ascending order, neighbours a factor 1000 apart, and holds the
// blank for factor 1 (" kMG" for frequencies, "pnum " for small parts).
// Text is always read and written with a point as decimal separator,
// whatever locale the C library is set to.
class Unit
{
public:
    Unit() = delete;

    static QString ToString(double value, QString unit, QString prefixes, int precision);
    // NaN when the text cannot be read.
    static double FromString(QString string, QString unit, QString prefixes);
    // 0 for a character that is no SI prefix.
    static double SIPrefixToFactor(char prefix);
};

#endif // UNIT_H
