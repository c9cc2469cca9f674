/*
 * Computes the reflection and transmission of the four standards at a frequency, and reads and
 * writes a kit as text. Reading runs from fromFile through fromStream to KitReader, which throws
 * at the first bad value. Writing runs from toFile to toStream, which must emit the same values in
 * the same order as fromStream takes them. toReflection, minFreq and maxFreq first call
 * fillTouchstoneCache, so Touchstone files are opened on first use and not when the kit is read.
 * Each kit owns the Touchstone objects behind its four ts_ pointers, and ts_cached tells whether
 * they match a completed load.
 */
#include "calkit.h"

#include "regularfile.h"
#include "textfiles.h"
#include "touchstone.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <istream>
#include <limits>
#include <locale>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace {

constexpr double pi = 3.141592653589793;

// Delay in picoseconds, loss in gigaohm per second. The attenuation divides
// the decibel value by ten, not twenty: stored kits were characterised so.
std::complex<double> offsetCorrection(double f, double delay, double loss, double Z0)
{
    // The delay is applied once, as given: 250 ps at 1 GHz is a quarter of a period, so the phase
    // is -pi/2.
    double phaseshift = -2 * pi * f * delay * 1e-12;
    // The loss grows with the square root of frequency, so four times the frequency doubles the
    // decibels. With loss 2, delay 100 ps and Z0 50 at 1 GHz this gives about 0.0174 dB, and the
    // next line turns that into a factor of about 0.996.
    double att_db = std::sqrt(f / 1e9) * (1e9 * loss * 4.3429 * delay * 1e-12 / Z0);
    double att = std::pow(10.0, -att_db / 10);
    return std::polar(att, phaseshift);
}

// Longer values and paths are refused without being kept, so that a huge
// line costs no memory. The longest value the writer produces is the largest
// double in fixed notation with 12 decimals: sign, 309 digits, point, 12.
constexpr size_t maxToken = 400;
constexpr size_t maxPath = 4096;

// Token reader for the kit file. Numbers are whitespace-separated tokens;
// a path is a whole line, so blanks in it survive.
class KitReader
{
public:
    // Keeps a reference only, so the stream must outlive the reader.
    explicit KitReader(std::istream &in) : in(in) {}

    double number(const char *what)
    {
        std::string t = token(what);
        double v = 0;
        // from_chars ignores the locale, so the decimal separator is a point everywhere. The end
        // check refuses a token that is only partly a number, such as "1,5" or "12ps", and ec
        // refuses one out of range, such as "1e400".
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || end != t.data() + t.size()) {
            malformed(what, t, "is not a number");
        }
        return v;
    }

    bool flag(const char *what)
    {
        std::string t = token(what);
        if (t == "0" || t == "1") {
            return t == "1";
        }
        malformed(what, t, "is neither 0 nor 1");
    }

    int port(const char *what)
    {
        std::string t = token(what);
        int v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The sign is checked apart because "-1" parses as an int. "1.0" fails on the end check,
        // since parsing stops at the point.
        if (ec != std::errc() || end != t.data() + t.size() || v < 0) {
            malformed(what, t, "is not a port number");
        }
        return v;
    }

    // The path is the line after the previous value. Text left on the
    // previous value's own line is taken instead (several values per line).
    std::string path(const char *what)
    {
        std::string rest;
        bool tooLong = false;
        // Extracting the previous token left its line end in the stream, so this first read
        // normally returns an empty remainder and the path comes from the second read. The result
        // is not checked here: at the end of the file the second read fails too and reports the
        // missing value.
        boundedGetline(in, rest, maxPath, tooLong);
        auto first = rest.find_first_not_of(" \t\r\v\f");
        if (first == std::string::npos && !tooLong) {
            if (!boundedGetline(in, rest, maxPath, tooLong)) {
                missing(what);
            }
            // A path on its own line keeps its leading blanks, whereas one sharing the previous
            // value's line starts at its first non-blank character.
            first = 0;
        }
        // Must come before the substr: an overlong remainder of blanks leaves first at npos, which
        // substr would answer with an out_of_range exception.
        if (tooLong) {
            malformed(what, rest, "is too long");
        }
        return withoutCR(rest.substr(first));
    }

private:
    std::string token(const char *what)
    {
        std::string t;
        // One character beyond the longest value: enough to refuse it.
        if (!(in >> std::setw(maxToken + 1) >> t)) {
            missing(what);
        }
        if (t.size() > maxToken) {
            malformed(what, t, "is too long");
        }
        return t;
    }

    static std::string withoutCR(std::string s)
    {
        if (!s.empty() && s.back() == '\r') {
            s.pop_back();
        }
        return s;
    }

    [[noreturn]] void missing(const char *what)
    {
        // A read error and an early end both make the extraction fail; only bad() tells them
        // apart, so the user is not told that a file is truncated when the device failed.
        if (in.bad()) {
            throw std::runtime_error("Reading the calibration kit file failed.");
        }
        throw std::runtime_error(std::string("The calibration kit file is truncated: the ") + what + " is missing.");
    }

    [[noreturn]] static void malformed(const char *what, const std::string &t, const char *problem)
    {
        // Quotes at most 40 characters, so a refused token or path of hundreds of characters does
        // not fill the message.
        std::string shown = t.size() > 40 ? t.substr(0, 40) + "..." : t;
        throw std::runtime_error(std::string("The calibration kit file is malformed: the ") + what + " \"" + shown +
                                 "\" " + problem + ".");
    }

    std::istream &in;
};

} // namespace

// The null pointers matter as much as the values: clearTouchstoneCache deletes whatever they hold,
// and it may run before any file has been loaded.
Calkit::Calkit()
    : open_Z0(50), open_delay(0), open_loss(0), open_C0(0), open_C1(0), open_C2(0), open_C3(0), short_Z0(50),
      short_delay(0), short_loss(0), short_L0(0), short_L1(0), short_L2(0), short_L3(0), load_Z0(50), through_Z0(50),
      through_delay(0), through_loss(0), open_measurements(false), short_measurements(false), load_measurements(false),
      through_measurements(false), open_Sparam(0), short_Sparam(0), load_Sparam(0), through_Sparam1(0),
      through_Sparam2(1), ts_open(nullptr), ts_short(nullptr), ts_load(nullptr), ts_through(nullptr), ts_cached(false)
{
}

// Delegates to the default constructor first, because the assignment starts by deleting the cache
// pointers and they must be null by then.
Calkit::Calkit(const Calkit &other) : Calkit()
{
    *this = other;
}

// Copies field by field because the ts_ pointers must not be shared: two kits would delete the
// same objects. The own cache is dropped since it belongs to the old file names. A new field has
// to be added here, and in toStream and fromStream if it is to be saved; moving relies on this
// list as well.
Calkit &Calkit::operator=(const Calkit &other)
{
    if (this == &other) {
        return *this;
    }
    clearTouchstoneCache();
    open_Z0 = other.open_Z0;
    open_delay = other.open_delay;
    open_loss = other.open_loss;
    open_C0 = other.open_C0;
    open_C1 = other.open_C1;
    open_C2 = other.open_C2;
    open_C3 = other.open_C3;
    short_Z0 = other.short_Z0;
    short_delay = other.short_delay;
    short_loss = other.short_loss;
    short_L0 = other.short_L0;
    short_L1 = other.short_L1;
    short_L2 = other.short_L2;
    short_L3 = other.short_L3;
    load_Z0 = other.load_Z0;
    through_Z0 = other.through_Z0;
    through_delay = other.through_delay;
    through_loss = other.through_loss;
    open_measurements = other.open_measurements;
    short_measurements = other.short_measurements;
    load_measurements = other.load_measurements;
    through_measurements = other.through_measurements;
    open_file = other.open_file;
    short_file = other.short_file;
    load_file = other.load_file;
    through_file = other.through_file;
    open_Sparam = other.open_Sparam;
    short_Sparam = other.short_Sparam;
    load_Sparam = other.load_Sparam;
    through_Sparam1 = other.through_Sparam1;
    through_Sparam2 = other.through_Sparam2;
    return *this;
}

Calkit::Calkit(Calkit &&other) noexcept : Calkit()
{
    *this = std::move(other);
}

Calkit &Calkit::operator=(Calkit &&other) noexcept
{
    if (this == &other) {
        return *this;
    }
    // The values copy without allocating beyond the file names; the cache
    // moves over so that a moved kit need not read its files again.
    try {
        *this = static_cast<const Calkit &>(other);
    } catch (...) {
        std::terminate();
    }
    // The copy assignment above has left this cache empty, so the swap gives the source an empty,
    // unfilled one. The source keeps its values and would load its files again on its next use.
    std::swap(ts_open, other.ts_open);
    std::swap(ts_short, other.ts_short);
    std::swap(ts_load, other.ts_load);
    std::swap(ts_through, other.ts_through);
    std::swap(ts_cached, other.ts_cached);
    return *this;
}

Calkit::~Calkit()
{
    clearTouchstoneCache();
}

void Calkit::toStream(std::ostream &stream) const
{
    // Formatted aside in the C locale, whatever the caller's stream uses.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Twelve decimals in each value's own unit: 0.5 is written as 0.500000000000, and 1e-13
    // becomes zero.
    out << std::fixed << std::setprecision(12);

    // The flags come first because they tell the reader which file sections follow the numbers.
    // They print as 0 or 1, the only two tokens KitReader::flag accepts.
    out << open_measurements << "\n"
        << short_measurements << "\n"
        << load_measurements << "\n"
        << through_measurements << "\n";
    for (double v :
         {open_Z0, open_delay, open_loss, open_C0, open_C1, open_C2, open_C3, short_Z0, short_delay, short_loss,
          short_L0, short_L1, short_L2, short_L3, load_Z0, through_Z0, through_delay, through_loss}) {
        out << v << "\n";
    }
    // The name gets a line of its own so that blanks in it survive. A standard that uses its
    // coefficients writes neither name nor port, so after reading back these have their default
    // values.
    if (open_measurements) {
        out << open_file << "\n" << open_Sparam << "\n";
    }
    if (short_measurements) {
        out << short_file << "\n" << short_Sparam << "\n";
    }
    if (load_measurements) {
        out << load_file << "\n" << load_Sparam << "\n";
    }
    if (through_measurements) {
        out << through_file << "\n" << through_Sparam1 << "\n" << through_Sparam2 << "\n";
    }
    // Handing over one finished string keeps the caller's locale and number format from touching
    // the values.
    stream << out.str();
}

void Calkit::toFile(std::string filename)
{
    ReplacingFile file(filename);
    if (!file.isOpen()) {
        throw std::runtime_error("Unable to create the calibration kit file \"" + filename + "\" (" +
                                 file.errorString() + ").");
    }
    toStream(file.stream());
    if (!file.commit()) {
        throw std::runtime_error("Unable to write the calibration kit file \"" + filename + "\" (" +
                                 file.errorString() + ").");
    }
}

Calkit Calkit::fromFile(std::string filename)
{
    // Never waits on a named pipe.
    RegularFile file(filename);
    // Tested before isOpen so that the more specific reason reaches the user.
    if (file.notRegular()) {
        throw std::runtime_error("Unable to open file: not a regular file");
    }
    if (!file.isOpen()) {
        throw std::runtime_error("Unable to open file");
    }
    return fromStream(file.stream());
}

// Fills a local kit, so an exception part way leaves the caller with no half-read one. The order
// of the calls is the file format. Anything after the last expected value is left unread in the
// stream.
Calkit Calkit::fromStream(std::istream &in)
{
    Calkit c;
    KitReader r(in);
    c.open_measurements = r.flag("open from-file flag");
    c.short_measurements = r.flag("short from-file flag");
    c.load_measurements = r.flag("load from-file flag");
    c.through_measurements = r.flag("through from-file flag");
    c.open_Z0 = r.number("open Z0");
    c.open_delay = r.number("open offset delay");
    c.open_loss = r.number("open offset loss");
    c.open_C0 = r.number("open C0");
    c.open_C1 = r.number("open C1");
    c.open_C2 = r.number("open C2");
    c.open_C3 = r.number("open C3");
    c.short_Z0 = r.number("short Z0");
    c.short_delay = r.number("short offset delay");
    c.short_loss = r.number("short offset loss");
    c.short_L0 = r.number("short L0");
    c.short_L1 = r.number("short L1");
    c.short_L2 = r.number("short L2");
    c.short_L3 = r.number("short L3");
    c.load_Z0 = r.number("load Z0");
    c.through_Z0 = r.number("through Z0");
    c.through_delay = r.number("through offset delay");
    c.through_loss = r.number("through offset loss");
    if (c.open_measurements) {
        c.open_file = r.path("open file name");
        c.open_Sparam = r.port("open port");
    }
    if (c.short_measurements) {
        c.short_file = r.path("short file name");
        c.short_Sparam = r.port("short port");
    }
    if (c.load_measurements) {
        c.load_file = r.path("load file name");
        c.load_Sparam = r.port("load port");
    }
    if (c.through_measurements) {
        c.through_file = r.path("through file name");
        c.through_Sparam1 = r.port("through first port");
        c.through_Sparam2 = r.port("through second port");
    }
    return c;
}

// Resets the pointers and the flag together, so it can be called repeatedly and on an empty cache.
void Calkit::clearTouchstoneCache()
{
    delete ts_open;
    delete ts_short;
    delete ts_load;
    delete ts_through;
    ts_open = ts_short = ts_load = ts_through = nullptr;
    ts_cached = false;
}

// ts_cached is separate from the pointers because a kit without file-based standards is filled
// with all four null. Nothing here notices a changed file name, port or from-file flag: code that
// sets these fields directly must clear the cache, or old data stays in use and a newly set flag
// meets a null pointer in toReflection.
void Calkit::fillTouchstoneCache()
{
    if (ts_cached) {
        return;
    }
    // Everything is read before anything is kept: a failure leaves the cache
    // empty and unfilled.
    auto read = [](const std::string &file) {
        try {
            return std::make_unique<Touchstone>(Touchstone::fromFile(file));
        } catch (const std::bad_alloc &) {
            // What was read is released by now; the caller reports this.
            throw std::runtime_error("Not enough memory to read the Touchstone file \"" + file + "\".");
        } catch (const std::runtime_error &) {
            // Passed on untouched, since its text is already fit to show; without this handler the
            // next one would wrap it in a second sentence.
            throw;
        } catch (const std::exception &e) {
            // Every failure reaches the caller as the sentence it shows.
            throw std::runtime_error("Unable to read the Touchstone file \"" + file + "\" (" + e.what() + ").");
        }
    };
    auto load1Port = [&read](const std::string &file, int port) {
        auto t = read(file);
        // Leaves the chosen port's reflection as the only parameter, which is why toReflection
        // reads S[0] whatever the port.
        t->reduceTo1Port(static_cast<unsigned int>(port));
        return t;
    };
    std::unique_ptr<Touchstone> open, shrt, load, through;
    if (open_measurements) {
        open = load1Port(open_file, open_Sparam);
    }
    if (short_measurements) {
        shrt = load1Port(short_file, short_Sparam);
    }
    if (load_measurements) {
        load = load1Port(load_file, load_Sparam);
    }
    if (through_measurements) {
        through = read(through_file);
        through->reduceTo2Port(static_cast<unsigned int>(through_Sparam1), static_cast<unsigned int>(through_Sparam2));
    }
    clearTouchstoneCache();
    // From here on nothing can throw, so ownership moves to the raw pointers without a leak, and
    // the flag is set last.
    ts_open = open.release();
    ts_short = shrt.release();
    ts_load = load.release();
    ts_through = through.release();
    ts_cached = true;
}

double Calkit::minFreq()
{
    fillTouchstoneCache();
    // From 0 Hz, so that a kit of coefficient models calibrates a sweep from DC.
    double min = 0.0;
    // The highest lower limit wins: files starting at 1 MHz and 10 MHz give 10 MHz. Standards
    // without a file have a null pointer and set no limit.
    for (Touchstone *t : {ts_open, ts_short, ts_load, ts_through}) {
        if (t && t->minFreq() > min) {
            min = t->minFreq();
        }
    }
    return min;
}

double Calkit::maxFreq()
{
    fillTouchstoneCache();
    double max = std::numeric_limits<double>::max();
    // The lowest upper limit wins: files ending at 6 GHz and 3 GHz give 3 GHz. For files whose
    // ranges do not overlap, the result lies below minFreq.
    for (Touchstone *t : {ts_open, ts_short, ts_load, ts_through}) {
        if (t && t->maxFreq() < max) {
            max = t->maxFreq();
        }
    }
    return max;
}

Calkit::Reflection Calkit::toReflection(double frequency)
{
    const double f = frequency;
    Reflection ref;
    // Has to precede every use of the ts_ pointers, which are dereferenced below on the strength
    // of the flags alone.
    fillTouchstoneCache();

    if (load_measurements) {
        ref.Load = ts_load->interpolate(f).S[0];
    } else {
        std::complex<double> imp_load = load_Z0;
        // A 75 ohm load gives 25 / 125 = 0.2, and 50 ohm gives 0. The load model has no offset
        // line.
        ref.Load = (imp_load - 50.0) / (imp_load + 50.0);
    }

    if (open_measurements) {
        ref.Open = ts_open->interpolate(f).S[0];
    } else {
        // The scale factors fix the units of the stored coefficients: C0 is in femtofarad, and a
        // C1 of 1000 adds 1 fF at 1 GHz. With C0 = 50 alone, the susceptance at 1 GHz is about
        // 0.000314 S, an impedance of about -j3183 ohm.
        double Cfringing =
            open_C0 * 1e-15 + open_C1 * 1e-27 * f + open_C2 * 1e-36 * f * f + open_C3 * 1e-45 * f * f * f;
        double susceptance = 2 * pi * f * Cfringing;
        // No capacitance, or DC with one: the impedance is infinite.
        if (susceptance == 0) {
            // The limit of the formula below for an infinite impedance; evaluating it would divide
            // infinity by infinity and yield NaN.
            ref.Open = 1.0;
        } else {
            std::complex<double> imp_open = std::complex<double>(0, -1.0 / susceptance);
            ref.Open = (imp_open - 50.0) / (imp_open + 50.0);
        }
        // Applied to the infinite-impedance case as well, because an open without capacitance may
        // still sit behind an offset line. At DC the factor is 1.
        ref.Open *= offsetCorrection(f, open_delay, open_loss, open_Z0);
    }

    if (short_measurements) {
        ref.Short = ts_short->interpolate(f).S[0];
    } else {
        // L0 is in picohenry: 10 at 1 GHz makes a reactance of about 0.063 ohm. Zero inductance
        // needs no special case, as the reflection is then -50 / 50 = -1 and the denominator keeps
        // its real part of 50.
        double Lseries =
            short_L0 * 1e-12 + short_L1 * 1e-24 * f + short_L2 * 1e-33 * f * f + short_L3 * 1e-42 * f * f * f;
        std::complex<double> imp_short = std::complex<double>(0, 2 * pi * f * Lseries);
        ref.Short = (imp_short - 50.0) / (imp_short + 50.0);
        ref.Short *= offsetCorrection(f, short_delay, short_loss, short_Z0);
    }

    if (through_measurements) {
        auto interp = ts_through->interpolate(f);
        // The four parameters are taken row by row: S11, S12, S21, S22.
        ref.ThroughS11 = interp.S[0];
        ref.ThroughS12 = interp.S[1];
        ref.ThroughS21 = interp.S[2];
        ref.ThroughS22 = interp.S[3];
    } else {
        // The modelled through is matched and the same in both directions; with zero delay and
        // loss its transmission is exactly 1.
        ref.ThroughS12 = ref.ThroughS21 = offsetCorrection(f, through_delay, through_loss, through_Z0);
        ref.ThroughS11 = ref.ThroughS22 = 0.0;
    }
    return ref;
}
