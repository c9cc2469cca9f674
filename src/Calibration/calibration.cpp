/*
 * Collects measurements of calibration standards, derives error terms from them and uses these to
 * correct measured datapoints. Measurements arrive through addMeasurement or from a file;
 * buildErrorTerms checks that they share one frequency grid, computes a Point per frequency and
 * puts the set in force only after checkErrorTerms accepted it. correctMeasurement then looks up
 * or interpolates the terms for a datapoint's frequency. A file holds one section per measured
 * standard and ends with the type, which makes the reader build the terms again, so the kit must
 * be loaded before that line is reached.
 */
#include "calibration.h"

#include "regularfile.h"
#include "trace.h"
#include "unit.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <iterator>
#include <locale>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

using namespace std;

namespace {

// A file's point count decides nothing about memory: at most this many
// points are reserved ahead, the rest grow as they are read.
constexpr size_t maxReservedPoints = 8192;

// Every line that means something is a name of a few characters, and every
// value a number of a few digits: longer ones are refused without being read
// to their end, so that a huge line costs neither memory nor time.
constexpr size_t maxNameLine = 64;
constexpr size_t maxToken = 256;

// This and the three below are plain functions, so that a pointer to one can select the parameter
// to work on, as TermGroup and constructOnePortSOL do.
complex<double> S11(const Protocol::Datapoint &d)
{
    return complex<double>(d.real_S11, d.imag_S11);
}
complex<double> S21(const Protocol::Datapoint &d)
{
    return complex<double>(d.real_S21, d.imag_S21);
}
complex<double> S12(const Protocol::Datapoint &d)
{
    return complex<double>(d.real_S12, d.imag_S12);
}
complex<double> S22(const Protocol::Datapoint &d)
{
    return complex<double>(d.real_S22, d.imag_S22);
}

// The dot counts only behind the last slash: "/a/x.cal" becomes "/a/x", while "/a.b/x" stays
// whole.
QString baseName(const QString &filename)
{
    int slash = filename.lastIndexOf('/');
    int dot = filename.lastIndexOf('.');
    return dot > slash ? filename.left(dot) : filename;
}

std::string localPath(const QString &filename)
{
    return QFile::encodeName(filename).toStdString();
}

// Succeeds only if the whole token is a number in the range of T: "12x", "+5" and, for 16 bits,
// "70000" are refused. Unlike stream input, from_chars skips no white space and ignores the
// locale.
template <typename T> bool parseInteger(std::string_view t, T &value)
{
    if (t.size() > maxToken) {
        return false;
    }
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

// Also accepts "nan" and "inf", which from_chars reads as floats. Such a value is stored;
// checkErrorTerms refuses it later if the terms depend on it.
bool parseFloat(std::string_view t, float &value)
{
    if (t.size() > maxToken) {
        return false;
    }
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

// The table is built at the first call and kept, one for each T. Later calls return it whatever
// list and function they pass, so a given T must come with the same arguments each time.
template <typename T> const std::vector<std::pair<std::string, T>> &namesOf(std::vector<T> all, QString (*name)(T))
{
    static const std::vector<std::pair<std::string, T>> names = [&] {
        std::vector<std::pair<std::string, T>> n;
        for (auto candidate : all) {
            n.emplace_back(name(candidate).toStdString(), candidate);
        }
        return n;
    }();
    return names;
}

// Needs an exact match, case and spaces included, and leaves found alone when there is none.
template <typename T> bool named(const std::vector<std::pair<std::string, T>> &names, const std::string &line, T &found)
{
    for (const auto &n : names) {
        if (line == n.first) {
            found = n.second;
            return true;
        }
    }
    return false;
}

bool measurementNamed(const std::string &line, Calibration::Measurement &m)
{
    return named(namesOf(Calibration::Measurements(Calibration::Type::None), &Calibration::MeasurementToString), line,
                 m);
}

// "None" too: a calibration never applied is saved with it.
bool typeNamed(const std::string &line, Calibration::Type &t)
{
    auto types = Calibration::Types();
    types.push_back(Calibration::Type::None);
    return named(namesOf(types, &Calibration::TypeToString), line, t);
}

// An empty line counts as blank too, because all_of is true for an empty range.
bool blank(const std::string &line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

bool finite(complex<double> v)
{
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}

// The error terms of one port or direction, the standards they come from and
// the parameter those were measured in.
struct TermGroup
{
    // Pointers to members of Point, so that one loop can test the terms of any group.
    std::vector<complex<double> Calibration::Point::*> terms;
    // The correction divides by these: zero is as unusable as NaN.
    std::vector<complex<double> Calibration::Point::*> divisors;
    std::vector<Calibration::Measurement> standards;
    complex<double> (*parameter)(const Protocol::Datapoint &);
};

// A standard on a port that was not excited reads exactly 0: it holds no
// signal. A load or the isolation may well read 0: never taken for a dark port.
bool noSignal(const Protocol::Datapoint &d, complex<double> (*parameter)(const Protocol::Datapoint &),
              Calibration::Measurement m)
{
    const auto v = parameter(d);
    const bool matched = m == Calibration::Measurement::Port1Load || m == Calibration::Measurement::Port2Load ||
                         m == Calibration::Measurement::Isolation;
    // NaN or infinity counts as no signal even for a load or the isolation; only the test for zero
    // is waived there.
    return !finite(v) || (!matched && v == 0.0);
}

// Terms that are not finite would turn every corrected value into NaN; such
// a calibration is refused, naming the standards the bad terms come from.
void checkErrorTerms(const std::vector<Calibration::Point> &built, Calibration::Type type,
                     std::map<Calibration::Measurement, Calibration::MeasurementData> &measurements)
{
    using M = Calibration::Measurement;
    using P = Calibration::Point;
    // The order matters: the loop below knows the group of port 1 as index 0 and that of port 2 as
    // index 2.
    const TermGroup groups[] = {
        {{&P::fe00, &P::fe11, &P::fe10e01}, {&P::fe10e01}, {M::Port1Open, M::Port1Short, M::Port1Load}, S11},
        {{&P::fe22, &P::fe10e32}, {&P::fe10e32}, {M::Through}, S21},
        {{&P::re33, &P::re22, &P::re23e32}, {&P::re23e32}, {M::Port2Open, M::Port2Short, M::Port2Load}, S22},
        {{&P::re11, &P::re23e01}, {&P::re23e01}, {M::Through}, S12},
        {{&P::fe30, &P::re03}, {}, {M::Isolation}, S21},
    };
    // The groups the type computes; the others hold identity values.
    std::vector<const TermGroup *> computed;
    for (size_t k = 0; k < std::size(groups); k++) {
        const bool port1 = k == 0, port2 = k == 2;
        if (type == Calibration::Type::FullSOLT || (type == Calibration::Type::Port1SOL && port1) ||
            (type == Calibration::Type::Port2SOL && port2)) {
            computed.push_back(&groups[k]);
        }
    }
    // Point i was built from datapoint i of each standard, so the same index leads from a bad term
    // back to its measurement.
    for (size_t i = 0; i < built.size(); i++) {
        const P &p = built[i];
        for (const TermGroup *group : computed) {
            const TermGroup &g = *group;
            bool usable = true;
            for (auto t : g.terms) {
                usable = usable && finite(p.*t);
            }
            // These are the terms that correctMeasurement divides by.
            for (auto t : g.divisors) {
                usable = usable && p.*t != 0.0;
            }
            // A standard without signal gives terms that are finite but wrong
            // where the isolation stands in for it.
            QStringList dark, all;
            for (auto m : g.standards) {
                const auto &points = measurements[m].datapoints;
                const QString name = "\"" + Calibration::MeasurementToString(m) + "\"";
                all << name;
                // The size is tested because the isolation is optional and may hold fewer points
                // than the standards, or none.
                if (i < points.size() && noSignal(points[i], g.parameter, m)) {
                    dark << name;
                }
            }
            if (usable && dark.isEmpty()) {
                continue;
            }
            const QString where = Unit::ToString(p.frequency, "Hz", " kMG", 6);
            // Names the dark standards if there are any, otherwise the whole group, as the terms
            // alone do not show which of its measurements is at fault.
            const QStringList &named = dark.isEmpty() ? all : dark;
            // Moves the "s" from the noun to the verb: "measurement gives" for one, "measurements
            // give" for several.
            const bool one = named.size() == 1;
            const QString names = named.join(one ? QString() : QString(", "));
            QString text = dark.isEmpty()
                               ? QString("The calibration cannot be computed: at %1 the %2 measurement%3 give%4 error "
                                         "terms that are not finite.")
                                     .arg(where, names, one ? "" : "s", one ? "s" : "")
                               : QString("The calibration cannot be computed: at %1 the %2 measurement%3 hold%4 no "
                                         "signal (was the port excited?).")
                                     .arg(where, names, one ? "" : "s", one ? "s" : "");
            text += one ? " Measure it again." : " Measure them again.";
            // Stops at the first bad point, so the message names one frequency even if many are
            // affected.
            throw runtime_error(text.toStdString());
        }
    }
}

// Cuts long text for a message: 41 characters come out as the first 40 and "...".
std::string shown(std::string_view t)
{
    return std::string(t.size() > 40 ? t.substr(0, 40) : t) + (t.size() > 40 ? "..." : "");
}

// Control characters of a binary file, made visible in a message.
std::string printable(std::string text)
{
    // Where char is signed, the bytes of UTF-8 letters are negative; without the test for c >= 0
    // they would be replaced as well.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return (c >= 0 && c < ' ') || c == 0x7f; }, '?');
    return text;
}

// Reads lines and values straight from the stream's buffer, building no
// string per value and never reading on past what decides a line or a value,
// so that any file costs time in proportion to what is read of it. A read
// error of the file beneath comes out as std::ios_base::failure.
class TextReader
{
public:
    // The reader keeps no position of its own, only the stream's buffer does. Two readers on one
    // stream can therefore take turns, as readFrom and readMeasurement do. A stream without a
    // buffer reads as an empty file.
    explicit TextReader(std::istream &in) : buffer(in.rdbuf()) {}

    // The next line without its line feed; false at the end of the file. Of
    // a line longer than `limit` only that much is read: `tooLong`.
    bool line(std::string &text, size_t limit, bool &tooLong)
    {
        text.clear();
        tooLong = false;
        auto c = get();
        if (c == eof) {
            return false;
        }
        while (c != eof && c != '\n') {
            // Tested before adding, so a line of exactly limit characters still passes and the
            // next character makes it too long. The stream then stands in the middle of the line.
            if (text.size() == limit) {
                tooLong = true;
                return true;
            }
            text.push_back(char(c));
            c = next();
        }
        if (c == '\n') {
            // Steps over the line feed, so the next call starts on the next line. A last line
            // without one is returned all the same.
            next();
        }
        return true;
    }

    // The next value separated by white space, line breaks included; empty
    // at the end of the file. At most maxToken + 1 characters are read of it,
    // enough to refuse a longer one. `atEnd`: the file ends right after it.
    std::string_view token(bool &atEnd)
    {
        auto c = get();
        while (c != eof && space(c)) {
            c = next();
        }
        size_t n = 0;
        // The array has one place more than maxToken, so a token that is too long arrives with 257
        // characters and the parsers refuse it by its size.
        while (c != eof && !space(c) && n < value.size()) {
            value[n++] = char(c);
            c = next();
        }
        atEnd = c == eof;
        // The view points into this reader's array and holds only until the next call of token.
        return std::string_view(value.data(), n);
    }

private:
    using Traits = std::istream::traits_type;
    static constexpr int eof = -1;
    static bool space(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
    // Looks at the current character without consuming it; next() consumes it and looks at the one
    // after.
    int get() { return buffer ? toInt(buffer->sgetc()) : eof; }
    int next() { return buffer ? toInt(buffer->snextc()) : eof; }
    static int toInt(Traits::int_type c)
    {
        // Going through unsigned char keeps a byte of 0xFF at 255, apart from the -1 used for the
        // end.
        return Traits::eq_int_type(c, Traits::eof()) ? eof : static_cast<unsigned char>(Traits::to_char_type(c));
    }

    std::streambuf *buffer;
    std::array<char, maxToken + 1> value;
};

} // namespace

// Creates an empty store for each standard. addMeasurement and clearMeasurement only look stores
// up, so a standard missing here could not be recorded.
Calibration::Calibration() : type(Type::None), minFreq(0), maxFreq(0)
{
    for (auto m : Measurements(Type::None)) {
        measurements[m] = MeasurementData();
    }
}

void Calibration::clearMeasurement(Calibration::Measurement type)
{
    auto it = measurements.find(type);
    if (it != measurements.end()) {
        it->second.datapoints.clear();
        it->second.timestamp = QDateTime();
    }
}

// Error terms already built are kept: the calibration in force goes on correcting until
// resetErrorTerms or a new build.
void Calibration::clearMeasurements()
{
    for (auto &m : measurements) {
        m.second.datapoints.clear();
    }
}

// Points are kept in the order of arrival. They have to come in ascending frequency, because the
// first and last are taken as the limits of the span and the terms built from them are searched by
// bisection.
void Calibration::addMeasurement(Calibration::Measurement type, Protocol::Datapoint &d)
{
    auto it = measurements.find(type);
    if (it != measurements.end()) {
        it->second.datapoints.push_back(d);
        it->second.timestamp = QDateTime::currentDateTime();
    }
}

// The isolation is not asked for, since construct12TermPoints can do without it. A positive answer
// also updates minFreq and maxFreq through SanityCheckSamples.
bool Calibration::calculationPossible(Calibration::Type type)
{
    std::vector<Measurement> required;
    switch (type) {
    case Type::Port1SOL:
        required = {Measurement::Port1Open, Measurement::Port1Short, Measurement::Port1Load};
        break;
    case Type::Port2SOL:
        required = {Measurement::Port2Open, Measurement::Port2Short, Measurement::Port2Load};
        break;
    case Type::FullSOLT:
        required = {Measurement::Port1Open,  Measurement::Port1Short, Measurement::Port1Load, Measurement::Port2Open,
                    Measurement::Port2Short, Measurement::Port2Load,  Measurement::Through};
        break;
    default:
        return false;
    }
    return SanityCheckSamples(required);
}

// True if each listed standard has points and all have the same frequencies at the same indices;
// the first one serves as the reference. Only then are minFreq and maxFreq set to its ends, and on
// failure they keep their values. An empty list gives false.
bool Calibration::SanityCheckSamples(std::vector<Calibration::Measurement> &requiredMeasurements)
{
    const std::vector<Protocol::Datapoint> *reference = nullptr;
    for (auto m : requiredMeasurements) {
        const auto &points = measurements[m].datapoints;
        if (points.empty()) {
            return false;
        }
        if (!reference) {
            reference = &points;
            continue;
        }
        if (points.size() != reference->size()) {
            return false;
        }
        for (size_t i = 0; i < points.size(); i++) {
            if (points[i].frequency != (*reference)[i].frequency) {
                return false;
            }
        }
    }
    if (!reference) {
        return false;
    }
    minFreq = static_cast<double>(reference->front().frequency);
    maxFreq = static_cast<double>(reference->back().frequency);
    return true;
}

// Solves the one-port model measured = directivity + tracking * G / (1 - match * G) for its three
// unknowns, given three standards with known reflection G. Mind the order: measured values come as
// short, open, load, but actual ones as open, short, load. With ideal standards 1, -1 and 0 and
// readings of 0.9 for the open, -0.7 for the short and 0.1 for the load, the directivity is 0.1,
// the match 0 and the tracking 0.8.
void Calibration::computeSOL(complex<double> s_m, complex<double> o_m, complex<double> l_m,
                             complex<double> &directivity, complex<double> &match, complex<double> &tracking,
                             complex<double> o_c, complex<double> s_c, complex<double> l_c)
{
    // Becomes zero if, for instance, open and short read the same against an ideal load. The terms
    // are then not finite, which checkErrorTerms reports.
    auto denom = l_c * o_c * (o_m - l_m) + l_c * s_c * (l_m - s_m) + o_c * s_c * (s_m - o_m);
    directivity =
        (l_c * o_m * (s_m * (o_c - s_c) + l_m * s_c) - l_c * o_c * l_m * s_m + o_c * l_m * s_c * (s_m - o_m)) / denom;
    match = (l_c * (o_m - s_m) + o_c * (s_m - l_m) + s_c * (l_m - o_m)) / denom;
    // Multiplied out, the model is linear in directivity, match and this product, delta =
    // directivity * match - tracking; the tracking follows from it on the next line.
    auto delta = (l_c * l_m * (o_m - s_m) + o_c * o_m * (s_m - l_m) + s_c * s_m * (l_m - o_m)) / denom;
    tracking = directivity * match - delta;
}

// The model of computeSOL solved for G: with the terms 0.1, 0 and 0.8 a reading of 0.9 gives 0.8 /
// 0.8 = 1, the ideal open.
complex<double> Calibration::correctSOL(complex<double> measured, complex<double> directivity, complex<double> match,
                                        complex<double> tracking)
{
    return (measured - directivity) / (measured * match - directivity * match + tracking);
}

std::vector<Calibration::Point> Calibration::constructPort1SOL()
{
    return constructOnePortSOL(1);
}

std::vector<Calibration::Point> Calibration::constructPort2SOL()
{
    return constructOnePortSOL(2);
}

std::vector<Calibration::Point> Calibration::constructOnePortSOL(int port)
{
    const bool first = port == 1;
    // The stores are fetched by index below, so the order open, short, load must stay.
    std::vector<Measurement> required =
        first ? std::vector<Measurement>{Measurement::Port1Open, Measurement::Port1Short, Measurement::Port1Load}
              : std::vector<Measurement>{Measurement::Port2Open, Measurement::Port2Short, Measurement::Port2Load};
    if (!SanityCheckSamples(required)) {
        throw runtime_error("Missing/wrong calibration measurement");
    }
    const auto &open = measurements[required[0]].datapoints;
    const auto &shrt = measurements[required[1]].datapoints;
    const auto &load = measurements[required[2]].datapoints;
    auto reflection = first ? S11 : S22;
    std::vector<Point> result;
    result.reserve(open.size());
    for (size_t i = 0; i < open.size(); i++) {
        Point p;
        p.frequency = static_cast<double>(open[i].frequency);
        // The terms of the other port and of transmission stay ideal.
        p.fe00 = p.fe11 = p.fe22 = p.fe30 = p.re33 = p.re22 = p.re03 = p.re11 = 0.0;
        // With tracking 1 and the other terms 0, the reflection of the port that is not calibrated
        // passes through correctMeasurement unchanged.
        p.fe10e01 = p.fe10e32 = p.re23e32 = p.re23e01 = 1.0;
        auto actual = kit.toReflection(p.frequency);
        // These are references into p, so computeSOL writes its results straight into the point.
        auto &directivity = first ? p.fe00 : p.re33;
        auto &match = first ? p.fe11 : p.re22;
        auto &tracking = first ? p.fe10e01 : p.re23e32;
        computeSOL(reflection(shrt[i]), reflection(open[i]), reflection(load[i]), directivity, match, tracking,
                   actual.Open, actual.Short, actual.Load);
        result.push_back(p);
    }
    return result;
}

// Computes both directions from the same standards. In each direction the reflection terms must
// come first, because the through is evaluated with them, and the load match must precede the
// transmission tracking that uses it.
std::vector<Calibration::Point> Calibration::construct12TermPoints()
{
    std::vector<Measurement> required = {Measurement::Port1Open, Measurement::Port1Short, Measurement::Port1Load,
                                         Measurement::Port2Open, Measurement::Port2Short, Measurement::Port2Load,
                                         Measurement::Through};
    if (!SanityCheckSamples(required)) {
        throw runtime_error("Missing/wrong calibration measurement");
    }
    // The isolation counts only when it was taken on the same frequencies.
    required.push_back(Measurement::Isolation);
    // Here a failed check is no error. minFreq and maxFreq keep the values of the first check, and
    // the isolation counts as zero.
    bool isolation_measured = SanityCheckSamples(required);

    const auto &open1 = measurements[Measurement::Port1Open].datapoints;
    const auto &short1 = measurements[Measurement::Port1Short].datapoints;
    const auto &load1 = measurements[Measurement::Port1Load].datapoints;
    const auto &open2 = measurements[Measurement::Port2Open].datapoints;
    const auto &short2 = measurements[Measurement::Port2Short].datapoints;
    const auto &load2 = measurements[Measurement::Port2Load].datapoints;
    const auto &through = measurements[Measurement::Through].datapoints;
    const auto &isolation = measurements[Measurement::Isolation].datapoints;

    std::vector<Point> result;
    result.reserve(open1.size());
    for (size_t i = 0; i < open1.size(); i++) {
        Point p;
        p.frequency = static_cast<double>(open1[i].frequency);
        auto actual = kit.toReflection(p.frequency);
        auto T11 = actual.ThroughS11, T12 = actual.ThroughS12, T21 = actual.ThroughS21, T22 = actual.ThroughS22;

        complex<double> S21_isolation = isolation_measured ? S21(isolation[i]) : 0.0;
        complex<double> S12_isolation = isolation_measured ? S12(isolation[i]) : 0.0;
        auto S11_through = S11(through[i]), S21_through = S21(through[i]);
        auto S12_through = S12(through[i]), S22_through = S22(through[i]);

        computeSOL(S11(short1[i]), S11(open1[i]), S11(load1[i]), p.fe00, p.fe11, p.fe10e01, actual.Open, actual.Short,
                   actual.Load);
        p.fe30 = S21_isolation;
        // Determinant of the through's own S-matrix; an ideal through, with 0 for reflection and 1
        // for transmission, gives -1.
        auto deltaS = T11 * T22 - T21 * T12;
        // Load match of port 2 as port 1 sees it through the through standard. For an ideal
        // through this reduces to (S11_through - fe00) / ((S11_through - fe00) * fe11 + fe10e01):
        // a reading of 0.18 with fe00 = 0.1, fe11 = 0 and fe10e01 = 0.8 gives 0.08 / 0.8 = 0.1.
        p.fe22 = ((S11_through - p.fe00) * (1.0 - p.fe11 * T11) - T11 * p.fe10e01) /
                 ((S11_through - p.fe00) * (T22 - p.fe11 * deltaS) - deltaS * p.fe10e01);
        // Removes the leakage and undoes the reflections between the two matches; for an ideal
        // through the factor is 1 - fe11 * fe22. A kit whose T21 is 0 gives a term that is not
        // finite, and checkErrorTerms refuses it.
        p.fe10e32 = (S21_through - p.fe30) * (1.0 - p.fe11 * T11 - p.fe22 * T22 + p.fe11 * p.fe22 * deltaS) / T21;

        computeSOL(S22(short2[i]), S22(open2[i]), S22(load2[i]), p.re33, p.re22, p.re23e32, actual.Open, actual.Short,
                   actual.Load);
        p.re03 = S12_isolation;
        // The same as for fe22 with the ports exchanged, so T11 and T22 change places.
        p.re11 = ((S22_through - p.re33) * (1.0 - p.re22 * T22) - T22 * p.re23e32) /
                 ((S22_through - p.re33) * (T11 - p.re22 * deltaS) - deltaS * p.re23e32);
        p.re23e01 = (S12_through - p.re03) * (1.0 - p.re11 * T11 - p.re22 * T22 + p.re11 * p.re22 * deltaS) / T12;
        result.push_back(p);
    }
    return result;
}

// False means that the measurements are incomplete or that the kit does not cover the span; only
// the second adds a notice. Error terms that cannot be used are thrown as runtime_error. In all
// these cases the previous type and points remain in force.
bool Calibration::buildErrorTerms(Calibration::Type type, Notices &notices)
{
    // Has to come first: it also sets the minFreq and maxFreq that the kit's range is compared
    // with.
    if (!calculationPossible(type)) {
        return false;
    }
    if (kit.minFreq() > minFreq || maxFreq > kit.maxFreq()) {
        notices.push_back({Notice::Level::Critical, "Unable to perform calibration",
                           "The calibration kit does not support the complete span. Please choose a different "
                           "calibration kit or a narrower span."});
        return false;
    }
    // Built aside, so that a failing kit leaves the terms in force intact.
    std::vector<Point> built;
    switch (type) {
    case Type::Port1SOL:
        built = constructPort1SOL();
        break;
    case Type::Port2SOL:
        built = constructPort2SOL();
        break;
    case Type::FullSOLT:
        built = construct12TermPoints();
        break;
    default:
        return false;
    }
    // May throw, so it stands before the two assignments that put the new terms in force.
    checkErrorTerms(built, type, measurements);
    points = std::move(built);
    this->type = type;
    return true;
}

// The measurements stay, so the terms can be built again from them.
void Calibration::resetErrorTerms()
{
    type = Type::None;
    points.clear();
}

// Replaces the four measured parameters with corrected ones, in place. All four are needed
// together, as each corrected value depends on more than one of them. Without a calibration the
// datapoint is left as it is.
void Calibration::correctMeasurement(Protocol::Datapoint &d)
{
    if (type == Type::None) {
        return;
    }
    const Point p = getCalibrationPoint(d);
    // The raw values are read before the results are declared, since the local S11 to S22 below
    // hide the functions of the same names.
    const auto S11m = S11(d), S21m = S21(d), S12m = S12(d), S22m = S22(d);

    // These four take the offset from each raw value and divide by its tracking; checkErrorTerms
    // made sure that no divisor is zero.
    const auto a = (S11m - p.fe00) / p.fe10e01;
    const auto b = (S21m - p.fe30) / p.fe10e32;
    const auto c = (S12m - p.re03) / p.re23e01;
    const auto e = (S22m - p.re33) / p.re23e32;

    // Common denominator of the 12-term solution. With identity terms it is 1, and each result
    // equals its raw value.
    const auto denom = (1.0 + a * p.fe11) * (1.0 + e * p.re22) - b * c * p.fe22 * p.re11;
    const auto S11 = (a * (1.0 + e * p.re22) - p.fe22 * b * c) / denom;
    const auto S21 = b * (1.0 + e * (p.re22 - p.fe22)) / denom;
    const auto S22 = (e * (1.0 + a * p.fe11) - p.re11 * b * c) / denom;
    const auto S12 = c * (1.0 + a * (p.fe11 - p.re11)) / denom;

    d.real_S11 = static_cast<float>(S11.real());
    d.imag_S11 = static_cast<float>(S11.imag());
    d.real_S21 = static_cast<float>(S21.real());
    d.imag_S21 = static_cast<float>(S21.imag());
    d.real_S12 = static_cast<float>(S12.real());
    d.imag_S12 = static_cast<float>(S12.imag());
    d.real_S22 = static_cast<float>(S22.real());
    d.imag_S22 = static_cast<float>(S22.imag());
}

// Outside the calibrated range the terms of the nearest end are used as they are, without
// extrapolating a slope. In between they are interpolated linearly.
Calibration::Point Calibration::getCalibrationPoint(Protocol::Datapoint &d)
{
    if (points.empty()) {
        throw runtime_error("No calibration points available");
    }
    const double f = static_cast<double>(d.frequency);
    if (points.front().frequency >= f) {
        return points.front();
    }
    if (points.back().frequency <= f) {
        return points.back();
    }
    // The two returns above leave f strictly between the ends, so this finds neither the beginning
    // nor the end, and the neighbour below exists.
    auto high = std::lower_bound(points.begin(), points.end(), f,
                                 [](const Point &p, double freq) { return p.frequency < freq; });
    if (high->frequency == f) {
        return *high;
    }
    auto low = std::prev(high);
    // Share of the upper neighbour: at 1.25 MHz between points at 1 and 2 MHz alpha is 0.25, so
    // the lower point counts 0.75.
    const double alpha = (f - low->frequency) / (high->frequency - low->frequency);
    // Works on real and imaginary parts, not on magnitude and phase.
    auto lerp = [alpha](complex<double> l, complex<double> h) { return l * (1 - alpha) + h * alpha; };
    // Each term is copied by name, so one added to Point needs a line here too.
    Point ret;
    ret.frequency = f;
    ret.fe00 = lerp(low->fe00, high->fe00);
    ret.fe11 = lerp(low->fe11, high->fe11);
    ret.fe10e01 = lerp(low->fe10e01, high->fe10e01);
    ret.fe10e32 = lerp(low->fe10e32, high->fe10e32);
    ret.fe22 = lerp(low->fe22, high->fe22);
    ret.fe30 = lerp(low->fe30, high->fe30);
    ret.re33 = lerp(low->re33, high->re33);
    ret.re11 = lerp(low->re11, high->re11);
    ret.re23e32 = lerp(low->re23e32, high->re23e32);
    ret.re23e01 = lerp(low->re23e01, high->re23e01);
    ret.re22 = lerp(low->re22, high->re22);
    ret.re03 = lerp(low->re03, high->re03);
    return ret;
}

// Tells how well the error terms in force fit a planned sweep. The cases are tested from worst to
// best: no terms, a sweep beyond the calibrated range, a point without a calibrated neighbour,
// then a fit.
Calibration::InterpolationType Calibration::getInterpolation(Protocol::SweepSettings settings)
{
    if (points.empty()) {
        return InterpolationType::NoCalibration;
    }
    // Compared without tolerance, so a sweep that begins one hertz below the first calibrated
    // point already extrapolates.
    if (points.front().frequency > static_cast<double>(settings.f_start) ||
        static_cast<double>(settings.f_stop) > points.back().frequency) {
        return InterpolationType::Extrapolate;
    }
    // A frequency counts as calibrated if a point lies less than 100 Hz away. lower_bound finds
    // the first point at or above it, so the one just below must be tried as well: for 1000050 Hz
    // and a point at 1000000 Hz, only that second test succeeds.
    auto calibrated = [this](uint64_t freq) {
        const double f = static_cast<double>(freq);
        auto it = std::lower_bound(points.begin(), points.end(), f,
                                   [](const Point &p, double fr) { return p.frequency < fr; });
        if (it != points.end() && std::abs(it->frequency - f) < 100) {
            return true;
        }
        return it != points.begin() && std::abs(std::prev(it)->frequency - f) < 100;
    };
    if (settings.f_stop >= settings.f_start) {
        const uint64_t span = settings.f_stop - settings.f_start;
        if (settings.points >= 2) {
            // Point k sits at f_start + floor(k * span / (points - 1)); split
            // the span so that no product overflows 64 bits.
            const uint64_t intervals = settings.points - 1u;
            // For a span of 10 and 4 points there are 3 intervals, the quotient is 3 and the
            // remainder 1: point 2 lies at 6 + 2 / 3 = 6, and point 3 at 9 + 1 = 10, exactly on
            // f_stop.
            const uint64_t quotient = span / intervals, remainder = span % intervals;
            for (uint64_t k = 0; k <= intervals; k++) {
                if (!calibrated(settings.f_start + k * quotient + k * remainder / intervals)) {
                    return InterpolationType::Interpolate;
                }
            }
        } else if (!calibrated(settings.f_start) || (span > 0 && !calibrated(settings.f_stop))) {
            // With fewer than two points there is no grid to walk, so only the ends of the span
            // are tested.
            return InterpolationType::Interpolate;
        }
    }
    // Here the ends must match to the hertz. If they do not, the sweep merely lies within the
    // calibrated range, and the result is Exact.
    if (points.front().frequency == static_cast<double>(settings.f_start) &&
        points.back().frequency == static_cast<double>(settings.f_stop)) {
        return InterpolationType::Unchanged;
    }
    return InterpolationType::Exact;
}

// Makes one trace for each of the twelve terms and fills it with that term over frequency. Each
// call allocates new traces and nothing here deletes them, so the caller has to take them over.
// Without error terms the traces are returned empty.
std::vector<Trace *> Calibration::getErrorTermTraces()
{
    struct TermTrace
    {
        const char *name;
        complex<double> Point::*term;
        bool reflection;
    };
    static const TermTrace terms[] = {
        {"e00", &Point::fe00, true},        {"F_e11", &Point::fe11, true}, {"e10e01", &Point::fe10e01, false},
        {"e10e32", &Point::fe10e32, false}, {"F_e22", &Point::fe22, true}, {"e30", &Point::fe30, false},
        {"e33", &Point::re33, true},        {"R_e11", &Point::re11, true}, {"e23e32", &Point::re23e32, false},
        {"e23e01", &Point::re23e01, false}, {"R_e22", &Point::re22, true}, {"e03", &Point::re03, false},
    };
    std::vector<Trace *> traces;
    for (const auto &t : terms) {
        auto trace = new Trace(t.name, Qt::red);
        trace->setCalibration(true);
        trace->setReflection(t.reflection);
        traces.push_back(trace);
    }
    for (const auto &p : points) {
        // Traces were created in the order of the table, so one index serves both.
        for (size_t i = 0; i < traces.size(); i++) {
            Trace::Data d;
            d.frequency = p.frequency;
            d.S = p.*(terms[i].term);
            traces[i]->addData(d);
        }
    }
    return traces;
}

// The names given here are for display and differ in case from those of MeasurementToString, which
// files use.
Calibration::MeasurementInfo Calibration::getMeasurementInfo(Calibration::Measurement m)
{
    MeasurementInfo info;
    switch (m) {
    case Measurement::Port1Open:
        info.name = "Port 1 open";
        info.prerequisites = "Open standard connected to port 1, port 2 open";
        break;
    case Measurement::Port1Short:
        info.name = "Port 1 short";
        info.prerequisites = "Short standard connected to port 1, port 2 open";
        break;
    case Measurement::Port1Load:
        info.name = "Port 1 load";
        info.prerequisites = "Load standard connected to port 1, port 2 open";
        break;
    case Measurement::Port2Open:
        info.name = "Port 2 open";
        info.prerequisites = "Port 1 open, open standard connected to port 2";
        break;
    case Measurement::Port2Short:
        info.name = "Port 2 short";
        info.prerequisites = "Port 1 open, short standard connected to port 2";
        break;
    case Measurement::Port2Load:
        info.name = "Port 2 load";
        info.prerequisites = "Port 1 open, load standard connected to port 2";
        break;
    case Measurement::Isolation:
        info.name = "Isolation";
        info.prerequisites = "Both ports terminated into 50 ohm";
        break;
    case Measurement::Through:
        info.name = "Through";
        info.prerequisites = "Port 1 connected to port 2 via through standard";
        break;
    }
    // Only the eight standards have a store; anything else reads as empty.
    static const MeasurementData none;
    auto it = measurements.find(m);
    const auto &data = it != measurements.end() ? it->second : none;
    info.points = static_cast<unsigned int>(data.datapoints.size());
    // Takes the first and last point as the limits, which relies on ascending order; without
    // points both limits are 0.
    info.fmin = data.datapoints.empty() ? 0.0 : static_cast<double>(data.datapoints.front().frequency);
    info.fmax = data.datapoints.empty() ? 0.0 : static_cast<double>(data.datapoints.back().frequency);
    info.timestamp = data.timestamp;
    return info;
}

// These texts are also the section names in calibration files: changing one makes existing files
// unreadable. "Unknown" is not in the table that measurementNamed searches.
QString Calibration::MeasurementToString(Calibration::Measurement m)
{
    switch (m) {
    case Measurement::Port1Open:
        return "Port 1 Open";
    case Measurement::Port1Short:
        return "Port 1 Short";
    case Measurement::Port1Load:
        return "Port 1 Load";
    case Measurement::Port2Open:
        return "Port 2 Open";
    case Measurement::Port2Short:
        return "Port 2 Short";
    case Measurement::Port2Load:
        return "Port 2 Load";
    case Measurement::Isolation:
        return "Isolation";
    case Measurement::Through:
        return "Through";
    }
    return "Unknown";
}

// Written as the last line of a calibration file and looked up again by typeNamed, so these texts
// are part of the format too.
QString Calibration::TypeToString(Calibration::Type t)
{
    switch (t) {
    case Type::Port1SOL:
        return "Port 1";
    case Type::Port2SOL:
        return "Port 2";
    case Type::FullSOLT:
        return "SOLT";
    default:
        return "None";
    }
}

// Leaves out None; typeNamed adds it for reading.
const std::vector<Calibration::Type> Calibration::Types()
{
    return {Type::Port1SOL, Type::Port2SOL, Type::FullSOLT};
}

// None stands for all eight standards here, not for an empty list; the constructor and
// measurementNamed depend on that. The isolation is listed for FullSOLT although the calculation
// works without it.
const std::vector<Calibration::Measurement> Calibration::Measurements(Calibration::Type type)
{
    switch (type) {
    case Type::Port1SOL:
        return {Measurement::Port1Short, Measurement::Port1Open, Measurement::Port1Load};
    case Type::Port2SOL:
        return {Measurement::Port2Short, Measurement::Port2Open, Measurement::Port2Load};
    case Type::FullSOLT:
    case Type::None:
        return {Measurement::Port1Short, Measurement::Port1Open, Measurement::Port1Load, Measurement::Port2Short,
                Measurement::Port2Open,  Measurement::Port2Load, Measurement::Through,   Measurement::Isolation};
    }
    return {};
}

// Writes a section for each standard that has points: its name, the timestamp in seconds, the
// point count and one line per point. The type comes last because the reader builds the error
// terms as soon as it meets it and needs the measurements by then. The terms themselves and the
// kit are not written.
std::ostream &operator<<(std::ostream &stream, const Calibration &c)
{
    // Formatted aside in the C locale with the stream defaults: general
    // notation, 6 significant digits.
    std::ostringstream os;
    // Without this a global locale could put a decimal comma or digit grouping into the numbers,
    // and the parser would refuse them.
    os.imbue(std::locale::classic());

    for (const auto &m : c.measurements) {
        const auto &data = m.second;
        if (data.datapoints.empty()) {
            continue;
        }
        // An unset time is written as 0, which the reader accepts.
        const qint64 seconds = data.timestamp.isValid() ? data.timestamp.toSecsSinceEpoch() : 0;
        os << Calibration::MeasurementToString(m.first).toStdString() << "\n"
           << seconds << "\n"
           << data.datapoints.size() << "\n";
        for (const auto &d : data.datapoints) {
            // The imaginary part comes before the real one, and readMeasurement expects just this
            // order. Six digits shorten a float: 0.123456789 is written as 0.123457.
            os << d.pointNum << " " << d.frequency << " " << d.imag_S11 << " " << d.real_S11 << " " << d.imag_S21 << " "
               << d.real_S21 << " " << d.imag_S12 << " " << d.real_S12 << " " << d.imag_S22 << " " << d.real_S22
               << "\n";
        }
    }
    os << Calibration::TypeToString(c.type).toStdString() << "\n";
    stream << os.str();
    return stream;
}

std::istream &operator>>(std::istream &in, Calibration &c)
{
    // Everything is read into a copy first: a bad file leaves c untouched.
    Calibration loaded(c);
    // Needed for the call only: notices are dropped with it, so a caller who wants them uses
    // readFiles. The terms are built with the kit that c already holds.
    Calibration::Notices notices;
    loaded.readFrom(in, notices);
    c = std::move(loaded);
    return in;
}

// Changes this object while it reads and may throw halfway, so the callers run it on a copy. Each
// line must be a measurement name, which starts a section, a type name, which builds the error
// terms, or blank.
void Calibration::readFrom(std::istream &in, Notices &notices)
{
    TextReader reader(in);
    bool calibrationContent = false;
    std::string line;
    bool tooLong = false;
    try {
        while (reader.line(line, maxNameLine, tooLong)) {
            // Accepts files with CR LF line ends; the line reader removes only the line feed.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            Measurement m;
            Type t = Type::None;
            if (!tooLong && measurementNamed(line, m)) {
                // Consumes the section up to its last value, leaving the end of that line in the
                // stream. The loop then meets it as a blank line.
                readMeasurement(in, m, line);
            } else if (!tooLong && typeNamed(line, t)) {
                // "None" builds nothing: the type in force stays.
                if (t != Type::None) {
                    if (!calculationPossible(t)) {
                        // buildErrorTerms would only return false for missing measurements; the
                        // test in front of it turns that into an error for the user.
                        throw runtime_error("Incomplete calibration data, the requested \"" + line +
                                            "\"-Calibration could not be performed.");
                    }
                    // A kit that does not cover the span leaves the previous type, with a notice.
                    buildErrorTerms(t, notices);
                }
            } else if (!tooLong && blank(line)) {
                // Such as the rest of a section's last datapoint line.
                continue;
            } else {
                // This program writes nothing else: the rest of a file of
                // another kind is not read.
                throw runtime_error("This is not a calibration file: \"" + printable(shown(line)) +
                                    "\" is neither the name of a measurement nor a calibration type.");
            }
            // Blank lines skip this through the continue above, so a file of nothing but blank
            // lines is still reported as no calibration. A lone "None" is enough to count.
            calibrationContent = true;
        }
    } catch (const std::ios_base::failure &) {
        throw runtime_error("Reading the calibration file failed.");
    }
    if (!calibrationContent) {
        throw runtime_error("This is not a calibration file: it holds no measurement and no calibration type.");
    }
}

// Reads one section: timestamp, point count and ten values per point. Any white space separates
// the values, so line breaks within a section carry no meaning. If anything is wrong, the section
// is emptied and runtime_error thrown.
void Calibration::readMeasurement(std::istream &in, Calibration::Measurement m, const std::string &line)
{
    TextReader reader(in);
    // Does not return, so the code after a call can rely on what was checked.
    auto fail = [&](const std::string &why) {
        clearMeasurement(m);
        throw runtime_error("Failed to parse measurement \"" + line + "\", aborting calibration data import. " + why);
    };
    bool atEnd = false;
    auto token = [&](const char *missing) {
        const auto t = reader.token(atEnd);
        if (t.empty()) {
            fail(missing);
        }
        return t;
    };

    // The section replaces what was stored for this standard, and if a file repeats one, the last
    // counts.
    clearMeasurement(m);
    auto t = token("The file ends before its timestamp.");
    uint32_t seconds;
    if (!parseInteger(t, seconds)) {
        fail("The timestamp \"" + shown(t) + "\" is not a whole number of seconds from 0 to 4294967295.");
    }
    t = token("The file ends before its point count.");
    uint32_t count;
    if (!parseInteger(t, count)) {
        fail("The point count \"" + shown(t) + "\" is not a whole number from 0 to 4294967295.");
    }
    auto &data = measurements[m];
    data.timestamp = QDateTime::fromSecsSinceEpoch(seconds);
    // A file claiming 4294967295 points gets space for 8192 at first; if it then ends early,
    // reading fails without the memory ever having been taken.
    data.datapoints.reserve(std::min<size_t>(count, maxReservedPoints));

    static const char *const valueNames[] = {"imaginary part of S11", "real part of S11",      "imaginary part of S21",
                                             "real part of S21",      "imaginary part of S12", "real part of S12",
                                             "imaginary part of S22", "real part of S22"};
    // The texts are built only for a failure: a point costs its parsing.
    uint32_t i = 0;
    // Captures i by reference and counts from 1 for the user: with i = 0 and 201 points it gives
    // "1 of 201".
    auto point = [&] { return std::to_string(i + 1) + " of " + std::to_string(count); };
    auto where = [&] { return "Point " + point(); };
    auto value = [&]() {
        const auto v = reader.token(atEnd);
        if (v.empty()) {
            fail("The file ends within point " + point() + ".");
        }
        return v;
    };
    for (; i < count; i++) {
        Protocol::Datapoint d{};
        t = value();
        if (!parseInteger(t, d.pointNum)) {
            fail(where() + ": the point number \"" + shown(t) + "\" is not a whole number from 0 to 65535.");
        }
        t = value();
        if (!parseInteger(t, d.frequency)) {
            fail(where() + ": the frequency \"" + shown(t) + "\" is not a whole number of hertz.");
        }
        // Must keep the same order as valueNames and as the output of operator<<; otherwise values
        // would end up in the wrong field or errors name the wrong one.
        float *values[] = {&d.imag_S11, &d.real_S11, &d.imag_S21, &d.real_S21,
                           &d.imag_S12, &d.real_S12, &d.imag_S22, &d.real_S22};
        for (int v = 0; v < 8; v++) {
            t = value();
            if (!parseFloat(t, *values[v])) {
                fail(where() + ": the " + valueNames[v] + " \"" + shown(t) + "\" is not a number.");
            }
        }
        // A file cut off right after a value may have cut the value short.
        if (atEnd) {
            fail("The file ends within point " + point() + ".");
        }
        // Added only once all ten values are read.
        data.datapoints.push_back(d);
    }
}

// Both names come from the same base, so "x.cal", "x.calkit" and "x" lead to the same pair.
// writeFiles relies on the calibration coming first and the kit second.
QStringList Calibration::fileNames(const QString &filename)
{
    const QString base = baseName(filename);
    return {base + ".cal", base + ".calkit"};
}

// Goes through four stages, each for both files: open, write, flush, commit. A failure is thrown
// as runtime_error with the file's name and the reason.
void Calibration::writeFiles(const QString &filename)
{
    const QStringList names = fileNames(filename);
    const QString &calName = names[0];
    const QString &kitName = names[1];
    auto failed = [](const QString &what, const ReplacingFile &file) {
        throw runtime_error((what + " (" + QString::fromStdString(file.errorString()) + ").").toStdString());
    };
    // The pair is written together: neither file is replaced unless both
    // were written whole, so the old measurements never meet a new kit.
    ReplacingFile calFile(localPath(calName));
    if (!calFile.isOpen()) {
        failed("The calibration file \"" + calName + "\" could not be created", calFile);
    }
    ReplacingFile kitFile(localPath(kitName));
    if (!kitFile.isOpen()) {
        failed("Unable to create the calibration kit file \"" + kitName + "\"", kitFile);
    }
    // Nothing is checked while writing; an error shows at the flush below.
    calFile.stream() << *this;
    kit.toStream(kitFile.stream());
    // Both flushes stand before the first commit, so a full disk is noticed while the old pair is
    // still in place.
    if (!calFile.flush()) {
        failed("The calibration file \"" + calName + "\" could not be written", calFile);
    }
    if (!kitFile.flush()) {
        failed("Unable to write the calibration kit file \"" + kitName + "\"", kitFile);
    }
    // Both are on the disk: only the renames are left.
    if (!kitFile.commit()) {
        failed("Unable to write the calibration kit file \"" + kitName + "\"", kitFile);
    }
    if (!calFile.commit()) {
        failed("The calibration file \"" + calName + "\" could not be written", calFile);
    }
}

// Reads the pair belonging to a name. A kit that cannot be read only adds a warning, and the
// current kit is used instead; a calibration file that cannot be read is thrown as runtime_error
// and leaves this object as it was.
void Calibration::readFiles(const QString &filename, Notices &notices)
{
    // Kit and measurements are taken over together, only once both are read.
    Calibration loaded(*this);
    try {
        // Comes before the measurements, since readFrom computes the error terms with this kit as
        // soon as it reaches the type line.
        loaded.kit = Calkit::fromFile(localPath(baseName(filename) + ".calkit"));
    } catch (const std::exception &e) {
        notices.push_back({Notice::Level::Warning, "Missing calibration kit",
                           "The calibration kit file associated with the selected calibration could not be parsed. "
                           "The calibration might not be accurate. (" +
                               QString::fromStdString(e.what()) + ")"});
    }
    // Never waits on a named pipe; a directory fails as EISDIR.
    RegularFile file(localPath(filename));
    if (!file.isOpen()) {
        const QString why = file.notRegular() ? QString("not a regular file") : QString(strerror(file.errorNumber()));
        throw runtime_error(("Unable to open the calibration file \"" + filename + "\" (" + why + ").").toStdString());
    }
    try {
        // Notices go straight into the caller's list, so they are there even if reading fails
        // afterwards.
        loaded.readFrom(file.stream(), notices);
    } catch (const std::bad_alloc &) {
        // Turned into a runtime_error, so that running out of memory reaches the caller with the
        // file's name like the other failures.
        throw runtime_error(("Not enough memory to read the calibration file \"" + filename + "\".").toStdString());
    }
    *this = std::move(loaded);
}
