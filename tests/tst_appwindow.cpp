/*
 * Runs the real main window against simulated USB instruments and checks what a user and an
 * instrument would notice: menus, status texts, message boxes, stored settings and the packets
 * that arrive. A test prepares the settings store and the plugged instruments first and builds its
 * AppWindow afterwards, because the constructor reads the store and may connect at once. What the
 * window does through the event loop is waited for with the QTRY macros or waitForPackets(), while
 * direct results are compared straight away. Message boxes run inside the call that opens them, so
 * a DialogAnswerer has to exist before that call. Settings and simulator are shared by the whole
 * process, and so they are cleared before each test.
 */
#include "Device/device.h"
#include "Generator/signalgeneratorwidget.h"
#include "appwindow.h"
#include "mode.h"
#include "preferencesdialog.h"
#include "support/appwindow.h"
#include "support/dialoganswerer.h"
#include "support/fifowatchdog.h"
#include "support/owningtracemodel.h"
#include "traceimportdialog.h"
#include "ui_main.h"
#include "usbsim/usbsim_qtest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolBar>
#include <QtTest>
#include <functional>
#include <memory>
#include <sys/stat.h>

// A third mode that counts what the window asks of it, with a toolbar, a dock
// and a menu action of its own.
class TestMode : public Mode
{
public:
    // The toolbar, dock and action are entered in the mode's sets before finalize() is called with
    // the page. modeSwitching() relies on finding all three hidden straight after construction,
    // while another mode is active.
    explicit TestMode(AppWindow *w) : Mode(w, "Test")
    {
        toolbar = new QToolBar("TestBar");
        // QMainWindow saves and restores its layout by object name, and the window's own
        // visibility keys end in that name too, as in "toolbar_Vector Network Analyzer_TestBar".
        // The tests look for exactly that key, so the name must not change alone.
        toolbar->setObjectName("TestBar");
        w->addToolBar(toolbar);
        toolbars.insert(toolbar);
        dock = new QDockWidget("TestDock");
        dock->setObjectName("TestDock");
        w->addDockWidget(Qt::LeftDockWidgetArea, dock);
        docks.insert(dock);
        action = w->getUi()->menuDevice->addAction("TestAction");
        actions.insert(action);
        page = new QWidget;
        finalize(page);
    }
    // Counts the call and sends nothing, so the packets a test sees from the simulated instrument
    // never come from this mode.
    void initializeDevice() override { initialized++; }
    void deviceDisconnected() override { disconnected++; }

    QToolBar *toolbar;
    QDockWidget *dock;
    QAction *action;
    QWidget *page;
    // Activation while connected and connecting while active both raise this counter. A test that
    // does not start from zero therefore reads it first and compares with the difference.
    int initialized = 0;
    int disconnected = 0;
};

// Qt Test runs the private slots in their order of declaration: initTestCase() once, then init()
// and cleanup() around each test, and around each row where a slot ending in _data supplies rows.
// The static helpers sit in the private section below so that they are not taken for tests.
class TestAppWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartEmptyStore();
    void autoConnectAtStartup_data();
    void autoConnectAtStartup();
    void updateDeviceList_data();
    void updateDeviceList();
    void choosingConnectedInstrumentReconnects();
    void unpluggedAfterRefresh();
    void unplugWhileConnected();
    void claimRefused();
    void unopenableInstrument_data();
    void unopenableInstrument();
    void deviceInfoAndLog();
    void instrumentTextIsPlain();
    void referenceSentOnConnect_data();
    void referenceSentOnConnect();
    void referenceChangesWhileConnected();
    void failedSendIsShown();
    void disconnectAction();
    void modeSwitching();
    void modeActivationInitialisesDevice();
    void damagedVisibilityKeepsLayout_data();
    void damagedVisibilityKeepsLayout();
    void layoutAndPreferencesSurviveRestart();
    void geometryRoundTrip();
    void unusableSettingsFile_data();
    void unusableSettingsFile();
    void preferencesAction();
    void dialogHoldingDeviceClosedFirst();
    void connectionLostWhileBoxOpen_data();
    void connectionLostWhileBoxOpen();
    void connectSaysNothingOfOthers();
    void shutdownReleasesInstrument();
    void quitWithNonModalDialogOpen_data();
    void quitWithNonModalDialogOpen();
    void screenshot();

private:
    static QLabel &status(AppWindow &w) { return w.lConnectionStatus; }
    static QLabel &info(AppWindow &w) { return w.lDeviceInfo; }
    // A snapshot of the menu's actions. The window rebuilds this menu when it refreshes the list,
    // so the tests call this again after a refresh or a connect instead of keeping an old list.
    static QList<QAction *> entries(AppWindow &w) { return w.getUi()->menuConnect_to->actions(); }
    static QAction *checkedEntry(AppWindow &w);
    static QStringList actionTexts(QWidget *menu);
    static QStringList visibleActionTexts(QWidget *menu);
    static QStringList sorted(QStringList l);
    static Protocol::ReferenceSettings lastReference(const usbsim::InstrumentPtr &inst);
    // Puts a plain dialog in the place of the window's manual control dialog, so that
    // dialogHoldingDeviceClosedFirst() can follow when it is closed and deleted.
    static void setManualControlDialog(AppWindow &w, QDialog *d) { w.manualControlDialog = d; }
};

void TestAppWindow::initTestCase()
{
    // A QSettings made without arguments takes its file from these two names, so they must be set
    // before the first one is created. unusableSettingsFile() checks that the result is
    // IXO/Application.conf under the configuration folder.
    QCoreApplication::setOrganizationName("IXO");
    QCoreApplication::setApplicationName("Application");
}

void TestAppWindow::init()
{
    // With nothing stored the window connects to an instrument at start-up, and several tests
    // count on that. A test that wants a disconnected window stores Startup.ConnectToFirstDevice
    // as false after this point and before it builds the window.
    QSettings().clear();
    usbsim::reset();
}

void TestAppWindow::cleanup()
{
    // Runs after the test function has returned, also when a failed check made it return early.
    // The test's windows are destroyed by then, so whatever USB resource is still held was left
    // behind by them.
    USBSIM_CHECK_CLEAN();
}

// A non-null result means that exactly one entry is checked; null stands for none as well as for
// several.
QAction *TestAppWindow::checkedEntry(AppWindow &w)
{
    QAction *found = nullptr;
    for (auto a : entries(w)) {
        if (a->isChecked()) {
            if (found) {
                return nullptr; // more than one is as wrong as none
            }
            found = a;
        }
    }
    return found;
}

// Hidden actions are listed as well. That suits the Docks and Toolbars menus, where the tests
// expect the entries of an inactive mode to be absent and not merely invisible.
QStringList TestAppWindow::actionTexts(QWidget *menu)
{
    QStringList texts;
    for (auto a : menu->actions()) {
        texts << a->text();
    }
    return texts;
}

// Asks each action for its own visible flag, which does not depend on the menu being open, so it
// works on a closed drop-down menu as well as on the menu bar.
QStringList TestAppWindow::visibleActionTexts(QWidget *menu)
{
    QStringList texts;
    for (auto a : menu->actions()) {
        if (a->isVisible()) {
            texts << a->text();
        }
    }
    return texts;
}

// A mode's docks and toolbars come in no particular order.
QStringList TestAppWindow::sorted(QStringList l)
{
    l.sort();
    return l;
}

// Decodes the newest reference packet the instrument has received. Without any packet the result
// stays all zero, which reads the same as internal reference, no automatic switch and output off;
// callers therefore wait for a packet first.
Protocol::ReferenceSettings TestAppWindow::lastReference(const usbsim::InstrumentPtr &inst)
{
    Protocol::ReferenceSettings r = {};
    auto packets = inst->packets(Protocol::PacketType::Reference);
    if (!packets.empty()) {
        usbsim::decode(packets.back(), r);
    }
    return r;
}

void TestAppWindow::firstStartEmptyStore()
{
    AppWindow w;
    w.resize(1280, 800);
    // Child widgets report isVisible() only once their window is shown, so the dock and toolbar
    // checks below need this and the wait that follows.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(1280, 800));
    QCOMPARE(w.windowTitle(), QString("IXO"));
    QVERIFY(Mode::getActiveMode());
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Vector Network Analyzer"));
    QVERIFY(modeButton(w, "Vector Network Analyzer")->isChecked());
    QVERIFY(!modeButton(w, "Signal Generator")->isChecked());

    QCOMPARE(visibleActionTexts(w.menuBar()), (QStringList{"File", "Device", "Calibration", "Tools", "Window"}));
    // The mode buttons neither fold the menus away nor make the bar taller.
    auto overflow = w.menuBar()->findChild<QWidget *>("qt_menubar_ext_button");
    // Qt's menu bar shows this extension button when its menus do not fit the width. Not finding
    // it is as good as finding it hidden.
    QVERIFY(!overflow || !overflow->isVisible());
    for (auto name : {"Vector Network Analyzer", "Signal Generator"}) {
        QVERIFY2(modeButton(w, name)->height() <= w.menuBar()->height(), name);
    }
    QCOMPARE(w.menuBar()->height(), w.menuBar()->maximumHeight());
    // The window's own dock and toolbar, and the active mode's.
    QCOMPARE(sorted(actionTexts(w.getUi()->menuDocks)), (QStringList{"Device Log", "Marker", "Status", "Traces"}));
    // Both lists are sorted before the comparison, so the expected names stand in alphabetical
    // order and not in menu order.
    QCOMPARE(sorted(actionTexts(w.getUi()->menuToolbars)),
             (QStringList{"Acquisition", "Calibration", "Reference", "Sweep"}));
    // Nothing stored yet: the mode's own docks and toolbars are all shown.
    for (auto name : {"Status", "Traces", "Marker"}) {
        auto d = w.findChild<QDockWidget *>(name);
        QVERIFY2(d && d->isVisible(), name);
    }
    for (auto name : {"Sweep", "Acquisition", "Calibration"}) {
        auto t = w.findChild<QToolBar *>(name);
        QVERIFY2(t && t->isVisible(), name);
    }
    QVERIFY(entries(w).isEmpty());
    QVERIFY(!w.getUi()->menuConnect_to->isEnabled());
    QVERIFY(!w.getUi()->actionDisconnect->isEnabled());
    QVERIFY(!w.getUi()->actionManual_Control->isEnabled());
    QVERIFY(!w.getUi()->actionFirmware_Update->isEnabled());
    QCOMPARE(status(w).text(), QString());
    QCOMPARE(info(w).text(), QString());
    QVERIFY(!w.getDevice());

    auto dock = w.findChild<QDockWidget *>("Device Log");
    QVERIFY(dock && dock->isVisible());
    QCOMPARE(w.dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    auto reference = w.findChild<QToolBar *>("Reference");
    QVERIFY(reference && reference->isVisible());
    // Where a side area owns a corner, its docks run past the top or bottom area there. At the
    // bottom right this lets a right-hand dock reach down beside the log.
    QCOMPARE(w.corner(Qt::TopLeftCorner), Qt::LeftDockWidgetArea);
    QCOMPARE(w.corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);
    // The preferences were loaded with their defaults.
    QCOMPARE(w.getPreferenceRef().Startup.DefaultSweep.points, 501);
}

void TestAppWindow::autoConnectAtStartup_data()
{
    QTest::addColumn<bool>("autoConnect");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

// With two instruments on the bus, the one to be connected is SIM0001, the serial a plain plug()
// gives. Both are plugged before the window exists, because the search under test happens in the
// constructor.
void TestAppWindow::autoConnectAtStartup()
{
    QFETCH(bool, autoConnect);
    QSettings().setValue("Startup.ConnectToFirstDevice", autoConnect);
    usbsim::InstrumentConfig second;
    second.serial = "SIM0002";
    second.portNumber = 2;
    auto first = usbsim::plug();
    auto other = usbsim::plug(second);

    AppWindow w;
    QCOMPARE(entries(w).size(), 2);
    QVERIFY(w.getUi()->menuConnect_to->isEnabled());
    if (autoConnect) {
        QVERIFY(w.getDevice());
        QCOMPARE(w.getDevice()->serial(), QString("SIM0001"));
        QCOMPARE(status(w).text(), QString("Connected to SIM0001"));
        // The instrument reports on claiming; that report may already be in.
        QVERIFY2(info(w).text() == "No device information available yet" || info(w).text().startsWith("HW Rev."),
                 qPrintable(info(w).text()));
        QVERIFY(checkedEntry(w));
        QCOMPARE(checkedEntry(w)->text(), QString("SIM0001"));
        QVERIFY(w.getUi()->actionDisconnect->isEnabled());
        QVERIFY(w.getUi()->actionManual_Control->isEnabled());
        QVERIFY(w.getUi()->actionFirmware_Update->isEnabled());
        QVERIFY(first->claimed());
        QVERIFY(!other->claimed());
    } else {
        QVERIFY(!w.getDevice());
        QVERIFY(!checkedEntry(w));
        QCOMPARE(status(w).text(), QString());
        QVERIFY(!first->claimed());
        // Gives a packet sent by mistake time to arrive before the instrument is found to have
        // received none.
        QTest::qWait(30);
        QVERIFY(first->packets().empty());
    }
}

void TestAppWindow::updateDeviceList_data()
{
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("none") << QStringList{} << QStringList{};
    QTest::newRow("one") << QStringList{"SIM0001"} << QStringList{"SIM0001"};
    // Listed in ascending order, whatever the bus order.
    QTest::newRow("two") << QStringList{"ZZ9", "AB1"} << QStringList{"AB1", "ZZ9"};
}

// The window is built while the bus is empty, so whatever is listed later comes from the explicit
// refresh. In the row "two", ZZ9 sits on port 1 and AB1 on port 2, and the menu must still show
// AB1 first.
void TestAppWindow::updateDeviceList()
{
    QFETCH(QStringList, serials);
    QFETCH(QStringList, listed);
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    AppWindow w;
    QVERIFY(entries(w).isEmpty());
    uint8_t port = 1;
    for (const auto &s : serials) {
        usbsim::InstrumentConfig c;
        c.serial = s.toStdString();
        c.portNumber = port++;
        usbsim::plug(c);
    }
    // Something that is not the instrument is never listed.
    usbsim::InstrumentConfig foreign;
    foreign.product = "Other";
    foreign.serial = "FOREIGN";
    foreign.portNumber = 9;
    usbsim::plug(foreign);

    // The return value is the number of listed instruments. In the row "two" three devices are
    // plugged and 2 is returned, since the foreign product does not count.
    QCOMPARE(w.UpdateDeviceList(), listed.size());
    QStringList texts;
    for (auto a : entries(w)) {
        texts << a->text();
        QVERIFY(a->isCheckable());
        QVERIFY(!a->isChecked());
    }
    QCOMPARE(texts, listed);
    QCOMPARE(w.getUi()->menuConnect_to->isEnabled(), !listed.isEmpty());

    // The menu entry rebuilds the same list.
    w.getUi()->actionUpdate_Device_List->trigger();
    QCOMPARE(entries(w).size(), listed.size());
    if (!listed.isEmpty()) {
        // Takes the last entry and not the first: in the row "two" that is ZZ9, so connecting to
        // whatever comes first in the list would fail the serial check below.
        entries(w).constLast()->trigger();
        QVERIFY(w.getDevice());
        QCOMPARE(w.getDevice()->serial(), listed.constLast());
        // Compares the action pointers themselves, with the entries read again after the connect.
        QCOMPARE(checkedEntry(w), entries(w).constLast());
        // A refresh while connected keeps the entry checked.
        QCOMPARE(w.UpdateDeviceList(), listed.size());
        QVERIFY(checkedEntry(w));
        QCOMPARE(checkedEntry(w)->text(), listed.constLast());
    }
}

void TestAppWindow::choosingConnectedInstrumentReconnects()
{
    auto inst = usbsim::plug();
    AppWindow w;
    QVERIFY(w.getDevice());
    // The first connection must have delivered its reference settings before the entry is chosen
    // again, so that the wait for a total of two further down shows the second connection's
    // packet.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, 1));
    const int handles = usbsim::stats().handlesOpened;
    auto entry = entries(w).value(0);
    QVERIFY(entry);
    entry->trigger();
    QVERIFY(w.getDevice());
    // More handles opened than before shows that a new connection was made, and a single open
    // handle shows that the old one was closed. Either check alone would miss one half of the
    // reconnect.
    QVERIFY(usbsim::stats().handlesOpened > handles);
    QCOMPARE(inst->openHandles(), 1);
    QVERIFY(inst->claimed());
    // The new connection sends the active mode's and the reference settings again.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, 2));
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, 2));
    // The generator is not the active mode, so neither connection may send its settings.
    QVERIFY(inst->packets(Protocol::PacketType::Generator).empty());
    QVERIFY(checkedEntry(w));
    QCOMPARE(status(w).text(), QString("Connected to SIM0001"));
}

void TestAppWindow::unpluggedAfterRefresh()
{
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    AppWindow w;
    QCOMPARE(entries(w).size(), 1);
    // The menu still shows the instrument after this, because nothing refreshes the list. Choosing
    // the stale entry is what leads to the failed search.
    inst->unplug();
    // The error box runs its own event loop inside trigger(), so the answerer has to be in place
    // before the entry is chosen or the call would wait for a user.
    DialogAnswerer answerer;
    entries(w).value(0)->trigger();
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Error opening device"));
    QCOMPARE(answerer.boxes[0].text, QString("No device found"));
    QVERIFY(!w.getDevice());
    QCOMPARE(status(w).text(), QString("No device connected"));
    QCOMPARE(info(w).text(), QString("No device information available yet"));
    QVERIFY(entries(w).isEmpty());
    QVERIFY(!w.getUi()->menuConnect_to->isEnabled());
    QVERIFY(!w.getUi()->actionDisconnect->isEnabled());
}

void TestAppWindow::unplugWhileConnected()
{
    auto inst = usbsim::plug();
    AppWindow w;
    QVERIFY(w.getDevice());
    DialogAnswerer answerer;
    inst->unplug();
    // The loss reaches the window through the event loop some time after unplug(), hence the
    // waiting form. The list is waited for separately, because the box is counted before the work
    // that follows it has ended.
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Disconnected"));
    QCOMPARE(answerer.boxes[0].text, QString("The USB connection to the device has been lost"));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    QTRY_VERIFY(entries(w).isEmpty());
    QVERIFY(!w.getDevice());
    QCOMPARE(status(w).text(), QString("No device connected"));
    QCOMPARE(info(w).text(), QString("No device information available yet"));
    QVERIFY(!w.getUi()->actionDisconnect->isEnabled());
    QVERIFY(!w.getUi()->actionManual_Control->isEnabled());
    // Once only.
    QTest::qWait(100);
    QCOMPARE(answerer.boxes.size(), 1);

    // Plugged in again, it can be connected again.
    inst->replug();
    QCOMPARE(w.UpdateDeviceList(), 1);
    entries(w).value(0)->trigger();
    QVERIFY(w.getDevice());
    // Still the one box of the earlier loss: reconnecting must not raise another.
    QCOMPARE(answerer.boxes.size(), 1);
}

void TestAppWindow::claimRefused()
{
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    // Opening the instrument still works here and only claiming it fails. That is why it remains
    // in the list afterwards, unlike an instrument that cannot be opened at all.
    inst->failClaim(LIBUSB_ERROR_BUSY);
    AppWindow w;
    DialogAnswerer answerer;
    w.ConnectToDevice("SIM0001");
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Error opening device"));
    QVERIFY(answerer.boxes[0].text.endsWith("Maybe you are already connected to this device?"));
    QVERIFY(!w.getDevice());
    QCOMPARE(status(w).text(), QString("No device connected"));
    // The list was refreshed: the instrument is still there.
    QCOMPARE(entries(w).size(), 1);
    QVERIFY(!checkedEntry(w));
    inst->clearFaults();
}

void TestAppWindow::unopenableInstrument_data()
{
    QTest::addColumn<bool>("openableToo");
    QTest::addColumn<bool>("chosenLater");
    QTest::newRow("alone, at start-up") << false << false;
    QTest::newRow("beside an openable one, at start-up") << true << false;
    // Listed while it could be opened, chosen after it no longer can.
    QTest::newRow("chosen from the menu") << false << true;
}

// Found but not opened (no udev rule): said once, and never as "No device found".
void TestAppWindow::unopenableInstrument()
{
    // The three rows differ in when the fault is set. For the start-up rows it is there before the
    // window is built and auto-connect is on; for the menu row auto-connect is off and the fault
    // comes after the instrument was listed.
    QFETCH(bool, openableToo);
    QFETCH(bool, chosenLater);
    auto locked = usbsim::plug();
    if (!chosenLater) {
        locked->failOpen(LIBUSB_ERROR_ACCESS);
    }
    usbsim::InstrumentPtr other;
    if (openableToo) {
        usbsim::InstrumentConfig c;
        c.serial = "SIM0002";
        c.portNumber = 2;
        other = usbsim::plug(c);
    }
    QSettings().setValue("Startup.ConnectToFirstDevice", !chosenLater);
    // Created before the window, since in the start-up rows the box opens while the constructor
    // runs.
    DialogAnswerer answerer;
    AppWindow w;
    if (chosenLater) {
        QCOMPARE(entries(w).size(), 1);
        QVERIFY(answerer.boxes.isEmpty());
        locked->failOpen(LIBUSB_ERROR_ACCESS);
        entries(w).value(0)->trigger();
    }
    // Comparing the whole list of titles with a single one checks both the wording and that the
    // box came just once.
    QCOMPARE(answerer.boxTitles(), QStringList{"Error opening device"});
    QVERIFY2(answerer.boxes[0].text.contains("missing udev rule"), qPrintable(answerer.boxes[0].text));
    QCOMPARE(bool(w.getDevice()), openableToo);
    // An instrument that cannot be opened is not listed: one entry remains beside an openable
    // instrument, none in the other two rows, including the one that had been listed before.
    QCOMPARE(entries(w).size(), openableToo ? 1 : 0);
    locked->clearFaults();
}

void TestAppWindow::deviceInfoAndLog()
{
    auto inst = usbsim::plug();
    Protocol::DeviceInfo di = {};
    di.FW_major = 0;
    di.FW_minor = 5;
    di.HW_Revision = 'B';
    di.extRefAvailable = 1;
    di.temperatures.source = 41;
    di.temperatures.LO1 = 38;
    di.temperatures.MCU = 36;
    // Set before the window connects, because the instrument reports its information when it is
    // claimed.
    inst->setDeviceInfo(di);
    AppWindow w;
    QVERIFY(w.getDevice());
    // The firmware's minor number is padded to two digits, so 0 and 5 become "0.05". The
    // temperatures follow in the order source, LO1, MCU: 41, 38, 36.
    QTRY_COMPARE(info(w).text(),
                 QString::fromUtf8("HW Rev.B FW 0.05 Temps: 41°C/38°C/36°C Reference:Internal (External available)"));
    inst->injectLogLine("[12,ERR] something failed");
    auto text = w.findChild<QDockWidget *>("Device Log")->findChild<QPlainTextEdit *>();
    QVERIFY(text);
    QTRY_VERIFY(text->toPlainText().contains("[12,ERR] something failed"));
}

void TestAppWindow::instrumentTextIsPlain()
{
    usbsim::InstrumentConfig c;
    // The serial holds the two things a user interface could interpret: an '&', which marks a
    // shortcut in action texts, and tags, which a label would show as bold text.
    c.serial = "A&B<b>1</b>";
    auto inst = usbsim::plug(c);
    AppWindow w;
    QVERIFY(w.getDevice());
    // A QLabel's default format guesses from the content whether it is rich text, and this serial
    // would be taken for it. Plain format shows the tags as characters.
    QCOMPARE(status(w).textFormat(), Qt::PlainText);
    QCOMPARE(info(w).textFormat(), Qt::PlainText);
    QCOMPARE(status(w).text(), QString("Connected to A&B<b>1</b>"));
    auto entry = entries(w).value(0);
    QVERIFY(entry);
    // Doubled, the '&' shows as itself instead of underlining the next letter.
    QCOMPARE(entry->text(), QString("A&&B<b>1</b>"));
    // Unless it is set separately, Qt derives an action's icon text from its text with the
    // shortcut marks stripped. The doubled '&' must come back as one here.
    QCOMPARE(entry->iconText(), QString("A&B<b>1</b>"));
    QVERIFY(entry->isChecked());
    // Reconnecting through the entry finds the instrument by its real serial.
    entry->trigger();
    QVERIFY(w.getDevice());
    QCOMPARE(w.getDevice()->serial(), QString("A&B<b>1</b>"));
    Q_UNUSED(inst);
}

void TestAppWindow::referenceSentOnConnect_data()
{
    // "type" and "outFreq" are indexes into the two combo boxes, where 0 and 1 of the second mean
    // 10 and 100 MHz. "freq" is the value expected in the packet, in Hz, and it is 0 whenever the
    // output is off, even with 100 MHz chosen.
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("output");
    QTest::addColumn<int>("outFreq");
    QTest::addColumn<uint32_t>("freq");

    QTest::newRow("defaults: int, off") << false << 0 << false << 0 << 0u;
    QTest::newRow("ext") << false << 1 << false << 0 << 0u;
    QTest::newRow("auto, int") << true << 0 << false << 0 << 0u;
    // The disabled "Ref:" box is still sent.
    QTest::newRow("auto, ext") << true << 1 << false << 0 << 0u;
    QTest::newRow("out 10 MHz") << false << 0 << true << 0 << 10000000u;
    QTest::newRow("out 100 MHz") << false << 1 << true << 1 << 100000000u;
    QTest::newRow("100 MHz chosen, out off") << true << 1 << false << 1 << 0u;
}

void TestAppWindow::referenceSentOnConnect()
{
    QFETCH(bool, automatic);
    QFETCH(int, type);
    QFETCH(bool, output);
    QFETCH(int, outFreq);
    QFETCH(uint32_t, freq);

    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    AppWindow w;
    auto tb = w.findChild<QToolBar *>("Reference");
    auto cbType = tb->findChildren<QComboBox *>().value(0);
    auto cbOut = tb->findChildren<QComboBox *>().value(1);
    QCheckBox *cbAuto = nullptr;
    QCheckBox *cbOutput = nullptr;
    // The two check boxes are told apart by their label: the one reading "Auto" is the automatic
    // switch and the other is the output. The check after the loop catches a missing one.
    for (auto c : tb->findChildren<QCheckBox *>()) {
        (c->text() == "Auto" ? cbAuto : cbOutput) = c;
    }
    QVERIFY(cbType && cbOut && cbAuto && cbOutput);
    // The combo boxes were picked by their position among the toolbar's children. These item texts
    // confirm that the first is the reference type and the second the output frequency.
    QCOMPARE(cbType->itemText(0), QString("Int"));
    QCOMPARE(cbOut->itemText(1), QString("100 MHz"));

    // Changes while disconnected send nothing (there is no device to send through).
    cbType->setCurrentIndex(type);
    cbOut->setCurrentIndex(outFreq);
    // click() toggles, so this relies on the box starting unticked, as it does with cleared
    // settings. Unlike setChecked() it also behaves as a user's click.
    if (automatic) {
        cbAuto->click();
    }
    if (output) {
        cbOutput->click();
    }
    QCOMPARE(cbType->isEnabled(), !automatic);
    QVERIFY(inst->packets().empty());

    w.ConnectToDevice();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, 1));
    // Leaves time for a second packet, so that the count below proves that connecting sends the
    // reference settings exactly once, however many boxes were changed beforehand.
    QTest::qWait(50);
    QCOMPARE(inst->packets(Protocol::PacketType::Reference).size(), size_t(1));
    auto r = lastReference(inst);
    QCOMPARE(bool(r.AutomaticSwitch), automatic);
    QCOMPARE(bool(r.UseExternalRef), type == 1);
    QCOMPARE(r.ExtRefOuputFreq, freq);
}

void TestAppWindow::referenceChangesWhileConnected()
{
    auto inst = usbsim::plug();
    AppWindow w;
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, 1));
    auto tb = w.findChild<QToolBar *>("Reference");
    auto cbType = tb->findChildren<QComboBox *>().value(0);
    auto cbOut = tb->findChildren<QComboBox *>().value(1);
    // Found by label as in referenceSentOnConnect().
    QCheckBox *cbAuto = nullptr;
    QCheckBox *cbOutput = nullptr;
    for (auto c : tb->findChildren<QCheckBox *>()) {
        (c->text() == "Auto" ? cbAuto : cbOutput) = c;
    }

    // One user action and the settings the instrument must hold after it. The steps build on each
    // other, so each expected value describes the sum of the changes so far, and reordering the
    // steps changes the expectations.
    struct Step
    {
        std::function<void()> change;
        bool automatic;
        bool ext;
        uint32_t freq;
    };
    const Step steps[] = {
        {[&]() { cbType->setCurrentIndex(1); }, false, true, 0},
        {[&]() { cbAuto->click(); }, true, true, 0},
        {[&]() { cbOut->setCurrentIndex(1); }, true, true, 0},
        {[&]() { cbOutput->click(); }, true, true, 100000000},
        {[&]() { cbOut->setCurrentIndex(0); }, true, true, 10000000},
        {[&]() { cbOutput->click(); }, true, true, 0},
        {[&]() { cbAuto->click(); }, false, true, 0},
    };
    // Starts at one for the packet sent on connecting and rises with each step, to 8 after the
    // seven steps. A change that leaves the settings as they were, such as choosing 100 MHz with
    // the output off, must still send a packet.
    size_t expected = 1;
    for (const auto &s : steps) {
        s.change();
        expected++;
        QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, expected));
        auto r = lastReference(inst);
        QCOMPARE(bool(r.AutomaticSwitch), s.automatic);
        QCOMPARE(bool(r.UseExternalRef), s.ext);
        QCOMPARE(r.ExtRefOuputFreq, s.freq);
    }
    // The last step switched "Auto" off again, which must release the type box it had disabled.
    QVERIFY(cbType->isEnabled());
}

void TestAppWindow::failedSendIsShown()
{
    auto inst = usbsim::plug();
    AppWindow w;
    w.resize(1280, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The packet sent on connecting has to be through before the write fault is set; otherwise the
    // fault could hit the connect and not the change made below.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, 1));
    const QString message = "Error sending data: Input/Output Error";
    // Must be registered before the message is logged. Qt Test then keeps it out of the output,
    // and fails the test if the message never comes.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    inst->failWrites(LIBUSB_ERROR_IO, 1);
    w.findChild<QToolBar *>("Reference")->findChildren<QComboBox *>().value(0)->setCurrentIndex(1);
    QTRY_COMPARE(w.statusBar()->currentMessage(), message);
    auto log = w.findChild<QDockWidget *>("Device Log")->findChild<QPlainTextEdit *>();
    QCOMPARE(log->document()->lastBlock().text(), message);
    // The instrument never got it: the last settings it has are the old ones.
    QCOMPARE(inst->packets(Protocol::PacketType::Reference).size(), size_t(1));
    QCOMPARE(bool(lastReference(inst).UseExternalRef), false);
    QVERIFY(w.grab().save(QString(IXO_SCREENSHOT_DIR) + "/appwindow_send_failed.png"));
}

// The extra mode is built while the analyser is active, so the first half disconnects with the
// mode inactive and the second half repeats it with the mode active.
void TestAppWindow::disconnectAction()
{
    auto inst = usbsim::plug();
    AppWindow w;
    TestMode mode(&w);
    QVERIFY(w.getDevice());
    w.getUi()->actionDisconnect->trigger();
    QVERIFY(!w.getDevice());
    QVERIFY(!inst->claimed());
    QCOMPARE(inst->openHandles(), 0);
    QVERIFY(!checkedEntry(w));
    QCOMPARE(entries(w).size(), 1);
    QCOMPARE(status(w).text(), QString("No device connected"));
    QCOMPARE(info(w).text(), QString("No device information available yet"));
    QVERIFY(!w.getUi()->actionDisconnect->isEnabled());
    QVERIFY(!w.getUi()->actionFirmware_Update->isEnabled());
    // Only the active mode hears of it.
    QCOMPARE(mode.disconnected, 0);
    modeButton(w, "Test")->click();
    w.ConnectToDevice();
    w.DisconnectDevice();
    // The first disconnect went to the analyser, and ConnectToDevice() found no connection to end.
    // The single count therefore comes from the explicit DisconnectDevice() call.
    QCOMPARE(mode.disconnected, 1);
}

// Walks one window through its three modes in a fixed sequence. Each part starts from the docks,
// toolbars and stored keys that the part before it left, so a step moved or added changes what the
// later checks find.
void TestAppWindow::modeSwitching()
{
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    AppWindow w;
    TestMode mode(&w);
    w.resize(1280, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto log = w.findChild<QDockWidget *>("Device Log");
    auto reference = w.findChild<QToolBar *>("Reference");
    auto traces = w.findChild<QDockWidget *>("Traces");
    QVERIFY(log && reference && traces);
    auto central = w.getCentral();
    auto vnaButton = modeButton(w, "Vector Network Analyzer");
    auto generatorButton = modeButton(w, "Signal Generator");
    auto testButton = modeButton(w, "Test");
    QVERIFY(vnaButton && generatorButton && testButton);
    // The analyser first, checked; the buttons follow in construction order.
    auto layout = w.menuBar()->cornerWidget(Qt::TopRightCorner)->layout();
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(0)->widget(), vnaButton);
    QCOMPARE(layout->itemAt(1)->widget(), generatorButton);
    QCOMPARE(layout->itemAt(2)->widget(), testButton);
    QVERIFY(vnaButton->isChecked() && !generatorButton->isChecked() && !testButton->isChecked());
    QVERIFY(vnaButton->maximumHeight() <= w.menuBar()->maximumHeight());
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Vector Network Analyzer"));
    // Kept so that the return to the analyser can be checked to show the very same page and not a
    // new one.
    auto vnaPage = central->currentWidget();
    QVERIFY(vnaPage && !qobject_cast<SignalgeneratorWidget *>(vnaPage));

    // Registered while another mode is active: hidden.
    QVERIFY(mode.toolbar->isHidden());
    QVERIFY(mode.dock->isHidden());
    QVERIFY(!mode.action->isVisible());

    const QStringList vnaDocks = {"Status", "Traces", "Marker"};
    const QStringList vnaBars = {"Sweep", "Acquisition", "Calibration"};
    // True when all the analyser's docks, toolbars and menu entries agree with `shown`. A mixed
    // state gives false for either argument, so vnaShown(false) asks for more than
    // !vnaShown(true): nothing of the analyser may be left visible.
    auto vnaShown = [&](bool shown) {
        for (const auto &name : vnaDocks) {
            if (w.findChild<QDockWidget *>(name)->isVisible() != shown) {
                return false;
            }
        }
        for (const auto &name : vnaBars) {
            if (w.findChild<QToolBar *>(name)->isVisible() != shown) {
                return false;
            }
        }
        const auto bar = visibleActionTexts(w.menuBar());
        const auto device = visibleActionTexts(w.getUi()->menuDevice);
        return bar.contains("Calibration") == shown && bar.contains("Tools") == shown &&
               device.contains("Default Calibration") == shown;
    };
    QVERIFY(vnaShown(true));

    generatorButton->click();
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Signal Generator"));
    QVERIFY(generatorButton->isChecked() && !vnaButton->isChecked());
    QVERIFY(qobject_cast<SignalgeneratorWidget *>(central->currentWidget()));
    QVERIFY(vnaShown(false));
    // Of the five menus of the first start, "Calibration" and "Tools" belong to the analyser and
    // go with it.
    QCOMPARE(visibleActionTexts(w.menuBar()), (QStringList{"File", "Device", "Window"}));
    QVERIFY(log->isVisible());
    QVERIFY(reference->isVisible());
    QVERIFY(mode.dock->isHidden());
    QCOMPARE(actionTexts(w.getUi()->menuDocks), QStringList{"Device Log"});
    QCOMPARE(actionTexts(w.getUi()->menuToolbars), QStringList{"Reference"});
    // The analyser's layout as it was while it was active, every dock and
    // toolbar of the window included.
    QSettings s;
    // These keys hold "hidden", not "shown": the visible log is stored as false and the hidden
    // TestDock as true. The name is built from the kind, the mode being left and the object name.
    QCOMPARE(s.value("dock_Vector Network Analyzer_Device Log").toBool(), false);
    QCOMPARE(s.value("dock_Vector Network Analyzer_Traces").toBool(), false);
    QCOMPARE(s.value("dock_Vector Network Analyzer_TestDock").toBool(), true);
    QCOMPARE(s.value("toolbar_Vector Network Analyzer_Reference").toBool(), false);
    QCOMPARE(s.value("toolbar_Vector Network Analyzer_Sweep").toBool(), false);
    QCOMPARE(s.value("toolbar_Vector Network Analyzer_TestBar").toBool(), true);
    QVERIFY(s.contains("windowState_Vector Network Analyzer"));

    // Clicking the active mode's button changes nothing.
    generatorButton->click();
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Signal Generator"));
    QVERIFY(generatorButton->isChecked());
    QVERIFY(qobject_cast<SignalgeneratorWidget *>(central->currentWidget()));
    QVERIFY(vnaShown(false));

    vnaButton->click();
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Vector Network Analyzer"));
    QVERIFY(vnaButton->isChecked() && !generatorButton->isChecked());
    QCOMPARE(central->currentWidget(), vnaPage);
    QVERIFY(vnaShown(true));
    QCOMPARE(sorted(actionTexts(w.getUi()->menuDocks)), (QStringList{"Device Log", "Marker", "Status", "Traces"}));
    QCOMPARE(sorted(actionTexts(w.getUi()->menuToolbars)),
             (QStringList{"Acquisition", "Calibration", "Reference", "Sweep"}));
    // Written on leaving the generator. The analyser's docks and toolbars are recorded as hidden
    // there, though they do not belong to that mode.
    QCOMPARE(s.value("dock_Signal Generator_Device Log").toBool(), false);
    QCOMPARE(s.value("dock_Signal Generator_Traces").toBool(), true);
    QCOMPARE(s.value("toolbar_Signal Generator_Sweep").toBool(), true);
    QVERIFY(s.contains("windowState_Signal Generator"));

    // Hidden in the generator, visible again in the analyser (as it was left
    // there), hidden again back in the generator.
    generatorButton->click();
    log->hide();
    reference->hide();
    vnaButton->click();
    QVERIFY(log->isVisible());
    QVERIFY(reference->isVisible());
    // A dock of the analyser hidden there stays hidden when it comes back.
    traces->hide();
    generatorButton->click();
    QVERIFY(log->isHidden());
    QVERIFY(reference->isHidden());
    QVERIFY(traces->isHidden());
    vnaButton->click();
    QVERIFY(log->isVisible());
    QVERIFY(traces->isHidden());
    QVERIFY(w.findChild<QDockWidget *>("Status")->isVisible());
    QVERIFY(w.findChild<QToolBar *>("Sweep")->isVisible());

    // First activation of a mode: the others' docks and toolbars stay hidden,
    // its own are shown.
    testButton->click();
    QCOMPARE(Mode::getActiveMode(), &mode);
    QCOMPARE(central->currentWidget(), mode.page);
    QVERIFY(mode.toolbar->isVisible() && mode.dock->isVisible() && mode.action->isVisible());
    QVERIFY(vnaShown(false));
    QVERIFY(log->isVisible());
    // Compared unsorted: the window's own entry comes first, and with a single dock and toolbar in
    // this mode the order is fixed.
    QCOMPARE(actionTexts(w.getUi()->menuDocks), (QStringList{"Device Log", "TestDock"}));
    QCOMPARE(actionTexts(w.getUi()->menuToolbars), (QStringList{"Reference", "TestBar"}));
}

void TestAppWindow::modeActivationInitialisesDevice()
{
    auto inst = usbsim::plug();
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    AppWindow w;
    TestMode mode(&w);
    // The counter has to stay at 0 for an activation without a device and for a connect while the
    // generator is active. Only when both come together, the mode active and a device connected,
    // may it rise.
    modeButton(w, "Test")->click();
    QCOMPARE(mode.initialized, 0);
    modeButton(w, "Signal Generator")->click();
    w.ConnectToDevice();
    QCOMPARE(mode.initialized, 0);
    modeButton(w, "Test")->click();
    QCOMPARE(mode.initialized, 1);
    // A connect while the mode is active initialises it once more.
    w.ConnectToDevice();
    QCOMPARE(mode.initialized, 2);
    // The generator sends its settings on activation while connected.
    const size_t before = inst->packets(Protocol::PacketType::Generator).size();
    modeButton(w, "Signal Generator")->click();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Generator, before + 1));
    // And the analyser its sweep.
    const size_t sweeps = inst->packets(Protocol::PacketType::SweepSettings).size();
    modeButton(w, "Vector Network Analyzer")->click();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings, sweeps + 1));
}

void TestAppWindow::damagedVisibilityKeepsLayout_data()
{
    // The stored value answers "is it hidden?", so "true" for the Status dock means that the
    // window starts without it. The values are given as text, the way a hand-edited settings file
    // would hold them.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("hidden");
    const QString dock = "dock_Vector Network Analyzer_Status";
    const QString toolbar = "toolbar_Vector Network Analyzer_Reference";
    // Damaged text keeps what the layout shows: the mode's dock, the window's toolbar.
    QTest::newRow("dock: not a bool") << dock << "notabool" << false;
    // Too large for a double. If it were read as a number that is not zero it would count as true
    // and hide the dock, so it has to be treated as damaged text.
    QTest::newRow("dock: huge number") << dock << "1e999" << false;
    QTest::newRow("toolbar: not a bool") << toolbar << "notabool" << false;
    QTest::newRow("toolbar: huge number") << toolbar << "1e999" << false;
    // Real values still count.
    QTest::newRow("dock: true") << dock << "true" << true;
    QTest::newRow("dock: 1") << dock << "1" << true;
    // Neither capitals nor the leading blank matter: " TRUE" hides the toolbar just as "true"
    // would.
    QTest::newRow("toolbar: TRUE") << toolbar << " TRUE" << true;
    QTest::newRow("toolbar: false") << toolbar << "false" << false;
}

void TestAppWindow::damagedVisibilityKeepsLayout()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, hidden);
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    QSettings().setValue(key, value);
    AppWindow w;
    // The cast gives both branches a common type; a QDockWidget pointer and a QToolBar pointer do
    // not convert to each other. The key's prefix decides which of the two widgets the row is
    // about.
    QWidget *widget = key.startsWith("dock_") ? static_cast<QWidget *>(w.findChild<QDockWidget *>("Status"))
                                              : w.findChild<QToolBar *>("Reference");
    QVERIFY(widget);
    // The window is never shown here, so isVisible() would be false in any case. isHidden()
    // reports the widget's own flag, which is what the stored value sets.
    QCOMPARE(widget->isHidden(), hidden);
}

void TestAppWindow::layoutAndPreferencesSurviveRestart()
{
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    {
        // The first window lives in its own scope, so that it is destroyed before the second one
        // reads what it stored.
        AppWindow w;
        w.resize(1280, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The analyser without the log and with its markers on the right; the
        // generator without the reference toolbar and with the log on top.
        auto log = w.findChild<QDockWidget *>("Device Log");
        log->hide();
        w.addDockWidget(Qt::RightDockWidgetArea, w.findChild<QDockWidget *>("Marker"));
        modeButton(w, "Signal Generator")->click();
        // At its first activation the generator has no layout of its own yet, and the log stays
        // hidden as the analyser had it. Showing and moving it next is what makes the two stored
        // layouts differ.
        QVERIFY(log->isHidden());
        log->show();
        w.addDockWidget(Qt::TopDockWidgetArea, log);
        w.findChild<QToolBar *>("Reference")->hide();
        auto &p = w.getPreferenceRef();
        p.Startup.DefaultSweep.points = 1234;
        p.Startup.DefaultSweep.stop = 3e9;
        p.Acquisition.alwaysExciteBothPorts = false;
        // Closed with the generator active: its layout is stored too.
        w.getUi()->actionQuit->trigger();
        QVERIFY(!w.isVisible());
        // The active mode is kept by the Mode class and not by a window. Closing has to leave
        // none, so that the next window starts from its own choice.
        QCOMPARE(Mode::getActiveMode(), nullptr);
    }
    QSettings s;
    QCOMPARE(s.value("dock_Vector Network Analyzer_Device Log").toBool(), true);
    QCOMPARE(s.value("toolbar_Vector Network Analyzer_Reference").toBool(), false);
    QCOMPARE(s.value("dock_Signal Generator_Device Log").toBool(), false);
    QCOMPARE(s.value("toolbar_Signal Generator_Reference").toBool(), true);
    QVERIFY(s.contains("windowState_Vector Network Analyzer"));
    QVERIFY(s.contains("windowState_Signal Generator"));
    QVERIFY(s.contains("geometry"));
    QCOMPARE(s.value("Startup.DefaultSweep.points").toInt(), 1234);

    // Plugged before the second window is built, so that finding no connection at the end shows
    // the stored setting at work and not an empty bus.
    auto inst = usbsim::plug();
    AppWindow w;
    // The analyser again, whichever mode was left last, with its own layout.
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Vector Network Analyzer"));
    auto log = w.findChild<QDockWidget *>("Device Log");
    QVERIFY(log->isHidden());
    QVERIFY(!w.findChild<QToolBar *>("Reference")->isHidden());
    QCOMPARE(w.dockWidgetArea(w.findChild<QDockWidget *>("Marker")), Qt::RightDockWidgetArea);
    // The log is hidden in this mode, but its area is still restored: at the bottom here and on
    // top once the generator is active.
    QCOMPARE(w.dockWidgetArea(log), Qt::BottomDockWidgetArea);
    modeButton(w, "Signal Generator")->click();
    QVERIFY(!log->isHidden());
    QCOMPARE(w.dockWidgetArea(log), Qt::TopDockWidgetArea);
    QVERIFY(w.findChild<QToolBar *>("Reference")->isHidden());
    QCOMPARE(w.getPreferenceRef().Startup.DefaultSweep.points, 1234);
    QCOMPARE(w.getPreferenceRef().Startup.DefaultSweep.stop, 3e9);
    QCOMPARE(w.getPreferenceRef().Acquisition.alwaysExciteBothPorts, false);
    // Auto-connect stays off as stored.
    QVERIFY(!w.getDevice());
    QCOMPARE(entries(w).size(), 1);
    Q_UNUSED(inst);
}

void TestAppWindow::geometryRoundTrip()
{
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    QRect where;
    {
        AppWindow w;
        w.resize(1000, 700);
        w.move(40, 50);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        where = w.geometry();
        // Closing the window is what writes its geometry to the store; the next window reads it in
        // its constructor.
        w.close();
    }
    AppWindow w;
    // The constructor restored the stored geometry; main then sizes it.
    QCOMPARE(w.size(), QSize(1000, 700));
    w.resize(1280, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(1280, 800));
    // Position is checked twice because Qt measures it in two ways: geometry() leaves the window
    // frame out and pos() includes it. The resize to 1280 by 800 must move neither.
    QCOMPARE(w.geometry().topLeft(), where.topLeft());
    QCOMPARE(w.pos(), QPoint(40, 50));
}

void TestAppWindow::unusableSettingsFile_data()
{
    // "kind" chooses both the file and its damage: a text containing "organisation" means the
    // organisation-wide file, and "pipe" means a named pipe in place of a regular file. "why" is
    // the phrase the window's messages must contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("named pipe") << "pipe"
                                << "not a regular file";
    QTest::newRow("oversized") << "huge"
                               << "larger than 4 MiB";
    QTest::newRow("organisation file oversized") << "huge organisation"
                                                 << "larger than 4 MiB";
}

// The settings store reads its whole file when it opens it: a named pipe
// would block the start for ever, a huge file end it. Such a file is left as
// it is, unread, and the program starts from the defaults and says so once.
void TestAppWindow::unusableSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString appFile = folder + "/IXO/Application.conf";
    // The file this check looks at is the one the store uses.
    QCOMPARE(QSettings().fileName(), appFile);
    // Puts a value that differs from the default of 501 in the program's own file. The
    // organisation row damages another file and leaves this one alone, so there 201 must be
    // ignored in the first window and found again in the last.
    QSettings().setValue("Startup.DefaultSweep.points", 201);
    const QString file = kind.contains("organisation") ? folder + "/IXO.conf" : appFile;
    QByteArray contents;
    std::unique_ptr<FifoWatchdog> watchdog;
    QFile::remove(file);
    if (kind == "pipe") {
        QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        // Started once the pipe exists and before the window is built, since that is where a
        // blocking read would occur. The pipe's rows finish long before its first step after ten
        // seconds.
        watchdog = std::make_unique<FifoWatchdog>(QFile::encodeName(file).toStdString());
    } else {
        // 5 << 20 is 5,242,880 bytes of filler, above the limit of 4 MiB. The valid line with 201
        // points behind it shows whether the file was read after all, because the window must come
        // up with 501.
        contents = "[General]\ngeometry=" + QByteArray(5 << 20, 'A') + "\nStartup.DefaultSweep.points=201\n";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(contents) == contents.size());
    }
    {
        AppWindow w;
        w.resize(900, 500);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.statusBar()->currentMessage(),
                 "Started with the default settings: the settings file is " + why + ".");
        QCOMPARE(w.deviceLog.findChild<QPlainTextEdit *>()->toPlainText(),
                 "The settings file " + file + " is " + why +
                     ": it is left as it is; the program started with the default settings and will not keep this "
                     "run's changes.");
        QCOMPARE(w.getPreferenceRef().Startup.DefaultSweep.points, 501);
        if (kind == "pipe") {
            QVERIFY(w.grab().save(QString(IXO_SCREENSHOT_DIR) + "/settings-file-not-used.png"));
        }
        w.close();
    }
    struct stat st;
    // stat() looks at the file without opening it; opening a pipe for reading would wait for a
    // writer.
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    if (kind == "pipe") {
        QVERIFY(S_ISFIFO(st.st_mode));
    } else {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == contents);
    }
    // Ends and joins the watchdog's thread before the pipe it keeps opening is removed.
    watchdog.reset();
    QVERIFY(QFile::remove(file));
    // A sane store is used again, as it was.
    AppWindow again;
    QVERIFY(again.statusBar()->currentMessage().isEmpty());
    QCOMPARE(QSettings().fileName(), appFile);
    // For the organisation file, the program's own file was never touched and gives its 201. In
    // the other rows that file was replaced and then removed, so the default of 501 applies.
    QCOMPARE(again.getPreferenceRef().Startup.DefaultSweep.points, kind.contains("organisation") ? 201 : 501);
}

void TestAppWindow::preferencesAction()
{
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    AppWindow w;
    bool seen = false;
    QTimer poll;
    // trigger() does not return while the modal dialog is open. The timer keeps firing inside the
    // dialog's event loop, finds the dialog among the top-level widgets, ticks the box and presses
    // OK.
    connect(&poll, &QTimer::timeout, [&]() {
        for (auto top : QApplication::topLevelWidgets()) {
            auto d = qobject_cast<PreferencesDialog *>(top);
            if (d && d->isVisible() && !seen) {
                // Set before the checks and the click, so that a later timer tick does not handle
                // the dialog a second time.
                seen = true;
                QVERIFY(d->isModal());
                auto autoconnect = d->findChild<QCheckBox *>("StartupAutoconnect");
                QVERIFY(!autoconnect->isChecked());
                autoconnect->setChecked(true);
                d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            }
        }
    });
    poll.start(5);
    w.getUi()->actionPreferences->trigger();
    QVERIFY(seen);
    // Released when its modal run returned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // An object given to deleteLater() is deleted when an event loop gets to it. The call above
    // carries out such deletions at once, so a dialog still found here was not released.
    for (auto top : QApplication::topLevelWidgets()) {
        QVERIFY(!qobject_cast<PreferencesDialog *>(top));
    }
    QCOMPARE(w.getPreferenceRef().Startup.ConnectToFirstDevice, true);
    // In force now, stored only when the window closes.
    QCOMPARE(QSettings().value("Startup.ConnectToFirstDevice").toBool(), false);
    w.close();
    QCOMPARE(QSettings().value("Startup.ConnectToFirstDevice").toBool(), true);
}

// Runs twice: first the user disconnects, then the instrument is unplugged. In both cases the
// dialog must be deleted by the time the connection has gone.
void TestAppWindow::dialogHoldingDeviceClosedFirst()
{
    auto inst = usbsim::plug();
    AppWindow w;
    TestMode mode(&w);
    modeButton(w, "Test")->click();
    // The mode was activated with a device connected, so it has been initialised already; the
    // final check counts from here.
    const int initialised = mode.initialized;
    for (int lost = 0; lost < 2; lost++) {
        if (!w.getDevice()) {
            inst->replug();
            w.UpdateDeviceList();
            w.ConnectToDevice();
        }
        QVERIFY(w.getDevice());
        QPointer<QDialog> dialog = new QDialog(&w);
        // What the main window does on the dialog's finished signal.
        connect(dialog, &QDialog::finished, &w, [&]() {
            // Initialises the mode only if the window still has a device. Closing the dialog while
            // the device is being taken down would therefore show up as an extra count.
            if (w.getDevice()) {
                mode.initializeDevice();
            }
        });
        setManualControlDialog(w, dialog);
        dialog->show();
        if (lost) {
            DialogAnswerer answerer;
            inst->unplug();
            QTRY_COMPARE(answerer.boxes.size(), 1);
        } else {
            w.DisconnectDevice();
        }
        // A QPointer turns null when its object is deleted, so this asks for more than a closed
        // dialog.
        QVERIFY(dialog.isNull());
        QVERIFY(!w.getDevice());
    }
    // Only the reconnect initialised the mode: the dialog went without
    // running its finished handler through the dying device.
    QCOMPARE(mode.initialized, initialised + 1);
}

void TestAppWindow::connectionLostWhileBoxOpen_data()
{
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<bool>("unplug");
    // Connecting loads a default calibration whose kit is missing: its box opens.
    QTest::newRow("connect, two instruments, first unplugged") << false << true;
    QTest::newRow("connect, data transfer fails") << false << false;
    // Refreshing meets an instrument that cannot be opened: the search's box opens.
    QTest::newRow("refresh, unplugged") << true << true;
    QTest::newRow("refresh, data transfer fails") << true << false;
}

// The connection goes while a box opened by the window's own work is open: the
// work after the box must not reach the deleted Device, and the list ends
// without doubles.
void TestAppWindow::connectionLostWhileBoxOpen()
{
    QFETCH(bool, refresh);
    QFETCH(bool, unplug);
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    auto inst = usbsim::plug();
    usbsim::InstrumentConfig second;
    second.serial = "SIM0002";
    second.portNumber = 2;
    auto other = usbsim::plug(second);
    QTemporaryDir dir;
    const QString cal = dir.filePath("nokit.cal");
    // The calibration is copied alone into a fresh folder, which is how its kit comes to be
    // missing when the file is loaded.
    QVERIFY(QFile::copy(QString(IXO_TEST_DATA_DIR) + "/cal_solt_3points.cal", cal));
    AppWindow w;
    if (refresh) {
        w.ConnectToDevice("SIM0001");
        QVERIFY(w.getDevice());
        // Set after the connection to the first instrument, so that the refresh below is what
        // meets the instrument it cannot open.
        other->failOpen(LIBUSB_ERROR_ACCESS);
    } else {
        // The key ends in the serial, so the calibration is loaded on connecting to SIM0001 and
        // not for the other instrument.
        QSettings().setValue("DefaultCalibrationSIM0001", cal);
    }
    const QString trigger = refresh ? "Error opening device" : "Missing calibration kit";
    DialogAnswerer answerer;
    bool faulted = false;
    // The answerer asks this function about an open box: true lets the box be answered, false
    // keeps it open. Boxes with another title, such as the one reporting the loss, are let go at
    // once, or the loss could not be handled while the first box waits.
    answerer.setHold([&](const DialogAnswerer::Box &box) {
        if (box.title != trigger) {
            return true;
        }
        // The function is asked again while the box stays open, but the connection must be broken
        // just once.
        if (!faulted) {
            faulted = true;
            if (unplug) {
                inst->unplug();
            } else {
                // The instrument stays plugged and only its incoming data transfers fail, so the
                // loss is noticed without a device leaving the bus.
                inst->failTransfers(Device::EP_Data_In_Addr, LIBUSB_TRANSFER_ERROR);
            }
            return false;
        }
        // Held until the loss has been handled inside the box's event loop.
        return !w.getDevice();
    });
    if (refresh) {
        w.UpdateDeviceList();
    } else {
        w.ConnectToDevice("SIM0001");
    }
    // Shows that the expected box did open; without it the remaining checks would say nothing
    // about a loss during a box.
    QVERIFY(faulted);
    QVERIFY(!w.getDevice());
    QCOMPARE(status(w).text(), QString("No device connected"));
    QVERIFY(!w.getUi()->actionDisconnect->isEnabled());
    int lost = 0;
    for (const auto &b : answerer.boxes) {
        // Adds 1 for each matching title. The loss must be reported once, although it falls in the
        // middle of another operation.
        lost += b.title == "Disconnected";
    }
    QCOMPARE(lost, 1);
    QStringList listed;
    for (auto a : entries(w)) {
        // Handling the loss updates the list while the outer call is still waiting in its box. If
        // both filled the menu, a serial would appear twice.
        QVERIFY2(!listed.contains(a->text()), qPrintable(a->text()));
        listed << a->text();
    }
    QVERIFY(!checkedEntry(w));
    QVERIFY(!inst->claimed());
    other->clearFaults();
}

// Connecting to one instrument says nothing of another that cannot be opened
// (the list's refresh does), and opens no third one.
void TestAppWindow::connectSaysNothingOfOthers()
{
    QSettings().setValue("Startup.ConnectToFirstDevice", false);
    usbsim::InstrumentConfig c;
    c.serial = "SIM0001";
    auto broken = usbsim::plug(c);
    c.serial = "SIM0002";
    c.portNumber = 2;
    auto wanted = usbsim::plug(c);
    c.serial = "SIM0003";
    c.portNumber = 3;
    auto third = usbsim::plug(c);
    AppWindow w;
    // Set after the window is built, so that its own search at start-up finds three instruments in
    // order and has nothing to report.
    broken->failOpen(LIBUSB_ERROR_ACCESS);
    DialogAnswerer answerer;
    w.ConnectToDevice("SIM0002");
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(w.getDevice());
    QCOMPARE(w.getDevice()->serial(), QString("SIM0002"));
    QVERIFY(wanted->claimed());
    QVERIFY(!third->claimed());
    // Checked besides the claim, because a device can be opened to read its serial without being
    // claimed.
    QCOMPARE(third->openHandles(), 0);
    QCOMPARE(status(w).text(), QString("Connected to SIM0002"));
    broken->clearFaults();
}

void TestAppWindow::shutdownReleasesInstrument()
{
    auto inst = usbsim::plug();
    {
        AppWindow w;
        w.show();
        QVERIFY(w.getDevice());
        QVERIFY(inst->claimed());
        w.close();
    }
    // Checked after the scope, when the window has been both closed and destroyed.
    QCOMPARE(inst->openHandles(), 0);
    QVERIFY(!inst->claimed());
    // cleanup() checks that no context, handle or transfer is left.
}

void TestAppWindow::quitWithNonModalDialogOpen_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("File > Quit") << true;
    QTest::newRow("the window closed") << false;
}

// A dialog that is not modal does not keep the program running.
void TestAppWindow::quitWithNonModalDialogOpen()
{
    QFETCH(bool, byMenu);
    auto inst = usbsim::plug();
    // Declared outside the window's block, so that it outlives the dialog, which works on this
    // model.
    OwningTraceModel model;
    {
        AppWindow w;
        w.show();
        QVERIFY(w.getDevice());
        // The dialog has no parent, so closing the main window does not take it along, and Qt by
        // itself would count it as a window still open. The QPointer shows when it is deleted.
        QPointer<TraceImportDialog> dialog(
            new TraceImportDialog(model, {new Trace("S11"), new Trace("S21")}, QString(), nullptr));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        // Runs as soon as exec() below has started. Quitting before that would have no effect,
        // because there would be no event loop to end.
        QTimer::singleShot(0, &w, [&w, byMenu]() {
            if (byMenu) {
                w.getUi()->actionQuit->trigger();
            } else {
                w.close();
            }
        });
        bool hung = false;
        // If the program keeps running, this ends the loop after ten seconds with exit code 1 in
        // place of 0, so the test fails its checks and does not hang.
        QTimer::singleShot(10000, qApp, [&hung]() {
            hung = true;
            QCoreApplication::exit(1);
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!hung);
        QVERIFY(!w.isVisible());
        // The window's own closing steps ran.
        QVERIFY(QSettings().contains("geometry"));
        // One key from the window and one sweep setting: both must have been written although the
        // program was on its way out.
        QVERIFY(QSettings().contains("SweepStart"));
        // Closed, so released with the traces it offered; nothing entered the model.
        QTRY_VERIFY(!dialog);
        QCOMPARE(model.rowCount(), 0);
    }
    QVERIFY(!inst->claimed());
}

void TestAppWindow::screenshot()
{
    auto inst = usbsim::plug();
    Protocol::DeviceInfo di = {};
    di.FW_major = 1;
    di.FW_minor = 2;
    di.HW_Revision = 'B';
    di.extRefAvailable = 1;
    di.temperatures.source = 42;
    di.temperatures.LO1 = 39;
    di.temperatures.MCU = 37;
    inst->setDeviceInfo(di);
    AppWindow w;
    w.resize(1280, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.getDevice());
    inst->injectLogLine("[0,INF] IXO firmware 1.02 ready");
    inst->injectLogLine("[5,DBG] source locked");
    inst->injectLogLine("[9,WRN] external reference not detected");
    // The information text and the log lines arrive through the event loop. Both are waited for
    // before the picture is taken, so that it shows a connected instrument with a filled log.
    QTRY_VERIFY(info(w).text().startsWith("HW Rev.B"));
    modeButton(w, "Signal Generator")->click();
    QCOMPARE(Mode::getActiveMode()->getName(), QString("Signal Generator"));
    auto text = w.findChild<QDockWidget *>("Device Log")->findChild<QPlainTextEdit *>();
    QTRY_VERIFY(text->toPlainText().contains("external reference"));
    QTest::qWait(50);
    const QString path = QString(IXO_SCREENSHOT_DIR) + "/appwindow_generator.png";
    // save() returns false when the file cannot be written, for instance because the folder does
    // not exist, as it does not create one.
    QVERIFY(w.grab().save(path));
}

// Creates the QApplication that the widgets need and runs the tests. The include after it is
// required because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestAppWindow)
#include "tst_appwindow.moc"
