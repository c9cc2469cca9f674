#ifndef FIRMWAREUPDATEDIALOG_H
#define FIRMWAREUPDATEDIALOG_H

#include "Protocol.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>

class Device;
class QFile;
class QIODevice;

namespace Ui {
class FirmwareUpdateDialog;
}

// Replaces the instrument's firmware with a firmware file: erase, 256-byte
// chunks, update trigger, each step waiting for the instrument's Ack under a
// time limit, then a poll until the rebooted instrument is attached again
// under the same serial number.
//
// The main window deletes the Device on DeviceRebooting and when the
// connection is lost; the dialog follows that and never uses it afterwards. It
// releases itself once it is closed and its update has ended. GUI thread only.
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

    FirmwareUpdateDialog(Device *dev, QWidget *parent = nullptr);
    ~FirmwareUpdateDialog() override;

    // Reads a whole firmware file from its beginning into image and checks it:
    // the error line to show, or an empty string when it may be sent.
    static QString readFirmwareFile(QIODevice &file, QByteArray &image);
    // Chunk at this byte offset of a checked image; false at or beyond its end.
    static bool firmwareChunk(const QByteArray &image, uint32_t offset, Protocol::FirmwarePacket &chunk);

signals:
    void DeviceRebooting();
    void DeviceRebooted(QString serial);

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
    void deviceDestroyed();
    void releaseWhenDone();
    // From Start until Idle again or the instrument is back after its reboot.
    bool updateRunning() const;

    Ui::FirmwareUpdateDialog *ui;
    QPointer<Device> dev;
    QFile *file;
    QTimer timer;
    State state;
    uint32_t transferredBytes;
    QString serialnumber;
    // The whole file as read at Start: what is sent cannot change underneath.
    QByteArray image;
};

#endif // FIRMWAREUPDATEDIALOG_H
