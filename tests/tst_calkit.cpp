/*
 * Checks how a calibration kit turns its standards into reflections and how it reads and writes
 * its text file. Kits are built from a KitValues through makeKit or parsed from text, then asked
 * for reflections, a frequency range or their own text. Expected reflections come from
 * transmission line formulas worked out here or from small Touchstone files the tests write. Each
 * test function and data row gets a new temporary directory from init, which cleanup deletes, so
 * no file passes from one test to another. Round trips are compared as written text, since the
 * file keeps twelve decimals.
 */
#include "calkit.h"
#include "support/calibrationhelpers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <sys/stat.h>

using cdouble = std::complex<double>;

namespace {

std::string text(const Calkit &kit)
{
    std::ostringstream s;
    kit.toStream(s);
    return s.str();
}

Calkit fromText(const std::string &t)
{
    std::istringstream s(t);
    return Calkit::fromStream(s);
}

QByteArray show(cdouble v)
{
    return QByteArray::number(v.real(), 'g', 12) + (v.imag() < 0 ? "" : "+") + QByteArray::number(v.imag(), 'g', 12) +
           "j";
}

// tol bounds the distance in the complex plane, so errors in the real and imaginary parts count
// together. The arguments appear twice in the expansion and should have no side effects.
#define VERIFY_NEAR(actual, expected, tol)                                                                             \
    QVERIFY2(std::abs((actual) - (expected)) <= (tol), "got " + show(actual) + ", expected " + show(expected))

// Reflection of an impedance against 50 ohm.
cdouble reflectionOf(cdouble z)
{
    // 75 ohm gives 25 / 125 = 0.2 and 25 ohm gives -25 / 75 = -1/3.
    return (z - 50.0) / (z + 50.0);
}

} // namespace

class TestCalkit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultKitIsIdeal_data();
    void defaultKitIsIdeal();
    void coefficientModels_data();
    void coefficientModels();
    void fileStandards();
    void fileRange();
    void fileErrorsPropagate_data();
    void fileErrorsPropagate();
    void cacheFollowsCopies();

    void defaultFileLayout();
    void fileRoundTrip();
    void readsOtherLayouts_data();
    void readsOtherLayouts();
    void malformedFiles_data();
    void malformedFiles();
    void fileFailures();

private:
    // Builds a name inside the directory and creates nothing, so it also serves for files that are
    // meant to be absent. Valid between init and cleanup, while dir is set.
    std::string path(const QString &name) { return dir->filePath(name).toStdString(); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestCalkit::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestCalkit::cleanup()
{
    dir.reset();
}

void TestCalkit::defaultKitIsIdeal_data()
{
    QTest::addColumn<double>("frequency");
    QTest::newRow("DC") << 0.0;
    QTest::newRow("1 Hz") << 1.0;
    QTest::newRow("1 MHz") << 1e6;
    QTest::newRow("6 GHz") << 6e9;
    QTest::newRow("1 THz") << 1e12;
}

void TestCalkit::defaultKitIsIdeal()
{
    QFETCH(double, frequency);
    Calkit kit;
    auto r = kit.toReflection(frequency);
    // Complex values are compared with ==, so the ideal kit has to give these numbers exactly at
    // every frequency, with no rounding from its zero delays and losses.
    QCOMPARE(r.Open, cdouble(1));
    QCOMPARE(r.Short, cdouble(-1));
    QCOMPARE(r.Load, cdouble(0));
    QCOMPARE(r.ThroughS21, cdouble(1));
    QCOMPARE(r.ThroughS12, cdouble(1));
    QCOMPARE(r.ThroughS11, cdouble(0));
    QCOMPARE(r.ThroughS22, cdouble(0));
    // Coefficient models cover everything, DC included.
    QCOMPARE(kit.minFreq(), 0.0);
    QCOMPARE(kit.maxFreq(), std::numeric_limits<double>::max());
}

// The expected reflection is given as magnitude and phase. KitValues takes scaled numbers, as the
// formulas show: C0 in fF, delays in ps, loss in GOhm/s. Fields a row does not name keep their
// defaults.
void TestCalkit::coefficientModels_data()
{
    QTest::addColumn<QString>("standard");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<QStringList>("values"); // name=value pairs of KitValues
    QTest::addColumn<double>("magnitude");
    QTest::addColumn<double>("phase");

    const double w1G = 2 * M_PI * 1e9;
    // 1 fF at 1 GHz against 50 ohm: -2 atan(wCZ0).
    const double fringe = -2 * std::atan(w1G * 1e-15 * 50);
    // w1G * 1e-15 * 50 is 3.1416e-4, so fringe is about -6.283e-4 rad.
    QTest::newRow("open, 1 fF") << "open" << 1e9 << QStringList{"C0=1"} << 1.0 << fringe;
    // A delay turns the phase back by w times the delay, here 0.0628 rad on top of the fringing.
    QTest::newRow("open, 1 fF, 10 ps") << "open" << 1e9 << QStringList{"C0=1", "openDelay=10"} << 1.0
                                       << fringe - w1G * 10e-12;
    // 4.3429 * 100e-12 * 1e9 / 50 = 0.0086858 dB, taken as a tenth.
    QTest::newRow("open, loss 1 GOhm/s, 100 ps")
        << "open" << 1e9 << QStringList{"openLoss=1", "openDelay=100"} << std::pow(10.0, -0.00086858) << -w1G * 100e-12;
    // Four times the frequency doubles the loss, hence the 2 in the exponent, but quadruples the
    // phase: -4 * 0.6283 = -2.513 rad.
    QTest::newRow("open, loss grows with the root of f")
        << "open" << 4e9 << QStringList{"openLoss=1", "openDelay=100"} << std::pow(10.0, -2 * 0.00086858)
        << std::remainder(-4 * w1G * 100e-12, 2 * M_PI);
    QTest::newRow("open, loss over a 25 ohm line")
        << "open" << 1e9 << QStringList{"openLoss=1", "openDelay=100", "openZ0=25"} << std::pow(10.0, -2 * 0.00086858)
        << -w1G * 100e-12;
    {
        const double f = 3e9;
        // C0 to C3 are scaled by 1e-15, 1e-27, 1e-36 and 1e-45. At 3 GHz the terms add up to
        // 49.433 - 0.9304 + 0.2085 - 0.0043 = 48.7068 fF.
        const double C = 49.433e-15 - 310.131e-27 * f + 23.1682e-36 * f * f - 0.15966e-45 * f * f * f;
        QTest::newRow("open, C0 to C3") << "open" << f
                                        << QStringList{"C0=49.433", "C1=-310.131", "C2=23.1682", "C3=-0.15966"} << 1.0
                                        << -2 * std::atan(2 * M_PI * f * C * 50);
    }
    // At zero frequency a capacitance has infinite impedance and a delay turns no phase, so the
    // result is plain 1. The row would catch a division by w * C = 0.
    QTest::newRow("open at DC with fringing")
        << "open" << 0.0 << QStringList{"C0=49.433", "C1=-310.131", "openDelay=29"} << 1.0 << 0.0;
    {
        const double f = 2e9;
        // L0 to L3 are scaled by 1e-12, 1e-24, 1e-33 and 1e-42. At 2 GHz this is 2.0765 - 0.21708
        // + 0.00868 - 0.00008 = 1.86802 pH.
        const double L = 2.0765e-12 - 108.54e-24 * f + 2.1705e-33 * f * f - 0.01e-42 * f * f * f;
        const cdouble g = reflectionOf(cdouble(0, 2 * M_PI * f * L));
        QTest::newRow("short, L0 to L3") << "short" << f
                                         << QStringList{"L0=2.0765", "L1=-108.54", "L2=2.1705", "L3=-0.01"}
                                         << std::abs(g) << std::arg(g);
    }
    // A short starts from a phase of pi instead of 0: 3.1416 - 0.1997 = 2.9419 rad.
    QTest::newRow("short, 31.785 ps, loss 2.36")
        << "short" << 1e9 << QStringList{"shortDelay=31.785", "shortLoss=2.36"}
        << std::pow(10.0, -(4.3429 * 2.36 * 31.785e-12 * 1e9 / 50) / 10) << M_PI - w1G * 31.785e-12;
    QTest::newRow("short at DC with inductance") << "short" << 0.0 << QStringList{"L0=5"} << 1.0 << M_PI;
    QTest::newRow("load, 75 ohm") << "load" << 1e9 << QStringList{"loadZ0=75"} << 0.2 << 0.0;
    QTest::newRow("load, 25 ohm") << "load" << 1e9 << QStringList{"loadZ0=25"} << 1.0 / 3 << M_PI;
    // At 2 GHz the loss is sqrt(2) times its 1 GHz value and the phase twice as large: -2 * 0.7257
    // = -1.4514 rad.
    QTest::newRow("through, 115.5 ps, loss 2.8")
        << "through" << 2e9 << QStringList{"throughDelay=115.5", "throughLoss=2.8"}
        << std::pow(10.0, -(std::sqrt(2.0) * 4.3429 * 2.8 * 115.5e-12 * 1e9 / 50) / 10)
        << std::remainder(-2 * w1G * 115.5e-12, 2 * M_PI);
}

void TestCalkit::coefficientModels()
{
    QFETCH(QString, standard);
    QFETCH(double, frequency);
    QFETCH(QStringList, values);
    QFETCH(double, magnitude);
    QFETCH(double, phase);

    KitValues v;
    for (const auto &pair : values) {
        const QString name = pair.section('=', 0, 0);
        const double value = pair.section('=', 1).toDouble();
        // fields and names are parallel lists: a value goes to the field at the index of its name.
        // A new entry has to be added at the same place in both.
        double *fields[] = {&v.openZ0, &v.openDelay,  &v.openLoss,     &v.C0,         &v.C1, &v.C2,
                            &v.C3,     &v.shortDelay, &v.shortLoss,    &v.L0,         &v.L1, &v.L2,
                            &v.L3,     &v.loadZ0,     &v.throughDelay, &v.throughLoss};
        const QStringList names = {"openZ0", "openDelay",  "openLoss",     "C0",         "C1", "C2",
                                   "C3",     "shortDelay", "shortLoss",    "L0",         "L1", "L2",
                                   "L3",     "loadZ0",     "throughDelay", "throughLoss"};
        // indexOf returns -1 for an unknown name, so this check has to come before the index is
        // used.
        QVERIFY2(names.contains(name), qPrintable(name));
        *fields[names.indexOf(name)] = value;
    }
    Calkit kit = makeKit(v);
    auto r = kit.toReflection(frequency);
    const cdouble expected = std::polar(magnitude, phase);
    if (standard == "open") {
        VERIFY_NEAR(r.Open, expected, 1e-9);
    } else if (standard == "short") {
        VERIFY_NEAR(r.Short, expected, 1e-9);
    } else if (standard == "load") {
        VERIFY_NEAR(r.Load, expected, 1e-12);
    } else {
        VERIFY_NEAR(r.ThroughS21, expected, 1e-9);
        VERIFY_NEAR(r.ThroughS12, expected, 1e-9);
        QCOMPARE(r.ThroughS11, cdouble(0));
        QCOMPARE(r.ThroughS22, cdouble(0));
    }
    QVERIFY(std::isfinite(r.Open.real()) && std::isfinite(r.Open.imag()));
}

void TestCalkit::fileStandards()
{
    // Two points; the kit interpolates linearly between them.
    const cdouble s11a(0.1, 0.2), s11b(0.3, 0.0), s22a(-0.9, 0.1), s22b(-0.7, -0.1);
    const cdouble s12(0.01, 0.02), s21(0.8, -0.3);
    writeTouchstone(path("two.s2p"), 2, {{1e9, {s11a, s12, s21, s22a}}, {2e9, {s11b, s12, s21, s22b}}});
    writeTouchstone(path("one.s1p"), 1, {{1e9, {cdouble(0.05, 0.01)}}, {2e9, {cdouble(0.07, -0.01)}}});

    KitValues v;
    v.shortFile = path("two.s2p");
    // Ports count from 0: port 1 reads the file's S22, and openPort = 0 below reads its S11. The
    // short and the open thus take different data from one file.
    v.shortPort = 1;
    v.openFile = path("two.s2p");
    v.openPort = 0;
    v.loadFile = path("one.s1p");
    v.throughFile = path("two.s2p");
    v.throughPort1 = 1;
    v.throughPort2 = 0;
    v.C0 = 100; // ignored for a file-based open
    Calkit kit = makeKit(v);

    // 1.5 GHz lies halfway between the two points, so each expected value is a plain mean:
    // -0.9+0.1j and -0.7-0.1j give -0.8 for the short.
    auto r = kit.toReflection(1.5e9);
    VERIFY_NEAR(r.Short, (s22a + s22b) / 2.0, 1e-11);
    VERIFY_NEAR(r.Open, (s11a + s11b) / 2.0, 1e-11);
    VERIFY_NEAR(r.Load, cdouble(0.06, 0), 1e-11);
    // Ports swapped: the file's port 2 is the kit's port 1.
    VERIFY_NEAR(r.ThroughS11, (s22a + s22b) / 2.0, 1e-11);
    VERIFY_NEAR(r.ThroughS12, s21, 1e-11);
    VERIFY_NEAR(r.ThroughS21, s12, 1e-11);
    VERIFY_NEAR(r.ThroughS22, (s11a + s11b) / 2.0, 1e-11);

    // Outside the data: the end points.
    VERIFY_NEAR(kit.toReflection(0).Short, s22a, 1e-11);
    VERIFY_NEAR(kit.toReflection(5e9).Short, s22b, 1e-11);
}

// The usable range is the part the files have in common: from the larger of 1 MHz and 10 MHz to
// the smaller of 3 GHz and 6 GHz. The short and the load are coefficient models and set no limit.
void TestCalkit::fileRange()
{
    writeTouchstone(path("open.s1p"), 1, {{1e6, {1.0}}, {1e9, {1.0}}, {3e9, {1.0}}});
    writeTouchstone(path("through.s2p"), 2, {{10e6, {0.0, 1.0, 1.0, 0.0}}, {6e9, {0.0, 1.0, 1.0, 0.0}}});
    KitValues v;
    v.openFile = path("open.s1p");
    v.throughFile = path("through.s2p");
    Calkit kit = makeKit(v);
    QCOMPARE(kit.minFreq(), 10e6);
    QCOMPARE(kit.maxFreq(), 3e9);
}

// An empty message means that any std::runtime_error will do; the text is then not compared.
void TestCalkit::fileErrorsPropagate_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("message");
    QTest::newRow("file missing") << "missing"
                                  << "";
    QTest::newRow("port beyond the file") << "port"
                                          << "Invalid port number";
    QTest::newRow("through port beyond the file") << "through port"
                                                  << "Invalid port number";
    QTest::newRow("no data") << "empty"
                             << "";
}

void TestCalkit::fileErrorsPropagate()
{
    QFETCH(QString, problem);
    QFETCH(QString, message);
    const std::string good = path("load.s1p");
    writeTouchstone(good, 1, {{1e6, {0.0}}, {1e9, {0.0}}});
    KitValues v;
    if (problem == "missing") {
        v.loadFile = path("later.s1p");
    } else if (problem == "port") {
        v.loadFile = good;
        // A one-port file has port 0 alone, so 1 is the first number beyond it. In the next branch
        // 2 plays the same part for a two-port file.
        v.loadPort = 1;
    } else if (problem == "through port") {
        writeTouchstone(path("through.s2p"), 2, {{1e6, {0.0, 1.0, 1.0, 0.0}}});
        v.throughFile = path("through.s2p");
        v.throughPort2 = 2;
    } else {
        writeTouchstone(path("empty.s1p"), 1, {});
        v.loadFile = path("empty.s1p");
    }
    Calkit kit = makeKit(v);
    // The second round shows that a failed read is not remembered as a good one: the error has to
    // come again.
    for (int attempt = 0; attempt < 2; attempt++) {
        try {
            kit.toReflection(1e8);
            QFAIL("no exception");
        } catch (const std::runtime_error &e) {
            if (!message.isEmpty()) {
                QCOMPARE(QString(e.what()), message);
            }
        }
    }
    if (problem != "empty") {
        QVERIFY_EXCEPTION_THROWN(kit.minFreq(), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(kit.maxFreq(), std::runtime_error);
    }
    if (problem == "missing") {
        // Nothing was cached: once the file is there the kit reads it.
        writeTouchstone(path("later.s1p"), 1, {{1e6, {cdouble(0.1)}}, {1e9, {cdouble(0.1)}}});
        VERIFY_NEAR(kit.toReflection(1e8).Load, cdouble(0.1), 1e-12);
        QCOMPARE(kit.minFreq(), 1e6);
    }
}

// The file changes from 0.5 to 0.9 after the kit has read it, so the value returned tells where it
// came from: 0.5 is the cache, 0.9 a new read.
void TestCalkit::cacheFollowsCopies()
{
    const std::string file = path("open.s1p");
    writeTouchstone(file, 1, {{1e6, {cdouble(0.5)}}, {1e9, {cdouble(0.5)}}});
    KitValues v;
    v.openFile = file;
    Calkit kit = makeKit(v);
    VERIFY_NEAR(kit.toReflection(1e8).Open, cdouble(0.5), 1e-12);

    writeTouchstone(file, 1, {{1e6, {cdouble(0.9)}}, {1e9, {cdouble(0.9)}}});
    // The kit keeps what it read; a copy reads the file again.
    VERIFY_NEAR(kit.toReflection(1e8).Open, cdouble(0.5), 1e-12);
    Calkit copy(kit);
    VERIFY_NEAR(copy.toReflection(1e8).Open, cdouble(0.9), 1e-12);
    Calkit assigned;
    // Puts the target to use before the assignment. Its own ideal open gives 1, so a result of 0.9
    // afterwards shows that nothing of the old state was kept.
    assigned.toReflection(1e8);
    assigned = kit;
    VERIFY_NEAR(assigned.toReflection(1e8).Open, cdouble(0.9), 1e-12);
    // Moving hands the cache over.
    Calkit moved(std::move(kit));
    VERIFY_NEAR(moved.toReflection(1e8).Open, cdouble(0.5), 1e-12);
    // copy has read 0.9 for itself by now, so getting 0.5 afterwards proves that the moved cache
    // replaced its own.
    copy = std::move(moved);
    VERIFY_NEAR(copy.toReflection(1e8).Open, cdouble(0.5), 1e-12);
}

void TestCalkit::defaultFileLayout()
{
    const std::string zero = "0.000000000000\n";
    const std::string fifty = "50.000000000000\n";
    // Four from-file flags come first, then Z0 and six values for the open, the same for the
    // short, Z0 for the load, and Z0, delay and loss for the through: 4 + 7 + 7 + 1 + 3 = 22
    // lines. With all flags at 0 no file names or ports follow.
    std::string expected = "0\n0\n0\n0\n" + fifty;
    for (int i = 0; i < 6; i++) {
        expected += zero;
    }
    expected += fifty;
    for (int i = 0; i < 6; i++) {
        expected += zero;
    }
    expected += fifty + fifty + zero + zero;
    QCOMPARE(QString::fromStdString(text(Calkit())), QString::fromStdString(expected));
}

void TestCalkit::fileRoundTrip()
{
    KitValues v = realisticKit();
    v.openZ0 = 49.9;
    v.shortZ0 = 50.1;
    // Has more digits than the twelve decimals of the file, so the value read back differs
    // slightly. This is why the texts are compared and not the numbers.
    v.throughZ0 = 0.1234567890123456;
    v.openFile = path("my kit/open standard.s1p");
    v.shortFile = path("my kit/short.s2p");
    v.shortPort = 1;
    v.loadFile = " leading and trailing blanks ";
    v.loadPort = 3;
    v.throughFile = path("my kit/through.s4p");
    v.throughPort1 = 2;
    v.throughPort2 = 3;
    Calkit kit = makeKit(v);

    const std::string written = text(kit);
    QVERIFY(written.find("0.123456789012\n") != std::string::npos);
    QVERIFY(written.find("\n" + path("my kit/open standard.s1p") + "\n0\n") != std::string::npos);
    QVERIFY(written.find("\n leading and trailing blanks \n3\n") != std::string::npos);
    QVERIFY(written.find("\n" + path("my kit/through.s4p") + "\n2\n3\n") != std::string::npos);
    QVERIFY(written.find("-310.131000000000\n") != std::string::npos);

    const std::string file = path("kit.calkit");
    kit.toFile(file);
    Calkit read = Calkit::fromFile(file);
    QCOMPARE(QString::fromStdString(text(read)), QString::fromStdString(written));

    // File-based flags off: the file names are not written.
    Calkit coefficients = makeKit(realisticKit());
    QCOMPARE(QString::fromStdString(text(fromText(text(coefficients)))), QString::fromStdString(text(coefficients)));
    VERIFY_NEAR(fromText(text(coefficients)).toReflection(3e9).Open, coefficients.toReflection(3e9).Open, 1e-12);

    // The longest values the writer produces read back.
    KitValues extreme = realisticKit();
    // The largest double has 309 digits before the point; with sign, point and twelve decimals
    // that makes 323 characters. The reader's limit on the length of a number has to leave room
    // for them.
    extreme.openZ0 = -std::numeric_limits<double>::max();
    extreme.throughZ0 = std::numeric_limits<double>::max();
    const std::string huge = text(makeKit(extreme));
    QCOMPARE(QString::fromStdString(text(fromText(huge))), QString::fromStdString(huge));
}

void TestCalkit::readsOtherLayouts_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("openFile");
    // The 18 numbers that follow the four flags. Counted from 0 over the whole file, the 2 is item
    // 6 and the 75 item 18, the two places the test looks at.
    const QByteArray values = "50 1 2 3 4 5 6 50 0 0 0 0 0 0 75 50 0 0";
    QTest::newRow("all numbers on one line") << "0 0 0 0 " + values + "\n"
                                             << "";
    QTest::newRow("no final line feed") << "0\n0\n0\n0\n" + QByteArray(values).replace(' ', '\n') << "";
    QTest::newRow("Windows line ends") << "1\r\n0\r\n0\r\n0\r\n" + QByteArray(values).replace(' ', "\r\n") +
                                              "\r\nC:\\kits\\my open.s1p\r\n0\r\n"
                                       << "C:\\kits\\my open.s1p";
    QTest::newRow("path on the value's line") << "1 0 0 0 " + values + " /kits/open.s1p\n0\n"
                                              << "/kits/open.s1p";
    // The flag asks for a name and the blank line supplies an empty one, which is accepted. Input
    // that ends before that line is the "file name missing" case of malformedFiles_data.
    QTest::newRow("empty path") << "1 0 0 0 " + values + "\n\n0\n"
                                << "";
}

void TestCalkit::readsOtherLayouts()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, openFile);
    Calkit kit = fromText(input.toStdString());
    // The kit is written out again to get at its values: the writer puts one on each line,
    // whatever the layout of the input was.
    std::istringstream lines(text(kit));
    std::vector<std::string> l;
    for (std::string s; std::getline(lines, s);) {
        l.push_back(s);
    }
    QCOMPARE(l.at(18), std::string("75.000000000000"));
    QCOMPARE(l.at(6), std::string("2.000000000000"));
    if (l.at(0) == "1") {
        QCOMPARE(QString::fromStdString(l.at(22)), openFile);
    }
}

// "truncated" is for input that ends before an item, "malformed" for an item that is there but
// cannot be used. The message names the item, so the rows also pin down the order in which the
// reader takes them.
void TestCalkit::malformedFiles_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    const QByteArray v18 = "50 0 0 0 0 0 0 50 0 0 0 0 0 0 50 50 0 0\n";
    const QString prefix = "The calibration kit file is ";
    QTest::newRow("empty") << QByteArray() << prefix + "truncated: the open from-file flag is missing.";
    QTest::newRow("flag not 0 or 1") << QByteArray("0\n2\n")
                                     << prefix + "malformed: the short from-file flag \"2\" is neither 0 nor 1.";
    QTest::newRow("text for a number") << QByteArray("0 0 0 0 50 0 0 fF")
                                       << prefix + "malformed: the open C0 \"fF\" is not a number.";
    QTest::newRow("number with a unit") << QByteArray("0 0 0 0 50 0 0 0 0 0 0 50 12ps")
                                        << prefix + "malformed: the short offset delay \"12ps\" is not a number.";
    QTest::newRow("decimal comma") << QByteArray("0 0 0 0 50 0 0 0 0 0 0 50 0 0 0 0 0 0 50,5")
                                   << prefix + "malformed: the load Z0 \"50,5\" is not a number.";
    QTest::newRow("truncated in the coefficients")
        << QByteArray("0 0 0 0 50 0 0 0 0 0 0 50 0 0 0 0\n") << prefix + "truncated: the short L2 is missing.";
    QTest::newRow("truncated before the through loss") << QByteArray("0 0 0 0 50 0 0 0 0 0 0 50 0 0 0 0 0 0 50 50 0")
                                                       << prefix + "truncated: the through offset loss is missing.";
    QTest::newRow("file name missing") << "1 0 0 0 " + v18 << prefix + "truncated: the open file name is missing.";
    QTest::newRow("port missing") << "0 1 0 0 " + v18 + "short.s1p\n"
                                  << prefix + "truncated: the short port is missing.";
    QTest::newRow("port not a number") << "0 0 1 0 " + v18 + "load.s1p\nfirst\n"
                                       << prefix + "malformed: the load port \"first\" is not a port number.";
    QTest::newRow("negative port") << "0 0 1 0 " + v18 + "load.s1p\n-1\n"
                                   << prefix + "malformed: the load port \"-1\" is not a port number.";
    QTest::newRow("second through port missing") << "0 0 0 1 " + v18 + "through.s2p\n0\n"
                                                 << prefix + "truncated: the through second port is missing.";
    // Refused without keeping them, however long they are.
    QTest::newRow("huge number") << "0 0 0 0 " + QByteArray(5000000, '5')
                                 << prefix + "malformed: the open Z0 \"" + QString(40, '5') + "...\" is too long.";
    // The message quotes the first 40 characters and an ellipsis, so five million characters do
    // not end up in a box or a log.
    QTest::newRow("huge file name") << "1 0 0 0 " + v18 + QByteArray(5000000, 'a') + ".s1p\n0\n"
                                    << prefix + "malformed: the open file name \"" + QString(40, 'a') +
                                           "...\" is too long.";
}

void TestCalkit::malformedFiles()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    try {
        fromText(input.toStdString());
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), message);
    }
}

void TestCalkit::fileFailures()
{
    try {
        Calkit::fromFile(path("none.calkit"));
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("Unable to open file"));
    }
    // A named pipe is refused at once, never waited on.
    const std::string fifo = path("pipe.calkit");
    // Opening a named pipe for reading normally blocks until a writer turns up, so the reader has
    // to look at the kind of file first.
    QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
    {
        FifoWatchdog watchdog(fifo);
        try {
            Calkit::fromFile(fifo);
            QFAIL("no exception");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), QString("Unable to open file: not a regular file"));
        }
        QVERIFY_EXCEPTION_THROWN(Calkit().toFile(fifo), std::runtime_error);
    }
    Calkit kit;
    QVERIFY_EXCEPTION_THROWN(kit.toFile(path("no such folder/kit.calkit")), std::runtime_error);
    QVERIFY_EXCEPTION_THROWN(kit.toFile(dir->path().toStdString()), std::runtime_error);
    // /dev/full can be opened but refuses the data as a full disk would, so toFile has to check
    // the writing and not just the opening.
    QVERIFY_EXCEPTION_THROWN(kit.toFile("/dev/full"), std::runtime_error);
}

QTEST_MAIN(TestCalkit)
#include "tst_calkit.moc"
