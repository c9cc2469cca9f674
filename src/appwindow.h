#ifndef APPWINDOW_H
#define APPWINDOW_H

#include "Device/devicelog.h"
#include "preferences.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <vector>

class Device;
class FirmwareUpdateDialog;
class Mode;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QStackedWidget;

namespace Ui {
class MainWindow;
}

// The main window: device list and connection, status bar, reference toolbar,
// device log dock, and the stacked page of each measurement mode.
class AppWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit AppWindow(QWidget *parent = nullptr);
    ~AppWindow() override;

    // Null while no instrument is connected.
    Device *getDevice() const { return device; }
    QStackedWidget *getCentral() const { return central; }
    Ui::MainWindow *getUi() const { return ui; }
    Preferences &getPreferenceRef() { return pref; }

public slots:
    void ConnectToDevice(QString serial = QString());
    void DisconnectDevice();
    int UpdateDeviceList();
    void StartManualControl();
    void UpdateReference();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateToolbars();
    void DeviceConnectionLost();
    void StartFirmwareUpdate();
    void UpdateDeviceInfo();
    // UpdateDeviceList, where an instrument that cannot be opened for the
    // reason already said gets no second box.
    int refreshDeviceList(const QString &alreadySaid);
    // Dialogs that hold the Device go before it does.
    void closeDeviceDialogs();
    // Disconnect, Manual Control and Firmware Update follow the connection and
    // the firmware update.
    void updateDeviceActions();
    bool firmwareUpdateRunning() const;
    // The active mode's and the reference settings to the instrument. Both may
    // run an event loop: false when the Device they were meant for is gone or
    // replaced afterwards.
    bool sendSettings();

    QStackedWidget *central;
    struct
    {
        struct
        {
            QComboBox *type;
            QCheckBox *automatic;
            QCheckBox *outputEnabled;
            QComboBox *outFreq;
        } reference;
    } toolbars;
    Preferences pref;
    Device *device;
    DeviceLog deviceLog;
    QActionGroup *deviceActionGroup;
    QLabel lConnectionStatus;
    QLabel lDeviceInfo;
    Ui::MainWindow *ui;
    // Created once, in the order of their corner buttons; owned.
    std::vector<Mode *> modes;
    QPointer<QDialog> manualControlDialog;
    // At most one update at a time; it may run on hidden.
    QPointer<FirmwareUpdateDialog> firmwareUpdate;

    // Reaches the status labels and stands in for the dialogs that hold the device.
    friend class TestAppWindow;
};

#endif // APPWINDOW_H
