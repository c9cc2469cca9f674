/*
 * Saves calibrations as a .cal text file with a .calkit file beside it, loads them back and checks
 * contents, error messages and what a failed load leaves behind. Qt Test runs init and cleanup
 * around every test row, so a row starts with an empty directory and an empty notice list. fill
 * builds a calibration from simulated measurements, and readFailure and writeFailure turn a thrown
 * reason into a string to compare. Most refusals are checked by taking state() before and after
 * the load. Problems that do not stop a load arrive in notices instead of as an exception.
 */
#include "calibration.h"
#include "support/calibrationhelpers.h"
#include "support/calmodel.h"
#include "trace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sstream>
#include <sys/stat.h>

using namespace calmodel;
using M = Calibration::Measurement;
using T = Calibration::Type;

Q_DECLARE_METATYPE(Calibration::Type)

namespace {

// The standards that fill measures, enough for every calibration type used here. This is not the
// order in the file: roundTrip expects the Isolation section before Through.
const std::vector<M> soltIsolation = {M::Port1Open,  M::Port1Short, M::Port1Load, M::Port2Open,
                                      M::Port2Short, M::Port2Load,  M::Through,   M::Isolation};

// A file that cannot be opened gives the same empty array as an empty file, so a test that must
// tell them apart checks for existence itself.
QByteArray readAll(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return f.readAll();
}

// QVERIFY returns from this helper only; the calling test runs on after a failure recorded here.
// The file is closed when f goes out of scope, so the data can be read as soon as the call
// returns.
void writeAll(const QString &name, const QByteArray &data)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Gives the .cal text without touching the disk. The kit is not part of it, which is why state()
// adds the kit separately.
std::string text(const Calibration &cal)
{
    std::ostringstream s;
    s << cal;
    return s.str();
}

// Everything a load may change, in a form that compares.
QString state(Calibration &cal)
{
    QString s = Calibration::TypeToString(cal.getType()) + "\n" + QString::fromStdString(text(cal));
    // The cast relies on the measurements having the values 0 to 7. Another measurement would go
    // unnoticed here until the bound is raised.
    for (int i = 0; i < 8; i++) {
        auto info = cal.getMeasurementInfo(static_cast<M>(i));
        // A measurement without a timestamp is shown as -1, because 0 is a timestamp that the file
        // format accepts.
        s += QString("%1 %2\n").arg(info.timestamp.isNull() ? -1 : info.timestamp.toSecsSinceEpoch()).arg(info.points);
    }
    // The kit is represented by two numbers at 1 GHz. Seventeen significant digits tell any two
    // different doubles apart, but a kit that differs just in other properties would look the same
    // here.
    auto r = cal.getCalibrationKit().toReflection(1e9);
    s += QString("kit %1 %2\n").arg(r.Load.real(), 0, 'g', 17).arg(r.Open.imag(), 0, 'g', 17);
    // Error terms do not appear in the text form, so one corrected datapoint stands in for them:
    // terms rebuilt from other data would give another result. 1.5 GHz lies inside the sweep that
    // fill measures. Without a type there is no correction to compare.
    if (cal.getType() != T::None) {
        auto d = datapoint(1500000000, 0, {0.3, 0.02, 0.7, -0.2});
        cal.correctMeasurement(d);
        s += QString("corrected %1 %2 %3\n").arg(d.real_S11, 0, 'g', 9).arg(d.imag_S21, 0, 'g', 9).arg(d.real_S22);
    }
    return s;
}

// Valid Port 1 Open section of two points, for building malformed files.
const QByteArray section = "Port 1 Open\n1700000000\n2\n"
                           "0 1000000 0.1 0.9 0 0 0 0 0.2 0.5\n"
                           "1 2000000 0.11 0.89 0 0 0 0 0.21 0.49\n";

// A stream of `head` and then the same line over and over, a gibibyte in
// all, that counts how much of it a reader takes.
class EndlessLines : public std::streambuf
{
public:
    // Inside the initializers the argument names mean the parameters, so the parameters are moved
    // into the members of the same name.
    EndlessLines(QByteArray head, QByteArray line) : head(std::move(head)), line(std::move(line)) {}
    // Counts whole buffers when they are handed over, so it includes bytes the reader has not
    // consumed yet.
    uint64_t served = 0;

protected:
    // The stream calls this when the current buffer is used up. It presents the next whole line as
    // the new buffer and returns its first character without consuming it.
    int_type underflow() override
    {
        // Nothing has been served just on the first call, so that call gives the head and later
        // ones the repeated line.
        QByteArray &next = served == 0 ? head : line;
        // The limit ends the test even for a reader that never gives up. An empty buffer must end
        // the stream too, since there would be no character to return below.
        if (served >= (uint64_t(1) << 30) || next.isEmpty()) {
            return traits_type::eof();
        }
        served += uint64_t(next.size());
        // The buffer is the member's own storage, not a copy, so the pointers hold as long as this
        // object lives and the member is not modified.
        setg(next.data(), next.data(), next.data() + next.size());
        // The conversion keeps a 0xff byte apart from the end-of-file value, which a plain char to
        // int conversion could confuse.
        return traits_type::to_int_type(*gptr());
    }

private:
    QByteArray head;
    QByteArray line;
};

} // namespace

// Holds what the tests share: a temporary directory and the notices collected from Calibration
// calls. A function ending in _data supplies the rows for the test of the same name, which fetches
// the columns by their names.
class TestCalibrationFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip();
    void layoutAndPrecision();
    void neverAppliedKeepsTypeInForce();
    void sectionsReplaceOnlyTheirMeasurement();
    void readsHandWrittenFile();
    void baseNames_data();
    void baseNames();
    void malformed_data();
    void malformed();
    void openFromFileFailures_data();
    void openFromFileFailures();
    void kitRangeOnLoad();
    void saveFailures_data();
    void saveFailures();
    void notACalibrationFile_data();
    void notACalibrationFile();
    void refusedWithoutReadingOn_data();
    void refusedWithoutReadingOn();
    void namedPipes();

private:
    // A full two-port calibration with isolation and a non-ideal kit, applied.
    void fill(Calibration &cal, T type = T::FullSOLT);
    // Gives the full path of a name in the temporary directory; the file need not exist.
    QString path(const QString &name) { return dir->filePath(name); }
    // The reason readFiles or writeFiles gives for failing; empty when it did not.
    QString readFailure(Calibration &cal, const QString &name);
    QString writeFailure(Calibration &cal, const QString &name);

    std::unique_ptr<QTemporaryDir> dir;
    // Passed to readFiles and buildErrorTerms, which add to it. A test that loads twice and checks
    // the notices of the second load has to clear it in between, as kitRangeOnLoad does.
    Calibration::Notices notices;
};

// A new directory for every row lets rows reuse names such as cal.cal without finding the files of
// an earlier row.
void TestCalibrationFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    notices.clear();
}

// Destroying the QTemporaryDir removes the directory with everything in it, including links and
// pipes that a test made.
void TestCalibrationFile::cleanup()
{
    dir.reset();
}

// Catches std::runtime_error alone; an exception of another kind leaves the test function and is
// not mistaken for a reported reason. Notices raised during the load stay in the member for the
// caller to check.
QString TestCalibrationFile::readFailure(Calibration &cal, const QString &name)
{
    try {
        cal.readFiles(name, notices);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return QString();
}

QString TestCalibrationFile::writeFailure(Calibration &cal, const QString &name)
{
    try {
        cal.writeFiles(name);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return QString();
}

// Simulates an instrument with random errors measuring the standards of a realistic kit, then
// computes the error terms for the type. With None the measurements are there but no calibration
// is applied. It replaces the kit of cal, so a test that wants another kit must set it afterwards.
void TestCalibrationFile::fill(Calibration &cal, T type)
{
    // The fixed seed gives every filled calibration the same error terms, so failures can be
    // repeated.
    std::mt19937 rng(23);
    cal.setCalibrationKit(makeKit(realisticKit()));
    // Other tests expect exactly these 101 points, for instance to tell a measurement from fill
    // from a two-point section read later.
    const auto freqs = sweepFrequencies(1000000, 6000000000, 101);
    std::vector<ErrorTerms> terms;
    for (size_t i = 0; i < freqs.size(); i++) {
        terms.push_back(randomErrorTerms(rng));
    }
    // freqs and terms run in parallel: entry i of terms holds the errors at entry i of freqs. The
    // standards are simulated with the kit just set, the same one buildErrorTerms works from.
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, soltIsolation);
    if (type != T::None) {
        QVERIFY(cal.buildErrorTerms(type, notices));
    }
}

void TestCalibrationFile::roundTrip()
{
    Calibration cal;
    fill(cal);
    QCOMPARE(writeFailure(cal, path("solt.cal")), QString());

    const QByteArray written = readAll(path("solt.cal"));
    const QList<QByteArray> lines = written.split('\n');
    QStringList headings;
    for (const auto &l : lines) {
        // Timestamps, counts and points all start with a digit, so the lines left over are the
        // section names and the type.
        if (!l.isEmpty() && !QChar(l.at(0)).isDigit()) {
            headings << l;
        }
    }
    QCOMPARE(headings, (QStringList{"Port 1 Open", "Port 1 Short", "Port 1 Load", "Port 2 Open", "Port 2 Short",
                                    "Port 2 Load", "Isolation", "Through", "SOLT"}));
    QVERIFY(written.endsWith("\nSOLT\n"));
    // The kit file must equal the kit's own stream output byte for byte, with nothing added by
    // writeFiles.
    QCOMPARE(readAll(path("solt.calkit")), QByteArray::fromStdString([&] {
                 std::ostringstream s;
                 cal.getCalibrationKit().toStream(s);
                 return s.str();
             }()));

    Calibration loaded;
    QCOMPARE(readFailure(loaded, path("solt.cal")), QString());
    QVERIFY(notices.empty());
    QCOMPARE(loaded.getType(), T::FullSOLT);
    for (int i = 0; i < 8; i++) {
        auto a = cal.getMeasurementInfo(static_cast<M>(i)), b = loaded.getMeasurementInfo(static_cast<M>(i));
        QCOMPARE(b.points, a.points);
        QCOMPARE(b.fmin, a.fmin);
        QCOMPARE(b.fmax, a.fmax);
        // Compared in whole seconds because the file keeps no fraction of a second.
        QCOMPARE(b.timestamp.toSecsSinceEpoch(), a.timestamp.toSecsSinceEpoch());
    }
    // Written again, the loaded calibration gives the same two files.
    QCOMPARE(writeFailure(loaded, path("again")), QString());
    // Equal bytes after a second save show that rounding happens once: values already cut to six
    // digits are read and written again without drifting.
    QCOMPARE(readAll(path("again.cal")), written);
    QCOMPARE(readAll(path("again.calkit")), readAll(path("solt.calkit")));

    // Six significant digits are enough for the corrected values to agree.
    auto d1 = datapoint(2000000000, 0, {0.3, 0.02, 0.7, -0.2}), d2 = d1;
    cal.correctMeasurement(d1);
    loaded.correctMeasurement(d2);
    auto s1 = values(d1), s2 = values(d2);
    QVERIFY(std::abs(s1.S11 - s2.S11) < 1e-4 && std::abs(s1.S21 - s2.S21) < 1e-4);
    QVERIFY(std::abs(s1.S12 - s2.S12) < 1e-4 && std::abs(s1.S22 - s2.S22) < 1e-4);
}

// Fixes the exact text of a section: name, seconds, point count, then one line per point with
// number, frequency and, for S11, S21, S12 and S22 in turn, the imaginary part before the real
// part.
void TestCalibrationFile::layoutAndPrecision()
{
    Calibration cal;
    Protocol::Datapoint d{};
    d.pointNum = 0;
    d.frequency = 1000000;
    // The values cover the forms a number can take at six significant digits: 0.123456789 becomes
    // 0.123457, 1234567 becomes 1.23457e+06, 1.23456789e-5 becomes 1.23457e-05, while 100 and
    // 0.0001 stay plain.
    d.imag_S11 = 0.123456789f;
    d.real_S11 = -0.0123456789f;
    d.imag_S21 = 1.23456789e-5f;
    d.real_S21 = 1234567.0f;
    d.imag_S12 = 0;
    d.real_S12 = -1;
    d.imag_S22 = 100;
    d.real_S22 = 1e-4f;
    cal.addMeasurement(M::Port2Load, d);
    d.pointNum = 1;
    // Above the largest signed 64-bit value, about 9.22e18, and still below the unsigned limit of
    // about 1.84e19, so a signed conversion on the way out or in would show.
    d.frequency = 18000000000000000000u;
    cal.addMeasurement(M::Port2Load, d);
    // The test gives no time to addMeasurement, so the expected text takes the seconds from the
    // calibration itself.
    const qint64 seconds = cal.getMeasurementInfo(M::Port2Load).timestamp.toSecsSinceEpoch();

    const std::string expected = "Port 2 Load\n" + std::to_string(seconds) +
                                 "\n2\n"
                                 "0 1000000 0.123457 -0.0123457 1.23457e-05 1.23457e+06 0 -1 100 0.0001\n"
                                 "1 18000000000000000000 0.123457 -0.0123457 1.23457e-05 1.23457e+06 0 -1 100 0.0001\n"
                                 "None\n";
    QCOMPARE(QString::fromStdString(text(cal)), QString::fromStdString(expected));

    Calibration read;
    std::istringstream in(expected);
    in >> read;
    auto info = read.getMeasurementInfo(M::Port2Load);
    QCOMPARE(info.points, 2u);
    QCOMPARE(info.timestamp.toSecsSinceEpoch(), seconds);
    QCOMPARE(info.fmax, 1.8e19);
    // Read back, 0.123456789 is 0.123457 in single precision.
    QCOMPARE(QString::fromStdString(text(read)), QString::fromStdString(expected));
    std::istringstream again(expected);
    Calibration other;
    again >> other;
    QCOMPARE(QString::fromStdString(text(other)).split('\n').at(3).split(' ').at(2), QString("0.123457"));
}

// A file ending in None still delivers its measurements, but it does not switch off the
// calibration type already in force.
void TestCalibrationFile::neverAppliedKeepsTypeInForce()
{
    Calibration never;
    fill(never, T::None);
    QCOMPARE(writeFailure(never, path("never.cal")), QString());
    QVERIFY(readAll(path("never.cal")).endsWith("\nNone\n"));

    Calibration cal;
    fill(cal, T::Port2SOL);
    // Cleared so that the 101 points found after the load can have come from nowhere but the file.
    cal.clearMeasurement(M::Port1Open);
    QCOMPARE(readFailure(cal, path("never.cal")), QString());
    QCOMPARE(cal.getType(), T::Port2SOL);
    QCOMPARE(cal.getMeasurementInfo(M::Port1Open).points, 101u);
}

// Reads three two-point sections into a calibration of 101 points. The measurements named in the
// stream are replaced as a whole, and those it does not name keep their data.
void TestCalibrationFile::sectionsReplaceOnlyTheirMeasurement()
{
    Calibration cal;
    fill(cal, T::Port1SOL);
    std::istringstream in((section +
                           "Port 1 Short\n1700000001\n2\n0 1000000 0 -1 0 0 0 0 0 0\n1 2000000 0 -1 0 0 0 "
                           "0 0 0\nPort 1 Load\n1700000002\n2\n0 1000000 0 0 0 0 0 0 0 0\n1 2000000 0 0 0 0 0 "
                           "0 0 0\nPort 1\n")
                              .toStdString());
    in >> cal;
    QCOMPARE(cal.getType(), T::Port1SOL);
    QCOMPARE(cal.getMeasurementInfo(M::Port1Open).points, 2u);
    QCOMPARE(cal.getMeasurementInfo(M::Port1Open).timestamp.toSecsSinceEpoch(), qint64(1700000000));
    QCOMPARE(cal.getMeasurementInfo(M::Port2Open).points, 101u);
    // The type line built new terms from the new sections: two points now.
    auto traces = cal.getErrorTermTraces();
    QCOMPARE(traces.at(0)->size(), 2u);
    // The traces come as plain pointers and are deleted here.
    qDeleteAll(traces);
}

void TestCalibrationFile::readsHandWrittenFile()
{
    // Written by hand from the file format, not by this program.
    const QString base = QString(IXO_TEST_DATA_DIR) + "/cal_solt_3points";
    Calibration cal;
    QCOMPARE(readFailure(cal, base + ".cal"), QString());
    QVERIFY2(notices.empty(), qPrintable(texts(notices).join("; ")));
    QCOMPARE(cal.getType(), T::FullSOLT);
    QCOMPARE(cal.getMeasurementInfo(M::Isolation).points, 3u);
    QCOMPARE(cal.getMeasurementInfo(M::Through).fmax, 3e9);
    QCOMPARE(cal.getMeasurementInfo(M::Port1Open).timestamp.toSecsSinceEpoch(), qint64(1767225600));
    // An ideal instrument measured an ideal kit, except that the kit's load is 75 ohm.
    auto r = cal.getCalibrationKit().toReflection(2e9);
    // A 75 ohm load against 50 ohm reflects (75 - 50) / (75 + 50) = 0.2.
    QCOMPARE(r.Load, std::complex<double>(0.2));
    auto d = datapoint(2000000000, 1, {0.25, 0.5, 0.5, -0.25});
    cal.correctMeasurement(d);
    QVERIFY(std::abs(values(d).S21 - 0.5) < 1e-6);
    QVERIFY(std::abs(values(d).S11 - 0.25) < 1e-6);

    std::ostringstream out;
    out << cal;
    // The output must match the data file byte for byte, so an edit to that file has to keep the
    // number format and section order that the program writes.
    QCOMPARE(QString::fromStdString(out.str()), QString(readAll(base + ".cal")));
}

// Saving replaces the part after the last full stop of the file name, or adds an extension if
// there is none. So x.y.cal goes with x.y.calkit, and the full stop in the directory a.b does not
// count.
void TestCalibrationFile::baseNames_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("calFile");
    QTest::addColumn<QString>("kitFile");
    QTest::newRow("with extension") << "x.cal"
                                    << "x.cal"
                                    << "x.calkit";
    QTest::newRow("without extension") << "x"
                                       << "x.cal"
                                       << "x.calkit";
    QTest::newRow("other extension") << "x.txt"
                                     << "x.cal"
                                     << "x.calkit";
    QTest::newRow("two full stops") << "x.y.cal"
                                    << "x.y.cal"
                                    << "x.y.calkit";
    QTest::newRow("full stop in a directory") << "a.b/cal"
                                              << "a.b/cal.cal"
                                              << "a.b/cal.calkit";
    QTest::newRow("blanks") << "my cal.cal"
                            << "my cal.cal"
                            << "my cal.calkit";
}

void TestCalibrationFile::baseNames()
{
    QFETCH(QString, chosen);
    QFETCH(QString, calFile);
    QFETCH(QString, kitFile);
    QVERIFY(QDir(dir->path()).mkpath("a.b"));
    Calibration cal;
    fill(cal, T::Port1SOL);
    QCOMPARE(writeFailure(cal, path(chosen)), QString());
    QVERIFY(QFile::exists(path(calFile)));
    QVERIFY(QFile::exists(path(kitFile)));
    // Two files in both directories together: the calibration and the kit, with no file left under
    // the chosen name and no temporary one. Directories are not counted.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files).size() + QDir(path("a.b")).entryList(QDir::Files).size(), 2);

    // Opening reads the chosen file itself and the kit beside it.
    if (path(chosen) != path(calFile)) {
        // Saving changes the extension but loading does not. For x.txt the save wrote x.cal, which
        // is renamed to x.txt so that the load finds it; the kit is still looked for as x.calkit.
        QVERIFY(QFile::rename(path(calFile), path(chosen)));
    }
    KitValues v;
    // The saved kit is overwritten with one whose load reflects 0.2, so the last comparison proves
    // that the kit came from this file.
    v.loadZ0 = 75;
    makeKit(v).toFile(path(kitFile).toStdString());
    Calibration loaded;
    QCOMPARE(readFailure(loaded, path(chosen)), QString());
    QVERIFY(notices.empty());
    QCOMPARE(loaded.getMeasurementInfo(M::Port1Load).points, 101u);
    QCOMPARE(loaded.getCalibrationKit().toReflection(1e9).Load, std::complex<double>(0.2));
}

// Each row pairs an input with the complete message expected. Rows made from section copy it
// first, because replace changes the array it is called on.
void TestCalibrationFile::malformed_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    const QString failed = "Failed to parse measurement \"%1\", aborting calibration data import. ";
    const QString p1 = failed.arg("Port 1 Open");
    QTest::newRow("timestamp not a number")
        << QByteArray("Port 1 Open\nyesterday\n2\n")
        << p1 + "The timestamp \"yesterday\" is not a whole number of seconds from 0 to 4294967295.";
    QTest::newRow("timestamp negative")
        << QByteArray("Port 1 Open\n-5\n2\n")
        << p1 + "The timestamp \"-5\" is not a whole number of seconds from 0 to 4294967295.";
    QTest::newRow("timestamp missing") << QByteArray("Port 1 Open\n") << p1 + "The file ends before its timestamp.";
    QTest::newRow("count not a number") << QByteArray("Port 1 Open\n1700000000\n2x\n")
                                        << p1 + "The point count \"2x\" is not a whole number from 0 to 4294967295.";
    // 4294967296 is 2 to the power of 32, one more than the largest accepted count.
    QTest::newRow("count beyond 32 bits")
        << QByteArray("Port 1 Open\n1700000000\n4294967296\n")
        << p1 + "The point count \"4294967296\" is not a whole number from 0 to 4294967295.";
    QTest::newRow("count missing") << QByteArray("Port 1 Open\n1700000000\n")
                                   << p1 + "The file ends before its point count.";
    // With a count of 3 the reader takes the type line for the third point, so the message
    // complains about None as a point number.
    QTest::newRow("count above the points")
        << QByteArray(section).replace("\n2\n", "\n3\n") + "None\n"
        << p1 + "Point 3 of 3: the point number \"None\" is not a whole number from 0 to 65535.";
    QTest::newRow("count above the points at the end")
        << QByteArray(section).replace("\n2\n", "\n3\n") << p1 + "The file ends within point 3 of 3.";
    // The large count is not refused by itself. Reading gets through the two points present and
    // fails where the third should start.
    QTest::newRow("huge count") << QByteArray(section).replace("\n2\n", "\n4294967295\n")
                                << p1 + "The file ends within point 3 of 4294967295.";
    QTest::newRow("value not a number") << QByteArray(section).replace("0.11", "abc")
                                        << p1 + "Point 2 of 2: the imaginary part of S11 \"abc\" is not a number.";
    // 1e99 is written correctly but does not fit single precision, and it is reported in the same
    // words as text that is no number.
    QTest::newRow("value out of range") << QByteArray(section).replace("0.49", "1e99")
                                        << p1 + "Point 2 of 2: the real part of S22 \"1e99\" is not a number.";
    QTest::newRow("frequency negative")
        << QByteArray(section).replace("2000000", "-2000000")
        << p1 + "Point 2 of 2: the frequency \"-2000000\" is not a whole number of hertz.";
    QTest::newRow("frequency with a fraction")
        << QByteArray(section).replace("2000000", "2000000.5")
        << p1 + "Point 2 of 2: the frequency \"2000000.5\" is not a whole number of hertz.";
    QTest::newRow("point number beyond 16 bits")
        << QByteArray(section).replace("\n1 2000000", "\n65536 2000000")
        << p1 + "Point 2 of 2: the point number \"65536\" is not a whole number from 0 to 65535.";
    QTest::newRow("value missing at the end")
        << QByteArray(section).replace(" 0.49\n", "") << p1 + "The file ends within point 2 of 2.";
    // The last value looks complete, but without the line feed it could be the beginning of a
    // longer number, so the file counts as cut off.
    QTest::newRow("no line feed after the last point")
        << QByteArray(section).chopped(1) << p1 + "The file ends within point 2 of 2.";
    // The first section is complete and valid here. The test still expects no change, so sections
    // must not be taken over one by one while reading.
    QTest::newRow("second section bad") << section + "Port 1 Short\n1700000000\n1\n0 1000000 0 -1 0 0 0 0 0 0.x\n"
                                        << failed.arg("Port 1 Short") +
                                               "Point 1 of 1: the real part of S22 \"0.x\" is not a number.";
    QTest::newRow("type without its measurements") << section + "SOLT\n"
                                                   << "Incomplete calibration data, the requested \"SOLT\"-Calibration "
                                                      "could not be performed.";
    // The second point of the short is at 2000001 Hz and that of the open and load at 2000000 Hz.
    // One hertz is enough to make the type impossible.
    QTest::newRow("type on mismatching sweeps")
        << section + "Port 1 Short\n1700000000\n2\n0 1000000 0 -1 0 0 0 0 0 0\n1 2000001 0 -1 0 0 0 0 0 0\n" +
               "Port 1 Load\n1700000000\n2\n0 1000000 0 0 0 0 0 0 0 0\n1 2000000 0 0 0 0 0 0 0 0\nPort 1\n"
        << "Incomplete calibration data, the requested \"Port 1\"-Calibration could not be performed.";
}

// Feeds the input first through the stream operator and then through readFiles. Both must give the
// same reason and leave the calibration as it was, since a load either succeeds or changes
// nothing.
void TestCalibrationFile::malformed()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    Calibration cal;
    fill(cal, T::FullSOLT);
    const QString before = state(cal);

    std::istringstream in(input.toStdString());
    try {
        in >> cal;
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), message);
    }
    QCOMPARE(state(cal), before);

    // Through the file functions: the reason, nothing changed, not even the
    // kit that sits beside the file.
    writeAll(path("bad.cal"), input);
    KitValues v;
    // This kit would change the load reflection in state() to 0.2, so the comparison below would
    // notice if it had been taken over.
    v.loadZ0 = 75;
    makeKit(v).toFile(path("bad.calkit").toStdString());
    QCOMPARE(readFailure(cal, path("bad.cal")), message);
    QVERIFY(notices.empty());
    QCOMPARE(state(cal), before);
}

// result says whether the calibration itself is loaded. If its own file cannot be read, the load
// throws; if just the kit file is at fault, the load succeeds and leaves one notice with the given
// title.
void TestCalibrationFile::openFromFileFailures_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString kitText = "The calibration kit file associated with the selected calibration could not be parsed. "
                            "The calibration might not be accurate. (%1)";
    QTest::newRow("calibration file missing")
        << "no cal" << false << "File parsing error"
        << "Unable to open the calibration file \"%1\" (No such file or directory).";
    QTest::newRow("calibration file is a directory") << "cal is a directory" << false << "File parsing error"
                                                     << "Unable to open the calibration file \"%1\" (Is a directory).";
    QTest::newRow("kit file missing") << "no kit" << true << "Missing calibration kit"
                                      << kitText.arg("Unable to open file");
    QTest::newRow("kit file truncated") << "kit truncated" << true << "Missing calibration kit"
                                        << kitText.arg(
                                               "The calibration kit file is truncated: the open C1 is missing.");
}

void TestCalibrationFile::openFromFileFailures()
{
    QFETCH(QString, problem);
    QFETCH(bool, result);
    QFETCH(QString, title);
    QFETCH(QString, text);

    Calibration saved;
    fill(saved, T::Port1SOL);
    QCOMPARE(writeFailure(saved, path("cal.cal")), QString());
    QString name = path("cal.cal");
    if (problem == "no cal") {
        QVERIFY(QFile::remove(name));
    } else if (problem == "cal is a directory") {
        QVERIFY(QFile::remove(name));
        QVERIFY(QDir(dir->path()).mkdir("cal.cal"));
    } else if (problem == "no kit") {
        QVERIFY(QFile::remove(path("cal.calkit")));
    } else if (problem == "kit truncated") {
        // Eight values and then the end of the file, so the kit reader runs out at the open C1,
        // the value its message names.
        writeAll(path("cal.calkit"), "0\n0\n0\n0\n50\n0\n0\n0\n");
    }

    Calibration cal;
    KitValues v;
    v.loadZ0 = 25;
    cal.setCalibrationKit(makeKit(v));
    fill(cal, T::None);
    // fill has installed its own kit, so the 25 ohm kit is set again to be the previous kit that
    // must survive.
    cal.setCalibrationKit(makeKit(v));
    // Without this the 101 points expected after a successful load would prove nothing, because
    // fill had already measured them.
    cal.clearMeasurement(M::Port1Load);
    const QString before = state(cal);

    const QString failure = readFailure(cal, name);
    // The kit rows arrive with their placeholder filled in; the rows about the calibration file
    // still need the path, which differs from run to run.
    const QString expected = text.contains("%1") ? text.arg(name) : text;
    if (result) {
        QCOMPARE(failure, QString());
        QCOMPARE(titles(notices), QStringList{title});
        QCOMPARE(texts(notices), QStringList{expected});
    } else {
        // The dialog layer shows the reason under the title.
        QCOMPARE(failure, expected);
        QVERIFY(notices.empty());
    }
    // The previous kit stays in every case here; the calibration is taken
    // over only when its file was read.
    QCOMPARE(cal.getCalibrationKit().toReflection(1e9).Load, std::complex<double>(-1.0 / 3));
    if (result) {
        QCOMPARE(cal.getType(), T::Port1SOL);
        QCOMPARE(cal.getMeasurementInfo(M::Port1Load).points, 101u);
    } else {
        QCOMPARE(state(cal), before);
    }
}

// A kit that does not cover the sweep lets measurements and kit load, but the type cannot be
// applied: it ends as None with a notice.
void TestCalibrationFile::kitRangeOnLoad()
{
    // The kit beside the file covers 1 MHz to 3 GHz, the calibration 1 MHz to 6 GHz.
    Calibration saved;
    fill(saved, T::FullSOLT);
    QCOMPARE(writeFailure(saved, path("cal.cal")), QString());
    writeTouchstone(path("open.s1p").toStdString(), 1, {{1e6, {1.0}}, {3e9, {1.0}}});
    KitValues v;
    v.openFile = path("open.s1p").toStdString();
    makeKit(v).toFile(path("cal.calkit").toStdString());

    Calibration cal;
    QCOMPARE(readFailure(cal, path("cal.cal")), QString());
    QCOMPARE(titles(notices), QStringList{"Unable to perform calibration"});
    QCOMPARE(cal.getType(), T::None);
    QCOMPARE(cal.getMeasurementInfo(M::Through).points, 101u);
    // The lower limit of 1 MHz comes from open.s1p, which shows that the new kit was taken over
    // even though the calibration failed.
    QVERIFY(cal.getCalibrationKit().minFreq() == 1e6);

    // A kit whose file has gone fails the load as a whole.
    QVERIFY(QFile::remove(path("open.s1p")));
    notices.clear();
    Calibration other;
    // Unlike a missing .calkit file, which gives a notice, a kit file that refers to a vanished
    // measurement file makes readFiles throw. Neither measurements nor kit are taken over.
    QVERIFY(!readFailure(other, path("cal.cal")).isEmpty());
    QVERIFY(notices.empty());
    QCOMPARE(other.getMeasurementInfo(M::Through).points, 0u);
    QCOMPARE(other.getCalibrationKit().minFreq(), 0.0);
}

// The placeholder stands for the path without extension, since the messages about the two files
// differ in what follows it.
void TestCalibrationFile::saveFailures_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("text");
    QTest::newRow("folder missing")
        << "folder"
        << "The calibration file \"%1.cal\" could not be created (No such file or directory).";
    QTest::newRow("kit file cannot be created") << "kit"
                                                << "Unable to create the calibration kit file \"%1.calkit\" (it is a "
                                                   "folder).";
    // A device is no file to replace.
    QTest::newRow("a device") << "full"
                              << "The calibration file \"%1.cal\" could not be created (not a regular file).";
    QTest::newRow("calibration file a named pipe")
        << "pipe"
        << "The calibration file \"%1.cal\" could not be created (not a regular file).";
    QTest::newRow("kit file a named pipe") << "kit pipe"
                                           << "Unable to create the calibration kit file \"%1.calkit\" (not a "
                                              "regular file).";
}

void TestCalibrationFile::saveFailures()
{
    QFETCH(QString, problem);
    QFETCH(QString, text);
    Calibration cal;
    fill(cal, T::Port1SOL);
    QString base = path("cal");
    if (problem == "folder") {
        base = path("missing/cal");
    } else if (problem == "kit") {
        QVERIFY(QDir(dir->path()).mkdir("cal.calkit"));
    } else if (problem == "full") {
        // Creates cal.cal as a link to the device, so the check for a regular file has to look at
        // the target of the link.
        QVERIFY(QFile::link("/dev/full", path("cal.cal")));
    }
    // Never waits for a reader of a pipe.
    std::unique_ptr<FifoWatchdog> watchdog;
    if (problem.contains("pipe")) {
        const QByteArray pipe = QFile::encodeName(problem == "pipe" ? path("cal.cal") : path("cal.calkit"));
        QCOMPARE(mkfifo(pipe.constData(), 0600), 0);
        // Opening a pipe for writing normally blocks until someone reads from it. The watchdog is
        // declared outside this block so that it still exists during the save below.
        watchdog = std::make_unique<FifoWatchdog>(pipe.toStdString());
    }
    QCOMPARE(writeFailure(cal, base + ".cal"), text.arg(base));
}

void TestCalibrationFile::notACalibrationFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QString refused = "This is not a calibration file: it holds no measurement and no calibration type.";
    std::mt19937 rng(31);
    // These bytes follow four fixed ones in the first row. The expected message there is cut to 37
    // characters, 33 up to the opening quotation mark and 4 for the fixed bytes, so the random
    // part is not compared.
    QByteArray random;
    for (int i = 0; i < 4096; i++) {
        random.append(static_cast<char>(rng() & 0xff));
    }
    const QString notNamed = "This is not a calibration file: \"%1\" is neither the name of a measurement nor a "
                             "calibration type.";
    // Control characters are shown as question marks.
    QTest::newRow("random bytes") << "\x01\x7f\xff\t" + random << notNamed.arg("??\uFFFD?" + QString("*")).left(37);
    QTest::newRow("other text") << QByteArray("Notes on the kit\nport 1 open\nPort 1 Open, again\n")
                                << notNamed.arg("Notes on the kit");
    QTest::newRow("empty") << QByteArray() << refused;
    // Blank lines are skipped, also those with blanks, tabs or a carriage return, which leaves
    // nothing in the file.
    QTest::newRow("blank lines") << QByteArray("\n \n\t\n\r\n") << refused;
    // A long line is quoted up to 40 characters: the 11 of Port 1 Open and 29 sevens, then three
    // full stops.
    QTest::newRow("one huge line") << "Port 1 Open" + QByteArray(3000000, '7')
                                   << notNamed.arg("Port 1 Open" + QString(29, '7') + "...");
    // The whole line has to match a name; beginning with one is not enough. The blank line after
    // the section is accepted.
    QTest::newRow("text after a section") << section + "\nPort 1 Load, later\n" << notNamed.arg("Port 1 Load, later");
    // What this program writes for a calibration without any measurement.
    QTest::newRow("calibration never measured") << QByteArray("None\n") << QString();
}

void TestCalibrationFile::notACalibrationFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    Calibration cal;
    fill(cal, T::Port1SOL);
    const QString before = state(cal);
    writeAll(path("x.cal"), content);
    // A valid kit beside it is not taken over either.
    KitValues v;
    v.loadZ0 = 75;
    makeKit(v).toFile(path("x.calkit").toStdString());

    // The start of the message where a file's own bytes follow.
    const QString failure = readFailure(cal, path("x.cal"));
    // An empty message means that the load must succeed. It needs the full comparison, since the
    // first zero characters of any failure would match it.
    QCOMPARE(message.isEmpty() ? failure : failure.left(message.size()), message);
    QVERIFY(notices.empty());
    if (message.isEmpty()) {
        QCOMPARE(cal.getType(), T::Port1SOL);
        // The None row is a successful load, so the kit beside the file replaces the old one while
        // the type stays.
        QCOMPARE(cal.getCalibrationKit().toReflection(1e9).Load, std::complex<double>(0.2));
    } else {
        QCOMPARE(state(cal), before);
    }
}

// The messages are beginnings only, as the quoted text after them depends on where the reader
// stops.
void TestCalibrationFile::refusedWithoutReadingOn_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("message");
    const QString notNamed = "This is not a calibration file: \"";
    QTest::newRow("number lines") << QByteArray("1 2 3 4 5\n") << QByteArray("6 7 8 9 10\n") << notNamed;
    QTest::newRow("numbers after a section") << section << QByteArray("0 1000000 0 0 0 0 0 0 0 0\n") << notNamed;
    QTest::newRow("text after the type line") << QByteArray("None\n") << QByteArray("text\n") << notNamed;
    // Neither part contains a line feed, so a reader that collected the whole line before judging
    // it would take in the full gibibyte.
    QTest::newRow("a line without end") << QByteArray("Port 1 Open") << QByteArray(4096, 'x') << notNamed;
    QTest::newRow("a value without end")
        << QByteArray("Port 1 Open\n17") << QByteArray(4096, '0')
        << "Failed to parse measurement \"Port 1 Open\", aborting calibration data import. The timestamp \"";
}

void TestCalibrationFile::refusedWithoutReadingOn()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, line);
    QFETCH(QString, message);
    // Must outlive the stream below, which uses it without owning it. Its counter shows afterwards
    // how far the reader went: at most the head and two repetitions of the line.
    EndlessLines lines(head, line);
    std::istream in(&lines);
    Calibration cal;
    try {
        in >> cal;
        QFAIL("a gibibyte of other text was read as a calibration");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString(e.what()).startsWith(message), e.what());
    }
    // The first line that this program would not write ends the reading.
    QVERIFY2(lines.served <= uint64_t(head.size() + 2 * line.size()), qPrintable(QString::number(lines.served)));
}

// Covers both files as pipes. A pipe in place of the calibration file is an error, while one in
// place of the kit costs just a notice.
void TestCalibrationFile::namedPipes()
{
    Calibration saved;
    fill(saved, T::Port1SOL);
    QCOMPARE(writeFailure(saved, path("cal.cal")), QString());
    // A second pair of files for the kit case, because the first loses its calibration file to the
    // pipe.
    QCOMPARE(writeFailure(saved, path("pipe.cal")), QString());

    // The calibration file a pipe: refused at once, nothing changes.
    QVERIFY(QFile::remove(path("cal.cal")));
    // mkfifo fails if the name exists, so the regular file is removed first.
    QCOMPARE(mkfifo(QFile::encodeName(path("cal.cal")).constData(), 0600), 0);
    Calibration cal;
    const QString before = state(cal);
    {
        FifoWatchdog watchdog(QFile::encodeName(path("cal.cal")).toStdString());
        QCOMPARE(readFailure(cal, path("cal.cal")),
                 "Unable to open the calibration file \"" + path("cal.cal") + "\" (not a regular file).");
    }
    QVERIFY(notices.empty());
    QCOMPARE(state(cal), before);

    // The kit a pipe: the calibration is read with the previous kit.
    QVERIFY(QFile::remove(path("pipe.calkit")));
    QCOMPARE(mkfifo(QFile::encodeName(path("pipe.calkit")).constData(), 0600), 0);
    {
        FifoWatchdog watchdog(QFile::encodeName(path("pipe.calkit")).toStdString());
        QCOMPARE(readFailure(cal, path("pipe.cal")), QString());
    }
    QCOMPARE(titles(notices), QStringList{"Missing calibration kit"});
    QVERIFY2(texts(notices).at(0).endsWith("(Unable to open file: not a regular file)"),
             qPrintable(texts(notices).at(0)));
    // The type was applied although no kit could be read; the error terms come from the kit that
    // cal already had.
    QCOMPARE(cal.getType(), T::Port1SOL);
}

// Supplies main. The class with Q_OBJECT is defined in this source file, so the generated moc code
// has to be included after it.
QTEST_MAIN(TestCalibrationFile)
#include "tst_calibration_file.moc"
