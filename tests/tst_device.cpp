// The device link against the simulated instrument: search, open and close,
// received packets and log lines, the transmit queue, and the races between
// the receive thread and the closing GUI thread.

#include "Device/device.h"
#include "support/dialoganswerer.h"
#include "timesource.h"
#include "tst_device_hooks.h"
#include "tst_device_support.h"
#include "usbsim/usbsim.h"
#include "usbsim/usbsim_qtest.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>

using usbsim::InstrumentConfig;
using usbsim::InstrumentPtr;
using TR = Device::TransmissionResult;

// Drives a Device against instruments plugged into a simulated USB bus and compares what reaches
// the GUI thread, or what the instrument recorded, with expected lists. A typical test plugs an
// instrument, sets its faults or timing, opens through open(), waits in settle() for the first
// report, then injects or sends. The lambdas in record() fill the shared members, which the tests
// poll with QTRY macros so that the event loop keeps running. init() empties that state and
// cleanup() undoes hooks and time scaling. Faults meant to hit opening must be set before the
// Device is constructed. The metatype declared here lets framing_data() put byte vectors in its
// table.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

// The defaults describe an instrument that the search accepts, so a test names just what it
// varies. The vendor ID comes last, so the wrong-vendor row has to spell out the other arguments
// too.
InstrumentConfig instrumentConfig(const std::string &serial, uint16_t pid = 0x4958, const std::string &product = "IXO",
                                  uint16_t vid = 0x0483)
{
    InstrumentConfig c;
    c.vid = vid;
    c.pid = pid;
    c.product = product;
    c.serial = serial;
    return c;
}

// Values follow from n so that neighbouring points can be told apart: point(3) has real_S11 0.75,
// frequency 4000000 and pointNum 3. The ULL factor keeps the product in 64 bits, since n = 65535
// gives 65536000000. Fields not set here are zero.
Protocol::Datapoint point(uint16_t n)
{
    Protocol::Datapoint d{};
    d.real_S11 = 0.25f * n;
    d.imag_S11 = -0.5f;
    d.real_S21 = 1.0f;
    d.frequency = 1000000ULL * (n + 1);
    d.pointNum = n;
    return d;
}

std::vector<uint8_t> frame(Protocol::PacketType type, const std::vector<uint8_t> &payload = {})
{
    return usbsim::encodeFrame(type, payload);
}

std::vector<uint8_t> datapointFrame(uint16_t n)
{
    return usbsim::encodeDatapoint(point(n));
}

// The left operand is taken by value, so the copy is extended and returned and the caller's frame
// stays as it was. Chains such as frame + frame + frame therefore build one byte stream from left
// to right.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The frequency doubles as a tag: queuePacing() and writeFailures() decode it from what the
// instrument received to tell which packet arrived and in what order.
Protocol::PacketInfo referencePacket(uint32_t freq)
{
    Protocol::PacketInfo p{};
    p.type = Protocol::PacketType::Reference;
    p.reference.ExtRefOuputFreq = freq;
    return p;
}

// A transfer status no transfer has: the instrument leaves the bus by itself.
constexpr int LeftByItself = -1;

// The stand-in's interval 0 sends no report at all; a long one sends only the
// report after the claim within a test's time.
constexpr int OnlyAfterClaim = 600000;

// Must match the device code to the letter, because search() expects it both as a logged warning
// and as the text of the message box. The quoted part is the libusb text for LIBUSB_ERROR_ACCESS,
// so it goes with failOpen() given that code.
const QString OpenFailureText = "Found potential device but failed to open usb connection: \"Access denied "
                                "(insufficient permissions)\" On Linux this is most likely caused by a missing udev "
                                "rule. On Windows it could be a missing driver. Try installing the WinUSB driver "
                                "using Zadig (https://zadig.akeo.ie)";

} // namespace

// Qt Test runs the private slots in the order of their declaration and takes the rows of a test
// from the slot with the same name plus _data. The members below are shared by the tests, so
// init() has to reset a newly added one as well.
class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void search_data();
    void search();
    void openSelects_data();
    void openSelects();
    void openFails_data();
    void openFails();
    void logEndpointIsLenient();
    void bufferRemoveBytesOutsideCallback();

    void datapointsInOrder();
    void framing_data();
    void framing();
    void deviceInfoSummary_data();
    void deviceInfoSummary();
    void logLines_data();
    void logLines();
    void logFloodIsCoalesced();
    void logBacklogKeepsNewest();
    void lastLogLinesSurviveClose();
    void silentInstrument();
    void transferErrors_data();
    void transferErrors();
    void earlyTransferErrorIsNotLost();
    void timedOutTransferKeepsItsBytes();

    void queuePacing_data();
    void queuePacing();
    void writeFailures_data();
    void writeFailures();
    void longQueueFailsWithoutRecursion();
    void commandFrames();
    void answersPaired_data();
    void answersPaired();

    void unplugMidSweep();
    void deleteWhileStreaming();
    void cancelRacesCompletion_data();
    void cancelRacesCompletion();
    void closeRacesEventHandler();

private:
    // Opens through the constructor and starts recording what arrives on the GUI thread.
    std::unique_ptr<Device> open(const QString &serial = QString());
    // Connects the recording lambdas; must run on the GUI thread, as open() does right after
    // construction.
    void record(Device *dev);
    // Waits until the receive thread has taken what the instrument sent on claiming.
    void settle(Device *dev);

    std::unique_ptr<Watchdog> watchdog;
    QObject context; // GUI-thread receiver of every connection
    // Received packets in order of arrival as short tags, such as "dp:7", "status:-123" or "ack".
    // Log lines and connection losses are kept in members of their own, so their timing cannot
    // disturb an exact comparison of this list.
    QStringList events;
    QList<Protocol::Datapoint> points;
    QStringList lines;
    // A count and not a flag, so that a loss signalled twice fails the comparison with 1.
    int connectionLost = 0;
    // Set by the recording lambdas and checked in cleanup(), so each test also verifies on which
    // thread its signals were delivered.
    bool offGuiThread = false;
};

// Queued signals copy their arguments through Qt's type system, so the packet types are registered
// before the first Device exists.
void TestDevice::initTestCase()
{
    qRegisterMetaType<Protocol::Datapoint>("Datapoint");
    qRegisterMetaType<Protocol::ManualStatus>("Status");
    watchdog = std::make_unique<Watchdog>(std::chrono::seconds(40));
}

void TestDevice::init()
{
    // The watchdog is armed anew for each data row, as Qt Test calls init() and cleanup() around
    // every row. The 40 seconds given in initTestCase() therefore have to cover the longest waits
    // of a single row.
    watchdog->arm(QTest::currentTestFunction());
    events.clear();
    points.clear();
    lines.clear();
    connectionLost = 0;
    offGuiThread = false;
}

// The order matters. Queued calls run first, while they can still set offGuiThread. Time factor,
// hooks and watchdog are restored before the checks, because a failing QVERIFY returns at once and
// would hand the altered state on to the next test.
void TestDevice::cleanup()
{
    // Anything the receive thread queued for a deleted device arrives now.
    QCoreApplication::processEvents();
    TimeSource::setFactor(1);
    hooks::reset();
    watchdog->disarm();
    QVERIFY(!offGuiThread);
    USBSIM_CHECK_CLEAN();
}

void TestDevice::cleanupTestCase()
{
    USBSIM_CHECK_CLEAN();
    watchdog.reset();
}

// Recording starts after the constructor has returned, when the instrument may already have sent
// its first report. settle() and earlyTransferErrorIsNotLost() depend on the device still
// delivering such early news. A constructor that throws leaves through here, so openFails() builds
// its Device directly.
std::unique_ptr<Device> TestDevice::open(const QString &serial)
{
    auto dev = std::make_unique<Device>(serial);
    record(dev.get());
    return dev;
}

// The receiver is context, which lives on the GUI thread, so signals emitted on the receive thread
// are queued to it. As context outlives the device, calls queued before a close can still arrive
// afterwards, which cancelRacesCompletion() relies on. Capturing by value copies onGui and the
// this pointer, so the lambdas stay valid after this method returns.
void TestDevice::record(Device *dev)
{
    auto onGui = [this] {
        if (QThread::currentThread() != qApp->thread()) {
            offGuiThread = true;
        }
    };
    connect(dev, &Device::DatapointReceived, &context, [=](Protocol::Datapoint d) {
        onGui();
        points.append(d);
        events.append(QString("dp:%1").arg(d.pointNum));
    });
    connect(dev, &Device::ManualStatusReceived, &context, [=](Protocol::ManualStatus s) {
        onGui();
        // One field is enough to recognise the record; framing_data() sends -123, which also shows
        // that the sign survives decoding.
        events.append(QString("status:%1").arg(s.port1min));
    });
    connect(dev, &Device::DeviceInfoUpdated, &context, [=] {
        onGui();
        events.append("info");
    });
    connect(dev, &Device::AckReceived, &context, [=] {
        onGui();
        events.append("ack");
    });
    connect(dev, &Device::NackReceived, &context, [=] {
        onGui();
        events.append("nack");
    });
    connect(dev, &Device::LogLineReceived, &context, [=](QString line) {
        onGui();
        lines.append(line);
    });
    connect(dev, &Device::ConnectionLost, &context, [=] {
        onGui();
        connectionLost++;
    });
}

// Two waits, because the report shows in two places: the summary string changes first, and the
// queued signal adds "info" once the event loop runs. Clearing events before that second step
// would let a late "info" slip into the test's own list. Tests that go on to compare events
// exactly usually set OnlyAfterClaim before opening, so that no second report follows. A failed
// wait returns from this helper and marks the test as failed.
void TestDevice::settle(Device *dev)
{
    QTRY_VERIFY_WITH_TIMEOUT(dev->getLastDeviceInfoString() != "No device information available yet", 5000);
    QTRY_VERIFY(events.contains("info"));
    events.clear();
}

// ---------------------------------------------------------------- search and open

void TestDevice::search_data()
{
    QTest::addColumn<QString>("scenario");
    // Listed in sorted order because GetDevices() returns a std::set. An instrument without a
    // serial number still counts and appears as an empty string, which differs from the empty list
    // of the failing rows.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("boxes");

    QTest::newRow("two instruments, sorted") << "two" << QStringList{"A1", "B2"} << 0;
    QTest::newRow("second product ID") << "pid" << QStringList{"P2"} << 0;
    QTest::newRow("wrong vendor") << "vendor" << QStringList{} << 0;
    QTest::newRow("product string other than IXO") << "product" << QStringList{"OK1"} << 0;
    QTest::newRow("product string in lower case") << "lowercase" << QStringList{} << 0;
    QTest::newRow("unreadable device descriptor") << "descriptor" << QStringList{"OK1"} << 0;
    QTest::newRow("open failure") << "open" << QStringList{"OK1"} << 1;
    QTest::newRow("unreadable product string") << "productstring" << QStringList{} << 0;
    QTest::newRow("no serial number") << "noserial" << QStringList{""} << 0;
    QTest::newRow("device list fails") << "list" << QStringList{} << 0;
    QTest::newRow("libusb cannot start") << "init" << QStringList{} << 0;
}

void TestDevice::search()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, expected);
    QFETCH(int, boxes);

    if (scenario == "two") {
        // Plugged against the sort order, so a result in plugging order would fail the comparison.
        usbsim::plug(instrumentConfig("B2"));
        usbsim::plug(instrumentConfig("A1"));
    } else if (scenario == "pid") {
        usbsim::plug(instrumentConfig("P2", 0x4F21));
    } else if (scenario == "vendor") {
        usbsim::plug(instrumentConfig("V1", 0x4958, "IXO", 0x0484));
    } else if (scenario == "product") {
        usbsim::plug(instrumentConfig("X1", 0x4958, "IXO-2"));
        usbsim::plug(instrumentConfig("OK1"));
        // ignoreMessage() is also a demand: Qt Test fails the row if the message does not come.
        // IXO-2 must therefore be opened and its name read before it is turned down, and the
        // search must then go on to the next instrument.
        QTest::ignoreMessage(QtDebugMsg, "Opened device: IXO-2");
        QTest::ignoreMessage(QtDebugMsg, "Opened device: IXO");
    } else if (scenario == "lowercase") {
        usbsim::plug(instrumentConfig("X1", 0x4F21, "ixo"));
    } else if (scenario == "descriptor") {
        // The faulty instrument is plugged first here and in the open failure row, so finding OK1
        // shows that one bad device does not end the search.
        usbsim::plug(instrumentConfig("X1"))->failDescriptor(LIBUSB_ERROR_IO);
        usbsim::plug(instrumentConfig("OK1"));
        QTest::ignoreMessage(QtCriticalMsg, "Failed to get device descriptor: Input/Output Error");
    } else if (scenario == "open") {
        usbsim::plug(instrumentConfig("X1"))->failOpen(LIBUSB_ERROR_ACCESS);
        usbsim::plug(instrumentConfig("OK1"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(OpenFailureText));
    } else if (scenario == "productstring") {
        usbsim::plug(instrumentConfig("X1"))->failProductString(LIBUSB_ERROR_PIPE);
        QTest::ignoreMessage(QtWarningMsg, "Failed to get product descriptor: Pipe error");
    } else if (scenario == "noserial") {
        usbsim::plug(instrumentConfig(""));
    } else if (scenario == "list") {
        usbsim::plug(instrumentConfig("X1"));
        hooks::failDeviceList(LIBUSB_ERROR_NO_MEM);
        QTest::ignoreMessage(QtCriticalMsg, "Failed to get the list of USB devices: Insufficient memory");
    } else if (scenario == "init") {
        usbsim::plug(instrumentConfig("X1"));
        hooks::failInit(LIBUSB_ERROR_OTHER);
        QTest::ignoreMessage(QtCriticalMsg, "Failed to initialise libusb: Other error");
    }

    // Has to exist before the search starts, since the open failure row brings up its message box
    // during GetDevices(). The boxes it recorded are compared afterwards.
    DialogAnswerer answerer;
    answerer.skipOverwriteQuestion();
    answerer.answerFileDialog(QString());
    std::set<QString> found = Device::GetDevices();
    QCOMPARE(QStringList(found.begin(), found.end()), expected);
    QCOMPARE(answerer.boxes.size(), boxes);
    if (boxes) {
        QCOMPARE(answerer.boxes[0].title, QString("Error opening device"));
        QCOMPARE(answerer.boxes[0].text, OpenFailureText);
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    }
    // Listing must leave nothing open, whether the instrument was accepted, turned down by its
    // product string or hit by a failure.
    for (const InstrumentPtr &i : usbsim::instruments()) {
        QCOMPARE(i->openHandles(), 0);
    }
}

void TestDevice::openSelects_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("opened");
    // B2 comes first in the device list although A1 sorts first.
    QTest::newRow("first found") << ""
                                 << "B2";
    QTest::newRow("by serial, second in the list") << "A1"
                                                   << "A1";
    QTest::newRow("by serial, first in the list") << "B2"
                                                  << "B2";
}

// The instrument that was not chosen is checked as well, because the search may open a device to
// read its serial number and then has to close it again. After opening, the chosen one holds
// exactly one handle and the claim; after closing it holds neither.
void TestDevice::openSelects()
{
    QFETCH(QString, serial);
    QFETCH(QString, opened);
    InstrumentPtr b2 = usbsim::plug(instrumentConfig("B2"));
    InstrumentPtr a1 = usbsim::plug(instrumentConfig("A1"));
    InstrumentPtr other = opened == "A1" ? b2 : a1;
    InstrumentPtr chosen = opened == "A1" ? a1 : b2;

    auto dev = open(serial);
    QCOMPARE(dev->serial(), opened);
    QVERIFY(chosen->claimed());
    QCOMPARE(chosen->openHandles(), 1);
    QVERIFY(!other->claimed());
    QCOMPARE(other->openHandles(), 0);
    // Settling first makes sure the receive thread is up and has handled data, so the close below
    // is timed against a running link.
    settle(dev.get());

    QElapsedTimer t;
    t.start();
    dev.reset();
    // A generous bound meant to catch a close that gets stuck, not to measure speed. The elapsed
    // time is put in the message so that a failure shows how far off it was.
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString("closing took %1 ms").arg(t.elapsed())));
    QVERIFY(!chosen->claimed());
    QCOMPARE(chosen->openHandles(), 0);
}

void TestDevice::openFails_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("text");
    const QString claim =
        "Failed to claim interface: \"Resource busy\" Maybe you are already connected to this device?";

    QTest::newRow("nothing attached") << "none"
                                      << "No device found";
    QTest::newRow("unknown serial") << "serial"
                                    << "No device found";
    QTest::newRow("only a non-instrument") << "product"
                                           << "No device found";
    QTest::newRow("libusb cannot start") << "init"
                                         << "No device found";
    QTest::newRow("claimed by another program") << "busy" << claim;
    // The same text as for another program's claim: a second Device in this process fails at the
    // claim just like a foreign one.
    QTest::newRow("already connected") << "twice" << claim;
    QTest::newRow("data endpoint cannot start") << "submit"
                                                << "Failed to start receiving from the device: \"Input/Output Error\"";
    QTest::newRow("no transfer for the data endpoint") << "alloc0"
                                                       << "Unable to allocate a USB transfer.";
    QTest::newRow("no transfer for the log endpoint") << "alloc1"
                                                      << "Unable to allocate a USB transfer.";
}

// A constructor that throws gets no destructor call, so whatever it took by then must be given
// back on the way out. Each row makes opening fail at another stage, then checks the exception
// text, the single message box and the state of the instrument.
void TestDevice::openFails()
{
    QFETCH(QString, scenario);
    QFETCH(QString, text);

    // Plugged in each row, even "none", which unplugs it again at once, so that inst is valid for
    // the handle checks at the end.
    InstrumentPtr inst = usbsim::plug(
        instrumentConfig(scenario == "product" ? "P1" : "A1", 0x4958, scenario == "product" ? "NOT-IXO" : "IXO"));
    if (scenario == "none") {
        inst->unplug();
    } else if (scenario == "init") {
        hooks::failInit(LIBUSB_ERROR_OTHER);
    } else if (scenario == "busy") {
        inst->failClaim(LIBUSB_ERROR_BUSY);
    } else if (scenario == "submit") {
        hooks::failSubmit(Device::EP_Data_In_Addr, LIBUSB_ERROR_IO);
    } else if (scenario == "alloc0") {
        // The argument picks the allocation that fails, counted from 0. As the row names say, the
        // data endpoint allocates first and the log endpoint second, so swapping the two buffers
        // in Device would swap the rows.
        hooks::failAllocTransfer(0);
    } else if (scenario == "alloc1") {
        hooks::failAllocTransfer(1);
    }
    std::unique_ptr<Device> first;
    DialogAnswerer answerer;
    answerer.skipOverwriteQuestion();
    answerer.answerFileDialog(QString());
    if (scenario == "twice") {
        // This open must succeed without a message box; the single box expected below belongs to
        // the second attempt.
        first = std::make_unique<Device>("A1");
    }

    // Stays empty if the constructor does not throw, so the comparison below also fails when an
    // open succeeds unexpectedly.
    QString thrown;
    try {
        Device dev(scenario == "serial" ? "ZZ9" : "");
    } catch (const std::runtime_error &e) {
        thrown = QString::fromStdString(e.what());
    }
    QCOMPARE(thrown, text);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Error opening device"));
    QCOMPARE(answerer.boxes[0].text, text);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);

    // Everything the failed open took is given back (the stand-in also checks
    // contexts, handles and transfers at cleanup).
    QCOMPARE(inst->openHandles(), first ? 1 : 0);
    // In the "twice" row the first device keeps its handle and claim: the failed second open must
    // not release what it does not own.
    QCOMPARE(inst->claimed(), bool(first));
    first.reset();
    QCOMPARE(inst->openHandles(), 0);
}

// Unlike the data endpoint in the "submit" row of openFails(), a log endpoint that cannot start
// costs just a warning. The Ack injected afterwards shows that packets still arrive.
void TestDevice::logEndpointIsLenient()
{
    usbsim::plug(instrumentConfig("A1"));
    hooks::failSubmit(Device::EP_Log_In_Addr, LIBUSB_ERROR_IO);
    QTest::ignoreMessage(QtWarningMsg, "Failed to start receiving the device log: Input/Output Error");
    auto dev = open();
    settle(dev.get());
    usbsim::find("A1")->injectData(frame(Protocol::PacketType::Ack));
    QTRY_COMPARE(events, QStringList{"ack"});
}

void TestDevice::bufferRemoveBytesOutsideCallback()
{
    usbsim::plug(instrumentConfig("A1"));
    libusb_context *ctx = nullptr;
    QCOMPARE(libusb_init(&ctx), 0);
    libusb_device_handle *handle = nullptr;
    // The callback returns false and the handle is used after the search, so it stays open and
    // becomes the test's to close. libusb_close() and libusb_exit() at the end then have to come
    // in that order.
    Device::SearchDevices(
        [&](libusb_device_handle *h, QString) {
            handle = h;
            return false;
        },
        ctx);
    QVERIFY(handle);
    {
        // Never started: destroying it must not wait for anything.
        USBInBuffer buffer(handle, Device::EP_Data_In_Addr, 2048);
        QCOMPARE(buffer.getReceived(), 0);
        // Bytes may be removed only while the receive callback runs. Outside it the call must
        // throw and leave the count untouched, hence the second check of getReceived().
        try {
            buffer.removeBytes(1);
            QFAIL("no exception");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), QString("Removing of bytes is only allowed from within receive callback"));
        }
        QCOMPARE(buffer.getReceived(), 0);
    }
    libusb_close(handle);
    libusb_exit(ctx);
}

// ---------------------------------------------------------------- received packets

void TestDevice::datapointsInOrder()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setPointRate(20000);
    auto dev = open();
    Protocol::SweepSettings s{};
    s.f_start = 1000000;
    // Beyond the 32-bit range, which ends at 4294967295, so a frequency cut to 32 bits anywhere on
    // the way would fail the range checks below.
    s.f_stop = 6000000000ULL;
    s.points = 201;
    s.if_bandwidth = 10000;
    s.cdbm_excitation = -1000;
    s.excitePort1 = 1;
    s.excitePort2 = 1;
    QVERIFY(dev->Configure(s));
    // At least 201, because the sweep repeats and further points may come in before the poll looks
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(points.size() >= 201, 10000);
    // The sweep goes on after the first; look at the first one.
    for (int i = 0; i < 201; i++) {
        QCOMPARE(int(points[i].pointNum), i);
        QVERIFY(points[i].frequency >= s.f_start && points[i].frequency <= s.f_stop);
        if (i > 0) {
            QVERIFY(points[i].frequency > points[i - 1].frequency);
        }
    }
    // Both ends of the range are measured: with 201 points, index 0 sits on f_start and index 200
    // on f_stop.
    QCOMPARE(points[0].frequency, s.f_start);
    QCOMPARE(points[200].frequency, s.f_stop);
}

void TestDevice::framing_data()
{
    QTest::addColumn<std::vector<uint8_t>>("bytes");
    QTest::addColumn<QStringList>("expected");

    Protocol::DeviceInfo info{};
    info.FW_minor = 3;
    Protocol::ManualStatus status{};
    status.port1min = -123;
    // One flipped bit in byte 5 damages the frame but keeps its length. It has to be dropped as a
    // whole, and the datapoint behind it must still be found.
    std::vector<uint8_t> badCrc = frame(Protocol::PacketType::Ack);
    badCrc[5] ^= 0x01;

    // 8 + 8 + 17 bytes: one short packet, one transfer.
    QTest::newRow("three frames in one transfer")
        << frame(Protocol::PacketType::Ack) + frame(Protocol::PacketType::Nack) + usbsim::encodeDeviceInfo(info)
        << QStringList{"ack", "nack", "info"};
    // 100 bytes: 64 (one frame and 14 bytes of the next), then 36.
    QTest::newRow("frame split over two transfers")
        << datapointFrame(7) + datapointFrame(8) << QStringList{"dp:7", "dp:8"};
    QTest::newRow("status record") << usbsim::encodeStatus(status) << QStringList{"status:-123"};
    QTest::newRow("garbage and a damaged frame are skipped")
        << std::vector<uint8_t>{1, 2, 3, 4, 5} + badCrc + datapointFrame(9) << QStringList{"dp:9"};
    // Neither an unhandled type nor a well-formed SweepSettings frame leaves an event. The Ack at
    // the end shows that both were skipped at their full length and the stream stayed aligned.
    QTest::newRow("frames the host does not act on")
        << frame(Protocol::PacketType(13)) + frame(Protocol::PacketType::SweepSettings, std::vector<uint8_t>(25, 0)) +
               frame(Protocol::PacketType::Ack)
        << QStringList{"ack"};
}

// QTRY_COMPARE stops at the first moment the lists match, which would miss a surplus packet coming
// right after. Hence the 50 ms of running event loop and the second comparison. The long report
// interval keeps a periodic "info" out of that window.
void TestDevice::framing()
{
    QFETCH(std::vector<uint8_t>, bytes);
    QFETCH(QStringList, expected);
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setDeviceInfoInterval(OnlyAfterClaim);
    auto dev = open();
    settle(dev.get());
    inst->injectData(bytes);
    QTRY_COMPARE(events, expected);
    // And nothing more.
    QTest::qWait(50);
    QCOMPARE(events, expected);
}

void TestDevice::deviceInfoSummary_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<char>("revision");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<QString>("expected");

    // The minor version is padded to two digits but not cut: 5 becomes 0.05, 12 becomes 1.12 and
    // 123 becomes 2.123.
    QTest::newRow("external available, not in use")
        << 0 << 5 << 'B' << true << false
        << "HW Rev.B FW 0.05 Temps: 41°C/38°C/36°C Reference:Internal (External available)";
    QTest::newRow("external in use")
        << 1 << 12 << 'C' << true << true
        << "HW Rev.C FW 1.12 Temps: 41°C/38°C/36°C Reference:External (External available)";
    QTest::newRow("internal only") << 2 << 123 << 'A' << false << false
                                   << "HW Rev.A FW 2.123 Temps: 41°C/38°C/36°C Reference:Internal";
}

void TestDevice::deviceInfoSummary()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(char, revision);
    QFETCH(bool, available);
    QFETCH(bool, inUse);
    QFETCH(QString, expected);

    Protocol::DeviceInfo info{};
    info.FW_major = major;
    info.FW_minor = minor;
    info.HW_Revision = revision;
    info.extRefAvailable = available;
    info.extRefInUse = inUse;
    // Three different values, so that swapped temperatures would show in the text, which lists
    // source, LO1 and MCU in this order.
    info.temperatures.source = 41;
    info.temperatures.LO1 = 38;
    info.temperatures.MCU = 36;
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setDeviceInfo(info);
    inst->setDeviceInfoInterval(OnlyAfterClaim);

    // The instrument reports right after the claim; holding the receive thread
    // makes the state before that report observable.
    hooks::holdEvents();
    auto dev = open();
    QVERIFY(hooks::waitHeld());
    QCOMPARE(dev->getLastDeviceInfoString(), QString("No device information available yet"));
    hooks::releaseEvents();

    // The report sent before anyone could connect to the device is not lost.
    QTRY_COMPARE(dev->getLastDeviceInfoString(), expected);
    // Exactly one "info": the report is neither lost nor announced a second time once the receiver
    // has connected.
    QTRY_COMPARE(events, QStringList{"info"});
    QCOMPARE(int(dev->getLastInfo().FW_minor), minor);
}

void TestDevice::logLines_data()
{
    // Each chunk is injected on its own. A chunk that is not the last must not complete a line,
    // because logLines() checks that nothing has been delivered before it sends the next one.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("CR LF") << QList<QByteArray>{"abc\r\ndef\r\n"} << QStringList{"abc", "def"};
    QTest::newRow("lone LF gives an empty line") << QList<QByteArray>{"\nxyz\r\n"} << QStringList{"", "xyz"};
    QTest::newRow("bare LF keeps the last letter") << QList<QByteArray>{"abc\ndef\r\n"} << QStringList{"abc", "def"};
    QTest::newRow("CR inside a line stays") << QList<QByteArray>{"a\rb\r\n"} << QStringList{"a\rb"};
    QTest::newRow("no LF yet") << QList<QByteArray>{"partial", " line\r\n"} << QStringList{"partial line"};
    // The literal is split because a hex escape takes in as many hex digits as follow, and C is
    // one of them. The byte 0xB0 alone is not valid UTF-8, so getting U+00B0 out of it requires
    // decoding as Latin-1.
    QTest::newRow("Latin-1") << QList<QByteArray>{"T=41\xb0"
                                                  "C\r\n"}
                             << QStringList{"T=41\u00b0C"};
    // Together with the next row this brackets the room for an unfinished line: 1900 characters
    // plus CR LF, 1902 bytes, come through whole, while 2000 bytes without LF are thrown away.
    // "ok" must then arrive without any leftover x in front.
    QTest::newRow("2000 bytes without LF are dropped")
        << QList<QByteArray>{QByteArray(2000, 'x'), "ok\r\n"} << QStringList{"ok"};
    QTest::newRow("long line that fits") << QList<QByteArray>{QByteArray(1900, 'y') + "\r\n"}
                                         << QStringList{QString(1900, 'y')};
}

void TestDevice::logLines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, expected);
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    auto dev = open();
    settle(dev.get());
    for (int i = 0; i < chunks.size(); i++) {
        inst->injectLogBytes(std::vector<uint8_t>(chunks[i].begin(), chunks[i].end()));
        if (i + 1 < chunks.size()) {
            // Let the receive thread take this chunk before the next one comes.
            QTest::qWait(300);
            QVERIFY(lines.isEmpty());
        }
    }
    QTRY_COMPARE(lines, expected);
}

namespace {
// Counts the queued calls that reach objects of the GUI thread.
class QueuedCallCounter : public QObject
{
public:
    // A filter on the application object sees events sent to objects of the GUI thread before they
    // get them. Tying installation and removal to the counter's lifetime limits the count to the
    // scope of the test.
    QueuedCallCounter() { qApp->installEventFilter(this); }
    ~QueuedCallCounter() override { qApp->removeEventFilter(this); }
    int calls = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        // MetaCall is the event Qt posts for a queued slot call. Returning false below passes the
        // event on, so counting does not hold back the delivery being measured.
        if (e->type() == QEvent::MetaCall) {
            calls++;
        }
        return false;
    }
};

// Builds the texts the simulated instrument sends in floodLog(), numbered from first. The backlog
// test passes a first above 0 to describe the part that was kept.
QStringList floodLines(int first, int count)
{
    QStringList l;
    for (int i = first; i < first + count; i++) {
        l.append(QString("flood %1").arg(i));
    }
    return l;
}
} // namespace

void TestDevice::logFloodIsCoalesced()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    // A periodic report would post queued calls of its own and spoil the count below.
    inst->setDeviceInfoInterval(OnlyAfterClaim);
    auto dev = open();
    settle(dev.get());
    // Has to stay within Device::MaxPendingLogLines, since lines beyond that bound are dropped
    // from the front, as logBacklogKeepsNewest() shows, and this test expects all of them.
    const int count = 20000;
    QStringList batched;
    // Collects the batch signal next to the line-by-line signal recorded in lines; both must carry
    // the same lines in the same order.
    connect(dev.get(), &Device::LogLinesReceived, &context, [&](QStringList batch) { batched += batch; });
    QueuedCallCounter counter;
    // The GUI thread is busy while the whole flood arrives.
    inst->floodLog(count);
    // Blocks without running the event loop, so the lines pile up in the device. With one queued
    // call per line the counter would reach 20000 instead of at most 2.
    QVERIFY(inst->waitForLogLines(count, 30000));
    QTRY_COMPARE(lines.size(), count);
    QCOMPARE(lines, floodLines(0, count));
    QCOMPARE(batched, lines);
    // One for the batch, one more for the lines of a transfer whose callback
    // ran only after the delivery had started.
    QVERIFY2(counter.calls <= 2, qPrintable(QString("%1 queued calls").arg(counter.calls)));
}

void TestDevice::logBacklogKeepsNewest()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setDeviceInfoInterval(OnlyAfterClaim);
    auto dev = open();
    settle(dev.get());
    // 5000 more than the device keeps. If exactly MaxPendingLogLines lines arrive, the first one
    // delivered is "flood 5000".
    const int count = Device::MaxPendingLogLines + 5000;
    inst->floodLog(count);
    QVERIFY(inst->waitForLogLines(count, 60000));
    // The last line may still sit in a transfer callback on the receive thread.
    QTRY_VERIFY(!lines.isEmpty() && lines.last() == QString("flood %1").arg(count - 1));
    // What a busy GUI thread gets is the newest lines, in order, without a gap;
    // at most one transfer's lines beyond the bound came in a later batch.
    QVERIFY2(lines.size() >= Device::MaxPendingLogLines && lines.size() <= Device::MaxPendingLogLines + 32,
             qPrintable(QString("%1 lines").arg(lines.size())));
    // The starting number follows from how many lines came, so a gap, a repeat or a wrong order
    // shows whichever size within the bounds above was reached.
    QCOMPARE(lines, floodLines(count - lines.size(), lines.size()));
}

// waitForLogLines() does not run the event loop, so the line is still pending when the device is
// closed. The plain QCOMPARE without polling is deliberate: the line must have been handed over by
// the time dev.reset() returns.
void TestDevice::lastLogLinesSurviveClose()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setDeviceInfoInterval(OnlyAfterClaim);
    auto dev = open();
    settle(dev.get());
    inst->injectLogLine("[9,CRT] going down");
    QVERIFY(inst->waitForLogLines(1));
    // Closed before the GUI thread ran the delivery.
    dev.reset();
    QCOMPARE(lines, QStringList{"[9,CRT] going down"});
}

void TestDevice::silentInstrument()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setDeviceInfoInterval(OnlyAfterClaim);
    auto dev = open();
    settle(dev.get());
    int before = usbsim::stats().callbacksRun;
    // Transfers time out every 100 ms and are resubmitted without a word.
    QTest::qWait(450);
    // 450 ms span four periods of 100 ms, so asking for three callbacks leaves room for a slow
    // machine. The Ack at the end shows that a transfer is still waiting after the timeouts.
    QVERIFY(usbsim::stats().callbacksRun - before >= 3);
    QVERIFY(events.isEmpty());
    QCOMPARE(connectionLost, 0);
    inst->injectData(frame(Protocol::PacketType::Ack));
    QTRY_COMPARE(events, QStringList{"ack"});
}

void TestDevice::transferErrors_data()
{
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<int>("status");
    // The exact number of ConnectionLost signals expected, 0 or 1. A failing data endpoint ends
    // the connection, whereas a timeout or a failing log endpoint does not.
    QTest::addColumn<int>("lost");

    QTest::newRow("data: error") << int(Device::EP_Data_In_Addr) << int(LIBUSB_TRANSFER_ERROR) << 1;
    QTest::newRow("data: stall") << int(Device::EP_Data_In_Addr) << int(LIBUSB_TRANSFER_STALL) << 1;
    QTest::newRow("data: overflow") << int(Device::EP_Data_In_Addr) << int(LIBUSB_TRANSFER_OVERFLOW) << 1;
    // Lost too, and they say the instrument has left the bus: unplugged, or
    // gone by itself (a plain error, which only its handle tells from a fault).
    QTest::newRow("data: no device") << int(Device::EP_Data_In_Addr) << int(LIBUSB_TRANSFER_NO_DEVICE) << 1;
    QTest::newRow("data: left by itself") << int(Device::EP_Data_In_Addr) << LeftByItself << 1;
    QTest::newRow("data: timeout") << int(Device::EP_Data_In_Addr) << int(LIBUSB_TRANSFER_TIMED_OUT) << 0;
    QTest::newRow("log: error") << int(Device::EP_Log_In_Addr) << int(LIBUSB_TRANSFER_ERROR) << 0;
}

void TestDevice::transferErrors()
{
    QFETCH(int, endpoint);
    QFETCH(int, status);
    QFETCH(int, lost);
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setDeviceInfoInterval(OnlyAfterClaim);
    auto dev = open();
    settle(dev.get());
    // The same message is expected whatever the kind of failure, on the log endpoint too. A
    // timeout is normal operation and gets no such expectation.
    if (status != LIBUSB_TRANSFER_TIMED_OUT) {
        QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
    }
    if (status == LeftByItself) {
        inst->disconnect();
    } else {
        inst->failTransfers(endpoint, libusb_transfer_status(status), 1);
    }
    if (lost) {
        QTRY_COMPARE(connectionLost, 1);
    } else {
        // The connection stays and both endpoints that are still alive deliver.
        inst->injectData(frame(Protocol::PacketType::Ack));
        QTRY_COMPARE(events, QStringList{"ack"});
        // Left out for the log row, where the log endpoint itself was made to fail and just the
        // data side is checked.
        if (endpoint == Device::EP_Data_In_Addr) {
            inst->injectLogLine("still here");
            QTRY_COMPARE(lines, QStringList{"still here"});
        }
    }
    // Leaves time for a second ConnectionLost, which the exact comparison would then catch.
    QTest::qWait(100);
    QCOMPARE(connectionLost, lost);
    // A fault alone does not mean the instrument is gone: error, stall and overflow lose the
    // connection but must answer false here. The device is still queried after the loss, so it has
    // to remain usable until it is destroyed.
    QCOMPARE(dev->instrumentLeftBus(), status == LIBUSB_TRANSFER_NO_DEVICE || status == LeftByItself);
}

void TestDevice::earlyTransferErrorIsNotLost()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    // The very first completion on the data endpoint fails.
    inst->failTransfers(Device::EP_Data_In_Addr, LIBUSB_TRANSFER_ERROR, 1);
    QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
    auto dev = open();
    QTRY_COMPARE(connectionLost, 1);
}

void TestDevice::timedOutTransferKeepsItsBytes()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setDeviceInfoInterval(OnlyAfterClaim);
    auto dev = open();
    settle(dev.get());
    // Both parts of a split frame come with a timed-out transfer.
    hooks::timeoutWithData(Device::EP_Data_In_Addr, 2);
    inst->injectData(datapointFrame(3) + datapointFrame(4));
    QTRY_COMPARE(events, (QStringList{"dp:3", "dp:4"}));
}

// ---------------------------------------------------------------- transmit queue

void TestDevice::queuePacing_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Ack") << int(usbsim::Instrument::Answer::Ack);
    QTest::newRow("Nack") << int(usbsim::Instrument::Answer::Nack);
    QTest::newRow("no answer") << int(usbsim::Instrument::Answer::None);
}

// The outcome is Timeout even when the instrument answers Ack or Nack: the queue is paced by the
// time given to SendPacket(), here 10 ms, and not by answers. The frequencies 1, 2 and 3 show that
// the order of sending is kept.
void TestDevice::queuePacing()
{
    QFETCH(int, answer);
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setAnswer(usbsim::Instrument::Answer(answer));
    auto dev = open();
    settle(dev.get());

    QList<TR> results;
    for (uint32_t i = 1; i <= 3; i++) {
        QVERIFY(dev->SendPacket(
            referencePacket(i), [&](TR r) { results.append(r); }, 10));
    }
    // The queue runs on the GUI thread's timers: keep the event loop going.
    QTRY_COMPARE(inst->packets(Protocol::PacketType::Reference).size(), size_t(3));
    QTRY_COMPARE(results.size(), 3);
    QCOMPARE(results, (QList<TR>{TR::Timeout, TR::Timeout, TR::Timeout}));

    std::vector<usbsim::Packet> sent = inst->packets(Protocol::PacketType::Reference);
    QCOMPARE(sent.size(), size_t(3));
    for (size_t i = 0; i < sent.size(); i++) {
        Protocol::ReferenceSettings r{};
        QVERIFY(usbsim::decode(sent[i], r));
        QCOMPARE(r.ExtRefOuputFreq, uint32_t(i + 1));
        if (i > 0) {
            // Qt's coarse timers may fire up to 5 % early; never much earlier.
            double gap = sent[i].timeMs - sent[i - 1].timeMs;
            QVERIFY2(gap >= 9.0, qPrintable(QString("gap %1 ms").arg(gap)));
        }
    }
}

void TestDevice::writeFailures_data()
{
    QTest::addColumn<int>("error");
    // How many of the three packets fail. An injected error hits just the first, while an
    // unplugged instrument fails all three.
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("message");

    QTest::newRow("I/O error") << int(LIBUSB_ERROR_IO) << 1 << "Error sending data: Input/Output Error";
    QTest::newRow("write timeout") << int(LIBUSB_ERROR_TIMEOUT) << 1 << "Error sending data: Operation timed out";
    QTest::newRow("unplugged") << int(LIBUSB_ERROR_NO_DEVICE) << 3
                               << "Error sending data: No such device (it may have been disconnected)";
}

void TestDevice::writeFailures()
{
    QFETCH(int, error);
    QFETCH(int, failures);
    QFETCH(QString, message);
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    auto dev = open();
    settle(dev.get());
    if (error == LIBUSB_ERROR_NO_DEVICE) {
        // Expected twice, one for each of the two receiving endpoints. Waiting for connectionLost
        // afterwards makes sure the loss has been handled before the first packet is sent.
        QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
        QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
        inst->unplug();
        QTRY_COMPARE(connectionLost, 1);
    } else {
        inst->failWrites(error, failures);
    }
    for (int i = 0; i < failures; i++) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    }

    QSignalSpy sendFailed(dev.get(), &Device::SendFailed);
    QList<TR> results;
    QElapsedTimer t;
    t.start();
    for (uint32_t i = 1; i <= 3; i++) {
        dev->SendPacket(
            referencePacket(i), [&](TR r) { results.append(r); }, 10);
    }
    // A failing instrument holds the GUI thread only briefly per packet.
    QVERIFY2(t.elapsed() < 500, qPrintable(QString("queueing took %1 ms").arg(t.elapsed())));
    // The failed packet ends at once and the next one goes out.
    QCOMPARE(results.mid(0, failures), QVector<TR>(failures, TR::InternalError).toList());
    // Told on the GUI thread, once per packet that did not go out.
    QCOMPARE(sendFailed.size(), failures);
    for (const auto &args : sendFailed) {
        QCOMPARE(args.at(0).toString(), message);
    }
    QTRY_COMPARE(results.size(), 3);
    QCOMPARE(results.mid(failures), QVector<TR>(3 - failures, TR::Timeout).toList());
    // With one injected failure two packets arrive, and the first carries frequency 2: a failed
    // packet is dropped, not sent again. An unplugged instrument received nothing, so there is no
    // packet to decode.
    if (inst->isPlugged()) {
        QTRY_COMPARE(inst->packets(Protocol::PacketType::Reference).size(), size_t(3 - failures));
        Protocol::ReferenceSettings r{};
        QVERIFY(usbsim::decode(inst->packets(Protocol::PacketType::Reference)[0], r));
        QCOMPARE(r.ExtRefOuputFreq, uint32_t(failures + 1));
    }
}

namespace {
// Atomic because Qt calls a message handler on whichever thread logs the message.
std::atomic<int> sendErrors{0};
QtMessageHandler previousHandler = nullptr;
// Counts the send errors and swallows them, so that almost 30000 lines stay out of the test
// output. Other messages go on to the handler that was installed before.
void countSendErrors(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (msg.startsWith("Error sending data: ")) {
        sendErrors++;
        return;
    }
    previousHandler(type, ctx, msg);
}
} // namespace

void TestDevice::longQueueFailsWithoutRecursion()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    auto dev = open();
    settle(dev.get());
    // Queued behind the one in flight; all of them fail once the instrument is gone.
    const int count = 30000;
    int done = 0, failed = 0;
    for (int i = 0; i < count; i++) {
        dev->SendPacket(referencePacket(i), [&](TR r) {
            done++;
            failed += r == TR::InternalError;
        });
    }
    sendErrors = 0;
    previousHandler = qInstallMessageHandler(countSendErrors);
    inst->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(done == count, 20000);
    qInstallMessageHandler(previousHandler);
    // The packet already in flight had been written before the unplug, so it does not end with
    // InternalError; the 29999 behind it do, each with one logged error.
    QCOMPARE(failed, count - 1);
    QCOMPARE(sendErrors.load(), count - 1);
}

void TestDevice::commandFrames()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    auto dev = open();
    settle(dev.get());

    Protocol::SweepSettings s{};
    s.f_start = 2000000;
    s.f_stop = 3000000000ULL;
    s.points = 11;
    s.if_bandwidth = 1000;
    s.cdbm_excitation = -2000;
    s.excitePort2 = 1;
    Protocol::FirmwarePacket fw{};
    fw.address = 0x1200;
    for (int i = 0; i < Protocol::FirmwareChunkSize; i++) {
        // Neighbouring bytes differ, so a shifted or repeated chunk would fail the memcmp below.
        // The cast wraps modulo 256: 37 * 7 = 259 would become 3.
        fw.data[i] = uint8_t(i * 7);
    }
    Protocol::ManualControl m{};
    m.attenuator = 100;
    m.SourceHighband = 1;

    QVERIFY(dev->SendCommandWithoutPayload(Protocol::PacketType::ClearFlash));
    QVERIFY(dev->SendFirmwareChunk(fw));
    QVERIFY(dev->Configure(s));
    QVERIFY(dev->SetManual(m));
    // The queue keeps its order, so once the last command has arrived the three before it have
    // too.
    QTRY_COMPARE(inst->packets(Protocol::PacketType::ManualControl).size(), size_t(1));

    std::vector<std::vector<uint8_t>> writes = inst->writes();
    QVERIFY(writes.size() >= 4);
    // Compared as raw bytes, so a change in framing is noticed even if the simulated instrument
    // decodes with the same rules. The checks after it work on decoded packets.
    QCOMPARE(writes[0], (std::vector<uint8_t>{0x5A, 0x08, 0x00, 0x08, 0x50, 0xE9, 0x3C, 0x85}));

    std::vector<usbsim::Packet> sent = inst->packets();
    QCOMPARE(sent.size(), size_t(4));
    QCOMPARE(sent[0].type, Protocol::PacketType::ClearFlash);
    QCOMPARE(sent[1].type, Protocol::PacketType::FirmwarePacket);
    Protocol::FirmwarePacket fwBack{};
    QVERIFY(usbsim::decode(sent[1], fwBack));
    QCOMPARE(fwBack.address, fw.address);
    QVERIFY(memcmp(fwBack.data, fw.data, sizeof(fw.data)) == 0);
    QCOMPARE(sent[2].type, Protocol::PacketType::SweepSettings);
    Protocol::SweepSettings sBack{};
    QVERIFY(usbsim::decode(sent[2], sBack));
    QCOMPARE(sBack.f_start, s.f_start);
    QCOMPARE(sBack.f_stop, s.f_stop);
    QCOMPARE(sBack.points, s.points);
    QCOMPARE(sBack.if_bandwidth, s.if_bandwidth);
    QCOMPARE(sBack.cdbm_excitation, s.cdbm_excitation);
    // Port 1 was left at zero and port 2 set, so exchanging the two flags would show.
    QCOMPARE(int(sBack.excitePort1), 0);
    QCOMPARE(int(sBack.excitePort2), 1);
    QCOMPARE(sent[3].type, Protocol::PacketType::ManualControl);
    QCOMPARE(sent[3].payload.size(), size_t(35));
    // Byte 14 carries both fields: the attenuator value 100 and SourceHighband in the top bit,
    // together 100 + 128 = 228.
    QCOMPARE(int(sent[3].payload[14]), 100 | 0x80);
}

void TestDevice::answersPaired_data()
{
    using Answer = usbsim::Instrument::Answer;
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("answerDelayMs");
    QTest::addColumn<bool>("ignoreSweep");
    QTest::addColumn<bool>("strayFirst");
    // Real milliseconds, as they go to sleep_for() unscaled: 300 is well past the bound, which the
    // factor of 0.1 shortens from 1000 to 100 ms. The answer delay of 400 is meant on the scaled
    // clock, where it stays within the bound.
    QTest::addColumn<int>("busyMs");
    QTest::addColumn<QStringList>("expected");
    const QStringList acks{"Reference ack", "SweepSettings ack", "Generator ack"};
    QTest::newRow("Ack") << int(Answer::Ack) << 0 << false << false << 0 << acks;
    QTest::newRow("Nack") << int(Answer::Nack) << 0 << false << false << 0
                          << QStringList{"Reference nack", "SweepSettings nack", "Generator nack"};
    // Later than the 10 ms between commands, within the bound.
    QTest::newRow("late answers") << int(Answer::Ack) << 400 << false << false << 0 << acks;
    // The answer comes in time while the GUI thread is busy past the bound.
    QTest::newRow("busy GUI thread") << int(Answer::Ack) << 0 << false << false << 300 << acks;
    QTest::newRow("stray answer") << int(Answer::Ack) << 0 << false << true << 0 << acks;
    // The lost sweep answer must not shift the pairing: the Generator's Ack belongs to the
    // Generator and must not be credited to the sweep.
    QTest::newRow("ignored command") << int(Answer::Ack) << 0 << true << false << 0
                                     << QStringList{"Reference ack", "SweepSettings unanswered", "Generator ack"};
    QTest::newRow("nothing answers") << int(Answer::None) << 0 << false << false << 0
                                     << QStringList{"Reference unanswered", "SweepSettings unanswered",
                                                    "Generator unanswered"};
}

void TestDevice::answersPaired()
{
    QFETCH(int, answer);
    QFETCH(int, answerDelayMs);
    QFETCH(bool, ignoreSweep);
    QFETCH(bool, strayFirst);
    QFETCH(int, busyMs);
    QFETCH(QStringList, expected);
    // The 1 s bound at a tenth: the cases run in a fraction of a second.
    TimeSource::setFactor(0.1);
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setAnswer(usbsim::Instrument::Answer(answer));
    inst->setAnswerDelay(answerDelayMs);
    if (ignoreSweep) {
        inst->ignoreCommands(Protocol::PacketType::SweepSettings, 1);
    }
    auto dev = open();
    settle(dev.get());
    const auto name = [](Protocol::PacketType t) {
        return t == Protocol::PacketType::Reference       ? QString("Reference")
               : t == Protocol::PacketType::SweepSettings ? QString("SweepSettings")
               : t == Protocol::PacketType::Generator     ? QString("Generator")
                                                          : QString::number(int(t));
    };
    QStringList paired;
    int allAnswered = 0;
    connect(dev.get(), &Device::PacketAnswered, &context,
            [&](Protocol::PacketType t, bool ack) { paired << name(t) + (ack ? " ack" : " nack"); });
    connect(dev.get(), &Device::PacketUnanswered, &context,
            [&](Protocol::PacketType t) { paired << name(t) + " unanswered"; });
    connect(dev.get(), &Device::AllAnswered, &context, [&] {
        // By the time AllAnswered is emitted the query must already agree with it, so a receiver
        // may rely on either.
        QVERIFY(dev->allAnswered());
        allAnswered++;
    });
    if (strayFirst) {
        // Sent while no command is open. It still shows up as "ack" in events but must not be kept
        // and matched with the Reference that follows.
        inst->injectFrame(Protocol::PacketType::Ack, {});
        QTRY_VERIFY(events.contains("ack"));
    }
    QVERIFY(dev->allAnswered());

    QVERIFY(dev->SendPacket(referencePacket(1)));
    // A command counts as open as soon as SendPacket() returns, before the event loop has run.
    QVERIFY(!dev->allAnswered());
    if (busyMs > 0) {
        // No event loop meanwhile: the answer waits in the queue while the bound passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
    }
    QVERIFY(dev->Configure(Protocol::SweepSettings{}));
    QTRY_COMPARE(paired.size(), 2);
    QVERIFY(dev->allAnswered());
    // A command sent once the one before has dropped out gets its own answer.
    Protocol::PacketInfo generator{};
    generator.type = Protocol::PacketType::Generator;
    QElapsedTimer sinceLast;
    QVERIFY(dev->SendPacket(generator));
    sinceLast.start();
    QTRY_COMPARE(paired.size(), 3);
    QVERIFY(dev->allAnswered());
    QCOMPARE(paired, expected);
    // One signal is due when the first two commands are settled and another after the Generator.
    // More are allowed, since the number depends on how answers and sends interleave.
    QVERIFY(allAnswered >= 2);
    // Timing is checked for the last command alone, as sinceLast starts with the Generator. When
    // nothing answers, it must not be given up before the scaled bound of 100 ms.
    if (expected.last().endsWith("unanswered")) {
        // Never before its bound, however long after.
        QVERIFY(sinceLast.elapsed() >= TimeSource::scaled(Device::AnswerBoundMs));
    }
}

// ---------------------------------------------------------------- closing

void TestDevice::unplugMidSweep()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setPointRate(20000);
    auto dev = open();
    settle(dev.get());
    QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
    QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
    Protocol::SweepSettings s{};
    s.f_start = 1000000;
    s.f_stop = 100000000;
    s.points = 1000;
    s.excitePort1 = 1;
    // Armed before the sweep starts. The 100 points delivered before the unplug must reach the GUI
    // thread in full, and as the sweep has 1000 points they are numbered 0 to 99 without wrapping
    // round.
    inst->unplugAfterPoints(100);
    dev->Configure(s);

    QTRY_COMPARE_WITH_TIMEOUT(connectionLost, 1, 10000);
    QTest::qWait(200);
    // Two endpoints fail on an unplug, yet the loss is signalled once; the 200 ms before this
    // check give a second signal time to show.
    QCOMPARE(connectionLost, 1);
    QCOMPARE(points.size(), 100);
    for (int i = 0; i < points.size(); i++) {
        QCOMPARE(int(points[i].pointNum), i);
    }

    QElapsedTimer t;
    t.start();
    dev.reset();
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString("closing took %1 ms").arg(t.elapsed())));
}

void TestDevice::deleteWhileStreaming()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setPointRate(0);
    Protocol::SweepSettings s{};
    s.f_start = 1000000;
    s.f_stop = 100000000;
    s.points = 501;
    s.excitePort1 = 1;
    // Each round closes at another stage of the stream: round 0 waits for 1 further point, round
    // 19 for 951, which is past the end of a 501-point sweep. No settle() is called, so the early
    // rounds also close shortly after opening.
    for (int round = 0; round < 20; round++) {
        auto dev = open();
        dev->Configure(s);
        // Blocks without running the event loop, so datapoints are still queued for the GUI thread
        // when the device is deleted. processEvents() at the end of the round delivers them before
        // the next device is opened.
        QVERIFY(inst->waitForPoints(inst->pointsDelivered() + 1 + round * 50));
        inst->injectLogLine("streaming");
        QElapsedTimer t;
        t.start();
        dev.reset();
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString("round %1: closing took %2 ms").arg(round).arg(t.elapsed())));
        QVERIFY(!inst->claimed());
        QCOMPARE(inst->openHandles(), 0);
        QVERIFY2(usbsim::problems().empty(), usbsim::joinProblems(usbsim::problems()).c_str());
        QCoreApplication::processEvents();
    }
}

void TestDevice::cancelRacesCompletion_data()
{
    QTest::addColumn<bool>("inCallback");
    // The data have arrived but the receive thread has not run the callback yet.
    QTest::newRow("completed, callback pending") << false;
    // The receive thread is inside the callback when the cancel comes.
    QTest::newRow("callback running") << true;
}

void TestDevice::cancelRacesCompletion()
{
    QFETCH(bool, inCallback);
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    inst->setDeviceInfoInterval(OnlyAfterClaim);
    auto dev = open();
    settle(dev.get());

    // Written on the receive thread and polled on the GUI thread.
    std::atomic<bool> entered{false};
    if (inCallback) {
        // Runs on the receive thread inside the data buffer's callback and
        // stays there until the closing GUI thread has asked for the cancel.
        connect(
            dev.get(), &Device::DatapointReceived, dev.get(),
            [&] {
                entered = true;
                QElapsedTimer t;
                t.start();
                while (hooks::cancelResults().empty() && t.elapsed() < 5000) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            Qt::DirectConnection);
        inst->injectData(datapointFrame(1));
        QTRY_VERIFY(entered);
    } else {
        // Park the receive thread at its next entry into event handling, then
        // let the data arrive in the transfer.
        hooks::holdEvents();
        // The Ack completes the current transfer, so the thread handles it and then parks at its
        // next entry. The datapoint injected after that fills the resubmitted transfer while
        // nobody is there to run its callback.
        inst->injectData(frame(Protocol::PacketType::Ack));
        QVERIFY(hooks::waitHeld());
        inst->injectData(datapointFrame(1));
        // The parked thread goes on when the close asks for the cancel. Otherwise the close would
        // wait for a callback that the held thread cannot run.
        hooks::releaseOnCancel();
    }

    QElapsedTimer t;
    t.start();
    dev.reset();
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString("closing took %1 ms").arg(t.elapsed())));
    std::vector<int> cancels = hooks::cancelResults();
    // One cancel for each endpoint, data first and log second, which is why the entries are judged
    // differently below.
    QCOMPARE(cancels.size(), size_t(2));
    // The transfer was no longer in flight: the race this test is about.
    QCOMPARE(cancels[0], int(LIBUSB_ERROR_NOT_FOUND));
    // The log transfer may have timed out meanwhile: either answer is fine.
    QVERIFY(cancels[1] == LIBUSB_SUCCESS || cancels[1] == LIBUSB_ERROR_NOT_FOUND);
    // The bytes that completed the transfer were still delivered.
    QTRY_VERIFY(events.contains("dp:1"));
}

void TestDevice::closeRacesEventHandler()
{
    InstrumentPtr inst = usbsim::plug(instrumentConfig("A1"));
    auto dev = open();
    settle(dev.get());
    QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
    QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
    inst->unplug();
    QTRY_COMPARE(connectionLost, 1);

    // Both transfers are gone, so closing does not wait for the receive thread.
    // Park it just after it has found the device still connected, and let it
    // enter event handling only once the close (and its one wake-up) is over.
    hooks::holdEvents();
    // Brings the receive thread out of the event handling it is waiting in, so that it comes round
    // to the point where it is held.
    hooks::interruptEventHandler();
    QVERIFY(hooks::waitHeld());
    // The release comes after the wake-up, so the close has to finish although that wake-up found
    // no one waiting in event handling. The 2 s bound below catches a thread that misses it and
    // sleeps on.
    hooks::releaseOnClose();

    QElapsedTimer t;
    t.start();
    dev.reset();
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString("closing took %1 ms").arg(t.elapsed())));
    // With both transfers already ended by the unplug there is nothing left to cancel, so the
    // close must not try.
    QVERIFY(hooks::cancelResults().empty());
}

// Creates the application object whose thread record() compares against, then runs the slots. The
// moc output is included below because a Q_OBJECT class defined in a source file needs its
// generated code in the same translation unit.
QTEST_MAIN(TestDevice)
#include "tst_device.moc"
