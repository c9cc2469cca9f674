/*
 * Checks how a load is matched to 50 ohm by an L-network of one series and one shunt part, both in
 * the calculation and in the dialog that shows it. Tests enter a load through the dialog's
 * widgets, read back the displayed part values, and work out the resulting impedance here with
 * separate formulas, so an error in the design code is not repeated in the check. Some tests also
 * call the design function directly and hold its result against the same formulas. A fresh pair of
 * trace and marker models surrounds each run, and the dialogs are built on the marker model, so a
 * dialog has to be gone before cleanup deletes the models.
 */
#include "eseries.h"
#include "impedancematchdialog.h"
#include "matchingnetwork.h"
#include "siunitedit.h"
#include "support/owningtracemodel.h"
#include "trace.h"
#include "tracemarker.h"
#include "tracemarkermodel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QtTest>
#include <cmath>
#include <complex>

using C = std::complex<double>;

namespace {

// Written out because M_PI is not part of standard C++.
constexpr double Pi = 3.141592653589793;

// The dialog's widgets by their form names.
struct Form
{
    // The dialog is only borrowed: Form never deletes it and must not be used after the dialog is
    // gone. The lookups search all descendants by object name and type and give null when nothing
    // fits, and callers dereference the result directly, so a widget renamed in the form has to be
    // renamed here too.
    explicit Form(QDialog *d) : d(d) {}
    SIUnitEdit *edit(const char *name) const { return d->findChild<SIUnitEdit *>(name); }
    QRadioButton *radio(const char *name) const { return d->findChild<QRadioButton *>(name); }
    QComboBox *combo(const char *name) const { return d->findChild<QComboBox *>(name); }
    QLabel *label(const char *name) const { return d->findChild<QLabel *>(name); }
    QDialog *d;
};

// Enters a load by way of the widgets; no calculation is called here, so what the tests read
// afterwards comes from the dialog reacting to these changes. matchType is the combo index: 0 is
// "Series C - Parallel L", 1 is "Parallel C - Series L". R and X are in ohms and freq in hertz.
// The dialog takes R and X as series or parallel values according to its radio buttons, so a test
// that wants the parallel reading clicks that button first.
void setLoad(const Form &f, int matchType, double R, double X, double freq)
{
    f.combo("cMatchType")->setCurrentIndex(matchType);
    f.edit("zFreq")->setValue(freq);
    f.edit("zImag")->setValue(X);
    f.edit("zReal")->setValue(R);
}

// Product over sum. The sum must not be zero; a load with positive resistance beside a purely
// reactive part keeps its real part above zero.
C parallel(C a, C b)
{
    return a * b / (a + b);
}

// Input impedance of the network the dialog shows, computed here from the part
// values it displays and the topology the test expects: "sXpY" has the shunt
// part at the load, "pYsX" the series part.
C matchedImpedance(const QString &topology, C load, double w, double lValue, double cValue)
{
    // An inductor is +jwL, a capacitor -j/(wC). The value must not be zero for a capacitor, which
    // is why idealMatch checks both fields for a positive value before it comes here.
    auto part = [w](QChar kind, double value) { return kind == 'L' ? C(0, w * value) : C(0, -1 / (w * value)); };
    // Characters 1 and 3 are the kinds of the two parts, so the topology must be four characters
    // long; networks with a single part go through networkImpedance instead.
    const bool twoOfAKind = topology[1] == topology[3];
    // The first field holds the inductor, or the shunt part of two of a kind.
    const QChar seriesKind = topology[0] == 's' ? topology[1] : topology[3];
    const QChar shuntKind = topology[0] == 'p' ? topology[1] : topology[3];
    double seriesValue, shuntValue;
    if (twoOfAKind) {
        // With two of a kind the fields no longer mean L and C. For "pLsL" lValue is the shunt
        // inductor L1 and cValue, despite its name, the series inductor L2.
        shuntValue = lValue;
        seriesValue = cValue;
    } else {
        seriesValue = seriesKind == 'L' ? lValue : cValue;
        shuntValue = shuntKind == 'L' ? lValue : cValue;
    }
    const C Zs = part(seriesKind, seriesValue);
    const C Zp = part(shuntKind, shuntValue);
    // Worked for 100 ohm with "sCpL" at 100 MHz: 159.155 nH is j100, and 100 beside j100 gives
    // 50+j50; 31.831 pF is -j50, which leaves 50. In the "p" case the order turns round: the
    // series part is added to the load first and the shunt part goes across the sum.
    return topology[0] == 's' ? Zs + parallel(load, Zp) : parallel(Zp, load + Zs);
}

// Input impedance of a network computed here from its topology and part values.
C networkImpedance(const MatchingNetwork &n, C load, double w)
{
    auto part = [w](const MatchingNetwork::Part &p) {
        return p.kind == MatchingNetwork::Kind::Inductor ? C(0, w * p.value) : C(0, -1 / (w * p.value));
    };
    const QString topology = QString::fromStdString(n.topology());
    // Two characters, such as "sC", mean there is no shunt part, and n.shunt must not be
    // evaluated.
    if (topology.size() == 2) {
        return load + part(n.series);
    }
    return topology[0] == 's' ? part(n.series) + parallel(load, part(n.shunt))
                              : parallel(part(n.shunt), load + part(n.series));
}

// The picture the label shows is the named schematic.
bool showsSchematic(QLabel *image, const QString &name)
{
    // The resource is parsed as SVG whatever its suffix says. A name with no readable picture
    // makes the function return false, so the calling check fails instead of comparing blank
    // images.
    QSvgRenderer svg(":/icons/" + name + "_small.png");
    if (!svg.isValid()) {
        return false;
    }
    // The images are compared exactly, size and pixels alike, so this has to repeat the way the
    // label's picture is made: the default size of the drawing on a white ground.
    QPixmap expected(svg.defaultSize());
    expected.fill(Qt::white);
    QPainter p(&expected);
    svg.render(&p);
    // Painting has to be finished before the pixmap is converted to an image.
    p.end();
    return image->pixmap(Qt::ReturnByValue).toImage() == expected.toImage();
}

// A member of the series is left in place by rounding to that series, so v passes if rounding
// moves it by no more than one part in 1e9. The tolerance is relative because parts are of the
// order of 1e-12 to 1e-7. NaN fails, as the comparison is then false.
bool isSeriesValue(double v, ESeries::Series s)
{
    return std::abs(ESeries::ToESeries(v, s, ESeries::Type::BestMatch) - v) <= 1e-9 * std::abs(v);
}

} // namespace

// Qt Test finds the private slots by name: a function ending in _data fills the table for the one
// without the ending, which then runs once per row.
class TestImpedanceMatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void idealMatch_data();
    void idealMatch();
    void roundedParts_data();
    void roundedParts();
    void parallelLoad();
    void withoutShuntPart_data();
    void withoutShuntPart();
    void noMatchReported_data();
    void noMatchReported();
    void markerSource();
    void formAndLifetime();

private:
    OwningTraceModel *traces = nullptr;
    TraceMarkerModel *markers = nullptr;
};

// Runs before each test function and before each row of its table, so markers and traces added by
// one run are not seen by the next.
void TestImpedanceMatch::init()
{
    traces = new OwningTraceModel;
    markers = new TraceMarkerModel(*traces);
}

void TestImpedanceMatch::cleanup()
{
    // The marker model was built on a reference to the trace model, so it goes first.
    delete markers;
    delete traces;
    markers = nullptr;
    traces = nullptr;
}

void TestImpedanceMatch::idealMatch_data()
{
    QTest::addColumn<int>("matchType");
    QTest::addColumn<double>("R");
    QTest::addColumn<double>("X");
    QTest::addColumn<QString>("topology");
    QTest::addColumn<QString>("lLabel");
    QTest::addColumn<double>("lValue");
    QTest::addColumn<QString>("cLabel");
    QTest::addColumn<double>("cValue");
    // 0: expected value not fixed by hand, only the physics is checked.
    QTest::newRow("100 ohm, series C") << 0 << 100.0 << 0.0 << "sCpL"
                                       << "L:" << 159.155e-9 << "C:" << 31.831e-12;
    QTest::newRow("100 ohm, parallel C") << 1 << 100.0 << 0.0 << "sLpC"
                                         << "L:" << 79.577e-9 << "C:" << 15.915e-12;
    QTest::newRow("25 ohm, parallel C") << 1 << 25.0 << 0.0 << "pCsL"
                                        << "L:" << 39.789e-9 << "C:" << 31.831e-12;
    // A named type can still end in two equal parts. To reach 50 ohm with a shunt inductor, 25 ohm
    // needs a total series reactance of -25. The load already has -100, so +75 must be added, and
    // the series part becomes an inductor (119.366 nH) instead of a capacitor. The shunt inductor
    // of j50 (79.577 nH) then completes the match.
    QTest::newRow("25-j100, two inductors") << 0 << 25.0 << -100.0 << "pLsL"
                                            << "L1:" << 79.577e-9 << "L2:" << 119.366e-9;
    QTest::newRow("25+j100, two capacitors") << 1 << 25.0 << 100.0 << "pCsC"
                                             << "C1:" << 31.831e-12 << "C2:" << 21.221e-12;
    QTest::newRow("200+j150, series C") << 0 << 200.0 << 150.0 << "sCpL"
                                        << "L:" << 0.0 << "C:" << 0.0;
    QTest::newRow("200+j150, parallel C") << 1 << 200.0 << 150.0 << "sLpC"
                                          << "L:" << 0.0 << "C:" << 0.0;
    // Below 50 ohm the series part sits at the load, hence a leading "p": 10+j5 with -j25 in
    // series is 10-j20, and j25 across that gives 50. The loads above 50 ohm in this table have
    // the shunt part at the load and a leading "s".
    QTest::newRow("10+j5, series C") << 0 << 10.0 << 5.0 << "pLsC"
                                     << "L:" << 0.0 << "C:" << 0.0;
    QTest::newRow("10+j5, parallel C") << 1 << 10.0 << 5.0 << "pCsL"
                                       << "L:" << 0.0 << "C:" << 0.0;
    QTest::newRow("75-j300, parallel C") << 1 << 75.0 << -300.0 << "sLpC"
                                         << "L:" << 0.0 << "C:" << 0.0;
    QTest::newRow("10-j30, two inductors") << 0 << 10.0 << -30.0 << "pLsL"
                                           << "L1:" << 0.0 << "L2:" << 0.0;
}

// Ideal parts transform the load to 50 ohm, checked with an independent
// computation from the values the dialog shows.
void TestImpedanceMatch::idealMatch()
{
    QFETCH(int, matchType);
    QFETCH(double, R);
    QFETCH(double, X);
    QFETCH(QString, topology);
    QFETCH(QString, lLabel);
    QFETCH(double, lValue);
    QFETCH(QString, cLabel);
    QFETCH(double, cValue);
    const double f = 100e6;
    // The same integer is cast to the enum here and used as the combo index below, so the order of
    // the enum and of the combo entries must agree.
    const auto n = MatchingNetwork::design(C(R, X), f, MatchingNetwork::Type(matchType), ESeries::Series::Ideal,
                                           ESeries::Series::Ideal);
    QCOMPARE(n.outcome, MatchingNetwork::Outcome::Network);
    QCOMPARE(QString::fromStdString(n.topology()), topology);
    // Both values must be positive before networkImpedance divides by them.
    QVERIFY(n.series.value > 0 && n.shunt.value > 0);
    const C Zn = networkImpedance(n, C(R, X), 2 * Pi * f);
    QVERIFY2(std::abs(Zn - C(50, 0)) < 1e-6, qPrintable(QString("%1 %2").arg(Zn.real()).arg(Zn.imag())));
    // The design function reports its own matched impedance; it must agree with the one computed
    // here and not merely be close to 50 ohm.
    QVERIFY(std::abs(n.matched - Zn) < 1e-9);

    auto d = new ImpedanceMatchDialog(*markers);
    Form form(d);
    setLoad(form, matchType, R, X, f);

    QCOMPARE(form.label("lL")->text(), lLabel);
    QCOMPARE(form.label("lC")->text(), cLabel);
    const double l = form.edit("lValue")->value();
    const double c = form.edit("cValue")->value();
    // Rows with 0 skip only this comparison. The hand values have five or six digits, hence the
    // relative tolerance of 1e-4.
    if (lValue > 0) {
        QVERIFY2(std::abs(l - lValue) < 1e-4 * lValue, qPrintable(QString::number(l)));
        QVERIFY2(std::abs(c - cValue) < 1e-4 * cValue, qPrintable(QString::number(c)));
    }
    QVERIFY(l > 0 && c > 0);
    const C Zm = matchedImpedance(topology, C(R, X), 2 * Pi * f, l, c);
    QVERIFY2(std::abs(Zm - C(50, 0)) < 1e-6, qPrintable(QString("%1 %2").arg(Zm.real()).arg(Zm.imag())));
    QVERIFY(std::abs(form.edit("mReal")->value() - 50) < 1e-6);
    QVERIFY(std::abs(form.edit("mImag")->value()) < 1e-6);
    // |G| is zero or a rounding error: minus infinity (NaN) or a very large loss.
    const double loss = form.edit("mLoss")->value();
    // Written as a negation so that NaN passes as well: a comparison with NaN is false, so loss <=
    // -100 would reject it.
    QVERIFY(!(loss > -100));
    QVERIFY(!form.label("Image")->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(form.label("Image")->pixmap(Qt::ReturnByValue).width(), 324);
    QVERIFY(showsSchematic(form.label("Image"), topology));

    const bool twoCaps = lLabel == "C1:";
    const bool twoInductors = lLabel == "L1:";
    // The rounding buttons follow the kinds of part in use: with two capacitors the L buttons are
    // disabled, with two inductors the C buttons.
    QCOMPARE(form.radio("lE12")->isEnabled(), !twoCaps);
    QCOMPARE(form.radio("cE12")->isEnabled(), !twoInductors);
    delete d;
}

// lSeries and cSeries are the numbers of the ESeries::Series values that belong to the buttons
// named in the same row: 0 goes with Ideal, 1 with E6, 2 with E12, 3 with E24, 4 with E48 and 5
// with E96. A new row has to keep button and number in step.
void TestImpedanceMatch::roundedParts_data()
{
    QTest::addColumn<int>("matchType");
    QTest::addColumn<double>("R");
    QTest::addColumn<double>("X");
    QTest::addColumn<QString>("topology");
    QTest::addColumn<QString>("lButton");
    QTest::addColumn<QString>("cButton");
    QTest::addColumn<int>("lSeries");
    QTest::addColumn<int>("cSeries");
    QTest::newRow("100 ohm, L to E12") << 0 << 100.0 << 0.0 << "sCpL"
                                       << "lE12"
                                       << "cIdeal" << 2 << 0;
    QTest::newRow("100 ohm, both E6") << 1 << 100.0 << 0.0 << "sLpC"
                                      << "lE6"
                                      << "cE6" << 1 << 1;
    QTest::newRow("25 ohm, E96") << 1 << 25.0 << 0.0 << "pCsL"
                                 << "lE96"
                                 << "cE96" << 5 << 5;
    QTest::newRow("25-j100, L E24") << 0 << 25.0 << -100.0 << "pLsL"
                                    << "lE24"
                                    << "cIdeal" << 3 << 0;
    QTest::newRow("25+j100, C E48") << 1 << 25.0 << 100.0 << "pCsC"
                                    << "lIdeal"
                                    << "cE48" << 0 << 4;
}

// Rounded parts are series values, and the matched impedance and return loss
// shown are those of the rounded network.
void TestImpedanceMatch::roundedParts()
{
    QFETCH(int, matchType);
    QFETCH(double, R);
    QFETCH(double, X);
    QFETCH(QString, topology);
    QFETCH(QString, lButton);
    QFETCH(QString, cButton);
    QFETCH(int, lSeries);
    QFETCH(int, cSeries);
    const double f = 100e6;
    auto d = new ImpedanceMatchDialog(*markers);
    Form form(d);
    setLoad(form, matchType, R, X, f);
    // Clicked after the load is entered, so this also checks that a change of rounding alone
    // brings the shown values up to date.
    form.radio(qPrintable(lButton))->click();
    form.radio(qPrintable(cButton))->click();

    const double l = form.edit("lValue")->value();
    const double c = form.edit("cValue")->value();
    const bool twoCaps = topology == "pCsC" || topology == "sCpC";
    const bool twoInductors = topology == "pLsL" || topology == "sLpL";
    // Two parts of a kind are both rounded by the buttons of that kind. In "25-j100, L E24" both
    // fields hold inductors, so both must be E24 values although cIdeal is chosen.
    const auto ls = static_cast<ESeries::Series>(twoCaps ? cSeries : lSeries);
    const auto cs = static_cast<ESeries::Series>(twoInductors ? lSeries : cSeries);
    QVERIFY2(isSeriesValue(l, ls), qPrintable(QString::number(l, 'g', 12)));
    QVERIFY2(isSeriesValue(c, cs), qPrintable(QString::number(c, 'g', 12)));

    const C Zm = matchedImpedance(topology, C(R, X), 2 * Pi * f, l, c);
    QVERIFY(std::abs(form.edit("mReal")->value() - Zm.real()) < 1e-9 * std::abs(Zm));
    QVERIFY(std::abs(form.edit("mImag")->value() - Zm.imag()) < 1e-9 * std::abs(Zm));
    const double loss = 20 * std::log10(std::abs((Zm - 50.0) / (Zm + 50.0)));
    // An exact match would give the logarithm of zero, and the difference taken on the next line
    // would mean nothing; a rounded network must give a real loss.
    QVERIFY(std::isfinite(loss) && loss < 0);
    QVERIFY(std::abs(form.edit("mLoss")->value() - loss) < 1e-6);
    // Rounding stays near the match: a few percent of part value, not a mismatch.
    QVERIFY2(loss < -10, qPrintable(QString::number(loss)));
    delete d;
}

namespace {
// Collects the display as text, so two dialogs are compared at the precision they show. Fields
// that both read NaN count as equal, which they would not as numbers.
QStringList shown(const Form &f)
{
    QStringList texts;
    for (const char *field : {"lValue", "cValue", "mReal", "mImag", "mLoss"}) {
        texts << f.edit(field)->placeholderText();
    }
    return texts << f.label("lL")->text() << f.label("lC")->text();
}
} // namespace

// "Parallel" takes the two values as a resistance and a reactance side by side:
// the dialog shows what it shows for their series equivalent.
void TestImpedanceMatch::parallelLoad()
{
    // The series equivalent is R X^2/(R^2+X^2) + j R^2 X/(R^2+X^2). For 200 beside j100 the
    // denominator is 50000, which gives 40 + j80.
    struct Case
    {
        double R, X, seriesR, seriesX;
    };
    for (const Case &c : {Case{100, 100, 50, 50}, Case{200, 100, 40, 80}}) {
        auto parallelDialog = new ImpedanceMatchDialog(*markers);
        Form p(parallelDialog);
        // The second dialog below stays on its default, the series reading; only this one is
        // switched.
        p.radio("rbParallel")->click();
        setLoad(p, 0, c.R, c.X, 100e6);
        auto seriesDialog = new ImpedanceMatchDialog(*markers);
        Form s(seriesDialog);
        setLoad(s, 0, c.seriesR, c.seriesX, 100e6);
        QCOMPARE(shown(p), shown(s));
        delete parallelDialog;
        delete seriesDialog;
    }
    // And 40 + j80 is matched.
    auto d = new ImpedanceMatchDialog(*markers);
    Form form(d);
    form.radio("rbParallel")->click();
    setLoad(form, 0, 200, 100, 100e6);
    // The expected values must be computed with the series equivalent, not with 200 and 100. A
    // series capacitor of -j100 turns 40+j80 into 40-j20, and a shunt inductor of j100 brings that
    // to 50.
    const C Zm =
        matchedImpedance("pLsC", C(40, 80), 2 * Pi * 100e6, form.edit("lValue")->value(), form.edit("cValue")->value());
    QVERIFY2(std::abs(Zm - C(50, 0)) < 1e-6, qPrintable(QString("%1 %2").arg(Zm.real()).arg(Zm.imag())));
    delete d;
}

void TestImpedanceMatch::withoutShuntPart_data()
{
    QTest::addColumn<int>("matchType");
    QTest::addColumn<double>("X");
    QTest::addColumn<QString>("capacitors"); // rounding of the capacitor: its button
    QTest::addColumn<QString>("topology");   // empty: no network
    QTest::addColumn<double>("value");       // of the series part, by hand: 1/(w 30), 30/w
    const double w = 2 * Pi * 100e6;
    for (int type : {0, 1}) {
        const char *name = type == 0 ? "series C" : "parallel C";
        // The series part only cancels the reactance: +30 ohm at 100 MHz takes about 53.05 pF, -30
        // ohm about 47.75 nH. The order of the columns is type, X, capacitor button, topology,
        // value.
        QTest::addRow("50+j30, %s", name) << type << 30.0 << "cIdeal"
                                          << "sC" << 1 / (w * 30);
        QTest::addRow("50-j30, %s", name) << type << -30.0 << "cIdeal"
                                          << "sL" << 30 / w;
        // No part is expected here, so the 0 in the value column is not read.
        QTest::addRow("50 ohm, %s", name) << type << 0.0 << "cIdeal" << QString() << 0.0;
    }
    // 53.05 pF becomes 56 pF, which is about -j28.4 and leaves 50+j1.6, a loss near -36 dB.
    QTest::newRow("50+j30, C to E12") << 0 << 30.0 << "cE12"
                                      << "sC" << 56e-12;
}

// A load resistance of exactly 50 ohm needs no part across the line: the
// series part alone matches, or nothing at all when there is no reactance.
void TestImpedanceMatch::withoutShuntPart()
{
    QFETCH(int, matchType);
    QFETCH(double, X);
    QFETCH(QString, capacitors);
    QFETCH(QString, topology);
    QFETCH(double, value);
    const double f = 100e6;
    const double w = 2 * Pi * f;
    const C load(50, X);
    const auto cSeries = capacitors == "cE12" ? ESeries::Series::E12 : ESeries::Series::Ideal;
    const auto n = MatchingNetwork::design(load, f, MatchingNetwork::Type(matchType), ESeries::Series::Ideal, cSeries);
    QCOMPARE(QString::fromStdString(n.topology()), topology);
    QCOMPARE(n.shunt.kind, MatchingNetwork::Kind::None);
    // The matched impedance of what is there; with rounding not quite 50 ohm.
    const C expected = topology.isEmpty() ? load : networkImpedance(n, load, w);
    const double loss = 20 * std::log10(std::abs((expected - 50.0) / (expected + 50.0)));

    auto d = new ImpedanceMatchDialog(*markers);
    Form form(d);
    form.radio(qPrintable(capacitors))->click();
    setLoad(form, matchType, 50, X, f);
    // A single part keeps the field of its own kind, so an inductor appears in lValue and a
    // capacitor in cValue, and the other pair must be hidden.
    const bool inductor = topology == "sL";
    QLabel *shownLabel = form.label(inductor ? "lL" : "lC");
    QLabel *otherLabel = form.label(inductor ? "lC" : "lL");
    SIUnitEdit *shownField = form.edit(inductor ? "lValue" : "cValue");
    SIUnitEdit *otherField = form.edit(inductor ? "cValue" : "lValue");
    if (topology.isEmpty()) {
        QCOMPARE(n.outcome, MatchingNetwork::Outcome::NotNeeded);
        // isHidden rather than isVisible: the dialog is never shown in this test, so isVisible
        // would be false for every widget in it.
        QVERIFY(form.label("lL")->isHidden() && form.edit("lValue")->isHidden());
        QVERIFY(form.label("lC")->isHidden() && form.edit("cValue")->isHidden());
        QVERIFY(!form.radio("lE12")->isEnabled() && !form.radio("cE12")->isEnabled());
        QVERIFY(form.label("Image")->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(form.label("Image")->text(), QString("The load is matched already: no network is needed"));
    } else {
        QCOMPARE(n.outcome, MatchingNetwork::Outcome::Network);
        QVERIFY(std::abs(n.series.value - value) < 1e-12 * value);
        QCOMPARE(shownLabel->text(), inductor ? QString("L:") : QString("C:"));
        QVERIFY(!shownLabel->isHidden() && !shownField->isHidden());
        QVERIFY(std::abs(shownField->value() - value) < 1e-12 * value);
        QVERIFY(shownField->placeholderText().endsWith(inductor ? "H" : "F"));
        QVERIFY(otherLabel->isHidden() && otherField->isHidden());
        QCOMPARE(form.radio("lE12")->isEnabled(), inductor);
        QCOMPARE(form.radio("cE12")->isEnabled(), !inductor);
        QVERIFY(showsSchematic(form.label("Image"), topology));
    }
    QVERIFY(std::abs(form.edit("mReal")->value() - expected.real()) < 1e-9);
    QVERIFY(std::abs(form.edit("mImag")->value() - expected.imag()) < 1e-9);
    QVERIFY(std::abs(n.matched - expected) < 1e-9);
    // An ideal part must hit 50 ohm up to rounding error; the E12 capacitor only has to land
    // within 10 ohm.
    QVERIFY(std::abs(expected - C(50, 0)) < (cSeries == ESeries::Series::Ideal ? 1e-9 : 10.0));
    const double shownLoss = form.edit("mLoss")->value();
    // Below -100 dB the loss computed here is infinite or made of rounding noise, so the digits
    // can be compared only above that.
    if (std::isfinite(loss) && loss > -100) {
        QVERIFY2(std::abs(shownLoss - loss) < 1e-9, qPrintable(QString::number(shownLoss)));
    } else {
        // An exact match: |G| is 0 or a rounding error, never shown as NaN.
        QVERIFY2(std::isfinite(shownLoss) && shownLoss < -300, qPrintable(QString::number(shownLoss)));
    }
    // The next load with a shunt part shows both fields again.
    setLoad(form, matchType, 100, 0, f);
    QVERIFY(!form.edit("lValue")->isHidden() && !form.edit("cValue")->isHidden());
    QVERIFY(form.label("lL")->text() == "L:" && !form.label("lL")->isHidden());
    delete d;
}

void TestImpedanceMatch::noMatchReported_data()
{
    QTest::addColumn<double>("R");
    QTest::addColumn<double>("X");
    QTest::addColumn<double>("freq");
    QTest::newRow("negative resistance") << -10.0 << 5.0 << 100e6;
    QTest::newRow("zero resistance") << 0.0 << 20.0 << 100e6;
    QTest::newRow("zero frequency") << 100.0 << 0.0 << 0.0;
    // NAN is a float, and Qt Test insists that a streamed value has exactly the type of its
    // column, hence the cast.
    QTest::newRow("NaN reactance") << 100.0 << double(NAN) << 100e6;
}

// Where no L-network exists the part fields say NaN (never a rounded 0) and the
// picture gives way to a sentence.
void TestImpedanceMatch::noMatchReported()
{
    QFETCH(double, R);
    QFETCH(double, X);
    QFETCH(double, freq);
    // Both with and without rounding, because rounding is a separate step that could turn NaN into
    // a number. The names are joined to "l" and "c" to give the buttons, such as lE12 and cE12.
    for (const char *series : {"Ideal", "E12"}) {
        auto d = new ImpedanceMatchDialog(*markers);
        Form form(d);
        form.radio(qPrintable(QString("l") + series))->click();
        form.radio(qPrintable(QString("c") + series))->click();
        setLoad(form, 0, R, X, freq);
        for (const char *field : {"lValue", "cValue", "mReal", "mImag", "mLoss"}) {
            QVERIFY2(!std::isfinite(form.edit(field)->value()), field);
            // The value alone is not enough: the text the user sees has to say NaN as well.
            QVERIFY2(form.edit(field)->placeholderText().contains("NaN"), field);
        }
        auto image = form.label("Image");
        QVERIFY(image->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(image->text(), QString("No L-network with finite parts matches this load"));
        // A load that can be matched brings the picture back.
        setLoad(form, 0, 100, 0, 100e6);
        QVERIFY(!image->pixmap(Qt::ReturnByValue).isNull());
        delete d;
    }
}

void TestImpedanceMatch::markerSource()
{
    auto reflection = new Trace("S11");
    auto transmission = new Trace("S21");
    // Marker 1 sits on this trace. A load impedance can be worked out only from a reflection, so
    // that marker must be missing from the source list checked below.
    transmission->setReflection(false);
    const C G(0.2, -0.3);
    for (double f : {1e8, 2e8, 3e8}) {
        // The reflection is G at 200 MHz and zero at the other two points, so markers 2 and 3
        // stand for clearly different loads. Comparing f exactly works because both sides are the
        // same literal.
        reflection->addData(Trace::Data{f, f == 2e8 ? G : C(0, 0)});
        transmission->addData(Trace::Data{f, C(0.5, 0)});
    }
    traces->addTrace(reflection);
    traces->addTrace(transmission);
    auto onTransmission = new TraceMarker;
    onTransmission->setNumber(1);
    onTransmission->assignTrace(transmission);
    markers->addMarker(onTransmission);
    auto matched = new TraceMarker;
    matched->setNumber(2);
    matched->assignTrace(reflection);
    matched->setFrequency(1e8);
    markers->addMarker(matched);
    auto m = new TraceMarker;
    m->setNumber(3);
    m->assignTrace(reflection);
    m->setFrequency(2e8);
    markers->addMarker(m);

    // A marker handed to the constructor is preselected; it must come up as the current entry,
    // with the fields filled from it.
    auto d = new ImpedanceMatchDialog(*markers, m);
    Form form(d);
    auto source = form.combo("cSource");
    QCOMPARE(source->count(), 3);
    QCOMPARE(source->itemText(0), QString("Custom"));
    QCOMPARE(source->itemText(1), QString("From Marker 2"));
    QCOMPARE(source->itemText(2), QString("From Marker 3"));
    QCOMPARE(source->currentIndex(), 2);
    // For G = 0.2-j0.3 this is about 59.59-j41.10 ohm.
    const C Z = 50.0 * (1.0 + G) / (1.0 - G);
    QVERIFY(std::abs(form.edit("zReal")->value() - Z.real()) < 1e-9);
    QVERIFY(std::abs(form.edit("zImag")->value() - Z.imag()) < 1e-9);
    QCOMPARE(form.edit("zFreq")->value(), 2e8);
    // While a marker is the source the load fields are locked, and so is the choice between series
    // and parallel.
    QVERIFY(!form.edit("zReal")->isEnabled());
    QVERIFY(!form.radio("rbParallel")->isEnabled());
    // Already computed from the marker.
    QVERIFY(std::abs(form.edit("mReal")->value() - 50) < 1e-6);

    source->setCurrentIndex(1);
    QCOMPARE(form.edit("zReal")->value(), 50.0);
    // QCOMPARE on doubles uses a relative tolerance, so a comparison with 0.0 passes only for
    // exactly zero. That holds because the reflection at this marker is exactly zero.
    QCOMPARE(form.edit("zImag")->value(), 0.0);
    QCOMPARE(form.edit("zFreq")->value(), 1e8);

    // Going back to Custom unlocks the fields but keeps the numbers of the last marker as a
    // starting point.
    source->setCurrentIndex(0);
    QVERIFY(form.edit("zReal")->isEnabled());
    QCOMPARE(form.edit("zReal")->value(), 50.0);

    // A marker that goes leaves no entry pointing at it.
    markers->removeMarker(2);
    QCOMPARE(source->count(), 2);
    QCOMPARE(source->itemText(1), QString("From Marker 2"));
    delete d;
}

void TestImpedanceMatch::formAndLifetime()
{
    // QPointer turns null by itself when the dialog is destroyed, which is what the last check
    // relies on.
    QPointer<ImpedanceMatchDialog> d = new ImpedanceMatchDialog(*markers);
    Form form(d);
    QCOMPARE(d->windowTitle(), QString("Impedance Matching"));
    QCOMPARE(d->windowModality(), Qt::ApplicationModal);
    QCOMPARE(d->size(), QSize(664, 497));
    QCOMPARE(form.combo("cMatchType")->itemText(0), QString("Series C - Parallel L"));
    QCOMPARE(form.combo("cMatchType")->itemText(1), QString("Parallel C - Series L"));
    QVERIFY(form.radio("rbSeries")->isChecked());
    QVERIFY(form.radio("lIdeal")->isChecked());
    QVERIFY(form.radio("cIdeal")->isChecked());
    // Nothing is computed before the first input.
    QVERIFY(form.label("Image")->pixmap(Qt::ReturnByValue).isNull());

    // The loads that follow walk one open dialog through its states: two parts, a single part, no
    // part, the picture again and no match. The return value of save is not tested, so a picture
    // that cannot be written does not fail the test.
    setLoad(form, 0, 25, -100, 100e6);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QCoreApplication::processEvents(); // lays out what changed
    d->grab().save(QString(IXO_SCREENSHOT_DIR) + "/impedancematch_two_inductors.png");
    setLoad(form, 1, 100, 0, 100e6);
    // This choice is not reset, so it stays in force for the later pictures too.
    form.radio("lE12")->click();
    QCoreApplication::processEvents(); // lays out what changed
    d->grab().save(QString(IXO_SCREENSHOT_DIR) + "/impedancematch_rounded.png");
    setLoad(form, 0, 50, 30, 100e6);
    QCoreApplication::processEvents(); // lays out what changed
    d->grab().save(QString(IXO_SCREENSHOT_DIR) + "/impedancematch_series_only.png");
    setLoad(form, 0, 50, 0, 100e6);
    QCoreApplication::processEvents(); // lays out what changed
    d->grab().save(QString(IXO_SCREENSHOT_DIR) + "/impedancematch_not_needed.png");
    setLoad(form, 0, 25, -100, 100e6);
    QCoreApplication::processEvents();
    d->grab().save(QString(IXO_SCREENSHOT_DIR) + "/impedancematch_picture_back.png");
    setLoad(form, 0, -10, 5, 100e6);
    QCoreApplication::processEvents();
    d->grab().save(QString(IXO_SCREENSHOT_DIR) + "/impedancematch_no_match.png");

    // Released once closed, by its OK button.
    d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    // Deferred deletion normally waits for control to return to an event loop, which does not
    // happen inside a test function, so the pending deletions are delivered by hand. Without this
    // the pointer would still be set on the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(d.isNull());
}

// Supplies main with the application object that widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file, and it must come after that
// definition.
QTEST_MAIN(TestImpedanceMatch)
#include "tst_impedancematch.moc"
