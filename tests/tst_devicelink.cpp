// The device link against an instrument on a USB bus, written once for two
// buses. tst_devicelink runs it against the libusb stand-in, with the real
// stack's ways switched on (a command's write takes milliseconds, an
// instrument that leaves the bus ends transfers with an error, an old context
// does not see an instrument that came back); and
// tst_devicelink_real, built against the real libusb, against the kernel's USB
// stack and the gadget instrument of tests/gadget/, inside the virtual machine
// of scripts/guest-test.

#include "Device/device.h"
#include "appwindow.h"
#include "support/dialoganswerer.h"
#include "ui_main.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>

#ifdef IXO_REAL_USB
#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#else
#include "usbsim/usbsim.h"
#include "usbsim/usbsim_qtest.h"
#include <random>
#endif

namespace {

#ifdef IXO_REAL_USB

// The gadget daemon, through its control socket (IXO_GADGET_CONTROL).
class Rig
{
public:
    // Software emulation makes every step of the guest slower.
    static constexpr int Patience = 5;

    ~Rig()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    // False with the reason when there is no gadget to test against.
    bool connectControl(QString &why)
    {
        const char *path = getenv("IXO_GADGET_CONTROL");
        if (!path || !*path) {
            why = "no gadget instrument (IXO_GADGET_CONTROL is not set): scripts/guest-test runs this suite";
            return false;
        }
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            why = QString("the gadget daemon does not answer at %1").arg(path);
            return false;
        }
        const char *s = getenv("IXO_GADGET_SERIAL");
        serialNumber = s && *s ? s : "GADGET01";
        return true;
    }
    QString serial() const { return serialNumber; }
    // A freshly powered instrument, on the bus and configured.
    void start()
    {
        ask("disconnect");
        ask("replug");
        QElapsedTimer t;
        t.start();
        while (ask("state") != "configured" && t.elapsed() < 20000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ask("clear");
    }
    void finish() {}
    void unplug() { ask("unplug"); }
    void disconnect() { ask("disconnect"); }
    void replug() { ask("replug"); }
    void stall() { ask("stall"); }
    void garbage(int bytes) { ask("garbage " + std::to_string(bytes)); }
    void flood(int lines) { ask("flood " + std::to_string(lines)); }
    // Blocks without an event loop, as a busy GUI thread would.
    bool waitForLogLines(qint64 lines, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (QString(ask("lines").c_str()).toLongLong() < lines) {
            if (t.elapsed() > timeoutMs) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    int packets(Protocol::PacketType type)
    {
        return QString(ask("packets " + std::to_string(int(type))).c_str()).toInt();
    }
    // "<bytes> <crc32> <updates>" of the image since the last erase.
    QString firmware() { return QString::fromStdString(ask("firmware")); }

private:
    std::string ask(const std::string &command)
    {
        const std::string line = command + "\n";
        // A daemon that died fails the test, not the test program.
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
            return "error: control socket";
        }
        std::string answer;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') {
            answer += c;
        }
        if (answer.rfind("error", 0) == 0) {
            qWarning("gadget: %s: %s", command.c_str(), answer.c_str());
        }
        return answer;
    }

    int fd = -1;
    QString serialNumber;
};

#else

// The stand-in's instrument, with the real stack's ways.
class Rig
{
public:
    static constexpr int Patience = 1;

    bool connectControl(QString &) { return true; }
    QString serial() const { return "SIM0001"; }
    void start()
    {
        // Without udevd, as in the virtual machine: only a new context finds
        // an instrument that came back.
        usbsim::setContextsMissLaterDevices(true);
        inst = usbsim::plug();
        // What the kernel's stack takes for one command at full speed.
        inst->setWriteLatency(5);
        inst->setRebootDelay(300);
    }
    void finish() { inst.reset(); }
    void unplug() { inst->unplug(); }
    void disconnect() { inst->disconnect(); }
    void replug() { inst->replug(); }
    void stall() { inst->failTransfers(Device::EP_Data_In_Addr, LIBUSB_TRANSFER_STALL, 1); }
    void garbage(int bytes)
    {
        std::mt19937 rng(7);
        std::vector<uint8_t> noise(static_cast<size_t>(bytes));
        for (uint8_t &b : noise) {
            b = uint8_t(rng());
        }
        inst->injectData(noise);
    }
    void flood(int lines) { inst->floodLog(lines); }
    bool waitForLogLines(qint64 lines, int timeoutMs) { return inst->waitForLogLines(uint64_t(lines), timeoutMs); }
    int packets(Protocol::PacketType type) { return int(inst->packets(type).size()); }
    QString firmware()
    {
        const std::vector<uint8_t> image = inst->firmwareImage();
        return QString::asprintf("%zu %08x %d", image.size(), usbsim::crc32(image.data(), image.size()),
                                 inst->firmwareUpdates());
    }

private:
    usbsim::InstrumentPtr inst;
};

#endif

Protocol::SweepSettings sweep(uint64_t startHz, uint64_t stepHz, uint16_t points)
{
    Protocol::SweepSettings s{};
    s.f_start = startHz;
    s.f_stop = startHz + stepHz * (points - 1u);
    s.points = points;
    s.if_bandwidth = 1000;
    s.cdbm_excitation = -1000;
    s.excitePort1 = 1;
    s.excitePort2 = 1;
    return s;
}

// The points of the sweep `s` among those received, from its first point 0 on:
// those of an earlier sweep may still have been on their way.
QList<Protocol::Datapoint> pointsOf(const QList<Protocol::Datapoint> &points, const Protocol::SweepSettings &s)
{
    QList<Protocol::Datapoint> out;
    for (const Protocol::Datapoint &d : points) {
        if (out.isEmpty() && !(d.pointNum == 0 && d.frequency == s.f_start)) {
            continue;
        }
        out.append(d);
    }
    return out;
}

// Point k of every sweep in turn, with its exact frequency: nothing lost,
// doubled or reordered.
void checkInOrder(const QList<Protocol::Datapoint> &points, const Protocol::SweepSettings &s)
{
    const uint64_t step = (s.f_stop - s.f_start) / (s.points - 1u);
    for (int i = 0; i < points.size(); i++) {
        const int k = i % s.points;
        QCOMPARE(int(points[i].pointNum), k);
        QCOMPARE(points[i].frequency, s.f_start + step * uint64_t(k));
    }
}

} // namespace

class TestDeviceLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openBySerial();
    void openRefused_data();
    void openRefused();
    void sweepWholeAndInOrder();
    void commandsAnswered();
    void garbageIsSkipped();
    void connectionLoss_data();
    void connectionLoss();
    void openCloseWhileStreaming();
    void logFloodIsBounded_data();
    void logFloodIsBounded();
    void firmwareUpdate();

private:
    std::unique_ptr<Device> open();
    // Waits for the instrument's first report: the link is up both ways.
    bool settle();
    bool waitPresent(bool present, int timeoutMs);

    Rig rig;
    QObject context;
    QList<Protocol::Datapoint> points;
    QStringList lines;
    int batches = 0;
    int largestBatch = 0;
    int acks = 0;
    int infos = 0;
    int connectionLost = 0;
};

void TestDeviceLink::initTestCase()
{
    qRegisterMetaType<Protocol::Datapoint>("Datapoint");
    qRegisterMetaType<Protocol::ManualStatus>("Status");
    QString why;
    if (!rig.connectControl(why)) {
        QSKIP(qPrintable(why));
    }
}

void TestDeviceLink::init()
{
    rig.start();
    QVERIFY(waitPresent(true, 10000 * Rig::Patience));
    points.clear();
    lines.clear();
    batches = largestBatch = acks = infos = connectionLost = 0;
}

void TestDeviceLink::cleanup()
{
    // Anything queued for a deleted device arrives now.
    QCoreApplication::processEvents();
    rig.finish();
#ifndef IXO_REAL_USB
    USBSIM_CHECK_CLEAN();
#endif
}

std::unique_ptr<Device> TestDeviceLink::open()
{
    auto dev = std::make_unique<Device>(rig.serial());
    connect(dev.get(), &Device::DatapointReceived, &context, [this](Protocol::Datapoint d) { points.append(d); });
    connect(dev.get(), &Device::AckReceived, &context, [this] { acks++; });
    connect(dev.get(), &Device::DeviceInfoUpdated, &context, [this] { infos++; });
    connect(dev.get(), &Device::LogLinesReceived, &context, [this](QStringList batch) {
        lines += batch;
        batches++;
        largestBatch = std::max(largestBatch, int(batch.size()));
    });
    connect(dev.get(), &Device::ConnectionLost, &context, [this] { connectionLost++; });
    return dev;
}

bool TestDeviceLink::settle()
{
    QElapsedTimer t;
    t.start();
    while (infos == 0 && t.elapsed() < 3000 * Rig::Patience) {
        QTest::qWait(10);
    }
    return infos > 0;
}

bool TestDeviceLink::waitPresent(bool present, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (Device::GetDevices().count(rig.serial()) != (present ? 1u : 0u)) {
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

void TestDeviceLink::openBySerial()
{
    QVERIFY(Device::GetDevices().count(rig.serial()) == 1);
    auto dev = open();
    QCOMPARE(dev->serial(), rig.serial());
    QVERIFY(settle());
    QVERIFY(dev->getLastDeviceInfoString().startsWith("HW Rev.B FW 1.02"));
}

void TestDeviceLink::openRefused_data()
{
    QTest::addColumn<bool>("wrongSerial");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong serial") << true << "No device found";
    QTest::newRow("already open") << false
                                  << "Failed to claim interface: \"Resource busy\" Maybe you are already connected "
                                     "to this device?";
}

void TestDeviceLink::openRefused()
{
    QFETCH(bool, wrongSerial);
    QFETCH(QString, text);
    std::unique_ptr<Device> first;
    if (!wrongSerial) {
        first = open();
    }
    DialogAnswerer answerer;
    QString thrown;
    try {
        Device dev(wrongSerial ? rig.serial() + "X" : rig.serial());
    } catch (const std::runtime_error &e) {
        thrown = e.what();
    }
    QCOMPARE(thrown, text);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Error opening device"));
    QCOMPARE(answerer.boxes[0].text, text);
    if (first) {
        // The refusal took nothing from the connection that has it.
        QVERIFY(settle());
    }
}

void TestDeviceLink::sweepWholeAndInOrder()
{
    auto dev = open();
    const Protocol::SweepSettings s = sweep(1000000, 1000000, 101);
    dev->Configure(s);
    QTRY_VERIFY_WITH_TIMEOUT(pointsOf(points, s).size() >= 2 * s.points, 5000 * Rig::Patience);
    const QList<Protocol::Datapoint> got = pointsOf(points, s).mid(0, 2 * s.points);
    checkInOrder(got, s);
    for (const Protocol::Datapoint &d : got) {
        // The stand-in's attenuator: S11 0.02, |S21| 0.5.
        QCOMPARE(d.real_S11, 0.02f);
        QVERIFY(std::abs(std::hypot(d.real_S21, d.imag_S21) - 0.5) < 1e-6);
    }
    QCOMPARE(connectionLost, 0);
}

void TestDeviceLink::commandsAnswered()
{
    auto dev = open();
    QVERIFY(settle());
    QList<qint64> sentAt;
    QElapsedTimer clock;
    clock.start();
    connect(dev.get(), &Device::PacketSent, &context, [&](Protocol::PacketType) { sentAt << clock.nsecsElapsed(); });
    const int count = 20;
    for (int i = 0; i < count; i++) {
        Protocol::PacketInfo p{};
        p.type = Protocol::PacketType::Reference;
        p.reference.ExtRefOuputFreq = uint32_t(i);
        dev->SendPacket(p, nullptr, 10);
    }
    QTRY_COMPARE_WITH_TIMEOUT(acks, count, 3000 * Rig::Patience);
    QCOMPARE(rig.packets(Protocol::PacketType::Reference), count);
    QCOMPARE(sentAt.size(), count);
    const double meanGapMs = double(sentAt.last() - sentAt.first()) / (count - 1) / 1e6;
    qInfo("commands left every %.1f ms", meanGapMs);
    // One at a time: each waits for its own 10 ms after its write.
    QVERIFY2(meanGapMs >= 9.5, qPrintable(QString("%1 ms").arg(meanGapMs)));
    QTest::qWait(100);
    QCOMPARE(acks, count);
}

void TestDeviceLink::garbageIsSkipped()
{
    auto dev = open();
    const Protocol::SweepSettings s = sweep(2000000, 500000, 201);
    dev->Configure(s);
    QTRY_VERIFY_WITH_TIMEOUT(pointsOf(points, s).size() >= 50, 5000 * Rig::Patience);
    rig.garbage(700);
    const int before = points.size();
    QTRY_VERIFY_WITH_TIMEOUT(points.size() >= before + 300, 5000 * Rig::Patience);
    // A frame next to the noise may be lost; no damaged one gets through.
    const uint64_t step = (s.f_stop - s.f_start) / (s.points - 1u);
    for (const Protocol::Datapoint &d : pointsOf(points, s)) {
        QVERIFY(d.pointNum < s.points);
        QCOMPARE(d.frequency, s.f_start + step * d.pointNum);
    }
    QCOMPARE(connectionLost, 0);
}

void TestDeviceLink::connectionLoss_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("endpointsLost");
    QTest::newRow("cable pulled mid-sweep") << "unplug" << 2;
    QTest::newRow("instrument leaves the bus") << "disconnect" << 2;
    // The log endpoint goes on: it does not end the connection.
    QTest::newRow("data endpoint stalls") << "stall" << 1;
}

// Exactly one ConnectionLost, a prompt close, and the instrument opens again
// once it is back.
void TestDeviceLink::connectionLoss()
{
    QFETCH(QString, how);
    QFETCH(int, endpointsLost);
    auto dev = open();
    const Protocol::SweepSettings s = sweep(1000000, 1000000, 1001);
    dev->Configure(s);
    QTRY_VERIFY_WITH_TIMEOUT(pointsOf(points, s).size() >= 100, 5000 * Rig::Patience);
    for (int i = 0; i < endpointsLost; i++) {
        QTest::ignoreMessage(QtCriticalMsg, "LIBUSB_TRANSFER_ERROR");
    }
    QElapsedTimer lost;
    lost.start();
    if (how == "unplug") {
        rig.unplug();
    } else if (how == "disconnect") {
        rig.disconnect();
    } else {
        rig.stall();
    }
    QTRY_COMPARE_WITH_TIMEOUT(connectionLost, 1, 3000 * Rig::Patience);
    qInfo("ConnectionLost %lld ms after the loss", lost.elapsed());
    QTest::qWait(300 * Rig::Patience);
    QCOMPARE(connectionLost, 1);
    checkInOrder(pointsOf(points, s), s);

    QElapsedTimer t;
    t.start();
    dev.reset();
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString("closing took %1 ms").arg(t.elapsed())));

    if (how == "stall") {
        // A halted endpoint needs the cable pulled.
        rig.unplug();
    }
    if (how != "disconnect") {
        QVERIFY(waitPresent(false, 5000 * Rig::Patience));
    }
    QElapsedTimer back;
    back.start();
    rig.replug();
    QVERIFY(waitPresent(true, 10000 * Rig::Patience));
    qInfo("listed again %lld ms after it came back", back.elapsed());
    points.clear();
    dev = open();
    dev->Configure(s);
    QTRY_VERIFY_WITH_TIMEOUT(pointsOf(points, s).size() >= 10, 5000 * Rig::Patience);
    checkInOrder(pointsOf(points, s), s);
}

void TestDeviceLink::openCloseWhileStreaming()
{
    const Protocol::SweepSettings s = sweep(1000000, 200000, 501);
    for (int round = 0; round < 20; round++) {
        auto dev = open();
        dev->Configure(s);
        const int before = points.size();
        QTRY_VERIFY_WITH_TIMEOUT(points.size() > before, 3000 * Rig::Patience);
        QElapsedTimer t;
        t.start();
        dev.reset();
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString("round %1: closing took %2 ms").arg(round).arg(t.elapsed())));
        QCoreApplication::processEvents();
    }
    QCOMPARE(connectionLost, 0);
    // Still the instrument it was: a new sweep arrives whole.
    points.clear();
    auto dev = open();
    const Protocol::SweepSettings other = sweep(5000000, 1000000, 51);
    dev->Configure(other);
    QTRY_VERIFY_WITH_TIMEOUT(pointsOf(points, other).size() >= 2 * other.points, 5000 * Rig::Patience);
    checkInOrder(pointsOf(points, other), other);
    qInfo("%d points of the earlier sweep came first", int(points.size() - pointsOf(points, other).size()));
}

// A flood that arrives while the GUI thread is busy waits for it in one
// bounded backlog: no delivery holds more than the bound (and one transfer's
// lines), and what arrives is the newest lines, in order, without a gap. On the
// kernel's stack the host may still be receiving when the instrument has sent
// the last line: what comes after the GUI thread is free again comes in later
// batches.
void TestDeviceLink::logFloodIsBounded_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("within the backlog") << 20000;
    QTest::newRow("beyond the backlog") << Device::MaxPendingLogLines + 5000;
}

void TestDeviceLink::logFloodIsBounded()
{
    QFETCH(int, count);
    auto dev = open();
    QVERIFY(settle());
    QCoreApplication::processEvents();
    rig.flood(count);
    QElapsedTimer t;
    t.start();
    QVERIFY(rig.waitForLogLines(count, 60000 * Rig::Patience));
    qInfo("%d log lines in %lld ms", count, t.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(!lines.isEmpty() && lines.last() == QString("flood %1").arg(count - 1),
                             3000 * Rig::Patience);
    const int kept = std::min(count, int(Device::MaxPendingLogLines));
    QVERIFY2(largestBatch <= kept + 32, qPrintable(QString("a batch of %1 lines").arg(largestBatch)));
    QVERIFY2(lines.size() >= kept && lines.size() <= count, qPrintable(QString("%1 lines").arg(lines.size())));
    const int first = count - lines.size();
    for (int i = 0; i < lines.size(); i++) {
        QCOMPARE(lines[i], QString("flood %1").arg(first + i));
    }
    qInfo("%d lines in %d batches", int(lines.size()), batches);
}

// Erase, chunks, trigger, and the reboot as a new device under the same serial
// number, through the program's own dialog.
void TestDeviceLink::firmwareUpdate()
{
    const QString path = QString(IXO_TEST_DATA_DIR) + "/fw_valid_1024.ixofw";
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    DialogAnswerer answerer;
    answerer.answerFileDialog(path);
    AppWindow window;
    QVERIFY(window.getDevice());
    QString status;
    bool completed = false;
    QElapsedTimer t;
    QTimer::singleShot(0, [&]() {
        QPointer<QDialog> dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Firmware Update"));
        auto text = dialog->findChild<QPlainTextEdit *>("status");
        dialog->findChild<QPushButton *>("bFile")->click();
        QTRY_VERIFY(dialog->findChild<QPushButton *>("bStart")->isEnabled());
        t.start();
        dialog->findChild<QPushButton *>("bStart")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || text->toPlainText().contains("...device enumerated, update complete"),
                                 40000);
        QVERIFY(dialog);
        status = text->toPlainText();
        completed = true;
        dialog->close();
    });
    window.getUi()->actionFirmware_Update->trigger();
    QVERIFY2(completed, qPrintable(status));
    qInfo("update and reboot took %lld ms", t.elapsed());
    QVERIFY(window.getDevice());
    QCOMPARE(window.getDevice()->serial(), rig.serial());
    QCOMPARE(rig.packets(Protocol::PacketType::ClearFlash), 1);
    QCOMPARE(rig.packets(Protocol::PacketType::FirmwarePacket), image.size() / Protocol::FirmwareChunkSize);
    QCOMPARE(rig.firmware(), QString::asprintf("%d %08x 1", int(image.size()),
                                               Protocol::CRC32(0, image.data(), uint32_t(image.size()))));
    QVERIFY(answerer.boxes.isEmpty());
}

QTEST_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
