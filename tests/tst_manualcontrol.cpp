/*
 * Drives the manual control dialog against a simulated USB instrument and checks the bytes that
 * reach it. Before a test runs, a Device is opened on the simulator and a dialog on that Device.
 * Tests then change widgets by object name, wait for new ManualControl packets and decode the
 * newest one into a struct. Packets pile up in the simulator, so counts are compared from before
 * and after a change. In the other direction, a status is set on the simulator and the dialog's
 * fields are read. The last test drops that dialog and Device and works through the application
 * window.
 */
#include "Device/device.h"
#include "Device/manualcontroldialog.h"
#include "appwindow.h"
#include "siunitedit.h"
#include "support/appwindow.h"
#include "support/dialoganswerer.h"
#include "ui_main.h"
#include "usbsim/usbsim_qtest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>
#include <cstring>

namespace {

// The record as the instrument reads it off the wire (its own decoding).
struct Manual
{
    int highCE, highRFEN, highPower, lowpass;
    uint64_t highFreq;
    int lowEN, lowPower;
    uint32_t lowFreq;
    int attenuator, highband, ampEN, portSwitch, lo1CE, lo1RFEN;
    uint64_t lo1Freq;
    int lo2EN;
    uint32_t lo2Freq;
    int port1EN, port2EN, refEN;
    uint32_t samples;
    int window;
};

// Uses memcpy because the multi-byte values can sit at unaligned offsets, such as the 64-bit one
// at offset 1. Bytes are taken in the host's order. Nothing checks the range here: the caller must
// make sure that off + sizeof(T) stays within p.
template <typename T> T field(const std::vector<uint8_t> &p, size_t off)
{
    T v;
    std::memcpy(&v, p.data() + off, sizeof(T));
    return v;
}

Manual decodeManual(const usbsim::Packet &packet)
{
    const auto &p = packet.payload;
    Manual m{};
    // The highest index read below is 34, hence 35 bytes. A shorter payload aborts the whole test
    // program, because a zeroed record returned instead could pass for a real one.
    if (p.size() < 35) {
        qFatal("short ManualControl payload");
    }
    m.highCE = p[0] & 1;
    m.highRFEN = (p[0] >> 1) & 1;
    m.highPower = (p[0] >> 2) & 3;
    m.lowpass = (p[0] >> 4) & 3;
    m.highFreq = field<uint64_t>(p, 1);
    m.lowEN = p[9] & 1;
    m.lowPower = (p[9] >> 1) & 3;
    m.lowFreq = field<uint32_t>(p, 10);
    // Two values share byte 14: 0x80 decodes to attenuator 0 with highband 1, and 0x7F to
    // attenuator 127 with highband 0.
    m.attenuator = p[14] & 0x7F;
    m.highband = p[14] >> 7;
    m.ampEN = p[15] & 1;
    m.portSwitch = (p[15] >> 1) & 1;
    m.lo1CE = (p[15] >> 2) & 1;
    m.lo1RFEN = (p[15] >> 3) & 1;
    m.lo1Freq = field<uint64_t>(p, 16);
    m.lo2EN = p[24] & 1;
    m.lo2Freq = field<uint32_t>(p, 25);
    m.port1EN = p[29] & 1;
    m.port2EN = (p[29] >> 1) & 1;
    m.refEN = (p[29] >> 2) & 1;
    m.samples = field<uint32_t>(p, 30);
    m.window = p[34] & 3;
    return m;
}

} // namespace

// Fixture holding one simulated instrument, one Device and one dialog, built anew for each test
// function and each data row.
class TestManualControl : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after every test function and data row. A slot ending
    // in _data supplies the rows for the slot of the same name.
    void init();
    void cleanup();
    void firstRecord();
    void everyControlSendsOneRecord();
    void loCoupling();
    void valuesClampedToTheirFields_data();
    void valuesClampedToTheirFields();
    void negativeTypedNotSent_data();
    void negativeTypedNotSent();
    void attenuatorSteps_data();
    void attenuatorSteps();
    void statusDisplay_data();
    void statusDisplay();
    void inertOnceDeviceIsGone();
    void screenshot();
    void openedFromTheWindow();

private:
    template <typename F> void expectOne(F change);
    // Needs at least one record, as back() on an empty vector is undefined. init has already
    // waited for the first one.
    Manual last() const { return decodeManual(inst->packets(Protocol::PacketType::ManualControl).back()); }
    size_t sent() const { return inst->packets(Protocol::PacketType::ManualControl).size(); }
    // Finds a widget by object name and type. A renamed widget or a wrong T gives null, which the
    // callers dereference without asking.
    template <typename T> T *w(const char *name) const { return dialog->findChild<T *>(name); }

    usbsim::InstrumentPtr inst;
    // dev and dialog are owned by the fixture. A test that deletes one early must also null the
    // pointer, or cleanup deletes it a second time.
    Device *dev = nullptr;
    ManualControlDialog *dialog = nullptr;
};

// The instrument has to be plugged in before the Device is opened by its serial, and the dialog
// takes a reference to the Device. Waiting for the first record gives the tests a known starting
// count of one.
void TestManualControl::init()
{
    inst = usbsim::plug();
    dev = new Device("SIM0001");
    dialog = new ManualControlDialog(*dev);
    QVERIFY(waitForPackets(inst, Protocol::PacketType::ManualControl, 1));
}

// Goes in the reverse order of init, so the dialog is gone before the Device it refers to.
// Deleting a null pointer does nothing, which covers tests that have already removed one of them.
void TestManualControl::cleanup()
{
    delete dialog;
    dialog = nullptr;
    delete dev;
    dev = nullptr;
    inst.reset();
    USBSIM_CHECK_CLEAN();
}

// Runs the change and checks that exactly one more record went out.
template <typename F> void TestManualControl::expectOne(F change)
{
    // The count is taken before the change because older records stay in the list. A failed check
    // here returns from this helper only, so the calling test goes on to its next statement.
    const size_t before = sent();
    change();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::ManualControl, before + 1));
    // Leaves time for a surplus record to arrive. Without the pause, a control that sends twice
    // could still pass the count below.
    QTest::qWait(40);
    QCOMPARE(sent(), before + 1);
}

void TestManualControl::firstRecord()
{
    // init only waited for at least one record; this pause would let a second one show up.
    QTest::qWait(40);
    QCOMPARE(sent(), size_t(1));
    const Manual m = last();
    QCOMPARE(m.highCE, 0);
    QCOMPARE(m.highRFEN, 0);
    QCOMPARE(m.highPower, 0);
    QCOMPARE(m.lowpass, 0);
    QCOMPARE(m.highFreq, uint64_t(1000000000));
    QCOMPARE(m.lowEN, 0);
    QCOMPARE(m.lowFreq, uint32_t(1000000));
    QCOMPARE(m.attenuator, 0);
    QCOMPARE(m.highband, 1);
    QCOMPARE(m.portSwitch, 0);
    // LO1 is the 1 GHz source plus a 60 MHz IF1. LO2 is that IF1 plus a 250 kHz IF2, giving 60.25
    // MHz.
    QCOMPARE(m.lo1Freq, uint64_t(1060000000));
    QCOMPARE(m.lo2Freq, uint32_t(60250000));
    QCOMPARE(m.samples, uint32_t(130944));
    QCOMPARE(m.window, 0);
    QVERIFY(!w<SIUnitEdit>("LO1Frequency")->isEnabled());
    QVERIFY(!w<SIUnitEdit>("LO2Frequency")->isEnabled());

    // The frequency type only decides which field of a pair is edited.
    w<QComboBox>("LO1FreqType")->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt keeps for picks by the user, so the test
    // emits it itself.
    emit w<QComboBox>("LO1FreqType")->activated(1);
    QVERIFY(w<SIUnitEdit>("LO1Frequency")->isEnabled());
    QVERIFY(!w<SIUnitEdit>("IF1")->isEnabled());
    QTest::qWait(40);
    QCOMPARE(sent(), size_t(1));
}

void TestManualControl::everyControlSendsOneRecord()
{
    struct Check
    {
        const char *name;
        // Picks from the decoded record the one bit that the named check box should set.
        std::function<int(const Manual &)> bit;
    };
    const std::vector<Check> boxes = {
        {"SourceCE", [](const Manual &m) { return m.highCE; }},
        {"SourceRFEN", [](const Manual &m) { return m.highRFEN; }},
        {"SourceLowEnable", [](const Manual &m) { return m.lowEN; }},
        {"AmplifierEnable", [](const Manual &m) { return m.ampEN; }},
        {"LO1CE", [](const Manual &m) { return m.lo1CE; }},
        {"LO1RFEN", [](const Manual &m) { return m.lo1RFEN; }},
        {"LO2EN", [](const Manual &m) { return m.lo2EN; }},
        {"Port1Enable", [](const Manual &m) { return m.port1EN; }},
        {"Port2Enable", [](const Manual &m) { return m.port2EN; }},
        {"RefEnable", [](const Manual &m) { return m.refEN; }},
    };
    for (const auto &b : boxes) {
        // The boxes start unchecked, so setChecked(true) is a real change. They stay checked, and
        // later records carry the earlier bits too.
        expectOne([&]() { w<QCheckBox>(b.name)->setChecked(true); });
        QVERIFY2(b.bit(last()) == 1, b.name);
    }
    // Each bit stands alone: all set now, the others kept.
    QCOMPARE(last().highFreq, uint64_t(1000000000));

    const std::vector<std::pair<const char *, std::function<int(const Manual &)>>> combos = {
        {"SourceHighPower", [](const Manual &m) { return m.highPower; }},
        {"SourceLowpass", [](const Manual &m) { return m.lowpass; }},
        {"SourceLowPower", [](const Manual &m) { return m.lowPower; }},
        {"cbWindow", [](const Manual &m) { return m.window; }},
    };
    for (const auto &c : combos) {
        // 3 fills a two-bit field and 2 then clears its low bit. The repeated 2 leaves the index
        // unchanged, so only the emitted activated can cause that record.
        for (int index : {3, 2, 2}) {
            // A pick of the shown item counts as a pick.
            expectOne([&]() {
                w<QComboBox>(c.first)->setCurrentIndex(index);
                emit w<QComboBox>(c.first)->activated(index);
            });
            QVERIFY2(c.second(last()) == index, c.first);
        }
    }

    expectOne([&]() { w<QSpinBox>("Samples")->setValue(256); });
    QCOMPARE(last().samples, uint32_t(256));

    // A switch toggles both buttons: two records, both with the new position.
    const size_t before = sent();
    // The buttons exclude each other, so one click checks this one and unchecks its partner, and
    // both toggles send.
    w<QRadioButton>("Port2Switch")->click();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::ManualControl, before + 2));
    auto packets = inst->packets(Protocol::PacketType::ManualControl);
    QCOMPARE(decodeManual(packets[before]).portSwitch, 1);
    QCOMPARE(decodeManual(packets[before + 1]).portSwitch, 1);
    // Clicking the checked one again changes nothing.
    w<QRadioButton>("Port2Switch")->click();
    QTest::qWait(40);
    QCOMPARE(sent(), before + 2);
}

void TestManualControl::loCoupling()
{
    // Lowband with LO1 on IF1: LO1 = 1 MHz + 60 MHz, sent twice.
    size_t before = sent();
    // The low-band source starts at 1 MHz, hence 61 MHz for LO1 once the switch is on the low
    // band.
    w<QRadioButton>("SwitchLowband")->click();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::ManualControl, before + 2));
    auto packets = inst->packets(Protocol::PacketType::ManualControl);
    for (size_t i = before; i < before + 2; i++) {
        QCOMPARE(decodeManual(packets[i]).highband, 0);
        QCOMPARE(decodeManual(packets[i]).lo1Freq, uint64_t(61000000));
    }
    w<QRadioButton>("SwitchHighband")->click();
    // Both records of the switch back must be in before the next step, or a late one would be
    // counted against expectOne.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::ManualControl, before + 4));

    // LO1 absolute at 2 GHz: IF1 follows, and LO2 = IF1 + IF2.
    w<QComboBox>("LO1FreqType")->setCurrentIndex(1);
    emit w<QComboBox>("LO1FreqType")->activated(1);
    // One edit changes three values but may send only one record. IF1 becomes 2 GHz - 1 GHz = 1
    // GHz, and LO2 becomes 1 GHz + 250 kHz = 1.00025 GHz.
    expectOne([&]() { w<SIUnitEdit>("LO1Frequency")->setValue(2e9); });
    QCOMPARE(w<SIUnitEdit>("IF1")->value(), 1e9);
    QCOMPARE(w<SIUnitEdit>("LO2Frequency")->value(), 1.00025e9);
    QCOMPARE(last().lo1Freq, uint64_t(2000000000));
    QCOMPARE(last().lo2Freq, uint32_t(1000250000));

    // Whole hertz by truncation.
    expectOne([&]() { w<SIUnitEdit>("SourceHighFrequency")->setValue(1.9); });
    QCOMPARE(last().highFreq, uint64_t(1));
}

// The rows cover both ends of the 32-bit field, and NaN and infinity for the 64-bit one.
void TestManualControl::valuesClampedToTheirFields_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<double>("value");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("negative low-band") << "SourceLowFrequency" << -5e6 << quint64(0);
    QTest::newRow("low-band beyond 32 bits") << "SourceLowFrequency" << 5e9 << quint64(4294967295u);
    QTest::newRow("NaN high-band") << "SourceHighFrequency" << double(NAN) << quint64(0);
    // The largest double below 2^64.
    QTest::newRow("infinite high-band") << "SourceHighFrequency" << double(INFINITY)
                                        << quint64(18446744073709549568ull);
}

// The edits take any number; what goes out stays within the field.
void TestManualControl::valuesClampedToTheirFields()
{
    QFETCH(QString, edit);
    QFETCH(double, value);
    QFETCH(quint64, expected);
    // setValue reaches the dialog without passing through typed input, so values that typing
    // refuses can be tried here.
    expectOne([&]() { w<SIUnitEdit>(qPrintable(edit))->setValue(value); });
    const Manual m = last();
    QCOMPARE(edit == "SourceLowFrequency" ? quint64(m.lowFreq) : quint64(m.highFreq), expected);
    // LO1 follows the high-band source in IF1 mode: 60 MHz above it, clamped too.
    if (edit == "SourceHighFrequency") {
        // The 60 MHz is added before clamping: infinity plus 60 MHz ends at the same limit, and
        // NaN plus 60 MHz is still NaN and goes out as 0, not as 60 MHz.
        QCOMPARE(quint64(m.lo1Freq), std::isnan(value) ? quint64(0) : expected);
    }
}

void TestManualControl::negativeTypedNotSent_data()
{
    QTest::addColumn<QString>("edit");
    for (const char *edit : {"SourceLowFrequency", "SourceHighFrequency", "IF1", "IF2"}) {
        QTest::newRow(edit) << QString(edit);
    }
}

// Typed, a negative frequency is refused: the field keeps its value and no
// record goes out, rather than one at 0 Hz.
void TestManualControl::negativeTypedNotSent()
{
    QFETCH(QString, edit);
    auto e = w<SIUnitEdit>(qPrintable(edit));
    // Outside an entry the edit shows its value as placeholder text and text() is empty, so both
    // are checked afterwards.
    const QString shown = e->placeholderText();
    const double value = e->value();
    QTest::qWait(40);
    const size_t before = sent();
    QTest::keyClicks(e, "-1");
    // K ends the entry as the kilo prefix, making it -1 kHz. The refused entry must also leave no
    // text behind.
    QTest::keyClick(e, Qt::Key_K);
    QTest::qWait(40);
    QCOMPARE(sent(), before);
    QCOMPARE(e->value(), value);
    QCOMPARE(e->placeholderText(), shown);
    QCOMPARE(e->text(), QString());
}

// One step is 0.25 dB and the sign is dropped: -31.75 gives 127, the largest value of the
// seven-bit field. -0.30 would be 1.2 steps and goes out as 1.
void TestManualControl::attenuatorSteps_data()
{
    QTest::addColumn<double>("db");
    QTest::addColumn<int>("steps");
    QTest::newRow("-31.75") << -31.75 << 127;
    QTest::newRow("-0.25") << -0.25 << 1;
    QTest::newRow("-0.30") << -0.30 << 1;
    QTest::newRow("-12.5") << -12.5 << 50;
}

void TestManualControl::attenuatorSteps()
{
    QFETCH(double, db);
    QFETCH(int, steps);
    expectOne([&]() { w<QDoubleSpinBox>("Attenuator")->setValue(db); });
    QCOMPARE(last().attenuator, steps);
    // Going back to 0 is again a change, since no row uses 0, and shows that the attenuator bits
    // are cleared.
    expectOne([&]() { w<QDoubleSpinBox>("Attenuator")->setValue(0); });
    QCOMPARE(last().attenuator, 0);
}

void TestManualControl::statusDisplay_data()
{
    QTest::addColumn<float>("p1re");
    QTest::addColumn<float>("p1im");
    QTest::addColumn<float>("refre");
    QTest::addColumn<float>("refim");
    QTest::addColumn<QString>("mag");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("referenced");
    // The magnitude is sqrt(9 + 16) = 5 and the phase atan2(4, 3) = 53.13 degrees. Against a
    // reference of 1 that is 20 * log10(5) = 13.98, shown as 14.0db.
    QTest::newRow("3+4j over 1") << 3.f << 4.f << 1.f << 0.f << "5"
                                 << "53.1301" << QString::fromUtf8("14.0db@53°");
    // The phases are -179.427 and 179.427 degrees. Their difference of -358.854 has to be brought
    // back into range as 1.146, shown as 1°.
    QTest::newRow("phase wraps") << -1.f << -0.01f << -1.f << 0.01f << "1.00005"
                                 << "-179.427" << QString::fromUtf8("0.0db@1°");
    QTest::newRow("zero reference") << 3.f << 4.f << 0.f << 0.f << "5"
                                    << "53.1301" << QString::fromUtf8("inf");
    QTest::newRow("NaN from the instrument") << float(NAN) << 0.f << 1.f << 0.f << "nan"
                                             << "nan" << QString::fromUtf8("nan");
}

void TestManualControl::statusDisplay()
{
    QFETCH(float, p1re);
    QFETCH(float, p1im);
    QFETCH(float, refre);
    QFETCH(float, refim);
    QFETCH(QString, mag);
    QFETCH(QString, phase);
    QFETCH(QString, referenced);
    Protocol::ManualStatus s = {};
    // The extremes of a signed 16-bit value, to show that sign and width survive the way to the
    // display.
    s.port1min = -32768;
    s.port1max = 32767;
    s.port2min = -5;
    s.refmax = 12;
    s.port1real = p1re;
    s.port1imag = p1im;
    s.port2real = 0;
    s.port2imag = 2;
    s.refreal = refre;
    s.refimag = refim;
    // The two lock flags differ, so a mix-up between their check boxes would be noticed.
    s.source_locked = 1;
    s.LO_locked = 0;
    inst->setManualStatus(s, 20);
    // Only the first field is waited for. The others are compared at once, which relies on one
    // status updating them together.
    QTRY_COMPARE(w<QLineEdit>("port1min")->text(), QString("-32768"));
    QCOMPARE(w<QLineEdit>("port1max")->text(), QString("32767"));
    QCOMPARE(w<QLineEdit>("port2min")->text(), QString("-5"));
    QCOMPARE(w<QLineEdit>("refmax")->text(), QString("12"));
    QCOMPARE(w<QLineEdit>("port1mag")->text(), mag);
    QCOMPARE(w<QLineEdit>("port1phase")->text(), phase);
    // Only the start of the text is compared, so whatever follows inf or nan is left open.
    QVERIFY2(w<QLineEdit>("port1referenced")->text().startsWith(referenced),
             qPrintable(w<QLineEdit>("port1referenced")->text()));
    QCOMPARE(w<QLineEdit>("port2mag")->text(), QString("2"));
    QCOMPARE(w<QLineEdit>("port2phase")->text(), QString("90"));
    QVERIFY(w<QCheckBox>("SourceLocked")->isChecked());
    QVERIFY(!w<QCheckBox>("LO1locked")->isChecked());
    // Display only: the user can neither click nor focus them.
    QVERIFY(w<QCheckBox>("SourceLocked")->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(w<QLineEdit>("port1mag")->focusPolicy(), Qt::NoFocus);
}

void TestManualControl::inertOnceDeviceIsGone()
{
    inst->setManualStatus(Protocol::ManualStatus{}, 20);
    // A status has to be on display first, or the last check, that the text outlives the Device,
    // would prove nothing.
    QTRY_VERIFY(!w<QLineEdit>("port1mag")->text().isEmpty());
    // Here the Device goes before the dialog that refers to it. The simulator handle stays with
    // the fixture, so records can still be counted.
    delete dev;
    dev = nullptr;
    const size_t before = sent();
    w<QCheckBox>("SourceCE")->setChecked(true);
    // With LO1 on IF1, this edit also recalculates the LO frequencies, so that path runs without a
    // Device as well.
    w<SIUnitEdit>("IF1")->setValue(10e6);
    QTest::qWait(50);
    QCOMPARE(sent(), before);
    QVERIFY(!w<QLineEdit>("port1mag")->text().isEmpty());
}

void TestManualControl::screenshot()
{
    Protocol::ManualStatus s = {};
    s.port1min = -1234;
    s.port1max = 1180;
    s.port1real = 3;
    s.port1imag = 4;
    s.refreal = 1;
    s.source_locked = 1;
    s.LO_locked = 1;
    inst->setManualStatus(s, 20);
    // Waits until the status is shown, so that the picture contains it.
    QTRY_COMPARE(w<QLineEdit>("port1min")->text(), QString("-1234"));
    QCOMPARE(dialog->windowTitle(), QString("Manual System Control"));
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    dialog->grab().save(QString(IXO_SCREENSHOT_DIR) + "/manualcontrol.png");
}

namespace {
// What the active mode sends when it (re)initialises the instrument.
size_t modeSettings(const usbsim::InstrumentPtr &inst)
{
    // Counts both kinds of packet, so the caller need not know which mode is active and only looks
    // for growth.
    return inst->packets(Protocol::PacketType::SweepSettings).size() +
           inst->packets(Protocol::PacketType::Generator).size();
}
} // namespace

// The window opens a fresh dialog per use, gives the instrument the mode's
// settings back when it closes, and closes it before a disconnect or a lost
// connection deletes the Device.
void TestManualControl::openedFromTheWindow()
{
    // The fixture's own instrument and device stay out of this one.
    delete dialog;
    // inst stays plugged in: it is the instrument the window connects to, and its packets are read
    // below.
    dialog = nullptr;
    delete dev;
    dev = nullptr;
    DialogAnswerer answerer;
    AppWindow window;
    QVERIFY(window.getDevice());
    auto action = window.getUi()->actionManual_Control;
    QVERIFY(action->isEnabled());

    auto open = [&]() {
        // Starts the count from zero, so that waiting for one ManualControl packet means one from
        // the dialog just opened.
        inst->clearPackets();
        action->trigger();
        // A QPointer turns null when the dialog is deleted, which is how the steps below see that
        // it is gone.
        QPointer<ManualControlDialog> d = window.findChild<ManualControlDialog *>();
        // QVERIFY contains a plain return, which would not compile in a lambda that returns a
        // value, so it gets a lambda of its own.
        [&]() { QVERIFY(d && d->isVisible()); }();
        return d;
    };

    QPointer<ManualControlDialog> d = open();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::ManualControl, 1));
    QTest::qWait(30);
    // Taken after a pause, so that settings still on their way are not mistaken for those sent on
    // closing.
    const size_t before = modeSettings(inst);
    d->close();
    QTRY_VERIFY(d.isNull());
    QTRY_VERIFY(modeSettings(inst) > before);

    d = open();
    window.getUi()->actionDisconnect->trigger();
    // No waiting here: the dialog has to be gone by the time the disconnect action returns.
    QVERIFY(d.isNull());
    QVERIFY(!window.getDevice());
    QVERIFY(!action->isEnabled());

    window.ConnectToDevice("SIM0001");
    d = open();
    inst->unplug();
    // The loss of the instrument is noticed through the event loop, so this one is waited for.
    // Once the Device is gone, the dialog must be gone too.
    QTRY_VERIFY(!window.getDevice());
    QVERIFY(d.isNull());
    // One box for the whole test: the lost connection is reported, while the disconnect by menu
    // action was not.
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Disconnected"));
}

QTEST_MAIN(TestManualControl)
#include "tst_manualcontrol.moc"
