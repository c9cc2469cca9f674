#include "touchstone.h"

#include "regularfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>

namespace {

constexpr double pi = 3.141592653589793;
// ln(10) / 20
constexpr double dbToNeper = 0.11512925464970229;

// Longest data line the reader takes, not counting a comment: far beyond
// any line a writer puts out (163 numbers of a 9-port point on one line),
// short enough that a line of garbage cannot take the memory.
constexpr size_t maxLineLength = size_t(1) << 20;

// A stream is read in pieces of this size.
constexpr size_t chunkSize = size_t(1) << 16;

// Finds the ends of the lines in [begin, end): LF, CR LF or a lone CR. The
// next LF and the next CR are remembered, so text of one kind of line end is
// never searched again for the other.
class LineEnds
{
public:
    LineEnds(const char *begin, const char *end) : end(end), lf(search(begin, '\n')), cr(search(begin, '\r')) {}

    // The first CR or LF at or after `pos`, or the end.
    const char *find(const char *pos)
    {
        if (lf < pos) {
            lf = search(pos, '\n');
        }
        if (cr < pos) {
            cr = search(pos, '\r');
        }
        return std::min(lf, cr);
    }

    // Past the line end at `lineEnd`, CR LF taken as one.
    const char *after(const char *lineEnd) const
    {
        if (*lineEnd == '\r' && lineEnd + 1 != end && lineEnd[1] == '\n') {
            return lineEnd + 2;
        }
        return lineEnd + 1;
    }

private:
    const char *search(const char *pos, char c) const
    {
        const void *found = memchr(pos, c, size_t(end - pos));
        return found ? static_cast<const char *>(found) : end;
    }

    const char *const end;
    const char *lf;
    const char *cr;
};

bool isSpace(char c)
{
    // blank, \t \n \v \f \r
    return c == ' ' || (c >= '\t' && c <= '\r');
}

double unitFactor(Touchstone::Unit unit)
{
    switch (unit) {
    case Touchstone::Unit::Hz:
        return 1.0;
    case Touchstone::Unit::kHz:
        return 1e3;
    case Touchstone::Unit::MHz:
        return 1e6;
    case Touchstone::Unit::GHz:
        break;
    }
    return 1e9;
}

// Cursor over the words of one line.
class Words
{
public:
    enum class Result { Number, End, Invalid };

    Words(const char *begin, const char *end) : pos(begin), end(end) {}

    bool next(const char *&wordBegin, const char *&wordEnd)
    {
        skipSpace();
        if (pos == end) {
            return false;
        }
        wordBegin = pos;
        while (pos != end && !isSpace(*pos)) {
            ++pos;
        }
        wordEnd = pos;
        return true;
    }

    // The next word as a number, in the C locale whatever the C library is set to.
    Result number(double &value);

    bool atEnd()
    {
        skipSpace();
        return pos == end;
    }

private:
    void skipSpace()
    {
        while (pos != end && isSpace(*pos)) {
            ++pos;
        }
    }

    const char *pos;
    const char *end;
};

// A whole word as a number.
bool parseNumber(const char *begin, const char *end, double &value)
{
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') {
            return false;
        }
    }
    auto res = std::from_chars(begin, end, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinity for large, zero for tiny numbers.
        const char *e = std::find_if(begin, end, [](char c) { return c == 'e' || c == 'E'; });
        const bool tiny = e != end && e + 1 != end && e[1] == '-';
        const bool negative = *begin == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) {
            value = -value;
        }
        return res.ptr == end;
    }
    return res.ec == std::errc() && res.ptr == end;
}

Words::Result Words::number(double &value)
{
    skipSpace();
    if (pos == end) {
        return Result::End;
    }
    // The common word, a plain number, converted without looking for its end first.
    if (*pos != '+') {
        const auto res = std::from_chars(pos, end, value, std::chars_format::general);
        if (res.ec == std::errc() && (res.ptr == end || isSpace(*res.ptr))) {
            pos = res.ptr;
            return Result::Number;
        }
    }
    const char *wb = pos, *we = pos;
    next(wb, we);
    return parseNumber(wb, we, value) ? Result::Number : Result::Invalid;
}

// Takes the file line by line. A point is its 2 N^2 + 1 numbers in order,
// starting on a new line and running over as many lines as it needs, each
// line holding whole pairs; the rest of the line that completes it is
// ignored. The first point's lines set the layout every later point must
// keep, so a short line is reported instead of being filled from the next
// point, and a file that ends inside a point is refused.
//
// A 2-port file may end in a block of noise parameters, five numbers a line
// (frequency, minimum noise figure, optimum source reflection as magnitude
// and angle, effective noise resistance). It starts at the first line of five
// numbers whose frequency is not above the previous point's; its values are
// checked but not kept.
class Reader
{
public:
    explicit Reader(unsigned int ports) : ports(ports), values(size_t(ports) * ports) {}

    // One line without its line end.
    void line(const char *begin, const char *end)
    {
        lineNumber++;
        const char *comment = static_cast<const char *>(memchr(begin, '!', size_t(end - begin)));
        if (comment) {
            end = comment;
        }
        if (size_t(end - begin) > maxLineLength) {
            lineError("Too many characters");
        }
        while (begin != end && isSpace(*begin)) {
            ++begin;
        }
        if (begin == end) {
            return;
        }
        if (isVersionKeyword(begin, end)) {
            throw std::runtime_error("Touchstone version 2 files are not supported");
        }
        if (*begin == '#') {
            if (optionLineFound) {
                throw std::runtime_error("Additional option line present");
            }
            optionLineFound = true;
            parseOptions(begin + 1, end);
            return;
        }
        if (!optionLineFound) {
            throw std::runtime_error("First dataline before option line");
        }
        parseData(begin, end);
    }

    // The next line runs past maxLineLength before any comment.
    [[noreturn]] void nextLineTooLong()
    {
        lineNumber++;
        lineError("Too many characters");
    }

    // The points read, sorted by frequency.
    std::vector<Touchstone::Datapoint> finish()
    {
        // A single line of noise data ends the file like the first line of a point.
        if (inProgress && !noiseCandidate) {
            throw std::runtime_error("File ends inside the point that starts in line " + std::to_string(pointLine));
        }
        if (!std::is_sorted(points.begin(), points.end(), byFrequency)) {
            std::stable_sort(points.begin(), points.end(), byFrequency);
        }
        return std::move(points);
    }

private:
    static bool byFrequency(const Touchstone::Datapoint &a, const Touchstone::Datapoint &b)
    {
        return a.frequency < b.frequency;
    }

    [[noreturn]] void lineError(const char *what)
    {
        throw std::runtime_error(std::string(what) + " in line " + std::to_string(lineNumber));
    }

    // The first line of a version 2 file.
    static bool isVersionKeyword(const char *begin, const char *end)
    {
        static const char keyword[] = "[version]";
        const size_t length = sizeof(keyword) - 1;
        if (size_t(end - begin) < length) {
            return false;
        }
        return std::equal(begin, begin + length, keyword,
                          [](char c, char k) { return (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == k; });
    }

    void parseOptions(const char *begin, const char *end)
    {
        std::string line(begin, end);
        std::transform(line.begin(), line.end(), line.begin(),
                       [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; });
        Words words(line.data(), line.data() + line.size());
        const char *wb, *we;
        while (words.next(wb, we)) {
            const std::string word(wb, we);
            if (word == "HZ") {
                unit = 1.0;
            } else if (word == "KHZ") {
                unit = 1e3;
            } else if (word == "MHZ") {
                unit = 1e6;
            } else if (word == "GHZ") {
                unit = 1e9;
            } else if (word == "S") {
                // S parameters: the only kind supported
            } else if (word == "Y" || word == "Z" || word == "G" || word == "H") {
                throw std::runtime_error(word + " parameters not supported");
            } else if (word == "MA") {
                format = Touchstone::Format::MagnitudeAngle;
            } else if (word == "DB") {
                format = Touchstone::Format::DBAngle;
            } else if (word == "RI") {
                format = Touchstone::Format::RealImaginary;
            } else if (word == "R") {
                if (!words.next(wb, we)) {
                    throw std::runtime_error("Missing reference impedance after R in option line");
                }
                // The whole number: 5.0E+01 is 50, 50.5 and 50E3 are not.
                double impedance = 0.0;
                if (!parseNumber(wb, we, impedance) || impedance != 50.0) {
                    throw std::runtime_error("Invalid reference impedance, only 50Ohm is supported");
                }
                referenceRead = true;
            } else if (!referenceRead) {
                // other programs' words after the reference impedance are ignored
                throw std::runtime_error("Unexpected option in option line");
            }
        }
    }

    double nextNumber(Words &words)
    {
        double value = 0.0;
        switch (words.number(value)) {
        case Words::Result::Number:
            break;
        case Words::Result::End:
            lineError("Missing number");
        case Words::Result::Invalid:
            lineError("Invalid number");
        }
        return value;
    }

    std::complex<double> toComplex(double a, double b) const
    {
        switch (format) {
        case Touchstone::Format::RealImaginary:
            return {a, b};
        case Touchstone::Format::DBAngle:
            // 10^(a/20) as one exp, twice as fast as pow and within a few
            // units in the last place, far below the file's own precision
            a = std::exp(a * dbToNeper);
            break;
        case Touchstone::Format::MagnitudeAngle:
            break;
        }
        const double angle = b * pi / 180.0;
        return {a * std::cos(angle), a * std::sin(angle)};
    }

    void readPair(Words &words)
    {
        const double a = nextNumber(words);
        const double b = nextNumber(words);
        current.S[filled++] = toComplex(a, b);
    }

    // NaN and infinity are no measurement and would reach traces and
    // calibrations; -inf dB, the writer's magnitude 0, is a finite value.
    void checkFinite(size_t from)
    {
        for (size_t k = from; k < filled; k++) {
            if (!std::isfinite(current.S[k].real()) || !std::isfinite(current.S[k].imag())) {
                lineError("Invalid number");
            }
        }
    }

    [[noreturn]] void wordsLeft(Words &words)
    {
        double ignored;
        lineError(words.number(ignored) == Words::Result::Number ? "Too many numbers" : "Invalid number");
    }

    // Five finite numbers and nothing else.
    static bool isNoiseLine(Words words)
    {
        double v = 0.0;
        for (int i = 0; i < 5; i++) {
            if (words.number(v) != Words::Result::Number || !std::isfinite(v)) {
                return false;
            }
        }
        return words.atEnd();
    }

    void readNoiseLine(Words &words)
    {
        for (int i = 0; i < 5; i++) {
            if (!std::isfinite(nextNumber(words))) {
                lineError("Invalid number");
            }
        }
        if (!words.atEnd()) {
            wordsLeft(words);
        }
    }

    // `line` starts a point at `frequency`.
    bool opensNoiseBlock(double frequency, const Words &line) const
    {
        return ports == 2 && !points.empty() && frequency <= points.back().frequency && isNoiseLine(line);
    }

    void parseData(const char *begin, const char *end)
    {
        Words words(begin, end);
        if (inNoiseBlock) {
            readNoiseLine(words);
            return;
        }
        if (!inProgress) {
            const Words line = words;
            const double f = nextNumber(words) * unit;
            if (!std::isfinite(f)) {
                lineError("Invalid frequency");
            }
            if (opensNoiseBlock(f, line)) {
                if (layout.front() != 2) {
                    inNoiseBlock = true;
                    return;
                }
                // Also the first line of a point laid out two pairs a line
                // (a file in descending order): the next line tells.
                noiseCandidate = true;
            }
            current.frequency = f;
            current.S.assign(values, {});
            filled = 0;
            lineOfPoint = 0;
            pointLine = lineNumber;
            inProgress = true;
        } else if (noiseCandidate) {
            noiseCandidate = false;
            if (isNoiseLine(words)) {
                inProgress = false;
                inNoiseBlock = true;
                return;
            }
        }
        const size_t first = filled;
        if (layoutKnown) {
            for (unsigned int i = layout[lineOfPoint]; i > 0; i--) {
                readPair(words);
            }
            lineOfPoint++;
            if (lineOfPoint < layout.size() && !words.atEnd()) {
                // laid out otherwise than the first point
                wordsLeft(words);
            }
        } else {
            unsigned int pairs = 0;
            double a;
            while (filled < values) {
                const auto r = words.number(a);
                if (r == Words::Result::End) {
                    break;
                }
                if (r == Words::Result::Invalid) {
                    lineError("Invalid number");
                }
                current.S[filled++] = toComplex(a, nextNumber(words));
                pairs++;
            }
            if (pairs == 0) {
                lineError("Missing number");
            }
            layout.push_back(pairs);
            layoutKnown = filled == values;
        }
        checkFinite(first);
        if (filled == values) {
            if (ports == 2) {
                // file order S11 S21 S12 S22 to row-major
                std::swap(current.S[1], current.S[2]);
            }
            points.push_back(std::move(current));
            inProgress = false;
        }
    }

    const unsigned int ports;
    const size_t values;
    double unit = 1e9;
    Touchstone::Format format = Touchstone::Format::RealImaginary;
    bool optionLineFound = false;
    // R 50 has been read: later words the reader does not know are ignored
    bool referenceRead = false;
    bool inProgress = false;
    unsigned long lineNumber = 0;
    unsigned long pointLine = 0; // where the point in progress starts
    bool inNoiseBlock = false;
    // the point in progress may be the noise block's first line
    bool noiseCandidate = false;
    // pairs on each line of a point, from the first point
    std::vector<unsigned int> layout;
    bool layoutKnown = false;
    size_t lineOfPoint = 0;
    size_t filled = 0;
    Touchstone::Datapoint current{};
    std::vector<Touchstone::Datapoint> points;
};

void readText(const char *text, size_t length, Reader &reader)
{
    const char *pos = text;
    const char *const end = text + length;
    LineEnds lineEnds(pos, end);
    while (pos != end) {
        const char *lineEnd = lineEnds.find(pos);
        reader.line(pos, lineEnd);
        pos = lineEnd == end ? end : lineEnds.after(lineEnd);
    }
}

// Line by line in pieces: the memory held is a piece or a line, whichever
// is longer, never the file. A comment past maxLineLength is skipped without being kept.
void readStream(std::istream &in, Reader &reader)
{
    // grows only for a long line
    size_t capacity = 2 * chunkSize;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    size_t begin = 0;  // start of the line not yet taken
    size_t filled = 0; // end of the bytes read
    bool skipping = false;
    bool lfAfterCr = false; // the bytes read end in a CR
    for (;;) {
        // what is left holds no line end and at most maxLineLength characters
        std::memmove(buffer.get(), buffer.get() + begin, filled - begin);
        filled -= begin;
        begin = 0;
        if (capacity - filled < chunkSize) {
            capacity = std::min(2 * capacity, maxLineLength + chunkSize);
            std::unique_ptr<char[]> larger(new char[capacity]);
            std::memcpy(larger.get(), buffer.get(), filled);
            buffer = std::move(larger);
        }
        char *const buf = buffer.get();
        in.read(buf + filled, std::streamsize(chunkSize));
        if (in.bad()) {
            throw std::runtime_error("Unable to read file");
        }
        const size_t got = size_t(in.gcount());
        if (got == 0) {
            break;
        }
        size_t scan = filled;
        filled += got;
        if (lfAfterCr && buf[scan] == '\n') {
            // the LF of a CR LF split between two pieces
            begin = ++scan;
        }
        lfAfterCr = false;
        LineEnds lineEnds(buf + scan, buf + filled);
        for (const char *lineEnd; (lineEnd = lineEnds.find(buf + scan)) != buf + filled;) {
            if (!skipping) {
                reader.line(buf + begin, lineEnd);
            }
            skipping = false;
            begin = size_t(lineEnds.after(lineEnd) - buf);
            lfAfterCr = begin == filled && *lineEnd == '\r';
            scan = begin;
        }
        if (skipping) {
            begin = filled;
        } else if (filled - begin > maxLineLength) {
            const char *comment = static_cast<const char *>(memchr(buf + begin, '!', maxLineLength + 1));
            if (!comment) {
                reader.nextLineTooLong();
            }
            reader.line(buf + begin, comment);
            skipping = true;
            begin = filled;
        }
    }
    if (!skipping && begin != filled) {
        reader.line(buffer.get() + begin, buffer.get() + filled);
    }
}

// Running out of memory is a failure to read like any other.
template <typename Feed> std::vector<Touchstone::Datapoint> readPoints(unsigned int ports, Feed feed)
{
    if (ports == 0) {
        throw std::runtime_error("Invalid number of ports");
    }
    try {
        Reader reader(ports);
        feed(reader);
        return reader.finish();
    } catch (const std::bad_alloc &) {
        throw std::runtime_error("Not enough memory to read the file");
    }
}

// Where the file's own name starts, after the folders.
size_t nameStart(const std::string &filename)
{
    const auto slash = filename.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The last dot of the file's own name (a folder's dots do not count), or npos.
size_t extensionDot(const std::string &filename)
{
    const auto dot = filename.find_last_of('.');
    return dot != std::string::npos && dot >= nameStart(filename) ? dot : std::string::npos;
}

class NumberWriter
{
public:
    explicit NumberWriter(std::string &out) : out(out) {}

    void fixed12(double value)
    {
        char buf[400];
        auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 12);
        out.append(buf, res.ptr);
    }

private:
    std::string &out;
};

// A file holds finite numbers only, the reader takes nothing else: a set
// with NaN or infinity is refused before anything is written.
void requireFinite(const std::vector<Touchstone::Datapoint> &points, unsigned int ports)
{
    for (size_t i = 0; i < points.size(); i++) {
        const auto &p = points[i];
        if (!std::isfinite(p.frequency)) {
            throw std::runtime_error("The frequency of point " + std::to_string(i + 1) + " is not a finite number");
        }
        for (size_t k = 0; k < p.S.size(); k++) {
            if (std::isfinite(p.S[k].real()) && std::isfinite(p.S[k].imag())) {
                continue;
            }
            char hz[400];
            const auto end = std::to_chars(hz, hz + sizeof(hz), p.frequency, std::chars_format::fixed).ptr;
            throw std::runtime_error("S" + std::to_string(k / ports + 1) + std::to_string(k % ports + 1) + " at " +
                                     std::string(hz, end) + " Hz is not a finite number");
        }
    }
}

} // namespace

Touchstone::Touchstone(unsigned int ports) : m_ports(ports) {}

void Touchstone::AddDatapoint(Touchstone::Datapoint p)
{
    if (p.S.size() != size_t(m_ports) * m_ports) {
        throw std::runtime_error("Invalid number of parameters");
    }
    if (m_datapoints.empty() || m_datapoints.back().frequency <= p.frequency) {
        m_datapoints.push_back(std::move(p));
        return;
    }
    auto pos = std::upper_bound(m_datapoints.begin(), m_datapoints.end(), p.frequency,
                                [](double f, const Datapoint &d) { return f < d.frequency; });
    m_datapoints.insert(pos, std::move(p));
}

unsigned int Touchstone::portsFromFilename(const std::string &filename)
{
    const auto dot = extensionDot(filename);
    const size_t start = dot == std::string::npos ? nameStart(filename) : dot + 1;
    if (filename.size() < start + 3) {
        return 0;
    }
    const char *ext = filename.data() + start;
    if (ext[0] != 's' || ext[1] < '1' || ext[1] > '9' || ext[2] != 'p') {
        return 0;
    }
    return unsigned(ext[1] - '0');
}

Touchstone Touchstone::fromFile(std::string filename)
{
    RegularFile file(filename);
    if (file.notRegular()) {
        throw std::runtime_error("Unable to open file: not a regular file");
    }
    if (!file.isOpen()) {
        throw std::runtime_error("Unable to open file");
    }
    const unsigned int ports = portsFromFilename(filename);
    if (ports == 0) {
        throw std::runtime_error("Invalid filename extension");
    }
    return fromStream(file.stream(), ports);
}

Touchstone Touchstone::fromStream(std::istream &in, unsigned int ports)
{
    Touchstone result(ports);
    result.m_datapoints = readPoints(ports, [&in](Reader &reader) { readStream(in, reader); });
    return result;
}

Touchstone Touchstone::fromText(const char *text, size_t length, unsigned int ports)
{
    Touchstone result(ports);
    result.m_datapoints = readPoints(ports, [=](Reader &reader) { readText(text, length, reader); });
    return result;
}

void Touchstone::toStream(std::ostream &out, Touchstone::Unit unit, Touchstone::Format format) const
{
    requireFinite(m_datapoints, m_ports);
    std::string text;
    NumberWriter number(text);
    text += "# ";
    switch (unit) {
    case Unit::Hz:
        text += "HZ ";
        break;
    case Unit::kHz:
        text += "KHZ ";
        break;
    case Unit::MHz:
        text += "MHZ ";
        break;
    case Unit::GHz:
        text += "GHZ ";
        break;
    }
    text += "S ";
    switch (format) {
    case Format::DBAngle:
        text += "DB ";
        break;
    case Format::MagnitudeAngle:
        text += "MA ";
        break;
    case Format::RealImaginary:
        text += "RI ";
        break;
    }
    text += "R 50\n";

    const double divisor = unitFactor(unit);
    auto writeValue = [&](std::complex<double> v) {
        switch (format) {
        case Format::DBAngle:
            number.fixed12(20.0 * std::log10(std::abs(v)));
            text += ' ';
            number.fixed12(std::arg(v) * 180.0 / pi);
            break;
        case Format::MagnitudeAngle:
            number.fixed12(std::abs(v));
            text += ' ';
            number.fixed12(std::arg(v) * 180.0 / pi);
            break;
        case Format::RealImaginary:
            number.fixed12(v.real());
            text += ' ';
            number.fixed12(v.imag());
            break;
        }
    };

    const unsigned int n = m_ports;
    for (const auto &p : m_datapoints) {
        number.fixed12(p.frequency / divisor);
        text += ' ';
        if (n == 1) {
            writeValue(p.S[0]);
            text += '\n';
        } else if (n == 2) {
            // file order S11 S21 S12 S22
            writeValue(p.S[0]);
            text += ' ';
            writeValue(p.S[2]);
            text += ' ';
            writeValue(p.S[1]);
            text += ' ';
            writeValue(p.S[3]);
            text += '\n';
        } else {
            for (unsigned int row = 0; row < n; row++) {
                for (unsigned int col = 0; col < n; col++) {
                    writeValue(p.S[row * n + col]);
                    text += (col + 1) % 4 == 0 ? '\n' : ' ';
                }
                if (n % 4 != 0) {
                    text += '\n';
                }
            }
        }
        if (text.size() > (1 << 20)) {
            out.write(text.data(), std::streamsize(text.size()));
            text.clear();
        }
    }
    out.write(text.data(), std::streamsize(text.size()));
}

std::string Touchstone::filenameFor(std::string filename, unsigned int ports)
{
    const auto dot = extensionDot(filename);
    if (dot != std::string::npos) {
        filename.erase(dot);
    }
    return filename + ".s" + std::to_string(ports) + "p";
}

void Touchstone::toFile(std::string filename, Touchstone::Unit unit, Touchstone::Format format)
{
    filename = filenameFor(std::move(filename), m_ports);
    try {
        requireFinite(m_datapoints, m_ports);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error("Unable to write file " + filename + ": " + e.what());
    }
    ReplacingFile file(filename);
    if (!file.isOpen()) {
        throw std::runtime_error("Unable to create file " + filename + ": " + file.errorString());
    }
    toStream(file.stream(), unit, format);
    if (!file.commit()) {
        throw std::runtime_error("Unable to write file " + filename + ": " + file.errorString());
    }
}

double Touchstone::minFreq() const
{
    return m_datapoints.empty() ? std::numeric_limits<double>::quiet_NaN() : m_datapoints.front().frequency;
}

double Touchstone::maxFreq() const
{
    return m_datapoints.empty() ? std::numeric_limits<double>::quiet_NaN() : m_datapoints.back().frequency;
}

Touchstone::Datapoint Touchstone::interpolate(double frequency) const
{
    if (m_datapoints.empty()) {
        throw std::runtime_error("Trying to interpolate empty touchstone data");
    }
    if (frequency <= m_datapoints.front().frequency) {
        return m_datapoints.front();
    }
    if (frequency >= m_datapoints.back().frequency) {
        return m_datapoints.back();
    }
    auto high = std::lower_bound(m_datapoints.begin(), m_datapoints.end(), frequency,
                                 [](const Datapoint &d, double f) { return d.frequency < f; });
    if (high->frequency == frequency) {
        Datapoint exact = *high;
        exact.frequency = frequency;
        return exact;
    }
    const auto &low = *(high - 1);
    const double alpha = (frequency - low.frequency) / (high->frequency - low.frequency);
    Datapoint result;
    result.frequency = frequency;
    result.S.resize(low.S.size());
    for (size_t i = 0; i < result.S.size(); i++) {
        result.S[i] = low.S[i] * (1.0 - alpha) + high->S[i] * alpha;
    }
    return result;
}

void Touchstone::reduceTo2Port(unsigned int port1, unsigned int port2)
{
    if (port1 >= m_ports || port2 >= m_ports || port1 == port2) {
        throw std::runtime_error("Invalid port number");
    }
    const unsigned int n = m_ports;
    for (auto &p : m_datapoints) {
        std::vector<std::complex<double>> S = {p.S[port1 * n + port1], p.S[port1 * n + port2], p.S[port2 * n + port1],
                                               p.S[port2 * n + port2]};
        p.S = std::move(S);
    }
    m_ports = 2;
}

void Touchstone::reduceTo1Port(unsigned int port)
{
    if (port >= m_ports) {
        throw std::runtime_error("Invalid port number");
    }
    if (m_ports == 1) {
        return;
    }
    for (auto &p : m_datapoints) {
        const auto S = p.S[port * (m_ports + 1)];
        p.S.assign(1, S);
    }
    m_ports = 1;
}

Touchstone::Datapoint Touchstone::point(int index) const
{
    if (index < 0 || size_t(index) >= m_datapoints.size()) {
        throw std::out_of_range("Touchstone point index out of range");
    }
    return m_datapoints[size_t(index)];
}
