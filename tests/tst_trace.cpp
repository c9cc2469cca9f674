/*
 * Checks how a trace stores samples, which signals it emits and how it switches between live data
 * and Touchstone data. Samples go in through addData or, from sets built in memory by
 * setWithPorts, through fillFromTouchstone, and are read back by index or by frequency. Several
 * tests log signals in a list, because the order of emission matters as well as the count. Each
 * test works on its own trace, so the tests do not depend on each other.
 */
#include "touchstone.h"
#include "trace.h"

#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <map>

using C = std::complex<double>;
// Qt Test keeps table columns in QVariant, which needs both types declared as metatypes.
Q_DECLARE_METATYPE(Trace::LivedataType)
Q_DECLARE_METATYPE(std::complex<double>)

namespace {

Trace::Data sample(double f, C s)
{
    Trace::Data d;
    d.frequency = f;
    d.S = s;
    return d;
}

// Each value encodes its origin: the real part is the parameter index, counted row by row, and the
// imaginary part the point index. In setWithPorts(2, 4) the points lie at 1 to 4 GHz, and S21 of
// the second point is (2, 1).
Touchstone setWithPorts(unsigned int ports, unsigned int points)
{
    Touchstone t(ports);
    for (unsigned int i = 0; i < points; i++) {
        Touchstone::Datapoint p;
        p.frequency = 1e9 * (i + 1);
        for (unsigned int k = 0; k < ports * ports; k++) {
            p.S.push_back(C(k, i));
        }
        t.AddDatapoint(p);
    }
    return t;
}

bool isNaN(C c)
{
    return std::isnan(c.real()) && std::isnan(c.imag());
}

} // namespace

class TestTrace : public QObject
{
    Q_OBJECT

private slots:
    void newTraceIsLiveS11();
    void insertsInOrder();
    void holdRules_data();
    void holdRules();
    void signalsOnEveryAdd();
    void repeatedSweepUpdatesInPlace();
    void mixedOrderMatchesReference();
    void clearAndPause();
    void getData();
    void emptyTraceRange();
    void fillFromTouchstoneReflection_data();
    void fillFromTouchstoneReflection();
    void fillFromTouchstone();
    void fillFromTouchstoneRejectsParameter();
    void fromLivedata();
    void propertySignals();
    void markersAndDeletion();
};

void TestTrace::newTraceIsLiveS11()
{
    Trace t("T", Qt::red);
    QCOMPARE(t.name(), QString("T"));
    QCOMPARE(t.color(), QColor(Qt::red));
    QVERIFY(t.isLive());
    QVERIFY(t.isVisible());
    QVERIFY(t.isReflection());
    QVERIFY(!t.isPaused() && !t.isTouchstone() && !t.isCalibration());
    QCOMPARE(t.liveParameter(), Trace::LiveParameter::S11);
    QCOMPARE(t.liveType(), Trace::LivedataType::Overwrite);
    QCOMPARE(t.size(), 0u);
    t.setCalibration(true);
    QVERIFY(!t.isLive());
}

void TestTrace::insertsInOrder()
{
    Trace t("T", Qt::red);
    for (double f : {2e9, 3e9, 1e9, 2.5e9, 0.5e9}) {
        t.addData(sample(f, C(f / 1e9, 0)));
    }
    QCOMPARE(t.size(), 5u);
    const double expected[] = {0.5e9, 1e9, 2e9, 2.5e9, 3e9};
    for (unsigned int i = 0; i < 5; i++) {
        QCOMPARE(t.sample(i).frequency, expected[i]);
        QCOMPARE(t.sample(i).S, C(expected[i] / 1e9, 0));
    }
    QVERIFY_EXCEPTION_THROWN(t.sample(5), std::out_of_range);
    // index gives the first sample at or above the frequency: 2.1 GHz lies between entries 2 and 3
    // and gives 3, while 4 GHz, above all five, gives the size.
    QCOMPARE(t.index(0.1e9), 0);
    QCOMPARE(t.index(2e9), 2);
    QCOMPARE(t.index(2.1e9), 3);
    QCOMPARE(t.index(4e9), 5);
}

// The hold rules compare magnitudes, not real parts: 0 - 0.9j replaces a maximum of 0.5 although
// its real part is lower. On equal magnitude the stored value stays, in max hold as in min hold.
void TestTrace::holdRules_data()
{
    QTest::addColumn<Trace::LivedataType>("type");
    QTest::addColumn<C>("update");
    QTest::addColumn<C>("expected"); // stored value 0.5 before the update

    QTest::newRow("overwrite larger") << Trace::LivedataType::Overwrite << C(0, 0.9) << C(0, 0.9);
    QTest::newRow("overwrite smaller") << Trace::LivedataType::Overwrite << C(0.1, 0) << C(0.1, 0);
    QTest::newRow("max hold larger") << Trace::LivedataType::MaxHold << C(0, -0.9) << C(0, -0.9);
    QTest::newRow("max hold smaller") << Trace::LivedataType::MaxHold << C(0.1, 0) << C(0.5, 0);
    QTest::newRow("max hold equal magnitude") << Trace::LivedataType::MaxHold << C(0, 0.5) << C(0.5, 0);
    QTest::newRow("min hold smaller") << Trace::LivedataType::MinHold << C(0, 0.1) << C(0, 0.1);
    QTest::newRow("min hold larger") << Trace::LivedataType::MinHold << C(0.9, 0) << C(0.5, 0);
    QTest::newRow("min hold equal magnitude") << Trace::LivedataType::MinHold << C(-0.5, 0) << C(0.5, 0);
}

void TestTrace::holdRules()
{
    QFETCH(Trace::LivedataType, type);
    QFETCH(C, update);
    QFETCH(C, expected);
    Trace t("T", Qt::red);
    t.fromLivedata(type, Trace::LiveParameter::S11);
    t.addData(sample(1e9, C(0.5, 0)));
    // A second frequency shows that the update reaches the matching sample and leaves its
    // neighbour alone.
    t.addData(sample(2e9, C(0.5, 0)));
    t.addData(sample(1e9, update));
    QCOMPARE(t.size(), 2u);
    QCOMPARE(t.sample(0).S, expected);
    QCOMPARE(t.sample(1).S, C(0.5, 0));
}

void TestTrace::signalsOnEveryAdd()
{
    Trace t("T", Qt::red);
    t.fromLivedata(Trace::LivedataType::MaxHold, Trace::LiveParameter::S11);
    QStringList order;
    connect(&t, &Trace::dataAdded, this, [&](Trace *tr, Trace::Data d) {
        QCOMPARE(tr, &t);
        // The signal carries the value passed in, so 0.2 is reported even though 0.5 stays stored.
        order << QString("added %1").arg(d.S.real());
    });
    connect(&t, &Trace::dataChanged, this, [&]() { order << "changed"; });
    t.addData(sample(1e9, C(0.5, 0)));
    t.addData(sample(1e9, C(0.2, 0))); // kept by the hold rule, still signalled
    QCOMPARE(order, QStringList({"added 0.5", "changed", "added 0.2", "changed"}));
}

void TestTrace::repeatedSweepUpdatesInPlace()
{
    Trace t("T", Qt::red);
    for (int sweep = 0; sweep < 3; sweep++) {
        for (int i = 0; i < 101; i++) {
            // Each sweep computes a frequency by the same expression, so the doubles match exactly
            // and later sweeps overwrite instead of inserting. The real part holds the sweep
            // number, so the last sample ends as (2, 100).
            t.addData(sample(1e6 + i * 1e4, C(sweep, i)));
        }
        QCOMPARE(t.size(), 101u);
    }
    QCOMPARE(t.sample(100).S, C(2, 100));
}

// A std::map serves as reference, as it too keeps one value per frequency in ascending order. The
// running number in each value tells which write came last.
void TestTrace::mixedOrderMatchesReference()
{
    // sweeps in order, reversed, with new points in between and repeats
    std::vector<double> freqs;
    for (int i = 0; i < 50; i++) {
        freqs.push_back(i * 10.0);
    }
    for (int i = 49; i >= 0; i--) {
        freqs.push_back(i * 10.0);
    }
    for (int i = 0; i < 50; i++) {
        // i % 3 shifts by 0, 5 or 10: i = 3 repeats 30, i = 1 gives 15 between two grid points,
        // and i = 2 gives 30, the next grid point.
        freqs.push_back(i * 10.0 + 5 * (i % 3));
        freqs.push_back(i * 10.0);
    }
    for (int i = 0; i < 200; i++) {
        // 503 is prime, so these 200 frequencies differ from each other while coming in jumbled
        // order.
        freqs.push_back(double((i * 37) % 503));
    }
    Trace t("T", Qt::red);
    std::map<double, C> reference;
    int k = 0;
    for (double f : freqs) {
        const C value(k++, f);
        t.addData(sample(f, value));
        reference[f] = value;
        // Both are emptied after every 97 adds. Of the 400 adds, the last 12 follow the final
        // clear at 388, so 12 samples are compared below.
        if (k % 97 == 0) {
            t.clear();
            reference.clear();
        }
    }
    QCOMPARE(t.size(), unsigned(reference.size()));
    unsigned int i = 0;
    for (const auto &[f, value] : reference) {
        QCOMPARE(t.sample(i).frequency, f);
        QCOMPARE(t.sample(i).S, value);
        i++;
    }
}

// While paused, clear keeps the samples and emits nothing; after resume it empties the trace and
// emits cleared before dataChanged.
void TestTrace::clearAndPause()
{
    Trace t("T", Qt::red);
    t.addData(sample(1e9, C(1, 0)));
    QStringList order;
    connect(&t, &Trace::cleared, this, [&](Trace *) { order << "cleared"; });
    connect(&t, &Trace::dataChanged, this, [&]() { order << "changed"; });

    t.pause();
    QVERIFY(t.isPaused());
    QVERIFY(!t.isLive());
    t.clear();
    QCOMPARE(t.size(), 1u);
    QVERIFY(order.isEmpty());

    t.resume();
    t.clear();
    QCOMPARE(t.size(), 0u);
    QCOMPARE(order, QStringList({"cleared", "changed"}));
}

void TestTrace::getData()
{
    Trace t("T", Qt::red);
    QVERIFY(isNaN(t.getData(1e9)));
    t.addData(sample(1e9, C(1, 0)));
    t.addData(sample(2e9, C(2, 0)));
    t.addData(sample(3e9, C(3, 0)));
    // Outside the sampled range the result is NaN, not the nearest sample.
    QVERIFY(isNaN(t.getData(0.999e9)));
    QVERIFY(isNaN(t.getData(3.001e9)));
    QCOMPARE(t.getData(1e9), C(1, 0));
    QCOMPARE(t.getData(2e9), C(2, 0));
    QCOMPARE(t.getData(1.1e9), C(2, 0)); // the upper sample, no interpolation
    QCOMPARE(t.getData(3e9), C(3, 0));
}

void TestTrace::emptyTraceRange()
{
    Trace t("T", Qt::red);
    QVERIFY(std::isnan(t.minFreq()));
    QVERIFY(std::isnan(t.maxFreq()));
    t.addData(sample(5e9, C(1, 0)));
    QCOMPARE(t.minFreq(), 5e9);
    QCOMPARE(t.maxFreq(), 5e9);
}

// The parameter index is (row - 1) * ports + (col - 1), so 3-port S22 is 1 * 3 + 1 = 4. Row equals
// column, a reflection, where the index is a multiple of ports + 1: 0, 4 and 8 for three ports.
void TestTrace::fillFromTouchstoneReflection_data()
{
    QTest::addColumn<unsigned int>("ports");
    QTest::addColumn<unsigned int>("parameter");
    QTest::addColumn<bool>("reflection");
    QTest::newRow("1-port S11") << 1u << 0u << true;
    QTest::newRow("2-port S11") << 2u << 0u << true;
    QTest::newRow("2-port S12") << 2u << 1u << false;
    QTest::newRow("2-port S21") << 2u << 2u << false;
    QTest::newRow("2-port S22") << 2u << 3u << true;
    QTest::newRow("3-port S22") << 3u << 4u << true;
    QTest::newRow("3-port S33") << 3u << 8u << true;
    QTest::newRow("3-port S13") << 3u << 2u << false;
    QTest::newRow("3-port S21") << 3u << 3u << false;
}

void TestTrace::fillFromTouchstoneReflection()
{
    QFETCH(unsigned int, ports);
    QFETCH(unsigned int, parameter);
    QFETCH(bool, reflection);
    Trace t("T", Qt::red);
    // Starts from the opposite kind, so the flag expected below cannot be a leftover.
    t.fromLivedata(Trace::LivedataType::Overwrite, reflection ? Trace::LiveParameter::S21 : Trace::LiveParameter::S11);
    auto set = setWithPorts(ports, 3);
    t.fillFromTouchstone(set, parameter, "file.s2p");
    QCOMPARE(t.isReflection(), reflection);
    QCOMPARE(t.size(), 3u);
    QCOMPARE(t.sample(2).S, C(parameter, 2));
}

void TestTrace::fillFromTouchstone()
{
    Trace t("T", Qt::red);
    t.addData(sample(7e9, C(1, 1)));
    t.pause();
    QSignalSpy cleared(&t, &Trace::cleared);
    QSignalSpy type(&t, &Trace::typeChanged);
    auto set = setWithPorts(2, 4);
    t.fillFromTouchstone(set, 2, "dut.s2p");
    QCOMPARE(cleared.count(), 1); // also while paused
    QCOMPARE(type.count(), 1);
    QVERIFY(t.isTouchstone());
    QVERIFY(t.isPaused());
    QVERIFY(!t.isLive());
    QCOMPARE(t.getTouchstoneFilename(), QString("dut.s2p"));
    QCOMPARE(t.getTouchstoneParameter(), 2u);
    QCOMPARE(t.size(), 4u);
    QCOMPARE(t.minFreq(), 1e9);
    QCOMPARE(t.maxFreq(), 4e9);
    QCOMPARE(t.sample(1).S, C(2, 1));
}

void TestTrace::fillFromTouchstoneRejectsParameter()
{
    Trace t("T", Qt::red);
    t.addData(sample(7e9, C(1, 1)));
    QSignalSpy changed(&t, &Trace::dataChanged);
    // A 1-port set has just index 0, so 1 is out of range. The exception must leave the trace as
    // it was: no dataChanged, the old sample kept, the type unchanged.
    auto set = setWithPorts(1, 2);
    try {
        t.fillFromTouchstone(set, 1, "one.s1p");
        QFAIL("parameter beyond the set accepted");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("Parameter for touchstone out of range"));
    }
    QCOMPARE(changed.count(), 0);
    QCOMPARE(t.size(), 1u);
    QVERIFY(!t.isTouchstone());
}

void TestTrace::fromLivedata()
{
    Trace t("T", Qt::red);
    auto set = setWithPorts(2, 3);
    t.fillFromTouchstone(set, 0, "a.s2p");
    QSignalSpy type(&t, &Trace::typeChanged);
    t.fromLivedata(Trace::LivedataType::MinHold, Trace::LiveParameter::S21);
    QCOMPARE(type.count(), 1);
    QVERIFY(!t.isTouchstone());
    QVERIFY(t.isLive());
    QVERIFY(!t.isReflection());
    QCOMPARE(t.size(), 3u); // the file's samples stay until the next clear
    QCOMPARE(t.liveType(), Trace::LivedataType::MinHold);
    QCOMPARE(t.liveParameter(), Trace::LiveParameter::S21);
    t.fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S22);
    QVERIFY(t.isReflection());
}

void TestTrace::propertySignals()
{
    Trace t("T", Qt::red);
    QSignalSpy color(&t, &Trace::colorChanged);
    QSignalSpy visibility(&t, &Trace::visibilityChanged);
    QSignalSpy name(&t, &Trace::nameChanged);
    // Both calls repeat the current state, red and visible, so nothing is emitted. setName
    // differs: it emits even when the name stays the same.
    t.setColor(Qt::red);
    t.setVisible(true);
    QCOMPARE(color.count(), 0);
    QCOMPARE(visibility.count(), 0);
    t.setColor(Qt::blue);
    t.setVisible(false);
    QCOMPARE(color.count(), 1);
    QCOMPARE(visibility.count(), 1);
    QVERIFY(!t.isVisible());
    t.setName("T");
    t.setName("U");
    QCOMPARE(name.count(), 2);
    QCOMPARE(t.name(), QString("U"));
}

void TestTrace::markersAndDeletion()
{
    auto t = new Trace("T", Qt::red);
    // These pointers refer to no object. The test works as long as the trace merely stores,
    // compares and hands them on; a dereference would crash.
    auto m1 = reinterpret_cast<TraceMarker *>(0x10);
    auto m2 = reinterpret_cast<TraceMarker *>(0x20);
    QSignalSpy added(t, &Trace::markerAdded);
    QSignalSpy removed(t, &Trace::markerRemoved);
    t->addMarker(m1);
    // The set holds a marker once, but markerAdded fires for a repeat too; removeMarker likewise
    // signals for a marker already gone.
    t->addMarker(m1);
    t->addMarker(m2);
    QCOMPARE(added.count(), 3);
    QCOMPARE(t->getMarkers(), (std::set<TraceMarker *>{m1, m2}));
    t->removeMarker(m1);
    t->removeMarker(m1);
    QCOMPARE(removed.count(), 2);
    QCOMPARE(t->getMarkers(), std::set<TraceMarker *>{m2});

    t->addData(sample(1e9, C(1, 0)));
    // Starts false, so a deletion without the signal also fails the test. The one marker left by
    // then is m2.
    bool intact = false;
    connect(t, &Trace::deleted, this, [&](Trace *d) {
        // still whole while its receivers let go of it
        intact = d == t && d->size() == 1 && d->name() == "T" && d->getMarkers().size() == 1;
    });
    delete t;
    QVERIFY(intact);
}

// No application object is created; the signals here reach their receivers directly, without an
// event loop.
QTEST_APPLESS_MAIN(TestTrace)
#include "tst_trace.moc"
