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
// nothing else reaches the instrument, and an Ack counts only once the step's
// packet has left. The main window deletes the Device on DeviceRebooting and
// when the connection is lost; the dialog follows that and never uses it
// afterwards. It releases itself once it is closed and its update has ended.
// GUI thread only.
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
    // How long the instrument may take to go away and come back.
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
    // The trigger was acknowledged and the instrument has yet to drop the
    // connection: that loss is the reboot, not a failure.
    bool awaitingRestart() const;

signals:
    // The instrument acknowledged the trigger and has dropped the connection:
    // the Device may go.
    void DeviceRebooting();
    // The instrument went away and is attached again under this serial number.
    void DeviceRebooted(QString serial);
    // From Start until the update has ended, however it ended.
    void UpdateRunningChanged(bool running);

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
    void packetSent(Protocol::PacketType type);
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
    // The packet of the current step and whether it has left: an Ack before
    // that answers something else.
    Protocol::PacketType awaitedPacket;
    bool awaitedSent;
    // The instrument dropped the connection or was seen missing after the trigger.
    bool instrumentGone;
    bool completed;
    bool openFailureShown;
    QString openFailure;
    QElapsedTimer rebootWait;
};

#endif // FIRMWAREUPDATEDIALOG_H
