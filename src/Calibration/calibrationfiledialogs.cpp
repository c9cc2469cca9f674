// The questions and message boxes of the calibration's file and error-term
// operations. Declared with Calibration, defined here above the library, so
// that the library reports and this layer shows.

#include "calibration.h"

#include "plaintextbox.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <exception>

namespace {

void show(const Calibration::Notices &notices)
{
    for (const auto &n : notices) {
        // Notices quote file names and file text.
        plainTextBox(nullptr,
                     n.level == Calibration::Notice::Level::Critical ? QMessageBox::Critical : QMessageBox::Warning,
                     n.title, n.text);
    }
}

QString chooseFile(bool save)
{
    const QString filter = "Calibration files (*.cal)";
    // Saving asks about the files it will write, not about the name typed.
    return save ? QFileDialog::getSaveFileName(nullptr, "Save calibration data", "", filter, nullptr,
                                               QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite)
                : QFileDialog::getOpenFileName(nullptr, "Load calibration data", "", filter, nullptr,
                                               QFileDialog::DontUseNativeDialog);
}

} // namespace

bool Calibration::constructErrorTerms(Calibration::Type type)
{
    Notices notices;
    const bool built = buildErrorTerms(type, notices);
    show(notices);
    return built;
}

bool Calibration::saveToFile(QString filename)
{
    if (filename.isEmpty()) {
        filename = chooseFile(true);
        if (filename.isEmpty()) {
            return false;
        }
        // Any name becomes base.cal and base.calkit: each one that exists is
        // asked about, and a No writes neither.
        for (const QString &written : fileNames(filename)) {
            if (QFileInfo(written).isFile() && !confirmReplace(nullptr, "Save calibration data", written)) {
                return false;
            }
        }
    }
    try {
        writeFiles(filename);
    } catch (const std::exception &e) {
        plainTextBox(nullptr, QMessageBox::Warning, "Unable to save calibration", QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

bool Calibration::openFromFile(QString filename)
{
    if (filename.isEmpty()) {
        filename = chooseFile(false);
        if (filename.isEmpty()) {
            return false;
        }
    }
    Notices notices;
    try {
        readFiles(filename, notices);
    } catch (const std::exception &e) {
        // Out of memory too: the load fails with its reason, the program goes on.
        show(notices);
        plainTextBox(nullptr, QMessageBox::Warning, "File parsing error", QString::fromStdString(e.what()));
        return false;
    }
    show(notices);
    return true;
}
