/*
 * Sends a firmware image to the open instrument step by step and then watches the bus until the
 * instrument has restarted. Start checks the file, claims the Device and moves state from
 * ErasingFLASH through TransferringData and TriggeringUpdate to WaitingForReboot. Each step has
 * one packet outstanding: its Ack starts the next step, while a Nack, a failed send or the time
 * limit ends in abortWithError. One timer serves first as the limit of a step and later as the
 * repeating poll for the restart. Signals to the window may run an event loop or delete the
 * dialog, so code that goes on after them checks a QPointer first.
 */
#include "firmwareupdatedialog.h"

#include "device.h"
#include "regularfile.h"
#include "timesource.h"
#include "ui_firmwareupdatedialog.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QStyle>
#include <QTextCharFormat>
#include <cstring>

namespace {

// Four bytes without a terminating zero, so they are compared with memcmp and an explicit length,
// not as a string.
constexpr char Magic[4] = {'I', 'X', 'O', '!'};
constexpr int HeaderSize = 24;

// The device link waits for each step's answer at least as long as the step does.
static_assert(FirmwareUpdateDialog::EraseLimitMs <= Device::answerBoundMs(Protocol::PacketType::ClearFlash));
// If a step's limit were the longer one, Device would drop the command first and end the step
// early, and a late Ack would pair with nothing. Device waits 1000 ms for a chunk, 10000 ms for
// the erase and 5000 ms for the trigger.
static_assert(FirmwareUpdateDialog::ChunkLimitMs <= Device::answerBoundMs(Protocol::PacketType::FirmwarePacket));
static_assert(FirmwareUpdateDialog::TriggerLimitMs <=
              Device::answerBoundMs(Protocol::PacketType::PerformFirmwareUpdate));

} // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(Device *dev, QWidget *parent)
    : QDialog(parent), ui(new Ui::FirmwareUpdateDialog), dev(dev), state(State::Idle), transferredBytes(0),
      awaitedPacket(Protocol::PacketType::None), waitingForEarlier(false), eraseSent(false), triggerSent(false),
      instrumentGone(false), completed(false), openFailureShown(false)
{
    ui->setupUi(this);
    ui->bFile->setIcon(style()->standardIcon(QStyle::SP_FileDialogStart));
    ui->bStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    connect(&timer, &QTimer::timeout, this, &FirmwareUpdateDialog::timerCallback);
    // A dialog may be built without an instrument; Start then stays disabled after a file is
    // chosen.
    if (dev) {
        connect(dev, &QObject::destroyed, this, &FirmwareUpdateDialog::deviceDestroyed);
    }
    // QDialog emits finished after hiding itself. Closing an idle dialog therefore deletes it,
    // while closing it during an update only hides it and the update goes on.
    connect(this, &QDialog::finished, this, &FirmwareUpdateDialog::releaseWhenDone);
}

FirmwareUpdateDialog::~FirmwareUpdateDialog()
{
    // Must come before the members go: the Device could otherwise still call slots of a
    // half-destroyed dialog.
    releaseDevice();
    delete ui;
}

// Returns an empty string and fills image on success; otherwise returns the reason and leaves
// image empty. image is assigned last, so no caller sees a partly checked file.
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
    // The transfer sends whole chunks only and ends when the acknowledged bytes equal the image
    // size, so a remainder could never be sent. A size of 0 passes here and is refused by the
    // header check below.
    if (size % Protocol::FirmwareChunkSize != 0) {
        return "Invalid file size";
    }
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    // The size was taken before the read, so a file that has become shorter since then is caught
    // here.
    if (static_cast<uint64_t>(file.gcount()) != size) {
        return "Unable to read file";
    }
    const QByteArray header = bytes.left(HeaderSize);
    // The length test keeps memcmp inside the bytes of an empty file. It also means an accepted
    // image is never empty, which the progress calculation relies on when it divides by the image
    // size.
    if (header.size() < 4 || std::memcmp(header.constData(), Magic, 4) != 0) {
        return "Invalid magic header constant";
    }
    image = bytes;
    return QString();
}

bool FirmwareUpdateDialog::firmwareChunk(const QByteArray &image, uint32_t offset, Protocol::FirmwarePacket &chunk)
{
    // The sum is formed in 64 bits, as an offset near the top of uint32_t would wrap and pass the
    // test. The last offset accepted is the image size minus one chunk.
    if (static_cast<qint64>(offset) + Protocol::FirmwareChunkSize > image.size()) {
        return false;
    }
    // The address counts from the start of the file, so the header is sent as part of the first
    // chunk.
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
    // The instrument may have gone while the file dialog was open.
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
    // Claimed only after the file has passed every check, because taking the instrument drops the
    // packets still waiting in its queue. State is still Idle, so a refusal prints the error
    // without emitting UpdateEnded.
    if (!dev->beginFirmwareUpdate(this)) {
        image.clear();
        abortWithError("Another firmware update is running on this instrument");
        return;
    }
    ui->bFile->setEnabled(false);
    state = State::ErasingFLASH;
    serialnumber = dev->serial();
    transferredBytes = 0;
    eraseSent = false;
    triggerSent = false;
    instrumentGone = false;
    openFailureShown = false;
    openFailure.clear();
    // Connected for each run and undone by releaseDevice; connections left over from an earlier
    // run would deliver every answer twice and skip chunks.
    connect(dev, &Device::PacketAnswered, this, &FirmwareUpdateDialog::packetAnswered);
    connect(dev, &Device::PacketUnanswered, this, &FirmwareUpdateDialog::packetUnanswered);
    connect(dev, &Device::AllAnswered, this, &FirmwareUpdateDialog::earlierCommandsAnswered);
    connect(dev, &Device::PacketSent, this, &FirmwareUpdateDialog::packetSent);
    connect(dev, &Device::SendFailed, this, &FirmwareUpdateDialog::sendFailed);
    connect(dev, &Device::ConnectionLost, this, &FirmwareUpdateDialog::connectionLost);
    QPointer<FirmwareUpdateDialog> self(this);
    // A receiver may delete this dialog, abort the update or close the Device, so all three are
    // tested before the erase goes out.
    emit UpdateRunningChanged(true);
    if (!self || state != State::ErasingFLASH || !dev) {
        return;
    }
    // A late answer to a command sent before Start must not pass for the erase's.
    waitingForEarlier = !dev->allAnswered();
    // No timer runs during this wait. Device drops each unanswered command at its own bound and
    // then emits AllAnswered, so the wait ends even if an answer never comes.
    if (waitingForEarlier) {
        qDebug() << "Firmware update: waiting for the answers to earlier commands";
    } else {
        startErase();
    }
}

// AllAnswered also comes after the update's own packets, since each is the only one unanswered.
// The flag keeps those from starting a second erase.
void FirmwareUpdateDialog::earlierCommandsAnswered()
{
    if (waitingForEarlier && state == State::ErasingFLASH) {
        startErase();
    }
}

void FirmwareUpdateDialog::startErase()
{
    // Cleared before sending, because answers are ignored while it is set.
    waitingForEarlier = false;
    addStatus("Erasing device memory...");
    // An earlier run that reached the reboot wait left the timer repeating.
    timer.setSingleShot(true);
    // Started before the send: if the send fails inside the call, abortWithError stops the timer,
    // whereas starting it afterwards would leave it running for an idle dialog.
    timer.start(TimeSource::scaled(EraseLimitMs));
    sendCommand(Protocol::PacketType::ClearFlash);
}

// Comparing the type is enough to match an answer to its step, because the next chunk leaves only
// after the previous one was acknowledged.
void FirmwareUpdateDialog::packetAnswered(Protocol::PacketType type, bool ack)
{
    if (waitingForEarlier || type != awaitedPacket) {
        qDebug() << "Firmware update: answer to a packet of type" << int(type) << "ignored";
        return;
    }
    if (ack) {
        receivedAck();
    } else {
        receivedNack();
    }
}

// Device's bound and the dialog's own timer may both expire for one step. Whichever comes first
// aborts, which stops the timer and disconnects this slot, so the error shows once.
void FirmwareUpdateDialog::packetUnanswered(Protocol::PacketType type)
{
    if (!waitingForEarlier && type == awaitedPacket && updateRunning() && state != State::WaitingForReboot) {
        abortWithError("Response timed out");
    }
}

void FirmwareUpdateDialog::sendFailed(const QString &message)
{
    // An instrument that has left ends the update through the lost connection;
    // the step's time limit stays as the fallback.
    if (dev && dev->instrumentLeftBus()) {
        return;
    }
    // Only the update's packets leave while it runs: this was the step's own.
    if (updateRunning() && state != State::WaitingForReboot && !waitingForEarlier) {
        abortWithError(message);
    }
}

void FirmwareUpdateDialog::receivedAck()
{
    switch (state) {
    case State::ErasingFLASH:
        transferredBytes = 0;
        addStatus("Transferring firmware...");
        // State and timer are set before the send, so that a failure reported during the call
        // finds the new step and its limit in place.
        state = State::TransferringData;
        timer.start(TimeSource::scaled(ChunkLimitMs));
        sendNextFirmwareChunk();
        break;
    case State::TransferringData: {
        // transferredBytes is the offset of the chunk in flight, so this Ack covers one chunk
        // more. With an image of four chunks, the third Ack gives 75 percent and sends the chunk
        // at offset three; the fourth gives 100 percent and goes on to the trigger.
        const uint64_t acknowledged = uint64_t(transferredBytes) + Protocol::FirmwareChunkSize;
        // Computed in 64 bits, since a byte count times 100 leaves 32 bits from about 43 million
        // bytes on.
        ui->progress->setValue(static_cast<int>(acknowledged * 100 / uint64_t(image.size())));
        if (acknowledged < uint64_t(image.size())) {
            transferredBytes = static_cast<uint32_t>(acknowledged);
            timer.start(TimeSource::scaled(ChunkLimitMs));
            sendNextFirmwareChunk();
        } else {
            addStatus("Triggering device update...");
            state = State::TriggeringUpdate;
            timer.start(TimeSource::scaled(TriggerLimitMs));
            sendCommand(Protocol::PacketType::PerformFirmwareUpdate);
        }
        break;
    }
    case State::TriggeringUpdate:
        enterRebootWait();
        break;
    case State::Idle:
    case State::WaitingForReboot:
        break;
    }
}

// Reached by the Ack of the trigger or, when the instrument restarts before answering, by the lost
// connection.
void FirmwareUpdateDialog::enterRebootWait()
{
    addStatus("Rebooting device...");
    // No answer matches this value, so a late Ack cannot act on the reboot wait.
    awaitedPacket = Protocol::PacketType::None;
    // Serial number and location are copied while the Device still exists; the polls need them
    // after it has been destroyed.
    serialnumber = dev ? dev->serial() : QString();
    location = dev ? dev->location() : QString();
    state = State::WaitingForReboot;
    // Done only once the instrument has gone away and come back.
    instrumentGone = false;
    rebootWait.start();
    timer.setSingleShot(false);
    timer.start(TimeSource::scaled(RebootPollMs));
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
        // Quiet: a box per poll would repeat every two seconds. Another
        // instrument that cannot be opened is not this one.
        const auto found = Device::GetDevices([this](const QString &message, const QString &where) {
            if (where == location) {
                openFailure = message;
            }
        });
        if (!openFailure.isEmpty() && !openFailureShown) {
            openFailureShown = true;
            addStatus(openFailure);
        }
        // Completion takes a poll that finds the serial number after the instrument was known to
        // be gone. If the loss went unnoticed, one poll must miss it and a later one find it; an
        // instrument that merely stays attached never counts as updated.
        const bool present = found.count(serialnumber) > 0;
        if (instrumentGone && present) {
            QPointer<FirmwareUpdateDialog> self(this);
            addStatus("...device enumerated, update complete");
            timer.stop();
            // State stays WaitingForReboot; this flag alone makes updateRunning false and blocks
            // another Start. It is set before the signals so that their receivers already see the
            // update as ended.
            completed = true;
            image.clear();
            ui->bFile->setEnabled(false);
            addStatus("Start stays disabled: the instrument this dialog was opened on has restarted and is a new "
                      "connection now. Reopen Firmware Update to update it again.");
            emit UpdateEnded(serialnumber, "update complete", true, false);
            if (!self) {
                return;
            }
            emit UpdateRunningChanged(false);
            if (!self) {
                return;
            }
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
    // Tested after the search, so an instrument that is back at the last poll still completes the
    // update.
    if (rebootWait.elapsed() < TimeSource::scaled(RebootWaitMs)) {
        return;
    }
    const QString seconds = QString::number(RebootWaitMs / 1000);
    // The order separates three outcomes: never seen to leave, back but refused when opened, and
    // gone without return.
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
    // Read before state is reset. Errors found before the update started are only printed, without
    // UpdateEnded or UpdateRunningChanged.
    const bool wasRunning = updateRunning();
    timer.stop();
    // Let go before any signal is emitted, so that receivers can send ordinary packets to the
    // instrument again.
    releaseDevice();
    QTextCharFormat format = ui->status->currentCharFormat();
    format.setForeground(Qt::red);
    ui->status->setCurrentCharFormat(format);
    ui->status->appendPlainText(error);
    format.setForeground(Qt::black);
    ui->status->setCurrentCharFormat(format);
    // Erased and not yet told to take the new image, or told and not back.
    const bool erased = wasRunning && eraseSent;
    // Reset before the signals, so a receiver that asks finds no update running.
    state = State::Idle;
    waitingForEarlier = false;
    image.clear();
    ui->bFile->setEnabled(true);
    ui->bStart->setEnabled(!fileName.isEmpty() && dev);
    QPointer<FirmwareUpdateDialog> self(this);
    if (wasRunning) {
        emit UpdateEnded(serialnumber, error, false, erased);
    }
    if (self && wasRunning) {
        // The window gives the instrument its settings back, which may run an event loop.
        emit UpdateRunningChanged(false);
    }
    if (self) {
        releaseWhenDone();
    }
}

void FirmwareUpdateDialog::sendCommand(Protocol::PacketType type)
{
    // Set before the send, so the answer is matched against this packet and not the previous one.
    // Without a Device nothing leaves and the step's timer ends the update.
    awaitedPacket = type;
    if (dev) {
        dev->SendCommandWithoutPayload(type);
    }
}

void FirmwareUpdateDialog::sendNextFirmwareChunk()
{
    Protocol::FirmwarePacket chunk;
    awaitedPacket = Protocol::PacketType::FirmwarePacket;
    // Returning without a send leaves the chunk timer running, which then reports the timeout.
    if (!dev || !firmwareChunk(image, transferredBytes, chunk)) {
        return;
    }
    dev->SendFirmwareChunk(chunk);
}

void FirmwareUpdateDialog::packetSent(Protocol::PacketType type)
{
    if (!updateRunning()) {
        return;
    }
    // Recorded when the packet has really left, not when it was queued: an update that fails
    // before this point is not reported as having erased the flash.
    if (type == Protocol::PacketType::ClearFlash) {
        eraseSent = true;
    } else if (type == Protocol::PacketType::PerformFirmwareUpdate && state == State::TriggeringUpdate) {
        triggerSent = true;
    }
}

void FirmwareUpdateDialog::connectionLost()
{
    if (!awaitingRestart()) {
        // A failure: the window disconnects and tells the user; deviceDestroyed follows.
        return;
    }
    // The trigger has left: the instrument may reboot before its Ack does.
    if (state == State::TriggeringUpdate) {
        // Must precede the assignment to instrumentGone below, because entering the wait resets
        // that flag.
        enterRebootWait();
    }
    // A transfer error while it stays attached is no reboot: the poll must see it gone.
    instrumentGone = dev && dev->instrumentLeftBus();
    // Comes last, as a receiver may destroy the Device; deviceDestroyed then finds
    // WaitingForReboot and leaves the work to the poll.
    emit DeviceRebooting();
}

void FirmwareUpdateDialog::updatedInstrumentNotReconnected(const QString &connectedSerial)
{
    addStatus("The updated instrument " + serialnumber + " is attached again; the window stays connected to " +
              connectedSerial + ". Connect to " + serialnumber + " from the Device menu to use it.");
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
    // After a completed update state is still WaitingForReboot, so this message appears only when
    // no update has got that far.
    case State::Idle:
        ui->bStart->setEnabled(false);
        addStatus("The instrument has been disconnected: reopen Firmware Update once it is connected again.");
        break;
    }
}

// Also called when nothing was claimed or connected; disconnecting a missing connection does
// nothing. The destroyed signal stays connected, so an idle dialog still learns that its
// instrument has gone.
void FirmwareUpdateDialog::releaseDevice()
{
    if (!dev) {
        return;
    }
    disconnect(dev, &Device::PacketAnswered, this, &FirmwareUpdateDialog::packetAnswered);
    disconnect(dev, &Device::PacketUnanswered, this, &FirmwareUpdateDialog::packetUnanswered);
    disconnect(dev, &Device::AllAnswered, this, &FirmwareUpdateDialog::earlierCommandsAnswered);
    disconnect(dev, &Device::PacketSent, this, &FirmwareUpdateDialog::packetSent);
    disconnect(dev, &Device::SendFailed, this, &FirmwareUpdateDialog::sendFailed);
    disconnect(dev, &Device::ConnectionLost, this, &FirmwareUpdateDialog::connectionLost);
    dev->endFirmwareUpdate(this);
}

bool FirmwareUpdateDialog::updateRunning() const
{
    return state != State::Idle && !completed;
}

bool FirmwareUpdateDialog::awaitingRestart() const
{
    // The trigger must have left, not just be queued: a connection lost before that is a failure,
    // not a restart.
    const bool triggered = state == State::WaitingForReboot || (state == State::TriggeringUpdate && triggerSent);
    // False once the instrument is known to be gone, so a second ConnectionLost does not announce
    // the reboot again.
    return triggered && !instrumentGone && !completed;
}

void FirmwareUpdateDialog::releaseWhenDone()
{
    // Called when the dialog closes and when an update ends, so whichever comes last deletes it.
    // The dialog must therefore have been created with new.
    if (!updateRunning() && !isVisible()) {
        // Deferred because this runs inside slots and the dialog's own finished signal, whose
        // callers still use the object.
        deleteLater();
    }
}
