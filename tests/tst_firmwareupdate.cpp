#include "Device/device.h"
#include "Device/firmwareupdatedialog.h"
#include "appwindow.h"
#include "tst_appwindow_support.h"
#include "ui_main.h"
#include "usbsim/usbsim_qtest.h"

#include <QBuffer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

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

// Answers Qt's own file dialog with this file once it opens.
void chooseFile(QDialog *d, const QString &path)
{
    auto poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, path]() {
        for (auto w : QApplication::topLevelWidgets()) {
            if (auto fd = qobject_cast<QFileDialog *>(w); fd && fd->isVisible()) {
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

} // namespace

class TestFirmwareUpdate : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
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

private:
    QTemporaryDir tmp;
};

void TestFirmwareUpdate::cleanup()
{
    USBSIM_CHECK_CLEAN();
}

void TestFirmwareUpdate::fileChecks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("1000 bytes") << data("fw_bad_size_1000.ixofw") << "Invalid file size";
    QTest::newRow("magic in lower case") << data("fw_bad_magic_case.ixofw") << "Invalid magic header constant";
    QTest::newRow("empty") << data("fw_empty.ixofw") << "Invalid magic header constant";
    // Removed between the choice and Start.
    QTest::newRow("gone") << QString() << "Unable to open file";
}

// A file that fails a check is never sent: not even the erase goes out.
void TestFirmwareUpdate::fileChecks()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    auto inst = usbsim::plug();
    auto dev = new Device("SIM0001");
    QPointer<FirmwareUpdateDialog> d = new FirmwareUpdateDialog(dev);
    d->show();
    const bool gone = file.isEmpty();
    if (gone) {
        file = tmp.filePath("gone.ixofw");
        QVERIFY(QFile::copy(data("fw_valid_1024.ixofw"), file));
    }
    chooseFile(d, file);
    if (gone) {
        QVERIFY(QFile::remove(file));
    }
    QVERIFY(startButton(d)->isEnabled());
    startButton(d)->click();
    QVERIFY(status(d).endsWith(error));
    QVERIFY(startButton(d)->isEnabled());
    QTest::qWait(50);
    QVERIFY(inst->packets().empty() || inst->packets(Protocol::PacketType::ClearFlash).empty());
    QVERIFY(inst->packets(Protocol::PacketType::FirmwarePacket).empty());
    delete d;
    delete dev;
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
    QTest::qWait(1200);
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
    QTest::qWait(9000);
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
    QTest::qWait(700);
    QVERIFY(status(d).endsWith("Transferring firmware..."));
    QTRY_VERIFY_WITH_TIMEOUT(status(d).endsWith("Response timed out"), 1500);
    QCOMPARE(inst->packets(Protocol::PacketType::FirmwarePacket).size(), size_t(1));
    QVERIFY(startButton(d)->isEnabled());
    delete d;
    delete dev;
}

void TestFirmwareUpdate::endToEnd()
{
    MessageBoxAnswerer answerer;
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
        QTRY_VERIFY_WITH_TIMEOUT(status(dialog).contains("Rebooting device..."), 3000);
        QVERIFY(!window.getDevice());
        QTRY_VERIFY_WITH_TIMEOUT(status(dialog).endsWith("...device enumerated, update complete"), 10000);
        QVERIFY(!startButton(dialog)->isEnabled());
        dialog->grab().save(QString(IXO_SCREENSHOT_DIR) + "/firmwareupdate_complete.png");
        completed = true;
        dialog->close();
    });
    window.getUi()->actionFirmware_Update->trigger();
    QVERIFY(completed);
    QCOMPARE(status(dialog).split('\n'), QStringList({"Evaluating file...", "Erasing device memory...",
                                                      "Transferring firmware...", "Triggering device update...",
                                                      "Rebooting device...", "...device enumerated, update complete"}));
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
    QCOMPARE(inst->packets(Protocol::PacketType::PerformFirmwareUpdate).size(), size_t(1));
    const auto image = inst->firmwareImage();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(image.data()), int(image.size())), contents(path));
    QVERIFY(answerer.boxes.isEmpty());
}

// Closing the window does not stop the update: the reboot, the reconnection
// and then the release of the dialog still happen.
void TestFirmwareUpdate::closedWhileUpdating()
{
    MessageBoxAnswerer answerer;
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
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(100);
    QByteArray image;
    QCOMPARE(FirmwareUpdateDialog::readFirmwareFile(buffer, image), QString());
    QCOMPARE(image, bytes);
    Protocol::FirmwarePacket chunk;
    QVERIFY(FirmwareUpdateDialog::firmwareChunk(image, 768, chunk));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(chunk.data), 256), bytes.mid(768));
    QVERIFY(!FirmwareUpdateDialog::firmwareChunk(image, 1024, chunk));
    QVERIFY(!FirmwareUpdateDialog::firmwareChunk(image, 0xFFFFFF00u, chunk));
}

QTEST_MAIN(TestFirmwareUpdate)
#include "tst_firmwareupdate.moc"
