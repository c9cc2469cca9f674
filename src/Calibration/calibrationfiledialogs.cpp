// The questions and message boxes of the calibration's file and error-term
// operations. Declared with Calibration, defined here above the library, so
// that the library reports and this layer shows.

#include "calibration.h"

#include <QFileDialog>
#include <QMessageBox>
#include <exception>

namespace {

void show(const Calibration::Notices &notices)
{
    for (const auto &n : notices) {
        if (n.level == Calibration::Notice::Level::Critical) {
            QMessageBox::critical(nullptr, n.title, n.text, QMessageBox::Ok);
        } else {
            QMessageBox::warning(nullptr, n.title, n.text, QMessageBox::Ok);
        }
    }
}

QString chooseFile(bool save)
{
    const QString filter = "Calibration files (*.cal)";
    return save ? QFileDialog::getSaveFileName(nullptr, "Save calibration data", "", filter, nullptr,
                                               QFileDialog::DontUseNativeDialog)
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
    }
    try {
        writeFiles(filename);
    } catch (const std::exception &e) {
        QMessageBox::warning(nullptr, "Unable to save calibration", QString::fromStdString(e.what()), QMessageBox::Ok);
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
        QMessageBox::warning(nullptr, "File parsing error", QString::fromStdString(e.what()), QMessageBox::Ok);
        return false;
    }
    show(notices);
    return true;
}
