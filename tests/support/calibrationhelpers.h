#ifndef SUPPORT_CALIBRATIONHELPERS_H
#define SUPPORT_CALIBRATIONHELPERS_H

// Shared by the calibration and kit tests: notices as text, kits from their
// file text, Touchstone files of standards.

#include "calibration.h"
#include "calkit.h"
#include "support/fifowatchdog.h"
#include "support/touchstonefiles.h"
#include "touchstone.h"

#include <QStringList>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Titles and texts of a calibration's notices, in the order the dialog
// layer shows them.
inline QStringList titles(const Calibration::Notices &notices)
{
    QStringList l;
    for (const auto &n : notices) {
        l << n.title;
    }
    return l;
}

inline QStringList texts(const Calibration::Notices &notices)
{
    QStringList l;
    for (const auto &n : notices) {
        l << n.text;
    }
    return l;
}

// The values of a kit file, defaults as a new kit has them.
struct KitValues
{
    double openZ0 = 50, openDelay = 0, openLoss = 0, C0 = 0, C1 = 0, C2 = 0, C3 = 0;
    double shortZ0 = 50, shortDelay = 0, shortLoss = 0, L0 = 0, L1 = 0, L2 = 0, L3 = 0;
    double loadZ0 = 50;
    double throughZ0 = 50, throughDelay = 0, throughLoss = 0;
    std::string openFile, shortFile, loadFile, throughFile; // empty: coefficients
    int openPort = 0, shortPort = 0, loadPort = 0, throughPort1 = 0, throughPort2 = 1;
};

inline std::string kitText(const KitValues &v)
{
    std::ostringstream s;
    s.precision(17);
    s << !v.openFile.empty() << "\n"
      << !v.shortFile.empty() << "\n"
      << !v.loadFile.empty() << "\n"
      << !v.throughFile.empty() << "\n";
    for (double x : {v.openZ0, v.openDelay, v.openLoss, v.C0, v.C1, v.C2, v.C3, v.shortZ0, v.shortDelay, v.shortLoss,
                     v.L0, v.L1, v.L2, v.L3, v.loadZ0, v.throughZ0, v.throughDelay, v.throughLoss}) {
        s << x << "\n";
    }
    if (!v.openFile.empty()) {
        s << v.openFile << "\n" << v.openPort << "\n";
    }
    if (!v.shortFile.empty()) {
        s << v.shortFile << "\n" << v.shortPort << "\n";
    }
    if (!v.loadFile.empty()) {
        s << v.loadFile << "\n" << v.loadPort << "\n";
    }
    if (!v.throughFile.empty()) {
        s << v.throughFile << "\n" << v.throughPort1 << "\n" << v.throughPort2 << "\n";
    }
    return s.str();
}

inline Calkit makeKit(const KitValues &v)
{
    std::istringstream s(kitText(v));
    return Calkit::fromStream(s);
}

// A coaxial kit with offsets, losses and the full polynomials, of the size
// that real 3.5 mm kits specify.
inline KitValues realisticKit()
{
    KitValues v;
    v.openDelay = 29.243;
    v.openLoss = 2.2;
    v.C0 = 49.433;
    v.C1 = -310.131;
    v.C2 = 23.1682;
    v.C3 = -0.15966;
    v.shortDelay = 31.785;
    v.shortLoss = 2.36;
    v.L0 = 2.0765;
    v.L1 = -108.54;
    v.L2 = 2.1705;
    v.L3 = -0.01;
    v.loadZ0 = 50.6;
    v.throughDelay = 115.5;
    v.throughLoss = 2.8;
    return v;
}

#endif // SUPPORT_CALIBRATIONHELPERS_H
