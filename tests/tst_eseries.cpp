#include "eseries.h"

#include <QtTest>
#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(ESeries::Series)
Q_DECLARE_METATYPE(ESeries::Type)

class TestESeries : public QObject
{
    Q_OBJECT

private slots:
    void rounding_data();
    void rounding();
    void everySeriesValueIsKept_data();
    void everySeriesValueIsKept();
    void noDecadeGivesZero_data();
    void noDecadeGivesZero();
    void idealIsUnchanged();
};

void TestESeries::rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<ESeries::Series>("series");
    QTest::addColumn<ESeries::Type>("type");
    QTest::addColumn<double>("expected");
    using S = ESeries::Series;
    using T = ESeries::Type;
    QTest::newRow("4700 E12 best") << 4700.0 << S::E12 << T::BestMatch << 4700.0;
    QTest::newRow("4700 E12 lower") << 4700.0 << S::E12 << T::Lower << 4700.0;
    QTest::newRow("4700 E12 higher") << 4700.0 << S::E12 << T::Higher << 5600.0;
    QTest::newRow("12.3u E6 best") << 0.0000123 << S::E6 << T::BestMatch << 0.00001;
    QTest::newRow("1.25 E6 tie goes up") << 1.25 << S::E6 << T::BestMatch << 1.5;
    QTest::newRow("8.0 E6 best") << 8.0 << S::E6 << T::BestMatch << 6.8;
    QTest::newRow("9.0 E6 best next decade") << 9.0 << S::E6 << T::BestMatch << 10.0;
    QTest::newRow("8.0 E6 higher next decade") << 8.0 << S::E6 << T::Higher << 10.0;
    QTest::newRow("2.2 E6 higher") << 2.2 << S::E6 << T::Higher << 3.3;
    QTest::newRow("9.8 E96 lower") << 9.8 << S::E96 << T::Lower << 9.76;
    QTest::newRow("9.8 E96 best") << 9.8 << S::E96 << T::BestMatch << 9.76;
    QTest::newRow("1.0 E6 higher") << 1.0 << S::E6 << T::Higher << 1.5;
    QTest::newRow("1.0 E12 higher") << 1.0 << S::E12 << T::Higher << 1.2;
    QTest::newRow("1.0 E24 higher") << 1.0 << S::E24 << T::Higher << 1.1;
    QTest::newRow("1.0 E48 higher") << 1.0 << S::E48 << T::Higher << 1.05;
    QTest::newRow("1.0 E96 higher") << 1.0 << S::E96 << T::Higher << 1.02;
    QTest::newRow("1.0 E96 lower") << 1.0 << S::E96 << T::Lower << 1.0;
    QTest::newRow("159.2n E12 best") << 159.15e-9 << S::E12 << T::BestMatch << 150e-9;
    QTest::newRow("31.83p E24 best") << 31.83e-12 << S::E24 << T::BestMatch << 33e-12;
    QTest::newRow("31.83p E24 lower") << 31.83e-12 << S::E24 << T::Lower << 30e-12;
    QTest::newRow("4.7n E6 lower keeps it") << 4.7e-9 << S::E6 << T::Lower << 4.7e-9;
    QTest::newRow("exact decade 1000 E6 lower") << 1000.0 << S::E6 << T::Lower << 1000.0;
    QTest::newRow("0.001 E6 lower") << 0.001 << S::E6 << T::Lower << 0.001;
    QTest::newRow("9.53 E48 higher") << 9.53 << S::E48 << T::Higher << 10.0;
    QTest::newRow("9.4 E24 best") << 9.4 << S::E24 << T::BestMatch << 9.1;
    QTest::newRow("9.6 E24 best") << 9.6 << S::E24 << T::BestMatch << 10.0;
}

void TestESeries::rounding()
{
    QFETCH(double, value);
    QFETCH(ESeries::Series, series);
    QFETCH(ESeries::Type, type);
    QFETCH(double, expected);
    const double got = ESeries::ToESeries(value, series, type);
    QVERIFY2(std::abs(got - expected) <= 1e-12 * expected, qPrintable(QString::number(got, 'g', 17)));
}

void TestESeries::everySeriesValueIsKept_data()
{
    QTest::addColumn<ESeries::Series>("series");
    QTest::addColumn<int>("count");
    QTest::newRow("E6") << ESeries::Series::E6 << 6;
    QTest::newRow("E12") << ESeries::Series::E12 << 12;
    QTest::newRow("E24") << ESeries::Series::E24 << 24;
    QTest::newRow("E48") << ESeries::Series::E48 << 48;
    QTest::newRow("E96") << ESeries::Series::E96 << 96;
}

// Walks the series by Higher from 1.0: it must take exactly the series' count of
// steps to reach 10, every step a value that Lower and BestMatch keep, in every decade.
void TestESeries::everySeriesValueIsKept()
{
    QFETCH(ESeries::Series, series);
    QFETCH(int, count);
    for (double decade : {1e-12, 1e-9, 1.0, 1e3, 1e6}) {
        double v = decade;
        int steps = 0;
        while (v < 10 * decade * (1 - 1e-9) && steps < 200) {
            QVERIFY(std::abs(ESeries::ToESeries(v, series, ESeries::Type::Lower) - v) <= 1e-12 * v);
            QVERIFY(std::abs(ESeries::ToESeries(v, series, ESeries::Type::BestMatch) - v) <= 1e-12 * v);
            const double next = ESeries::ToESeries(v, series, ESeries::Type::Higher);
            QVERIFY(next > v);
            // A value between two neighbours rounds to one of them.
            const double between = v + 0.3 * (next - v);
            QCOMPARE(ESeries::ToESeries(between, series, ESeries::Type::BestMatch) / v, 1.0);
            v = next;
            steps++;
        }
        QCOMPARE(steps, count);
    }
}

void TestESeries::noDecadeGivesZero_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -4.7;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    QTest::newRow("-infinite") << -std::numeric_limits<double>::infinity();
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
}

void TestESeries::noDecadeGivesZero()
{
    QFETCH(double, value);
    for (auto s : {ESeries::Series::E6, ESeries::Series::E12, ESeries::Series::E24, ESeries::Series::E48,
                   ESeries::Series::E96}) {
        for (auto t : {ESeries::Type::BestMatch, ESeries::Type::Lower, ESeries::Type::Higher}) {
            QCOMPARE(ESeries::ToESeries(value, s, t), 0.0);
        }
    }
}

void TestESeries::idealIsUnchanged()
{
    for (double v : {0.0, -3.3, 4711.0, 1.23e-13, std::numeric_limits<double>::infinity()}) {
        QCOMPARE(ESeries::ToESeries(v, ESeries::Series::Ideal, ESeries::Type::Higher), v);
    }
    QVERIFY(std::isnan(
        ESeries::ToESeries(std::numeric_limits<double>::quiet_NaN(), ESeries::Series::Ideal, ESeries::Type::Lower)));
}

QTEST_APPLESS_MAIN(TestESeries)
#include "tst_eseries.moc"
