#ifndef CALIBRATION_H
#define CALIBRATION_H

#include "Protocol.h"
#include "calkit.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <complex>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class Trace;

// The calibration of one instrument: the raw measurements of the standards,
// the kit that says what they really are, the error terms computed from both
// and the type of correction in force. GUI thread only.
class Calibration
{
public:
    enum class Measurement {
        Port1Open = 0,
        Port1Short = 1,
        Port1Load = 2,
        Port2Open = 3,
        Port2Short = 4,
        Port2Load = 5,
        Isolation = 6,
        Through = 7,
    };

    enum class Type {
        Port1SOL = 0,
        Port2SOL = 1,
        FullSOLT = 2,
        None = 3,
    };

    enum class InterpolationType {
        Unchanged = 0,
        Exact = 1,
        Interpolate = 2,
        Extrapolate = 3,
        NoCalibration = 4,
    };

    class MeasurementData
    {
    public:
        QDateTime timestamp;
        std::vector<Protocol::Datapoint> datapoints;
    };

    class MeasurementInfo
    {
    public:
        QString name, prerequisites;
        double fmin, fmax;
        unsigned int points;
        QDateTime timestamp;
    };

    // The twelve error terms at one frequency. A one-port calibration holds
    // the identity values in the terms it does not compute.
    class Point
    {
    public:
        double frequency = 0.0;
        // forward: port 1 excited
        std::complex<double> fe00, fe11, fe10e01, fe10e32, fe22, fe30;
        // reverse: port 2 excited
        std::complex<double> re33, re11, re23e32, re23e01, re22, re03;
    };

    Calibration();

    void clearMeasurement(Calibration::Measurement type);
    void clearMeasurements();
    void addMeasurement(Calibration::Measurement type, Protocol::Datapoint &d);

    // Something the user is told about that did not stop the action. The
    // library collects them; the dialog layer shows them.
    class Notice
    {
    public:
        enum class Level { Warning, Critical };
        Level level;
        QString title, text;
    };
    using Notices = std::vector<Notice>;

    bool calculationPossible(Calibration::Type type);
    // Builds the error terms and makes the type the one in force. False when
    // the measurements do not allow the type, and false with a notice when
    // the kit does not cover the calibrated span. Errors of the kit's files,
    // one too large for the memory too, propagate as std::runtime_error. On
    // false or an exception the previous
    // terms and type stay as they were.
    bool buildErrorTerms(Calibration::Type type, Notices &notices);
    // buildErrorTerms, showing its notice in a message box. Defined with the
    // dialogs (calibrationfiledialogs.cpp, target ixo_caldialogs).
    bool constructErrorTerms(Calibration::Type type);
    void resetErrorTerms();

    // Corrects the four S-parameters in place; nothing happens while the type
    // is None. Throws std::runtime_error when there are no error terms.
    // Allocates nothing.
    void correctMeasurement(Protocol::Datapoint &d);
    Calibration::InterpolationType getInterpolation(Protocol::SweepSettings settings);
    // Twelve new traces holding the error terms; the caller owns them.
    std::vector<Trace *> getErrorTermTraces();

    Calibration::MeasurementInfo getMeasurementInfo(Calibration::Measurement m);

    // Files: base + ".cal" and base + ".calkit", where the base is the name
    // without the extension of its last component; fileNames gives the two.
    static QStringList fileNames(const QString &filename);
    // Writes both or neither: an old pair stays whole when either fails.
    // Throws std::runtime_error naming the file that could not be written.
    void writeFiles(const QString &filename);
    // Reads the kit beside the file, then the file, and takes both over only
    // when the file was read. A kit that cannot be read keeps the previous
    // one, with a notice. Throws std::runtime_error when the file cannot be
    // opened, is not a regular file, is not a calibration file or is
    // malformed, and when a kit's file cannot be read; nothing changes then,
    // and the notices gathered before the failure stay in `notices`.
    void readFiles(const QString &filename, Notices &notices);
    // Both ask for the file name when it is empty (false when that is
    // cancelled) and show the failures and notices in message boxes. Defined
    // with the dialogs (calibrationfiledialogs.cpp, target ixo_caldialogs).
    bool saveToFile(QString filename);
    bool openFromFile(QString filename);

    Calibration::Type getType() const { return type; }
    Calkit &getCalibrationKit() { return kit; }
    void setCalibrationKit(const Calkit &value) { kit = value; }

    static QString MeasurementToString(Calibration::Measurement m);
    static QString TypeToString(Calibration::Type t);
    static const std::vector<Calibration::Type> Types();
    static const std::vector<Calibration::Measurement> Measurements(Calibration::Type type);

    static std::complex<double> correctSOL(std::complex<double> measured, std::complex<double> directivity,
                                           std::complex<double> match, std::complex<double> tracking);

    // Writes the ".cal" text.
    friend std::ostream &operator<<(std::ostream &os, const Calibration &c);
    // Reads ".cal" text. Throws std::runtime_error saying what is wrong; on
    // failure the calibration is unchanged. Drops the notices of building
    // the error terms; readFiles keeps them.
    friend std::istream &operator>>(std::istream &in, Calibration &c);

private:
    bool SanityCheckSamples(std::vector<Calibration::Measurement> &requiredMeasurements);
    std::vector<Point> constructPort1SOL();
    std::vector<Point> constructPort2SOL();
    std::vector<Point> constructOnePortSOL(int port);
    std::vector<Point> construct12TermPoints();
    static void computeSOL(std::complex<double> s_m, std::complex<double> o_m, std::complex<double> l_m,
                           std::complex<double> &directivity, std::complex<double> &match,
                           std::complex<double> &tracking, std::complex<double> o_c, std::complex<double> s_c,
                           std::complex<double> l_c);
    Calibration::Point getCalibrationPoint(Protocol::Datapoint &d);
    void readFrom(std::istream &in, Notices &notices);
    void readMeasurement(std::istream &in, Calibration::Measurement m, const std::string &line);

    Calibration::Type type;
    std::map<Calibration::Measurement, Calibration::MeasurementData> measurements;
    double minFreq, maxFreq;
    std::vector<Point> points;
    Calkit kit;
};

std::ostream &operator<<(std::ostream &os, const Calibration &c);
std::istream &operator>>(std::istream &in, Calibration &c);

#endif // CALIBRATION_H
