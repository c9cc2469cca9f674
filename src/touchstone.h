#ifndef TOUCHSTONE_H
#define TOUCHSTONE_H

#include <complex>
#include <iosfwd>
#include <string>
#include <vector>

// An N-port S-parameter data set, read from and written to Touchstone
// (version 1) files. Ports are numbered from 0 in every operation; S values
// are stored row-major: index (row - 1) * ports + (column - 1) holds S(row)(column).
// Every failure is a std::runtime_error with a sentence the user can read,
// running out of memory while reading included.
class Touchstone
{
public:
    enum class Unit {
        Hz = 0,
        kHz = 1,
        MHz = 2,
        GHz = 3,
    };

    enum class Format {
        DBAngle = 0,
        MagnitudeAngle = 1,
        RealImaginary = 2,
    };

    class Datapoint
    {
    public:
        double frequency; // Hz
        std::vector<std::complex<double>> S;
    };

    explicit Touchstone(unsigned int ports);

    // Keeps the points sorted by frequency; a point at an existing frequency
    // goes after the points already there.
    void AddDatapoint(Touchstone::Datapoint p);

    // The port count comes from the extension (.s1p to .s9p). Only a regular
    // file is opened: a named pipe or device is refused, never waited on.
    static Touchstone fromFile(std::string filename);
    // Reads the text of an N-port file from a stream as it comes, holding
    // the points but not the text; fromFile uses it after its name checks.
    static Touchstone fromStream(std::istream &in, unsigned int ports);
    static Touchstone fromText(const char *text, size_t length, unsigned int ports);

    // Replaces the extension by ".s<ports>p". Throws when the file cannot be
    // created, written or closed, and before touching it when a frequency or
    // value is NaN or infinite (toStream throws then too).
    void toFile(std::string filename, Touchstone::Unit unit, Touchstone::Format format);
    void toStream(std::ostream &out, Touchstone::Unit unit, Touchstone::Format format) const;

    // NaN for an empty set.
    double minFreq() const;
    double maxFreq() const;
    // Linear between neighbouring points, the end points' values outside.
    Touchstone::Datapoint interpolate(double frequency) const;
    void reduceTo2Port(unsigned int port1, unsigned int port2);
    void reduceTo1Port(unsigned int port);
    unsigned int points() const { return static_cast<unsigned int>(m_datapoints.size()); }
    unsigned int ports() const { return m_ports; }
    // Throws std::out_of_range outside the points.
    Touchstone::Datapoint point(int index) const;

    // The port count fromFile takes from the file's own name (a folder's
    // dots do not count); 0 when the extension is not .s1p to .s9p.
    static unsigned int portsFromFilename(const std::string &filename);
    // The name toFile writes: the last path component's extension replaced by ".sNp".
    static std::string filenameFor(std::string filename, unsigned int ports);

private:
    unsigned int m_ports;
    std::vector<Touchstone::Datapoint> m_datapoints;
};

#endif // TOUCHSTONE_H
