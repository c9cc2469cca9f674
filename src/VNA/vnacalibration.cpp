#include "vna.h"

#include "Device/device.h"
#include "appwindow.h"
#include "calibrationtracedialog.h"
#include "plaintextbox.h"
#include "unit.h"

#include <QAction>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <map>
#include <stdexcept>

// The calibration workflow of the mode: capturing standards, applying and
// disabling the correction, the default calibration per instrument.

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

void VNA::RemoveDefaultCalibration()
{
    // Offered only while connected; the key is that instrument's.
    if (!connected) {
        return;
    }
    QSettings().remove(defaultCalibrationKey(connectedSerial));
    removeDefaultCal->setEnabled(false);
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
    // A file that fails to load (out of memory too) has told the user why and
    // left the calibration as it was; it must not switch on a correction.
    const bool loaded = cal.openFromFile(filename);
    if (loaded) {
        calSerial = connectedSerial;
    }
    if (loaded && cal.getType() != Calibration::Type::None) {
        ApplyCalibration(cal.getType());
    } else {
        DisableCalibration(true);
    }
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
    if (!window->getDevice()) {
        QMessageBox::warning(nullptr, "No instrument connected",
                             "Connect an instrument to measure \"" + Calibration::MeasurementToString(m) + "\".",
                             QMessageBox::Ok);
        return;
    }
    calMeasurement = m;
    cal.clearMeasurement(m);
    calWaitFirst = true;
    calMeasuring = true;
    calNextPoint = 0;
    calSerial = connectedSerial;
    // The standard's ports are excited for as long as the capture runs.
    UpdateExcitation();
    SettingsChanged();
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
    CaptureEnded();
}

void VNA::CaptureEnded()
{
    // Back to the ports the traces need.
    if (UpdateExcitation()) {
        SettingsChanged();
    }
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
    // A correction in force stays as it was when a new one cannot be built:
    // the calibration keeps its terms and type then.
    auto refused = [this]() {
        if (calValid) {
            ShowCalibrationState();
        } else {
            DisableCalibration(true);
        }
    };
    if (cal.calculationPossible(type)) {
        try {
            if (cal.constructErrorTerms(type)) {
                calValid = true;
                if (window->getDevice()) {
                    calSerial = connectedSerial;
                }
                average.reset();
                emit CalibrationApplied(type);
            } else {
                refused();
            }
        } catch (const std::exception &e) {
            // Settled before the box opens, as for a failed correction.
            refused();
            plainTextBox(nullptr, QMessageBox::Critical, "Calibration failure", QString::fromStdString(e.what()));
        }
    } else {
        const QString mismatch = MismatchedStandards(type);
        if (mismatch.isEmpty()) {
            QMessageBox::information(nullptr, "Missing calibration traces",
                                     "Not all calibration traces for this type of calibration have been measured. The "
                                     "calibration can be enabled after the missing traces have been acquired.",
                                     QMessageBox::Ok);
        } else {
            plainTextBox(nullptr, QMessageBox::Information, "Calibration traces do not match", mismatch);
        }
        refused();
        OpenCalibrationDialog(type);
    }
    UpdateStatusPanel();
}

QString VNA::MismatchedStandards(Calibration::Type type)
{
    // The standards the type needs; the isolation is used only when it matches.
    std::vector<Calibration::Measurement> required;
    for (auto m : Calibration::Measurements(type)) {
        if (m != Calibration::Measurement::Isolation) {
            required.push_back(m);
        }
    }
    auto sweepOf = [this](Calibration::Measurement m) {
        const auto info = cal.getMeasurementInfo(m);
        return QString("%1 points from %2 to %3")
            .arg(info.points)
            .arg(Unit::ToString(info.fmin, "Hz", " kMG", 6), Unit::ToString(info.fmax, "Hz", " kMG", 6));
    };
    // The sweep most of the measured standards share is the reference.
    std::map<QString, int> count;
    QString reference;
    for (auto m : required) {
        if (cal.getMeasurementInfo(m).points > 0 && ++count[sweepOf(m)] > count[reference]) {
            reference = sweepOf(m);
        }
    }
    QStringList differing, missing;
    for (auto m : required) {
        const QString name = "\"" + Calibration::MeasurementToString(m) + "\"";
        if (cal.getMeasurementInfo(m).points == 0) {
            missing << name;
        } else if (sweepOf(m) != reference) {
            differing << name + " (" + sweepOf(m) + ")";
        }
    }
    if (differing.isEmpty()) {
        return QString();
    }
    QString text = "These calibration traces were measured with another sweep than the others (" + reference +
                   "): " + differing.join(", ") + ". Measure them again with the same sweep.";
    if (!missing.isEmpty()) {
        text += " Not measured yet: " + missing.join(", ") + ".";
    }
    return text;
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
