#include "firmwareupdatedialog.h"

#include "device.h"
#include "regularfile.h"
#include "ui_firmwareupdatedialog.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QStyle>
#include <QTextCharFormat>
#include <cstring>

namespace {

constexpr char Magic[4] = {'I', 'X', 'O', '!'};
constexpr int HeaderSize = 24;
constexpr int EraseTimeoutMs = 10000;
constexpr int ChunkTimeoutMs = 1000;
constexpr int TriggerTimeoutMs = 5000;
constexpr int RebootPollMs = 2000;

} // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(Device *dev, QWidget *parent)
    : QDialog(parent), ui(new Ui::FirmwareUpdateDialog), dev(dev), state(State::Idle), transferredBytes(0),
      awaitedPacket(Protocol::PacketType::None), awaitedSent(false), instrumentGone(false), completed(false),
      openFailureShown(false)
{
    ui->setupUi(this);
    ui->bFile->setIcon(style()->standardIcon(QStyle::SP_FileDialogStart));
    ui->bStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    connect(&timer, &QTimer::timeout, this, &FirmwareUpdateDialog::timerCallback);
    if (dev) {
        connect(dev, &QObject::destroyed, this, &FirmwareUpdateDialog::deviceDestroyed);
    }
    connect(this, &QDialog::finished, this, &FirmwareUpdateDialog::releaseWhenDone);
}

FirmwareUpdateDialog::~FirmwareUpdateDialog()
{
    releaseDevice();
    delete ui;
}

QString FirmwareUpdateDialog::readFirmwareFile(std::istream &file, uint64_t size, QByteArray &image)
{
    image.clear();
    // Before a single byte is read: a huge file must neither fill the memory
    // nor hold the window.
    if (size > MaxImageSize) {
        return QString("Firmware file too large: %1 bytes, but an instrument holds at most %2 MiB of firmware")
            .arg(size)
            .arg(MaxImageSize / (1024 * 1024));
    }
    if (size % Protocol::FirmwareChunkSize != 0) {
        return "Invalid file size";
    }
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(file.gcount()) != size) {
        return "Unable to read file";
    }
    const QByteArray header = bytes.left(HeaderSize);
    if (header.size() < 4 || std::memcmp(header.constData(), Magic, 4) != 0) {
        return "Invalid magic header constant";
    }
    image = bytes;
    return QString();
}

bool FirmwareUpdateDialog::firmwareChunk(const QByteArray &image, uint32_t offset, Protocol::FirmwarePacket &chunk)
{
    if (static_cast<qint64>(offset) + Protocol::FirmwareChunkSize > image.size()) {
        return false;
    }
    chunk.address = offset;
    std::memcpy(chunk.data, image.constData() + offset, Protocol::FirmwareChunkSize);
    return true;
}

void FirmwareUpdateDialog::on_bFile_clicked()
{
    // Never swap the file being sent.
    if (updateRunning()) {
        return;
    }
    ui->bStart->setEnabled(false);
    QPointer<FirmwareUpdateDialog> self(this);
    const QString name = QFileDialog::getOpenFileName(nullptr, "Open firmware file", "", "Firmware file (*.ixofw)",
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    // The file dialog ran an event loop: this dialog may have been released,
    // an update started or the instrument gone meanwhile.
    if (!self || name.isEmpty() || updateRunning() || completed) {
        return;
    }
    ui->lFile->setText(name);
    fileName = name;
    ui->bStart->setEnabled(dev != nullptr);
}

void FirmwareUpdateDialog::on_bStart_clicked()
{
    ui->status->clear();
    ui->bStart->setEnabled(false);
    if (updateRunning() || completed || fileName.isEmpty()) {
        return;
    }
    if (!dev) {
        abortWithError("No device connected");
        return;
    }
    // Read once, at most what an instrument holds, and never from a FIFO or device.
    RegularFile file(QFile::encodeName(fileName).toStdString());
    if (!file.isOpen()) {
        abortWithError(file.notRegular() ? "Not a regular file" : "Unable to open file");
        return;
    }
    addStatus("Evaluating file...");
    const QString error = readFirmwareFile(file.stream(), file.size(), image);
    if (!error.isEmpty()) {
        abortWithError(error);
        return;
    }
    if (!dev->beginFirmwareUpdate(this)) {
        image.clear();
        abortWithError("Another firmware update is running on this instrument");
        return;
    }
    ui->bFile->setEnabled(false);
    state = State::ErasingFLASH;
    transferredBytes = 0;
    instrumentGone = false;
    openFailureShown = false;
    openFailure.clear();
    connect(dev, &Device::AckReceived, this, &FirmwareUpdateDialog::receivedAck);
    connect(dev, &Device::NackReceived, this, &FirmwareUpdateDialog::receivedNack);
    connect(dev, &Device::PacketSent, this, &FirmwareUpdateDialog::packetSent);
    connect(dev, &Device::ConnectionLost, this, &FirmwareUpdateDialog::connectionLost);
    emit UpdateRunningChanged(true);
    addStatus("Erasing device memory...");
    timer.setSingleShot(true);
    timer.start(EraseTimeoutMs);
    sendCommand(Protocol::PacketType::ClearFlash);
}

void FirmwareUpdateDialog::receivedAck()
{
    if (!awaitedSent) {
        // The step's packet has not left yet: this answers something else.
        qDebug() << "Firmware update: Ack before the step's packet was sent, ignored";
        return;
    }
    switch (state) {
    case State::ErasingFLASH:
        transferredBytes = 0;
        addStatus("Transferring firmware...");
        state = State::TransferringData;
        timer.start(ChunkTimeoutMs);
        sendNextFirmwareChunk();
        break;
    case State::TransferringData: {
        const uint64_t acknowledged = uint64_t(transferredBytes) + Protocol::FirmwareChunkSize;
        ui->progress->setValue(static_cast<int>(acknowledged * 100 / uint64_t(image.size())));
        if (acknowledged < uint64_t(image.size())) {
            transferredBytes = static_cast<uint32_t>(acknowledged);
            timer.start(ChunkTimeoutMs);
            sendNextFirmwareChunk();
        } else {
            addStatus("Triggering device update...");
            state = State::TriggeringUpdate;
            timer.start(TriggerTimeoutMs);
            sendCommand(Protocol::PacketType::PerformFirmwareUpdate);
        }
        break;
    }
    case State::TriggeringUpdate:
        addStatus("Rebooting device...");
        awaitedSent = false;
        serialnumber = dev ? dev->serial() : QString();
        state = State::WaitingForReboot;
        // Done only once the instrument has gone away and come back.
        instrumentGone = false;
        rebootWait.start();
        timer.setSingleShot(false);
        timer.start(RebootPollMs);
        break;
    case State::Idle:
    case State::WaitingForReboot:
        break;
    }
}

void FirmwareUpdateDialog::receivedNack()
{
    if (!awaitedSent) {
        qDebug() << "Firmware update: Nack before the step's packet was sent, ignored";
        return;
    }
    switch (state) {
    case State::ErasingFLASH:
        abortWithError("Nack received, device does not support firmware update");
        break;
    case State::TransferringData:
    case State::TriggeringUpdate:
        abortWithError("Nack received, something went wrong");
        break;
    case State::Idle:
    case State::WaitingForReboot:
        break;
    }
}

void FirmwareUpdateDialog::timerCallback()
{
    if (state == State::WaitingForReboot) {
        pollForReboot();
    } else {
        abortWithError("Response timed out");
    }
}

void FirmwareUpdateDialog::pollForReboot()
{
    if (serialnumber.isEmpty()) {
        // Without a serial number another instrument could be taken for this one.
        abortWithError("The instrument has no serial number: connect to it again by hand");
        return;
    }
    // While the Device is open the instrument has not gone: nothing to search.
    if (!dev) {
        // Quiet: a box per poll would repeat every two seconds.
        const auto found = Device::GetDevices([this](const QString &message) { openFailure = message; });
        if (!openFailure.isEmpty() && !openFailureShown) {
            openFailureShown = true;
            addStatus(openFailure);
        }
        const bool present = found.count(serialnumber) > 0;
        if (instrumentGone && present) {
            QPointer<FirmwareUpdateDialog> self(this);
            addStatus("...device enumerated, update complete");
            timer.stop();
            completed = true;
            image.clear();
            ui->bFile->setEnabled(false);
            addStatus("Start stays disabled: the instrument this dialog was opened on has restarted and is a new "
                      "connection now. Reopen Firmware Update to update it again.");
            emit UpdateRunningChanged(false);
            // The reconnection may show a box and run an event loop.
            emit DeviceRebooted(serialnumber);
            if (self) {
                releaseWhenDone();
            }
            return;
        }
        if (!present) {
            // Also seen missing after a disconnect by hand that hid the loss.
            instrumentGone = true;
        }
    }
    if (rebootWait.elapsed() < RebootWaitMs) {
        return;
    }
    const QString seconds = QString::number(RebootWaitMs / 1000);
    if (!instrumentGone) {
        abortWithError("The instrument did not restart within " + seconds +
                       " s of the update command; its firmware may be unchanged");
    } else if (openFailureShown) {
        abortWithError("The instrument is back but cannot be opened: check the udev rule that gives you access to "
                       "it, then connect to it from the Device menu");
    } else {
        abortWithError("The instrument did not come back within " + seconds +
                       " s: check its USB cable and the udev rule that gives you access to it, then connect to it "
                       "from the Device menu");
    }
}

void FirmwareUpdateDialog::addStatus(QString line)
{
    ui->status->appendPlainText(line);
}

void FirmwareUpdateDialog::abortWithError(QString error)
{
    const bool wasRunning = updateRunning();
    timer.stop();
    releaseDevice();
    QTextCharFormat format = ui->status->currentCharFormat();
    format.setForeground(Qt::red);
    ui->status->setCurrentCharFormat(format);
    ui->status->appendPlainText(error);
    format.setForeground(Qt::black);
    ui->status->setCurrentCharFormat(format);
    state = State::Idle;
    image.clear();
    ui->bFile->setEnabled(true);
    ui->bStart->setEnabled(!fileName.isEmpty() && dev);
    QPointer<FirmwareUpdateDialog> self(this);
    if (wasRunning) {
        // The window gives the instrument its settings back, which may run an event loop.
        emit UpdateRunningChanged(false);
    }
    if (self) {
        releaseWhenDone();
    }
}

void FirmwareUpdateDialog::sendCommand(Protocol::PacketType type)
{
    awaitedPacket = type;
    awaitedSent = false;
    if (dev) {
        dev->SendCommandWithoutPayload(type);
    }
}

void FirmwareUpdateDialog::sendNextFirmwareChunk()
{
    Protocol::FirmwarePacket chunk;
    awaitedPacket = Protocol::PacketType::FirmwarePacket;
    awaitedSent = false;
    if (!dev || !firmwareChunk(image, transferredBytes, chunk)) {
        return;
    }
    dev->SendFirmwareChunk(chunk);
}

void FirmwareUpdateDialog::packetSent(Protocol::PacketType type)
{
    if (type == awaitedPacket) {
        awaitedSent = true;
    }
}

void FirmwareUpdateDialog::connectionLost()
{
    if (!awaitingRestart()) {
        // A failure: the window disconnects and tells the user; deviceDestroyed follows.
        return;
    }
    instrumentGone = true;
    emit DeviceRebooting();
}

void FirmwareUpdateDialog::deviceDestroyed()
{
    switch (state) {
    case State::ErasingFLASH:
    case State::TransferringData:
    case State::TriggeringUpdate:
        abortWithError("Device disconnected, update aborted");
        break;
    case State::WaitingForReboot:
        // The poll takes over; a loss not seen as such must show as a missing instrument.
        break;
    case State::Idle:
        ui->bStart->setEnabled(false);
        addStatus("The instrument has been disconnected: reopen Firmware Update once it is connected again.");
        break;
    }
}

void FirmwareUpdateDialog::releaseDevice()
{
    if (!dev) {
        return;
    }
    disconnect(dev, &Device::AckReceived, this, &FirmwareUpdateDialog::receivedAck);
    disconnect(dev, &Device::NackReceived, this, &FirmwareUpdateDialog::receivedNack);
    disconnect(dev, &Device::PacketSent, this, &FirmwareUpdateDialog::packetSent);
    disconnect(dev, &Device::ConnectionLost, this, &FirmwareUpdateDialog::connectionLost);
    dev->endFirmwareUpdate(this);
}

bool FirmwareUpdateDialog::updateRunning() const
{
    return state != State::Idle && !completed;
}

bool FirmwareUpdateDialog::awaitingRestart() const
{
    return state == State::WaitingForReboot && !instrumentGone && !completed;
}

void FirmwareUpdateDialog::releaseWhenDone()
{
    if (!updateRunning() && !isVisible()) {
        deleteLater();
    }
}
