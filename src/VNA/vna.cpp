#include "vna.h"

#include "Device/device.h"
#include "appwindow.h"
#include "calibrationtracedialog.h"
#include "impedancematchdialog.h"
#include "markerwidget.h"
#include "preferences.h"
#include "siunitedit.h"
#include "tilewidget.h"
#include "tracebodeplot.h"
#include "traceimportdialog.h"
#include "tracemarkermodel.h"
#include "tracesmithchart.h"
#include "tracewidget.h"
#include "ui_main.h"
#include "unit.h"
#include "wirevalue.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolBar>
#include <QVBoxLayout>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Whole hertz of a control's value, held to what the sweep can take.
uint64_t wholeHertz(double freq)
{
    return truncateClamped<uint64_t>(freq, 0.0, static_cast<double>(VNA::maxFreq));
}

// A stored number: absent gives the default; text that does not read as a
// finite number reads as 0, as Qt's own conversion would for text.
double storedNumber(const QSettings &s, const QString &key, double def)
{
    const QVariant v = s.value(key);
    if (!v.isValid()) {
        return def;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0.0;
}

// The widest texts a field with this precision and these prefixes shows for
// values below the limit: a value of eights in every decade.
QStringList widestValues(int precision, const QString &prefixes, double limit)
{
    QStringList texts;
    for (double v = 8.88888888888; v < limit; v *= 10) {
        texts << Unit::ToString(v, "Hz", prefixes, precision);
    }
    return texts;
}

// The design's width, or wider where the font in use needs it for the value.
void setFieldWidth(QLineEdit *edit, int designWidth, const QStringList &texts)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins text = edit->textMargins();
    const QMargins contents = edit->contentsMargins();
    // The line edit keeps two pixels on either side of its text.
    int widest = 0;
    for (const auto &t : texts) {
        widest = std::max(widest, edit->fontMetrics().horizontalAdvance(t));
    }
    const int inner = widest + 4 + text.left() + text.right() + contents.left() + contents.right();
    const QSize needed =
        edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, edit->sizeHint().height()), edit);
    edit->setFixedWidth(std::max(designWidth, needed.width()));
}

} // namespace

VNA::VNA(AppWindow *window)
    : Mode(window, "Vector Network Analyzer"), pref(window->getPreferenceRef()), settings{}, averages(1),
      markerModel(nullptr), calValid(false), calMeasurement(Calibration::Measurement::Port1Open), calMeasuring(false),
      calWaitFirst(false), calNextPoint(0), calDialog(nullptr), calMenu(nullptr), toolsMenu(nullptr),
      defaultCalMenu(nullptr), assignDefaultCal(nullptr), removeDefaultCal(nullptr), calDisable(nullptr),
      calImport(nullptr), calMenuGroup(nullptr), cbEnableCal(nullptr), cbType(nullptr), lStart(nullptr),
      lCenter(nullptr), lStop(nullptr), lSpan(nullptr), lPoints(nullptr), lBandwidth(nullptr), lCalibration(nullptr),
      lAverages(nullptr), central(nullptr), sweepStarted(false), failureBoxOpen(false)
{
    // A progress dialog that is not reset shows itself after its minimum duration.
    calDialog.reset();
    calDialog.setObjectName("calDialog");
    connect(&calDialog, &QProgressDialog::canceled, this, &VNA::AbortCalibrationMeasurement);

    central = new TileWidget(traceModel);

    auto tS11 = new Trace("S11", Qt::yellow);
    auto tS12 = new Trace("S12", Qt::blue);
    auto tS21 = new Trace("S21", Qt::green);
    auto tS22 = new Trace("S22", Qt::red);
    tS11->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S11);
    tS12->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S12);
    tS21->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
    tS22->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S22);
    traceModel.addTrace(tS11);
    traceModel.addTrace(tS12);
    traceModel.addTrace(tS21);
    traceModel.addTrace(tS22);

    auto tracesmith1 = new TraceSmithChart(traceModel);
    tracesmith1->enableTrace(tS11, true);
    auto tracesmith2 = new TraceSmithChart(traceModel);
    tracesmith2->enableTrace(tS22, true);
    auto tracebode1 = new TraceBodePlot(traceModel);
    tracebode1->enableTrace(tS12, true);
    auto tracebode2 = new TraceBodePlot(traceModel);
    tracebode2->enableTrace(tS21, true);

    connect(&traceModel, &TraceModel::requiredExcitation, this, &VNA::ExcitationRequired);

    central->splitVertically();
    central->Child1()->splitHorizontally();
    central->Child2()->splitHorizontally();
    central->Child1()->Child1()->setPlot(tracesmith1);
    central->Child1()->Child2()->setPlot(tracebode1);
    central->Child2()->Child1()->setPlot(tracebode2);
    central->Child2()->Child2()->setPlot(tracesmith2);

    finalize(central);

    CreateMenus();
    CreateToolbars();
    markerModel = new TraceMarkerModel(traceModel);
    CreateDocks();

    qRegisterMetaType<Protocol::Datapoint>("Datapoint");

    // The trace model signals only changes of the ports its traces need, and
    // the traces were added before anyone listened: take the starting state
    // from it once.
    settings.excitePort1 = 0;
    settings.excitePort2 = 0;
    ExcitationRequired(traceModel.PortExcitationRequired(1), traceModel.PortExcitationRequired(2));

    if (pref.Startup.RememberSweepSettings) {
        LoadSweepSettings();
    } else {
        settings.f_start = wholeHertz(pref.Startup.DefaultSweep.start);
        settings.f_stop = wholeHertz(pref.Startup.DefaultSweep.stop);
        ConstrainAndUpdateFrequencies();
        SetSourceLevel(pref.Startup.DefaultSweep.excitation);
        SetIFBandwidth(pref.Startup.DefaultSweep.bandwidth);
        const int points = pref.Startup.DefaultSweep.points;
        SetPoints(points < 0 ? maxPoints : static_cast<unsigned int>(points));
    }
}

VNA::~VNA()
{
    // Markers hold on to traces: they go before the trace model does.
    if (markerModel) {
        while (markerModel->rowCount() > 0) {
            markerModel->removeMarker(0u, true);
        }
        delete markerModel;
    }
    // The trace model leaves its traces to whoever holds it. The panel and
    // the plots are gone by now: nothing may follow the excitation any more.
    disconnect(&traceModel, nullptr, this, nullptr);
    while (traceModel.rowCount() > 0) {
        traceModel.removeTrace(0);
    }
    delete calMenu;
    delete toolsMenu;
    delete defaultCalMenu;
}

void VNA::CreateMenus()
{
    auto ui = window->getUi();

    calMenu = new QMenu("Calibration");
    calMenu->setObjectName("calMenu");
    calDisable = calMenu->addAction("Disabled");
    calDisable->setObjectName("calDisable");
    calDisable->setCheckable(true);
    calDisable->setChecked(true);
    calMenu->addSeparator();
    auto calData = calMenu->addAction("Calibration Data");
    calData->setObjectName("calData");
    calImport = calMenu->addAction("Import error terms as traces");
    calImport->setObjectName("calImport");
    calImport->setEnabled(false);
    auto calEditKit = calMenu->addAction("Edit Calibration Kit");
    calEditKit->setObjectName("calEditKit");
    actions.insert(ui->menubar->insertMenu(ui->menuWindow->menuAction(), calMenu));

    connect(calData, &QAction::triggered, this, [this]() { OpenCalibrationDialog(Calibration::Type::None); });
    connect(calImport, &QAction::triggered, this, [this]() {
        auto dialog = new TraceImportDialog(traceModel, cal.getErrorTermTraces(), QString(), nullptr);
        dialog->show();
    });
    connect(calEditKit, &QAction::triggered, this, [this]() { cal.getCalibrationKit().edit(); });

    toolsMenu = new QMenu("Tools");
    toolsMenu->setObjectName("toolsMenu");
    auto impedanceMatching = toolsMenu->addAction("Impedance Matching");
    impedanceMatching->setObjectName("impedanceMatching");
    actions.insert(ui->menubar->insertMenu(ui->menuWindow->menuAction(), toolsMenu));
    connect(impedanceMatching, &QAction::triggered, this, &VNA::StartImpedanceMatching);

    defaultCalMenu = new QMenu("Default Calibration");
    defaultCalMenu->setObjectName("defaultCalMenu");
    assignDefaultCal = defaultCalMenu->addAction("Assign...");
    assignDefaultCal->setObjectName("assignDefaultCal");
    removeDefaultCal = defaultCalMenu->addAction("Remove");
    removeDefaultCal->setObjectName("removeDefaultCal");
    removeDefaultCal->setEnabled(false);
    defaultCalMenu->setEnabled(false);
    actions.insert(ui->menuDevice->addSeparator());
    actions.insert(ui->menuDevice->addMenu(defaultCalMenu));

    connect(assignDefaultCal, &QAction::triggered, this, &VNA::AssignDefaultCalibration);
    connect(removeDefaultCal, &QAction::triggered, this, [this]() {
        if (!connected) {
            return;
        }
        QSettings().remove(defaultCalibrationKey(connectedSerial));
        removeDefaultCal->setEnabled(false);
    });
}

void VNA::CreateToolbars()
{
    auto tb_sweep = new QToolBar("Sweep");
    tb_sweep->setObjectName("tb_sweep");
    auto frequencyEdit = [tb_sweep](const QString &label, const QString &name, const QString &tooltip) {
        tb_sweep->addWidget(new QLabel(label));
        auto edit = new SIUnitEdit("Hz", " kMG", 6);
        edit->setObjectName(name);
        setFieldWidth(edit, 100, widestValues(6, " kMG", 10.0 * double(maxFreq)));
        edit->setToolTip(tooltip);
        tb_sweep->addWidget(edit);
        return edit;
    };
    auto eStart = frequencyEdit("Start:", "eStart", "Start frequency");
    connect(eStart, &SIUnitEdit::valueChanged, this, &VNA::SetStartFreq);
    connect(this, &VNA::startFreqChanged, eStart, &SIUnitEdit::setValueQuiet);
    auto eCenter = frequencyEdit("Center:", "eCenter", "Center frequency");
    connect(eCenter, &SIUnitEdit::valueChanged, this, &VNA::SetCenterFreq);
    connect(this, &VNA::centerFreqChanged, eCenter, &SIUnitEdit::setValueQuiet);
    auto eStop = frequencyEdit("Stop:", "eStop", "Stop frequency");
    connect(eStop, &SIUnitEdit::valueChanged, this, &VNA::SetStopFreq);
    connect(this, &VNA::stopFreqChanged, eStop, &SIUnitEdit::setValueQuiet);
    auto eSpan = frequencyEdit("Span:", "eSpan", "Span");
    connect(eSpan, &SIUnitEdit::valueChanged, this, &VNA::SetSpan);
    connect(this, &VNA::spanChanged, eSpan, &SIUnitEdit::setValueQuiet);

    auto iconButton = [tb_sweep](const QString &icon, const QString &name, const QString &tooltip) {
        auto b = new QPushButton(QIcon::fromTheme(icon), "");
        b->setObjectName(name);
        b->setToolTip(tooltip);
        tb_sweep->addWidget(b);
        return b;
    };
    connect(iconButton("zoom-fit-best", "bFull", "Full span"), &QPushButton::clicked, this, &VNA::SetFullSpan);
    connect(iconButton("zoom-in", "bZoomIn", "Zoom in"), &QPushButton::clicked, this, &VNA::SpanZoomIn);
    connect(iconButton("zoom-out", "bZoomOut", "Zoom out"), &QPushButton::clicked, this, &VNA::SpanZoomOut);
    window->addToolBar(tb_sweep);
    toolbars.insert(tb_sweep);

    // One row cannot hold every toolbar at the window's width: the acquisition
    // and calibration controls get a row of their own.
    window->addToolBarBreak();
    auto tb_acq = new QToolBar("Acquisition");
    tb_acq->setObjectName("tb_acq");
    tb_acq->addWidget(new QLabel("Level:"));
    auto dbm = new QDoubleSpinBox;
    dbm->setObjectName("dbm");
    dbm->setRange(minLevel, maxLevel);
    dbm->setSingleStep(0.25);
    dbm->setSuffix("dbm");
    dbm->setFixedWidth(95);
    dbm->setToolTip("Stimulus level");
    connect(dbm, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &VNA::SetSourceLevel);
    // Echoes are silent: the spin box rounds to its decimals, and what it shows
    // must not come back as a second, rounded change.
    connect(this, &VNA::sourceLevelChanged, dbm, [dbm](double level) {
        // The echo of what is being typed must leave the text, and the cursor, alone.
        if (dbm->textFromValue(level) == dbm->textFromValue(dbm->value())) {
            return;
        }
        const QSignalBlocker blocker(dbm);
        dbm->setValue(level);
    });
    tb_acq->addWidget(dbm);

    tb_acq->addWidget(new QLabel("Points:"));
    auto points = new QSpinBox;
    points->setObjectName("points");
    points->setRange(1, static_cast<int>(maxPoints));
    points->setSingleStep(100);
    points->setFixedWidth(55);
    points->setToolTip("Points/sweep");
    connect(points, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int value) { SetPoints(static_cast<unsigned int>(std::max(value, 0))); });
    connect(this, &VNA::pointsChanged, points, [points](unsigned int value) {
        const QSignalBlocker blocker(points);
        points->setValue(int(value));
    });
    tb_acq->addWidget(points);

    tb_acq->addWidget(new QLabel("IF BW:"));
    auto eBandwidth = new SIUnitEdit("Hz", " k", 3);
    eBandwidth->setObjectName("eBandwidth");
    setFieldWidth(eBandwidth, 70, widestValues(3, " k", 1e6));
    eBandwidth->setToolTip("IF bandwidth");
    connect(eBandwidth, &SIUnitEdit::valueChanged, this, &VNA::SetIFBandwidth);
    connect(this, &VNA::IFBandwidthChanged, eBandwidth, &SIUnitEdit::setValueQuiet);
    tb_acq->addWidget(eBandwidth);
    window->addToolBar(tb_acq);
    toolbars.insert(tb_acq);

    auto tb_cal = new QToolBar("Calibration");
    tb_cal->setObjectName("tb_cal");
    tb_cal->addWidget(new QLabel("Calibration:"));
    cbEnableCal = new QCheckBox;
    cbEnableCal->setObjectName("cbEnableCal");
    tb_cal->addWidget(cbEnableCal);
    cbType = new QComboBox;
    cbType->setObjectName("cbType");
    calMenuGroup = new QActionGroup(this);
    calMenuGroup->setExclusive(true);
    calMenuGroup->addAction(calDisable);
    for (auto type : Calibration::Types()) {
        cbType->addItem(Calibration::TypeToString(type), static_cast<int>(type));
        auto menuAction = new QAction(Calibration::TypeToString(type), calMenuGroup);
        menuAction->setCheckable(true);
        calMenu->insertAction(calDisable, menuAction);
        connect(menuAction, &QAction::triggered, this, [this, type]() { ApplyCalibration(type); });
        connect(this, &VNA::CalibrationApplied, menuAction, [menuAction, type](Calibration::Type applied) {
            if (applied == type) {
                menuAction->setChecked(true);
            }
        });
    }
    tb_cal->addWidget(cbType);
    window->addToolBar(tb_cal);
    toolbars.insert(tb_cal);

    connect(calDisable, &QAction::triggered, this, [this](bool checked) { DisableCalibration(checked); });
    auto calToolbarLambda = [this]() {
        if (!cbEnableCal->isChecked()) {
            DisableCalibration(false);
        } else {
            ApplyCalibration(static_cast<Calibration::Type>(cbType->currentData().toInt()));
        }
    };
    connect(cbEnableCal, &QCheckBox::stateChanged, this, calToolbarLambda);
    connect(cbType, qOverload<int>(&QComboBox::currentIndexChanged), this, calToolbarLambda);

    connect(this, &VNA::CalibrationDisabled, this, [this]() {
        const bool typeBlocked = cbType->blockSignals(true);
        const bool enableBlocked = cbEnableCal->blockSignals(true);
        calDisable->setChecked(true);
        cbEnableCal->setChecked(false);
        cbType->blockSignals(typeBlocked);
        cbEnableCal->blockSignals(enableBlocked);
        calImport->setEnabled(false);
    });
    connect(this, &VNA::CalibrationApplied, this, [this](Calibration::Type applied) {
        const bool typeBlocked = cbType->blockSignals(true);
        const bool enableBlocked = cbEnableCal->blockSignals(true);
        cbType->setCurrentIndex(cbType->findData(static_cast<int>(applied)));
        cbEnableCal->setChecked(true);
        cbType->blockSignals(typeBlocked);
        cbEnableCal->blockSignals(enableBlocked);
        calImport->setEnabled(true);
    });
}

void VNA::CreateDocks()
{
    auto statusWidget = new QWidget;
    auto statusLayout = new QVBoxLayout(statusWidget);
    statusLayout->setSpacing(0);
    const QFont statusFont("Arial", 8);
    auto line = [&](const QString &title, const QString &name) {
        auto t = new QLabel(title);
        t->setFont(statusFont);
        t->setAlignment(Qt::AlignLeft);
        statusLayout->addWidget(t);
        auto value = new QLabel;
        value->setObjectName(name);
        value->setFont(statusFont);
        value->setAlignment(Qt::AlignRight);
        statusLayout->addWidget(value);
        return value;
    };
    lStart = line("Start Frequency:", "lStart");
    lCenter = line("Center Frequency:", "lCenter");
    lStop = line("Stop Frequency:", "lStop");
    lSpan = line("Span:", "lSpan");
    statusLayout->addStretch();
    lPoints = line("Points:", "lPoints");
    lBandwidth = line("IF Bandwidth:", "lBandwidth");
    lAverages = line("Averages:", "lAverages");
    statusLayout->addStretch();
    lCalibration = line("Calibration:", "lCalibration");
    statusLayout->addStretch();

    auto statusDock = new QDockWidget("Status");
    statusDock->setObjectName("statusDock");
    statusDock->setWidget(statusWidget);
    window->addDockWidget(Qt::LeftDockWidgetArea, statusDock);

    auto tracesDock = new QDockWidget("Traces");
    tracesDock->setObjectName("tracesDock");
    tracesDock->setWidget(new TraceWidget(traceModel));
    window->addDockWidget(Qt::LeftDockWidgetArea, tracesDock);

    auto markerDock = new QDockWidget("Marker");
    markerDock->setObjectName("markerDock");
    markerDock->setWidget(new MarkerWidget(*markerModel));
    window->addDockWidget(Qt::BottomDockWidgetArea, markerDock);

    docks.insert(statusDock);
    docks.insert(tracesDock);
    docks.insert(markerDock);
    statusDock->hide();
}

void VNA::deactivate()
{
    StoreSweepSettings();
    Mode::deactivate();
}

void VNA::initializeDevice()
{
    auto device = window->getDevice();
    if (!device) {
        return;
    }
    connect(device, &Device::DatapointReceived, this, &VNA::NewDatapoint, Qt::UniqueConnection);
    if (connected != device) {
        // A new connection. Activations and the end of manual control with the
        // same one keep what was measured and applied meanwhile.
        connected = device;
        connectedSerial = device->serial();
        // Whichever mode is active when it goes.
        connect(device, &QObject::destroyed, this, [this]() { deviceDisconnected(); });
        defaultCalMenu->setEnabled(true);
        LoadDefaultCalibration();
        // A box of the calibration may have run an event loop: ask again.
        device = window->getDevice();
        if (!device) {
            return;
        }
    }
    sweepStarted = false;
    device->Configure(settings);
}

void VNA::deviceDisconnected()
{
    defaultCalMenu->setEnabled(false);
}

QString VNA::defaultCalibrationKey(const QString &serial)
{
    return "DefaultCalibration" + serial;
}

void VNA::AssignDefaultCalibration()
{
    if (!connected) {
        return;
    }
    // The choice belongs to the instrument the dialog is opened for, also if
    // it goes away while the dialog is open.
    const QPointer<Device> device = connected;
    const QString key = defaultCalibrationKey(connectedSerial);
    const QString filename =
        QFileDialog::getOpenFileName(nullptr, "Load calibration data", QSettings().value(key).toString(),
                                     "Calibration files (*.cal)", nullptr, QFileDialog::DontUseNativeDialog);
    if (filename.isEmpty()) {
        return;
    }
    QSettings().setValue(key, filename);
    if (device && connected == device) {
        removeDefaultCal->setEnabled(true);
    }
}

void VNA::LoadDefaultCalibration()
{
    const QString key = defaultCalibrationKey(connectedSerial);
    QSettings s;
    if (!s.contains(key)) {
        qDebug() << "No default calibration file set for this device";
        removeDefaultCal->setEnabled(false);
        return;
    }
    const QString filename = s.value(key).toString();
    qDebug().noquote() << "Attempting to load default calibration file \"" + filename + "\"";
    removeDefaultCal->setEnabled(true);
    if (!QFile::exists(filename)) {
        return;
    }
    // A file that fails to load has told the user why and left the
    // calibration as it was; it must not switch on a correction.
    if (cal.openFromFile(filename) && cal.getType() != Calibration::Type::None) {
        ApplyCalibration(cal.getType());
    } else {
        DisableCalibration(true);
    }
}

bool VNA::PointOfCurrentSweep(const Protocol::Datapoint &d)
{
    // A point of an older, longer sweep has no place in this one.
    if (d.pointNum >= settings.points) {
        return false;
    }
    if (!sweepStarted) {
        // Points of the sweeps before the last change are still on their way:
        // the instrument starts the new one with point 0 at the new start.
        if (d.pointNum != 0 || d.frequency != settings.f_start) {
            return false;
        }
        sweepStarted = true;
    }
    if (std::abs(double(d.frequency) - expectedFrequency(d.pointNum)) <= 1.0) {
        return true;
    }
    // An older sweep with the same start got in: what it left goes, and the
    // traces, averaging and capture wait for the new sweep again.
    sweepStarted = false;
    average.reset();
    traceModel.clearVNAData();
    if (calMeasuring) {
        cal.clearMeasurement(calMeasurement);
        calWaitFirst = true;
    }
    return false;
}

double VNA::expectedFrequency(unsigned int pointNum) const
{
    if (settings.points <= 1) {
        return double(settings.f_start);
    }
    const long double step = (long double)(settings.f_stop - settings.f_start) / (settings.points - 1u);
    return double((long double)settings.f_start + step * pointNum);
}

void VNA::NewDatapoint(Protocol::Datapoint d)
{
    if (!PointOfCurrentSweep(d)) {
        return;
    }
    bool captured = false;
    if (calMeasuring) {
        if (d.pointNum == 0) {
            // A new sweep starts the capture (again): it holds one whole sweep.
            cal.clearMeasurement(calMeasurement);
            calWaitFirst = false;
            calNextPoint = 0;
        }
        if (!calWaitFirst) {
            if (d.pointNum != calNextPoint) {
                // A lost point: what was taken is not a whole sweep.
                cal.clearMeasurement(calMeasurement);
                calWaitFirst = true;
            } else {
                cal.addMeasurement(calMeasurement, d);
                calNextPoint++;
                captured = true;
                if (d.pointNum == settings.points - 1u) {
                    calMeasuring = false;
                    emit CalibrationMeasurementComplete(calMeasurement);
                }
            }
        }
    }
    if (calValid) {
        try {
            cal.correctMeasurement(d);
        } catch (const std::exception &e) {
            // Off before the box opens: queued points meanwhile go uncorrected.
            DisableCalibration(true);
            ShowCalibrationFailure(QString::fromStdString(e.what()));
        }
    }
    d = average.process(d);
    traceModel.addVNAData(d);
    emit dataChanged();
    if (d.pointNum == settings.points - 1u) {
        UpdateStatusPanel();
    }
    // Last: a modal progress dialog handles events while its value changes.
    if (captured) {
        calDialog.setValue(d.pointNum + 1);
    }
}

void VNA::ShowCalibrationFailure(const QString &text)
{
    if (failureBoxOpen) {
        return;
    }
    failureBoxOpen = true;
    QMessageBox::critical(nullptr, "Calibration failure", text, QMessageBox::Ok);
    failureBoxOpen = false;
}

void VNA::UpdateStatusPanel()
{
    lStart->setText(Unit::ToString(double(settings.f_start), "Hz", " kMG", 4));
    lCenter->setText(Unit::ToString(double((settings.f_start + settings.f_stop) / 2), "Hz", " kMG", 4));
    lStop->setText(Unit::ToString(double(settings.f_stop), "Hz", " kMG", 4));
    lSpan->setText(Unit::ToString(double(settings.f_stop - settings.f_start), "Hz", " kMG", 4));
    lPoints->setText(QString::number(settings.points));
    lBandwidth->setText(Unit::ToString(double(settings.if_bandwidth), "Hz", " k", 2));
    lAverages->setText(QString::number(average.getLevel()) + "/" + QString::number(averages));
    if (!calValid) {
        lCalibration->setText("Off");
        return;
    }
    switch (cal.getInterpolation(settings)) {
    case Calibration::InterpolationType::Unchanged:
    case Calibration::InterpolationType::Exact:
        lCalibration->setText("Enabled");
        break;
    case Calibration::InterpolationType::Interpolate:
        lCalibration->setText("Enabled/Interpolating");
        break;
    case Calibration::InterpolationType::Extrapolate:
        lCalibration->setText("Enabled/Extrapolating");
        break;
    default:
        lCalibration->setText("Unknown");
        break;
    }
}

void VNA::StartImpedanceMatching()
{
    auto dialog = new ImpedanceMatchDialog(*markerModel, nullptr, nullptr);
    dialog->show();
}

void VNA::SetStartFreq(double freq)
{
    if (std::isnan(freq)) {
        EmitFrequencies();
        return;
    }
    settings.f_start = wholeHertz(freq);
    if (freq > double(settings.f_stop)) {
        settings.f_stop = wholeHertz(freq);
    }
    ConstrainAndUpdateFrequencies();
}

void VNA::SetStopFreq(double freq)
{
    if (std::isnan(freq)) {
        EmitFrequencies();
        return;
    }
    settings.f_stop = wholeHertz(freq);
    if (double(settings.f_start) > freq) {
        settings.f_start = wholeHertz(freq);
    }
    ConstrainAndUpdateFrequencies();
}

void VNA::SetCenterFreq(double freq)
{
    if (std::isnan(freq)) {
        EmitFrequencies();
        return;
    }
    const uint64_t h = (settings.f_stop - settings.f_start) / 2;
    if (freq > double(h)) {
        settings.f_start = wholeHertz(freq - double(h));
        settings.f_stop = wholeHertz(freq + double(h));
    } else {
        settings.f_start = 0;
        settings.f_stop = wholeHertz(2 * freq);
    }
    ConstrainAndUpdateFrequencies();
}

void VNA::SetSpan(double span)
{
    if (std::isnan(span)) {
        EmitFrequencies();
        return;
    }
    // A negative span would turn start and stop round.
    span = std::max(span, 0.0);
    const uint64_t c = (settings.f_start + settings.f_stop) / 2;
    const double half = span / 2;
    if (double(c) > half) {
        settings.f_start = wholeHertz(double(c) - half);
    } else {
        settings.f_start = 0;
    }
    settings.f_stop = wholeHertz(double(c) + half);
    ConstrainAndUpdateFrequencies();
}

void VNA::SetFullSpan()
{
    settings.f_start = 0;
    settings.f_stop = maxFreq;
    ConstrainAndUpdateFrequencies();
}

void VNA::SpanZoomIn()
{
    const uint64_t c = (settings.f_start + settings.f_stop) / 2;
    const uint64_t q = (settings.f_stop - settings.f_start) / 4;
    settings.f_start = c - q;
    settings.f_stop = c + q;
    ConstrainAndUpdateFrequencies();
}

void VNA::SpanZoomOut()
{
    const uint64_t c = (settings.f_start + settings.f_stop) / 2;
    const uint64_t s = settings.f_stop - settings.f_start;
    settings.f_start = c > s ? c - s : 0;
    settings.f_stop = c + s;
    ConstrainAndUpdateFrequencies();
}

void VNA::ConstrainAndUpdateFrequencies()
{
    if (settings.f_stop > maxFreq) {
        settings.f_stop = maxFreq;
    }
    if (settings.f_stop < settings.f_start) {
        settings.f_start = settings.f_stop;
    }
    EmitFrequencies();
    SettingsChanged();
}

void VNA::EmitFrequencies()
{
    emit startFreqChanged(double(settings.f_start));
    emit stopFreqChanged(double(settings.f_stop));
    emit spanChanged(double(settings.f_stop - settings.f_start));
    emit centerFreqChanged(double((settings.f_start + settings.f_stop) / 2));
}

void VNA::SetSourceLevel(double level)
{
    if (std::isnan(level)) {
        emit sourceLevelChanged(settings.cdbm_excitation / 100.0);
        return;
    }
    if (level > maxLevel) {
        level = maxLevel;
    } else if (level < minLevel) {
        level = minLevel;
    }
    emit sourceLevelChanged(level);
    settings.cdbm_excitation = truncateClamped<int16_t>(level * 100.0, minLevel * 100.0, maxLevel * 100.0);
    SettingsChanged();
}

void VNA::SetPoints(unsigned int points)
{
    if (points == 0) {
        points = 1;
    } else if (points > maxPoints) {
        points = maxPoints;
    }
    emit pointsChanged(points);
    settings.points = static_cast<uint16_t>(points);
    SettingsChanged();
}

void VNA::SetIFBandwidth(double bandwidth)
{
    if (std::isnan(bandwidth)) {
        emit IFBandwidthChanged(double(settings.if_bandwidth));
        return;
    }
    constexpr double fieldMax = double(std::numeric_limits<uint32_t>::max());
    settings.if_bandwidth = truncateClamped<uint32_t>(bandwidth, 0.0, fieldMax);
    // The entry shows what was typed, unless the field could not take it.
    emit IFBandwidthChanged(bandwidth < 0 || bandwidth >= fieldMax + 1 ? double(settings.if_bandwidth) : bandwidth);
    SettingsChanged();
}

void VNA::SetAveraging(unsigned int averages)
{
    averages = std::max(averages, 1u);
    this->averages = averages;
    average.setAverages(averages);
    emit averagingChanged(averages);
    SettingsChanged();
}

void VNA::ExcitationRequired(bool port1, bool port2)
{
    qDebug() << "Always exciting both ports:" << pref.Acquisition.alwaysExciteBothPorts;
    if (pref.Acquisition.alwaysExciteBothPorts) {
        port1 = true;
        port2 = true;
    }
    if (port1 == bool(settings.excitePort1) && port2 == bool(settings.excitePort2)) {
        return;
    }
    settings.excitePort1 = port1;
    settings.excitePort2 = port2;
    SettingsChanged();
}

void VNA::SettingsChanged()
{
    if (auto device = window->getDevice()) {
        device->Configure(settings);
    }
    sweepStarted = false;
    average.reset();
    traceModel.clearVNAData();
    UpdateStatusPanel();
    TracePlot::UpdateSpan(double(settings.f_start), double(settings.f_stop));
}

void VNA::StoreSweepSettings()
{
    QSettings s;
    s.setValue("SweepStart", qulonglong(settings.f_start));
    s.setValue("SweepStop", qulonglong(settings.f_stop));
    s.setValue("SweepBandwidth", uint(settings.if_bandwidth));
    s.setValue("SweepPoints", int(settings.points));
    s.setValue("SweepLevel", settings.cdbm_excitation / 100.0);
}

void VNA::LoadSweepSettings()
{
    // The store is outside input: every value is limited before it is used.
    QSettings s;
    const auto &def = pref.Startup.DefaultSweep;
    settings.f_start = wholeHertz(storedNumber(s, "SweepStart", def.start));
    settings.f_stop = wholeHertz(storedNumber(s, "SweepStop", def.stop));
    ConstrainAndUpdateFrequencies();
    SetIFBandwidth(storedNumber(s, "SweepBandwidth", def.bandwidth));
    // A negative count passed on as unsigned is beyond the limit.
    const double points = storedNumber(s, "SweepPoints", def.points);
    SetPoints(points < 0 || points > double(UINT_MAX) ? maxPoints : static_cast<unsigned int>(points));
    SetSourceLevel(storedNumber(s, "SweepLevel", def.excitation));
}

void VNA::OpenCalibrationDialog(Calibration::Type type)
{
    auto dialog = new CalibrationTraceDialog(&cal, type);
    connect(dialog, &CalibrationTraceDialog::triggerMeasurement, this, &VNA::StartCalibrationMeasurement);
    connect(dialog, &CalibrationTraceDialog::applyCalibration, this, &VNA::ApplyCalibration);
    connect(this, &VNA::CalibrationMeasurementComplete, dialog, &CalibrationTraceDialog::measurementComplete);
    dialog->show();
}

void VNA::StartCalibrationMeasurement(Calibration::Measurement m)
{
    SettingsChanged();
    calMeasurement = m;
    cal.clearMeasurement(m);
    calWaitFirst = true;
    calMeasuring = true;
    calNextPoint = 0;
    calDialog.setRange(0, settings.points);
    calDialog.setLabelText("Measuring \"" + Calibration::MeasurementToString(m) + "\" parameters.");
    calDialog.setCancelButtonText("Abort");
    calDialog.setWindowTitle("Taking calibration measurement...");
    calDialog.setValue(0);
    calDialog.setWindowModality(Qt::ApplicationModal);
    calDialog.setMinimumDuration(0);
    calDialog.show();
}

void VNA::AbortCalibrationMeasurement()
{
    if (!calMeasuring) {
        return;
    }
    calMeasuring = false;
    cal.clearMeasurement(calMeasurement);
}

void VNA::ApplyCalibration(Calibration::Type type)
{
    if (type == Calibration::Type::None) {
        // What the measurement dialog asks for after an Open of a file that
        // holds no calibration type: no standards are missing, there is
        // simply nothing to apply.
        DisableCalibration(true);
        UpdateStatusPanel();
        return;
    }
    if (cal.calculationPossible(type)) {
        try {
            if (cal.constructErrorTerms(type)) {
                calValid = true;
                average.reset();
                emit CalibrationApplied(type);
            } else {
                DisableCalibration(true);
            }
        } catch (const std::exception &e) {
            // Off before the box opens, as for a failed correction.
            DisableCalibration(true);
            QMessageBox::critical(nullptr, "Calibration failure", QString::fromStdString(e.what()), QMessageBox::Ok);
        }
    } else {
        QMessageBox::information(nullptr, "Missing calibration traces",
                                 "Not all calibration traces for this type of calibration have been measured. The "
                                 "calibration can be enabled after the missing traces have been acquired.",
                                 QMessageBox::Ok);
        DisableCalibration(true);
        OpenCalibrationDialog(type);
    }
    UpdateStatusPanel();
}

void VNA::DisableCalibration(bool force)
{
    if (calValid || force) {
        calValid = false;
        emit CalibrationDisabled();
        average.reset();
        UpdateStatusPanel();
    }
}
