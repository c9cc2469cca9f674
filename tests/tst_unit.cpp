/*
 * Checks the text conversions of Unit in both directions: ToString() turns a number into digits,
 * an SI prefix and a unit, and FromString() reads such text back. Qt Test runs the private slots
 * of one class. A slot ending in _data fills a table, and the slot with the matching name runs
 * once for each row of it. The remaining slots test SIPrefixToFactor(), a prefix set without a
 * blank, a C library locale with a decimal comma, and the round trip of frequencies. NaN stands
 * for unreadable text on the way in, and the word NaN for numbers that are not finite on the way
 * out.
 */
#include "unit.h"

#include "support/commalocale.h"

#include <QTemporaryDir>
#include <QtTest>
#include <clocale>
#include <cmath>
#include <limits>

class TestUnit : public QObject
{
    Q_OBJECT

private slots:
    void toString_data();
    void toString();
    void fromString_data();
    void fromString();
    void prefixFactors();
    void prefixSetWithoutBlank();
    void ignoresCLibraryLocale();
    void roundTripsFrequencies();
};

void TestUnit::toString_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("prefixes");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("expected");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("1 MHz") << 1e6 << "Hz"
                           << " kMG" << 4 << "1.000MHz";
    QTest::newRow("2.15 GHz") << 2.15e9 << "Hz"
                              << " kMG" << 6 << "2.15000GHz";
    QTest::newRow("6 GHz") << 6e9 << "Hz"
                           << " kMG" << 4 << "6.000GHz";
    QTest::newRow("1 kHz") << 1000.0 << "Hz"
                           << " kMG" << 4 << "1.000kHz";
    QTest::newRow("rounded") << 1234.5678 << "Hz"
                             << " kMG" << 4 << "1.235kHz";
    QTest::newRow("123 MHz") << 123456789.0 << "Hz"
                             << " kMG" << 6 << "123.457MHz";
    // The prefix and the number of decimals fit the value before rounding: 9999.7 is 9.9997 k, and
    // three decimals round it up to 10.000, one digit more than the precision of 4.
    QTest::newRow("rounding carries") << 9999.7 << "Hz"
                                      << " kMG" << 4 << "10.000kHz";
    QTest::newRow("999 keeps prefix") << 999.0 << "Hz"
                                      << " kMG" << 4 << "999.0 Hz";
    QTest::newRow("12.5") << 12.5 << "Hz"
                          << " kMG" << 4 << "12.50 Hz";
    QTest::newRow("0.5") << 0.5 << "Hz"
                         << " kMG" << 4 << "0.5000 Hz";
    QTest::newRow("0.05") << 0.05 << "Hz"
                          << " kMG" << 4 << "0.05000 Hz";
    QTest::newRow("0.0005") << 0.0005 << "Hz"
                            << " kMG" << 4 << "0.001 Hz";
    // With no prefix beyond G in the set, the number grows instead: 1e13 / 1e9 = 10000.
    QTest::newRow("above top prefix") << 1e13 << "Hz"
                                      << " kMG" << 4 << "10000GHz";
    QTest::newRow("negative") << -1e6 << "Hz"
                              << " kMG" << 4 << "-1.000MHz";
    QTest::newRow("zero") << 0.0 << "Hz"
                          << " kMG" << 4 << "0 Hz";
    // The sign of a negative zero must not reach the text.
    QTest::newRow("negative zero") << -0.0 << "Hz"
                                   << " kMG" << 4 << "0 Hz";
    // NaN and both infinities give the bare word, with neither prefix nor unit.
    QTest::newRow("NaN") << nan << "Hz"
                         << " kMG" << 4 << "NaN";
    QTest::newRow("inf") << inf << "Hz"
                         << " kMG" << 4 << "NaN";
    QTest::newRow("-inf") << -inf << "Hz"
                          << " kMG" << 4 << "NaN";
    QTest::newRow("100 kHz") << 100e3 << "Hz"
                             << " k" << 3 << "100kHz";
    QTest::newRow("1.0 kHz") << 1000.0 << "Hz"
                             << " k" << 2 << "1.0kHz";
    QTest::newRow("50 Ohm") << 50.0 << "Ohm"
                            << " " << 4 << "50.00 Ohm";
    QTest::newRow("1.5 pF") << 1.5e-12 << "F"
                            << "pnum " << 4 << "1.50pF";
    QTest::newRow("15 pF") << 1.5e-11 << "F"
                           << "pnum " << 4 << "15.0pF";
    QTest::newRow("4.7 nH") << 4.7e-9 << "H"
                            << "pnum " << 4 << "4.70nH";
    QTest::newRow("0.22 uH") << 2.2e-7 << "H"
                             << "pnum " << 4 << "0.220uH";
    QTest::newRow("1 mF") << 1e-3 << "F"
                          << "pnum " << 4 << "1.000mF";
    // The blank is the largest entry of this set, so 5000 stays unscaled.
    QTest::newRow("no prefix above 1") << 5e3 << "F"
                                       << "pnum " << 4 << "5000 F";
    QTest::newRow("empty unit") << 1.5e9 << ""
                                << " kMG" << 3 << "1.50G";
}

void TestUnit::toString()
{
    QFETCH(double, value);
    QFETCH(QString, unit);
    QFETCH(QString, prefixes);
    QFETCH(int, precision);
    QFETCH(QString, expected);
    QCOMPARE(Unit::ToString(value, unit, prefixes, precision), expected);
}

void TestUnit::fromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("prefixes");
    QTest::addColumn<double>("expected"); // NaN: unreadable

    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("1.5kHz") << "1.5kHz"
                            << "Hz"
                            << " kMG" << 1500.0;
    // The unit is matched whatever its case, but a prefix is not: the next rows read "MHz" as mega
    // and refuse "mhz", because m is not in the set.
    QTest::newRow("unit case") << "1.5 khz"
                               << "Hz"
                               << " kMG" << 1500.0;
    QTest::newRow("blank before prefix") << "12 MHz"
                                         << "Hz"
                                         << " kMG" << 1.2e7;
    QTest::newRow("milli not in set") << "12mhz"
                                      << "Hz"
                                      << " kMG" << nan;
    // Exponent and prefix multiply: 1e3 * 1000 = 1e6.
    QTest::newRow("exponent and prefix") << "1e3k"
                                         << "Hz"
                                         << " kMG" << 1e6;
    QTest::newRow("prefix outside set") << "5G"
                                        << "Hz"
                                        << " k" << nan;
    QTest::newRow("unit only") << "Hz"
                               << "Hz"
                               << " kMG" << nan;
    QTest::newRow("empty") << ""
                           << "Hz"
                           << " kMG" << nan;
    QTest::newRow("letters") << "abc"
                             << "Hz"
                             << " kMG" << nan;
    QTest::newRow("no unit given") << "2.5M"
                                   << "Hz"
                                   << " kMG" << 2.5e6;
    QTest::newRow("signs") << "-3.3k"
                           << "Hz"
                           << " kMG" << -3300.0;
    QTest::newRow("plus sign") << "+47n"
                               << "F"
                               << "pnum " << 47e-9;
    QTest::newRow("plain number") << " 50 "
                                  << ""
                                  << " " << 50.0;
    QTest::newRow("trailing garbage") << "50x"
                                      << ""
                                      << " " << nan;
    QTest::newRow("comma is no separator") << "1,5k"
                                           << "Hz"
                                           << " kMG" << nan;
    QTest::newRow("inf text") << "inf"
                              << ""
                              << " " << nan;
    QTest::newRow("nan text") << "nan"
                              << ""
                              << " " << nan;
    QTest::newRow("sign only") << "-k"
                               << "Hz"
                               << " kMG" << nan;
    // A number too large for a double reads as infinity, unlike the word "inf" above, which is
    // refused with NaN. Callers that need a finite value have to check for both.
    QTest::newRow("huge") << "1e400"
                          << ""
                          << " " << std::numeric_limits<double>::infinity();
}

void TestUnit::fromString()
{
    QFETCH(QString, text);
    QFETCH(QString, unit);
    QFETCH(QString, prefixes);
    QFETCH(double, expected);
    const double value = Unit::FromString(text, unit, prefixes);
    // NaN is unequal to everything, itself included, so an unreadable result is tested with
    // isnan() and not by comparison.
    if (std::isnan(expected)) {
        QVERIFY2(std::isnan(value), qPrintable(QString::number(value)));
    } else {
        QCOMPARE(value, expected);
    }
}

void TestUnit::prefixFactors()
{
    // Ordered so that each prefix is 1000 times the one before, with the blank at factor 1 between
    // m and k. A new prefix must keep that step. The loop stops at the terminating null.
    const char chars[] = "fpnum kMGTP";
    double factor = 1e-15;
    for (int i = 0; chars[i]; i++) {
        // The repeated multiplication may drift in the last bits; QCOMPARE allows doubles a small
        // relative difference.
        QCOMPARE(Unit::SIPrefixToFactor(chars[i]), factor);
        factor *= 1000.0;
    }
    // Characters that are no prefix give 0, among them the null character and letters in the wrong
    // case, such as K for k.
    for (char c : {'K', 'g', 'x', '\0', 'U'}) {
        QCOMPARE(Unit::SIPrefixToFactor(c), 0.0);
    }
}

void TestUnit::prefixSetWithoutBlank()
{
    // Never passed by the program; must still stay inside the set.
    QCOMPARE(Unit::ToString(1500.0, "Hz", "kMG", 4), QString("1500 Hz"));
    QCOMPARE(Unit::ToString(0.002, "Hz", "", 4), QString("0.00200 Hz"));
}

void TestUnit::ignoresCLibraryLocale()
{
    // The application hands the desktop's locale to the C library.
    QTemporaryDir dir;
    if (!setCommaLocale(dir)) {
        QSKIP("no locale with a decimal comma can be set up");
    }
    // Proves that the comma is in force; otherwise the conversions below would pass without
    // testing anything.
    QCOMPARE(std::localeconv()->decimal_point, ",");
    const QString text = Unit::ToString(1234.5678, "Hz", " kMG", 4);
    const double value = Unit::FromString("1.5kHz", "Hz", " kMG");
    // Restored before the results are compared, because a failing QCOMPARE leaves the function at
    // once and the tests after it would run with the comma.
    std::setlocale(LC_NUMERIC, "C");
    QCOMPARE(text, QString("1.235kHz"));
    QCOMPARE(value, 1500.0);
}

void TestUnit::roundTripsFrequencies()
{
    for (double f : {1.0, 999.0, 1e3, 12345.0, 2.15e9, 6e9, 123456789.0}) {
        // Twelve digits keep these values whole: 123456789 becomes 123.456789000MHz, whereas a
        // precision of 6 would give 123.457MHz and lose the rest.
        const QString text = Unit::ToString(f, "Hz", " kMG", 12);
        QCOMPARE(Unit::FromString(text, "Hz", " kMG"), f);
    }
}

// No application object is created, as the tests handle only numbers and strings.
QTEST_APPLESS_MAIN(TestUnit)
#include "tst_unit.moc"
