#ifndef FIRMWAREUPDATEDIALOG_H
#define FIRMWAREUPDATEDIALOG_H

#include "Protocol.h"

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <istream>

class Device;

namespace Ui {
class FirmwareUpdateDialog;
}

// Replaces the instrument's firmware with a firmware file: erase, 256-byte
// chunks, update trigger, each step waiting for the instrument's Ack under a
// time limit, then a bounded wait until the instrument has gone away and is
// attached again under the same serial number.
//
// While an update runs it holds the Device (Device::beginFirmwareUpdate), so
// nothing else reaches the instrument. It starts once every command sent
// before is answered or has dropped out, and each step takes only the answer
// the Device pairs with its own packet. Once the trigger has left, a lost
// connection is the reboot. The main window deletes the Device on
// DeviceRebooting and when the connection is lost; the dialog follows that
// and never uses it afterwards. It releases itself once it is closed and its
// update has ended. GUI thread only.
class FirmwareUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    enum class State {
        Idle = 0,
        ErasingFLASH = 1,
        TransferringData = 2,
        TriggeringUpdate = 3,
        WaitingForReboot = 4,
    };

    // The largest image an instrument's flash holds: a file beyond it is not
    // read at all.
    static constexpr uint64_t MaxImageSize = 16 * 1024 * 1024;
    // Nominal time limits (TimeSource scales them in tests): each step's
    // answer, counted from its command, the poll of the reboot wait, and how
    // long the instrument may take to go away and come back.
    static constexpr int EraseLimitMs = 10000;
    static constexpr int ChunkLimitMs = 1000;
    static constexpr int TriggerLimitMs = 5000;
    static constexpr int RebootPollMs = 2000;
    static constexpr int RebootWaitMs = 30000;

    FirmwareUpdateDialog(Device *dev, QWidget *parent = nullptr);
    ~FirmwareUpdateDialog() override;

    // Checks a firmware file of `size` bytes and reads it from `file`, which
    // stands at its beginning, into image, never more than `size` bytes: the
    // error line to show, or an empty string when it may be sent.
    static QString readFirmwareFile(std::istream &file, uint64_t size, QByteArray &image);
    // Chunk at this byte offset of a checked image; false at or beyond its end.
    static bool firmwareChunk(const QByteArray &image, uint32_t offset, Protocol::FirmwarePacket &chunk);

    // From Start until Idle again or the instrument is back after its reboot.
    bool updateRunning() const;
    // The trigger has left and the instrument has yet to drop the connection:
    // that loss is the reboot, not a failure.
    bool awaitingRestart() const;
    // The window did not reconnect to the updated instrument, because the
    // user is connected to this other one now: the dialog says so.
    void updatedInstrumentNotReconnected(const QString &connectedSerial);

signals:
    // The instrument acknowledged the trigger and has dropped the connection:
    // the Device may go.
    void DeviceRebooting();
    // The instrument went away and is attached again under this serial number.
    void DeviceRebooted(QString serial);
    // From Start until the update has ended, however it ended.
    void UpdateRunningChanged(bool running);
    // The update of the instrument with this serial number has ended: the
    // message shown last, whether it succeeded, and whether the instrument was
    // left with an erased or partly written firmware memory. Before
    // UpdateRunningChanged(false).
    void UpdateEnded(QString serial, QString message, bool success, bool instrumentErased);

private slots:
    void on_bFile_clicked();
    void on_bStart_clicked();
    void timerCallback();
    void receivedAck();
    void receivedNack();

private:
    void addStatus(QString line);
    void abortWithError(QString error);
    void sendNextFirmwareChunk();
    void sendCommand(Protocol::PacketType type);
    void startErase();
    void earlierCommandsAnswered();
    void packetSent(Protocol::PacketType type);
    void packetAnswered(Protocol::PacketType type, bool ack);
    void packetUnanswered(Protocol::PacketType type);
    void sendFailed(const QString &message);
    void enterRebootWait();
    void connectionLost();
    void deviceDestroyed();
    void pollForReboot();
    void releaseDevice();
    void releaseWhenDone();

    Ui::FirmwareUpdateDialog *ui;
    QPointer<Device> dev;
    // The chosen file; empty until one is chosen.
    QString fileName;
    QTimer timer;
    State state;
    uint32_t transferredBytes;
    QString serialnumber;
    // The whole file as read at Start: what is sent cannot change underneath.
    QByteArray image;
    // The packet of the current step: an answer paired with another one
    // answers something else.
    Protocol::PacketType awaitedPacket;
    // Start waits for the answers to what was sent before it.
    bool waitingForEarlier;
    // The erase has left: a failure from now on leaves the instrument erased.
    bool eraseSent;
    // The trigger has left: from now on a lost connection is the reboot.
    bool triggerSent;
    // The instrument left the bus (the link said so, or a search missed it)
    // after the trigger.
    bool instrumentGone;
    bool completed;
    bool openFailureShown;
    QString openFailure;
    // Where the updated instrument was attached: only an open failure there is its own.
    QString location;
    QElapsedTimer rebootWait;
};

#endif // FIRMWAREUPDATEDIALOG_H
