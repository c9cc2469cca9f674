#include "Device/device.h"
#include "Device/firmwareupdatedialog.h"
#include "Traces/traceplot.h"
#include "appwindow.h"
#include "support/appwindow.h"
#include "support/dialoganswerer.h"
#include "timesource.h"
#include "ui_main.h"
#include "usbsim/usbsim_qtest.h"

#include <QComboBox>
#include <QToolBar>

#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

QString data(const char *name)
{
    return QString(IXO_TEST_DATA_DIR) + "/" + name;
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Answers Qt's own file dialog with this file once it opens. meanwhile runs
// while it is open, and the answer waits until done() holds.
void chooseFile(QDialog *d, const QString &path, std::function<void()> meanwhile = nullptr,
                std::function<bool()> done = nullptr)
{
    auto poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, path, meanwhile, done]() mutable {
        for (auto w : QApplication::topLevelWidgets()) {
            if (auto fd = qobject_cast<QFileDialog *>(w); fd && fd->isVisible()) {
                if (meanwhile) {
                    meanwhile();
                    meanwhile = nullptr;
                }
                if (done && !done()) {
                    return;
                }
                poll->stop();
                poll->deleteLater();
                // The typed name wins over whatever the dialog had selected.
                fd->setDirectory(QFileInfo(path).absolutePath());
                fd->findChild<QLineEdit *>("fileNameEdit")->setText(QFileInfo(path).fileName());
                QMetaObject::invokeMethod(fd, "accept");
                return;
            }
        }
    });
    poll->start(10);
    d->findChild<QPushButton *>("bFile")->click();
}

QString status(QDialog *d)
{
    return d->findChild<QPlainTextEdit *>("status")->toPlainText();
}

QPushButton *startButton(QDialog *d)
{
    return d->findChild<QPushButton *>("bStart");
}

// A firmware file of this many chunks: the magic, then a pattern that differs per chunk.
QString writeImage(const QString &path, int chunks)
{
    QByteArray image(256 * chunks, '\0');
    for (int i = 0; i < image.size(); i++) {
        image[i] = char(i / 256 * 7 + i % 13);
    }
    image.replace(0, 4, "IXO!");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(image);
    return path;
}

QByteArray imageOf(const usbsim::InstrumentPtr &inst)
{
    const auto image = inst->firmwareImage();
    return QByteArray(reinterpret_cast<const char *>(image.data()), int(image.size()));
}

// One update reached the instrument: one erase, each chunk of the file once,
// one trigger, and the file as its image.
void checkOneUpdate(const usbsim::InstrumentPtr &inst, const QString &path)
{
    QCOMPARE(inst->packets(Protocol::PacketType::ClearFlash).size(), size_t(1));
    QCOMPARE(inst->packets(Protocol::PacketType::FirmwarePacket).size(), size_t(QFileInfo(path).size() / 256));
    QCOMPARE(inst->packets(Protocol::PacketType::PerformFirmwareUpdate).size(), size_t(1));
    QCOMPARE(imageOf(inst), contents(path));
}

// Types of the packets the instrument received from its first ClearFlash on.
QList<Protocol::PacketType> sentSinceErase(const usbsim::InstrumentPtr &inst)
{
    QList<Protocol::PacketType> types;
    bool erased = false;
    for (const auto &p : inst->packets()) {
        erased = erased || p.type == Protocol::PacketType::ClearFlash;
        if (erased) {
            types << p.type;
        }
    }
    return types;
}

// Opens "Firmware Update" from the window, lets `run` drive the modal dialog
// (which it may close: the update goes on hidden), and returns it.
QPointer<QDialog> openUpdate(AppWindow &window, std::function<void(QDialog *)> run)
{
    QPointer<QDialog> dialog;
    QTimer::singleShot(0, [&]() {
        dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dialog && dialog->windowTitle() == "Firmware Update") {
            run(dialog);
        }
    });
    window.getUi()->actionFirmware_Update->trigger();
    return dialog;
}

} // namespace

class TestFirmwareUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void limitsAreTheProgramsOwn();
    void fileChecks_data();
    void fileChecks();
    void nackAnswers_data();
    void nackAnswers();
    void unplugMidUpdate();
    void eraseTimesOut();
    void chunkTimesOut();
    void endToEnd();
    void closedWhileUpdating();
    void noSerialNoReconnect();
    void readerKeepsWithinTheFile();
    void strayAck_data();
    void strayAck();
    void nothingElseSentWhileUpdating();
    void oneUpdateAtATime();
    void rebootWait_data();
    void rebootWait();
    void instrumentLostWhileChoosingFile();
    void updateEnds_data();
    void updateEnds();

private:
    QTemporaryDir tmp;
};

// Every limit, poll and simulated delay at a twentieth: the cases wait what the
// program waits, only faster.
namespace {
// A sanitizer slows the instrument's answers more than the waits they race:
// the limits keep a margin there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double Factor = 0.2;
#else
constexpr double Factor = 0.05;
#endif

int scaled(int ms)
{
    return TimeSource::scaled(ms);
}
} // namespace

void TestFirmwareUpdate::initTestCase()
{
    TimeSource::setFactor(Factor);
}

void TestFirmwareUpdate::cleanup()
{
    USBSIM_CHECK_CLEAN();
}

// The program's nominal waits, which the tests run scaled.
void TestFirmwareUpdate::limitsAreTheProgramsOwn()
{
    QCOMPARE(FirmwareUpdateDialog::EraseLimitMs, 10000);
    QCOMPARE(FirmwareUpdateDialog::ChunkLimitMs, 1000);
    QCOMPARE(FirmwareUpdateDialog::TriggerLimitMs, 5000);
    QCOMPARE(FirmwareUpdateDialog::RebootPollMs, 2000);
    QCOMPARE(FirmwareUpdateDialog::RebootWaitMs, 30000);
    QCOMPARE(Device::AnswerBoundMs, 1000);
    QCOMPARE(TracePlot::MinUpdateInterval, 100);
    QCOMPARE(TimeSource::scaled(10000), int(10000 * Factor));
}

void TestFirmwareUpdate::fileChecks_data()
{
    QTest::addColumn<QString>("file");
    // Made in the test: "gone" (removed between the choice and Start), "fifo",
    // or a sparse file of this many bytes starting with the magic.
    QTest::addColumn<QString>("make");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("error");
    const QString tooLarge = "Firmware file too large";
    QTest::newRow("1000 bytes") << data("fw_bad_size_1000.ixofw") << "" << qint64(0) << "Invalid file size";
    QTest::newRow("magic in lower case") << data("fw_bad_magic_case.ixofw") << "" << qint64(0)
                                         << "Invalid magic header constant";
    QTest::newRow("empty") << data("fw_empty.ixofw") << "" << qint64(0) << "Invalid magic header constant";
    QTest::newRow("gone") << QString() << "gone" << qint64(0) << "Unable to open file";
    // Never read, so never waited on.
    QTest::newRow("fifo") << QString() << "fifo" << qint64(0) << "Not a regular file";
    // Bigger than any instrument's flash: refused before a byte is read.
    QTest::newRow("flash + 256") << QString() << "sparse" << qint64(FirmwareUpdateDialog::MaxImageSize + 256)
                                 << tooLarge;
    QTest::newRow("2 GiB + 256") << QString() << "sparse" << (qint64(1) << 31) + 256 << tooLarge;
    // Its last chunk's address would fit the 32-bit field; the flash would not hold it.
    QTest::newRow("2^32 bytes") << QString() << "sparse" << (qint64(1) << 32) << tooLarge;
}

// A file that fails a check is never sent: not even the erase goes out.
void TestFirmwareUpdate::fileChecks()
{
    QFETCH(QString, file);
    QFETCH(QString, make);
    QFETCH(qint64, size);
    QFETCH(QString, error);
    auto inst = usbsim::plug();
    auto dev = new Device("SIM0001");
    QPointer<FirmwareUpdateDialog> d = new FirmwareUpdateDialog(dev);
    d->show();
    if (!make.isEmpty()) {
        file = tmp.filePath(QString(QTest::currentDataTag()).replace(' ', '_') + ".ixofw");
        QFile::remove(file);
    }
    if (make == "gone") {
        QVERIFY(QFile::copy(data("fw_valid_1024.ixofw"), file));
    } else if (make == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (make == "sparse") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("IXO!");
        QVERIFY(f.resize(size));
    }
    chooseFile(d, file);
    if (make == "gone") {
        QVERIFY(QFile::remove(file));
    }
    QVERIFY(startButton(d)->isEnabled());
    startButton(d)->click();
    QVERIFY2(status(d).split('\n').last().startsWith(error), qPrintable(status(d)));
    QVERIFY(startButton(d)->isEnabled());
    QTest::qWait(50);
    QVERIFY(inst->packets().empty() || inst->packets(Protocol::PacketType::ClearFlash).empty());
    QVERIFY(inst->packets(Protocol::PacketType::FirmwarePacket).empty());
    delete d;
    delete dev;
    if (!make.isEmpty()) {
        QFile::remove(file);
    }
}

void TestFirmwareUpdate::nackAnswers_data()
{
    QTest::addColumn<bool>("eraseAcked");
    QTest::addColumn<QString>("error");
    QTest::newRow("erase") << false << "Nack received, device does not support firmware update";
    QTest::newRow("chunk") << true << "Nack received, something went wrong";
}

void TestFirmwareUpdate::nackAnswers()
{
    QFETCH(bool, eraseAcked);
    QFETCH(QString, error);
    auto inst = usbsim::plug();
    inst->setAnswer(eraseAcked ? usbsim::Instrument::Answer::Ack : usbsim::Instrument::Answer::Nack);
    auto dev = new Device("SIM0001");
    QPointer<FirmwareUpdateDialog> d = new FirmwareUpdateDialog(dev);
    d->show();
    chooseFile(d, data("fw_valid_1024.ixofw"));
    if (eraseAcked) {
        // Ack the erase, Nack the first chunk.
        connect(dev, &Device::AckReceived, d, [inst]() { inst->setAnswer(usbsim::Instrument::Answer::Nack); });
    }
    startButton(d)->click();
    QTRY_VERIFY_WITH_TIMEOUT(status(d).endsWith(error), 3000);
    QVERIFY(startButton(d)->isEnabled());
    QVERIFY(inst->packets(Protocol::PacketType::PerformFirmwareUpdate).empty());
    d->grab().save(QString(IXO_SCREENSHOT_DIR) + "/firmwareupdate_nack_" + QTest::currentDataTag() + ".png");
    delete d;
    delete dev;
}

// The instrument vanishes mid-transfer: the update ends with a message, nothing
// more is sent, and Start cannot reach the deleted Device.
void TestFirmwareUpdate::unplugMidUpdate()
{
    const QString path = tmp.filePath("big.ixofw");
    QByteArray image(256 * 300, '\x5a');
    image.replace(0, 4, "IXO!");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    auto inst = usbsim::plug();
    QPointer<Device> dev = new Device("SIM0001");
    connect(dev, &Device::ConnectionLost, dev, &QObject::deleteLater);
    QPointer<FirmwareUpdateDialog> d = new FirmwareUpdateDialog(dev);
    d->show();
    chooseFile(d, path);
    startButton(d)->click();
    QVERIFY(waitForPackets(inst, Protocol::PacketType::FirmwarePacket, 3));
    inst->unplug();
    QTRY_VERIFY(dev.isNull());
    QTRY_VERIFY(status(d).endsWith("Device disconnected, update aborted"));
    QVERIFY(!startButton(d)->isEnabled());
    chooseFile(d, path);
    QVERIFY(!startButton(d)->isEnabled());
    QTest::qWait(scaled(1200));
    // No time-out after the end.
    QVERIFY(status(d).endsWith("Device disconnected, update aborted"));
    delete d;
}

void TestFirmwareUpdate::eraseTimesOut()
{
    auto inst = usbsim::plug();
    inst->setAnswer(usbsim::Instrument::Answer::None);
    auto dev = new Device("SIM0001");
    QPointer<FirmwareUpdateDialog> d = new FirmwareUpdateDialog(dev);
    d->show();
    chooseFile(d, data("fw_valid_1024.ixofw"));
    startButton(d)->click();
    QTest::qWait(scaled(9000));
    QVERIFY(status(d).endsWith("Erasing device memory..."));
    QTRY_VERIFY_WITH_TIMEOUT(status(d).endsWith("Response timed out"), 3000);
    QVERIFY(startButton(d)->isEnabled());
    QVERIFY(inst->packets(Protocol::PacketType::FirmwarePacket).empty());
    delete d;
    delete dev;
}

void TestFirmwareUpdate::chunkTimesOut()
{
    auto inst = usbsim::plug();
    auto dev = new Device("SIM0001");
    QPointer<FirmwareUpdateDialog> d = new FirmwareUpdateDialog(dev);
    d->show();
    chooseFile(d, data("fw_valid_1024.ixofw"));
    // The erase is acknowledged, the first chunk is not.
    connect(dev, &Device::AckReceived, d, [inst]() { inst->setAnswer(usbsim::Instrument::Answer::None); });
    startButton(d)->click();
    QTRY_VERIFY(status(d).endsWith("Transferring firmware..."));
    QTest::qWait(scaled(700));
    QVERIFY(status(d).endsWith("Transferring firmware..."));
    QTRY_VERIFY_WITH_TIMEOUT(status(d).endsWith("Response timed out"), 1500);
    QCOMPARE(inst->packets(Protocol::PacketType::FirmwarePacket).size(), size_t(1));
    QVERIFY(startButton(d)->isEnabled());
    delete d;
    delete dev;
}

void TestFirmwareUpdate::endToEnd()
{
    DialogAnswerer answerer;
    auto inst = usbsim::plug();
    inst->setRebootDelay(300);
    AppWindow window;
    QVERIFY(window.getDevice());
    const QString path = data("fw_valid_1024.ixofw");
    QPointer<QDialog> dialog;
    QList<int> progress;
    bool completed = false;
    QTimer::singleShot(0, [&]() {
        dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Firmware Update"));
        connect(dialog->findChild<QProgressBar *>("progress"), &QProgressBar::valueChanged, dialog,
                [&](int v) { progress << v; });
        chooseFile(dialog, path);
        startButton(dialog)->click();
        // Nothing else may reach the instrument, and no second update start.
        QVERIFY(!window.getUi()->actionFirmware_Update->isEnabled());
        QVERIFY(!window.getUi()->actionManual_Control->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(status(dialog).contains("Rebooting device..."), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.getDevice(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(status(dialog).contains("...device enumerated, update complete"), 10000);
        QVERIFY(!startButton(dialog)->isEnabled());
        dialog->grab().save(QString(IXO_SCREENSHOT_DIR) + "/firmwareupdate_complete.png");
        completed = true;
        dialog->close();
    });
    window.getUi()->actionFirmware_Update->trigger();
    QVERIFY(completed);
    const QStringList lines = status(dialog).split('\n');
    QCOMPARE(lines.mid(0, 6), QStringList({"Evaluating file...", "Erasing device memory...", "Transferring firmware...",
                                           "Triggering device update...", "Rebooting device...",
                                           "...device enumerated, update complete"}));
    // Why Start stays disabled.
    QCOMPARE(lines.size(), 7);
    QVERIFY(lines[6].contains("Reopen Firmware Update"));
    QVERIFY(window.getUi()->actionFirmware_Update->isEnabled());
    QVERIFY(window.getUi()->actionManual_Control->isEnabled());
    QCOMPARE(progress, QList<int>({25, 50, 75, 100}));
    // The same instrument again, under its serial number.
    QVERIFY(window.getDevice());
    QCOMPARE(window.getDevice()->serial(), QString("SIM0001"));
    // Released: closed and its update over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());

    QCOMPARE(inst->packets(Protocol::PacketType::ClearFlash).size(), size_t(1));
    const auto chunks = inst->packets(Protocol::PacketType::FirmwarePacket);
    QCOMPARE(chunks.size(), size_t(4));
    for (size_t i = 0; i < chunks.size(); i++) {
        Protocol::FirmwarePacket fw;
        QVERIFY(usbsim::decode(chunks[i], fw));
        QCOMPARE(fw.address, uint32_t(256 * i));
    }
    checkOneUpdate(inst, path);
    QVERIFY(answerer.boxes.isEmpty());
}

// Closing the window does not stop the update: the reboot, the reconnection
// and then the release of the dialog still happen.
void TestFirmwareUpdate::closedWhileUpdating()
{
    DialogAnswerer answerer;
    auto inst = usbsim::plug();
    inst->setRebootDelay(200);
    AppWindow window;
    QVERIFY(window.getDevice());
    QPointer<QDialog> dialog;
    QTimer::singleShot(0, [&]() {
        dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        chooseFile(dialog, data("fw_valid_1024.ixofw"));
        startButton(dialog)->click();
        dialog->close();
    });
    window.getUi()->actionFirmware_Update->trigger();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window.getDevice(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(window.getDevice(), 10000);
    QCOMPARE(window.getDevice()->serial(), QString("SIM0001"));
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(inst->packets(Protocol::PacketType::PerformFirmwareUpdate).size(), size_t(1));
    QVERIFY(answerer.boxes.isEmpty());
}

// An instrument without a serial number cannot be told from another one after
// its reboot: the dialog says so instead of asking for "the first one found".
void TestFirmwareUpdate::noSerialNoReconnect()
{
    usbsim::InstrumentConfig config;
    config.serial = "";
    auto inst = usbsim::plug(config);
    inst->setRebootDelay(100);
    QPointer<Device> dev = new Device();
    QPointer<FirmwareUpdateDialog> d = new FirmwareUpdateDialog(dev);
    connect(d, &FirmwareUpdateDialog::DeviceRebooting, dev, &QObject::deleteLater);
    QSignalSpy rebooted(d, &FirmwareUpdateDialog::DeviceRebooted);
    d->show();
    chooseFile(d, data("fw_valid_1024.ixofw"));
    startButton(d)->click();
    QTRY_VERIFY_WITH_TIMEOUT(status(d).endsWith("The instrument has no serial number: connect to it again by hand"),
                             5000);
    QVERIFY(dev.isNull());
    QCOMPARE(rebooted.count(), 0);
    delete d;
}

void TestFirmwareUpdate::readerKeepsWithinTheFile()
{
    QByteArray bytes = contents(data("fw_valid_1024.ixofw"));
    // A file that grew after its size was taken: only the size checked is read.
    std::istringstream grown(bytes.toStdString() + std::string(512, 'x'));
    QByteArray image;
    QCOMPARE(FirmwareUpdateDialog::readFirmwareFile(grown, uint64_t(bytes.size()), image), QString());
    QCOMPARE(image, bytes);
    // One that shrank is short of its size.
    std::istringstream shrunk(bytes.left(768).toStdString());
    QByteArray none;
    QCOMPARE(FirmwareUpdateDialog::readFirmwareFile(shrunk, uint64_t(bytes.size()), none),
             QString("Unable to read file"));
    QVERIFY(none.isEmpty());
    Protocol::FirmwarePacket chunk;
    QVERIFY(FirmwareUpdateDialog::firmwareChunk(image, 768, chunk));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(chunk.data), 256), bytes.mid(768));
    QVERIFY(!FirmwareUpdateDialog::firmwareChunk(image, 1024, chunk));
    QVERIFY(!FirmwareUpdateDialog::firmwareChunk(image, 0xFFFFFF00u, chunk));
}

void TestFirmwareUpdate::strayAck_data()
{
    // The instrument adds an Ack of its own once it has this many packets of
    // the type (count 0: none).
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("count");
    // A Reference packet is in flight when Start is clicked: its Ack comes
    // before the erase has left. The erase takes time, and chunks sent before
    // it is done are lost.
    QTest::addColumn<bool>("inFlight");
    QTest::newRow("reference in flight at Start") << 0 << 0 << true;
    QTest::newRow("injected while erasing") << int(Protocol::PacketType::ClearFlash) << 1 << false;
    QTest::newRow("injected mid-transfer") << int(Protocol::PacketType::FirmwarePacket) << 3 << false;
    QTest::newRow("injected after the last chunk") << int(Protocol::PacketType::FirmwarePacket) << 8 << false;
    QTest::newRow("injected after the trigger") << int(Protocol::PacketType::PerformFirmwareUpdate) << 1 << false;
}

// An Ack for something else: the whole image still arrives once, the trigger
// goes out once, and the update is complete only after the reboot.
void TestFirmwareUpdate::strayAck()
{
    QFETCH(int, type);
    QFETCH(int, count);
    QFETCH(bool, inFlight);
    DialogAnswerer answerer;
    auto inst = usbsim::plug();
    inst->setRebootDelay(200);
    AppWindow window;
    QVERIFY(window.getDevice());
    QVERIFY(waitForPackets(inst, Protocol::PacketType::SweepSettings));
    // Nothing of the connection's own is left in the queue.
    QTest::qWait(50);
    if (inFlight) {
        inst->setEraseTime(100);
        // The Ack leaves after Start, the erase only once the Reference's period is over.
        inst->setAnswerDelay(50);
    }
    const QString path = writeImage(tmp.filePath("stray.ixofw"), 8);
    QTimer stray;
    bool injected = false;
    connect(&stray, &QTimer::timeout, [&]() {
        if (count && !injected && inst->packets(Protocol::PacketType(type)).size() >= size_t(count)) {
            injected = true;
            inst->injectFrame(Protocol::PacketType::Ack, {});
        }
    });
    stray.start(1);
    auto dialog = openUpdate(window, [&](QDialog *d) {
        chooseFile(d, path);
        if (inFlight) {
            Protocol::PacketInfo reference{};
            reference.type = Protocol::PacketType::Reference;
            window.getDevice()->SendPacket(reference, nullptr, 200);
        }
        startButton(d)->click();
        d->close();
    });
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 15000);
    QCOMPARE(injected, count > 0);
    QVERIFY(window.getDevice());
    checkOneUpdate(inst, path);
    QVERIFY(answerer.boxes.isEmpty());
}

// The reference toolbar, the sweep, the generator and manual control all try to
// send while a hidden update runs: none of it reaches the instrument until the
// update is over.
void TestFirmwareUpdate::nothingElseSentWhileUpdating()
{
    DialogAnswerer answerer;
    auto inst = usbsim::plug();
    inst->setRebootDelay(200);
    AppWindow window;
    QVERIFY(window.getDevice());
    const QString path = writeImage(tmp.filePath("busy.ixofw"), 40);
    auto dialog = openUpdate(window, [&](QDialog *d) {
        chooseFile(d, path);
        startButton(d)->click();
        d->close();
    });
    QVERIFY(waitForPackets(inst, Protocol::PacketType::FirmwarePacket, 5));
    QVERIFY(!window.getUi()->actionManual_Control->isEnabled());
    QVERIFY(!window.getUi()->actionFirmware_Update->isEnabled());
    window.StartManualControl();
    QVERIFY(!QApplication::activeModalWidget());
    window.findChild<QToolBar *>("Reference")->findChildren<QComboBox *>().value(0)->setCurrentIndex(1);
    modeButton(window, "Signal Generator")->click();
    modeButton(window, "Vector Network Analyzer")->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 15000);
    QVERIFY(window.getDevice());
    const auto types = sentSinceErase(inst);
    const int reboot = types.indexOf(Protocol::PacketType::PerformFirmwareUpdate);
    QVERIFY(reboot > 0);
    for (int i = 0; i < reboot; i++) {
        QVERIFY2(types[i] == Protocol::PacketType::ClearFlash || types[i] == Protocol::PacketType::FirmwarePacket,
                 qPrintable(QString::number(int(types[i]))));
    }
    checkOneUpdate(inst, path);
    // The reconnection gives the instrument the window's settings again.
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, 2));
    Protocol::ReferenceSettings r{};
    QVERIFY(usbsim::decode(inst->packets(Protocol::PacketType::Reference).back(), r));
    QVERIFY(r.UseExternalRef);
    QVERIFY(answerer.boxes.isEmpty());
}

// A second dialog cannot start while one runs: the erase goes out once and the
// instrument ends with one image.
void TestFirmwareUpdate::oneUpdateAtATime()
{
    auto inst = usbsim::plug();
    inst->setRebootDelay(-1);
    QPointer<Device> dev = new Device("SIM0001");
    const QString first = writeImage(tmp.filePath("first.ixofw"), 20);
    const QString second = writeImage(tmp.filePath("second.ixofw"), 3);
    QPointer<FirmwareUpdateDialog> a = new FirmwareUpdateDialog(dev);
    a->show();
    chooseFile(a, first);
    startButton(a)->click();
    a->close();
    QVERIFY(a);
    QVERIFY(a->updateRunning());
    QPointer<FirmwareUpdateDialog> b = new FirmwareUpdateDialog(dev);
    b->show();
    chooseFile(b, second);
    startButton(b)->click();
    QVERIFY(status(b).endsWith("Another firmware update is running on this instrument"));
    QVERIFY(!b->updateRunning());
    connect(a, &FirmwareUpdateDialog::DeviceRebooting, dev, &QObject::deleteLater);
    QTRY_VERIFY_WITH_TIMEOUT(dev.isNull(), 10000);
    checkOneUpdate(inst, first);
    delete a;
    delete b;
}

void TestFirmwareUpdate::rebootWait_data()
{
    QTest::addColumn<bool>("restarts");
    // Opens that fail after the reboot (-1: all of them).
    QTest::addColumn<int>("openFailures");
    QTest::addColumn<QString>("last");
    QTest::newRow("back at once") << true << 0 << "Reopen Firmware Update";
    QTest::newRow("access denied twice") << true << 2 << "Reopen Firmware Update";
    QTest::newRow("access always denied") << true << -1 << "check the udev rule";
    QTest::newRow("never restarts") << false << 0 << "did not restart";
}

// The wait for the rebooted instrument shows no box, reports a failing open
// once, ends after its bound with what to check, and claims completion only
// after the instrument went away and came back.
void TestFirmwareUpdate::rebootWait()
{
    QFETCH(bool, restarts);
    QFETCH(int, openFailures);
    QFETCH(QString, last);
    DialogAnswerer answerer;
    auto inst = usbsim::plug();
    inst->setRebootDelay(200);
    inst->setRestartOnUpdate(restarts);
    AppWindow window;
    QVERIFY(window.getDevice());
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference));
    const size_t references = inst->packets(Protocol::PacketType::Reference).size();
    if (openFailures) {
        // The open Device is not affected; every search from now on is.
        inst->failOpen(LIBUSB_ERROR_ACCESS, openFailures);
    }
    QString text;
    auto dialog = openUpdate(window, [&](QDialog *d) {
        auto box = d->findChild<QPlainTextEdit *>("status");
        connect(box, &QPlainTextEdit::textChanged, d, [&text, box]() { text = box->toPlainText(); });
        chooseFile(d, data("fw_valid_1024.ixofw"));
        startButton(d)->click();
        d->close();
    });
    // Released once its update has ended, however it ended.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), scaled(FirmwareUpdateDialog::RebootWaitMs) + 15000);
    const QStringList lines = text.split('\n');
    QVERIFY2(lines.last().contains(last), qPrintable(text));
    QCOMPARE(lines.filter("failed to open usb connection").size(), openFailures ? 1 : 0);
    QCOMPARE(lines.contains("...device enumerated, update complete"), last == "Reopen Firmware Update");
    QCOMPARE(window.getDevice() != nullptr, openFailures >= 0);
    // Connected again or never gone: Firmware Update can start another one.
    QCOMPARE(window.getUi()->actionFirmware_Update->isEnabled(), openFailures >= 0);
    if (!restarts) {
        // Still connected: what was held back while the update ran goes out now.
        QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, references + 1));
    }
    // A failure of the hidden update is the one box: it left the instrument written.
    const bool completed = last == "Reopen Firmware Update";
    QTRY_COMPARE(answerer.boxes.size(), completed ? 0 : 1);
    if (!completed) {
        QVERIFY(answerer.boxTexts()[0].startsWith("The firmware update of SIM0001 failed: " + lines.last()));
    }
    inst->clearFaults();
}

// The instrument goes while the file dialog is open: Start stays disabled and
// the dialog says why.
void TestFirmwareUpdate::instrumentLostWhileChoosingFile()
{
    auto inst = usbsim::plug();
    QPointer<Device> dev = new Device("SIM0001");
    connect(dev, &Device::ConnectionLost, dev, &QObject::deleteLater);
    QPointer<FirmwareUpdateDialog> d = new FirmwareUpdateDialog(dev);
    d->show();
    chooseFile(
        d, data("fw_valid_1024.ixofw"), [&]() { inst->unplug(); }, [&]() { return dev.isNull(); });
    QVERIFY(!startButton(d)->isEnabled());
    QVERIFY(status(d).contains("reopen Firmware Update once it is connected again"));
    delete d;
}

void TestFirmwareUpdate::updateEnds_data()
{
    // What happens around the update (see updateEnds), the instrument's answer
    // delay and erase time (nominal ms), whether the dialog is closed after
    // Start, the answer to a question, then the outcome: whether the
    // instrument holds the file, a text the dialog's last lines hold, whether
    // a box reports a failure, and the instrument the window is connected to
    // at the end.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("answerDelayMs");
    QTest::addColumn<int>("eraseMs");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("holdsFile");
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("failureBox");
    QTest::addColumn<QString>("connectedTo");
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    const QString complete = "...device enumerated, update complete";
    const QString a = "SIM0001";
    // A command in flight at Start whose answer comes late: it must not pass for the erase's.
    QTest::newRow("late Ack at Start") << "in flight" << 60 << 150 << false << yes << true << complete << false << a;
    QTest::newRow("late Nack at Start") << "Nack in flight" << 400 << 0 << false << yes << true << complete << false
                                        << a;
    QTest::newRow("ignored command at Start")
        << "ignored in flight" << 0 << 0 << false << yes << true << complete << false << a;
    // The trigger's Ack is later than the reboot: the lost connection is the reboot.
    QTest::newRow("fast reboot before the trigger's Ack")
        << "" << 400 << 0 << true << yes << true << complete << false << a;
    QTest::newRow("transfer error, no restart")
        << "transfer error" << 0 << 0 << true << yes << true << "did not restart" << true << "";
    // The updated instrument never comes back; another one fails to open.
    QTest::newRow("another instrument cannot be opened")
        << "other fails to open" << 0 << 0 << true << yes << true << "did not come back" << true << "";
    QTest::newRow("connected to another meanwhile") << "connect to other" << 0 << 0 << true << yes << true
                                                    << "window stays connected to SIM0002" << false << "SIM0002";
    QTest::newRow("hidden, fails") << "Nack chunk" << 0 << 0 << true << yes << false
                                   << "Nack received, something went wrong" << true << a;
    QTest::newRow("hidden, succeeds") << "" << 0 << 0 << true << yes << true << complete << false << a;
    QTest::newRow("Quit refused") << "quit" << 0 << 0 << true << no << true << complete << false << a;
    QTest::newRow("Quit confirmed") << "quit" << 0 << 0 << true << yes << false << "" << false << "";
    QTest::newRow("Disconnect refused") << "disconnect" << 0 << 0 << true << no << true << complete << false << a;
    QTest::newRow("Disconnect confirmed")
        << "disconnect" << 0 << 0 << true << yes << false << "Device disconnected, update aborted" << true << "";
    QTest::newRow("Connect to refused") << "connect to" << 0 << 0 << true << no << true << complete << false << a;
    QTest::newRow("failed chunk write") << "chunk write fails" << 0 << 150 << false << yes << false
                                        << "Error sending data: Input/Output Error" << false << a;
}

// Each ends with the image the instrument holds against the file, and with
// what the user was told: the dialog, the status bar, the device log and, for
// a hidden failure that left the instrument erased, a box.
void TestFirmwareUpdate::updateEnds()
{
    QFETCH(QString, scenario);
    QFETCH(int, answerDelayMs);
    QFETCH(int, eraseMs);
    QFETCH(bool, hidden);
    QFETCH(int, answer);
    QFETCH(bool, holdsFile);
    QFETCH(QString, told);
    QFETCH(bool, failureBox);
    QFETCH(QString, connectedTo);
    DialogAnswerer answerer{QMessageBox::StandardButton(answer)};
    const QString shot =
        QString(IXO_SCREENSHOT_DIR) + "/firmwareupdate_" + QString(QTest::currentDataTag()).replace(' ', '_');
    answerer.setHandler([&](QWidget *w) {
        if (qobject_cast<QMessageBox *>(w)) {
            w->grab().save(shot + "_box.png");
        }
        return false;
    });
    auto inst = usbsim::plug();
    inst->setRebootDelay(300);
    usbsim::InstrumentConfig otherConfig;
    otherConfig.serial = "SIM0002";
    otherConfig.portNumber = 2;
    usbsim::InstrumentPtr other;
    if (scenario.startsWith("other") || scenario.startsWith("connect to")) {
        other = usbsim::plug(otherConfig);
    }
    auto window = std::make_unique<AppWindow>();
    QVERIFY(window->getDevice());
    QCOMPARE(window->getDevice()->serial(), QString("SIM0001"));
    QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference));
    QTRY_VERIFY(window->getDevice()->allAnswered());
    inst->setAnswerDelay(answerDelayMs);
    inst->setEraseTime(eraseMs);
    if (scenario == "other fails to open") {
        other->failOpen(LIBUSB_ERROR_ACCESS);
        inst->setRebootDelay(-1);
    }
    const QString path = writeImage(tmp.filePath("ends.ixofw"), 6);

    // Watches the instrument and the dialog, and acts once.
    QPointer<FirmwareUpdateDialog> dialog;
    QString text;
    bool acted = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&]() {
        if (acted) {
            return;
        }
        const size_t chunks = inst->packets(Protocol::PacketType::FirmwarePacket).size();
        if (scenario == "Nack in flight" && !inst->packets(Protocol::PacketType::ClearFlash).empty()) {
            // The Nack of the command in flight was decided; the update's own are Acks.
            acted = true;
        } else if (scenario == "Nack chunk" && chunks >= 2) {
            acted = true;
            inst->setAnswer(usbsim::Instrument::Answer::Nack);
        } else if (scenario == "chunk write fails" && !inst->packets(Protocol::PacketType::ClearFlash).empty()) {
            acted = true;
            inst->failWrites(LIBUSB_ERROR_IO, 1);
        } else if (scenario == "transfer error" && text.contains("Rebooting device...")) {
            acted = true;
            inst->failTransfers(Device::EP_Data_In_Addr, LIBUSB_TRANSFER_ERROR);
        } else if (scenario == "connect to other" && text.contains("Rebooting device...") && !window->getDevice()) {
            acted = true;
            window->ConnectToDevice("SIM0002");
        } else if (chunks >= 3 && (scenario == "quit" || scenario == "disconnect" || scenario == "connect to")) {
            acted = true;
            if (scenario == "quit") {
                window->close();
            } else if (scenario == "disconnect") {
                window->getUi()->actionDisconnect->trigger();
            } else {
                for (auto a : window->getUi()->menuConnect_to->actions()) {
                    if (a->data().toString() == "SIM0002") {
                        a->trigger();
                    }
                }
            }
        }
    });
    watch.start(1);
    if (scenario == "transfer error") {
        inst->setRestartOnUpdate(false);
    }
    openUpdate(*window, [&](QDialog *d) {
        dialog = qobject_cast<FirmwareUpdateDialog *>(d);
        auto box = d->findChild<QPlainTextEdit *>("status");
        connect(box, &QPlainTextEdit::textChanged, d, [&text, box, d, shot]() {
            text = box->toPlainText();
            if (text.contains("window stays connected")) {
                d->grab().save(shot + ".png");
            }
        });
        chooseFile(d, path);
        if (scenario.endsWith("in flight")) {
            if (scenario == "ignored in flight") {
                inst->ignoreCommands(Protocol::PacketType::Reference, 1);
            } else if (scenario == "Nack in flight") {
                inst->setAnswer(usbsim::Instrument::Answer::Nack);
            }
            Protocol::PacketInfo reference{};
            reference.type = Protocol::PacketType::Reference;
            window->getDevice()->SendPacket(reference, nullptr, 10);
            if (scenario == "Nack in flight") {
                QVERIFY(waitForPackets(inst, Protocol::PacketType::Reference, 2));
                inst->setAnswer(usbsim::Instrument::Answer::Ack);
            }
        }
        startButton(d)->click();
        if (hidden) {
            d->close();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->updateRunning(), 15000);
            d->close();
        }
    });
    if (scenario == "quit" && answer == QMessageBox::Yes) {
        QTRY_VERIFY(acted);
        QVERIFY(!window->isVisible());
        // What main() does once the last window has closed.
        window.reset();
        QVERIFY(dialog.isNull());
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 15000);
    watch.stop();
    if (!scenario.isEmpty() && !scenario.endsWith("in flight") && scenario != "other fails to open") {
        QVERIFY(acted);
    }

    QCOMPARE(imageOf(inst) == contents(path), holdsFile);
    if (holdsFile) {
        checkOneUpdate(inst, path);
    }
    const QString failed = "The firmware update of SIM0001 failed";
    // The box comes once the failure's own handling is over.
    QTRY_COMPARE(answerer.boxTexts().filter(failed).size(), failureBox ? 1 : 0);
    const QStringList failures = answerer.boxTexts().filter(failed);
    if (!window) {
        return;
    }
    const QStringList lines = text.split('\n');
    QVERIFY2(lines.mid(lines.size() - 2).join('\n').contains(told), qPrintable(text));
    QCOMPARE(text.contains("update complete"),
             told == "...device enumerated, update complete" || scenario == "connect to other");
    // The other instrument's failure is not the updated one's.
    QVERIFY2(!text.contains("cannot be opened") && !text.contains("failed to open usb connection"), qPrintable(text));
    if (failureBox) {
        QVERIFY(failures[0].contains(told));
    }
    // Wherever the dialog went, the status bar and the device log keep the end.
    const QString last = told.startsWith("...") || scenario == "connect to other" ? "update complete" : told;
    QVERIFY2(window->statusBar()->currentMessage().contains(last), qPrintable(window->statusBar()->currentMessage()));
    QVERIFY(window->findChild<DeviceLog *>()->findChild<QPlainTextEdit *>("text")->toPlainText().contains(
        "Firmware update of SIM0001: "));
    QCOMPARE(window->getDevice() ? window->getDevice()->serial() : QString(), connectedTo);
    if (scenario == "disconnect" && answer == QMessageBox::Yes) {
        QVERIFY(!window->getDevice());
        QVERIFY(!inst->claimed());
        QVERIFY(!window->getUi()->actionFirmware_Update->isEnabled());
    }
    if (scenario == "quit" || scenario == "disconnect" || scenario == "connect to") {
        QVERIFY(answerer.boxTexts().value(0).contains("is running"));
    }
    inst->clearFaults();
}

QTEST_MAIN(TestFirmwareUpdate)
#include "tst_firmwareupdate.moc"
