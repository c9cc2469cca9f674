#include "support/lineends.h"
#include "touchstone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

// Reads arbitrary text as a Touchstone file. The first byte picks the port
// count (a digit '1' to '9' reads naturally in the corpus), the rest is the
// file. The reader must either throw std::runtime_error or return a set in
// which every point holds N x N finite values at finite, ascending
// frequencies; a set it accepted must survive writing and reading back.
// Streamed and from memory it must come to the same, also when the text lies
// across the border of two pieces of the streamed read, and with CR or CR LF
// in place of every LF (the same set, or the same error in the same line). A
// 2-port set it accepted stays the same when a line of noise parameters follows.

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
        for (const auto &v : p.S) {
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
                abort();
            }
        }
        previous = p.frequency;
    }
}

// The set read, or the error's text.
struct Outcome
{
    bool read = false;
    Touchstone set{1};
    std::string error;
};

template <typename Read> Outcome outcome(Read read)
{
    Outcome o;
    try {
        o.set = read();
        o.read = true;
    } catch (const std::runtime_error &e) {
        o.error = e.what();
    }
    return o;
}

void checkSame(const Outcome &a, const Outcome &b)
{
    if (a.read != b.read || a.error != b.error) {
        abort();
    }
    if (!a.read) {
        return;
    }
    if (a.set.ports() != b.set.ports() || a.set.points() != b.set.points()) {
        abort();
    }
    for (unsigned int i = 0; i < a.set.points(); i++) {
        const auto p = a.set.point(int(i));
        const auto q = b.set.point(int(i));
        if (!sameNumber(p.frequency, q.frequency) || p.S.size() != q.S.size()) {
            abort();
        }
        for (size_t k = 0; k < p.S.size(); k++) {
            if (!sameNumber(p.S[k].real(), q.S[k].real()) || !sameNumber(p.S[k].imag(), q.S[k].imag())) {
                abort();
            }
        }
    }
}

// The stream is read in pieces of 64 KiB: a comment line in front moves the
// text across that border at a place that depends on the input.
std::string acrossPieces(const std::string &text)
{
    constexpr size_t piece = 1 << 16;
    const size_t into = (text.size() * 2654435761u) % std::min(text.size() + 1, piece - 2);
    std::string padded = "!" + std::string(piece - into - 2, 'c') + "\n";
    return padded + text;
}

Outcome streamed(const std::string &text, unsigned int ports)
{
    return outcome([&]() {
        std::istringstream in(text);
        return Touchstone::fromStream(in, ports);
    });
}

Outcome fromMemory(const std::string &text, unsigned int ports)
{
    return outcome([&]() { return Touchstone::fromText(text.data(), text.size(), ports); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1 << 20)) {
        return 0;
    }
    const unsigned int ports = data[0] >= '1' && data[0] <= '9' ? unsigned(data[0] - '0') : data[0] % 4 + 1;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const Outcome first = streamed(text, ports);
    checkSame(first, fromMemory(text, ports));
    const std::string padded = acrossPieces(text);
    checkSame(streamed(padded, ports), fromMemory(padded, ports));
    // a CR already in the text would make two line ends of one
    if (text.find('\r') == std::string::npos) {
        for (const char *lineEnd : {"\r", "\r\n"}) {
            const std::string other = withLineEnds(text, lineEnd);
            checkSame(first, streamed(other, ports));
            checkSame(first, fromMemory(other, ports));
            const std::string otherPadded = acrossPieces(other);
            checkSame(streamed(padded, ports), streamed(otherPadded, ports));
        }
    }
    if (!first.read) {
        return 0;
    }
    const Touchstone &t = first.set;
    check(t, ports);

    // A line of noise parameters below every point ends a 2-port file's
    // network data and changes nothing.
    if (ports == 2 && t.points() > 0 && t.minFreq() >= -1e290) {
        checkSame(first, streamed(text + "\n-1e290 1 0.5 0 0.5\n", ports));
    }

    std::ostringstream out;
    t.toStream(out, Touchstone::Unit::Hz, Touchstone::Format::RealImaginary);
    const Outcome back = streamed(out.str(), ports);
    if (!back.read) {
        abort(); // the reader must take what the writer wrote
    }
    check(back.set, ports);
    checkSame(first, back);
    return 0;
}
