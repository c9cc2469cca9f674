#include "appwindow.h"

#include "Device/device.h"
#include "Device/firmwareupdatedialog.h"
#include "Device/manualcontroldialog.h"
#include "Generator/generator.h"
#include "mode.h"
#include "regularfile.h"
#include "ui_main.h"
#include "vna.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QDockWidget>
#include <QFrame>
#include <QMessageBox>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolBar>
#include <memory>
#include <stdexcept>

namespace {

// The settings store reads its whole file on opening it: a named pipe would
// block it for ever, a huge file exhaust the memory.
constexpr uint64_t maxSettingsFileSize = 4u << 20;

// Why the user settings file cannot be read, empty when it can (or does not
// exist yet).
QString unusableSettingsFile(const QString &filename)
{
    RegularFile file(QFile::encodeName(filename).toStdString());
    if (file.notRegular() || file.errorNumber() == EISDIR) {
        return "not a regular file";
    }
    if (file.isOpen() && file.size() > maxSettingsFileSize) {
        return "larger than " + QString::number(maxSettingsFileSize >> 20) + " MiB";
    }
    return QString();
}

// Checks the user settings files before any QSettings opens them. An unusable
// one is left as it is: the store then works in a folder of its own for this
// run, so it starts from the defaults and never touches that file. Returns
// what is wrong with `file`, empty when all is well.
QString checkSettingsFiles(QString &file)
{
    static std::unique_ptr<QTemporaryDir> aside;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString organisation = QCoreApplication::organizationName();
    QString why;
    for (const QString &name : {folder + "/" + organisation + "/" + QCoreApplication::applicationName() + ".conf",
                                folder + "/" + organisation + ".conf"}) {
        why = unusableSettingsFile(name);
        if (!why.isEmpty()) {
            file = name;
            break;
        }
    }
    QString path = folder;
    if (!why.isEmpty()) {
        if (!aside) {
            aside = std::make_unique<QTemporaryDir>();
        }
        path = aside->path();
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    return why;
}

} // namespace

AppWindow::AppWindow(QWidget *parent)
    : QMainWindow(parent), central(nullptr), toolbars{}, device(nullptr), deviceActionGroup(new QActionGroup(this)),
      ui(new Ui::MainWindow)
{
    // Texts from the instrument must never be read as markup.
    lConnectionStatus.setTextFormat(Qt::PlainText);
    lDeviceInfo.setTextFormat(Qt::PlainText);

    QCoreApplication::setOrganizationName("IXO");
    QCoreApplication::setApplicationName("Application");
    QString unusedSettings;
    const QString settingsProblem = checkSettingsFiles(unusedSettings);
    // Before the modes: the network-analyser mode starts from these.
    pref.load();

    ui->setupUi(this);
    statusBar()->addWidget(&lConnectionStatus);
    auto separator = new QFrame;
    separator->setFrameShape(QFrame::VLine);
    statusBar()->addWidget(separator);
    statusBar()->addWidget(&lDeviceInfo);
    statusBar()->addWidget(new QLabel, 1);

    CreateToolbars();

    auto logDock = new QDockWidget("Device Log");
    logDock->setWidget(&deviceLog);
    addDockWidget(Qt::BottomDockWidgetArea, logDock);

    ui->menuDocks->clear();
    for (auto d : findChildren<QDockWidget *>()) {
        ui->menuDocks->addAction(d->toggleViewAction());
    }
    ui->menuToolbars->clear();
    for (auto t : findChildren<QToolBar *>()) {
        ui->menuToolbars->addAction(t->toggleViewAction());
    }

    central = new QStackedWidget;
    setCentralWidget(central);

    // The first mode gets the leftmost, checked button: the network-analyser
    // mode goes in front of the generator.
    modes.push_back(new VNA(this));
    modes.push_back(new Generator(this));

    connect(ui->actionUpdate_Device_List, &QAction::triggered, this, &AppWindow::UpdateDeviceList);
    connect(ui->actionDisconnect, &QAction::triggered, this, &AppWindow::DisconnectDevice);
    connect(ui->actionQuit, &QAction::triggered, this, &AppWindow::close);
    connect(ui->actionManual_Control, &QAction::triggered, this, &AppWindow::StartManualControl);
    connect(ui->actionFirmware_Update, &QAction::triggered, this, &AppWindow::StartFirmwareUpdate);
    connect(ui->actionPreferences, &QAction::triggered, this, [this]() {
        qDebug() << pref.Acquisition.alwaysExciteBothPorts;
        pref.edit();
        qDebug() << pref.Acquisition.alwaysExciteBothPorts;
    });

    setWindowTitle("IXO");
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    QSettings settings;
    restoreGeometry(settings.value("geometry").toByteArray());

    // The stored window state finds docks and toolbars by these names.
    for (auto d : findChildren<QDockWidget *>()) {
        d->setObjectName(d->windowTitle());
    }
    for (auto t : findChildren<QToolBar *>()) {
        t->setObjectName(t->windowTitle());
    }

    modes.front()->activate();

    if (!settingsProblem.isEmpty()) {
        statusBar()->showMessage("Started with the default settings: the settings file is " + settingsProblem + ".",
                                 20000);
        deviceLog.addLine("The settings file " + unusedSettings + " is " + settingsProblem +
                          ": it is left as it is; the program started with the default settings and will not keep "
                          "this run's changes.");
    }

    qRegisterMetaType<Protocol::Datapoint>("Datapoint");

    if (UpdateDeviceList() > 0 && pref.Startup.ConnectToFirstDevice) {
        ConnectToDevice();
    }
}

AppWindow::~AppWindow()
{
    // The receive thread must not outlive the window, let alone the application object.
    closeDeviceDialogs();
    // A hidden update must not poll on after the window.
    delete firmwareUpdate;
    delete device;
    device = nullptr;
    // The modes' pages, toolbars and docks may read models the modes hold, so
    // they go before the modes. The log and the status labels are members.
    deviceLog.setParent(nullptr);
    lConnectionStatus.setParent(nullptr);
    lDeviceInfo.setParent(nullptr);
    for (auto w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == central || qobject_cast<QDockWidget *>(w) || qobject_cast<QToolBar *>(w)) {
            delete w;
        }
    }
    central = nullptr;
    for (auto m : modes) {
        delete m;
    }
    delete ui;
}

void AppWindow::closeEvent(QCloseEvent *event)
{
    QSettings settings;
    settings.setValue("geometry", saveGeometry());
    if (Mode::getActiveMode()) {
        Mode::getActiveMode()->deactivate();
    }
    pref.store();
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        // A dialog that is not modal is a window of its own: left open, it
        // would keep the program, and the instrument's sweep, running. With
        // the last window the event loop ends.
        QApplication::closeAllWindows();
    }
}

int AppWindow::UpdateDeviceList()
{
    return refreshDeviceList(QString());
}

int AppWindow::refreshDeviceList(const QString &alreadySaid)
{
    // First: the search may show a box, and a nested refresh must not find the
    // menu half rebuilt.
    auto serials = Device::GetDevices([alreadySaid](const QString &message) {
        if (message != alreadySaid) {
            QMessageBox::warning(nullptr, "Error opening device", message);
        }
    });
    deviceActionGroup->setExclusive(true);
    ui->menuConnect_to->clear();
    for (auto a : deviceActionGroup->actions()) {
        deviceActionGroup->removeAction(a);
        // Later: this may run inside the entry's own triggered signal.
        a->deleteLater();
    }
    for (const auto &serial : serials) {
        // An '&' in a serial number is text, not a mnemonic.
        auto entry = new QAction(QString(serial).replace('&', "&&"), deviceActionGroup);
        entry->setData(serial);
        entry->setCheckable(true);
        if (device && device->serial() == serial) {
            entry->setChecked(true);
        }
        ui->menuConnect_to->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, serial]() { ConnectToDevice(serial); });
    }
    ui->menuConnect_to->setEnabled(!serials.empty());
    return static_cast<int>(serials.size());
}

void AppWindow::ConnectToDevice(QString serial)
{
    if (device) {
        DisconnectDevice();
    }
    Device *created = nullptr;
    try {
        qDebug() << "Attempting to connect to device...";
        created = new Device(serial);
        if (device) {
            // Connected meanwhile, from inside a box the search showed.
            DisconnectDevice();
        }
        device = created;
        lConnectionStatus.setText("Connected to " + device->serial());
        qInfo() << "Connected to" << device->serial();
        lDeviceInfo.setText(device->getLastDeviceInfoString());
        // A batch at a time: a flood lays the view out once per batch, not per line.
        connect(device, &Device::LogLinesReceived, &deviceLog, &DeviceLog::addLines);
        // A command the instrument never got, where the user looks.
        connect(device, &Device::SendFailed, &deviceLog, &DeviceLog::addLine);
        connect(device, &Device::SendFailed, this,
                [this](QString message) { statusBar()->showMessage(message, 10000); });
        connect(device, &Device::ConnectionLost, this, &AppWindow::DeviceConnectionLost);
        connect(device, &Device::DeviceInfoUpdated, this, &AppWindow::UpdateDeviceInfo, Qt::QueuedConnection);
        updateDeviceActions();
        if (!sendSettings()) {
            // Lost while a box was open, and already dealt with; or replaced by
            // a connection that has done the rest.
            return;
        }
        for (auto a : deviceActionGroup->actions()) {
            if (a->data().toString() == device->serial()) {
                a->blockSignals(true);
                a->setChecked(true);
                a->blockSignals(false);
            }
        }
    } catch (const std::runtime_error &e) {
        // The device has already told the user why, and the refresh does not
        // say it again. A connection made while its box was open stays.
        if (!device || device == created) {
            DisconnectDevice();
        }
        refreshDeviceList(QString::fromStdString(e.what()));
    }
}

void AppWindow::DisconnectDevice()
{
    closeDeviceDialogs();
    if (device) {
        // Null first: whoever follows its destruction must not find it here.
        Device *old = device;
        device = nullptr;
        delete old;
    }
    updateDeviceActions();
    for (auto a : deviceActionGroup->actions()) {
        a->setChecked(false);
    }
    lConnectionStatus.setText("No device connected");
    lDeviceInfo.setText("No device information available yet");
    if (Mode::getActiveMode()) {
        Mode::getActiveMode()->deviceDisconnected();
    }
    qDebug() << "Disconnected device";
}

void AppWindow::DeviceConnectionLost()
{
    // A late report from an instrument that is already gone says nothing new.
    if (!device || sender() != device) {
        return;
    }
    if (firmwareUpdate && firmwareUpdate->awaitingRestart()) {
        // The update's reboot: the dialog disconnects through DeviceRebooting.
        return;
    }
    DisconnectDevice();
    QMessageBox::warning(this, "Disconnected", "The USB connection to the device has been lost");
    UpdateDeviceList();
}

void AppWindow::UpdateDeviceInfo()
{
    if (device) {
        lDeviceInfo.setText(device->getLastDeviceInfoString());
    }
}

void AppWindow::closeDeviceDialogs()
{
    if (manualControlDialog) {
        // Its finished handler must not re-initialise through the device that is going.
        disconnect(manualControlDialog, nullptr, this, nullptr);
        delete manualControlDialog;
    }
}

void AppWindow::updateDeviceActions()
{
    const bool updating = firmwareUpdateRunning();
    ui->actionDisconnect->setEnabled(device);
    ui->actionManual_Control->setEnabled(device && !updating);
    ui->actionFirmware_Update->setEnabled(device && !updating);
}

bool AppWindow::firmwareUpdateRunning() const
{
    return firmwareUpdate && firmwareUpdate->updateRunning();
}

bool AppWindow::sendSettings()
{
    QPointer<Device> meant = device;
    if (!meant) {
        return false;
    }
    if (Mode::getActiveMode()) {
        Mode::getActiveMode()->initializeDevice();
    }
    if (!meant || meant != device) {
        return false;
    }
    UpdateReference();
    return meant && meant == device;
}

void AppWindow::StartManualControl()
{
    // Nothing but the update may reach the instrument while it runs.
    if (!device || firmwareUpdateRunning()) {
        return;
    }
    auto dialog = new ManualControlDialog(*device, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Guarded: a disconnect closes it before the device goes.
    manualControlDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this]() {
        // The instrument gets the active mode's settings back.
        if (device && Mode::getActiveMode()) {
            Mode::getActiveMode()->initializeDevice();
        }
    });
    dialog->show();
}

void AppWindow::StartFirmwareUpdate()
{
    // One update at a time: a second would erase the flash under the first.
    if (!device || firmwareUpdateRunning()) {
        return;
    }
    // Not parented: the update outlives the Device, which the dialog follows;
    // it releases itself once closed and its update has ended.
    auto dialog = new FirmwareUpdateDialog(device);
    firmwareUpdate = dialog;
    connect(dialog, &FirmwareUpdateDialog::UpdateRunningChanged, this, [this](bool running) {
        updateDeviceActions();
        // What was refused while it ran goes out now.
        if (!running && device) {
            sendSettings();
        }
    });
    connect(dialog, &FirmwareUpdateDialog::DeviceRebooting, this, &AppWindow::DisconnectDevice);
    connect(dialog, &FirmwareUpdateDialog::DeviceRebooted, this, [this](QString serial) {
        // An empty serial would mean "the first instrument found", maybe another one.
        if (!serial.isEmpty()) {
            ConnectToDevice(serial);
        }
    });
    dialog->exec();
}

void AppWindow::CreateToolbars()
{
    auto tb = new QToolBar("Reference");
    tb->addWidget(new QLabel("Ref:"));
    toolbars.reference.type = new QComboBox;
    toolbars.reference.type->addItem("Int");
    toolbars.reference.type->addItem("Ext");
    tb->addWidget(toolbars.reference.type);
    toolbars.reference.automatic = new QCheckBox("Auto");
    tb->addWidget(toolbars.reference.automatic);
    tb->addSeparator();
    tb->addWidget(new QLabel("Ref out:"));
    toolbars.reference.outputEnabled = new QCheckBox;
    tb->addWidget(toolbars.reference.outputEnabled);
    toolbars.reference.outFreq = new QComboBox;
    toolbars.reference.outFreq->addItem("10 MHz");
    toolbars.reference.outFreq->addItem("100 MHz");
    tb->addWidget(toolbars.reference.outFreq);
    addToolBar(tb);

    connect(toolbars.reference.automatic, &QCheckBox::clicked, this, [this](bool checked) {
        toolbars.reference.type->setEnabled(!checked);
        UpdateReference();
    });
    connect(toolbars.reference.type, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AppWindow::UpdateReference);
    connect(toolbars.reference.outFreq, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AppWindow::UpdateReference);
    connect(toolbars.reference.outputEnabled, &QCheckBox::clicked, this, &AppWindow::UpdateReference);
}

void AppWindow::UpdateReference()
{
    if (!device) {
        return;
    }
    Protocol::ReferenceSettings s = {};
    s.AutomaticSwitch = toolbars.reference.automatic->isChecked();
    s.UseExternalRef = toolbars.reference.type->currentText() == "Ext";
    if (toolbars.reference.outputEnabled->isChecked()) {
        s.ExtRefOuputFreq = toolbars.reference.outFreq->currentIndex() == 0 ? 10000000 : 100000000;
    } else {
        s.ExtRefOuputFreq = 0;
    }
    Protocol::PacketInfo p;
    p.type = Protocol::PacketType::Reference;
    p.reference = s;
    device->SendPacket(p, nullptr, 10);
}
