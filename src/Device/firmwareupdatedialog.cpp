#include "firmwareupdatedialog.h"

#include "device.h"
#include "ui_firmwareupdatedialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStyle>
#include <QTextCharFormat>
#include <cstring>
#include <limits>

namespace {

constexpr char Magic[4] = {'I', 'X', 'O', '!'};
constexpr int HeaderSize = 24;
constexpr int EraseTimeoutMs = 10000;
constexpr int ChunkTimeoutMs = 1000;
constexpr int TriggerTimeoutMs = 5000;
constexpr int RebootPollMs = 2000;

} // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(Device *dev, QWidget *parent)
    : QDialog(parent), ui(new Ui::FirmwareUpdateDialog), dev(dev), file(nullptr), state(State::Idle),
      transferredBytes(0)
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
    delete file;
    delete ui;
}

QString FirmwareUpdateDialog::readFirmwareFile(QIODevice &file, QByteArray &image)
{
    image.clear();
    const qint64 size = file.size();
    // Every chunk's address must fit the packet's 32-bit field.
    if (size < 0 || size % Protocol::FirmwareChunkSize != 0 || size > std::numeric_limits<uint32_t>::max()) {
        return "Invalid file size";
    }
    if (!file.seek(0)) {
        return "Unable to read file";
    }
    image = file.read(size);
    if (image.size() != size) {
        image.clear();
        return "Unable to read file";
    }
    const QByteArray header = image.left(HeaderSize);
    if (header.size() < 4 || std::memcmp(header.constData(), Magic, 4) != 0) {
        image.clear();
        return "Invalid magic header constant";
    }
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
    const QString name = QFileDialog::getOpenFileName(nullptr, "Open firmware file", "", "Firmware file (*.ixofw)",
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (name.isEmpty() || updateRunning()) {
        return;
    }
    ui->lFile->setText(name);
    delete file;
    file = new QFile(name);
    // No Start on an instrument that has gone.
    ui->bStart->setEnabled(dev != nullptr);
}

void FirmwareUpdateDialog::on_bStart_clicked()
{
    ui->status->clear();
    ui->bStart->setEnabled(false);
    if (updateRunning() || !file) {
        return;
    }
    if (!dev) {
        abortWithError("No device connected");
        return;
    }
    if (!file->isOpen() && !file->open(QIODevice::ReadOnly)) {
        abortWithError("Unable to open file");
        return;
    }
    addStatus("Evaluating file...");
    const QString error = readFirmwareFile(*file, image);
    if (!error.isEmpty()) {
        abortWithError(error);
        return;
    }
    ui->bFile->setEnabled(false);
    state = State::ErasingFLASH;
    connect(dev, &Device::AckReceived, this, &FirmwareUpdateDialog::receivedAck);
    connect(dev, &Device::NackReceived, this, &FirmwareUpdateDialog::receivedNack);
    addStatus("Erasing device memory...");
    dev->SendCommandWithoutPayload(Protocol::PacketType::ClearFlash);
    timer.setSingleShot(true);
    timer.start(EraseTimeoutMs);
}

void FirmwareUpdateDialog::receivedAck()
{
    switch (state) {
    case State::ErasingFLASH:
        transferredBytes = 0;
        addStatus("Transferring firmware...");
        state = State::TransferringData;
        sendNextFirmwareChunk();
        timer.start(ChunkTimeoutMs);
        break;
    case State::TransferringData:
        transferredBytes += Protocol::FirmwareChunkSize;
        ui->progress->setValue(static_cast<int>(static_cast<uint64_t>(transferredBytes) * 100 / image.size()));
        if (transferredBytes < static_cast<uint64_t>(image.size())) {
            sendNextFirmwareChunk();
            timer.start(ChunkTimeoutMs);
        } else {
            addStatus("Triggering device update...");
            state = State::TriggeringUpdate;
            if (dev) {
                dev->SendCommandWithoutPayload(Protocol::PacketType::PerformFirmwareUpdate);
            }
            timer.start(TriggerTimeoutMs);
        }
        break;
    case State::TriggeringUpdate:
        addStatus("Rebooting device...");
        timer.stop();
        serialnumber = dev ? dev->serial() : QString();
        // Before the signal: the window deletes the Device inside it, and that
        // loss is expected now, not a failure of the update.
        state = State::WaitingForReboot;
        emit DeviceRebooting();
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
    if (state != State::WaitingForReboot) {
        abortWithError("Response timed out");
        return;
    }
    if (serialnumber.isEmpty()) {
        // Without a serial number another instrument could be taken for this one.
        timer.stop();
        abortWithError("The instrument has no serial number: connect to it again by hand");
        return;
    }
    if (Device::GetDevices().count(serialnumber)) {
        addStatus("...device enumerated, update complete");
        timer.stop();
        emit DeviceRebooted(serialnumber);
        ui->bFile->setEnabled(true);
        releaseWhenDone();
    }
}

void FirmwareUpdateDialog::addStatus(QString line)
{
    ui->status->appendPlainText(line);
}

void FirmwareUpdateDialog::abortWithError(QString error)
{
    timer.stop();
    if (dev) {
        disconnect(dev, &Device::AckReceived, this, &FirmwareUpdateDialog::receivedAck);
        disconnect(dev, &Device::NackReceived, this, &FirmwareUpdateDialog::receivedNack);
    }
    QTextCharFormat format = ui->status->currentCharFormat();
    format.setForeground(Qt::red);
    ui->status->setCurrentCharFormat(format);
    ui->status->appendPlainText(error);
    format.setForeground(Qt::black);
    ui->status->setCurrentCharFormat(format);
    state = State::Idle;
    ui->bFile->setEnabled(true);
    ui->bStart->setEnabled(file && dev);
    releaseWhenDone();
}

void FirmwareUpdateDialog::sendNextFirmwareChunk()
{
    Protocol::FirmwarePacket chunk;
    if (!dev || !firmwareChunk(image, transferredBytes, chunk)) {
        return;
    }
    dev->SendFirmwareChunk(chunk);
}

void FirmwareUpdateDialog::deviceDestroyed()
{
    switch (state) {
    case State::ErasingFLASH:
    case State::TransferringData:
    case State::TriggeringUpdate:
        abortWithError("Device disconnected, update aborted");
        break;
    case State::Idle:
    case State::WaitingForReboot:
        ui->bStart->setEnabled(false);
        break;
    }
}

bool FirmwareUpdateDialog::updateRunning() const
{
    return state != State::Idle && !(state == State::WaitingForReboot && !timer.isActive());
}

void FirmwareUpdateDialog::releaseWhenDone()
{
    if (!updateRunning() && !isVisible()) {
        deleteLater();
    }
}
