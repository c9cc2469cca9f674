/*
 * Finds the instrument through libusb, keeps the connection and moves packets both ways. Received
 * data is decoded inside the libusb callbacks, normally on the receive thread, and answers and log
 * batches go on to the GUI thread as queued calls. Commands leave the GUI thread through one queue
 * whose head is written synchronously and keeps its place until a timer ends its turn. Separately,
 * a written command waits in unanswered until an answer pairs with it or its bound passes. Closing
 * depends on order: the buffers have to end while libusb events are still handled.
 */
#include "device.h"

#include "timesource.h"

#include <QDebug>
#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <libusb.h>
#include <stdexcept>

namespace {

struct USBID
{
    int VID;
    int PID;
};

constexpr USBID IDs[] = {
    {0x0483, 0x4958},
    {0x0483, 0x4F21},
};

constexpr int TransferLength = 64;
constexpr unsigned int TransferTimeoutMs = 100;
constexpr int InBufferSize = 2048;
constexpr const char *OpenErrorTitle = "Error opening device";

// The ids only preselect a device; searchDevices offers it to its callback once the product string
// matches as well.
bool isCandidate(const libusb_device_descriptor &desc)
{
    return std::any_of(std::begin(IDs), std::end(IDs),
                       [&](const USBID &id) { return desc.idVendor == id.VID && desc.idProduct == id.PID; });
}

QString locationOf(libusb_device *dev)
{
    return QString("bus %1 port %2").arg(libusb_get_bus_number(dev)).arg(libusb_get_port_number(dev));
}

QString usbErrorText(int code)
{
    return QString::fromLatin1(libusb_strerror(code));
}

// Reads an ASCII string descriptor; returns the number of characters or a libusb error.
int readString(libusb_device_handle *handle, uint8_t index, QString &text)
{
    unsigned char data[256];
    int r = libusb_get_string_descriptor_ascii(handle, index, data, sizeof(data));
    // On an error or an empty descriptor text is left as it was, so a caller that ignores the
    // result keeps its own default.
    if (r > 0) {
        text = QString::fromLatin1(reinterpret_cast<const char *>(data), std::min<int>(r, 255));
    }
    return r;
}

} // namespace

// ---------------------------------------------------------------------------
// USBInBuffer

USBInBuffer::USBInBuffer(libusb_device_handle *handle, unsigned char endpoint, int buffer_size)
    : transfer(nullptr), buffer(nullptr), buffer_size(buffer_size), received_size(0), inCallback(false),
      stopping(false), started(false), gone(false)
{
    // Checked before anything is allocated, because a constructor that throws gets no destructor
    // call. A smaller buffer could not take even one transfer of TransferLength bytes.
    if (buffer_size < TransferLength) {
        throw std::runtime_error("The USB receive buffer is too small.");
    }
    transfer = libusb_alloc_transfer(0);
    if (!transfer) {
        throw std::runtime_error("Unable to allocate a USB transfer.");
    }
    buffer = new unsigned char[buffer_size];
    // The timeout brings the transfer back after about 100 ms even when the device is silent; the
    // callback then submits it again.
    libusb_fill_bulk_transfer(transfer, handle, endpoint, buffer, TransferLength, CallbackTrampoline, this,
                              TransferTimeoutMs);
}

// Ends the transfer before freeing the memory it writes to. The wait relies on another thread
// handling libusb events, so this must not run inside the receive callback, and the receive thread
// has to be running still.
USBInBuffer::~USBInBuffer()
{
    {
        std::unique_lock<std::mutex> lock(mtx);
        if (transfer && !started) {
            // Never handed to libusb, so nothing can complete it.
            libusb_free_transfer(transfer);
            transfer = nullptr;
        } else if (transfer) {
            stopping = true;
            int r = libusb_cancel_transfer(transfer);
            // LIBUSB_ERROR_NOT_FOUND: the transfer has already completed and its
            // callback, which is yet to take the mutex, ends it on seeing the mark.
            if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NOT_FOUND) {
                qWarning().noquote() << "Cancelling USB transfer failed:" << libusb_error_name(r);
            }
            // Waits even when cancelling failed: the transfer then ends at its own 100 ms timeout,
            // and the callback sees stopping and does not submit it again.
            cv.wait(lock, [this] { return transfer == nullptr; });
        }
    }
    delete[] buffer;
}

// Holds the mutex, so a callback that fires before the submit returns waits at its own lock until
// transfer is settled. A failed submit frees the transfer, which tells the destructor that there
// is nothing to wait for; a second call then returns LIBUSB_ERROR_NOT_FOUND.
int USBInBuffer::start()
{
    std::lock_guard<std::mutex> lock(mtx);
    if (!transfer) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    started = true;
    int r = libusb_submit_transfer(transfer);
    if (r != LIBUSB_SUCCESS) {
        libusb_free_transfer(transfer);
        transfer = nullptr;
    }
    return r;
}

void USBInBuffer::removeBytes(int handled_bytes)
{
    // inCallback is true only while DataReceived is being emitted, so the receiver has to be
    // connected directly; a queued slot would run later and end in this throw. At that moment no
    // transfer is writing to the buffer, so its bytes may be moved.
    if (!inCallback) {
        throw std::runtime_error("Removing of bytes is only allowed from within receive callback");
    }
    if (handled_bytes <= 0) {
        return;
    }
    if (handled_bytes >= received_size) {
        received_size = 0;
    } else {
        // Moves the unread rest to the front: with 100 bytes received and 30 handled, 70 bytes go
        // to offset 0 and received_size becomes 70. The two ranges can overlap, hence memmove.
        memmove(buffer, buffer + handled_bytes, received_size - handled_bytes);
        received_size -= handled_bytes;
    }
}

uint8_t *USBInBuffer::getBuffer() const
{
    return buffer;
}

int USBInBuffer::getReceived() const
{
    return received_size;
}

bool USBInBuffer::deviceGone() const
{
    return gone;
}

void USBInBuffer::CallbackTrampoline(libusb_transfer *transfer)
{
    static_cast<USBInBuffer *>(transfer->user_data)->Callback(transfer);
}

// Runs once per finished transfer on the thread that handles the libusb events. It hands over the
// data, then either ends the transfer or submits it again behind the bytes still unread. The data
// step comes before the check of stopping and takes no mutex, so bytes that arrive during a
// shutdown are still delivered.
void USBInBuffer::Callback(libusb_transfer *t)
{
    bool failed = false;
    switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT:
        // A timed-out transfer may still have carried bytes: they are data like any other.
        if (t->actual_length > 0) {
            // libusb has already written the bytes at buffer + received_size, so only the count
            // has to grow here.
            received_size += std::min(t->actual_length, buffer_size - received_size);
            inCallback = true;
            emit DataReceived();
            inCallback = false;
        }
        break;
    case LIBUSB_TRANSFER_NO_DEVICE:
        gone = true;
        failed = true;
        break;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
        failed = true;
        break;
    default:
        break;
    }

    std::unique_lock<std::mutex> lock(mtx);
    if (stopping || t->status == LIBUSB_TRANSFER_CANCELLED) {
        endTransfer();
        return;
    }
    if (!failed) {
        // The next transfer needs 64 free bytes. In a buffer of 2048, 1984 unread bytes leave
        // exactly 64 and are kept, while 1985 leave 63 and are dropped, so a transfer cannot write
        // past the end.
        if (buffer_size - received_size < TransferLength) {
            // A stalled frame or an endless log line: drop it so the stream recovers.
            received_size = 0;
        }
        t->buffer = buffer + received_size;
        t->length = TransferLength;
        const int r = libusb_submit_transfer(t);
        if (r == LIBUSB_SUCCESS) {
            return;
        }
        gone = gone || r == LIBUSB_ERROR_NO_DEVICE;
    }
    // The transfer stays ours (and non-null) until the signal is out, so a
    // destructor arriving meanwhile waits instead of deleting a busy sender.
    lock.unlock();
    qCritical("LIBUSB_TRANSFER_ERROR");
    emit TransferError();
    lock.lock();
    endTransfer();
}

// Call with mtx held. The null transfer is the condition the destructor waits for.
void USBInBuffer::endTransfer()
{
    libusb_free_transfer(transfer);
    transfer = nullptr;
    // Notify with the mutex held: the destructor may free the buffer object as
    // soon as it sees the transfer gone.
    cv.notify_all();
}

// ---------------------------------------------------------------------------
// Device: search and connection

Device::Device(QString serial)
    : m_handle(nullptr), m_context(nullptr), dataBuffer(nullptr), logBuffer(nullptr), transmissionActive(false),
      writeFoundNoDevice(false), m_connected(false), m_receiveThread(nullptr), lastInfo{}, lastInfoValid(false),
      commandsStarted(0), answersQueued(0), answersTaken(0)
{
    qDebug("Starting device connection...");

    int r = libusb_init(&m_context);
    if (r != LIBUSB_SUCCESS) {
        qCritical().noquote() << "Failed to initialise libusb:" << usbErrorText(r);
        m_context = nullptr;
        failOpen("No device found");
    }

    // An instrument that cannot be opened may be the one asked for: its reason
    // is the one to give, once, and never "No device found" beside it.
    QString openFailure;
    // Returning false keeps the handle open and ends the search; true lets the search close it and
    // go on. An empty serial takes the first instrument offered.
    SearchDevices(
        [&](libusb_device_handle *handle, QString found) {
            if (serial.isEmpty() || found == serial) {
                m_serial = found;
                m_handle = handle;
                m_location = locationOf(libusb_get_device(handle));
                return false;
            }
            return true;
        },
        m_context, [&](const QString &message) { openFailure = message; });
    if (!m_handle) {
        failOpen(openFailure.isEmpty() ? "No device found" : openFailure);
    }

    r = libusb_claim_interface(m_handle, 0);
    if (r != LIBUSB_SUCCESS) {
        // Closed here because failOpen releases only the context, and the handle has to go before
        // it.
        libusb_close(m_handle);
        m_handle = nullptr;
        QString message =
            "Failed to claim interface: \"" + usbErrorText(r) + "\" Maybe you are already connected to this device?";
        qWarning().noquote() << message;
        failOpen(message);
    }
    qInfo("USB connection established");

    // Set before the thread starts, since the thread's loop runs only while this is true.
    m_connected = true;
    try {
        // The thread comes before the buffers because deleting a started buffer needs it to
        // complete the cancelled transfer.
        m_receiveThread = new std::thread(&Device::USBHandleThread, this);
        dataBuffer = new USBInBuffer(m_handle, EP_Data_In_Addr, InBufferSize);
        logBuffer = new USBInBuffer(m_handle, EP_Log_In_Addr, InBufferSize);
    } catch (const std::exception &e) {
        // The throw in failOpen means that ~Device does not run, so the thread, the handle and the
        // context are released here. Buffers or a thread that were not created are still null,
        // which closeConnection accepts.
        closeConnection();
        failOpen(QString::fromLocal8Bit(e.what()));
    }

    // Connected before the transfers run, so that no early packet, log line or
    // transfer error is lost.
    connect(dataBuffer, &USBInBuffer::DataReceived, this, &Device::ReceivedData, Qt::DirectConnection);
    // Direct, so that the slot runs inside the callback, the only place where removeBytes is
    // allowed.
    connect(logBuffer, &USBInBuffer::DataReceived, this, &Device::ReceivedLog, Qt::DirectConnection);
    // Coming from the receive thread, this is queued to the thread of this object, so a receiver
    // that deletes the device does not do so inside the very callback the deletion waits for.
    connect(dataBuffer, &USBInBuffer::TransferError, this, &Device::ConnectionLost, Qt::AutoConnection);
    transmissionTimer.setSingleShot(true);
    connect(&transmissionTimer, &QTimer::timeout, this, &Device::transmissionTimeout);
    answerClock.start();
    answerTimer.setSingleShot(true);
    connect(&answerTimer, &QTimer::timeout, this, &Device::answerTimeout);

    r = dataBuffer->start();
    if (r != LIBUSB_SUCCESS) {
        QString message = "Failed to start receiving from the device: \"" + usbErrorText(r) + "\"";
        qWarning().noquote() << message;
        closeConnection();
        failOpen(message);
    }
    r = logBuffer->start();
    if (r != LIBUSB_SUCCESS) {
        // The log is a convenience; the connection works without it.
        qWarning().noquote() << "Failed to start receiving the device log:" << usbErrorText(r);
    }
}

Device::~Device()
{
    if (m_connected) {
        closeConnection();
    }
    // The last lines before the close, whose delivery would die with this object.
    deliverLog();
}

// Needs an open handle. The buffers end first, while events are still handled; the thread is
// joined once it has been told to stop and woken; the context goes last because both the handle
// and the thread use it.
void Device::closeConnection()
{
    // The receive thread still handles events here and completes both cancellations.
    delete dataBuffer;
    dataBuffer = nullptr;
    delete logBuffer;
    logBuffer = nullptr;

    m_connected = false;
    // Sticky: also stops a handler that the thread enters only after this point,
    // which libusb_close alone would leave waiting for its own timeout.
    libusb_interrupt_event_handler(m_context);

    int r = libusb_release_interface(m_handle, 0);
    if (r != LIBUSB_SUCCESS) {
        qCritical().noquote() << "Error releasing interface" << libusb_error_name(r);
    }
    libusb_close(m_handle);
    m_handle = nullptr;

    if (m_receiveThread) {
        m_receiveThread->join();
        delete m_receiveThread;
        m_receiveThread = nullptr;
    }
    libusb_exit(m_context);
    m_context = nullptr;
}

// Does not return: it shows the message, releases the context and throws. Call it with the handle
// already closed. After closeConnection the context is null, so it is not released twice.
void Device::failOpen(const QString &message)
{
    QMessageBox::warning(nullptr, OpenErrorTitle, message);
    if (m_context) {
        libusb_exit(m_context);
        m_context = nullptr;
    }
    throw std::runtime_error(message.toStdString());
}

void Device::USBHandleThread()
{
    qInfo("Receive thread started");
    bool errorReported = false;
    // An interrupted call is expected: closeConnection clears m_connected before it interrupts, so
    // the loop ends at its next check.
    while (m_connected) {
        int r = libusb_handle_events(m_context);
        if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_INTERRUPTED && m_connected) {
            if (!errorReported) {
                qWarning().noquote() << "USB event handling failed:" << usbErrorText(r);
                errorReported = true;
            }
            // Do not spin on a persistent failure.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    qDebug("Disconnected, receive thread exiting");
}

std::set<QString> Device::GetDevices(std::function<void(const QString &)> openFailed)
{
    if (!openFailed) {
        // The typed empty function selects the two-argument overload and stays empty, so the
        // search shows its message box. Wrapping an empty openFailed would make the search call it
        // and throw.
        return GetDevices(std::function<void(const QString &, const QString &)>());
    }
    return GetDevices([openFailed](const QString &message, const QString &) { openFailed(message); });
}

// Searches in a context of its own and so leaves that of an open Device alone. The callback
// returns true each time, which has every offered handle closed again. Devices that share a
// serial, an empty one included, count once, and a failed initialisation gives an empty set.
std::set<QString> Device::GetDevices(std::function<void(const QString &message, const QString &location)> openFailed)
{
    std::set<QString> serials;
    libusb_context *ctx = nullptr;
    int r = libusb_init(&ctx);
    if (r != LIBUSB_SUCCESS) {
        qCritical().noquote() << "Failed to initialise libusb:" << usbErrorText(r);
        return serials;
    }
    searchDevices(
        [&](libusb_device_handle *, QString serial) {
            serials.insert(serial);
            return true;
        },
        ctx, std::move(openFailed));
    libusb_exit(ctx);
    return serials;
}

void Device::SearchDevices(std::function<bool(libusb_device_handle *, QString)> foundCallback, libusb_context *context,
                           std::function<void(const QString &)> openFailed)
{
    // Stays empty without a handler, so that searchDevices falls back to its message box.
    std::function<void(const QString &, const QString &)> failed;
    if (openFailed) {
        failed = [openFailed](const QString &message, const QString &) { openFailed(message); };
    }
    searchDevices(std::move(foundCallback), context, std::move(failed));
}

// Opens each device whose ids match and offers it to foundCallback if the product string fits too.
// A callback that returns false takes over the open handle and ends the search; otherwise the
// handle is closed here. A device that cannot be opened is reported and skipped, so one blocked
// instrument does not hide the next.
void Device::searchDevices(std::function<bool(libusb_device_handle *, QString)> foundCallback, libusb_context *context,
                           std::function<void(const QString &message, const QString &location)> openFailed)
{
    libusb_device **devList = nullptr;
    ssize_t count = libusb_get_device_list(context, &devList);
    if (count < 0) {
        qCritical().noquote() << "Failed to get the list of USB devices:" << usbErrorText(static_cast<int>(count));
        return;
    }
    for (ssize_t i = 0; i < count; i++) {
        libusb_device *dev = devList[i];
        libusb_device_descriptor desc;
        int r = libusb_get_device_descriptor(dev, &desc);
        if (r != LIBUSB_SUCCESS) {
            qCritical().noquote() << "Failed to get device descriptor: " + usbErrorText(r);
            continue;
        }
        if (!isCandidate(desc)) {
            continue;
        }
        libusb_device_handle *handle = nullptr;
        r = libusb_open(dev, &handle);
        if (r != LIBUSB_SUCCESS) {
            QString message = "Found potential device but failed to open usb connection: \"" + usbErrorText(r) +
                              "\" On Linux this is most likely caused by a missing udev rule. On Windows it could be "
                              "a missing driver. Try installing the WinUSB driver using Zadig "
                              "(https://zadig.akeo.ie)";
            qWarning().noquote() << message;
            if (openFailed) {
                openFailed(message, locationOf(dev));
            } else {
                QMessageBox::warning(nullptr, OpenErrorTitle, message);
            }
            continue;
        }
        QString serial;
        // A failed read leaves serial empty. Such a device is still offered, but a search for a
        // particular serial will not match it.
        readString(handle, desc.iSerialNumber, serial);
        QString product;
        r = readString(handle, desc.iProduct, product);
        if (r <= 0) {
            qWarning().noquote() << "Failed to get product descriptor: " + usbErrorText(r);
            libusb_close(handle);
            continue;
        }
        qDebug().noquote() << "Opened device: " + product;
        if (product == "IXO" && !foundCallback(handle, serial)) {
            break;
        }
        libusb_close(handle);
    }
    // The 1 drops the list's own device references; a handle that was kept holds a reference to
    // its device.
    libusb_free_device_list(devList, 1);
}

QString Device::serial() const
{
    return m_serial;
}

QString Device::location() const
{
    return m_location;
}

// Asks the cheap sources first, the marks left by a failed write or transfer, and only then reads
// a string from the device itself. Just LIBUSB_ERROR_NO_DEVICE counts as having left; an
// instrument that fails the read in another way is still taken to be on the bus.
bool Device::instrumentLeftBus() const
{
    if (writeFoundNoDevice || (dataBuffer && dataBuffer->deviceGone())) {
        return true;
    }
    if (!m_handle) {
        return false;
    }
    // An instrument that leaves by itself (a reboot) ends the transfers with a
    // plain error, as a fault does: only its handle can tell the two apart.
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(libusb_get_device(m_handle), &desc) != LIBUSB_SUCCESS || desc.iProduct == 0) {
        return false;
    }
    QString product;
    return readString(m_handle, desc.iProduct, product) == LIBUSB_ERROR_NO_DEVICE;
}

// ---------------------------------------------------------------------------
// Device: received packets

void Device::ReceivedData()
{
    Protocol::PacketInfo packet{};
    uint16_t handled;
    // One transfer can complete several packets, so decoding goes on until DecodeBuffer consumes
    // nothing. Bytes it did not consume stay in the buffer and are tried again with the next
    // transfer.
    do {
        handled =
            Protocol::DecodeBuffer(dataBuffer->getBuffer(), static_cast<uint16_t>(dataBuffer->getReceived()), &packet);
        dataBuffer->removeBytes(handled);
        switch (packet.type) {
        case Protocol::PacketType::Datapoint:
            emit DatapointReceived(packet.datapoint);
            break;
        case Protocol::PacketType::Status:
            emit ManualStatusReceived(packet.status);
            break;
        case Protocol::PacketType::DeviceInfo: {
            std::unique_lock<std::mutex> lock(infoMutex);
            lastInfo = packet.info;
            lastInfoValid = true;
            // Released before the signal, because a directly connected receiver may call
            // getLastInfo, which takes the same mutex.
            lock.unlock();
            emit DeviceInfoUpdated();
            break;
        }
        case Protocol::PacketType::Ack:
            emit AckReceived();
            queueAnswer(true);
            break;
        case Protocol::PacketType::Nack:
            emit NackReceived();
            queueAnswer(false);
            break;
        default:
            break;
        }
    } while (handled > 0);
}

// Returns how many bytes belong to complete lines, line ends included, and the caller keeps the
// rest. For the 9 bytes ab CR LF cd LF ef it appends ab and cd and returns 7, so ef waits for its
// line end.
int Device::SplitLogLines(const uint8_t *bytes, int length, QStringList &lines)
{
    int used = 0;
    while (used < length) {
        auto lf = static_cast<const uint8_t *>(memchr(bytes + used, '\n', length - used));
        if (!lf) {
            break;
        }
        int p = static_cast<int>(lf - (bytes + used));
        // The firmware ends lines with CR LF; a bare LF ends a line too.
        int lineLength = (p > 0 && bytes[used + p - 1] == '\r') ? p - 1 : p;
        lines.append(QString::fromLatin1(reinterpret_cast<const char *>(bytes + used), lineLength));
        used += p + 1;
    }
    return used;
}

void Device::ReceivedLog()
{
    QStringList lines;
    logBuffer->removeBytes(SplitLogLines(logBuffer->getBuffer(), logBuffer->getReceived(), lines));
    if (lines.isEmpty()) {
        return;
    }
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        wasEmpty = pendingLog.empty();
        pendingLog.insert(pendingLog.end(), lines.begin(), lines.end());
        // Over the limit the oldest lines go first, so a blocked GUI thread cannot make the batch
        // grow without end.
        while (pendingLog.size() > static_cast<size_t>(MaxPendingLogLines)) {
            pendingLog.pop_front();
        }
    }
    // A batch that was not empty has its delivery queued already.
    if (wasEmpty) {
        QMetaObject::invokeMethod(this, &Device::deliverLog, Qt::QueuedConnection);
    }
}

void Device::deliverLog()
{
    std::deque<QString> pending;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        // Swapping keeps the lock short and leaves pendingLog empty, which makes the next
        // ReceivedLog queue a new delivery. The signals go out unlocked, so a slow receiver does
        // not hold up the thread that appends lines.
        pending.swap(pendingLog);
    }
    if (pending.empty()) {
        return;
    }
    QStringList lines;
    lines.reserve(static_cast<int>(pending.size()));
    for (QString &line : pending) {
        emit LogLineReceived(line);
        lines.append(std::move(line));
    }
    emit LogLinesReceived(lines);
}

QString Device::getLastDeviceInfoString()
{
    Protocol::DeviceInfo info;
    bool valid;
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        info = lastInfo;
        valid = lastInfoValid;
    }
    if (!valid) {
        return "No device information available yet";
    }
    QString ret = "HW Rev." + QString(QChar::fromLatin1(info.HW_Revision));
    // The minor number is padded to two digits: major 1 with minor 5 reads 1.05, distinct from
    // 1.50 for minor 50.
    ret += " FW " + QString::number(info.FW_major) + "." + QString("%1").arg(info.FW_minor, 2, 10, QChar('0'));
    ret += " Temps: " + QString::number(info.temperatures.source) + "°C/" + QString::number(info.temperatures.LO1) +
           "°C/" + QString::number(info.temperatures.MCU) + "°C";
    ret += " Reference:";
    ret += info.extRefInUse ? "External" : "Internal";
    if (info.extRefAvailable) {
        ret += " (External available)";
    }
    return ret;
}

// Before the first DeviceInfo packet this returns the zeroed value set in the constructor.
Protocol::DeviceInfo Device::getLastInfo() const
{
    std::lock_guard<std::mutex> lock(infoMutex);
    return lastInfo;
}

// ---------------------------------------------------------------------------
// Device: transmit queue (GUI thread)

namespace {
bool isFirmwareUpdatePacket(Protocol::PacketType type)
{
    return type == Protocol::PacketType::ClearFlash || type == Protocol::PacketType::FirmwarePacket ||
           type == Protocol::PacketType::PerformFirmwareUpdate;
}
} // namespace

// Queues the packet and starts it at once if nothing is in flight. True means queued, not
// delivered: a write error is reported through cb and SendFailed, possibly before this returns. A
// refused packet gets false and no callback.
bool Device::SendPacket(Protocol::PacketInfo packet, std::function<void(TransmissionResult)> cb, unsigned int timeout)
{
    // One gate for every sender: an update takes each Ack for the answer to its
    // own step, and a half-written flash takes no other command.
    if (firmwareUpdateRunning() && !isFirmwareUpdatePacket(packet.type)) {
        qDebug() << "Packet of type" << int(packet.type) << "refused: a firmware update is running";
        return false;
    }
    transmissionQueue.push(Transmission{packet, timeout, std::move(cb)});
    if (!transmissionActive) {
        startNextTransmission();
    }
    return true;
}

// Returns false for a null owner or while an update is running. Waiting packets are discarded
// without calling their callbacks. The packet in flight has to stay at the head because its timer
// is still running and would otherwise finish the first update packet in its place.
bool Device::beginFirmwareUpdate(QObject *owner)
{
    if (!owner || firmwareUpdateRunning()) {
        return false;
    }
    firmwareUpdateOwner = owner;
    // Only the packet in flight, already written, stays.
    std::queue<Transmission> kept;
    if (transmissionActive && !transmissionQueue.empty()) {
        kept.push(std::move(transmissionQueue.front()));
    }
    transmissionQueue.swap(kept);
    return true;
}

// Only the owner that began the update can end it; a call with another object changes nothing.
void Device::endFirmwareUpdate(QObject *owner)
{
    if (firmwareUpdateOwner == owner) {
        firmwareUpdateOwner = nullptr;
    }
}

bool Device::firmwareUpdateRunning() const
{
    return !firmwareUpdateOwner.isNull();
}

bool Device::Configure(Protocol::SweepSettings settings)
{
    Protocol::PacketInfo p{};
    p.type = Protocol::PacketType::SweepSettings;
    p.settings = settings;
    return SendPacket(p, nullptr, 10);
}

bool Device::SetManual(Protocol::ManualControl manual)
{
    Protocol::PacketInfo p{};
    p.type = Protocol::PacketType::ManualControl;
    p.manual = manual;
    return SendPacket(p, nullptr, 10);
}

bool Device::SendFirmwareChunk(Protocol::FirmwarePacket &fw)
{
    Protocol::PacketInfo p{};
    p.type = Protocol::PacketType::FirmwarePacket;
    p.firmware = fw;
    return SendPacket(p, nullptr, 10);
}

bool Device::SendCommandWithoutPayload(Protocol::PacketType type)
{
    Protocol::PacketInfo p{};
    p.type = type;
    return SendPacket(p, nullptr, 10);
}

void Device::startNextTransmission()
{
    // A failed packet is followed by the next one right here, in a loop, so a
    // long queue to a vanished instrument cannot grow the stack.
    for (;;) {
        if (transmissionQueue.empty() || !m_connected) {
            transmissionActive = false;
            return;
        }
        // Remains true while failHead runs callbacks and receivers, so a SendPacket from one of
        // them only queues its packet, and this loop picks it up instead of recursing.
        transmissionActive = true;
        const Transmission &t = transmissionQueue.front();

        uint8_t frame[1024];
        uint16_t length = Protocol::EncodePacket(t.packet, frame, sizeof(frame));
        if (length == 0) {
            failHead("Failed to encode packet");
            continue;
        }
        // Counted before the write, because the answer can arrive on the receive thread before the
        // write call returns, and queueAnswer must already see this number by then. A failed write
        // leaves a gap in the numbers, which does no harm since only their order is compared.
        const uint64_t number = ++commandsStarted;
        int actual = 0;
        int r = libusb_bulk_transfer(m_handle, EP_Data_Out_Addr, frame, length, &actual, WriteTimeoutMs);
        if (r != LIBUSB_SUCCESS) {
            writeFoundNoDevice = writeFoundNoDevice || r == LIBUSB_ERROR_NO_DEVICE;
            failHead("Error sending data: " + usbErrorText(r));
            continue;
        }
        if (actual != length) {
            failHead("Error sending data: " + QString("only %1 of %2 bytes written").arg(actual).arg(length));
            continue;
        }
        // Copied, since a receiver of PacketSent may change the queue that t refers into.
        const Protocol::PacketType sent = t.packet.type;
        // This timer ends the packet's turn at the head and lets the next one start, so three
        // commands queued with a timeout of 10 go out about 10 ms apart.
        transmissionTimer.start(static_cast<int>(t.timeout));
        // Before PacketSent: its receivers see the command unanswered.
        unanswered.push_back({sent, number, answerClock.elapsed() + TimeSource::scaled(answerBoundMs(sent))});
        armAnswerTimer();
        // Last: a receiver may queue the next packet.
        emit PacketSent(sent);
        return;
    }
}

void Device::failHead(const QString &message)
{
    qCritical().noquote() << message;
    finishHead(TransmissionResult::InternalError);
    // After the head is gone: a receiver may queue another command.
    emit SendFailed(message);
}

void Device::transmissionTimeout()
{
    transmissionFinished(TransmissionResult::Timeout);
}

void Device::transmissionFinished(TransmissionResult result)
{
    finishHead(result);
    startNextTransmission();
}

void Device::finishHead(TransmissionResult result)
{
    transmissionTimer.stop();
    if (transmissionQueue.empty()) {
        transmissionActive = false;
        return;
    }
    // Moved out and popped before the callback runs, so a callback that queues packets works on a
    // queue without the entry it belongs to.
    Transmission t = std::move(transmissionQueue.front());
    transmissionQueue.pop();
    if (t.callback) {
        t.callback(result);
    }
}

// ---------------------------------------------------------------------------
// Device: answers paired with commands (GUI thread)

bool Device::allAnswered() const
{
    return unanswered.empty();
}

void Device::queueAnswer(bool ack)
{
    // When it came, not when the GUI thread gets to it, decides its bound.
    const qint64 at = answerClock.elapsed();
    // Counted before the call is queued, so answersTaken on the GUI thread cannot overtake it and
    // answerTimeout can tell that an answer is still on its way.
    answersQueued++;
    // By name: Qt copies the arguments into its own queue, as for a queued signal.
    QMetaObject::invokeMethod(this, "answerArrived", Qt::QueuedConnection, Q_ARG(bool, ack),
                              Q_ARG(qulonglong, commandsStarted.load()), Q_ARG(qlonglong, at));
}

// Pairs an answer with the oldest command still waiting. sentBefore is the number of commands
// started when the answer came. If command 6 is at the front and the answer carries 5, it came
// before command 6 was started and is ignored; if it carries 6, the two pair.
void Device::answerArrived(bool ack, qulonglong sentBefore, qlonglong at)
{
    answersTaken++;
    // A command past its bound when this answer came has dropped out, whether
    // or not its timer has fired yet.
    if (!dropUnanswered(at)) {
        // False means that a receiver has deleted this object, so no member may be touched any
        // more.
        return;
    }
    if (unanswered.empty() || unanswered.front().number > sentBefore) {
        qDebug() << (ack ? "Ack" : "Nack") << "with no command waiting for it, ignored";
        armAnswerTimer();
        return;
    }
    const Protocol::PacketType type = unanswered.front().type;
    unanswered.pop_front();
    armAnswerTimer();
    QPointer<Device> self(this);
    emit PacketAnswered(type, ack);
    // A receiver may have sent the next command, or deleted this object.
    if (self && unanswered.empty()) {
        emit AllAnswered();
    }
}

void Device::answerTimeout()
{
    // Answers still in the queue came earlier and pair first; the last of
    // them sets the timer again.
    if (answersQueued.load() != answersTaken) {
        return;
    }
    dropUnanswered(answerClock.elapsed());
}

// Removes the commands whose bound has passed at now and reports each one, erasing it before its
// signal so that a receiver does not find it again. With a bound of 500, an answer that came at
// 480 but is handled at 520 is checked against 480, so its command stays and can pair; at exactly
// 500 it would be dropped. Returns false if a receiver deleted this object.
bool Device::dropUnanswered(qint64 now)
{
    QPointer<Device> self(this);
    bool dropped = false;
    for (auto it = unanswered.begin(); it != unanswered.end();) {
        if (it->dueMs > now) {
            ++it;
            continue;
        }
        const Protocol::PacketType type = it->type;
        it = unanswered.erase(it);
        dropped = true;
        qDebug() << "No answer to the command of type" << int(type) << "within its bound";
        emit PacketUnanswered(type);
        if (!self) {
            return false;
        }
        // A receiver may have sent a command: start over.
        it = unanswered.begin();
    }
    armAnswerTimer();
    if (dropped && unanswered.empty()) {
        emit AllAnswered();
    }
    return !self.isNull();
}

// Bounds depend on the command type, so the front need not be due first: with 900 and 400 waiting,
// the timer is set for 400. A bound already past gives 0, which fires as soon as the event loop
// runs again, where a negative interval would not be valid.
void Device::armAnswerTimer()
{
    if (unanswered.empty()) {
        answerTimer.stop();
        return;
    }
    qint64 due = unanswered.front().dueMs;
    for (const Unanswered &u : unanswered) {
        due = std::min(due, u.dueMs);
    }
    answerTimer.start(static_cast<int>(std::max<qint64>(0, due - answerClock.elapsed())));
}
