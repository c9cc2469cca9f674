/*
 * Checks ESeries::ToESeries, which rounds a value to a preferred-number series in one of three
 * directions. Some tests compare single results with tables of rows; others feed each Higher
 * result back in to walk a whole decade, or build their inputs from the list that published()
 * returns. Expected values are mostly parsed from decimal text, so they are the nearest doubles
 * and carry no error from scaling by a power of ten. The sweeps over many decades gather their
 * failures and report them together at the end.
 */
#include "eseries.h"

#include <QtTest>
#include <cmath>
#include <limits>

// Qt Test keeps table cells as QVariant, so both enums must be registered before addColumn and
// QFETCH use them.
Q_DECLARE_METATYPE(ESeries::Series)
Q_DECLARE_METATYPE(ESeries::Type)

class TestESeries : public QObject
{
    Q_OBJECT

private slots:
    // A slot ending in _data is not run as a test: it fills the table for the slot with the same
    // name. Rename both together, or QFETCH finds no columns.
    void rounding_data();
    void rounding();
    void everySeriesValueIsKept_data();
    void everySeriesValueIsKept();
    void noDecadeGivesZero_data();
    void noDecadeGivesZero();
    void idealIsUnchanged();
    void publishedValues_data();
    void publishedValues();
    void decimalTies_data();
    void decimalTies();
    void everyDecimalTie_data();
    void everyDecimalTie();
    void powersOfTen();
    void belowSmallestDecade_data();
    void belowSmallestDecade();
};

namespace {

// One decade of each series in hundredths, as IEC 60063 publishes it: E6 to
// E24 as listed there, E48 and E96 as 10^(i/N) rounded to three digits (their
// published values follow that rule without exception).
QList<int> published(ESeries::Series s)
{
    const QString e24 =
        "100 110 120 130 150 160 180 200 220 240 270 300 330 360 390 430 470 510 560 620 680 750 820 910";
    QList<int> values;
    for (const auto &v : e24.split(' ')) {
        values << v.toInt();
    }
    // Keeps indices 0, 2, 4 and so on, so the first value of the decade stays. Applied once to E24
    // it gives 100 120 150 180 and so on; applied twice it gives 100 150 220 330 470 680.
    auto everyOther = [](const QList<int> &l) {
        QList<int> half;
        for (int i = 0; i < l.size(); i += 2) {
            half << l[i];
        }
        return half;
    };
    auto formula = [](int n) {
        QList<int> l;
        for (int i = 0; i < n; i++) {
            // Must round, not truncate: for n = 48 and i = 1 the power gives about 104.9, which
            // has to become 105.
            l << int(std::lround(100 * std::pow(10.0, double(i) / n)));
        }
        return l;
    };
    // Every series without a case of its own, Ideal included, would get the E96 list, so call this
    // only with the series that addSeriesRows lists.
    switch (s) {
    case ESeries::Series::E6:
        return everyOther(everyOther(values));
    case ESeries::Series::E12:
        return everyOther(values);
    case ESeries::Series::E24:
        return values;
    case ESeries::Series::E48:
        return formula(48);
    default:
        return formula(96);
    }
}

// The decimal text of hundredths times 10^e, e.g. (470, -9) -> "4.70e-9".
QString decimal(qint64 hundredths, int e)
{
    // The fraction is padded to two digits: 105 must become "1.05", where an unpadded remainder
    // would give "1.5".
    return QString("%1.%2e%3").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QChar('0')).arg(e);
}

// The column name and type must match the QFETCH in each test that uses these rows.
void addSeriesRows()
{
    QTest::addColumn<ESeries::Series>("series");
    QTest::newRow("E6") << ESeries::Series::E6;
    QTest::newRow("E12") << ESeries::Series::E12;
    QTest::newRow("E24") << ESeries::Series::E24;
    QTest::newRow("E48") << ESeries::Series::E48;
    QTest::newRow("E96") << ESeries::Series::E96;
}

} // namespace

// Lower and BestMatch keep a value that is already in the series, while Higher moves strictly past
// it: 4700 gives 5600. Nearness is linear, not logarithmic: 12.3 lies 2.3 above 10 and 2.7 below
// 15, so it goes to 10, although it is above their geometric mean of about 12.25.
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
    // The tolerance is relative, as the rows run from picofarad-sized values to thousands. Every
    // expected value here is positive; a negative one would make the bound impossible to meet.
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
        // The small margin ends the walk even if rounding leaves v a hair under the next decade.
        // The limit of 200, well above the 96 steps of E96, stops a walk that advances too slowly,
        // and the count check then fails.
        while (v < 10 * decade * (1 - 1e-9) && steps < 200) {
            QVERIFY(std::abs(ESeries::ToESeries(v, series, ESeries::Type::Lower) - v) <= 1e-12 * v);
            QVERIFY(std::abs(ESeries::ToESeries(v, series, ESeries::Type::BestMatch) - v) <= 1e-12 * v);
            const double next = ESeries::ToESeries(v, series, ESeries::Type::Higher);
            QVERIFY(next > v);
            // A value between two neighbours rounds to one of them.
            const double between = v + 0.3 * (next - v);
            // At 0.3 of the gap the lower neighbour is nearer, so the result must be v itself: in
            // E6, 1.15 between 1.0 and 1.5 gives 1.0.
            QCOMPARE(ESeries::ToESeries(between, series, ESeries::Type::BestMatch) / v, 1.0);
            v = next;
            steps++;
        }
        // A skipped or an extra value changes the count. E6 goes 1.0, 1.5, 2.2, 3.3, 4.7, 6.8, 10,
        // which is six steps.
        QCOMPARE(steps, count);
    }
}

// None of these inputs has a finite base-ten logarithm, so there is no decade to place it in.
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
            // QCOMPARE scales its tolerance with the smaller operand, so a comparison with 0.0 is
            // exact and even a tiny result fails.
            QCOMPARE(ESeries::ToESeries(value, s, t), 0.0);
        }
    }
}

void TestESeries::idealIsUnchanged()
{
    // Includes 0.0, -3.3 and infinity, which the other series turn into 0: Ideal must hand them
    // back as they are.
    for (double v : {0.0, -3.3, 4711.0, 1.23e-13, std::numeric_limits<double>::infinity()}) {
        QCOMPARE(ESeries::ToESeries(v, ESeries::Series::Ideal, ESeries::Type::Higher), v);
    }
    // NaN is unequal to itself, so it needs isnan.
    QVERIFY(std::isnan(
        ESeries::ToESeries(std::numeric_limits<double>::quiet_NaN(), ESeries::Series::Ideal, ESeries::Type::Lower)));
}

void TestESeries::publishedValues_data()
{
    addSeriesRows();
}

// Walking a decade by Higher from 1.0 visits exactly the published values.
void TestESeries::publishedValues()
{
    QFETCH(ESeries::Series, series);
    const auto expected = published(series);
    QStringList walked, listed;
    double v = 1.0;
    for (int value : expected) {
        // Recorded before the step, so the list starts at 1.0 and the result of the last step is
        // left for the check after the loop. Fifteen digits hide differences in the last bits.
        walked << QString::number(v, 'g', 15);
        listed << QString::number(decimal(value, 0).toDouble(), 'g', 15);
        v = ESeries::ToESeries(v, series, ESeries::Type::Higher);
    }
    QCOMPARE(walked, listed);
    QCOMPARE(v, 10.0);
}

// Values are text because the ties exist in decimal: 4.3 is halfway between 3.9 and 4.7, but none
// of the three is an exact double, so a plain comparison of the two distances could go either way.
void TestESeries::decimalTies_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<ESeries::Series>("series");
    QTest::addColumn<QString>("expected");
    using S = ESeries::Series;
    QTest::newRow("4.3 E12") << "4.3" << S::E12 << "4.7";
    QTest::newRow("2.0 E12") << "2.0" << S::E12 << "2.2";
    QTest::newRow("43n E12") << "43e-9" << S::E12 << "47e-9";
    QTest::newRow("1.025 E48") << "1.025" << S::E48 << "1.05";
    QTest::newRow("1.035 E96") << "1.035" << S::E96 << "1.05";
    // Only a tie goes up: a hair below it is nearer the lower value.
    QTest::newRow("just below 4.3 E12") << "4.2999999999999" << S::E12 << "3.9";
    // Both near misses lie 1e-13 below their tie, so any slack ToESeries allows for ties must be
    // narrower than that.
    QTest::newRow("just below 1.035 E96") << "1.0349999999999" << S::E96 << "1.02";
}

void TestESeries::decimalTies()
{
    QFETCH(QString, value);
    QFETCH(ESeries::Series, series);
    QFETCH(QString, expected);
    const double got = ESeries::ToESeries(value.toDouble(), series, ESeries::Type::BestMatch);
    QVERIFY2(std::abs(got - expected.toDouble()) <= 1e-14 * expected.toDouble(),
             qPrintable(QString::number(got, 'g', 17)));
}

void TestESeries::everyDecimalTie_data()
{
    addSeriesRows();
}

// Every point halfway between two neighbours of a series, written in decimal
// and read as the nearest double, goes to the higher neighbour in every
// decade; the decimal a millionth of a unit in the third digit below or above
// it goes to the nearer one.
void TestESeries::everyDecimalTie()
{
    QFETCH(ESeries::Series, series);
    auto values = published(series);
    values << 1000; // the next decade's first value
    QList<int> decades;
    for (int e = -15; e <= 15; e++) {
        decades << e;
    }
    // The ends still fit a normal double: 10.00e307 is below the largest, about 1.8e308, and
    // 1.00e-307 is above the smallest normal one, about 2.2e-308.
    decades << -307 << -306 << -200 << -100 << 100 << 200 << 300 << 307;
    QStringList wrong;
    int ties = 0;
    for (int e : decades) {
        for (int k = 0; k + 1 < values.size(); k++) {
            // In millionths of a hundredth: exact integers, so the decimal texts are exact.
            const qint64 lower = qint64(values[k]) * 1000000, higher = qint64(values[k + 1]) * 1000000;
            // Both terms are multiples of a million, so the halving is exact: 100 and 105 give
            // 102500000, which is 1.025.
            const qint64 tie = (lower + higher) / 2;
            for (qint64 offset : {qint64(0), qint64(-1), qint64(1)}) {
                const qint64 at = tie + offset;
                // Here 1.0 is 100000000 units, hence eight padded decimals: one unit below the tie
                // 1.025 is 102499999, written "1.02499999".
                const QString text =
                    QString("%1.%2e%3").arg(at / 100000000).arg(at % 100000000, 8, 10, QChar('0')).arg(e);
                // An offset of 0 counts with the higher neighbour, since ties go up.
                const qint64 nearer = offset < 0 ? lower : higher;
                const double expected = decimal(nearer / 1000000, e).toDouble();
                const double got = ESeries::ToESeries(text.toDouble(), series, ESeries::Type::BestMatch);
                // Written as a negated <= so that a NaN result is listed as wrong too; a plain >
                // would let it pass.
                if (!(std::abs(got - expected) <= 1e-14 * expected)) {
                    wrong << text + " -> " + QString::number(got, 'g', 17);
                }
            }
            ties++;
        }
    }
    // Each tie was tried with three texts, hence 3 * ties; the message shows the first eight
    // failures.
    QVERIFY2(wrong.isEmpty(),
             qPrintable(QString("%1 of %2: ").arg(wrong.size()).arg(3 * ties) + wrong.mid(0, 8).join(", ")));
}

// A power of ten, read from its decimal text, is the first value of its own
// decade in every decade there is, however log10 and the scaling round.
void TestESeries::powersOfTen()
{
    QStringList wrong;
    for (int e = -307; e <= 307; e++) {
        // Parsed rather than computed with pow, whose result may be off in the last bit.
        const double p = QString("1e%1").arg(e).toDouble();
        const double lower = ESeries::ToESeries(p, ESeries::Series::E12, ESeries::Type::Lower);
        const double higher = ESeries::ToESeries(p, ESeries::Series::E12, ESeries::Type::Higher);
        const double above = QString("1.2e%1").arg(e).toDouble();
        // The two directions together pin the decade. For 1000, Lower must give 1000 and Higher
        // 1200; placed a hair under its decade, it would give 820 and 1000.
        if (!(std::abs(lower - p) <= 1e-14 * p) || !(std::abs(higher - above) <= 1e-14 * above)) {
            wrong << QString("1e%1 -> %2, %3").arg(e).arg(lower, 0, 'g', 17).arg(higher, 0, 'g', 17);
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QString::number(wrong.size()) + ": " + wrong.mid(0, 8).join(", ")));
}

// The limit is the decade, not the value: 9.9e-308 is a normal double, but its decade starts at
// 1e-308, which is not. It gives 0 even though 1e-307 would be the nearest E12 value.
void TestESeries::belowSmallestDecade_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected"); // BestMatch in E12
    QTest::newRow("smallest normal") << std::numeric_limits<double>::min() << 0.0;
    QTest::newRow("subnormal 5e-309") << 5e-309 << 0.0;
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << 0.0;
    QTest::newRow("9.9e-308") << 9.9e-308 << 0.0;
    QTest::newRow("1e-307 keeps its decade") << 1e-307 << 1e-307;
    QTest::newRow("4.3e-307 keeps its decade") << 4.3e-307 << 4.7e-307;
    QTest::newRow("9e-307 keeps its decade") << 9.0e-307 << 8.2e-307;
}

// No value lands in a decade that is not its own: values too small for their
// decade's power of ten are out of range, as 0.
void TestESeries::belowSmallestDecade()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    for (auto t : {ESeries::Type::BestMatch, ESeries::Type::Lower, ESeries::Type::Higher}) {
        const double got = ESeries::ToESeries(value, ESeries::Series::E12, t);
        if (expected == 0) {
            QCOMPARE(got, 0.0);
        } else {
            // Both bounds are inclusive: Lower keeps 1e-307, and Higher takes 9e-307 to 1e-306.
            QVERIFY2(got >= 1e-307 && got <= 1e-306, qPrintable(QString::number(got, 'g', 17)));
        }
    }
    const double best = ESeries::ToESeries(value, ESeries::Series::E12, ESeries::Type::BestMatch);
    // With an expected 0 the tolerance is 0 as well, so the result must be exactly 0.
    QVERIFY2(std::abs(best - expected) <= 1e-14 * expected, qPrintable(QString::number(best, 'g', 17)));
}

// No application object is created, so a test added here cannot rely on an event loop. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestESeries)
#include "tst_eseries.moc"
