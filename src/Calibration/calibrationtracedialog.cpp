#include "calibrationtracedialog.h"

#include "measurementmodel.h"
#include "plaintextbox.h"
#include "ui_calibrationtracedialog.h"

#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <exception>

CalibrationTraceDialog::CalibrationTraceDialog(Calibration *cal, Calibration::Type type)
    : QDialog(nullptr), ui(new Ui::CalibrationTraceDialog), cal(cal), requestedType(type)
{
    ui->setupUi(this);
    // Opened without waiting by the mode, which keeps no pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    ui->bApply->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    measurements = Calibration::Measurements(type);
    if (requestedType == Calibration::Type::None) {
        ui->bApply->setHidden(true);
    }
    model = new MeasurementModel(cal, measurements);
    ui->tableView->setModel(model);
    ui->tableView->setColumnWidth(0, 100);
    ui->tableView->setColumnWidth(1, 350);
    ui->tableView->setColumnWidth(2, 320);
    ui->tableView->setColumnWidth(3, 160);
    UpdateApplyButton();
}

CalibrationTraceDialog::~CalibrationTraceDialog()
{
    // The view outlives this body; it must not keep the model's address.
    ui->tableView->setModel(nullptr);
    delete model;
    delete ui;
}

void CalibrationTraceDialog::measurementComplete(Calibration::Measurement m)
{
    model->measurementUpdated(m);
    UpdateApplyButton();
}

void CalibrationTraceDialog::on_bMeasure_clicked()
{
    Calibration::Measurement m;
    if (selectedMeasurement(m)) {
        emit triggerMeasurement(m);
    }
}

void CalibrationTraceDialog::on_bDelete_clicked()
{
    Calibration::Measurement m;
    if (!selectedMeasurement(m)) {
        return;
    }
    cal->clearMeasurement(m);
    model->measurementUpdated(m);
    UpdateApplyButton();
}

void CalibrationTraceDialog::on_bOpen_clicked()
{
    // Cancelled or failed, nothing was loaded: the correction stays as it is.
    // The file question runs an event loop that may close this dialog.
    QPointer<CalibrationTraceDialog> self(this);
    if (!cal->openFromFile("") || !self) {
        return;
    }
    // A load replaces any of the measurements, so every row may have changed.
    for (auto m : measurements) {
        model->measurementUpdated(m);
    }
    UpdateApplyButton();
    emit applyCalibration(cal->getType());
}

void CalibrationTraceDialog::on_bSave_clicked()
{
    // The file names the type being measured, built as Apply would build it,
    // so that it switches the correction on when it is loaded; the calibration
    // in force stays as it is. Nothing here is used after the questions' event
    // loops but the copy.
    if (requestedType == Calibration::Type::None || requestedType == cal->getType() ||
        !cal->calculationPossible(requestedType)) {
        cal->saveToFile("");
        return;
    }
    Calibration measured = *cal;
    try {
        measured.constructErrorTerms(requestedType);
    } catch (const std::exception &e) {
        plainTextBox(nullptr, QMessageBox::Warning, "Calibration failure", QString::fromStdString(e.what()));
    }
    measured.saveToFile("");
}

void CalibrationTraceDialog::on_bApply_clicked()
{
    QPointer<CalibrationTraceDialog> self(this);
    emit applyCalibration(requestedType);
    if (self) {
        accept();
    }
}

void CalibrationTraceDialog::UpdateApplyButton()
{
    ui->bApply->setEnabled(cal->calculationPossible(requestedType));
}

bool CalibrationTraceDialog::selectedMeasurement(Calibration::Measurement &m) const
{
    const auto index = ui->tableView->currentIndex();
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(measurements.size())) {
        return false;
    }
    m = measurements[index.row()];
    return true;
}
