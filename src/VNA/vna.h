#ifndef VNA_H
#define VNA_H

#include "Protocol.h"
#include "averaging.h"
#include "calibration.h"
#include "mode.h"
#include "tracemodel.h"

#include <QPointer>
#include <QProgressDialog>
#include <cstdint>

class Device;
class Preferences;
class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class TileWidget;
class TraceMarkerModel;

// The network-analyser mode: the sweep sent to the instrument, the path of
// every datapoint through calibration capture, correction and averaging into
// the live traces, the calibration workflow with a default calibration per
// instrument, and the plots, toolbars, menus and docks of the mode.
// GUI thread only; datapoints arrive queued from the receive thread.
class VNA : public Mode
{
    Q_OBJECT
public:
    explicit VNA(AppWindow *window);
    ~VNA() override;

    void deactivate() override;
    void initializeDevice() override;
    void deviceDisconnected() override;

    static constexpr uint64_t maxFreq = 6000000000ULL;
    static constexpr double minLevel = -42.0;
    static constexpr double maxLevel = -10.0;
    static constexpr unsigned int maxPoints = 4501;

signals:
    void CalibrationMeasurementComplete(Calibration::Measurement m);
    void dataChanged();
    void startFreqChanged(double freq);
    void stopFreqChanged(double freq);
    void centerFreqChanged(double freq);
    void spanChanged(double span);
    void sourceLevelChanged(double level);
    void pointsChanged(unsigned int points);
    void IFBandwidthChanged(double bandwidth);
    void averagingChanged(unsigned int averages);
    void CalibrationDisabled();
    void CalibrationApplied(Calibration::Type type);

public slots:
    void NewDatapoint(Protocol::Datapoint d);
    void StartImpedanceMatching();
    // Frequencies, spans and bandwidths that are not numbers are refused: the
    // controls get the values in force back and nothing is sent. Values beyond
    // the wire fields are limited to them.
    void SetStartFreq(double freq);
    void SetStopFreq(double freq);
    void SetCenterFreq(double freq);
    void SetSpan(double span);
    void SetFullSpan();
    void SpanZoomIn();
    void SpanZoomOut();
    void SetSourceLevel(double level);
    void SetPoints(unsigned int points);
    void SetIFBandwidth(double bandwidth);
    // A depth of 0 is taken as 1.
    void SetAveraging(unsigned int averages);
    void ExcitationRequired(bool port1, bool port2);
    void DisableCalibration(bool force = false);
    void ApplyCalibration(Calibration::Type type);
    void StartCalibrationMeasurement(Calibration::Measurement m);

private:
    void SettingsChanged();
    void ConstrainAndUpdateFrequencies();
    void EmitFrequencies();
    void LoadSweepSettings();
    void StoreSweepSettings();
    void UpdateStatusPanel();

    void CreateMenus();
    void CreateSweepToolbar();
    void CreateAcquisitionToolbar();
    void CreateCalibrationToolbar();
    void ConnectCalibrationControls();
    void CreateDocks();
    bool CaptureCalibrationPoint(Protocol::Datapoint d);
    void OpenCalibrationDialog(Calibration::Type type);
    void LoadDefaultCalibration();
    void AssignDefaultCalibration();
    void RemoveDefaultCalibration();
    static QString defaultCalibrationKey(const QString &serial);
    // False for points of an earlier sweep; one that shows up after the new
    // sweep seemed to start sends the path back to waiting for it.
    bool PointOfCurrentSweep(const Protocol::Datapoint &d);
    double expectedFrequency(unsigned int pointNum) const;
    void AbortCalibrationMeasurement();
    void ShowCalibrationFailure(const QString &text);
    // The ports the live traces need and, while a capture runs, those of its
    // standard; true when that changed the sweep's excitation.
    bool UpdateExcitation();
    void CaptureEnded();
    // Every sweep record goes out here, counted until the instrument answers it.
    void SendSettings(Device *device);
    void SettingsAnswered(bool ack);
    void FollowAnswers(Device *device);
    // The menu and toolbar back on the type in force after a refused apply.
    void ShowCalibrationState();
    QString MismatchedStandards(Calibration::Type type);

    Preferences &pref;
    Protocol::SweepSettings settings;
    unsigned int averages;
    TraceModel traceModel;
    TraceMarkerModel *markerModel;
    Averaging average;
    Calibration cal;
    bool calValid;
    Calibration::Measurement calMeasurement;
    bool calMeasuring;
    bool calWaitFirst;
    // The point number the capture takes next: a capture is one whole sweep.
    unsigned int calNextPoint;
    QProgressDialog calDialog;
    QMenu *calMenu;
    QMenu *toolsMenu;
    QMenu *defaultCalMenu;
    QAction *assignDefaultCal;
    QAction *removeDefaultCal;
    QAction *calDisable;
    QAction *calImport;
    QActionGroup *calMenuGroup;
    QCheckBox *cbEnableCal;
    QComboBox *cbType;
    QLabel *lStart, *lCenter, *lStop, *lSpan, *lPoints, *lBandwidth, *lCalibration, *lAverages;
    TileWidget *central;
    // A point 0 at the start in force arrived since the last sweep change.
    bool sweepStarted;
    // Ports the live traces ask for (both when always exciting both).
    bool tracePort1, tracePort2;
    // Sweep records sent to the instrument and not yet answered, acknowledged
    // or dropped out: until then its points may be of older settings.
    unsigned int settingsUnanswered;
    // The instrument the calibration's standards were measured on or the
    // calibration was loaded or applied for; empty: none known.
    QString calSerial;
    // The connection the default calibration was loaded for.
    QPointer<Device> connected;
    QString connectedSerial;
    // One failure box at a time: queued points keep arriving while it is open.
    bool failureBoxOpen;

    // The tests read the model state (sweep, calibration, traces, correction);
    // widgets, menus and actions they find by object name.
    friend class TestVNA;
};

#endif // VNA_H
