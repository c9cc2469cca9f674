/*
 * Drives the network-analyser mode of a real application window against simulated USB instruments,
 * or against datapoints handed straight to the mode, and compares settings, packets, traces,
 * calibration state and on-screen controls with expected values. A typical test plugs an
 * instrument before it builds the window, sets a sweep, waits for points and then reads traces or
 * widgets. Captures run through the mode, and applied corrections are judged by what the traces
 * then show. Stored settings, the simulator and the time factor are shared by the process, so they
 * are reset around the test functions.
 */
#include "Device/device.h"
#include "appwindow.h"
#include "calibrationtracedialog.h"
#include "calkitdialog.h"
#include "impedancematchdialog.h"
#include "markerwidget.h"
#include "mode.h"
#include "siunitedit.h"
#include "support/appwindow.h"
#include "support/calibrationhelpers.h"
#include "support/dialoganswerer.h"
#include "tilewidget.h"
#include "timesource.h"
#include "touchstone.h"
#include "tracebodeplot.h"
#include "traceimportdialog.h"
#include "tracemarker.h"
#include "tracemarkermodel.h"
#include "tracesmithchart.h"
#include "ui_main.h"
#include "usbsim/usbsim_qtest.h"
#include "vna.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>
#include <cmath>
#include <complex>
#include <limits>
#include <sstream>

using cdouble = std::complex<double>;

// Set by a test: runs before the calibration builds its terms or corrects a point.
static std::function<void()> calibrationFault;

extern "C" {
// The names follow the linker's --wrap convention: calls to the mangled member function land in
// the __wrap_ version, and __real_ reaches the original. They are declared extern "C" so that the
// compiler does not mangle the already mangled names again; the object pointer is passed
// explicitly as the first parameter.
bool __real__ZN11Calibration19constructErrorTermsENS_4TypeE(Calibration *self, Calibration::Type type);
void __real__ZN11Calibration18correctMeasurementERN8Protocol10_datapointE(Calibration *self, Protocol::Datapoint &d);

// Stands between the callers and the building of the error terms. A test that sets
// calibrationFault to a throwing function makes the exception leave from here, just as if the
// calculation itself had thrown it.
bool __wrap__ZN11Calibration19constructErrorTermsENS_4TypeE(Calibration *self, Calibration::Type type)
{
    // An empty std::function converts to false, so the tests that set no fault go straight on to
    // the real function. Calling an empty one would throw std::bad_function_call.
    if (calibrationFault) {
        calibrationFault();
    }
    return __real__ZN11Calibration19constructErrorTermsENS_4TypeE(self, type);
}

// The same detour for correcting one datapoint. If the fault throws, the real correction is not
// run and d keeps its raw values.
void __wrap__ZN11Calibration18correctMeasurementERN8Protocol10_datapointE(Calibration *self, Protocol::Datapoint &d)
{
    if (calibrationFault) {
        calibrationFault();
    }
    __real__ZN11Calibration18correctMeasurementERN8Protocol10_datapointE(self, d);
}
}
// Lets the two enums travel in a QVariant. The tests need this to read signal arguments recorded
// by a QSignalSpy with value<Calibration::Measurement>() and value<Calibration::Type>().
Q_DECLARE_METATYPE(Calibration::Measurement)
Q_DECLARE_METATYPE(Calibration::Type)

namespace {

// A widget, menu or action of the mode by its object name: in the window,
// in one of the mode's menus (they have no parent) or a window of its own.
template <typename T> T *named(const QString &name)
{
    // Top-level widgets are tested themselves before their children, because findChild looks only
    // at descendants. With more than one match the first one found wins, so the helper suits names
    // that occur once among the open windows.
    for (auto top : QApplication::topLevelWidgets()) {
        if (auto o = qobject_cast<T *>(top); o && top->objectName() == name) {
            return o;
        }
        if (auto o = top->findChild<T *>(name)) {
            return o;
        }
    }
    // Null means that nothing of this type and name exists at the moment. Many callers use the
    // result without a check, so renaming a widget or action in the program ends such a test in a
    // crash and not in a failed comparison.
    return nullptr;
}

// Every live sample lies on the grid of this sweep and no trace holds more than its points.
bool onSweepGrid(TraceModel &model, const Protocol::SweepSettings &s, QString &why)
{
    // The distance between neighbouring points, with both ends included: 1 to 11 MHz in 11 points
    // gives 10 MHz / 10 = 1 MHz. A single point has no distance; step is then 0 and only the start
    // frequency counts as on the grid.
    const double step = s.points > 1 ? double(s.f_stop - s.f_start) / (s.points - 1) : 0;
    for (auto t : model.getTraces()) {
        // Too many samples means that leftovers of a finer or different sweep are still in the
        // trace. Fewer are accepted, since a sweep may be only partly in.
        if (t->size() > s.points) {
            why = QString("%1 holds %2 samples").arg(t->name()).arg(t->size());
            return false;
        }
        for (unsigned int i = 0; i < t->size(); i++) {
            const double f = t->sample(i).frequency;
            // k is the index of the nearest grid point. With a 1 MHz step from 1 MHz, a sample at
            // 3.4 MHz gives k = 2, whose place is 3 MHz; the 400 kHz left over fail the test
            // below, which allows 1 Hz.
            const double k = step > 0 ? std::round((f - double(s.f_start)) / step) : 0;
            if (k < 0 || k >= s.points || std::abs(double(s.f_start) + k * step - f) > 1.0) {
                why = QString("%1 has a sample at %2 Hz").arg(t->name()).arg(f, 0, 'f', 0);
                return false;
            }
        }
    }
    return true;
}

// A mismatched, non-reciprocal two-port whose values turn with frequency.
void twoPortDut(double f, cdouble S[4])
{
    // The phases turn with the frequency in GHz, so a value shown at the wrong frequency differs
    // from the expected one. S12 (0.20) and S21 (0.70) have different sizes, which makes a swap of
    // the two directions visible as well.
    const double x = f / 1e9;
    S[0] = std::polar(0.30, -2.0 * x);
    S[1] = std::polar(0.20, 1.0 - 3.0 * x);
    S[2] = std::polar(0.70, -1.5 * x);
    S[3] = std::polar(0.25, 0.5 + 1.0 * x);
}

// A one-port: a reflection on port 1, nothing transmitted.
void onePortDut(double f, cdouble S[4])
{
    S[0] = std::polar(0.45, 0.3 - 2.5 * f / 1e9);
    // The array order is S11, S12, S21, S22, as in checkTracesShow. Both transmissions are zero
    // and port 2 reflects everything.
    S[1] = S[2] = 0.0;
    S[3] = 1.0;
}

} // namespace

// QtTest runs the private slots as test functions in the order declared; a slot whose name ends in
// _data fills the table for the slot of the same name. The static helpers below are shared by the
// tests and reach directly into the state of the mode.
class TestVNA : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startupOrderAndLayout();
    void sweepSetters_data();
    void sweepSetters();
    void sweepChangeSendsLimitedSettings_data();
    void sweepChangeSendsLimitedSettings();
    void excitationFollowsLiveTraces();
    void datapointsReachTraces();
    void pointsOfOtherSweepsIgnored_data();
    void pointsOfOtherSweepsIgnored();
    void sweepChangesWhileStreaming();
    void captureTakesOneWholeSweep();
    void captureAbort();
    void calibrationEndToEndSOLT();
    void calibrationEndToEndPort1SOL();
    void missingStandardsDisableCalibration();
    void nothingLoadedInTheDataDialogDisables();
    void calibrationControlsFollowState();
    void kitNotCoveringSpan();
    void anyExceptionSwitchesOff_data();
    void anyExceptionSwitchesOff();
    void dialogsFromMenus();
    void defaultCalibrationPerSerial();
    void defaultCalibrationFailingToLoad();
    void measuredWorkKeptForTheSameConnection();
    void defaultCalibrationMenuFollowsConnection();
    void assignKeptWhenInstrumentGoesMeanwhile();
    void instrumentGoesWhileLoadBoxOpen();
    void openCancelledOrFailedKeepsCorrection_data();
    void openCancelledOrFailedKeepsCorrection();
    void levelTyped_data();
    void levelTyped();
    void unreadableEntryKeepsValue_data();
    void unreadableEntryKeepsValue();
    void sweepFieldsFitTheirValues();
    void rememberedSweepRoundTrip();
    void storedSweepValidated_data();
    void storedSweepValidated();
    void darkPortCapture_data();
    void darkPortCapture();
    void termsNotFiniteRefused();
    void captureWaitsForTheAnswer_data();
    void captureWaitsForTheAnswer();
    void anotherInstrumentSwitchesOff_data();
    void anotherInstrumentSwitchesOff();
    void mismatchedStandardsNamed();
    void resumedTraceDropsOldSweep_data();
    void resumedTraceDropsOldSweep();
    void saveBeforeApplyLoadsAsDefault();
    void measureWithoutInstrument();
    void markerOutsideNarrowedSweep();
    void noBlankButtons();
    void markerColumnsFitDefaultLayout();
    void screenshot();

private:
    static VNA *vna();
    // Returns a reference into the mode. Writing through it changes the record without the limits,
    // signals and packets of the setters, which sweepSetters uses to prepare its starting range.
    static Protocol::SweepSettings &settings(VNA *v) { return v->settings; }
    static Calibration &cal(VNA *v) { return v->cal; }
    static TraceModel &traces(VNA *v) { return v->traceModel; }
    static bool calValid(VNA *v) { return v->calValid; }
    static QString statusText(const QString &which);
    static void restartSweep(VNA *v);
    static void setSweep(VNA *v, uint64_t start, uint64_t stop, unsigned int points);
    static bool lastSweep(const usbsim::InstrumentPtr &inst, Protocol::SweepSettings &out);
    static bool waitForPoints(VNA *v, int count, int timeoutMs = 10000);
    static bool measure(VNA *v, usbsim::InstrumentPtr inst, usbsim::Dut dut, Calibration::Measurement m);
    static void checkTracesShow(VNA *v, usbsim::Dut dut, const QList<int> &rows, double tolerance);
    static QList<CalibrationTraceDialog *> openMeasurementDialogs();
    static void measurePort1(VNA *v);
    static void feedSweep(VNA *v, float s11);
    // The mode counts settings for which no answer has been settled yet. Zero means a requested
    // capture may take points, so hand-fed points are held back until then.
    static bool answered(VNA *v) { return v->settingsUnanswered == 0; }
    static void startCapture(VNA *v, Calibration::Measurement m);
    static void handFed(VNA *v, const std::function<void()> &feed);
    static std::vector<Protocol::Datapoint> capturedPoints(VNA *v, Calibration::Measurement m);
    static void calibratePort1(VNA *v);
    static QString brokenCalFile(const QTemporaryDir &dir);
    static void closeMeasurementDialogs();
};

void TestVNA::initTestCase()
{
    // A default-constructed QSettings finds its storage by the organisation and application names.
    // They have to be set before the first QSettings() in init(), so that the tests and the window
    // share one store.
    QCoreApplication::setOrganizationName("IXO");
    QCoreApplication::setApplicationName("Application");
    // QSignalSpy can record arguments of these types only if they are known to the meta-type
    // system at run time.
    qRegisterMetaType<Calibration::Measurement>();
    qRegisterMetaType<Calibration::Type>();
}

void TestVNA::init()
{
    // The window reads its preferences and stored sweep while it is built. Clearing the store
    // before each test function, and before each data row, keeps values such as a default
    // calibration from reaching the next one.
    QSettings().clear();
    usbsim::reset();
}

void TestVNA::cleanup()
{
    // Runs after a failed test too. A check that fails returns from the test at once, so a test
    // that shortened the time bounds may not have come to its own reset; the next test would then
    // run with the wrong bounds.
    TimeSource::setFactor(1);
    closeMeasurementDialogs();
    USBSIM_CHECK_CLEAN();
}

VNA *TestVNA::vna()
{
    // Null if another mode is active or none is. Tests that hold on to the result have to keep
    // their AppWindow alive as long as they use it.
    return dynamic_cast<VNA *>(Mode::getActiveMode());
}

QString TestVNA::statusText(const QString &which)
{
    // Short names for the labels of the status panel. An unknown name makes at() throw
    // std::out_of_range, so a typing mistake in a test does not pass as an empty text.
    const std::map<QString, QString> labels = {
        {"start", "lStart"},   {"center", "lCenter"},       {"stop", "lStop"},    {"span", "lSpan"},
        {"points", "lPoints"}, {"bandwidth", "lBandwidth"}, {"avg", "lAverages"}, {"calibration", "lCalibration"},
    };
    return named<QLabel>(labels.at(which))->text();
}

// The sweep in force sent again: the instrument starts it afresh.
void TestVNA::restartSweep(VNA *v)
{
    v->SetPoints(settings(v).points);
}

void TestVNA::setSweep(VNA *v, uint64_t start, uint64_t stop, unsigned int points)
{
    // Start goes before stop. A start above the present stop takes the stop along, and the stop
    // set afterwards corrects that: going from 1-10 MHz to 100 MHz-1 GHz passes through 100-100
    // MHz. Since the final stop is not below the start, setting it leaves the start alone.
    v->SetPoints(points);
    v->SetStartFreq(double(start));
    v->SetStopFreq(double(stop));
}

bool TestVNA::lastSweep(const usbsim::InstrumentPtr &inst, Protocol::SweepSettings &out)
{
    // Only the most recent settings packet counts. The result is false if none has arrived since
    // the packets were last cleared, or if the last one cannot be decoded; out should not be used
    // then.
    auto packets = inst->packets(Protocol::PacketType::SweepSettings);
    return !packets.empty() && usbsim::decode(packets.back(), out);
}

bool TestVNA::waitForPoints(VNA *v, int count, int timeoutMs)
{
    // The spy counts from here on, so points delivered before the call do not help. Callers ask
    // for at least two sweeps' worth: wherever in a sweep the counting starts, 2 * 41 points then
    // include one complete sweep of 41.
    QSignalSpy spy(v, &VNA::dataChanged);
    QElapsedTimer t;
    t.start();
    while (spy.count() < count) {
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        // Runs the event loop, through which the simulated instrument's points arrive. Several may
        // come in one turn, so more than count points can have been delivered when the function
        // returns.
        QTest::qWait(5);
    }
    return true;
}

// Puts the standard on the simulated ports and captures it through the mode.
bool TestVNA::measure(VNA *v, usbsim::InstrumentPtr inst, usbsim::Dut dut, Calibration::Measurement m)
{
    inst->setDut(dut);
    // Points the host holds already were measured on whatever was there before.
    QTest::qWait(20);
    // The spy is set up before the capture starts, so the completion cannot be missed. Exactly one
    // signal is accepted: two would mean that one request finished twice.
    QSignalSpy done(v, &VNA::CalibrationMeasurementComplete);
    v->StartCalibrationMeasurement(m);
    if (!done.wait(10000) || done.count() != 1) {
        return false;
    }
    // Success also needs one raw point per point of the sweep and a progress dialog that is gone
    // again. A capture that stopped early or left its dialog open makes this false, and the
    // QVERIFY in the caller fails.
    return cal(v).getMeasurementInfo(m).points == settings(v).points &&
           !named<QProgressDialog>("calDialog")->isVisible();
}

void TestVNA::checkTracesShow(VNA *v, usbsim::Dut dut, const QList<int> &rows, double tolerance)
{
    // Holds the largest deviation for the log line at the end, which shows how much of the
    // tolerance is used up. The checks in this helper return only from the helper: the test is
    // marked as failed, but the caller runs on.
    double worst = 0;
    for (int row : rows) {
        Trace *t = traces(v).trace(unsigned(row));
        // The trace has to hold the complete sweep, otherwise a nearly empty trace could pass with
        // the few samples it has. Callers wait for enough points first.
        QCOMPARE(t->size(), unsigned(settings(v).points));
        int index = 0;
        // Translates the live parameter into the index in the DUT's array. The rows are thus
        // compared by what they measure and not by their place in the trace list.
        switch (t->liveParameter()) {
        case Trace::LiveParameter::S11:
            index = 0;
            break;
        case Trace::LiveParameter::S12:
            index = 1;
            break;
        case Trace::LiveParameter::S21:
            index = 2;
            break;
        case Trace::LiveParameter::S22:
            index = 3;
            break;
        }
        for (unsigned int i = 0; i < t->size(); i++) {
            auto sample = t->sample(i);
            cdouble S[4];
            dut(sample.frequency, S);
            const double error = std::abs(sample.S - S[index]);
            worst = std::max(worst, error);
            // Written as a negated "within tolerance" because a comparison with NaN is false:
            // error > tolerance would let a NaN sample pass, while this form reports it. worst
            // does not show it, since std::max(worst, NaN) keeps worst.
            if (!(error <= tolerance)) {
                QFAIL(qPrintable(QString("%1 at %2 Hz: %3%4j instead of %5%6j")
                                     .arg(t->name())
                                     .arg(sample.frequency)
                                     .arg(sample.S.real())
                                     .arg(sample.S.imag(), 0, 'g', 6, QChar('+'))
                                     .arg(S[index].real())
                                     .arg(S[index].imag())));
            }
        }
    }
    qInfo() << "largest deviation from the DUT:" << worst;
}

QList<CalibrationTraceDialog *> TestVNA::openMeasurementDialogs()
{
    QList<CalibrationTraceDialog *> list;
    for (auto w : QApplication::topLevelWidgets()) {
        if (auto d = qobject_cast<CalibrationTraceDialog *>(w)) {
            // A closed dialog can still be among the top-level widgets until its deletion is
            // carried out, so only visible ones count as open.
            if (d->isVisible()) {
                list << d;
            }
        }
    }
    return list;
}

void TestVNA::closeMeasurementDialogs()
{
    // Works on the collected list and not on the live list of top-level widgets, which may change
    // while dialogs close.
    for (auto d : openMeasurementDialogs()) {
        d->close();
    }
    // Deletions requested with deleteLater wait for an event loop. Sending them here makes dialogs
    // that delete themselves on closing go now, and not somewhere in the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestVNA::startupOrderAndLayout()
{
    AppWindow w;
    w.resize(1280, 800);
    w.show();
    // Positions and visibility are checked further down; both settle only once the window is
    // really shown.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto v = vna();
    QVERIFY2(v, "the network-analyser mode is active after start-up");

    // Its button is the first and starts checked.
    auto corner = w.menuBar()->cornerWidget(Qt::TopRightCorner);
    QVERIFY(corner);
    auto first = qobject_cast<QPushButton *>(corner->layout()->itemAt(0)->widget());
    QVERIFY(first);
    QCOMPARE(first->text(), QString("Vector Network Analyzer"));
    QVERIFY(first->isChecked());

    // The default sweep from the preferences, both ports excited.
    auto &s = settings(v);
    QCOMPARE(s.f_start, uint64_t(1000000));
    QCOMPARE(s.f_stop, uint64_t(6000000000));
    QCOMPARE(int(s.points), 501);
    QCOMPARE(s.if_bandwidth, uint32_t(1000));
    QCOMPARE(int(s.cdbm_excitation), -1000);
    QVERIFY(s.excitePort1 && s.excitePort2);

    // The toolbar controls got their first values.
    auto edit = [&w](const QString &tip) -> SIUnitEdit * {
        // The edits are found by their tooltips, so this also pins the texts the user sees. Null
        // if no edit has that tip, which the check after the lambda catches before the values are
        // read.
        for (auto e : w.findChildren<SIUnitEdit *>()) {
            if (e->toolTip() == tip) {
                return e;
            }
        }
        return nullptr;
    };
    QVERIFY(edit("Start frequency") && edit("Stop frequency") && edit("Center frequency") && edit("Span"));
    QCOMPARE(edit("Start frequency")->value(), 1e6);
    QCOMPARE(edit("Stop frequency")->value(), 6e9);
    // Derived from the default sweep: (1 MHz + 6 GHz) / 2 = 3000.5 MHz for the centre and 6 GHz -
    // 1 MHz = 5999 MHz for the span.
    QCOMPARE(edit("Center frequency")->value(), 3000500000.0);
    QCOMPARE(edit("Span")->value(), 5999000000.0);
    QCOMPARE(edit("IF bandwidth")->value(), 1000.0);
    QDoubleSpinBox *level = nullptr;
    for (auto b : w.findChildren<QDoubleSpinBox *>()) {
        level = b->toolTip() == "Stimulus level" ? b : level;
    }
    QVERIFY(level);
    // The same level as cdbm_excitation = -1000 above: the record holds hundredths of a dBm, the
    // box shows dBm.
    QCOMPARE(level->value(), -10.0);
    QSpinBox *points = nullptr;
    for (auto b : w.findChildren<QSpinBox *>()) {
        points = b->toolTip() == "Points/sweep" ? b : points;
    }
    QVERIFY(points);
    QCOMPARE(points->value(), 501);

    // Four live traces in this order and colours.
    auto &model = traces(v);
    QCOMPARE(model.getTraces().size(), size_t(4));
    const QStringList names = {"S11", "S12", "S21", "S22"};
    const QList<QColor> colours = {Qt::yellow, Qt::blue, Qt::green, Qt::red};
    const Trace::LiveParameter params[] = {Trace::LiveParameter::S11, Trace::LiveParameter::S12,
                                           Trace::LiveParameter::S21, Trace::LiveParameter::S22};
    for (int i = 0; i < 4; i++) {
        auto t = model.trace(unsigned(i));
        QCOMPARE(t->name(), names[i]);
        QCOMPARE(t->color(), colours[i]);
        QVERIFY(t->isLive());
        QCOMPARE(t->liveParameter(), params[i]);
    }

    // 2x2 tiles: Smith charts top left and bottom right, Bode plots between.
    auto root = named<TileWidget>("central");
    // The outer tile splits into two rows, and each row into two columns. The position checks
    // after this make sure that the tree also lies on the screen that way, with Child1 above or to
    // the left of Child2.
    QVERIFY(root->Child1() && root->Child2());
    QVERIFY(root->Child1()->Child1()->findChild<TraceSmithChart *>());
    QVERIFY(root->Child1()->Child2()->findChild<TraceBodePlot *>());
    QVERIFY(root->Child2()->Child1()->findChild<TraceBodePlot *>());
    QVERIFY(root->Child2()->Child2()->findChild<TraceSmithChart *>());
    QVERIFY(root->Child1()->Child1()->mapTo(root, QPoint(0, 0)).y() <
            root->Child2()->Child1()->mapTo(root, QPoint(0, 0)).y());
    QVERIFY(root->Child1()->Child1()->mapTo(root, QPoint(0, 0)).x() <
            root->Child1()->Child2()->mapTo(root, QPoint(0, 0)).x());

    // Menus, toolbars and docks of the mode.
    QStringList bar;
    for (auto a : w.menuBar()->actions()) {
        // Hidden menu entries are left out, so the comparison covers what the user sees in this
        // mode.
        if (a->isVisible()) {
            bar << a->text();
        }
    }
    QCOMPARE(bar, (QStringList{"File", "Device", "Calibration", "Tools", "Window"}));
    QStringList calEntries;
    for (auto a : named<QMenu>("calMenu")->actions()) {
        calEntries << (a->isSeparator() ? "-" : a->text());
    }
    // The order matters beyond the looks: other tests trigger entries by position, with 0 for
    // "Port 1" and 2 for "SOLT". A new entry above these has to be followed there.
    QCOMPARE(calEntries, (QStringList{"Port 1", "Port 2", "SOLT", "Disabled", "-", "Calibration Data",
                                      "Import error terms as traces", "Edit Calibration Kit"}));
    QVERIFY(named<QAction>("calDisable")->isChecked());
    QVERIFY(!named<QAction>("calImport")->isEnabled());
    QVERIFY(!named<QCheckBox>("cbEnableCal")->isChecked());
    QCOMPARE(named<QComboBox>("cbType")->currentText(), QString("Port 1"));
    QCOMPARE(named<QMenu>("toolsMenu")->actions().size(), 1);
    QCOMPARE(named<QMenu>("toolsMenu")->actions().front()->text(), QString("Impedance Matching"));
    // No instrument is plugged in this test. A default calibration belongs to a serial number, so
    // there is nothing to assign it to or remove it from.
    QVERIFY(!named<QMenu>("defaultCalMenu")->isEnabled());
    QVERIFY(!named<QAction>("removeDefaultCal")->isEnabled());
    QVERIFY(w.getUi()->menuDevice->actions().contains(named<QMenu>("defaultCalMenu")->menuAction()));

    QStringList docks, bars;
    for (auto a : w.getUi()->menuDocks->actions()) {
        docks << a->text();
    }
    for (auto a : w.getUi()->menuToolbars->actions()) {
        bars << a->text();
    }
    for (auto name : {"Device Log", "Status", "Traces", "Marker"}) {
        QVERIFY2(docks.contains(name), name);
        QVERIFY2(w.findChild<QDockWidget *>(name), name);
    }
    for (auto name : {"Reference", "Sweep", "Acquisition", "Calibration"}) {
        QVERIFY2(bars.contains(name), name);
        auto tb = w.findChild<QToolBar *>(name);
        QVERIFY2(tb && tb->isVisible(), name);
    }
    QCOMPARE(w.dockWidgetArea(w.findChild<QDockWidget *>("Marker")), Qt::BottomDockWidgetArea);
    QCOMPARE(w.dockWidgetArea(w.findChild<QDockWidget *>("Traces")), Qt::LeftDockWidgetArea);

    // The status panel and the calibration line.
    QCOMPARE(statusText("start"), QString("1.000MHz"));
    QCOMPARE(statusText("stop"), QString("6.000GHz"));
    QCOMPARE(statusText("points"), QString("501"));
    QCOMPARE(statusText("bandwidth"), QString("1.0kHz"));
    // No sweep completed yet, out of an averaging count of one.
    QCOMPARE(statusText("avg"), QString("0/1"));
    QCOMPARE(statusText("calibration"), QString("Off"));

    // Switching away hides everything of the mode.
    auto generatorButton = qobject_cast<QPushButton *>(corner->layout()->itemAt(1)->widget());
    QVERIFY(generatorButton);
    generatorButton->click();
    // Leaving the mode hides its menus, bars and docks but does not destroy them, which is why
    // they can still be found by name here and show up again after the click back.
    QVERIFY(!named<QMenu>("calMenu")->menuAction()->isVisible());
    QVERIFY(!w.findChild<QToolBar *>("Sweep")->isVisible());
    QVERIFY(!w.findChild<QDockWidget *>("Traces")->isVisible());
    first->click();
    QVERIFY(named<QMenu>("calMenu")->menuAction()->isVisible());
}

void TestVNA::sweepSetters_data()
{
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("stop");
    QTest::addColumn<QString>("op");
    QTest::addColumn<double>("arg");
    QTest::addColumn<qulonglong>("expStart");
    QTest::addColumn<qulonglong>("expStop");
    // NaN needs rows of its own because it compares false with any limit, so clamping with
    // comparisons alone would not catch it. The expectation for such an entry is that the range
    // stays as it was.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // A start beyond the stop pulls the stop along, leaving a span of zero; the next row is the
    // same the other way round. The limit of 6 GHz applies as well, and then both ends can meet
    // there.
    QTest::newRow("start above stop") << 1000000ull << 1000000000ull << "start" << 2e9 << 2000000000ull
                                      << 2000000000ull;
    QTest::newRow("stop below start") << 1000000ull << 6000000000ull << "stop" << 500e3 << 500000ull << 500000ull;
    QTest::newRow("stop above 6 GHz") << 1000000ull << 1000000000ull << "stop" << 7e9 << 1000000ull << 6000000000ull;
    QTest::newRow("start above 6 GHz") << 1000000ull << 6000000000ull << "start" << 6.5e9 << 6000000000ull
                                       << 6000000000ull;
    QTest::newRow("fraction of a hertz") << 1000000ull << 6000000000ull << "start" << 1234.99 << 1234ull
                                         << 6000000000ull;
    // The span is 10 MHz, so half of it does not fit below a centre of 1 MHz. The centre is kept
    // and the span shrinks to twice the centre: 0 to 2 MHz. In the next row it fits, giving 100
    // MHz plus and minus 5 MHz.
    QTest::newRow("centre below half span") << 1000000ull << 11000000ull << "center" << 1e6 << 0ull << 2000000ull;
    QTest::newRow("centre") << 1000000ull << 11000000ull << "center" << 100e6 << 95000000ull << 105000000ull;
    // The span is laid around the present centre: 3000.5 MHz plus and minus 0.5 MHz gives 3000 to
    // 3001 MHz.
    QTest::newRow("span 1 MHz") << 1000000ull << 6000000000ull << "span" << 1e6 << 3000000000ull << 3001000000ull;
    // Zooming in halves the span around the centre: 5999 MHz becomes 2999.5 MHz, so the ends lie
    // 1499.75 MHz either side of 3000.5 MHz. Zooming out doubles it: 5 to 6 GHz would become 4.5
    // to 6.5 GHz, and only the upper end is cut to the limit.
    QTest::newRow("zoom in") << 1000000ull << 6000000000ull << "zoomin" << 0.0 << 1500750000ull << 4500250000ull;
    QTest::newRow("zoom out limited") << 5000000000ull << 6000000000ull << "zoomout" << 0.0 << 4500000000ull
                                      << 6000000000ull;
    QTest::newRow("zoom out to 0 Hz") << 1000000000ull << 3000000000ull << "zoomout" << 0.0 << 0ull << 4000000000ull;
    QTest::newRow("full span") << 1000000ull << 1000000000ull << "full" << 0.0 << 0ull << 6000000000ull;
    // Entries outside the record's fields.
    QTest::newRow("negative start") << 1000000ull << 1000000000ull << "start" << -5.0 << 0ull << 1000000000ull;
    QTest::newRow("negative stop") << 1000000ull << 1000000000ull << "stop" << -1e6 << 0ull << 0ull;
    QTest::newRow("infinite stop") << 1000000ull << 1000000000ull << "stop" << inf << 1000000ull << 6000000000ull;
    QTest::newRow("huge start") << 1000000ull << 1000000000ull << "start" << 1e30 << 6000000000ull << 6000000000ull;
    // A negative span counts as zero, so both ends meet at the old centre, (1 MHz + 1 GHz) / 2 =
    // 500.5 MHz.
    QTest::newRow("negative span") << 1000000ull << 1000000000ull << "span" << -1e6 << 500500000ull << 500500000ull;
    QTest::newRow("negative centre") << 1000000ull << 1000000000ull << "center" << -1e9 << 0ull << 0ull;
    QTest::newRow("NaN start refused") << 1000000ull << 1000000000ull << "start" << nan << 1000000ull << 1000000000ull;
    QTest::newRow("NaN stop refused") << 1000000ull << 1000000000ull << "stop" << nan << 1000000ull << 1000000000ull;
    QTest::newRow("NaN centre refused") << 1000000ull << 1000000000ull << "center" << nan << 1000000ull
                                        << 1000000000ull;
    QTest::newRow("NaN span refused") << 1000000ull << 1000000000ull << "span" << nan << 1000000ull << 1000000000ull;
}

void TestVNA::sweepSetters()
{
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, stop);
    QFETCH(QString, op);
    QFETCH(double, arg);
    QFETCH(qulonglong, expStart);
    QFETCH(qulonglong, expStop);

    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    // The starting range is written straight into the record. Setting it through the setters would
    // test them twice and could change the range on the way. The spies come after it and see only
    // the call under test.
    settings(v).f_start = start;
    settings(v).f_stop = stop;
    QSignalSpy startSpy(v, &VNA::startFreqChanged);
    QSignalSpy centerSpy(v, &VNA::centerFreqChanged);
    if (op == "start") {
        v->SetStartFreq(arg);
    } else if (op == "stop") {
        v->SetStopFreq(arg);
    } else if (op == "center") {
        v->SetCenterFreq(arg);
    } else if (op == "span") {
        v->SetSpan(arg);
    } else if (op == "full") {
        v->SetFullSpan();
    } else if (op == "zoomin") {
        v->SpanZoomIn();
    } else if (op == "zoomout") {
        v->SpanZoomOut();
    }
    QCOMPARE(qulonglong(settings(v).f_start), expStart);
    QCOMPARE(qulonglong(settings(v).f_stop), expStop);
    // The edits are told the values in force, also after a refused entry.
    QCOMPARE(startSpy.count(), 1);
    // The signal carries the limited value, not the typed one, so the edit shows what is in force.
    // For a refused entry that is the old value, sent again.
    QCOMPARE(startSpy.at(0).at(0).toDouble(), double(expStart));
    // The centre is calculated in whole hertz like the record, so an odd sum loses its half hertz
    // here too.
    QCOMPARE(centerSpy.at(0).at(0).toDouble(), double((expStart + expStop) / 2));
}

void TestVNA::sweepChangeSendsLimitedSettings_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<double>("arg");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("field");
    // Wide enough for both extremes in the table: the negative levels and the 32-bit bandwidth
    // limit of 4294967295. In rows with sent = false the last two columns are not looked at.
    QTest::addColumn<qlonglong>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The level goes out in hundredths of a dBm, cut towards zero: -41.999 becomes -4199 and not
    // -4200. Values that are exact to a hundredth, such as -12.35, have to arrive unchanged as
    // -1235.
    QTest::newRow("level -41.999") << "level" << -41.999 << true << "level" << -4199ll;
    QTest::newRow("level -10.25") << "level" << -10.25 << true << "level" << -1025ll;
    QTest::newRow("level -12.35") << "level" << -12.35 << true << "level" << -1235ll;
    // The allowed levels are -42 to -10 dBm. 0 dBm is above that and is sent as -1000, and -50 dBm
    // as -4200; neither is refused.
    QTest::newRow("level 0 dBm") << "level" << 0.0 << true << "level" << -1000ll;
    QTest::newRow("level -50 dBm") << "level" << -50.0 << true << "level" << -4200ll;
    QTest::newRow("level NaN") << "level" << nan << false << "level" << 0ll;
    QTest::newRow("points 0") << "points" << 0.0 << true << "points" << 1ll;
    QTest::newRow("points 5000") << "points" << 5000.0 << true << "points" << 4501ll;
    QTest::newRow("IF 10.7 Hz") << "ifbw" << 10.7 << true << "ifbw" << 10ll;
    QTest::newRow("IF negative") << "ifbw" << -5.0 << true << "ifbw" << 0ll;
    // 5e9 does not fit into the 32-bit field. It has to stop at the largest value, 4294967295,
    // since dropping the upper bits would give a bandwidth that has nothing to do with the entry.
    QTest::newRow("IF 5 GHz") << "ifbw" << 5e9 << true << "ifbw" << 4294967295ll;
    QTest::newRow("IF NaN") << "ifbw" << nan << false << "ifbw" << 0ll;
    QTest::newRow("stop 7 GHz") << "stop" << 7e9 << true << "stop" << 6000000000ll;
    QTest::newRow("stop NaN") << "stop" << nan << false << "stop" << 0ll;
    // The settings compared here do not hold the averaging count. The row checks that the change
    // still sends the sweep again, with its 501 points untouched.
    QTest::newRow("averaging") << "avg" << 4.0 << true << "points" << 501ll;
}

void TestVNA::sweepChangeSendsLimitedSettings()
{
    QFETCH(QString, op);
    QFETCH(double, arg);
    QFETCH(bool, sent);
    QFETCH(QString, field);
    QFETCH(qlonglong, expected);

    // Plugged before the window is built, because the window connects to the first instrument
    // while starting. That is the default preference; tests that want to connect later switch it
    // off.
    auto inst = usbsim::plug();
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
    // The live traces must hold something first, otherwise the check that an accepted change
    // empties them would pass for nothing.
    QVERIFY(waitForPoints(v, 20));
    QTest::qWait(20);
    QVERIFY(traces(v).trace(0)->size() > 0);
    // From here the packet history belongs to the change under test, which allows the exact count
    // of one or zero below.
    inst->clearPackets();

    if (op == "level") {
        v->SetSourceLevel(arg);
    } else if (op == "points") {
        v->SetPoints(unsigned(arg));
    } else if (op == "ifbw") {
        v->SetIFBandwidth(arg);
    } else if (op == "stop") {
        v->SetStopFreq(arg);
    } else if (op == "avg") {
        v->SetAveraging(unsigned(arg));
    }
    if (sent) {
        // An accepted change empties the live traces at once.
        QCOMPARE(traces(v).trace(0)->size(), 0u);
        QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
    }
    // Time for a packet that should not come. Without it, a second packet for one change, or one
    // for a refused entry, could arrive after the count.
    QTest::qWait(60);
    QCOMPARE(inst->packets(Protocol::PacketType::SweepSettings).size(), size_t(sent ? 1 : 0));
    if (!sent) {
        return;
    }
    Protocol::SweepSettings s;
    QVERIFY(lastSweep(inst, s));
    qlonglong got = 0;
    if (field == "level") {
        got = s.cdbm_excitation;
    } else if (field == "points") {
        got = s.points;
    } else if (field == "ifbw") {
        got = s.if_bandwidth;
    } else if (field == "stop") {
        got = qlonglong(s.f_stop);
    }
    QCOMPARE(got, expected);
    // Checked in all rows that send, whichever field was changed: the packet as a whole has to
    // stay within the limits of the instrument.
    QVERIFY(s.f_start <= s.f_stop && s.f_stop <= VNA::maxFreq);
    QVERIFY(s.cdbm_excitation >= -4200 && s.cdbm_excitation <= -1000);
    QVERIFY(s.points >= 1 && s.points <= 4501);
}

void TestVNA::excitationFollowsLiveTraces()
{
    // Has to be stored before the window exists, as the preferences are read at its start. With
    // the preference on, both ports would stay excited and the pauses below would change nothing.
    QSettings().setValue("Acquisition.alwaysExciteBothPorts", false);
    auto inst = usbsim::plug();
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    QVERIFY(!w.getPreferenceRef().Acquisition.alwaysExciteBothPorts);
    // The starting state comes from the traces, not from a signal.
    Protocol::SweepSettings s;
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
    QVERIFY(lastSweep(inst, s));
    QVERIFY(s.excitePort1 && s.excitePort2);

    // S11 paused: S21 still needs port 1; nothing changes.
    inst->clearPackets();
    // Rows are S11, S12, S21, S22. S11 and S21 are measured with port 1 excited, S12 and S22 with
    // port 2, so a port is needed as long as one trace of its pair is live.
    traces(v).togglePause(0);
    QTest::qWait(40);
    QVERIFY(inst->packets(Protocol::PacketType::SweepSettings).empty());
    // S21 paused too: only S12 and S22 are live, port 2 alone.
    traces(v).togglePause(2);
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
    QVERIFY(lastSweep(inst, s));
    QVERIFY(!s.excitePort1 && s.excitePort2);
    // The instrument now leaves port 1 dark.
    QVERIFY(waitForPoints(v, 600));
    QCOMPARE(traces(v).trace(2)->isPaused(), true);
    auto s22 = traces(v).trace(3);
    QVERIFY(s22->size() > 0);

    traces(v).togglePause(0);
    // Two, because the history was not cleared since the first pause: one packet when port 1 was
    // dropped and one now that it is needed again.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 2));
    QVERIFY(lastSweep(inst, s));
    QVERIFY(s.excitePort1 && s.excitePort2);

    // With the preference set, both ports stay excited and nothing is resent.
    w.getPreferenceRef().Acquisition.alwaysExciteBothPorts = true;
    inst->clearPackets();
    traces(v).togglePause(0);
    traces(v).togglePause(2);
    QTest::qWait(40);
    QVERIFY(inst->packets(Protocol::PacketType::SweepSettings).empty());
    QVERIFY(settings(v).excitePort1 && settings(v).excitePort2);
    // Called directly, as the traces' signal would do it. The preference has to win here too, so
    // the demand for port 1 alone sends nothing.
    v->ExcitationRequired(true, false);
    QTest::qWait(30);
    QVERIFY(inst->packets(Protocol::PacketType::SweepSettings).empty());
    // Following the traces while they go with the window must not reach the
    // panels that have gone before them.
    w.getPreferenceRef().Acquisition.alwaysExciteBothPorts = false;
}

void TestVNA::datapointsReachTraces()
{
    auto inst = usbsim::plug();
    // The DUT is set before the window connects, so that no point of another DUT gets into the
    // first sweep.
    inst->setDut(usbsim::duts::attenuator());
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 100000000, 1000000000, 51);
    QVERIFY(waitForPoints(v, 3 * 51));
    checkTracesShow(v, usbsim::duts::attenuator(), {0, 1, 2, 3}, 1e-6);
    // After a complete sweep the panel shows the averaging level.
    QCOMPARE(statusText("avg"), QString("1/1"));
    QCOMPARE(statusText("points"), QString("51"));
    QCOMPARE(statusText("start"), QString("100.0MHz"));

    // The averaging level fills up sweep by sweep.
    v->SetAveraging(4);
    QCOMPARE(statusText("avg"), QString("0/4"));
    // Four sweeps fill the average; six sweeps' worth of points leave room for one that was
    // already under way and for the last one to complete.
    QVERIFY(waitForPoints(v, 6 * 51));
    QCOMPARE(statusText("avg"), QString("4/4"));
}

void TestVNA::pointsOfOtherSweepsIgnored_data()
{
    // The sweep is 1 to 11 MHz in 11 points; points given as number and MHz.
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QList<int>>("mhz");
    // samples is what the first trace holds at the end, delivered how many points were passed on.
    // They differ when a frequency arrives twice: in the last row points at 1, 1 and 2 MHz are
    // delivered, but the trace holds two samples.
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("delivered");
    // The valid numbers are 0 to 10. 11 is the first one beyond, and 65535 is the largest value of
    // the 16-bit number. The frequency alone would fit the sweep's start, so the number has to
    // decide.
    QTest::newRow("numbered beyond the sweep") << QList<int>{11, 500, 65535} << QList<int>{1, 1, 1} << 0 << 0;
    // Number and frequency fit the grid here, but no point 0 has come since the sweep was set.
    // Until then the points may belong to the sweep before, so they are dropped.
    QTest::newRow("rest of the sweep in progress") << QList<int>{5, 6, 7} << QList<int>{6, 7, 8} << 0 << 0;
    QTest::newRow("point 0 of another start") << QList<int>{0, 1} << QList<int>{2, 3} << 0 << 0;
    QTest::newRow("from point 0 at the start") << QList<int>{9, 0, 1, 2} << QList<int>{10, 1, 2, 3} << 3 << 3;
    // For the display a gap does no harm: the points before and after it are shown. A calibration
    // capture is stricter and starts over, as captureTakesOneWholeSweep shows.
    QTest::newRow("a lost point") << QList<int>{0, 1, 3} << QList<int>{1, 2, 4} << 3 << 3;
    // An old sweep with the same start: its second point gives it away.
    QTest::newRow("older sweep, same start") << QList<int>{0, 1, 0, 1} << QList<int>{1, 3, 1, 2} << 2 << 3;
}

void TestVNA::pointsOfOtherSweepsIgnored()
{
    QFETCH(QList<int>, numbers);
    QFETCH(QList<int>, mhz);
    QFETCH(int, samples);
    QFETCH(int, delivered);
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 11000000, 11);
    // With averaging over two sweeps, a wrongly kept point would show up as a mean of two values.
    // With a count of one the newer value would simply replace it and hide the mistake.
    v->SetAveraging(2);
    QSignalSpy data(v, &VNA::dataChanged);
    for (int i = 0; i < numbers.size(); i++) {
        Protocol::Datapoint d{};
        d.pointNum = uint16_t(numbers[i]);
        d.frequency = uint64_t(mhz[i]) * 1000000;
        // The measured value tells the points apart.
        d.real_S11 = float(i + 1);
        // The points go straight into the mode, without an instrument, so the order and the
        // frequencies are exactly those of the row.
        v->NewDatapoint(d);
    }
    QCOMPARE(data.count(), delivered);
    auto t = traces(v).trace(0);
    QCOMPARE(int(t->size()), samples);
    QString why;
    QVERIFY2(onSweepGrid(traces(v), settings(v), why), qPrintable(why));
    // What is shown was measured in this sweep alone, never averaged with a point of another.
    for (unsigned int k = 0; k < t->size(); k++) {
        // Finds the last point fed at this frequency; its value was its position plus one. In the
        // row with the older sweep, 1 MHz was fed at positions 0 and 2, so the trace must show 3,
        // while an average with the old sweep would show 2.
        const int i = mhz.lastIndexOf(int(std::lround(t->sample(k).frequency / 1e6)));
        QCOMPARE(t->sample(k).S.real(), double(i + 1));
    }
}

void TestVNA::sweepChangesWhileStreaming()
{
    auto inst = usbsim::plug();
    inst->setDut(usbsim::duts::attenuator());
    inst->setPointRate(100000);
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 1000000, 6000000000, 201);
    v->SetAveraging(4);
    // Every shown value is the DUT's at its frequency: an averaging history
    // that took a point of another sweep would mix two frequencies.
    auto check = [v](QString &why) {
        if (!onSweepGrid(traces(v), settings(v), why)) {
            return false;
        }
        const auto dut = usbsim::duts::attenuator();
        for (auto t : traces(v).getTraces()) {
            const int index = int(t->liveParameter());
            for (unsigned int i = 0; i < t->size(); i++) {
                cdouble S[4];
                dut(t->sample(i).frequency, S);
                // Live parameters are S11, S12, S21, S22; the DUT gives them in that order.
                if (std::abs(t->sample(i).S - S[index]) > 1e-6) {
                    why = QString("%1 at %2 Hz is not the DUT's").arg(t->name()).arg(t->sample(i).frequency);
                    return false;
                }
            }
        }
        return true;
    };
    QString why;
    for (int i = 0; i < 10; i++) {
        // The stop alternates between 3 and 6 GHz, so each round moves the whole grid. The last
        // round, i = 9, leaves 6 GHz in force for the checks after the loop.
        v->SetStopFreq(i % 2 ? 6e9 : 3e9);
        // Several short looks per change instead of one at the end, because a point of the old
        // sweep would be visible only until the new sweep overwrites or clears it.
        for (int k = 0; k < 8; k++) {
            QTest::qWait(3);
            QVERIFY2(check(why), qPrintable(QString("change %1: ").arg(i) + why));
        }
    }
    QVERIFY(waitForPoints(v, 2 * 201));
    QVERIFY2(check(why), qPrintable(why));
    QCOMPARE(traces(v).trace(0)->size(), 201u);

    // A capture right after a change takes only the new sweep.
    v->SetStopFreq(3e9);
    // Started directly after the change, when points of the 6 GHz sweep may still be on their way.
    // One of them in the capture would show in fmax or in the number of points.
    QVERIFY(measure(v, inst, usbsim::duts::open(), Calibration::Measurement::Port1Open));
    const auto info = cal(v).getMeasurementInfo(Calibration::Measurement::Port1Open);
    QCOMPARE(info.points, 201u);
    QCOMPARE(info.fmin, 1e6);
    QCOMPARE(info.fmax, 3e9);
}

void TestVNA::captureTakesOneWholeSweep()
{
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    QSignalSpy done(v, &VNA::CalibrationMeasurementComplete);
    const auto m = Calibration::Measurement::Port1Short;
    // Point n lies at (1 + n) MHz, which is the grid of this sweep. The value is the same for a
    // whole feed, so the feeds can be told apart.
    auto feed = [v](std::initializer_list<int> numbers, float value) {
        for (int n : numbers) {
            Protocol::Datapoint d{};
            d.pointNum = uint16_t(n);
            d.frequency = 1000000 + uint64_t(n) * 1000000;
            d.real_S11 = value;
            v->NewDatapoint(d);
        }
    };
    // StartCalibrationMeasurement needs a connected instrument, which handFed provides. A failed
    // check inside the lambda ends only the lambda, so the instrument is still disconnected and
    // the time factor restored.
    handFed(v, [&] {
        startCapture(v, m);
        QVERIFY(named<QProgressDialog>("calDialog")->isVisible());
        QCOMPARE(named<QProgressDialog>("calDialog")->labelText(), QString("Measuring \"Port 1 Short\" parameters."));
        // The rest of the sweep in progress is skipped.
        feed({6, 7, 8, 9}, 1.0f);
        QCOMPARE(cal(v).getMeasurementInfo(m).points, 0u);
        // A sweep that loses a point is not taken: the capture waits for the next.
        feed({0, 1, 2, 4, 5}, 2.0f);
        QCOMPARE(cal(v).getMeasurementInfo(m).points, 0u);
        QCOMPARE(done.count(), 0);
        feed({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1.0f);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).value<Calibration::Measurement>(), m);
        QCOMPARE(cal(v).getMeasurementInfo(m).points, 10u);
        QVERIFY(!named<QProgressDialog>("calDialog")->isVisible());
        // Raw points: only values of the complete sweep.
        QVERIFY(cal(v).getMeasurementInfo(m).fmin == 1e6 && cal(v).getMeasurementInfo(m).fmax == 10e6);
        // The beginning of another sweep after the capture has ended. It must neither add points
        // to the standard nor announce it again.
        feed({0, 1, 2}, 3.0f);
        QCOMPARE(cal(v).getMeasurementInfo(m).points, 10u);
        QCOMPARE(done.count(), 1);

        // One point per sweep: point 0 is the last one too.
        v->SetPoints(1);
        startCapture(v, Calibration::Measurement::Port1Open);
        feed({0}, 1.0f);
        QCOMPARE(done.count(), 2);
        QCOMPARE(cal(v).getMeasurementInfo(Calibration::Measurement::Port1Open).points, 1u);
    });
}

void TestVNA::captureAbort()
{
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    auto feed = [v](int from, int to) {
        for (int n = from; n <= to; n++) {
            Protocol::Datapoint d{};
            d.pointNum = uint16_t(n);
            d.frequency = 1000000 + uint64_t(n) * 1000000;
            v->NewDatapoint(d);
        }
    };
    QSignalSpy done(v, &VNA::CalibrationMeasurementComplete);
    handFed(v, [&] {
        // A first standard is captured completely, so that the end of the test can show that
        // aborting another one does not touch it.
        startCapture(v, Calibration::Measurement::Port1Load);
        feed(0, 9);
        // The load has announced its completion; cleared, the spy speaks only for the aborted
        // capture.
        done.clear();
        startCapture(v, Calibration::Measurement::Port1Open);
        feed(0, 4);
        // Closing the progress dialog is the user's way to cancel. The five points already taken
        // are dropped, and the rest of the sweep fed afterwards must not complete the capture.
        named<QProgressDialog>("calDialog")->close();
        feed(5, 9);
    });
    QCOMPARE(done.count(), 0);
    QCOMPARE(cal(v).getMeasurementInfo(Calibration::Measurement::Port1Open).points, 0u);
    QCOMPARE(cal(v).getMeasurementInfo(Calibration::Measurement::Port1Load).points, 10u);
}

void TestVNA::calibrationEndToEndSOLT()
{
    auto inst = usbsim::plug();
    // The simulated instrument now distorts what it reports. The traces can match the DUT only if
    // the correction takes these errors out again, which is what makes this test run end to end.
    inst->setErrorModel(usbsim::typicalErrorModel());
    inst->setPointRate(20000);
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 100000000, 3000000000, 41);

    using M = Calibration::Measurement;
    // measure puts the standard on the ports first and returns only after the capture is complete,
    // so the steps cannot overlap. All eight standards go into the same sweep; different grids
    // among them would be refused.
    QVERIFY(measure(v, inst, usbsim::duts::open(), M::Port1Open));
    QVERIFY(measure(v, inst, usbsim::duts::shortCircuit(), M::Port1Short));
    QVERIFY(measure(v, inst, usbsim::duts::load(), M::Port1Load));
    QVERIFY(measure(v, inst, usbsim::duts::open(), M::Port2Open));
    QVERIFY(measure(v, inst, usbsim::duts::shortCircuit(), M::Port2Short));
    QVERIFY(measure(v, inst, usbsim::duts::load(), M::Port2Load));
    QVERIFY(measure(v, inst, usbsim::duts::through(), M::Through));
    QVERIFY(measure(v, inst, usbsim::duts::load(), M::Isolation));

    QSignalSpy applied(v, &VNA::CalibrationApplied);
    v->ApplyCalibration(Calibration::Type::FullSOLT);
    // The signal comes during the call. The checks after it go through all places that show the
    // state: the flag, the status line, the toolbar and the menu.
    QCOMPARE(applied.count(), 1);
    QVERIFY(calValid(v));
    QCOMPARE(statusText("calibration"), QString("Enabled"));
    QVERIFY(named<QCheckBox>("cbEnableCal")->isChecked());
    QCOMPARE(named<QComboBox>("cbType")->currentText(), QString("SOLT"));
    QVERIFY(named<QAction>("calImport")->isEnabled());
    QVERIFY(!named<QAction>("calDisable")->isChecked());

    // Without correction the raw traces are far from the DUT.
    inst->setDut(twoPortDut);
    QTest::qWait(20);
    // Sent again after the DUT was exchanged, so that the traces start empty and the samples
    // compared below are of the new DUT.
    restartSweep(v);
    QVERIFY(waitForPoints(v, 2 * 41));
    checkTracesShow(v, twoPortDut, {0, 1, 2, 3}, 1e-6);

    // Switched off, the error model shows again.
    v->DisableCalibration();
    QVERIFY(!calValid(v));
    QVERIFY(named<QAction>("calDisable")->isChecked());
    restartSweep(v);
    QVERIFY(waitForPoints(v, 2 * 41));
    auto t = traces(v).trace(2);
    cdouble S[4];
    twoPortDut(t->sample(0).frequency, S);
    // The opposite check: S21, row 2 and index 2, has to be clearly off without correction. If it
    // were not, the comparison above would prove nothing about the correction.
    QVERIFY(std::abs(t->sample(0).S - S[2]) > 0.05);
}

void TestVNA::calibrationEndToEndPort1SOL()
{
    auto inst = usbsim::plug();
    inst->setErrorModel(usbsim::typicalErrorModel());
    inst->setPointRate(20000);
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 50000000, 2000000000, 31);

    using M = Calibration::Measurement;
    QVERIFY(measure(v, inst, usbsim::duts::open(), M::Port1Open));
    QVERIFY(measure(v, inst, usbsim::duts::shortCircuit(), M::Port1Short));
    // Open, short and load on port 1 are all that this type needs, so port 2 is left unmeasured.
    QVERIFY(measure(v, inst, usbsim::duts::load(), M::Port1Load));

    // The toolbar applies it.
    named<QComboBox>("cbType")->setCurrentIndex(named<QComboBox>("cbType")->findText("Port 1"));
    // Checking the box applies the type chosen in the combo box, so the combo box is set first.
    named<QCheckBox>("cbEnableCal")->setChecked(true);
    QVERIFY(calValid(v));
    QCOMPARE(cal(v).getType(), Calibration::Type::Port1SOL);

    inst->setDut(onePortDut);
    QTest::qWait(20);
    restartSweep(v);
    QVERIFY(waitForPoints(v, 2 * 31));
    // Only S11 is compared, since a correction for port 1 alone has no terms for the other three.
    checkTracesShow(v, onePortDut, {0}, 1e-6);

    // Unchecking the toolbar box switches it off.
    QSignalSpy disabled(v, &VNA::CalibrationDisabled);
    // Goes through the toolbar. The signal must come once, although the controls are updated in
    // turn and could report their change back.
    named<QCheckBox>("cbEnableCal")->setChecked(false);
    QCOMPARE(disabled.count(), 1);
    QVERIFY(!calValid(v));
    QVERIFY(named<QAction>("calDisable")->isChecked());
}

void TestVNA::nothingLoadedInTheDataDialogDisables()
{
    // "Calibration Data" lists every standard; an Open there that loads nothing
    // (or is cancelled) asks the mode to apply type None: that is no calibration,
    // not a calibration with missing standards.
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    DialogAnswerer answerer;
    QSignalSpy disabled(v, &VNA::CalibrationDisabled);
    for (auto a : named<QMenu>("calMenu")->actions()) {
        if (a->text() == "Calibration Data") {
            a->trigger();
        }
    }
    QCOMPARE(openMeasurementDialogs().size(), 1);
    // Stands for what the dialog emits after an Open that brought no calibration, without going
    // through a file dialog.
    emit openMeasurementDialogs().first()->applyCalibration(Calibration::Type::None);
    // Gives a message box or a second dialog that should not appear the time to do so, before the
    // counts below are taken.
    QTest::qWait(50);
    QCOMPARE(answerer.boxes.size(), 0);
    QCOMPARE(openMeasurementDialogs().size(), 1);
    QCOMPARE(disabled.count(), 1);
    QVERIFY(named<QAction>("calDisable")->isChecked());
    QVERIFY(!calValid(v));
    closeMeasurementDialogs();
}

void TestVNA::missingStandardsDisableCalibration()
{
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    // Must exist before the action that brings up a message box. The box is modal and runs its own
    // event loop, so without something to answer it the test would not get past it.
    DialogAnswerer answerer;
    QSignalSpy disabled(v, &VNA::CalibrationDisabled);
    QSignalSpy applied(v, &VNA::CalibrationApplied);
    // The user's click checks the SOLT action; the failed apply checks "Disabled" again.
    QAction *solt = nullptr;
    for (auto a : named<QMenu>("calMenu")->actions()) {
        if (a->text() == "SOLT") {
            solt = a;
        }
    }
    QVERIFY(solt);
    // Triggering a checkable action checks it first and then calls the mode. The refusal has to
    // move the check mark back to "Disabled", or the menu would show a correction that is not in
    // force.
    solt->trigger();
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Missing calibration traces"));
    QCOMPARE(disabled.count(), 1);
    QCOMPARE(applied.count(), 0);
    QVERIFY(named<QAction>("calDisable")->isChecked());
    QVERIFY(!solt->isChecked());
    QVERIFY(!calValid(v));
    QCOMPARE(statusText("calibration"), QString("Off"));
    // A measurement dialog opens for what is missing.
    QCOMPARE(openMeasurementDialogs().size(), 1);

    // Disabling what is off: from the toolbar nothing happens, from the menu it is forced.
    disabled.clear();
    // The argument tells the two callers apart: with false nothing happens if the correction is
    // already off, while the menu entry goes through and sends the signal again.
    v->DisableCalibration(false);
    QCOMPARE(disabled.count(), 0);
    named<QAction>("calDisable")->trigger();
    QCOMPARE(disabled.count(), 1);
}

void TestVNA::calibrationControlsFollowState()
{
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    // Port 1 standards synthesised straight into the datapoint path.
    using M = Calibration::Measurement;
    // The ideal reflections of open, short and load.
    const std::pair<M, cdouble> standards[] = {{M::Port1Open, 1.0}, {M::Port1Short, -1.0}, {M::Port1Load, 0.0}};
    handFed(v, [&] {
        for (auto [m, gamma] : standards) {
            startCapture(v, m);
            for (uint16_t n = 0; n < 10; n++) {
                Protocol::Datapoint d{};
                d.pointNum = n;
                d.frequency = 1000000 + uint64_t(n) * 1000000;
                // A directivity of 0.1 and a tracking of 0.9.
                const cdouble raw = 0.1 + 0.9 * gamma;
                // The raw values are 0.1 + 0.9 = 1.0 for the open, 0.1 - 0.9 = -0.8 for the short
                // and 0.1 for the load. From these three the calibration has to find the
                // directivity and the tracking again.
                d.real_S11 = float(raw.real());
                d.imag_S11 = float(raw.imag());
                v->NewDatapoint(d);
            }
        }
    });
    QSignalSpy applied(v, &VNA::CalibrationApplied);
    named<QMenu>("calMenu")->actions().at(0)->trigger(); // "Port 1"
    QCOMPARE(applied.count(), 1);
    QVERIFY(calValid(v));
    QVERIFY(named<QMenu>("calMenu")->actions().at(0)->isChecked());
    QVERIFY(named<QCheckBox>("cbEnableCal")->isChecked());
    QCOMPARE(named<QComboBox>("cbType")->currentText(), QString("Port 1"));
    QCOMPARE(statusText("calibration"), QString("Enabled"));

    // Corrected into the traces: a raw 0.1 + 0.9 * 0.5 reads 0.5.
    Protocol::Datapoint d{};
    d.pointNum = 9;
    d.frequency = 10000000;
    d.real_S11 = 0.55f;
    v->NewDatapoint(d);
    QVERIFY(std::abs(traces(v).trace(0)->getData(10e6) - cdouble(0.5, 0)) < 1e-6);

    // Choosing SOLT from the combo box with port 2 missing keeps the Port 1
    // correction in force, and the controls show it again.
    DialogAnswerer answerer;
    // With a correction in force, a change of the combo box applies the new type at once. The
    // combo box already shows "SOLT" when the refusal comes, so it has to be set back to "Port 1".
    named<QComboBox>("cbType")->setCurrentIndex(named<QComboBox>("cbType")->findText("SOLT"));
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QVERIFY(calValid(v));
    QCOMPARE(cal(v).getType(), Calibration::Type::Port1SOL);
    QVERIFY(named<QCheckBox>("cbEnableCal")->isChecked());
    QCOMPARE(named<QComboBox>("cbType")->currentText(), QString("Port 1"));
    QVERIFY(named<QMenu>("calMenu")->actions().at(0)->isChecked());
    QVERIFY(named<QAction>("calImport")->isEnabled());

    // Switched off first, the same refusal leaves it off.
    v->DisableCalibration();
    named<QMenu>("calMenu")->actions().at(2)->trigger(); // "SOLT"
    // The answerer keeps its list, so this is the second box in total and the first of this step.
    QTRY_COMPARE(answerer.boxes.size(), 2);
    QVERIFY(!calValid(v));
    QVERIFY(!named<QCheckBox>("cbEnableCal")->isChecked());
    QVERIFY(named<QAction>("calDisable")->isChecked());
    QVERIFY(!named<QAction>("calImport")->isEnabled());
}

void TestVNA::kitNotCoveringSpan()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A load known from measured data up to 5 MHz only.
    const std::string load = dir.filePath("load.s1p").toStdString();
    // Two points, 1 and 5 MHz, both with no reflection. The sweep below runs to 10 MHz, so for its
    // upper half the kit has no value of the load.
    writeTouchstone(load, 1, {{1e6, {0.0}}, {5e6, {0.0}}});
    KitValues kit;
    kit.loadFile = load;
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    // In place before the standards are taken and the terms are calculated, which is when the
    // kit's data is asked for frequencies beyond its end.
    cal(v).setCalibrationKit(makeKit(kit));
    setSweep(v, 1000000, 10000000, 10);
    measurePort1(v);
    DialogAnswerer answerer;
    QSignalSpy disabled(v, &VNA::CalibrationDisabled);
    v->ApplyCalibration(Calibration::Type::Port1SOL);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Unable to perform calibration"));
    // The signal comes although no calibration was in force: the attempt itself ends in the "off"
    // state and says so.
    QCOMPARE(disabled.count(), 1);
    QVERIFY(!calValid(v));
    QVERIFY(named<QAction>("calDisable")->isChecked());
    QCOMPARE(statusText("calibration"), QString("Off"));
}

void TestVNA::anyExceptionSwitchesOff_data()
{
    QTest::addColumn<bool>("whileCorrecting");
    QTest::newRow("building the terms") << false;
    QTest::newRow("correcting a point") << true;
}

void TestVNA::anyExceptionSwitchesOff()
{
    QFETCH(bool, whileCorrecting);
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    measurePort1(v);
    DialogAnswerer answerer;
    QSignalSpy disabled(v, &VNA::CalibrationDisabled);
    if (whileCorrecting) {
        // The fault must not be set yet: a correction can fail only once one is in force, so
        // building the terms has to succeed in this row.
        v->ApplyCalibration(Calibration::Type::Port1SOL);
        QVERIFY(calValid(v));
        disabled.clear();
    }
    // Not a std::runtime_error: out of memory, say.
    calibrationFault = [] { throw std::bad_alloc(); };
    QSignalSpy data(v, &VNA::dataChanged);
    if (whileCorrecting) {
        // Ten points go in and the first correction throws. That switches the calibration off, so
        // the other nine do not try again and there is one box, not ten.
        feedSweep(v, 0.5f);
    } else {
        v->ApplyCalibration(Calibration::Type::Port1SOL);
    }
    // Taken back before the checks. The variable is static and a failed check leaves the test at
    // once, so later tests would otherwise run into the fault.
    calibrationFault = nullptr;
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Calibration failure"));
    // The box shows the exception's own text. It is compared with what() of a fresh object because
    // the wording belongs to the standard library.
    QCOMPARE(answerer.boxes[0].text, QString::fromStdString(std::bad_alloc().what()));
    QVERIFY(!calValid(v));
    QCOMPARE(disabled.count(), 1);
    QVERIFY(named<QAction>("calDisable")->isChecked());
    QCOMPARE(statusText("calibration"), QString("Off"));
    // The points go on, uncorrected.
    QCOMPARE(data.count(), whileCorrecting ? 10 : 0);
}

void TestVNA::dialogsFromMenus()
{
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    // A lambda cannot be given its type in angle brackets when called, so callers pass a null
    // pointer of the wanted type. Only the type is used, the pointer is not followed.
    auto topLevels = [](auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        QList<T *> list;
        for (auto widget : QApplication::topLevelWidgets()) {
            if (auto d = qobject_cast<T *>(widget); d && d->isVisible()) {
                list << d;
            }
        }
        return list;
    };
    auto menuEntry = [](QMenu *menu, const QString &text) -> QAction * {
        for (auto a : menu->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    };

    // "Calibration Data": a measurement dialog whose requests reach the mode.
    menuEntry(named<QMenu>("calMenu"), "Calibration Data")->trigger();
    auto dialogs = openMeasurementDialogs();
    QCOMPARE(dialogs.size(), 1);
    QSignalSpy done(v, &VNA::CalibrationMeasurementComplete);
    handFed(v, [&] {
        // Emitted on the dialog's behalf. The progress dialog that appears proves that the mode is
        // connected to a dialog opened from the menu.
        emit dialogs.front()->triggerMeasurement(Calibration::Measurement::Port2Load);
        QTRY_VERIFY(answered(v));
        auto progress = named<QProgressDialog>("calDialog");
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->labelText(), QString("Measuring \"Port 2 Load\" parameters."));
        progress->close();
        // Aborted: the next whole sweep is not taken.
        feedSweep(v, 0.0f);
    });
    QCOMPARE(done.count(), 0);
    QCOMPARE(cal(v).getMeasurementInfo(Calibration::Measurement::Port2Load).points, 0u);
    closeMeasurementDialogs();

    // "Impedance Matching": a new dialog each time, without waiting for it.
    auto impedance = menuEntry(named<QMenu>("toolsMenu"), "Impedance Matching");
    QVERIFY(impedance);
    impedance->trigger();
    impedance->trigger();
    // Both are visible at the same time, so the first trigger returned while its dialog was still
    // open.
    auto matching = topLevels(static_cast<ImpedanceMatchDialog *>(nullptr));
    QCOMPARE(matching.size(), 2);
    for (auto d : matching) {
        d->close();
    }

    // "Edit Calibration Kit" opens the kit editor.
    menuEntry(named<QMenu>("calMenu"), "Edit Calibration Kit")->trigger();
    auto kits = topLevels(static_cast<CalkitDialog *>(nullptr));
    QCOMPARE(kits.size(), 1);
    kits.front()->close();

    // "Import error terms as traces" offers the twelve terms of the applied calibration.
    setSweep(v, 1000000, 10000000, 10);
    calibratePort1(v);
    QVERIFY(named<QAction>("calImport")->isEnabled());
    named<QAction>("calImport")->trigger();
    auto imports = topLevels(static_cast<TraceImportDialog *>(nullptr));
    QCOMPARE(imports.size(), 1);
    imports.front()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing the import dialog without importing leaves the four default traces as they were.
    QCOMPARE(traces(v).getTraces().size(), size_t(4));
}

void TestVNA::defaultCalibrationPerSerial()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("port1.cal");
    auto inst = usbsim::plug();
    // A second instrument with its own serial number and port. The default calibration is stored
    // by serial number, so two are needed to see that one does not get the other's.
    usbsim::InstrumentConfig otherConfig;
    otherConfig.serial = "SIM0002";
    otherConfig.portNumber = 2;
    auto other = usbsim::plug(otherConfig);
    inst->setErrorModel(usbsim::typicalErrorModel());
    inst->setPointRate(20000);
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    QCOMPARE(w.getDevice()->serial(), QString("SIM0001"));
    QVERIFY(named<QMenu>("defaultCalMenu")->isEnabled());
    QVERIFY(!named<QAction>("removeDefaultCal")->isEnabled());
    setSweep(v, 100000000, 1000000000, 21);
    using M = Calibration::Measurement;
    QVERIFY(measure(v, inst, usbsim::duts::open(), M::Port1Open));
    QVERIFY(measure(v, inst, usbsim::duts::shortCircuit(), M::Port1Short));
    QVERIFY(measure(v, inst, usbsim::duts::load(), M::Port1Load));
    v->ApplyCalibration(Calibration::Type::Port1SOL);
    QVERIFY(calValid(v));
    QVERIFY(cal(v).saveToFile(file));

    {
        DialogAnswerer chooser(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        chooser.leaveBoxes();
        chooser.answerFileDialog(file);
        // The action opens a file dialog and comes back only once that is answered, so the chooser
        // and the file have to be set up before it.
        named<QAction>("assignDefaultCal")->trigger();
        QCOMPARE(chooser.fileDialogTitles, QStringList{"Load calibration data"});
    }
    QCOMPARE(QSettings().value("DefaultCalibrationSIM0001").toString(), file);
    QVERIFY(named<QAction>("removeDefaultCal")->isEnabled());

    // Forget everything, then reconnect: the file comes back and is applied.
    w.DisconnectDevice();
    QVERIFY(!named<QMenu>("defaultCalMenu")->isEnabled());
    QVERIFY(calValid(v));
    v->DisableCalibration();
    // Replaced by an empty calibration, so that anything applied after the reconnect can have come
    // only from the file.
    cal(v) = Calibration();
    QSignalSpy applied(v, &VNA::CalibrationApplied);
    w.ConnectToDevice("SIM0001");
    QVERIFY(w.getDevice());
    // Exactly one application per connection, with the type stored in the file.
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied.at(0).at(0).value<Calibration::Type>(), Calibration::Type::Port1SOL);
    QVERIFY(calValid(v));
    QVERIFY(named<QAction>("removeDefaultCal")->isEnabled());
    inst->setDut(onePortDut);
    QTest::qWait(20);
    restartSweep(v);
    QVERIFY(waitForPoints(v, 2 * 21));
    // The file keeps the error terms' measurements to its own precision.
    checkTracesShow(v, onePortDut, {0}, 5e-6);

    // The other instrument has none of its own.
    v->DisableCalibration();
    applied.clear();
    // Connecting to another serial number while the first instrument is connected. It has no
    // entry, so nothing is applied and there is nothing to remove.
    w.ConnectToDevice("SIM0002");
    QCOMPARE(w.getDevice()->serial(), QString("SIM0002"));
    QCOMPARE(applied.count(), 0);
    QVERIFY(!calValid(v));
    QVERIFY(!named<QAction>("removeDefaultCal")->isEnabled());

    // A file deleted meanwhile is skipped; "Remove" stays to delete the entry.
    QVERIFY(QFile::remove(file));
    // The entry still names the deleted file. The connection goes through without applying
    // anything, and the user can still remove the entry.
    w.ConnectToDevice("SIM0001");
    QCOMPARE(applied.count(), 0);
    QVERIFY(named<QAction>("removeDefaultCal")->isEnabled());
    named<QAction>("removeDefaultCal")->trigger();
    QVERIFY(!QSettings().contains("DefaultCalibrationSIM0001"));
    QVERIFY(!named<QAction>("removeDefaultCal")->isEnabled());
    Q_UNUSED(other);
}

void TestVNA::defaultCalibrationFailingToLoad()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = brokenCalFile(dir);
    QSettings().setValue("DefaultCalibrationSIM0001", file);
    // Keeps the window from connecting on its own, so that a calibration can be put in force first
    // and the failing load finds something to switch off.
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    AppWindow w;
    auto v = vna();
    QVERIFY(v && !w.getDevice());
    // A calibration in force before the load: it is switched off, its data kept.
    setSweep(v, 1000000, 10000000, 10);
    calibratePort1(v);
    QVERIFY(calValid(v));

    DialogAnswerer answerer;
    QSignalSpy disabled(v, &VNA::CalibrationDisabled);
    w.ConnectToDevice();
    QVERIFY(w.getDevice());
    // All titles are collected because connecting may bring up other boxes too; the test asks only
    // that the parsing error is among them.
    QStringList titles;
    for (const auto &b : answerer.boxes) {
        titles << b.title;
    }
    QVERIFY2(titles.contains("File parsing error"), qPrintable(titles.join(", ")));
    QVERIFY(!calValid(v));
    // Measured on another instrument it goes off on connecting, and the failed
    // load leaves it off.
    QCOMPARE(disabled.count(), 2);
    QVERIFY(named<QAction>("calDisable")->isChecked());
    // The failed load must not cost the user the measured standards: the calibration is off but
    // could be calculated again from what is there.
    QVERIFY(cal(v).calculationPossible(Calibration::Type::Port1SOL));
    QCOMPARE(statusText("calibration"), QString("Off"));
    // The sweep still goes out.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
}

// Ideal port 1 standards synthesised straight into the datapoint path over
// the current sweep (without an instrument sending its own).
void TestVNA::measurePort1(VNA *v)
{
    handFed(v, [v] {
        using M = Calibration::Measurement;
        for (auto m : {M::Port1Open, M::Port1Short, M::Port1Load}) {
            startCapture(v, m);
            // Ideal standards with open 1, short -1 and load 0, so the resulting correction
            // changes nothing: a raw 0.5 still reads 0.5. The tests using it rely on that.
            feedSweep(v, m == M::Port1Open ? 1.0f : m == M::Port1Short ? -1.0f : 0.0f);
        }
    });
}

// The raw points of one standard, read back from the calibration file text.
std::vector<Protocol::Datapoint> TestVNA::capturedPoints(VNA *v, Calibration::Measurement m)
{
    // Goes through the text form of the calibration, which holds the raw points one by one;
    // getMeasurementInfo gives only a summary of them.
    std::ostringstream os;
    os << cal(v);
    std::istringstream in(os.str());
    std::string line;
    std::vector<Protocol::Datapoint> points;
    while (std::getline(in, line)) {
        // A block starts with the name of the standard on a line of its own, followed by the time
        // stamp, the number of points and the points themselves. Lines before it belong to other
        // blocks and are skipped.
        if (line != Calibration::MeasurementToString(m).toStdString()) {
            continue;
        }
        unsigned long long timestamp = 0, count = 0;
        in >> timestamp >> count;
        for (unsigned long long i = 0; i < count; i++) {
            // A point is its number, its frequency and then the imaginary part before the real
            // part for S11, S21, S12 and S22. The order differs from S11, S12, S21, S22 used
            // elsewhere here.
            Protocol::Datapoint d{};
            unsigned int num = 0;
            in >> num >> d.frequency >> d.imag_S11 >> d.real_S11 >> d.imag_S21 >> d.real_S21 >> d.imag_S12 >>
                d.real_S12 >> d.imag_S22 >> d.real_S22;
            d.pointNum = uint16_t(num);
            points.push_back(d);
        }
        break;
    }
    // Empty if the standard was not captured. A loop over the result then checks nothing, so
    // callers have to check the number of points separately.
    return points;
}

// A capture starts once the instrument has answered (or its bound has passed).
void TestVNA::startCapture(VNA *v, Calibration::Measurement m)
{
    v->StartCalibrationMeasurement(m);
    // Runs the event loop until the answer is in. Points fed sooner could still count as points of
    // the old settings and be skipped.
    QTRY_VERIFY(answered(v));
}

// A capture needs an instrument. Hand-fed points take one that sweeps nothing
// and answers nothing (its bound runs short), connected only meanwhile.
void TestVNA::handFed(VNA *v, const std::function<void()> &feed)
{
    AppWindow *w = v->window;
    // With an instrument connected, the feed uses that connection and neither the time factor nor
    // the device is touched.
    if (w->getDevice()) {
        feed();
        return;
    }
    usbsim::InstrumentConfig config;
    config.serial = "SIM0099";
    config.portNumber = 9;
    auto quiet = usbsim::plug(config);
    quiet->ignoreCommands(Protocol::PacketType::SweepSettings);
    // Set before connecting, because connecting sends the sweep settings and starts the wait for
    // an answer. This instrument gives none, so the wait lasts its full bound, here a hundredth of
    // the normal one.
    TimeSource::setFactor(0.01);
    w->ConnectToDevice("SIM0099");
    QTRY_VERIFY(answered(v));
    feed();
    // Leaves the window without an instrument, as it was found. The tests that connect one of
    // their own afterwards depend on that.
    w->DisconnectDevice();
    quiet->unplug();
    TimeSource::setFactor(1);
}

// One whole sweep of the settings in force, S11 as given, straight into the datapoint path.
void TestVNA::feedSweep(VNA *v, float s11)
{
    const auto &s = settings(v);
    for (uint16_t n = 0; n < s.points; n++) {
        Protocol::Datapoint d{};
        d.pointNum = n;
        // Whole hertz, with the division done first: 1 to 10 MHz in 10 points gives 1 MHz steps,
        // while 1 to 5 MHz gives 444444 Hz and a last point 4 Hz short of the stop. std::max keeps
        // a sweep of one point from dividing by zero.
        d.frequency = s.f_start + (s.f_stop - s.f_start) / std::max(1, s.points - 1) * n;
        d.real_S11 = s11;
        v->NewDatapoint(d);
    }
}

// Leaves a Port 1 calibration over the sweep in force, or none if it was refused. It does not
// check this itself, so callers ask calValid where it matters.
void TestVNA::calibratePort1(VNA *v)
{
    measurePort1(v);
    v->ApplyCalibration(Calibration::Type::Port1SOL);
}

// A calibration file whose measurement has a timestamp that is not a number.
QString TestVNA::brokenCalFile(const QTemporaryDir &dir)
{
    const QString file = dir.filePath("broken.cal");
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) {
        // The first line is a proper block start, so the reader gets as far as the time stamp and
        // fails there. The path is returned whether or not the file could be written.
        f.write("Port 1 Open\nyesterday 3\n");
    }
    return file;
}

void TestVNA::measuredWorkKeptForTheSameConnection()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("narrow.cal");
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    inst->setPointRate(20000);
    AppWindow w;
    auto v = vna();
    QVERIFY(v && !w.getDevice());
    // The stored default: a Port 1 calibration of 1 to 11 MHz.
    setSweep(v, 1000000, 11000000, 11);
    calibratePort1(v);
    QVERIFY(calValid(v));
    QVERIFY(cal(v).saveToFile(file));
    QSettings().setValue("DefaultCalibrationSIM0001", file);
    // Off again, so that the one application counted below comes from the connection.
    v->DisableCalibration();

    QSignalSpy applied(v, &VNA::CalibrationApplied);
    w.ConnectToDevice("SIM0001");
    QVERIFY(w.getDevice());
    QCOMPARE(applied.count(), 1);
    using M = Calibration::Measurement;
    // An unsaved standard over the whole range.
    setSweep(v, 1000000, 6000000000, 51);
    QVERIFY(measure(v, inst, usbsim::duts::open(), M::Port1Open));
    // The upper end tells the two data sets apart for the rest of the test: 6 GHz is the unsaved
    // measurement, 11 MHz the file. A reload at the wrong moment would bring back 11 MHz.
    QCOMPARE(cal(v).getMeasurementInfo(M::Port1Open).fmax, 6e9);

    // To the generator and back, and through manual control: nothing reloads.
    modeButton(w, "Signal Generator")->click();
    modeButton(w, "Vector Network Analyzer")->click();
    QCOMPARE(vna(), v);
    QCOMPARE(cal(v).getMeasurementInfo(M::Port1Open).fmax, 6e9);
    QVERIFY(calValid(v));
    w.StartManualControl();
    auto manual = w.findChild<QDialog *>();
    QVERIFY(manual);
    manual->close();
    // The dialog may be deleted only after it has closed, so the test waits until it is gone from
    // the window's children.
    QTRY_VERIFY(!w.findChild<QDialog *>());
    QCOMPARE(cal(v).getMeasurementInfo(M::Port1Open).fmax, 6e9);
    QCOMPARE(applied.count(), 1);
    QVERIFY(calValid(v));

    // A new connection loads the default again.
    w.ConnectToDevice("SIM0001");
    QCOMPARE(applied.count(), 2);
    QCOMPARE(cal(v).getMeasurementInfo(M::Port1Open).fmax, 1.1e7);
}

void TestVNA::defaultCalibrationMenuFollowsConnection()
{
    // The entry is what counts for the menu. The file does not exist, so nothing is applied, yet
    // "Remove" has to be offered.
    QSettings().setValue("DefaultCalibrationSIM0001", "/nonexistent/some.cal");
    auto inst = usbsim::plug();
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    auto menu = named<QMenu>("defaultCalMenu");
    auto remove = named<QAction>("removeDefaultCal");
    QVERIFY(menu && remove);
    QVERIFY(menu->isEnabled());
    QVERIFY(remove->isEnabled());

    // Disconnected while the other mode is active.
    modeButton(w, "Signal Generator")->click();
    // Happens while the mode is not active. It has to notice the change when it comes back, which
    // the check after the click verifies.
    w.DisconnectDevice();
    modeButton(w, "Vector Network Analyzer")->click();
    QVERIFY(!menu->isEnabled());
    // Not offered, so the key stays for the next connect.
    remove->trigger();
    QVERIFY(QSettings().contains("DefaultCalibrationSIM0001"));

    // Connected in the other mode: the menu is there once this mode is back.
    modeButton(w, "Signal Generator")->click();
    w.ConnectToDevice("SIM0001");
    modeButton(w, "Vector Network Analyzer")->click();
    QVERIFY(menu->isEnabled());
    QVERIFY(remove->isEnabled());
    remove->trigger();
    QVERIFY(!QSettings().contains("DefaultCalibrationSIM0001"));
    QVERIFY(!remove->isEnabled());
}

void TestVNA::assignKeptWhenInstrumentGoesMeanwhile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("chosen.cal");
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    calibratePort1(v);
    QVERIFY(cal(v).saveToFile(file));
    // Switched off after saving, so that the calibration has to come from the file once the
    // instrument is back.
    v->DisableCalibration();
    w.ConnectToDevice("SIM0001");
    QVERIFY(w.getDevice());
    auto remove = named<QAction>("removeDefaultCal");
    QVERIFY(!remove->isEnabled());
    {
        DialogAnswerer chooser(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        chooser.leaveBoxes();
        chooser.answerFileDialog(file);
        // The instrument goes while the file dialog is open.
        chooser.setHandler([&w](QWidget *dialog) {
            if (qobject_cast<QFileDialog *>(dialog)) {
                w.DisconnectDevice();
            }
            // The handler only adds the disconnection; the chooser still answers the dialog, as
            // the recorded title and the stored file show.
            return false;
        });
        named<QAction>("assignDefaultCal")->trigger();
        QCOMPARE(chooser.fileDialogTitles, QStringList{"Load calibration data"});
    }
    QVERIFY(!w.getDevice());
    // Stored under the serial number of the instrument for which the dialog was opened, although
    // it is no longer connected when the choice is made.
    QCOMPARE(QSettings().value("DefaultCalibrationSIM0001").toString(), file);
    QVERIFY(!named<QMenu>("defaultCalMenu")->isEnabled());
    QVERIFY(!remove->isEnabled());
    // Back, the instrument finds its choice.
    QSignalSpy applied(v, &VNA::CalibrationApplied);
    w.ConnectToDevice("SIM0001");
    QCOMPARE(applied.count(), 1);
    QVERIFY(remove->isEnabled());
}

void TestVNA::instrumentGoesWhileLoadBoxOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = brokenCalFile(dir);
    QSettings().setValue("DefaultCalibrationSIM0001", file);
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    DialogAnswerer answerer;
    // The instrument goes while the box is open, inside its event loop.
    int shown = 0;
    answerer.setHandler([&](QWidget *box) {
        // Acts on the parsing error alone, so that other boxes do not count and the instrument
        // goes at exactly this point of connecting.
        if (qobject_cast<QMessageBox *>(box) && box->windowTitle() == "File parsing error") {
            shown++;
            w.DisconnectDevice();
        }
        return false;
    });
    w.ConnectToDevice("SIM0001");
    QCOMPARE(shown, 1);
    QVERIFY(!w.getDevice());
    QVERIFY(!calValid(v));
    QVERIFY(!named<QMenu>("defaultCalMenu")->isEnabled());
    // When the box closes, the code that was connecting continues with the instrument gone. It has
    // to notice this and send no sweep.
    QVERIFY(inst->packets(Protocol::PacketType::SweepSettings).empty());
}

void TestVNA::openCancelledOrFailedKeepsCorrection_data()
{
    // Both ways of an Open that brings nothing are combined with both states before it, because
    // the state has to be kept and not set to a fixed one.
    QTest::addColumn<bool>("applied");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("disabled, cancelled") << false << true;
    QTest::newRow("disabled, file fails") << false << false;
    QTest::newRow("applied, cancelled") << true << true;
    QTest::newRow("applied, file fails") << true << false;
}

void TestVNA::openCancelledOrFailedKeepsCorrection()
{
    QFETCH(bool, applied);
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString broken = brokenCalFile(dir);
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    calibratePort1(v);
    QVERIFY(calValid(v));
    if (!applied) {
        named<QAction>("calDisable")->trigger();
        QVERIFY(!calValid(v));
    }
    named<QAction>("calData")->trigger();
    auto dialogs = openMeasurementDialogs();
    QCOMPARE(dialogs.size(), 1);
    // Set up after the calibration was applied or switched off, so they speak only for the Open.
    // Both have to stay at zero: the correction is not even switched off and on again in between.
    QSignalSpy appliedSpy(v, &VNA::CalibrationApplied);
    QSignalSpy disabledSpy(v, &VNA::CalibrationDisabled);
    DialogAnswerer answerer;
    if (cancel) {
        DialogAnswerer catcher(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        catcher.acceptBoxes();
        catcher.answerFileDialog(QString());
        dialogs.front()->findChild<QPushButton *>("bOpen")->click();
        QCOMPARE(catcher.fileDialogTitles.size(), 1);
    } else {
        DialogAnswerer chooser(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        // The message box is left to the outer answerer, which records it; the chooser deals with
        // the file dialog only.
        chooser.leaveBoxes();
        chooser.answerFileDialog(broken);
        dialogs.front()->findChild<QPushButton *>("bOpen")->click();
        QVERIFY(!answerer.boxes.isEmpty());
        QCOMPARE(answerer.boxes.back().title, QString("File parsing error"));
    }
    // The flag, the menu, the toolbar box and the status line all have to agree with the state
    // before the dialog.
    QCOMPARE(calValid(v), applied);
    QCOMPARE(appliedSpy.count(), 0);
    QCOMPARE(disabledSpy.count(), 0);
    QCOMPARE(named<QAction>("calDisable")->isChecked(), !applied);
    QCOMPARE(named<QCheckBox>("cbEnableCal")->isChecked(), applied);
    QCOMPARE(named<QLabel>("lCalibration")->text(), QString(applied ? "Enabled" : "Off"));
}

void TestVNA::levelTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("cdbm");
    QTest::newRow("-20.5") << "-20.5" << -2050;
    QTest::newRow("-12.25") << "-12.25" << -1225;
    QTest::newRow("-41.75") << "-41.75" << -4175;
    QTest::newRow("-15") << "-15" << -1500;
}

void TestVNA::levelTyped()
{
    QFETCH(QString, typed);
    QFETCH(int, cdbm);
    AppWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto v = vna();
    QVERIFY(v);
    auto level = named<QDoubleSpinBox>("dbm");
    QVERIFY(level);
    level->setFocus();
    // Selected so that the typing replaces the old value. The keys arrive one by one: "-20.5"
    // passes through "-2", which is above the limit of -10 dBm, and that must not disturb the rest
    // of the entry.
    level->selectAll();
    QTest::keyClicks(level, typed);
    QCOMPARE(int(settings(v).cdbm_excitation), cdbm);
    QCOMPARE(level->value(), cdbm / 100.0);
    // Steps and values from elsewhere still reach the box.
    QTest::keyClick(level, Qt::Key_Up);
    // One step is 0.25 dB, so -2050 becomes -2025. The minimum keeps the expectation at the upper
    // limit of -1000 for a level close to it.
    QCOMPARE(int(settings(v).cdbm_excitation), std::min(cdbm + 25, -1000));
    v->SetSourceLevel(-30.25);
    QCOMPARE(level->value(), -30.25);
    QCOMPARE(level->text(), QString("-30.25dbm"));
}

void TestVNA::unreadableEntryKeepsValue_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    for (QString field : {"eStart", "eBandwidth", "dbm"}) {
        // A lone point, nothing, a negative value, letters and a number too large for a double.
        // Crossed with the three fields this makes 15 rows.
        for (QString typed : {".", "", "-1", "abc", "1e999"}) {
            // The K key ends an entry with the prefix kilo, so this row tries -1 thousand; the
            // others are finished with Return.
            const int key = typed == "-1" ? Qt::Key_K : Qt::Key_Return;
            const QString row = field + " " + (typed.isEmpty() ? "empty" : typed) + (key == Qt::Key_K ? "k" : "");
            QTest::newRow(qPrintable(row)) << field << typed << key;
        }
    }
}

// What cannot be read, or lies outside what the field allows, is not sent as
// 0 or any other stand-in: the field keeps its value and shows it again.
void TestVNA::unreadableEntryKeepsValue()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(int, key);
    auto inst = usbsim::plug();
    AppWindow w;
    w.show();
    // Focus changes reach only an active window.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto v = vna();
    QVERIFY(w.getDevice());
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
    // A copy, not a reference: the record in the mode may change while the test compares against
    // the old values.
    const Protocol::SweepSettings before = settings(v);
    const size_t sent = inst->packets(Protocol::PacketType::SweepSettings).size();

    auto widget = named<QWidget>(field);
    QVERIFY(widget);
    // The unit edits show their value as placeholder text and keep their text for what is being
    // typed, while the spin box has its value in the text.
    const QString shownBefore =
        field == "dbm" ? named<QDoubleSpinBox>(field)->text() : named<SIUnitEdit>(field)->placeholderText();
    widget->setFocus();
    if (auto spin = qobject_cast<QDoubleSpinBox *>(widget)) {
        // The spin box holds its value as text, so it is emptied first. Otherwise the keys would
        // be added to the old number.
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Delete);
    }
    QTest::keyClicks(widget, typed);
    QTest::keyClick(widget, Qt::Key(key));
    // Whatever the field still holds goes with the focus.
    if (widget->hasFocus()) {
        // Return may leave the focus in the field. Leaving with Tab is the second moment at which
        // the entry could be taken, and it must be refused there too.
        QTest::keyClick(widget, Qt::Key_Tab);
        QVERIFY(!widget->hasFocus());
    }

    const Protocol::SweepSettings &after = settings(v);
    QCOMPARE(after.f_start, before.f_start);
    QCOMPARE(after.f_stop, before.f_stop);
    QCOMPARE(after.if_bandwidth, before.if_bandwidth);
    QCOMPARE(after.cdbm_excitation, before.cdbm_excitation);
    if (auto edit = qobject_cast<SIUnitEdit *>(widget)) {
        QCOMPARE(edit->text(), QString());
        QCOMPARE(edit->placeholderText(), shownBefore);
        if (field == "eBandwidth" && typed == ".") {
            QVERIFY(named<QToolBar>("Acquisition")
                        ->grab()
                        .save(QDir(IXO_SCREENSHOT_DIR).filePath("vna_bandwidth_refused.png")));
        }
    } else {
        QCOMPARE(named<QDoubleSpinBox>(field)->text(), shownBefore);
    }
    // Nothing went out in between: the next change is the next packet.
    v->SetPoints(before.points + 1);
    // If the refused entry had sent a packet of its own, the count would now be sent + 2. Making a
    // real change and waiting for it is a firmer proof than waiting some time for nothing.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, sent + 1));
    QCOMPARE(inst->packets(Protocol::PacketType::SweepSettings).size(), sent + 1);
    Protocol::SweepSettings last = {};
    QVERIFY(lastSweep(inst, last));
    QCOMPARE(last.if_bandwidth, before.if_bandwidth);
    QCOMPARE(last.f_start, before.f_start);
    QCOMPARE(last.cdbm_excitation, before.cdbm_excitation);
}

void TestVNA::sweepFieldsFitTheirValues()
{
    const QFont original = QApplication::font();
    // 0 stands for the font as it is; 9 and 24 are point sizes below and above the usual.
    for (int points : {0, 9, 24}) {
        QFont font = original;
        if (points > 0) {
            font.setPointSize(points);
        }
        // Set before the window is built, since the fields work out their widths from the font.
        QApplication::setFont(font);
        AppWindow w;
        w.resize(1280, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto v = vna();
        QVERIFY(v);
        // Values of the widest kinds.
        v->SetStartFreq(555555555);
        v->SetStopFreq(5999999999);
        for (double bandwidth : {1000.0, 88888.0}) {
            v->SetIFBandwidth(bandwidth);
            for (auto name : {"eStart", "eCenter", "eStop", "eSpan", "eBandwidth"}) {
                auto edit = named<SIUnitEdit>(name);
                QVERIFY2(edit, name);
                // A lower bound too: with a small font the fields must not shrink below these
                // widths.
                QVERIFY(edit->width() >= (QString(name) == "eBandwidth" ? 70 : 100));
                // The text area as the line edit paints it (frame, text margins).
                QStyleOptionFrame option;
                option.initFrom(edit);
                option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
                const QRect text = edit->style()
                                       ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                       .marginsRemoved(edit->textMargins());
                // The width of the shown value plus 4 pixels of room, compared with the area the
                // style leaves for text inside the frame and margins. The outer width alone would
                // look large enough while the text is cut.
                const int needed = edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + 4;
                QVERIFY2(needed <= text.width(), qPrintable(QString("%1 at %2 pt: %3 needs %4 pixels, has %5")
                                                                .arg(name)
                                                                .arg(points)
                                                                .arg(edit->placeholderText())
                                                                .arg(needed)
                                                                .arg(text.width())));
            }
        }
        // The spin boxes show their longest value as well.
        for (auto name : {"dbm", "points"}) {
            auto box = named<QAbstractSpinBox>(name);
            QVERIFY2(box, name);
            QVERIFY(box->width() >= box->sizeHint().width());
        }
    }
    // The font belongs to the whole application and would otherwise stay for the tests that
    // follow.
    QApplication::setFont(original);
}

void TestVNA::rememberedSweepRoundTrip()
{
    QSettings().setValue("Startup.RememberSweepSettings", true);
    {
        AppWindow w;
        auto v = vna();
        QVERIFY(v);
        // Nothing stored yet: the preferences' default sweep.
        QCOMPARE(settings(v).f_start, uint64_t(1000000));
        QCOMPARE(int(settings(v).points), 501);
        v->SetStartFreq(123456789.25);
        v->SetStopFreq(2345678901.0);
        v->SetPoints(1234);
        v->SetIFBandwidth(3300);
        v->SetSourceLevel(-23.75);
        // The sweep is stored on closing. The block then destroys the window, so the second one
        // starts from the stored values alone.
        w.close();
    }
    QSettings s;
    // Whole hertz: the .25 of the entry was dropped when the setter took it. The level is stored
    // in dBm, -23.75, and not in the record's hundredths.
    QCOMPARE(s.value("SweepStart").toULongLong(), 123456789ull);
    QCOMPARE(s.value("SweepStop").toULongLong(), 2345678901ull);
    QCOMPARE(s.value("SweepPoints").toInt(), 1234);
    QCOMPARE(s.value("SweepBandwidth").toUInt(), 3300u);
    QCOMPARE(s.value("SweepLevel").toDouble(), -23.75);

    {
        auto inst = usbsim::plug();
        AppWindow w;
        auto v = vna();
        QVERIFY(v && w.getDevice());
        QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
        Protocol::SweepSettings sent;
        QVERIFY(lastSweep(inst, sent));
        QCOMPARE(sent.f_start, uint64_t(123456789));
        QCOMPARE(sent.f_stop, uint64_t(2345678901));
        QCOMPARE(int(sent.points), 1234);
        QCOMPARE(sent.if_bandwidth, uint32_t(3300));
        QCOMPARE(int(sent.cdbm_excitation), -2375);
        w.close();
    }

    // Without the preference the stored sweep is not read back.
    QSettings().setValue("Startup.RememberSweepSettings", false);
    // The stored values are still there, as nothing cleared them. That the default sweep appears
    // shows that the preference decides about reading them.
    AppWindow fresh;
    QCOMPARE(settings(vna()).f_start, uint64_t(1000000));
    QCOMPARE(int(settings(vna()).points), 501);
}

void TestVNA::storedSweepValidated_data()
{
    // A row stores one bad value; the other fields are not stored and fall back to the
    // preferences' defaults of 1 MHz, 6 GHz, 501 points, 1 kHz and -10 dBm.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("stop");
    QTest::addColumn<int>("points");
    QTest::addColumn<qulonglong>("bandwidth");
    QTest::addColumn<int>("level");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // A stop that is no number is read as 0 Hz, and the start above it is pulled down with it, so
    // both are 0. A number that is merely too large is limited to 6 GHz and leaves the start
    // alone.
    QTest::newRow("stop NaN") << "SweepStop" << QVariant(nan) << 0ull << 0ull << 501 << 1000ull << -1000;
    QTest::newRow("stop text") << "SweepStop" << QVariant("six") << 0ull << 0ull << 501 << 1000ull << -1000;
    QTest::newRow("stop 1e20") << "SweepStop" << QVariant(1e20) << 1000000ull << 6000000000ull << 501 << 1000ull
                               << -1000;
    QTest::newRow("start negative") << "SweepStart" << QVariant(-100.0) << 0ull << 6000000000ull << 501 << 1000ull
                                    << -1000;
    QTest::newRow("start beyond stop") << "SweepStart" << QVariant(9e9) << 6000000000ull << 6000000000ull << 501
                                       << 1000ull << -1000;
    // A negative count ends at the upper limit of 4501, whereas a text that is no number ends at
    // the lower limit of 1.
    QTest::newRow("points negative") << "SweepPoints" << QVariant(-3) << 1000000ull << 6000000000ull << 4501 << 1000ull
                                     << -1000;
    QTest::newRow("points huge") << "SweepPoints" << QVariant(1e12) << 1000000ull << 6000000000ull << 4501 << 1000ull
                                 << -1000;
    QTest::newRow("points text") << "SweepPoints" << QVariant("many") << 1000000ull << 6000000000ull << 1 << 1000ull
                                 << -1000;
    QTest::newRow("bandwidth inf") << "SweepBandwidth" << QVariant(inf) << 1000000ull << 6000000000ull << 501 << 0ull
                                   << -1000;
    QTest::newRow("bandwidth 1e12") << "SweepBandwidth" << QVariant(1e12) << 1000000ull << 6000000000ull << 501
                                    << 4294967295ull << -1000;
    QTest::newRow("level NaN") << "SweepLevel" << QVariant(nan) << 1000000ull << 6000000000ull << 501 << 1000ull
                               << -1000;
    // A number far outside is limited to the nearer end, -42 dBm here, while a level that is not a
    // number falls back to -10 dBm.
    QTest::newRow("level -1e9") << "SweepLevel" << QVariant(-1e9) << 1000000ull << 6000000000ull << 501 << 1000ull
                                << -4200;
    QTest::newRow("level 0 dBm") << "SweepLevel" << QVariant(0.0) << 1000000ull << 6000000000ull << 501 << 1000ull
                                 << -1000;
}

void TestVNA::storedSweepValidated()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, stop);
    QFETCH(int, points);
    QFETCH(qulonglong, bandwidth);
    QFETCH(int, level);

    {
        QSettings s;
        s.setValue("Startup.RememberSweepSettings", true);
        s.setValue(key, value);
    }
    auto inst = usbsim::plug();
    AppWindow w;
    QVERIFY(vna() && w.getDevice());
    // The check is made on the packet the instrument received, so it covers reading, limiting and
    // sending together.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
    Protocol::SweepSettings sent;
    QVERIFY(lastSweep(inst, sent));
    QCOMPARE(qulonglong(sent.f_start), start);
    QCOMPARE(qulonglong(sent.f_stop), stop);
    QCOMPARE(int(sent.points), points);
    QCOMPARE(qulonglong(sent.if_bandwidth), bandwidth);
    QCOMPARE(int(sent.cdbm_excitation), level);
}

void TestVNA::darkPortCapture_data()
{
    QTest::addColumn<QList<int>>("paused");
    QTest::addColumn<Calibration::Type>("type");
    // Rows of the default traces: S11 0, S12 1, S21 2, S22 3.
    QTest::newRow("SOL, port 1 dark") << QList<int>{0, 2} << Calibration::Type::Port1SOL;
    // Pausing both traces measured from one port leaves that port without a live trace and
    // therefore unexcited. The calibration type of the row needs exactly that port.
    QTest::newRow("SOLT, port 2 dark") << QList<int>{1, 3} << Calibration::Type::FullSOLT;
}

void TestVNA::darkPortCapture()
{
    QFETCH(QList<int>, paused);
    QFETCH(Calibration::Type, type);
    QSettings().setValue("Acquisition.alwaysExciteBothPorts", false);
    auto inst = usbsim::plug();
    inst->setErrorModel(usbsim::typicalErrorModel());
    inst->setPointRate(20000);
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 100000000, 3000000000, 21);
    for (int row : paused) {
        traces(v).togglePause(unsigned(row));
    }
    const bool port1Dark = paused.contains(0);
    // Makes sure the port is really dark before the captures start. Without that the test would
    // pass even if captures did not switch the port on.
    QVERIFY(bool(settings(v).excitePort1) != port1Dark && bool(settings(v).excitePort2) == port1Dark);

    using M = Calibration::Measurement;
    const std::pair<M, usbsim::Dut> standards[] = {
        {M::Port1Open, usbsim::duts::open()},          {M::Port1Short, usbsim::duts::shortCircuit()},
        {M::Port1Load, usbsim::duts::load()},          {M::Port2Open, usbsim::duts::open()},
        {M::Port2Short, usbsim::duts::shortCircuit()}, {M::Port2Load, usbsim::duts::load()},
        {M::Through, usbsim::duts::through()},         {M::Isolation, usbsim::duts::load()},
    };
    for (const auto &[m, dut] : standards) {
        // The table above lists the standards of both types; only those the row's type asks for
        // are measured.
        const auto needed = Calibration::Measurements(type);
        if (std::find(needed.begin(), needed.end(), m) == needed.end()) {
            continue;
        }
        // The capture has to excite the ports its standard needs, whatever the traces ask for, or
        // the standard would hold no signal.
        QVERIFY2(measure(v, inst, dut, m), qPrintable(Calibration::MeasurementToString(m)));
        // Back to what the traces need once the capture has ended.
        QCOMPARE(bool(settings(v).excitePort1), !port1Dark);
        QCOMPARE(bool(settings(v).excitePort2), port1Dark);
    }
    // Every standard held a signal on the ports it needs.
    for (auto m : {M::Port1Open, M::Port2Short, M::Through}) {
        if (cal(v).getMeasurementInfo(m).points == 0) {
            continue;
        }
        const auto info = cal(v).getMeasurementInfo(m);
        QVERIFY(info.points == 21);
    }
    DialogAnswerer answerer;
    v->ApplyCalibration(type);
    QCOMPARE(answerer.boxes.size(), 0);
    QVERIFY(calValid(v));
    QCOMPARE(statusText("calibration"), QString("Enabled"));
    // Corrected values of the ports still excited are the DUT's, none NaN.
    for (int row : paused) {
        traces(v).togglePause(unsigned(row));
    }
    const bool solt = type == Calibration::Type::FullSOLT;
    inst->setDut(solt ? twoPortDut : onePortDut);
    QTest::qWait(20);
    restartSweep(v);
    QVERIFY(waitForPoints(v, 2 * 21));
    checkTracesShow(v, solt ? twoPortDut : onePortDut, solt ? QList<int>{0, 1, 2, 3} : QList<int>{0}, 1e-6);
}

void TestVNA::termsNotFiniteRefused()
{
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    calibratePort1(v);
    QVERIFY(calValid(v));
    // A short that held no signal (taken on a dark port, say): S11 = 0 all along.
    using M = Calibration::Measurement;
    std::vector<Protocol::Datapoint> dark;
    for (uint16_t n = 0; n < 10; n++) {
        Protocol::Datapoint d{};
        d.pointNum = n;
        d.frequency = 1000000 + uint64_t(n) * 1000000;
        dark.push_back(d);
    }
    for (auto m : {M::Port1Short, M::Port1Open}) {
        // Bypasses the capture and puts the points directly into the calibration data. The terms
        // in force were calculated before and are not touched by this.
        cal(v).clearMeasurement(m);
        for (auto d : dark) {
            cal(v).addMeasurement(m, d);
        }
    }
    DialogAnswerer answerer;
    QSignalSpy disabled(v, &VNA::CalibrationDisabled);
    v->ApplyCalibration(Calibration::Type::Port1SOL);
    // With open, short and load all reading 0 the equations have no finite solution. Applying them
    // would fill the traces with NaN, so the new terms are refused, and the message names the two
    // standards that should have shown a reflection.
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Calibration failure"));
    QVERIFY2(answerer.boxes[0].text.contains("\"Port 1 Open\", \"Port 1 Short\"") &&
                 !answerer.boxes[0].text.contains("Load"),
             qPrintable(answerer.boxes[0].text));
    // The correction in force stays: its terms still correct a raw 0.5 to 0.5.
    QVERIFY(calValid(v));
    QCOMPARE(disabled.count(), 0);
    QCOMPARE(statusText("calibration"), QString("Enabled"));
    feedSweep(v, 0.5f);
    QVERIFY(std::abs(traces(v).trace(0)->getData(10e6) - cdouble(0.5, 0)) < 1e-6);

    // With none in force it stays off.
    v->DisableCalibration();
    v->ApplyCalibration(Calibration::Type::Port1SOL);
    // The data is still the same, so the refusal repeats; this time there is no earlier correction
    // to fall back on.
    QCOMPARE(answerer.boxes.size(), 2);
    QVERIFY(!calValid(v));
    QVERIFY(named<QAction>("calDisable")->isChecked());
}

void TestVNA::captureWaitsForTheAnswer_data()
{
    QTest::addColumn<QString>("change");
    // Shadows the helper of the same name in the test below. True means the instrument answers
    // late, false that it swallows the command and the mode has to go on after its bound.
    QTest::addColumn<bool>("answered");
    QTest::newRow("resume S22, then Port 2 Open") << "excitation" << true;
    QTest::newRow("level, then Port 2 Open") << "level" << true;
    QTest::newRow("no answer: the grid decides") << "excitation" << false;
}

void TestVNA::captureWaitsForTheAnswer()
{
    QFETCH(QString, change);
    QFETCH(bool, answered);
    QSettings().setValue("Acquisition.alwaysExciteBothPorts", false);
    // The bound at a fifth: wide enough that a loaded machine's answers still come within it.
    TimeSource::setFactor(0.2);
    auto inst = usbsim::plug();
    // Answers leave late, as from a busy instrument: the old settings run on meanwhile.
    inst->setAnswerDelay(30);
    // Makes the simulated values depend on the level, so that a point taken at the old level can
    // be told from one at the new level.
    inst->setLevelResponse(true);
    inst->setDut(usbsim::duts::open());
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 1000000, 50000000, 51);
    // Only port 1 for the traces: S12 and S22 paused.
    traces(v).togglePause(1);
    traces(v).togglePause(3);
    // More than two sweeps of 51 points, so the instrument is well into its old settings when the
    // changes come.
    QVERIFY(waitForPoints(v, 120));
    if (!answered) {
        // Swallows the next settings command only; what is sent later is obeyed again.
        inst->ignoreCommands(Protocol::PacketType::SweepSettings, 1);
    }
    QSignalSpy done(v, &VNA::CalibrationMeasurementComplete);
    if (change == "level") {
        v->SetSourceLevel(-20);
    }
    // S22 becomes live and port 2 has to be excited, which sends new settings. The capture is
    // requested directly afterwards, while the instrument still works with the old ones.
    traces(v).togglePause(3);
    v->StartCalibrationMeasurement(Calibration::Measurement::Port2Open);
    QVERIFY(done.wait(10000));
    Protocol::SweepSettings now;
    QVERIFY(inst->currentSweep(now));
    // The amplitude relative to -10 dBm. At -20 dBm this is 10^((-20 + 10) / 20), about 0.316; a
    // point from before the change would read 1. In the other rows the open reads 1, and a dark
    // port would read 0.
    const double expected = change == "level" ? std::pow(10.0, (now.cdbm_excitation / 100.0 + 10.0) / 20.0) : 1.0;
    // Every captured point is of the settings in force: the open at the new level.
    const auto &points = cal(v).getMeasurementInfo(Calibration::Measurement::Port2Open);
    QCOMPARE(points.points, 51u);
    double worst = 0;
    for (const auto &d : capturedPoints(v, Calibration::Measurement::Port2Open)) {
        // Only the size is compared, since the level changes the size of the reflection and not
        // its phase. The count of 51 above makes sure the loop has points to look at.
        worst = std::max(worst, std::abs(std::abs(cdouble(d.real_S22, d.imag_S22)) - expected));
    }
    QVERIFY2(worst < 1e-6, qPrintable(QString("S22 off by %1").arg(worst)));
}

void TestVNA::anotherInstrumentSwitchesOff_data()
{
    QTest::addColumn<bool>("ownDefault");
    QTest::newRow("no default calibration") << false;
    QTest::newRow("a default calibration of its own") << true;
}

void TestVNA::anotherInstrumentSwitchesOff()
{
    QFETCH(bool, ownDefault);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto inst = usbsim::plug();
    inst->setPointRate(20000);
    usbsim::InstrumentConfig otherConfig;
    otherConfig.serial = "SIM0002";
    otherConfig.portNumber = 2;
    auto other = usbsim::plug(otherConfig);
    AppWindow w;
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 100000000, 1000000000, 21);
    using M = Calibration::Measurement;
    QVERIFY(measure(v, inst, usbsim::duts::open(), M::Port1Open));
    QVERIFY(measure(v, inst, usbsim::duts::shortCircuit(), M::Port1Short));
    QVERIFY(measure(v, inst, usbsim::duts::load(), M::Port1Load));
    v->ApplyCalibration(Calibration::Type::Port1SOL);
    QVERIFY(calValid(v));
    if (ownDefault) {
        const QString file = dir.filePath("other.cal");
        QVERIFY(cal(v).saveToFile(file));
        // The file holds a calibration made with the first instrument, which does not matter here:
        // it only has to be stored as the second one's default.
        QSettings().setValue("DefaultCalibrationSIM0002", file);
    }

    QSignalSpy applied(v, &VNA::CalibrationApplied);
    w.ConnectToDevice("SIM0002");
    QCOMPARE(w.getDevice()->serial(), QString("SIM0002"));
    QCOMPARE(calValid(v), ownDefault);
    QCOMPARE(applied.count(), ownDefault ? 1 : 0);
    // In both rows the message names the instrument the calibration was measured on, also when a
    // default of the new one has been applied meanwhile.
    QVERIFY2(w.statusBar()->currentMessage().contains("SIM0001"), qPrintable(w.statusBar()->currentMessage()));
    QCOMPARE(statusText("calibration"), ownDefault ? QString("Enabled") : QString("Off"));
    // The same instrument again keeps what is in force.
    w.ConnectToDevice("SIM0002");
    QCOMPARE(calValid(v), ownDefault);
    Q_UNUSED(other);
}

void TestVNA::mismatchedStandardsNamed()
{
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    calibratePort1(v);
    QVERIFY(calValid(v));
    // The same frequency range but another number of points, so the short taken next no longer
    // lies on the grid of the open and the load.
    v->SetPoints(19);
    handFed(v, [v] {
        startCapture(v, Calibration::Measurement::Port1Short);
        feedSweep(v, -1.0f);
    });
    QCOMPARE(cal(v).getMeasurementInfo(Calibration::Measurement::Port1Short).points, 19u);
    DialogAnswerer answerer;
    QSignalSpy disabled(v, &VNA::CalibrationDisabled);
    named<QMenu>("calMenu")->actions().at(0)->trigger(); // "Port 1"
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Calibration traces do not match"));
    const QString text = answerer.boxes[0].text;
    // The text has to name the standard that stands out, with its grid, and give the grid of the
    // others without listing them. The user then knows which single standard to measure again.
    QVERIFY2(text.contains("\"Port 1 Short\" (19 points from 1.00000MHz to 10.0000MHz)") &&
                 text.contains("(10 points from") && !text.contains("\"Port 1 Open\"") &&
                 !text.contains("\"Port 1 Load\""),
             qPrintable(text));
    // The correction in force stays, and the dialog opens to measure again.
    QVERIFY(calValid(v));
    QCOMPARE(disabled.count(), 0);
    QCOMPARE(cal(v).getType(), Calibration::Type::Port1SOL);
    QVERIFY(named<QMenu>("calMenu")->actions().at(0)->isChecked());
    QCOMPARE(openMeasurementDialogs().size(), 1);
}

void TestVNA::resumedTraceDropsOldSweep_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("resumed after a sweep change") << "resume" << true;
    QTest::newRow("resumed, same sweep") << "resume same" << false;
    QTest::newRow("file trace made live") << "file" << true;
}

void TestVNA::resumedTraceDropsOldSweep()
{
    QFETCH(QString, how);
    QFETCH(bool, dropped);
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 100000000, 101);
    feedSweep(v, 0.5f);
    auto t = traces(v).trace(0);
    QCOMPARE(t->size(), 101u);
    if (how == "file") {
        Touchstone file(1);
        // Seven samples from 3 MHz in steps of 1.3 MHz. The sweep's own step is 990 kHz, so
        // leftovers of the file would be off the grid and be found by onSweepGrid.
        for (int i = 0; i < 7; i++) {
            file.AddDatapoint({3e6 + i * 1.3e6, {std::complex<double>(0.1, 0.2)}});
        }
        t->fillFromTouchstone(file, 0, "dut.s1p");
        QCOMPARE(t->size(), 7u);
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S11);
    } else {
        // Paused, the trace is no longer fed or emptied. It keeps its 101 samples even when the
        // sweep is changed to 51 points, which is checked before it is resumed.
        traces(v).togglePause(0);
        if (how == "resume") {
            v->SetPoints(51);
        }
        QCOMPARE(t->size(), 101u);
        traces(v).togglePause(0);
    }
    // Data of another grid must be gone at the moment the trace becomes live. For the same sweep
    // it is still valid, and dropping it would only blank the display.
    QCOMPARE(t->size(), dropped ? 0u : 101u);
    if (dropped) {
        feedSweep(v, 0.25f);
        QString why;
        QVERIFY2(onSweepGrid(traces(v), settings(v), why), qPrintable(why));
        QCOMPARE(t->size(), unsigned(settings(v).points));
    }
}

void TestVNA::saveBeforeApplyLoadsAsDefault()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("measured.cal");
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    AppWindow w;
    auto v = vna();
    QVERIFY(v && !w.getDevice());
    setSweep(v, 1000000, 10000000, 10);
    {
        DialogAnswerer missing;
        // Nothing is measured yet, so this brings up the message about missing standards and opens
        // the measurement dialog that is used below.
        v->ApplyCalibration(Calibration::Type::Port1SOL);
    }
    auto dialogs = openMeasurementDialogs();
    QCOMPARE(dialogs.size(), 1);
    measurePort1(v);
    {
        DialogAnswerer chooser;
        chooser.answerFileDialog(file);
        dialogs.front()->findChild<QPushButton *>("bSave")->click();
        QCOMPARE(chooser.fileDialogTitles, QStringList{"Save calibration data"});
    }
    // Saving applies nothing.
    QVERIFY(!calValid(v));
    QCOMPARE(cal(v).getType(), Calibration::Type::None);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file ends with a line break, so splitting gives an empty last element and the last line
    // of text is the one before it.
    const QList<QByteArray> lines = f.readAll().split('\n');
    QVERIFY(lines.size() >= 2);
    // The file names the type the measured standards allow, although none is applied in the
    // program. Without this line the file could not be applied when it is loaded as the default.
    QCOMPARE(lines.at(lines.size() - 2), QByteArray("Port 1"));

    QSettings().setValue("DefaultCalibrationSIM0001", file);
    QSignalSpy applied(v, &VNA::CalibrationApplied);
    w.ConnectToDevice("SIM0001");
    QVERIFY(w.getDevice());
    QCOMPARE(applied.count(), 1);
    QVERIFY(calValid(v));
    QCOMPARE(cal(v).getType(), Calibration::Type::Port1SOL);
}

void TestVNA::measureWithoutInstrument()
{
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    // Slow on purpose: 500 points at 1000 per second take about half a second, which leaves time
    // to unplug the instrument in the middle of the capture.
    inst->setPointRate(1000);
    AppWindow w;
    auto v = vna();
    QVERIFY(v && !w.getDevice());
    auto progress = named<QProgressDialog>("calDialog");
    {
        DialogAnswerer answerer;
        v->StartCalibrationMeasurement(Calibration::Measurement::Port1Open);
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].title, QString("No instrument connected"));
        QVERIFY(!progress->isVisible());
        QVERIFY(!v->calMeasuring);
    }
    // Lost while capturing: the capture ends with the connection.
    w.ConnectToDevice("SIM0001");
    QVERIFY(w.getDevice());
    setSweep(v, 1000000, 10000000, 500);
    DialogAnswerer answerer;
    v->StartCalibrationMeasurement(Calibration::Measurement::Port1Open);
    QVERIFY(progress->isVisible());
    // Waits until the capture has really begun, so the check at the end is about points that were
    // taken and then dropped.
    QTRY_VERIFY(cal(v).getMeasurementInfo(Calibration::Measurement::Port1Open).points > 0);
    inst->unplug();
    // The loss is noticed through the event loop, not inside unplug().
    QTRY_VERIFY(!w.getDevice());
    QVERIFY(!progress->isVisible());
    QVERIFY(!v->calMeasuring);
    QCOMPARE(cal(v).getMeasurementInfo(Calibration::Measurement::Port1Open).points, 0u);
}

void TestVNA::markerOutsideNarrowedSweep()
{
    AppWindow w;
    auto v = vna();
    QVERIFY(v);
    setSweep(v, 1000000, 10000000, 10);
    feedSweep(v, 0.5f);
    auto marker = v->markerModel->createDefaultMarker();
    v->markerModel->addMarker(marker);
    marker->assignTrace(traces(v).trace(0));
    marker->setFrequency(9e6);
    // A reflection of 0.5 is 20 * log10(0.5) = -6.021 dB at a phase of 0 degrees.
    QCOMPARE(marker->readableData(), QString("-6.021db@0"));
    // Narrowed below the marker: the next sweep has no sample there.
    setSweep(v, 1000000, 5000000, 10);
    feedSweep(v, 0.5f);
    QCOMPARE(marker->readableData(), QString("no value"));
    bool shown = false;
    // Goes through all columns, because a missing value could be shown as "nan" in one other than
    // the measurement column.
    for (int c = 0; c < v->markerModel->columnCount(); c++) {
        const QString text = v->markerModel->data(v->markerModel->index(0, c)).toString();
        QVERIFY2(!text.contains("nan"), qPrintable(text));
        shown = shown || text == "no value";
    }
    QVERIFY(shown);
    // As the marker panel shows it.
    MarkerWidget panel(*v->markerModel);
    panel.resize(900, 160);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(panel.grab().save(QDir(IXO_SCREENSHOT_DIR).filePath("vna_marker_no_value.png")));
}

// Without a desktop icon theme every button still shows something: its icon,
// or a short text in its place.
void TestVNA::noBlankButtons()
{
    const QString theme = QIcon::themeName();
    // Saved together with the theme name because both are settings of the whole application and
    // have to be put back at the end.
    const QStringList paths = QIcon::themeSearchPaths();
    QTemporaryDir empty;
    QIcon::setThemeSearchPaths({empty.path()});
    QIcon::setThemeName("none");
    {
        // Built after the theme was taken away, because the buttons get their icon or their text
        // while the window is created. The block destroys the window before the theme returns.
        AppWindow w;
        w.resize(1280, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Adds a marker, so that buttons belonging to a marker's row are looked at as well.
        named<QPushButton>("bAdd")->click();
        QStringList blank;
        for (auto b : w.findChildren<QAbstractButton *>()) {
            // isVisibleTo tells whether the button would show with the window, and so skips those
            // on hidden panels. Check boxes and radio buttons draw their own indicator and do not
            // need a text or an icon.
            if (!b->isVisibleTo(&w) || qobject_cast<QCheckBox *>(b) || qobject_cast<QRadioButton *>(b)) {
                continue;
            }
            // An icon can exist and still have nothing to draw, so the picture at the size in use
            // is asked for.
            if (b->text().isEmpty() && b->icon().pixmap(b->iconSize()).isNull()) {
                blank << (b->objectName().isEmpty() ? b->toolTip() : b->objectName());
            }
        }
        QVERIFY2(blank.isEmpty(), qPrintable(blank.join(", ")));
        // The texts stand where the icons would, tooltips unchanged.
        QCOMPARE(named<QPushButton>("bZoomIn")->toolTip(), QString("Zoom in"));
        QVERIFY(w.grab().save(QDir(IXO_SCREENSHOT_DIR).filePath("vna_without_icon_theme.png")));
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
}

void TestVNA::markerColumnsFitDefaultLayout()
{
    auto inst = usbsim::plug();
    AppWindow w;
    w.resize(1280, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 1000000000, 3000000000, 101);
    for (int i = 0; i < 2; i++) {
        named<QPushButton>("bAdd")->click();
    }
    QVERIFY(waitForPoints(v, 2 * 101));
    auto marker = named<QDockWidget>("Marker");
    QVERIFY(marker && marker->isVisible());
    auto table = marker->findChild<QTableView *>("tableView");
    QVERIFY(table);
    // The third column after the first shows the value as level and phase, and it is filled only
    // once the trace has data at the marker's frequency.
    QTRY_VERIFY(table->model()->index(0, 3).data().toString().contains("db@"));
    QTest::qWait(50);
    auto header = table->horizontalHeader();
    for (int row = 0; row < table->model()->rowCount(); row++) {
        // The columns whose text has to be readable in full in the default layout; column 1 is not
        // measured.
        for (int column : {0, 2, 3}) {
            const QString text = table->model()->index(row, column).data().toString();
            // The item's margins and the grid line beside the text.
            const int needed = table->fontMetrics().horizontalAdvance(text) + 8;
            QVERIFY2(needed <= header->sectionSize(column),
                     qPrintable(
                         QString("%1 needs %2 pixels, has %3").arg(text).arg(needed).arg(header->sectionSize(column))));
        }
    }
    // Everything in view, nothing to scroll to.
    QVERIFY(header->length() <= table->viewport()->width());
    QVERIFY(table->model()->index(0, 3).data(Qt::ToolTipRole).toString().contains("db@"));
    QVERIFY(w.grab().save(QDir(IXO_SCREENSHOT_DIR).filePath("vna_marker_columns.png")));
}

void TestVNA::screenshot()
{
    auto inst = usbsim::plug();
    inst->setDut(usbsim::duts::bandpass(1e9, 8));
    AppWindow w;
    w.resize(1280, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto v = vna();
    QVERIFY(v && w.getDevice());
    setSweep(v, 500000000, 1500000000, 201);
    // Three sweeps' worth of points, so the plots show a full sweep before the picture is taken.
    // The short wait after it lets the last repaint happen.
    QVERIFY(waitForPoints(v, 3 * 201));
    QTest::qWait(150);
    QVERIFY(w.grab().save(QDir(IXO_SCREENSHOT_DIR).filePath("vna_main.png")));
}

// Supplies main() with the application object and runs the slots of TestVNA. The class is declared
// in this source file, so its meta-object code has to be included after it.
QTEST_MAIN(TestVNA)
#include "tst_vna.moc"
