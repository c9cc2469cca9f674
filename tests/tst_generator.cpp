/*
 * Drives the signal generator page through its own controls and checks two results: the settings
 * the widget reports, and the packets that reach a simulated USB instrument. The earlier tests
 * build a bare SignalgeneratorWidget and read getDeviceStatus() and the SettingsChanged count. The
 * later ones plug in the simulated instrument, build a whole AppWindow and inspect the packets the
 * instrument recorded. Tests share persistent QSettings and the simulator's state, so both are
 * reset before every test and every data row.
 */
#include "CustomWidgets/siunitedit.h"
#include "Generator/signalgeneratorwidget.h"
#include "appwindow.h"
#include "mode.h"
#include "support/appwindow.h"
#include "usbsim/usbsim_qtest.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QtTest>
#include <limits>

// Qt Test finds the private slots by name and runs them in declaration order. A slot ending in
// _data fills the table for the slot of the same name without the suffix, which then runs once per
// row.
class TestGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsInRange();
    void frequencyLimits_data();
    void frequencyLimits();
    void levelControlsFollowEachOther();
    void levelTyped_data();
    void levelTyped();
    void levelTruncatesTowardZero_data();
    void levelTruncatesTowardZero();
    void portsExclusive();

    void packetsFollowControls();
    void connectSendsCurrentSettingsOnce_data();
    void connectSendsCurrentSettingsOnce();
    void nothingSentWithoutDevice();

private:
    // The pointers belong to the widget they were looked up in and are valid only while it lives.
    struct Controls
    {
        SIUnitEdit *frequency;
        QDoubleSpinBox *levelSpin;
        QSlider *levelSlider;
        QCheckBox *port1;
        QCheckBox *port2;
    };
    static Controls controls(QWidget *w);
    static Protocol::GeneratorSettings lastPacket(const usbsim::InstrumentPtr &inst);
    static SignalgeneratorWidget *generatorPage(AppWindow &w);
};

void TestGenerator::initTestCase()
{
    // A default-constructed QSettings locates its store from these two names, so they must be set
    // before init() clears it.
    QCoreApplication::setOrganizationName("IXO");
    QCoreApplication::setApplicationName("Application");
}

void TestGenerator::init()
{
    // Settings written by one test would otherwise change how the next AppWindow starts, such as
    // the switched-off auto-connect in connectSendsCurrentSettingsOnce().
    QSettings().clear();
    usbsim::reset();
}

void TestGenerator::cleanup()
{
    // Runs after the test function has returned, so its local widgets and windows are already
    // destroyed here, even when a check failed and returned early.
    USBSIM_CHECK_CLEAN();
}

TestGenerator::Controls TestGenerator::controls(QWidget *w)
{
    // These strings are Qt object names. findChild() returns null when the name or the type no
    // longer matches, so renaming a control in the widget means renaming it here too.
    return {w->findChild<SIUnitEdit *>("frequency"), w->findChild<QDoubleSpinBox *>("levelSpin"),
            w->findChild<QSlider *>("levelSlider"), w->findChild<QCheckBox *>("EnablePort1"),
            w->findChild<QCheckBox *>("EnablePort2")};
}

Protocol::GeneratorSettings TestGenerator::lastPacket(const usbsim::InstrumentPtr &inst)
{
    // With no generator packet recorded the result stays all zero, since back() on an empty
    // container is undefined. Wait for the packet first, or a comparison fails on zeros.
    Protocol::GeneratorSettings g = {};
    auto packets = inst->packets(Protocol::PacketType::Generator);
    if (!packets.empty()) {
        usbsim::decode(packets.back(), g);
    }
    return g;
}

SignalgeneratorWidget *TestGenerator::generatorPage(AppWindow &w)
{
    // Looks the page up by type, so the order of pages in the central stack does not matter.
    for (int i = 0; i < w.getCentral()->count(); i++) {
        if (auto page = qobject_cast<SignalgeneratorWidget *>(w.getCentral()->widget(i))) {
            return page;
        }
    }
    return nullptr;
}

void TestGenerator::startsInRange()
{
    SignalgeneratorWidget g;
    auto s = g.getDeviceStatus();
    QCOMPARE(s.frequency, uint64_t(1000000000));
    // The level is held in hundredths of a dBm: -1000 is -10 dBm. The slider uses the same unit.
    QCOMPARE(s.cdbm_level, int16_t(-1000));
    QCOMPARE(s.activePort, uint8_t(0));
    auto c = controls(&g);
    QCOMPARE(c.levelSlider->value(), -1000);
    QCOMPARE(c.frequency->placeholderText(), QString("1.000GHz"));
}

void TestGenerator::frequencyLimits_data()
{
    QTest::addColumn<double>("entered");
    QTest::addColumn<quint64>("sent");
    QTest::addColumn<QString>("shown");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("5 kHz") << 5e3 << quint64(9000) << "9.000kHz";
    QTest::newRow("7 GHz") << 7e9 << quint64(6000000000) << "6.000GHz";
    QTest::newRow("in range") << 2.4e9 << quint64(2400000000) << "2.400GHz";
    // The fraction is dropped: rounding to nearest would give 100001.
    QTest::newRow("fraction of a hertz") << 100000.9 << quint64(100000) << "100.0kHz";
    // 1.1 * 1e9 is not exactly representable; it must not become 1099999999 Hz.
    QTest::newRow("1.1 GHz") << 1.1 * 1e9 << quint64(1100000000) << "1.100GHz";
    QTest::newRow("zero") << 0.0 << quint64(9000) << "9.000kHz";
    QTest::newRow("negative") << -1e6 << quint64(9000) << "9.000kHz";
    // Every ordered comparison with NaN is false, so a range check that only asks "too low?" or
    // "too high?" can let it through. The expected result is the lower limit.
    QTest::newRow("NaN") << nan << quint64(9000) << "9.000kHz";
}

void TestGenerator::frequencyLimits()
{
    QFETCH(double, entered);
    QFETCH(quint64, sent);
    QFETCH(QString, shown);
    SignalgeneratorWidget g;
    QSignalSpy spy(&g, &SignalgeneratorWidget::SettingsChanged);
    auto c = controls(&g);
    c.frequency->setValue(entered);
    // Exactly one signal, also when the entered value is clamped: correcting 5 kHz to 9 kHz must
    // not announce a second change.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(c.frequency->placeholderText(), shown);
    QCOMPARE(quint64(g.getDeviceStatus().frequency), sent);
}

void TestGenerator::levelControlsFollowEachOther()
{
    SignalgeneratorWidget g;
    auto c = controls(&g);
    QSignalSpy spy(&g, &SignalgeneratorWidget::SettingsChanged);
    c.levelSlider->setValue(-2500);
    // Moving one control updates the other, and that echo must not raise a signal of its own. The
    // count therefore grows by one per change, whichever side it starts from.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(c.levelSpin->value(), -25.0);
    QCOMPARE(c.levelSpin->text(), QString("-25.00dbm"));
    QCOMPARE(g.getDeviceStatus().cdbm_level, int16_t(-2500));

    c.levelSpin->setValue(-12.25);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(c.levelSlider->value(), -1225);
    QCOMPARE(g.getDeviceStatus().cdbm_level, int16_t(-1225));

    g.setLevel(-3.5);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(c.levelSlider->value(), -350);
    QCOMPARE(c.levelSpin->value(), -3.5);
}

void TestGenerator::levelTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("level");
    QTest::newRow("-12.25") << "-12.25" << -12.25;
    QTest::newRow("-20.5") << "-20.5" << -20.5;
    QTest::newRow("-7") << "-7" << -7.0;
    QTest::newRow("-0.75") << "-0.75" << -0.75;
}

void TestGenerator::levelTyped()
{
    QFETCH(QString, typed);
    QFETCH(double, level);
    SignalgeneratorWidget g;
    g.show();
    // The spin box can only take keyboard focus reliably once its window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    auto c = controls(&g);
    c.levelSpin->setFocus();
    // Selecting the old number makes the first key replace it instead of being inserted into it.
    c.levelSpin->selectAll();
    // Every keystroke that makes a number is a change: its echo must leave the text alone.
    QTest::keyClicks(c.levelSpin, typed);
    QCOMPARE(c.levelSpin->value(), level);
    // The rows use multiples of 0.25, which binary holds exactly, so the truncating int() is
    // harmless here: -12.25 * 100 is exactly -1225.
    QCOMPARE(c.levelSlider->value(), int(level * 100));
    QCOMPARE(g.getDeviceStatus().cdbm_level, int16_t(level * 100));
    QTest::keyClick(c.levelSpin, Qt::Key_Enter);
    // Enter completes the text to two decimals, so a typed "-7" reads "-7.00dbm".
    QCOMPARE(c.levelSpin->text(), QString::number(level, 'f', 2) + "dbm");
    // Steps keep working.
    QTest::keyClick(c.levelSpin, Qt::Key_Down);
    // One step is 0.25 dBm, so -12.25 goes to -12.5 and the slider to -1250.
    QCOMPARE(c.levelSpin->value(), level - 0.25);
    QCOMPARE(c.levelSlider->value(), int((level - 0.25) * 100));
}

void TestGenerator::levelTruncatesTowardZero_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("cdbm");
    // The spin box keeps two decimals; the slider takes the level truncated.
    QTest::newRow("-12.349") << -12.349 << -1234 << -1235;
    QTest::newRow("-0.009") << -0.009 << 0 << -1;
    // Decimals that binary cannot hold exactly stay what they read.
    QTest::newRow("-12.35") << -12.35 << -1235 << -1235;
    QTest::newRow("-10.01") << -10.01 << -1001 << -1001;
    QTest::newRow("-49.99") << -49.99 << -4999 << -4999;
    // Beyond the controls' range: clamped, not wrapped.
    QTest::newRow("-80") << -80.0 << -5000 << -5000;
    QTest::newRow("+5") << 5.0 << 0 << 0;
}

void TestGenerator::levelTruncatesTowardZero()
{
    QFETCH(double, level);
    QFETCH(int, slider);
    QFETCH(int, cdbm);
    SignalgeneratorWidget g;
    auto c = controls(&g);
    g.setLevel(level);
    QCOMPARE(c.levelSlider->value(), slider);
    QCOMPARE(int(g.getDeviceStatus().cdbm_level), cdbm);
}

void TestGenerator::portsExclusive()
{
    SignalgeneratorWidget g;
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    auto c = controls(&g);
    QSignalSpy spy(&g, &SignalgeneratorWidget::SettingsChanged);
    c.port1->click();
    QCOMPARE(g.getDeviceStatus().activePort, uint8_t(1));
    c.port2->click();
    QVERIFY(!c.port1->isChecked());
    QCOMPARE(g.getDeviceStatus().activePort, uint8_t(2));
    c.port2->click();
    QCOMPARE(g.getDeviceStatus().activePort, uint8_t(0));
    c.port1->click();
    c.port1->click();
    QCOMPARE(g.getDeviceStatus().activePort, uint8_t(0));
    // Five clicks, five signals: unchecking port 1 when port 2 is clicked must not count as a
    // change of its own.
    QCOMPARE(spy.count(), 5);
}

void TestGenerator::packetsFollowControls()
{
    // The instrument must be plugged in before the window is built, because the window connects
    // during start-up.
    auto inst = usbsim::plug();
    AppWindow w;
    QVERIFY(w.getDevice());
    // Connected at start-up with the analyser active: its sweep went out.
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Vector Network Analyzer"));
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 1));
    QVERIFY(inst->packets(Protocol::PacketType::Generator).empty());
    auto page = generatorPage(w);
    QVERIFY(page);
    auto c = controls(page);
    // Switching to the generator while connected sends its settings.
    modeButton(w, "Signal Generator")->click();
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Signal Generator"));
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Generator, 1));

    // Counts the generator packets expected so far: one from the mode switch, one from the first
    // frequency change, then three more, five in all.
    size_t count = 1;
    c.frequency->setValue(5e3);
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Generator, ++count));
    QCOMPARE(lastPacket(inst).frequency, uint64_t(9000));

    c.frequency->setValue(2.15e9);
    c.levelSlider->setValue(-2500);
    c.port2->click();
    count += 3;
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Generator, count));
    auto g = lastPacket(inst);
    QCOMPARE(g.frequency, uint64_t(2150000000));
    QCOMPARE(g.cdbm_level, int16_t(-2500));
    QCOMPARE(g.activePort, uint8_t(2));

    // Gives a surplus packet time to arrive before the exact count is compared.
    QTest::qWait(50);
    QCOMPARE(inst->packets(Protocol::PacketType::Generator).size(), count);
}

void TestGenerator::connectSendsCurrentSettingsOnce_data()
{
    QTest::addColumn<QString>("active");
    QTest::newRow("generator active") << "Signal Generator";
    // The connect initialises the active mode only: the analyser's sweep goes out.
    QTest::newRow("analyser active") << "Vector Network Analyzer";
}

void TestGenerator::connectSendsCurrentSettingsOnce()
{
    QFETCH(QString, active);
    const bool generatorActive = active == "Signal Generator";
    // Must be written before AppWindow is constructed, so that the window starts disconnected
    // although an instrument is present.
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    AppWindow w;
    // Switching modes while disconnected sends nothing.
    modeButton(w, "Signal Generator")->click();
    auto page = generatorPage(w);
    auto c = controls(page);
    c.frequency->setValue(433.92e6);
    c.levelSpin->setValue(-20.5);
    c.port1->click();
    modeButton(w, active)->click();
    QCOMPARE(Mode::getActiveMode()->getName(), active);
    // Checks every packet type: neither the mode switches nor the three edits may have reached the
    // instrument.
    QVERIFY(inst->packets().empty());
    w.ConnectToDevice();
    const auto expected = generatorActive ? Protocol::PacketType::Generator : Protocol::PacketType::SweepSettings;
    QVERIFY(waitForPackets(inst, expected, 1));
    QTest::qWait(50);
    // The inactive mode must have sent nothing, and the active one a single packet holding the
    // latest values rather than one per earlier edit.
    QCOMPARE(inst->packets(Protocol::PacketType::Generator).size(), size_t(generatorActive ? 1 : 0));
    QCOMPARE(inst->packets(Protocol::PacketType::SweepSettings).size(), size_t(generatorActive ? 0 : 1));
    if (generatorActive) {
        auto g = lastPacket(inst);
        QCOMPARE(g.frequency, uint64_t(433920000));
        QCOMPARE(g.cdbm_level, int16_t(-2050));
        QCOMPARE(g.activePort, uint8_t(1));
    }
}

void TestGenerator::nothingSentWithoutDevice()
{
    auto inst = usbsim::plug();
    AppWindow w;
    modeButton(w, "Signal Generator")->click();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Generator, 1));
    w.DisconnectDevice();
    // Drops the packets from the connected phase, so anything found at the end was sent after the
    // disconnect.
    inst->clearPackets();
    auto c = controls(generatorPage(w));
    c.frequency->setValue(1e8);
    c.levelSlider->setValue(-100);
    c.port1->click();
    QTest::qWait(50);
    QVERIFY(inst->packets().empty());
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(TestGenerator)
#include "tst_generator.moc"
