#ifndef DEVICE_H
#define DEVICE_H

#include "Protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <set>
#include <thread>

// libusb stays off this header: only the program links the real library.
struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

Q_DECLARE_METATYPE(Protocol::Datapoint)
Q_DECLARE_METATYPE(Protocol::ManualStatus)
Q_DECLARE_METATYPE(Protocol::DeviceInfo)

// One bulk IN endpoint: a single transfer fills a fixed buffer 64 bytes at a
// time and resubmits itself after every completion.
//
// Threads: constructor, start() and destructor run on the GUI thread. The
// callback, both signals and whatever the consumer does inside DataReceived run
// on the receive thread; getBuffer, getReceived and removeBytes are for that
// consumer only.
class USBInBuffer : public QObject
{
    Q_OBJECT
public:
    // Prepares the transfer without submitting it, so that the owner can connect
    // the signals first. Throws std::runtime_error when libusb has no transfer.
    USBInBuffer(libusb_device_handle *handle, unsigned char endpoint, int buffer_size);
    ~USBInBuffer() override;

    // Submits the transfer; returns 0 or the libusb error code. After a failure
    // the transfer is gone and the buffer receives nothing.
    int start();

    void removeBytes(int handled_bytes);
    uint8_t *getBuffer() const;
    int getReceived() const;
    // The transfer ended because the device has left the bus (any thread).
    bool deviceGone() const;

signals:
    void DataReceived();
    void TransferError();

private:
    static void CallbackTrampoline(libusb_transfer *transfer);
    void Callback(libusb_transfer *transfer);
    // Must be called with mtx held; hands the transfer back to libusb.
    int submitLocked();
    void endTransfer();

    libusb_transfer *transfer;
    unsigned char *buffer;
    int buffer_size;
    int received_size;
    bool inCallback;
    std::condition_variable cv;
    std::mutex mtx;
    // Set by the destructor before it cancels: the callback then ends the
    // transfer instead of resubmitting it.
    bool stopping;
    // The transfer has been handed to libusb at least once.
    bool started;
    std::atomic<bool> gone;
};

// The one open instrument and the only way to reach the hardware.
class Device : public QObject
{
    Q_OBJECT
public:
    enum class TransmissionResult {
        Ack = 0,
        Nack = 1,
        Timeout = 2,
        InternalError = 3,
    };

    // Opens the instrument with this serial number, or the first one found when
    // it is empty. Tells the user and throws std::runtime_error on failure.
    explicit Device(QString serial = QString());
    ~Device() override;

    // GUI thread only.
    bool SendPacket(Protocol::PacketInfo packet, std::function<void(TransmissionResult)> cb = nullptr,
                    unsigned int timeout = 10);
    bool Configure(Protocol::SweepSettings settings);
    bool SetManual(Protocol::ManualControl manual);
    bool SendFirmwareChunk(Protocol::FirmwarePacket &fw);
    bool SendCommandWithoutPayload(Protocol::PacketType type);

    // While a firmware update holds the instrument, only its packets (ClearFlash,
    // FirmwarePacket, PerformFirmwareUpdate) leave: SendPacket refuses every
    // other one and returns false. Taking it drops what waits behind the packet
    // in flight (unsent, no callback); false when another owner holds it. An
    // owner that is destroyed lets go. GUI thread only.
    bool beginFirmwareUpdate(QObject *owner);
    void endFirmwareUpdate(QObject *owner);
    bool firmwareUpdateRunning() const;

    // Nothing that left earlier still waits for its answer (answered or
    // dropped out after its bound). GUI thread.
    bool allAnswered() const;
    // How long a command that left waits for its Ack or Nack before it drops
    // out, nominal milliseconds: an erase answers when the flash is erased,
    // the update trigger once the image is checked, every other command at once.
    static constexpr int answerBoundMs(Protocol::PacketType type)
    {
        return type == Protocol::PacketType::ClearFlash              ? 10000
               : type == Protocol::PacketType::PerformFirmwareUpdate ? 5000
                                                                     : AnswerBoundMs;
    }
    static constexpr int AnswerBoundMs = 1000;

    // openFailed, when given, takes the message of an instrument that cannot be
    // opened instead of a message box (for searches that repeat).
    static std::set<QString> GetDevices(std::function<void(const QString &)> openFailed = nullptr);
    // Hands every instrument of context to foundCallback with an open handle.
    // Returning true lets the search close the handle and go on; false keeps the
    // handle (it is the callback's then) and ends the search.
    static void SearchDevices(std::function<bool(libusb_device_handle *, QString)> foundCallback,
                              libusb_context *context, std::function<void(const QString &)> openFailed = nullptr);

    QString serial() const;
    // Where the instrument is attached ("bus 1 port 3"): a rebooted instrument
    // comes back there, and an instrument that cannot be opened is named by it.
    QString location() const;
    // The instrument has gone from the bus (a transfer or a write said there
    // is no device, or, after a transfer error, its handle does), not a
    // transfer error while it stays attached. GUI thread, after ConnectionLost
    // or SendFailed; may ask the instrument for a string descriptor.
    bool instrumentLeftBus() const;
    // GetDevices, with the location of each instrument that cannot be opened.
    static std::set<QString>
    GetDevices(std::function<void(const QString &message, const QString &location)> openFailed);
    QString getLastDeviceInfoString();
    Protocol::DeviceInfo getLastInfo() const;

    // Cuts the complete lines from the start of the log endpoint's bytes and
    // appends them to lines, decoded as Latin-1: each ends at a LF, a CR before
    // it dropped. Returns the bytes used; an unfinished line waits for more.
    static int SplitLogLines(const uint8_t *bytes, int length, QStringList &lines);

    static constexpr unsigned char EP_Data_Out_Addr = 0x01;
    static constexpr unsigned char EP_Data_In_Addr = 0x81;
    static constexpr unsigned char EP_Log_In_Addr = 0x82;
    // A failing instrument must not hold the GUI thread for long per packet.
    static constexpr unsigned int WriteTimeoutMs = 50;
    // Log lines held for a busy GUI thread, the oldest dropped first: as many
    // as the log view keeps, so the drop loses nothing it would show.
    static constexpr int MaxPendingLogLines = 100000;

signals:
    // Emitted on the receive thread: connect them to receivers on the GUI
    // thread with the automatic or queued type.
    void DatapointReceived(Protocol::Datapoint);
    void ManualStatusReceived(Protocol::ManualStatus);
    void DeviceInfoUpdated();
    // Emitted on the GUI thread: the receive thread's transfer error reaches it queued.
    void ConnectionLost();
    // Receive thread, like the three above.
    void AckReceived();
    void NackReceived();
    // Emitted on the GUI thread from the batch of lines that the receive thread
    // collects, so a log flood queues one event, not one per line: first once
    // per line, then once with the whole batch. Connect to one of the two.
    void LogLineReceived(QString line);
    void LogLinesReceived(QStringList lines);
    // Emitted on the GUI thread when a command could not be sent; the
    // instrument keeps its old settings. message says why.
    void SendFailed(QString message);
    // GUI thread: a packet of this type has left in a successful bulk write.
    void PacketSent(Protocol::PacketType type);
    // GUI thread. The instrument answers the commands it takes in the order it
    // received them, one Ack or Nack each: every answer is paired with the
    // oldest command that left and is still unanswered, and names its type
    // (ack false: a Nack). An answer with nothing unanswered pairs with nothing.
    void PacketAnswered(Protocol::PacketType type, bool ack);
    // GUI thread: a command that got no answer within its bound dropped out,
    // so one missing answer does not shift every later one.
    void PacketUnanswered(Protocol::PacketType type);
    // GUI thread: the last unanswered command was answered or dropped out.
    void AllAnswered();

private slots:
    // Receive thread, inside the buffers' DataReceived.
    void ReceivedData();
    void ReceivedLog();
    // GUI thread: emits the collected log lines.
    void deliverLog();
    void transmissionTimeout();
    // GUI thread, queued from the receive thread in the order the answers
    // came; sentBefore: commandsStarted when the answer was decoded, at: when
    // (on answerClock).
    void answerArrived(bool ack, qulonglong sentBefore, qlonglong at);
    // GUI thread, the answer timer: drops what is past its bound, once every
    // answer already received has been paired.
    void answerTimeout();

private:
    struct Transmission
    {
        Protocol::PacketInfo packet;
        unsigned int timeout;
        std::function<void(TransmissionResult)> callback;
    };

    void USBHandleThread();
    void startNextTransmission();
    void transmissionFinished(TransmissionResult result);
    // Takes the head out of the queue and reports result; starts nothing.
    void finishHead(TransmissionResult result);
    // The head could not be sent: says so and ends it with InternalError.
    void failHead(const QString &message);
    // Undoes a half-done open: buffers, receive thread, interface, handle, context.
    void closeConnection();
    [[noreturn]] void failOpen(const QString &message);
    // Receive thread: hands an Ack or Nack to answerArrived.
    void queueAnswer(bool ack);
    static void searchDevices(std::function<bool(libusb_device_handle *, QString)> foundCallback,
                              libusb_context *context,
                              std::function<void(const QString &message, const QString &location)> openFailed);
    // Drops the commands past their bound at `now` (answerClock); false when
    // this object has gone in a receiver.
    bool dropUnanswered(qint64 now);
    void armAnswerTimer();

    libusb_device_handle *m_handle;
    libusb_context *m_context;
    USBInBuffer *dataBuffer;
    USBInBuffer *logBuffer;
    std::queue<Transmission> transmissionQueue;
    QTimer transmissionTimer;
    bool transmissionActive;
    QString m_serial;
    QString m_location;
    bool writeFoundNoDevice;
    std::atomic<bool> m_connected;
    std::thread *m_receiveThread;
    Protocol::DeviceInfo lastInfo;
    bool lastInfoValid;
    mutable std::mutex infoMutex;
    // Filled on the receive thread, emptied on the GUI thread, both under logMutex.
    std::deque<QString> pendingLog;
    std::mutex logMutex;
    // Commands that left and wait for their answer, oldest first; GUI thread.
    struct Unanswered
    {
        Protocol::PacketType type;
        uint64_t number; // commandsStarted when it was written
        qint64 dueMs;    // on answerClock
    };
    std::deque<Unanswered> unanswered;
    QElapsedTimer answerClock;
    // Counted up before each write, so an answer decoded earlier than the
    // command could have left never pairs with it.
    std::atomic<uint64_t> commandsStarted;
    // Answers handed to the GUI thread, and those it has taken: a busy GUI
    // thread must not make an answered command look unanswered.
    std::atomic<uint64_t> answersQueued;
    uint64_t answersTaken;
    QTimer answerTimer;
    // Holder of the firmware update; null when none runs or it has gone.
    QPointer<QObject> firmwareUpdateOwner;
};

#endif // DEVICE_H
