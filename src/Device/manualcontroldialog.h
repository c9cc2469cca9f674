#ifndef MANUALCONTROLDIALOG_H
#define MANUALCONTROLDIALOG_H

#include "Protocol.h"

#include <QDialog>
#include <QPointer>

class Device;

namespace Ui {
class ManualControlDialog;
}

// Drives the instrument's hardware blocks one by one and shows its raw receiver
// readings. Every control change sends one complete ManualControl record built
// from all controls; the first goes out when the dialog is built. Once the
// Device is gone the dialog sends nothing and keeps its last readings.
// GUI thread only.
class ManualControlDialog : public QDialog
{
    Q_OBJECT

public:
    ManualControlDialog(Device &dev, QWidget *parent = nullptr);
    ~ManualControlDialog() override;

public slots:
    // Reached queued from the receive thread.
    void NewStatus(Protocol::ManualStatus status);

private:
    void UpdateDevice();
    // The record the controls describe; values out of a field's range are clamped.
    Protocol::ManualControl record() const;
    void UpdateLO1();
    void UpdateLO2();

    Ui::ManualControlDialog *ui;
    QPointer<Device> dev;
};

#endif // MANUALCONTROLDIALOG_H
