#include "touchstone.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

// Reads arbitrary text as a Touchstone file. The first byte picks the port
// count (a digit '1' to '9' reads naturally in the corpus), the rest is the
// file. The reader must either throw std::runtime_error or return a set in
// which every point holds N x N values at finite, ascending frequencies; a
// set it accepted must survive writing and reading back.

namespace {

bool sameNumber(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    if (std::isinf(a) || std::isinf(b)) {
        return a == b;
    }
    // 12 decimals in the file, then the nearest double
    return std::abs(a - b) <= 1e-12 + 1e-15 * std::abs(a);
}

void check(const Touchstone &t, unsigned int ports)
{
    if (t.ports() != ports) {
        abort();
    }
    double previous = -INFINITY;
    for (unsigned int i = 0; i < t.points(); i++) {
        const auto p = t.point(int(i));
        if (p.S.size() != size_t(ports) * ports || !std::isfinite(p.frequency) || p.frequency < previous) {
            abort();
        }
        previous = p.frequency;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1 << 20)) {
        return 0;
    }
    const unsigned int ports = data[0] >= '1' && data[0] <= '9' ? unsigned(data[0] - '0') : data[0] % 4 + 1;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::istringstream in(text);
    Touchstone t(ports);
    try {
        t = Touchstone::fromStream(in, ports);
    } catch (const std::runtime_error &) {
        return 0;
    }
    check(t, ports);

    std::ostringstream out;
    t.toStream(out, Touchstone::Unit::Hz, Touchstone::Format::RealImaginary);
    std::istringstream back(out.str());
    Touchstone again(ports);
    try {
        again = Touchstone::fromStream(back, ports);
    } catch (const std::runtime_error &) {
        abort(); // the reader must take what the writer wrote
    }
    check(again, ports);
    if (again.points() != t.points()) {
        abort();
    }
    for (unsigned int i = 0; i < t.points(); i++) {
        const auto a = t.point(int(i));
        const auto b = again.point(int(i));
        if (!sameNumber(a.frequency, b.frequency)) {
            abort();
        }
        for (size_t k = 0; k < a.S.size(); k++) {
            if (!sameNumber(a.S[k].real(), b.S[k].real()) || !sameNumber(a.S[k].imag(), b.S[k].imag())) {
                abort();
            }
        }
    }
    return 0;
}
