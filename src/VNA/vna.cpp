#include "vna.h"

#include "Device/device.h"
#include "appwindow.h"
#include "impedancematchdialog.h"
#include "plaintextbox.h"
#include "preferences.h"
#include "tilewidget.h"
#include "tracebodeplot.h"
#include "tracemarkermodel.h"
#include "tracesmithchart.h"
#include "unit.h"
#include "wirevalue.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

// The mode's core: construction, the instrument's connection, the path of
// every datapoint, the status panel and the sweep. The controls are built in
// vnacontrols.cpp, the calibration workflow lives in vnacalibration.cpp.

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

} // namespace

VNA::VNA(AppWindow *window)
    : Mode(window, "Vector Network Analyzer"), pref(window->getPreferenceRef()), settings{}, averages(1),
      markerModel(nullptr), calValid(false), calMeasurement(Calibration::Measurement::Port1Open), calMeasuring(false),
      calWaitFirst(false), calNextPoint(0), calDialog(nullptr), calMenu(nullptr), toolsMenu(nullptr),
      defaultCalMenu(nullptr), assignDefaultCal(nullptr), removeDefaultCal(nullptr), calDisable(nullptr),
      calImport(nullptr), calMenuGroup(nullptr), cbEnableCal(nullptr), cbType(nullptr), lStart(nullptr),
      lCenter(nullptr), lStop(nullptr), lSpan(nullptr), lPoints(nullptr), lBandwidth(nullptr), lCalibration(nullptr),
      lAverages(nullptr), central(nullptr), sweepStarted(false), tracePort1(false), tracePort2(false),
      settingsUnanswered(0), failureBoxOpen(false)
{
    // A progress dialog that is not reset shows itself after its minimum duration.
    calDialog.reset();
    calDialog.setObjectName("calDialog");
    connect(&calDialog, &QProgressDialog::canceled, this, &VNA::AbortCalibrationMeasurement);

    central = new TileWidget(traceModel);
    central->setObjectName("central");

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
    CreateSweepToolbar();
    CreateAcquisitionToolbar();
    CreateCalibrationToolbar();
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
        FollowAnswers(device);
        defaultCalMenu->setEnabled(true);
        if (calValid && !calSerial.isEmpty() && calSerial != connectedSerial) {
            // Another instrument's error terms correct nothing on this one.
            DisableCalibration(true);
            window->statusBar()->showMessage(
                "Calibration switched off: it belongs to " + calSerial + ", not to " + connectedSerial, 10000);
        } else if (calValid) {
            calSerial = connectedSerial;
        }
        LoadDefaultCalibration();
        // A box of the calibration may have run an event loop: ask again.
        device = window->getDevice();
        if (!device) {
            return;
        }
    }
    SendSettings(device);
}

void VNA::deviceDisconnected()
{
    defaultCalMenu->setEnabled(false);
    settingsUnanswered = 0;
    if (calMeasuring) {
        // No instrument, no sweep to capture: the progress would wait for ever.
        AbortCalibrationMeasurement();
        calDialog.reset();
    }
}

void VNA::FollowAnswers(Device *device)
{
    settingsUnanswered = 0;
    connect(device, &Device::PacketAnswered, this, [this](Protocol::PacketType type, bool ack) {
        if (type == Protocol::PacketType::SweepSettings) {
            SettingsAnswered(ack);
        }
    });
    connect(device, &Device::PacketUnanswered, this, [this](Protocol::PacketType type) {
        if (type == Protocol::PacketType::SweepSettings) {
            // The link's bound has passed: the grid of the points decides alone.
            qDebug() << "Sweep settings not answered, taking points by their frequencies";
            SettingsAnswered(true);
        }
    });
}

void VNA::SendSettings(Device *device)
{
    sweepStarted = false;
    Protocol::PacketInfo p{};
    p.type = Protocol::PacketType::SweepSettings;
    p.settings = settings;
    const QPointer<Device> sentTo(device);
    // Counted first: a write that fails at once calls back inside SendPacket.
    settingsUnanswered++;
    // A record that never left gets no answer either.
    const bool queued = device->SendPacket(
        p,
        [this, sentTo](Device::TransmissionResult result) {
            if (result == Device::TransmissionResult::InternalError && sentTo && sentTo == connected) {
                SettingsAnswered(false);
            }
        },
        10);
    if (!queued && settingsUnanswered > 0) {
        settingsUnanswered--;
    }
}

void VNA::SettingsAnswered(bool ack)
{
    if (!ack) {
        qWarning() << "The instrument refused the sweep settings";
    }
    if (settingsUnanswered > 0 && --settingsUnanswered == 0) {
        // The next point 0 is the first of a sweep with the settings in force.
        sweepStarted = false;
    }
}

bool VNA::PointOfCurrentSweep(const Protocol::Datapoint &d)
{
    // Until the instrument has answered the last settings it may go on with
    // older ones, on the same grid too (level, bandwidth, excitation).
    if (settingsUnanswered > 0) {
        return false;
    }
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
    const bool captured = CaptureCalibrationPoint(d);
    QString failure;
    if (calValid) {
        try {
            cal.correctMeasurement(d);
        } catch (const std::exception &e) {
            // Off before the box opens: queued points meanwhile go uncorrected.
            DisableCalibration(true);
            failure = QString::fromStdString(e.what());
        }
    }
    d = average.process(d);
    traceModel.addVNAData(d);
    emit dataChanged();
    if (d.pointNum == settings.points - 1u) {
        UpdateStatusPanel();
    }
    // Last, as they run event loops: a modal progress dialog handles events
    // while its value changes, and so does the failure box.
    if (captured) {
        const bool complete = !calMeasuring;
        calDialog.setValue(d.pointNum + 1);
        if (complete && !calMeasuring) {
            CaptureEnded();
        }
    }
    if (!failure.isEmpty()) {
        ShowCalibrationFailure(failure);
    }
}

// Takes the raw point into a running calibration measurement; true if it was stored.
bool VNA::CaptureCalibrationPoint(Protocol::Datapoint d)
{
    if (!calMeasuring) {
        return false;
    }
    if (d.pointNum == 0) {
        // A new sweep starts the capture (again): it holds one whole sweep.
        cal.clearMeasurement(calMeasurement);
        calWaitFirst = false;
        calNextPoint = 0;
    }
    if (calWaitFirst) {
        return false;
    }
    if (d.pointNum != calNextPoint) {
        // A lost point: what was taken is not a whole sweep.
        cal.clearMeasurement(calMeasurement);
        calWaitFirst = true;
        return false;
    }
    cal.addMeasurement(calMeasurement, d);
    calNextPoint++;
    if (d.pointNum == settings.points - 1u) {
        calMeasuring = false;
        emit CalibrationMeasurementComplete(calMeasurement);
    }
    return true;
}

void VNA::ShowCalibrationFailure(const QString &text)
{
    if (failureBoxOpen) {
        return;
    }
    failureBoxOpen = true;
    plainTextBox(nullptr, QMessageBox::Critical, "Calibration failure", text);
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
    tracePort1 = port1;
    tracePort2 = port2;
    if (UpdateExcitation()) {
        SettingsChanged();
    }
}

bool VNA::UpdateExcitation()
{
    using M = Calibration::Measurement;
    // A standard is measured with the ports it needs, whatever the traces need.
    const bool port2Standard =
        calMeasurement == M::Port2Open || calMeasurement == M::Port2Short || calMeasurement == M::Port2Load;
    const bool port1Standard =
        calMeasurement == M::Port1Open || calMeasurement == M::Port1Short || calMeasurement == M::Port1Load;
    const bool port1 = tracePort1 || (calMeasuring && !port2Standard);
    const bool port2 = tracePort2 || (calMeasuring && !port1Standard);
    if (port1 == bool(settings.excitePort1) && port2 == bool(settings.excitePort2)) {
        return false;
    }
    settings.excitePort1 = port1;
    settings.excitePort2 = port2;
    return true;
}

void VNA::SettingsChanged()
{
    if (auto device = window->getDevice()) {
        SendSettings(device);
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
