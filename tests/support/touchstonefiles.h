#ifndef SUPPORT_TOUCHSTONEFILES_H
#define SUPPORT_TOUCHSTONEFILES_H

// Touchstone files for the tests, written by the program's own writer.

#include "touchstone.h"

#include <QString>
#include <complex>
#include <string>
#include <utility>
#include <vector>

// Points given as (frequency in Hz, S in row-major order).
inline void writeTouchstone(const std::string &filename, unsigned int ports,
                            const std::vector<std::pair<double, std::vector<std::complex<double>>>> &points,
                            Touchstone::Unit unit = Touchstone::Unit::Hz)
{
    Touchstone t(ports);
    for (const auto &p : points) {
        Touchstone::Datapoint d;
        d.frequency = p.first;
        d.S = p.second;
        t.AddDatapoint(d);
    }
    t.toFile(filename, unit, Touchstone::Format::RealImaginary);
}

// `points` points at 1, 2, 3 ... GHz whose value at (row, col), 1-based, is
// scale * (row + j col), so that every parameter tells where it came from.
// Returns the name the writer gave the file (its extension follows the ports).
inline QString writeGridTouchstone(const QString &name, unsigned int ports, unsigned int points, double scale = 1)
{
    std::vector<std::pair<double, std::vector<std::complex<double>>>> data;
    for (unsigned int i = 1; i <= points; i++) {
        std::vector<std::complex<double>> S;
        for (unsigned int row = 1; row <= ports; row++) {
            for (unsigned int col = 1; col <= ports; col++) {
                S.push_back(scale * std::complex<double>(row, col));
            }
        }
        data.emplace_back(1e9 * i, S);
    }
    writeTouchstone(name.toStdString(), ports, data, Touchstone::Unit::GHz);
    return QString::fromStdString(Touchstone::filenameFor(name.toStdString(), ports));
}

#endif // SUPPORT_TOUCHSTONEFILES_H
