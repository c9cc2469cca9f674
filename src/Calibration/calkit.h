#ifndef CALKIT_H
#define CALKIT_H

#include <complex>
#include <iosfwd>
#include <string>

class Touchstone;

// What the four calibration standards really are: each one either a
// coefficient model (offset line with delay and loss, fringing capacitance or
// series inductance as a polynomial over frequency) or measured data from a
// Touchstone file. The reference impedance of every model is 50 ohm.
// GUI thread only.
class Calkit
{
    friend class CalkitDialog;

public:
    // Actual S-parameters of the standards at one frequency.
    class Reflection
    {
    public:
        std::complex<double> Open, Short, Load, ThroughS11, ThroughS12, ThroughS21, ThroughS22;
    };

    Calkit();
    // Copies carry coefficients, flags, file names and ports, never the
    // cached Touchstone data: a copy reads its files again on first use.
    Calkit(const Calkit &other);
    Calkit &operator=(const Calkit &other);
    Calkit(Calkit &&other) noexcept;
    Calkit &operator=(Calkit &&other) noexcept;
    ~Calkit();

    // Throws std::runtime_error when the file cannot be created or written.
    void toFile(std::string filename);
    void toStream(std::ostream &out) const;
    // Throw std::runtime_error "Unable to open file" when the file cannot be
    // opened (never waiting on a named pipe, which is not a regular file),
    // and a sentence naming the bad or missing value when the text is
    // malformed or truncated.
    static Calkit fromFile(std::string filename);
    static Calkit fromStream(std::istream &in);

    // Opens the kit editor on this kit without waiting; the editor writes the
    // edited kit back on OK. Defined with the editor (calkitdialog.cpp, target
    // ixo_caldialogs), so callers of edit link that library.
    void edit();

    // Reading a standard's Touchstone file can throw std::runtime_error, also
    // when it is too large for the memory; the cache then stays empty and the
    // next call tries again.
    Calkit::Reflection toReflection(double frequency);
    // The range that all file-based standards cover; without any, 0 Hz up
    // to the largest finite double.
    double minFreq();
    double maxFreq();

private:
    void clearTouchstoneCache();
    void fillTouchstoneCache();

    double open_Z0, open_delay, open_loss, open_C0, open_C1, open_C2, open_C3;
    double short_Z0, short_delay, short_loss, short_L0, short_L1, short_L2, short_L3;
    double load_Z0;
    double through_Z0, through_delay, through_loss;

    bool open_measurements, short_measurements, load_measurements, through_measurements;
    std::string open_file, short_file, load_file, through_file;
    int open_Sparam, short_Sparam, load_Sparam, through_Sparam1, through_Sparam2;

    Touchstone *ts_open, *ts_short, *ts_load, *ts_through;
    bool ts_cached;
};

#endif // CALKIT_H
