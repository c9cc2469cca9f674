/*
 * Simulates a network analyzer to test Calibration from both sides: error terms are chosen for
 * each frequency, the raw readings the standards would give through them are fed in, and the
 * recovered terms or corrected devices are compared with what was put in. The helpers at the top
 * carry the expected model and the comparisons, and the slots below use them. Qt Test calls the
 * slots, and a slot ending in _data fills the table whose rows the slot of the same name fetches.
 * Inside a test the kit must be set before the standards are simulated from it, and a build must
 * succeed before a correction means anything.
 */
#include "calibration.h"
#include "support/calibrationhelpers.h"
#include "support/calmodel.h"
#include "trace.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

using namespace calmodel;
using M = Calibration::Measurement;
using T = Calibration::Type;
using I = Calibration::InterpolationType;

// QTest::addColumn and QFETCH carry values through QVariant, so both enums must be known to the
// meta-type system. The macro has to stand at global scope, ahead of the tables that use the
// types.
Q_DECLARE_METATYPE(Calibration::Type)
Q_DECLARE_METATYPE(Calibration::InterpolationType)

namespace {

const std::vector<M> port1 = {M::Port1Open, M::Port1Short, M::Port1Load};
const std::vector<M> port2 = {M::Port2Open, M::Port2Short, M::Port2Load};
// Through is needed here but not in the one-port lists. Isolation is left out because a full
// calibration can be built without it.
const std::vector<M> solt = {M::Port1Open,  M::Port1Short, M::Port1Load, M::Port2Open,
                             M::Port2Short, M::Port2Load,  M::Through};
const std::vector<M> soltIsolation = {M::Port1Open,  M::Port1Short, M::Port1Load, M::Port2Open,
                                      M::Port2Short, M::Port2Load,  M::Through,   M::Isolation};

// The isolation flag changes the answer only for types other than the two one-port ones, so
// one-port callers may pass either value.
std::vector<M> requiredFor(T type, bool isolation)
{
    switch (type) {
    case T::Port1SOL:
        return port1;
    case T::Port2SOL:
        return port2;
    default:
        return isolation ? soltIsolation : solt;
    }
}

// Error terms a one-port calibration must hold: its own port's, identity for
// the rest.
ErrorTerms expectedTerms(T type, const ErrorTerms &truth)
{
    // Starting from identity instead of truth means a one-port build that also filled in the other
    // port's terms would fail the comparison.
    ErrorTerms e = identity();
    if (type == T::Port1SOL) {
        e.e00 = truth.e00;
        e.e11 = truth.e11;
        e.e10e01 = truth.e10e01;
    } else if (type == T::Port2SOL) {
        e.e33 = truth.e33;
        e.r_e22 = truth.r_e22;
        e.e23e32 = truth.e23e32;
    } else {
        e = truth;
    }
    return e;
}

// Owns the error-term traces of a calibration.
struct TermTraces
{
    // The pointers from getErrorTermTraces are deleted by the destructor, so an instance must not
    // be copied or both copies would delete the same traces.
    explicit TermTraces(Calibration &cal) : traces(cal.getErrorTermTraces()) {}
    ~TermTraces() { qDeleteAll(traces); }
    // The term index follows the order of getErrorTermTraces, for example 5 for e30 and 11 for
    // e03. It is range checked by at(); the point index is handed on as it is.
    cdouble at(size_t term, unsigned int point) { return traces.at(term)->sample(point).S; }
    std::vector<Trace *> traces;
};

// Gives one set of terms per frequency, so entry i belongs to freqs[i]. The draws advance the
// caller's generator, and adding or moving a call changes the numbers drawn after it.
std::vector<ErrorTerms> randomTerms(std::mt19937 &rng, size_t n, bool isolation)
{
    std::vector<ErrorTerms> terms;
    for (size_t i = 0; i < n; i++) {
        terms.push_back(randomErrorTerms(rng, isolation));
    }
    return terms;
}

// Applies the errors e to the device and lets the calibration undo them. The frequency f alone
// tells the calibration which terms to use, so the device comes back only if e matches what was
// calibrated at f.
Protocol::Datapoint corrected(Calibration &cal, const ErrorTerms &e, const SMatrix &dut, uint64_t f)
{
    auto d = datapoint(f, 0, measure(e, dut));
    cal.correctMeasurement(d);
    return d;
}

// Single-precision raw data through a well-conditioned error model.
constexpr double tolerance = 1e-6;

// The limit is absolute up to magnitude 1 and relative above it: an expected 0.5 may be off by
// 1e-6, an expected 20 by 2e-5. A NaN on either side makes the comparison false, so terms that are
// not finite fail.
bool near(cdouble a, cdouble b, double tol = tolerance)
{
    return std::abs(a - b) <= tol * std::max(1.0, std::abs(b));
}

// Compares the eight floats bit for bit, which is stricter than near and tells 0 from -0. Copying
// them into arrays first keeps padding and the remaining members of the datapoint out of the
// memcmp.
bool sameDatapoint(const Protocol::Datapoint &a, const Protocol::Datapoint &b)
{
    const float fa[] = {a.real_S11, a.imag_S11, a.real_S21, a.imag_S21, a.real_S12, a.imag_S12, a.real_S22, a.imag_S22};
    const float fb[] = {b.real_S11, b.imag_S11, b.real_S21, b.imag_S21, b.real_S12, b.imag_S12, b.real_S22, b.imag_S22};
    return memcmp(fa, fb, sizeof(fa)) == 0 && a.frequency == b.frequency && a.pointNum == b.pointNum;
}

QByteArray show(cdouble v)
{
    // A negative imaginary part brings its own minus sign, so a plus is added only for the others:
    // 0.5-0.25j and 0.5+0.25j.
    return QByteArray::number(v.real(), 'g', 9) + (v.imag() < 0 ? "" : "+") + QByteArray::number(v.imag(), 'g', 9) +
           "j";
}

// The arguments are expanded more than once, so they should have no side effects that matter. Like
// QVERIFY2 itself, a failure returns from the enclosing function, so this belongs directly in a
// test body and not in a helper that returns a value.
#define VERIFY_NEAR(actual, expected, what)                                                                            \
    QVERIFY2(near(actual, expected), QByteArray(what) + ": got " + show(actual) + ", expected " + show(expected))

} // namespace

// Qt Test runs the private slots as tests, except for init and cleanup, which it calls around each
// test and each data row. The two members at the end are therefore fresh for each row.
class TestCalibration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void names();
    void measurementsOfType_data();
    void measurementsOfType();
    void measurementInfo();
    void calculationPossible_data();
    void calculationPossible();
    void clearingKeepsErrorTerms();

    void recoversErrorTermsAndDevice_data();
    void recoversErrorTermsAndDevice();
    void isolationOnOtherFrequenciesIsIgnored();
    void onePortLeavesOtherPort_data();
    void onePortLeavesOtherPort();
    void failureKeepsCalibration_data();
    void failureKeepsCalibration();
    void calibratesFromDc();
    void noCorrectionWithoutType();

    void interpolatesErrorTerms_data();
    void interpolatesErrorTerms();
    void getInterpolation_data();
    void getInterpolation();
    void getInterpolationWithoutPoints();
    void getInterpolationHugeSpan();
    void errorTermTraces();

private:
    // Hands the shared notice list to the build so that a test can inspect it afterwards. Failure
    // shows up either as false or as an exception, which is passed through to the test.
    bool build(Calibration &cal, T type) { return cal.buildErrorTerms(type, notices); }

    // Holds the Touchstone files of the current row. A kit that refers to them is usable only
    // until cleanup.
    std::unique_ptr<QTemporaryDir> dir;
    // Emptied in init only, so a test that builds twice checks the notices of both builds
    // together.
    Calibration::Notices notices;
};

void TestCalibration::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    notices.clear();
}

void TestCalibration::cleanup()
{
    // Destroying the QTemporaryDir removes the directory and its files from disk.
    dir.reset();
}

void TestCalibration::names()
{
    const QStringList measurementNames = {"Port 1 Open",  "Port 1 Short", "Port 1 Load", "Port 2 Open",
                                          "Port 2 Short", "Port 2 Load",  "Isolation",   "Through"};
    // Casting the index ties the numeric values of the enum to the order of this list, in which
    // Isolation comes before Through. Reordering the enumerators breaks the test even if each name
    // stays correct.
    for (int i = 0; i < 8; i++) {
        QCOMPARE(Calibration::MeasurementToString(static_cast<M>(i)), measurementNames[i]);
    }
    // 8 and -1 are the first values past either end of the range, and both must fall back to a
    // text instead of reading outside a table.
    QCOMPARE(Calibration::MeasurementToString(static_cast<M>(8)), QString("Unknown"));
    QCOMPARE(Calibration::MeasurementToString(static_cast<M>(-1)), QString("Unknown"));

    QCOMPARE(Calibration::TypeToString(T::Port1SOL), QString("Port 1"));
    QCOMPARE(Calibration::TypeToString(T::Port2SOL), QString("Port 2"));
    QCOMPARE(Calibration::TypeToString(T::FullSOLT), QString("SOLT"));
    QCOMPARE(Calibration::TypeToString(T::None), QString("None"));
    QCOMPARE(Calibration::TypeToString(static_cast<T>(17)), QString("None"));

    // None is a valid value of the enum but must not be offered as a type to choose.
    QCOMPARE(Calibration::Types(), (std::vector<T>{T::Port1SOL, T::Port2SOL, T::FullSOLT}));
}

void TestCalibration::measurementsOfType_data()
{
    QTest::addColumn<Calibration::Type>("type");
    QTest::addColumn<QString>("rows");
    // Short comes before open here, unlike in the enum, and the rows are compared as one joined
    // string, so the order is part of what is checked. None yields the complete list, while a
    // value outside the enum yields an empty one.
    const QString all = "Port 1 Short,Port 1 Open,Port 1 Load,Port 2 Short,Port 2 Open,Port 2 Load,Through,Isolation";
    QTest::newRow("Port1SOL") << T::Port1SOL << "Port 1 Short,Port 1 Open,Port 1 Load";
    QTest::newRow("Port2SOL") << T::Port2SOL << "Port 2 Short,Port 2 Open,Port 2 Load";
    QTest::newRow("FullSOLT") << T::FullSOLT << all;
    QTest::newRow("None") << T::None << all;
    QTest::newRow("outside") << static_cast<T>(9) << "";
}

void TestCalibration::measurementsOfType()
{
    QFETCH(Calibration::Type, type);
    QFETCH(QString, rows);
    QStringList names;
    for (auto m : Calibration::Measurements(type)) {
        names << Calibration::MeasurementToString(m);
    }
    QCOMPARE(names.join(","), rows);
}

void TestCalibration::measurementInfo()
{
    Calibration cal;
    const struct
    {
        M m;
        const char *name, *prerequisites;
    } expected[] = {
        {M::Port1Open, "Port 1 open", "Open standard connected to port 1, port 2 open"},
        {M::Port1Short, "Port 1 short", "Short standard connected to port 1, port 2 open"},
        {M::Port1Load, "Port 1 load", "Load standard connected to port 1, port 2 open"},
        {M::Port2Open, "Port 2 open", "Port 1 open, open standard connected to port 2"},
        {M::Port2Short, "Port 2 short", "Port 1 open, short standard connected to port 2"},
        {M::Port2Load, "Port 2 load", "Port 1 open, load standard connected to port 2"},
        {M::Isolation, "Isolation", "Both ports terminated into 50 ohm"},
        {M::Through, "Through", "Port 1 connected to port 2 via through standard"},
    };
    // A fresh calibration must already describe each measurement, with zero points, a zero span
    // and a null timestamp.
    for (const auto &e : expected) {
        auto info = cal.getMeasurementInfo(e.m);
        QCOMPARE(info.name, QString(e.name));
        QCOMPARE(info.prerequisites, QString(e.prerequisites));
        QCOMPARE(info.points, 0u);
        QCOMPARE(info.fmin, 0.0);
        QCOMPARE(info.fmax, 0.0);
        QVERIFY(info.timestamp.isNull());
    }

    // fmin and fmax are the first and last point, not the extremes.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // The frequencies are out of order on purpose: with 3, 1 and 2 MHz the reported fmin is 3 MHz
    // and fmax is 2 MHz, where a sorted or min/max result would give 1 and 3 MHz.
    for (uint64_t f : {3000000u, 1000000u, 2000000u}) {
        auto d = datapoint(f, 0, {});
        cal.addMeasurement(M::Through, d);
    }
    auto info = cal.getMeasurementInfo(M::Through);
    QCOMPARE(info.points, 3u);
    QCOMPARE(info.fmin, 3e6);
    QCOMPARE(info.fmax, 2e6);
    // The lower bound was set one second early, so the check holds even for a timestamp cut down
    // to whole seconds.
    QVERIFY(info.timestamp >= before && info.timestamp <= QDateTime::currentDateTime());

    // Clearing all empties the data but keeps the timestamps; clearing one
    // makes its timestamp null.
    cal.clearMeasurements();
    QCOMPARE(cal.getMeasurementInfo(M::Through).points, 0u);
    QVERIFY(!cal.getMeasurementInfo(M::Through).timestamp.isNull());
    cal.clearMeasurement(M::Through);
    QVERIFY(cal.getMeasurementInfo(M::Through).timestamp.isNull());
}

void TestCalibration::calculationPossible_data()
{
    QTest::addColumn<Calibration::Type>("type");
    // The fault is a key that the test matches literally to decide how to spoil the data. A
    // misspelt key would match no branch and leave all measurements intact.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("possible");
    // Every standard is measured on the same sweep unless the fault says otherwise.
    QTest::newRow("None, all measured") << T::None << "" << false;
    QTest::newRow("Port1SOL") << T::Port1SOL << "" << true;
    QTest::newRow("Port2SOL") << T::Port2SOL << "" << true;
    QTest::newRow("SOLT without isolation") << T::FullSOLT << "no isolation" << true;
    QTest::newRow("SOLT, isolation on other frequencies") << T::FullSOLT << "isolation elsewhere" << true;
    QTest::newRow("Port1SOL, load missing") << T::Port1SOL << "no port 1 load" << false;
    QTest::newRow("Port2SOL, short missing") << T::Port2SOL << "no port 2 short" << false;
    QTest::newRow("SOLT, through missing") << T::FullSOLT << "no through" << false;
    QTest::newRow("Port1SOL, one frequency differs") << T::Port1SOL << "port 1 short shifted" << false;
    QTest::newRow("Port2SOL, two sweeps in one") << T::Port2SOL << "port 2 load twice" << false;
    QTest::newRow("SOLT, through shifted") << T::FullSOLT << "through shifted" << false;
    // The faulty load belongs to port 2, which a port 1 calibration does not use, so it must not
    // stand in the way.
    QTest::newRow("Port1SOL, port 2 faulty") << T::Port1SOL << "port 2 load twice" << true;
}

void TestCalibration::calculationPossible()
{
    QFETCH(Calibration::Type, type);
    QFETCH(QString, fault);
    QFETCH(bool, possible);

    Calibration cal;
    auto freqs = sweepFrequencies(1000000, 100000000, 11);
    // Only the presence and the frequencies of the measurements matter here, so an error-free
    // model is enough.
    std::vector<ErrorTerms> terms(freqs.size(), identity());
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, soltIsolation);
    auto d = datapoint(0, 0, {});
    if (fault == "no isolation") {
        cal.clearMeasurement(M::Isolation);
    } else if (fault == "isolation elsewhere") {
        // Eleven points again, but starting at 2 MHz, so the count matches the other standards and
        // the frequencies do not.
        auto other = sweepFrequencies(2000000, 100000000, 11);
        measureStandards(cal, cal.getCalibrationKit(), other, terms, {M::Isolation});
    } else if (fault == "no port 1 load") {
        cal.clearMeasurement(M::Port1Load);
    } else if (fault == "no port 2 short") {
        cal.clearMeasurement(M::Port2Short);
    } else if (fault == "no through") {
        cal.clearMeasurement(M::Through);
    } else if (fault == "port 1 short shifted") {
        // A shift of 1 Hz in the sixth of eleven points is enough: the frequencies must agree
        // exactly, and at inner points as well as at the ends.
        freqs[5] += 1;
        measureStandards(cal, cal.getCalibrationKit(), freqs, terms, {M::Port1Short});
    } else if (fault == "through shifted") {
        // This moves only the last point, from 100000000 to 99999999 Hz, which a check of the
        // start and the point count would miss.
        freqs[10] -= 1;
        measureStandards(cal, cal.getCalibrationKit(), freqs, terms, {M::Through});
    } else if (fault == "port 2 load twice") {
        // addMeasurement appends, so the load ends up with 22 points, the sweep followed by
        // itself, against 11 for the other standards.
        for (auto f : freqs) {
            d.frequency = f;
            cal.addMeasurement(M::Port2Load, d);
        }
    }
    QCOMPARE(cal.calculationPossible(type), possible);
    // The build has to agree with calculationPossible. A refusal for this reason is told by the
    // return value alone, hence no notices, and it leaves the type at None because nothing was
    // calibrated before.
    QCOMPARE(build(cal, type), possible);
    QCOMPARE(cal.getType(), possible ? type : T::None);
    QVERIFY(titles(notices).isEmpty());
}

void TestCalibration::clearingKeepsErrorTerms()
{
    std::mt19937 rng(7);
    Calibration cal;
    auto freqs = sweepFrequencies(1000000, 1000000000, 5);
    auto terms = randomTerms(rng, freqs.size(), true);
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, port1);
    QVERIFY(build(cal, T::Port1SOL));

    // Dropping a standard makes a new build impossible, but the terms already computed do not
    // depend on the raw data any more and go on correcting.
    cal.clearMeasurement(M::Port1Open);
    QVERIFY(!cal.calculationPossible(T::Port1SOL));
    QCOMPARE(cal.getType(), T::Port1SOL);
    // Without transmission the mismatch at port 2 cannot reach the S11 reading, so a one-port
    // correction returns the exact S11.
    SMatrix dut{0.3, 0, 0, 0};
    VERIFY_NEAR(values(corrected(cal, terms[2], dut, freqs[2])).S11, dut.S11, "S11 after clearing");

    cal.resetErrorTerms();
    QCOMPARE(cal.getType(), T::None);
    // The sweep equals the calibrated one, so the answer can only come from the terms being gone.
    QCOMPARE(cal.getInterpolation({freqs.front(), freqs.back(), 5, 1000, 0, 1, 1}), I::NoCalibration);
}

void TestCalibration::recoversErrorTermsAndDevice_data()
{
    QTest::addColumn<Calibration::Type>("type");
    QTest::addColumn<QString>("kit");
    // Decides both whether the simulated errors include leakage and whether a full calibration
    // measures it. The two go together, since leakage that is present but not measured could not
    // be recovered.
    QTest::addColumn<bool>("isolation");

    QTest::newRow("Port1SOL, ideal kit") << T::Port1SOL << "ideal" << true;
    QTest::newRow("Port1SOL, coefficient kit") << T::Port1SOL << "coefficients" << true;
    QTest::newRow("Port1SOL, file-based open, short and load") << T::Port1SOL << "files" << true;
    QTest::newRow("Port2SOL, ideal kit") << T::Port2SOL << "ideal" << true;
    QTest::newRow("Port2SOL, coefficient kit") << T::Port2SOL << "coefficients" << true;
    QTest::newRow("Port2SOL, file-based open, short and load") << T::Port2SOL << "files" << true;
    QTest::newRow("SOLT, ideal kit, isolation") << T::FullSOLT << "ideal" << true;
    QTest::newRow("SOLT, ideal kit, no leakage and no isolation") << T::FullSOLT << "ideal" << false;
    QTest::newRow("SOLT, coefficient kit") << T::FullSOLT << "coefficients" << true;
    QTest::newRow("SOLT, non-reciprocal mismatched through from file") << T::FullSOLT << "through file" << true;
    QTest::newRow("SOLT, every standard from files") << T::FullSOLT << "files" << true;
}

void TestCalibration::recoversErrorTermsAndDevice()
{
    QFETCH(Calibration::Type, type);
    QFETCH(QString, kit);
    QFETCH(bool, isolation);

    // Seeding from the row name gives a row the same random numbers whichever other rows are run.
    std::mt19937 rng(qHash(QString(QTest::currentDataTag())));
    const auto freqs = sweepFrequencies(1000000, 6000000000, 51);

    KitValues values = kit == "ideal" ? KitValues() : realisticKit();
    if (kit == "files" || kit == "through file") {
        using Points = std::vector<std::pair<double, std::vector<cdouble>>>;
        Points open, shrt, load, through;
        for (auto fi : freqs) {
            const double f = static_cast<double>(fi);
            const double w = 2 * M_PI * f;
            // A loss of 0.5 percent and a phase that falls linearly with frequency, as from a
            // delay of 60 ps. At 6 GHz the phase is 2 * pi * 0.36, about 2.26 rad or 130 degrees,
            // far from an ideal open.
            open.push_back({f, {std::polar(0.995, -w * 60e-12)}});
            // A two-port file whose second port is the short.
            shrt.push_back({f, {std::polar(0.2, 1.0), 0.0, 0.0, std::polar(0.99, M_PI - w * 55e-12)}});
            // The reflection grows from about 0.02 to 0.03 over the span. Treating the load as
            // perfect would miss the tolerance by orders of magnitude.
            load.push_back({f, {std::polar(0.02 + 0.01 * f / 6e9, w * 20e-12)}});
            // The two transmission magnitudes, 0.6 and 0.9, differ and both reflections are
            // nonzero. Swapped directions, or a through assumed to be perfect, would therefore
            // show up in the recovered terms.
            through.push_back({f,
                               {std::polar(0.08, 0.4 - w * 30e-12), std::polar(0.6, -w * 120e-12),
                                std::polar(0.9, -0.2 - w * 120e-12), std::polar(0.12, -1.1 - w * 25e-12)}});
        }
        // The suffixes begin with a space, so the kit also has to load files whose names contain
        // one, such as "standard through.s2p".
        const std::string base = dir->filePath("standard").toStdString();
        writeTouchstone(base + " through.s2p", 2, through);
        values.throughFile = base + " through.s2p";
        if (kit == "files") {
            writeTouchstone(base + " open.s1p", 1, open);
            writeTouchstone(base + " short.s2p", 2, shrt);
            writeTouchstone(base + " load.s1p", 1, load);
            values.openFile = base + " open.s1p";
            values.shortFile = base + " short.s2p";
            // Ports count from zero, so 1 picks the second port, where the short was written. The
            // first port holds a reflection of 0.2 that would spoil the terms if it were taken
            // instead.
            values.shortPort = 1;
            values.loadFile = base + " load.s1p";
        }
    }

    Calibration cal;
    // Must come before measureStandards, which simulates the standards from the kit handed to it.
    // The build then assumes the same kit, and any difference between the two would end up in the
    // error terms.
    cal.setCalibrationKit(makeKit(values));
    auto terms = randomTerms(rng, freqs.size(), isolation);
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, requiredFor(type, isolation));
    QVERIFY(cal.calculationPossible(type));
    QVERIFY(build(cal, type));
    QCOMPARE(cal.getType(), type);
    QVERIFY(titles(notices).isEmpty());

    TermTraces traces(cal);
    QCOMPARE(traces.traces.size(), size_t(12));
    // These names only label failure messages. The comparison itself relies on asList and
    // getErrorTermTraces listing the terms in the same order.
    const char *termNames[] = {"e00", "e11",   "e10e01", "e10e32", "e22",   "e30",
                               "e33", "R_e11", "e23e32", "e23e01", "R_e22", "e03"};
    for (unsigned int i = 0; i < freqs.size(); i++) {
        auto expected = asList(expectedTerms(type, terms[i]));
        for (size_t t = 0; t < 12; t++) {
            QCOMPARE(traces.traces[t]->sample(i).frequency, double(freqs[i]));
            VERIFY_NEAR(traces.at(t, i), expected[t], QByteArray(termNames[t]) + " at point " + QByteArray::number(i));
        }
    }

    // A device measured through the same errors comes out as it is.
    for (unsigned int i = 0; i < freqs.size(); i++) {
        SMatrix dut = randomTwoPort(rng);
        if (type == T::Port1SOL) {
            // A one-port correction cannot remove what comes back through the device from the
            // other port, so the device is reduced to its reflection at the calibrated port. The
            // port 2 case below does the same for S22.
            dut = {randomPhasor(rng, 0.0, 0.98), 0.0, 0.0, 0.0};
        } else if (type == T::Port2SOL) {
            dut = {0.0, 0.0, 0.0, randomPhasor(rng, 0.0, 0.98)};
        }
        auto d = corrected(cal, terms[i], dut, freqs[i]);
        QCOMPARE(d.frequency, freqs[i]);
        auto s = calmodel::values(d);
        const QByteArray at = " at point " + QByteArray::number(i);
        // The conditions exclude the other one-port type, so a full calibration has both
        // reflections checked and then both transmissions as well.
        if (type != T::Port2SOL) {
            VERIFY_NEAR(s.S11, dut.S11, "S11" + at);
        }
        if (type != T::Port1SOL) {
            VERIFY_NEAR(s.S22, dut.S22, "S22" + at);
        }
        if (type == T::FullSOLT) {
            VERIFY_NEAR(s.S21, dut.S21, "S21" + at);
            VERIFY_NEAR(s.S12, dut.S12, "S12" + at);
        }
    }
}

void TestCalibration::isolationOnOtherFrequenciesIsIgnored()
{
    std::mt19937 rng(11);
    Calibration cal;
    const auto freqs = sweepFrequencies(1000000, 3000000000, 21);
    auto terms = randomTerms(rng, freqs.size(), true);
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, solt);
    // Twenty points over the same span share the ends with the 21-point sweep but not its step, so
    // the isolation data cannot be used point by point.
    measureStandards(cal, cal.getCalibrationKit(), sweepFrequencies(1000000, 3000000000, 20), terms, {M::Isolation});
    QVERIFY(build(cal, T::FullSOLT));
    TermTraces traces(cal);
    for (unsigned int i = 0; i < freqs.size(); i++) {
        // Indices 5 and 11 are e30 and e03. The simulated errors do contain leakage, so exact
        // zeros show that the mismatched isolation data was left out and not interpolated.
        QCOMPARE(traces.at(5, i), cdouble(0));
        QCOMPARE(traces.at(11, i), cdouble(0));
    }
}

void TestCalibration::onePortLeavesOtherPort_data()
{
    QTest::addColumn<Calibration::Type>("type");
    QTest::newRow("Port1SOL") << T::Port1SOL;
    QTest::newRow("Port2SOL") << T::Port2SOL;
}

void TestCalibration::onePortLeavesOtherPort()
{
    QFETCH(Calibration::Type, type);
    std::mt19937 rng(3);
    Calibration cal;
    const auto freqs = sweepFrequencies(10000000, 1000000000, 3);
    auto terms = randomTerms(rng, freqs.size(), true);
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, requiredFor(type, false));
    QVERIFY(build(cal, type));

    const auto &e = terms[1];
    // Unlike in the recovery test, the device transmits here. The corrected S11 is then not the
    // true one, so the checks below use the one-port formulas and not the device.
    auto raw = datapoint(freqs[1], 1, measure(e, randomTwoPort(rng)));
    auto d = raw;
    cal.correctMeasurement(d);
    const auto m = values(raw);
    const auto s = values(d);
    if (type == T::Port1SOL) {
        // Reading S through the errors gives a = S / (1 - e11 * S), and solving for S gives a / (1
        // + a * e11). With S = 0.5 and e11 = 0.2, a is 0.5556 and 0.5556 / 1.1111 is 0.5 again.
        const cdouble a = (m.S11 - e.e00) / e.e10e01;
        QCOMPARE(d.real_S12, raw.real_S12);
        QCOMPARE(d.imag_S12, raw.imag_S12);
        QCOMPARE(d.real_S22, raw.real_S22);
        QCOMPARE(d.imag_S22, raw.imag_S22);
        VERIFY_NEAR(s.S11, a / (1.0 + a * e.e11), "S11");
        // S21 is divided by the same mismatch factor but keeps its leakage and tracking errors,
        // which a one-port calibration has not measured.
        VERIFY_NEAR(s.S21, m.S21 / (1.0 + a * e.e11), "S21");
    } else {
        // The mirror image for port 2: e33, e23e32 and r_e22 take the places of e00, e10e01 and
        // e11, while S11 and S21 have to stay as they were.
        const cdouble c = (m.S22 - e.e33) / e.e23e32;
        QCOMPARE(d.real_S11, raw.real_S11);
        QCOMPARE(d.imag_S11, raw.imag_S11);
        QCOMPARE(d.real_S21, raw.real_S21);
        QCOMPARE(d.imag_S21, raw.imag_S21);
        VERIFY_NEAR(s.S22, c / (1.0 + c * e.r_e22), "S22");
        VERIFY_NEAR(s.S12, m.S12 / (1.0 + c * e.r_e22), "S12");
    }
    QCOMPARE(d.frequency, raw.frequency);
    QCOMPARE(d.pointNum, raw.pointNum);
}

void TestCalibration::failureKeepsCalibration_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<Calibration::Type>("type");
    QTest::newRow("kit covers less than the span") << "narrow kit" << T::FullSOLT;
    QTest::newRow("kit file missing") << "missing kit file" << T::FullSOLT;
    QTest::newRow("kit file port invalid") << "invalid port" << T::Port1SOL;
    QTest::newRow("measurements missing") << "missing measurements" << T::Port2SOL;
    // Standards taken with their port not excited: terms that are not finite,
    // or finite but made of the isolation alone.
    QTest::newRow("port 2 dark") << "dark port 2" << T::Port2SOL;
    QTest::newRow("through, port 2 dark") << "dark through" << T::FullSOLT;
}

void TestCalibration::failureKeepsCalibration()
{
    QFETCH(QString, failure);
    QFETCH(Calibration::Type, type);
    std::mt19937 rng(5);
    Calibration cal;
    // Calibrated from 0.5 MHz, below the narrow kit's 1 MHz.
    const auto freqs = sweepFrequencies(500000, 3000000000, 11);
    auto terms = randomTerms(rng, freqs.size(), true);
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, soltIsolation);
    // Puts a working calibration in place first. The rest of the test asks whether a failing build
    // leaves it as it was.
    QVERIFY(build(cal, T::Port1SOL));
    const SMatrix dut = randomTwoPort(rng);
    // The reference result, taken before the kit or the measurements are touched.
    const auto before = corrected(cal, terms[4], dut, freqs[4]);

    if (failure == "missing measurements") {
        cal.clearMeasurement(M::Port2Open);
    } else if (failure.startsWith("dark")) {
        const auto dark =
            failure == "dark through" ? std::vector<M>{M::Through} : std::vector<M>{M::Port2Open, M::Port2Short};
        for (auto m : dark) {
            cal.clearMeasurement(m);
            for (size_t i = 0; i < freqs.size(); i++) {
                auto d = measureStandard(m, cal.getCalibrationKit().toReflection(double(freqs[i])), terms[i], freqs[i],
                                         uint16_t(i));
                // Clears only what is read while port 2 is excited. S11 and S21 keep their signal,
                // so the data is not simply empty.
                d.real_S12 = d.imag_S12 = d.real_S22 = d.imag_S22 = 0;
                cal.addMeasurement(m, d);
            }
        }
    } else {
        const std::string file = dir->filePath("open.s1p").toStdString();
        // The file spans 1 MHz to 3 GHz and the sweep starts at 0.5 MHz, so exactly the first
        // point falls outside the kit.
        writeTouchstone(file, 1, {{1e6, {1.0}}, {3e9, {1.0}}});
        KitValues v;
        v.openFile = failure == "missing kit file" ? dir->filePath("gone.s1p").toStdString() : file;
        // The file has one port, with index 0, so index 1 asks for a port that does not exist.
        v.openPort = failure == "invalid port" ? 1 : 0;
        cal.setCalibrationKit(makeKit(v));
    }

    // These two failures are reported by returning false. The others throw std::runtime_error.
    if (failure == "narrow kit" || failure == "missing measurements") {
        QVERIFY(!build(cal, type));
    } else if (failure.startsWith("dark")) {
        QString text;
        // Caught by hand because the message is inspected. If nothing is thrown the text stays
        // empty and the check below fails, so a build that wrongly succeeds is noticed too.
        try {
            build(cal, type);
        } catch (const std::runtime_error &e) {
            text = e.what();
        }
        const QString named = failure == "dark through"
                                  ? "the \"Through\" measurement holds no signal"
                                  : "the \"Port 2 Open\", \"Port 2 Short\" measurements hold no signal";
        // The message must name the measurements concerned and the first affected frequency, which
        // is the sweep start of 500000 Hz.
        QVERIFY2(text.contains(named) && text.contains("at 500.000kHz the "), qPrintable(text));
    } else {
        QVERIFY_EXCEPTION_THROWN(build(cal, type), std::runtime_error);
    }
    if (failure == "narrow kit") {
        QCOMPARE(titles(notices), QStringList{"Unable to perform calibration"});
        QCOMPARE(notices.at(0).level, Calibration::Notice::Level::Critical);
        QCOMPARE(texts(notices), QStringList{"The calibration kit does not support the complete span. Please choose a "
                                             "different calibration kit or a narrower span."});
    } else {
        QVERIFY(titles(notices).isEmpty());
    }
    // In the invalid port row the failed build was for Port1SOL as well, so the type alone could
    // not reveal a change. The bitwise comparison of the corrected datapoints covers that case.
    QCOMPARE(cal.getType(), T::Port1SOL);
    const auto after = corrected(cal, terms[4], dut, freqs[4]);
    QVERIFY(sameDatapoint(before, after));
}

void TestCalibration::calibratesFromDc()
{
    std::mt19937 rng(13);
    Calibration cal;
    KitValues v = realisticKit();
    cal.setCalibrationKit(makeKit(v));
    // The first point is 0 Hz, where a kit model that divides by frequency would give values that
    // are not finite. Those would fail VERIFY_NEAR below.
    const auto freqs = sweepFrequencies(0, 100000000, 11);
    auto terms = randomTerms(rng, freqs.size(), true);
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, soltIsolation);
    QVERIFY(build(cal, T::FullSOLT));
    QVERIFY(titles(notices).isEmpty());
    const SMatrix dut = randomTwoPort(rng);
    auto s = values(corrected(cal, terms[0], dut, 0));
    VERIFY_NEAR(s.S11, dut.S11, "S11 at DC");
    VERIFY_NEAR(s.S21, dut.S21, "S21 at DC");
    VERIFY_NEAR(s.S12, dut.S12, "S12 at DC");
    VERIFY_NEAR(s.S22, dut.S22, "S22 at DC");
}

void TestCalibration::noCorrectionWithoutType()
{
    Calibration cal;
    auto d = datapoint(1000000, 3, {0.1, 0.2, 0.3, 0.4});
    auto raw = d;
    cal.correctMeasurement(d);
    // Without a type the datapoint must come back bit for bit, so not even a multiplication by one
    // with rounding would pass.
    QVERIFY(sameDatapoint(d, raw));
}

void TestCalibration::interpolatesErrorTerms_data()
{
    QTest::addColumn<double>("frequency");
    // The expected terms are a blend of points low and low + 1, so with three points low can be at
    // most 1. The last point is therefore written as low 1 with alpha 1, and frequencies outside
    // the span take the terms of the nearest end.
    QTest::addColumn<int>("low");
    QTest::addColumn<double>("alpha");
    // Calibration points at 1, 2 and 3 GHz.
    QTest::newRow("below the first point") << 0.5e9 << 0 << 0.0;
    QTest::newRow("at DC") << 0.0 << 0 << 0.0;
    QTest::newRow("at the first point") << 1e9 << 0 << 0.0;
    QTest::newRow("at a middle point") << 2e9 << 1 << 0.0;
    QTest::newRow("at the last point") << 3e9 << 1 << 1.0;
    QTest::newRow("halfway") << 1.5e9 << 0 << 0.5;
    // Between 2 and 3 GHz the weight is (2.25 - 2) / (3 - 2) = 0.25 towards the upper point.
    QTest::newRow("a quarter") << 2.25e9 << 1 << 0.25;
    QTest::newRow("1 Hz above a point") << 2e9 + 1 << 1 << 1e-9;
    QTest::newRow("above the last point") << 4e9 << 1 << 1.0;
}

void TestCalibration::interpolatesErrorTerms()
{
    QFETCH(double, frequency);
    QFETCH(int, low);
    QFETCH(double, alpha);
    std::mt19937 rng(17);
    Calibration cal;
    const std::vector<uint64_t> freqs = {1000000000, 2000000000, 3000000000};
    auto terms = randomTerms(rng, freqs.size(), true);
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, soltIsolation);
    QVERIFY(build(cal, T::FullSOLT));

    // The raw data is made with terms blended here, so the device is recovered only if the
    // calibration blends its own terms in the same linear way.
    const ErrorTerms e = lerp(terms[low], terms[low + 1], alpha);
    for (int k = 0; k < 5; k++) {
        const SMatrix dut = randomTwoPort(rng);
        auto d = corrected(cal, e, dut, static_cast<uint64_t>(frequency));
        QCOMPARE(d.frequency, static_cast<uint64_t>(frequency));
        auto s = values(d);
        VERIFY_NEAR(s.S11, dut.S11, "S11");
        VERIFY_NEAR(s.S21, dut.S21, "S21");
        VERIFY_NEAR(s.S12, dut.S12, "S12");
        VERIFY_NEAR(s.S22, dut.S22, "S22");
    }
}

void TestCalibration::getInterpolation_data()
{
    // QFETCH needs the exact type of the column, and uint64_t is not the same type as qulonglong
    // on every platform, hence the casts in the rows.
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("stop");
    QTest::addColumn<int>("points");
    QTest::addColumn<Calibration::InterpolationType>("expected");

    // Calibrated: 4501 points from 1 MHz to 6 GHz, a step of 1333111.1 Hz.
    const auto f = sweepFrequencies(1000000, 6000000000, 4501);
    QTest::newRow("the calibrated sweep") << qulonglong(f[0]) << qulonglong(f[4500]) << 4501 << I::Unchanged;
    // 2250 steps over the span of 4500 make each step twice as long, so each point still falls on
    // a calibrated one. Unchanged is about equal ends, not an equal number of points.
    QTest::newRow("same span, every other point") << qulonglong(f[0]) << qulonglong(f[4500]) << 2251 << I::Unchanged;
    QTest::newRow("same span, two points") << qulonglong(f[0]) << qulonglong(f[4500]) << 2 << I::Unchanged;
    QTest::newRow("narrower on the same points") << qulonglong(f[10]) << qulonglong(f[4000]) << 3991 << I::Exact;
    // From index 3 to 4497 there are 4494 calibrated steps, and 1498 sweep steps make that three
    // each.
    QTest::newRow("narrower, every third point") << qulonglong(f[3]) << qulonglong(f[4497]) << 1499 << I::Exact;
    QTest::newRow("start 1 Hz below") << qulonglong(f[0] - 1) << qulonglong(f[4500]) << 4501 << I::Extrapolate;
    QTest::newRow("stop 1 Hz above") << qulonglong(f[0]) << qulonglong(f[4500] + 1) << 4501 << I::Extrapolate;
    QTest::newRow("finer grid") << qulonglong(f[0]) << qulonglong(f[4500]) << 9001 << I::Interpolate;
    QTest::newRow("offset by half a step")
        << qulonglong(f[0] + 666555) << qulonglong(f[4499] + 666555) << 4500 << I::Interpolate;
    // The sweep's own rounding moves these by up to a hertz.
    QTest::newRow("97 Hz off the points") << qulonglong(f[1] + 97) << qulonglong(f[4499] + 97) << 4499 << I::Exact;
    QTest::newRow("103 Hz off the points")
        << qulonglong(f[1] + 103) << qulonglong(f[4499] + 103) << 4499 << I::Interpolate;
    QTest::newRow("start equals stop on a point") << qulonglong(f[7]) << qulonglong(f[7]) << 101 << I::Exact;
    QTest::newRow("start equals stop off the points")
        << qulonglong(f[7] + 500) << qulonglong(f[7] + 500) << 101 << I::Interpolate;
    QTest::newRow("one point, both ends calibrated") << qulonglong(f[0]) << qulonglong(f[4500]) << 1 << I::Unchanged;
    // Even with a single point the stop frequency is taken into account, here 1000 Hz off the last
    // calibrated point. The next row expects the same for zero points, where points - 1 would not
    // be a usable divisor.
    QTest::newRow("one point, stop off the points")
        << qulonglong(f[0]) << qulonglong(f[4500] - 1000) << 1 << I::Interpolate;
    QTest::newRow("zero points, stop off the points")
        << qulonglong(f[0]) << qulonglong(f[4500] - 1000) << 0 << I::Interpolate;
    // The whole span is 10 Hz, so each of the 101 points lies within 10 Hz of f[5] and counts as
    // being on it. It is Exact and not Unchanged because the ends differ from the calibrated ones.
    QTest::newRow("span of fewer hertz than points") << qulonglong(f[5]) << qulonglong(f[5] + 10) << 101 << I::Exact;
}

void TestCalibration::getInterpolation()
{
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, stop);
    QFETCH(int, points);
    QFETCH(Calibration::InterpolationType, expected);

    // Shared by all rows so that the 4501-point calibration is built only once, by the first row
    // that finds no type set. Rows must therefore leave it unmodified.
    static Calibration cal;
    if (cal.getType() == T::None) {
        const auto freqs = sweepFrequencies(1000000, 6000000000, 4501);
        std::vector<ErrorTerms> terms(freqs.size(), identity());
        measureStandards(cal, cal.getCalibrationKit(), freqs, terms, port1);
        QVERIFY(build(cal, T::Port1SOL));
    }
    Protocol::SweepSettings s{};
    s.f_start = start;
    s.f_stop = stop;
    // The narrowing is harmless for the rows above, whose largest count is 9001.
    s.points = static_cast<uint16_t>(points);
    QCOMPARE(cal.getInterpolation(s), expected);
}

void TestCalibration::getInterpolationWithoutPoints()
{
    Calibration cal;
    QCOMPARE(cal.getInterpolation({1000000, 6000000000, 101, 1000, 0, 1, 1}), I::NoCalibration);
}

void TestCalibration::getInterpolationHugeSpan()
{
    // Near the top of the 64-bit range k * span overflows: a three-point
    // sweep over 1.8e19 Hz must still land on its own middle and end.
    Calibration cal;
    // For the last point k * span is 2 * 1.8e19 = 3.6e19, about twice the 64-bit limit of 1.84e19.
    // The end frequency itself still fits, but only as an unsigned value.
    const std::vector<uint64_t> freqs = {0, 9000000000000000000u, 18000000000000000000u};
    std::vector<ErrorTerms> terms(freqs.size(), identity());
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, port1);
    QVERIFY(build(cal, T::Port1SOL));
    QCOMPARE(cal.getInterpolation({0, 18000000000000000000u, 3, 1000, 0, 1, 1}), I::Unchanged);
    QCOMPARE(cal.getInterpolation({0, 18000000000000000000u, 2, 1000, 0, 1, 1}), I::Unchanged);
    // Five points make steps of 4.5e18 Hz, so the second one lies halfway between two calibrated
    // points.
    QCOMPARE(cal.getInterpolation({0, 18000000000000000000u, 5, 1000, 0, 1, 1}), I::Interpolate);
}

void TestCalibration::errorTermTraces()
{
    const struct
    {
        const char *name;
        bool reflection;
    } expected[] = {{"e00", true},     {"F_e11", true},   {"e10e01", false}, {"e10e32", false},
                    {"F_e22", true},   {"e30", false},    {"e33", true},     {"R_e11", true},
                    {"e23e32", false}, {"e23e01", false}, {"R_e22", true},   {"e03", false}};
    // Without any calibration the list still has its twelve named traces, only with no points in
    // them.
    Calibration empty;
    {
        TermTraces traces(empty);
        QCOMPARE(traces.traces.size(), size_t(12));
        for (size_t i = 0; i < 12; i++) {
            QCOMPARE(traces.traces[i]->name(), QString(expected[i].name));
            QCOMPARE(traces.traces[i]->isReflection(), expected[i].reflection);
            QVERIFY(traces.traces[i]->isCalibration());
            QCOMPARE(traces.traces[i]->color(), QColor(Qt::red));
            QCOMPARE(traces.traces[i]->size(), 0u);
        }
    }
    Calibration cal;
    const auto freqs = sweepFrequencies(1000000, 2000000, 7);
    std::vector<ErrorTerms> terms(freqs.size(), identity());
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, port2);
    QVERIFY(build(cal, T::Port2SOL));
    TermTraces traces(cal);
    // A port 2 calibration fills the port 1 terms too, so all twelve traces cover the full sweep.
    for (auto t : traces.traces) {
        QCOMPARE(t->size(), 7u);
        QCOMPARE(t->minFreq(), 1e6);
        QCOMPARE(t->maxFreq(), 2e6);
    }
}

// The moc file is included after this because the class with Q_OBJECT is defined in a source file
// and not in a header. Without it the meta-object code would be missing at link time.
QTEST_MAIN(TestCalibration)
#include "tst_calibration.moc"
