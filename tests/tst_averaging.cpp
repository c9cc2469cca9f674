#include "averaging.h"
#include "support/allocationcounter.h"

#include <QtTest>

namespace {

// Each S-parameter gets its own scale so that a mix-up shows.
Protocol::Datapoint point(uint16_t pointNum, float v)
{
    Protocol::Datapoint d{};
    d.pointNum = pointNum;
    d.frequency = 1000000 + 1000 * uint64_t(pointNum);
    d.real_S11 = v;
    d.imag_S11 = -v;
    d.real_S21 = 10 * v;
    d.imag_S21 = -10 * v;
    d.real_S12 = 100 * v;
    d.imag_S12 = -100 * v;
    d.real_S22 = 1000 * v;
    d.imag_S22 = -1000 * v;
    return d;
}

bool holds(const Protocol::Datapoint &d, uint16_t pointNum, float v)
{
    const auto e = point(pointNum, v);
    return d.pointNum == e.pointNum && d.frequency == e.frequency && d.real_S11 == e.real_S11 &&
           d.imag_S11 == e.imag_S11 && d.real_S21 == e.real_S21 && d.imag_S21 == e.imag_S21 &&
           d.real_S12 == e.real_S12 && d.imag_S12 == e.imag_S12 && d.real_S22 == e.real_S22 && d.imag_S22 == e.imag_S22;
}

} // namespace

class TestAveraging : public QObject
{
    Q_OBJECT

private slots:
    void depths_data();
    void depths();
    void firstSweepPassesUnchanged();
    void restart();
    void setAveragesDropsHistories();
    void steadyStateAllocatesNothing_data();
    void steadyStateAllocatesNothing();
};

void TestAveraging::depths_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QVector<float>>("outputs");
    QTest::addColumn<QVector<unsigned int>>("levels");
    // Sweeps measure 1, 2, 3, 4, 5 at every point.
    QTest::newRow("depth 1") << 1 << QVector<float>{1, 2, 3, 4, 5} << QVector<unsigned int>{1, 1, 1, 1, 1};
    QTest::newRow("depth 0 is depth 1") << 0 << QVector<float>{1, 2, 3, 4, 5} << QVector<unsigned int>{1, 1, 1, 1, 1};
    QTest::newRow("depth 2") << 2 << QVector<float>{1, 1.5, 2.5, 3.5, 4.5} << QVector<unsigned int>{1, 2, 2, 2, 2};
    QTest::newRow("depth 3") << 3 << QVector<float>{1, 1.5, 2, 3, 4} << QVector<unsigned int>{1, 2, 3, 3, 3};
    QTest::newRow("deeper than the sweeps")
        << 10 << QVector<float>{1, 1.5, 2, 2.5, 3} << QVector<unsigned int>{1, 2, 3, 4, 5};
}

void TestAveraging::depths()
{
    QFETCH(int, depth);
    QFETCH(QVector<float>, outputs);
    QFETCH(QVector<unsigned int>, levels);
    Averaging avg;
    avg.setAverages(static_cast<unsigned int>(depth));
    QCOMPARE(avg.getLevel(), 0u);
    for (int sweep = 0; sweep < outputs.size(); sweep++) {
        for (uint16_t n = 0; n < 4; n++) {
            auto out = avg.process(point(n, float(sweep + 1)));
            QVERIFY2(holds(out, n, outputs[sweep]),
                     qPrintable(QString("sweep %1, point %2: S11 %3").arg(sweep + 1).arg(n).arg(double(out.real_S11))));
        }
        QCOMPARE(avg.getLevel(), levels[sweep]);
    }
}

void TestAveraging::firstSweepPassesUnchanged()
{
    // Float to double and back is exact: the first sweep comes out bit for bit.
    Averaging avg;
    avg.setAverages(16);
    for (uint16_t n = 0; n < 100; n++) {
        auto d = point(n, 0.1f * n + 1e-7f);
        QVERIFY(holds(avg.process(d), n, 0.1f * n + 1e-7f));
    }
    QCOMPARE(avg.getLevel(), 1u);
}

void TestAveraging::restart()
{
    Averaging avg;
    avg.setAverages(2);
    for (uint16_t n = 0; n < 4; n++) {
        avg.process(point(n, 1));
    }
    // A sweep in progress: point 0 and 1 are averaged, then the reset.
    QVERIFY(holds(avg.process(point(0, 3)), 0, 2));
    QVERIFY(holds(avg.process(point(1, 3)), 1, 2));
    avg.reset();
    QCOMPARE(avg.getLevel(), 0u);
    // The rest of that sweep passes as it is, opening no history.
    QVERIFY(holds(avg.process(point(2, 5)), 2, 5));
    QVERIFY(holds(avg.process(point(3, 5)), 3, 5));
    QCOMPARE(avg.getLevel(), 0u);
    // Averaging starts over with the next point 0.
    QVERIFY(holds(avg.process(point(0, 7)), 0, 7));
    QCOMPARE(avg.getLevel(), 1u);
    QVERIFY(holds(avg.process(point(1, 7)), 1, 7));
    // A lost point: number 3 skips ahead and passes unaveraged.
    QVERIFY(holds(avg.process(point(3, 7)), 3, 7));
    QCOMPARE(avg.getLevel(), 1u);
    QVERIFY(holds(avg.process(point(0, 9)), 0, 8));
    QVERIFY(holds(avg.process(point(1, 9)), 1, 8));
    QVERIFY(holds(avg.process(point(2, 9)), 2, 9));
    QCOMPARE(avg.getLevel(), 1u);
    QVERIFY(holds(avg.process(point(3, 9)), 3, 9));
}

void TestAveraging::setAveragesDropsHistories()
{
    Averaging avg;
    avg.setAverages(4);
    avg.process(point(0, 1));
    avg.process(point(0, 2));
    QCOMPARE(avg.getLevel(), 2u);
    avg.setAverages(4);
    QCOMPARE(avg.getLevel(), 0u);
    QVERIFY(holds(avg.process(point(0, 8)), 0, 8));
}

void TestAveraging::steadyStateAllocatesNothing_data()
{
    QTest::addColumn<unsigned int>("depth");
    QTest::newRow("depth 1") << 1u;
    QTest::newRow("depth 4") << 4u;
    QTest::newRow("depth 16") << 16u;
}

void TestAveraging::steadyStateAllocatesNothing()
{
    QFETCH(unsigned int, depth);
    constexpr uint16_t points = 501;
    Averaging avg;
    avg.setAverages(depth);
    auto sweeps = [&avg](int count) {
        for (int s = 0; s < count; s++) {
            for (uint16_t n = 0; n < points; n++) {
                avg.process(point(n, float(s)));
            }
        }
    };
    // The histories fill up to their depth first.
    sweeps(int(depth));
    long before = allocationCount();
    sweeps(3 * int(depth) + 2);
    QCOMPARE(allocationCount() - before, 0L);
    QCOMPARE(avg.getLevel(), depth);

    // A sweep change starts the histories over on the storage they had.
    avg.reset();
    before = allocationCount();
    sweeps(2 * int(depth));
    QCOMPARE(allocationCount() - before, 0L);
    // The mean still slides over the last `depth` sweeps, oldest first.
    const auto out = avg.process(point(0, 100));
    // The newest depth - 1 sweeps measured depth + 1 to 2 depth - 1.
    const float expected = (100.0f + float((depth - 1) * 3 * depth) / 2.0f) / float(depth);
    QCOMPARE(out.real_S11, expected);
}

QTEST_APPLESS_MAIN(TestAveraging)
#include "tst_averaging.moc"
