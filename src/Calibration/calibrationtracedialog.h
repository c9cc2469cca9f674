#ifndef CALIBRATIONTRACEDIALOG_H
#define CALIBRATIONTRACEDIALOG_H

#include "calibration.h"

#include <QDialog>
#include <vector>

namespace Ui {
class CalibrationTraceDialog;
}

class MeasurementModel;

// Lists the measurements of one calibration type and lets the user measure,
// delete, open, save and apply them. Measuring and applying are asked of the
// network-analyser mode through the two signals; the mode reports each
// finished standard back through measurementComplete. Top-level, released
// once closed; the calibration it works on must outlive it.
class CalibrationTraceDialog : public QDialog
{
    Q_OBJECT

public:
    CalibrationTraceDialog(Calibration *cal, Calibration::Type type);
    ~CalibrationTraceDialog();

public slots:
    void measurementComplete(Calibration::Measurement m);

signals:
    void triggerMeasurement(Calibration::Measurement m);
    void applyCalibration(Calibration::Type type);

private slots:
    void on_bMeasure_clicked();
    void on_bDelete_clicked();
    void on_bOpen_clicked();
    void on_bSave_clicked();
    void on_bApply_clicked();

private:
    void UpdateApplyButton();
    // The measurement of the table's current row; false without one.
    bool selectedMeasurement(Calibration::Measurement &m) const;

    Ui::CalibrationTraceDialog *ui;
    Calibration *cal;
    Calibration::Type requestedType;
    std::vector<Calibration::Measurement> measurements;
    MeasurementModel *model;
};

#endif // CALIBRATIONTRACEDIALOG_H
