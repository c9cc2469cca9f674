/*
 * Checks truncateClamped, which cuts a double toward zero to a chosen integer type and holds the
 * result within given limits. The data-driven test takes its rows from truncation_data and passes
 * finite limits, so it covers rounding, NaN and the caller's range. The other test passes infinite
 * limits, which leaves the integer type itself as the bound.
 */
#include "wirevalue.h"

#include <QtTest>
#include <cstdint>
#include <limits>

class TestWireValue : public QObject
{
    Q_OBJECT
private slots:
    void truncation_data();
    void truncation();
    void limitsOfTheType();
};

void TestWireValue::truncation_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");
    QTest::addColumn<qlonglong>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The product is about -1234.9: cutting toward zero gives -1234, where rounding down would
    // give -1235.
    QTest::newRow("toward zero, negative") << -12.349 * 100 << -5000.0 << 0.0 << -1234LL;
    QTest::newRow("decimals of a level") << -12.35 * 100 << -5000.0 << 0.0 << -1235LL;
    QTest::newRow("decimals of a frequency") << 1.1 * 1e9 << 0.0 << 6e9 << 1100000000LL;
    QTest::newRow("a real fraction of a hertz") << 123456789.9 << 0.0 << 6e9 << 123456789LL;
    QTest::newRow("NaN takes the lowest") << nan << 9000.0 << 6e9 << 9000LL;
    QTest::newRow("above the range") << 7e9 << 9000.0 << 6e9 << 6000000000LL;
    QTest::newRow("below the range") << -inf << -5000.0 << 0.0 << -5000LL;
}

void TestWireValue::truncation()
{
    QFETCH(double, value);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    QFETCH(qlonglong, expected);
    // Both sides must have the same type for QCOMPARE, and int64_t is not long long on every
    // platform, hence the cast.
    QCOMPARE(qlonglong(truncateClamped<int64_t>(value, lowest, highest)), expected);
}

void TestWireValue::limitsOfTheType()
{
    const double inf = std::numeric_limits<double>::infinity();
    // Converting a double that the integer type cannot hold is undefined in C++, so the type's own
    // limits must apply even without a caller's limit.
    QCOMPARE(truncateClamped<int16_t>(-40000, -inf, inf), int16_t(-32768));
    QCOMPARE(truncateClamped<int16_t>(40000, -inf, inf), int16_t(32767));
    QCOMPARE(truncateClamped<uint64_t>(-1, -inf, inf), uint64_t(0));
    // 2^64 itself would not convert; the largest double below it does.
    QCOMPARE(truncateClamped<uint64_t>(inf, -inf, inf), uint64_t(18446744073709549568ULL));
    QCOMPARE(truncateClamped<uint32_t>(1e12, -inf, inf), std::numeric_limits<uint32_t>::max());
}

QTEST_APPLESS_MAIN(TestWireValue)
#include "tst_wirevalue.moc"
