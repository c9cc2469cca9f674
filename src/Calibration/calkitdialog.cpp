/*
 * Fills a form from a working copy of a calibration kit, reads the form back into that copy and
 * hands the copy to the edited kit on Ok. updateEntries and parseEntries are the two directions
 * and must cover the same fields. Open replaces the copy and refills the form, while Save and Ok
 * read the form first. UpdateStatus disables these two while a standard set to measurement has a
 * chooser without a good status. File dialogs and message boxes run nested event loops, so code
 * that goes on using the dialog afterwards first checks that it still exists.
 */
#include "calkitdialog.h"

#include "plaintextbox.h"
#include "touchstoneimport.h"
#include "ui_calkitdialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <stdexcept>

namespace {

// General format, 6 significant digits; QString::number ignores the locale.
QString coefficientText(double value)
{
    // 1234567 is shown as 1.23457e+06 and read back by coefficientValue as 1234570: six digits are
    // what passes through the form.
    return QString::number(value, 'g', 6);
}

// Decimal point whatever the locale; a text that is not a number is 0.
double coefficientValue(const QLineEdit *field)
{
    bool ok = false;
    // " 50 " gives 50; "1,5" and an empty field both fail to convert and end as 0.
    const double value = field->text().trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

// A chooser reports -1 for a port it has no choice for; the stored port then
// stays, so that the kit never names a port that no file can have.
void takePort(int chosen, int &port)
{
    // 0 is a valid port index, so only negative values are turned away: with port 1 stored, -1
    // leaves 1 and 0 replaces it.
    if (chosen >= 0) {
        port = chosen;
    }
}

} // namespace

// The editor sits above the calibration library; whoever opens it links both.
void Calkit::edit()
{
    // The dialog has no parent to free it; WA_DeleteOnClose does that. show() returns at once, so
    // edit() ends while the kit is still being edited.
    auto dialog = new CalkitDialog(*this);
    dialog->show();
}

// The order of the steps matters: the button ids and the page connections must stand before
// updateEntries clicks the type buttons, and ownKit must be filled before the form is.
CalkitDialog::CalkitDialog(Calkit &c, QWidget *parent) : QDialog(parent), ui(new Ui::CalkitDialog), editKit(c)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    // The id is also the page index that idClicked hands to the stack, 0 for coefficients and 1
    // for measurement, so the pages in the form must keep this order.
    ui->OpenType->setId(ui->open_coefficients, 0);
    ui->OpenType->setId(ui->open_measurement, 1);
    ui->ShortType->setId(ui->short_coefficients, 0);
    ui->ShortType->setId(ui->short_measurement, 1);
    ui->LoadType->setId(ui->load_coefficients, 0);
    ui->LoadType->setId(ui->load_measurement, 1);
    ui->ThroughType->setId(ui->through_coefficients, 0);
    ui->ThroughType->setId(ui->through_measurement, 1);

    // A through joins two ports, the other standards have one; updateEntries and parseEntries use
    // index 1 for the through alone.
    ui->open_touchstone->setPorts(1);
    ui->short_touchstone->setPorts(1);
    ui->load_touchstone->setPorts(1);
    ui->through_touchstone->setPorts(2);

    // The page follows the type from the start, also for the clicks that
    // show the kit.
    connect(ui->OpenType, &QButtonGroup::idClicked, ui->open_stack, &QStackedWidget::setCurrentIndex);
    connect(ui->ShortType, &QButtonGroup::idClicked, ui->short_stack, &QStackedWidget::setCurrentIndex);
    connect(ui->LoadType, &QButtonGroup::idClicked, ui->load_stack, &QStackedWidget::setCurrentIndex);
    connect(ui->ThroughType, &QButtonGroup::idClicked, ui->through_stack, &QStackedWidget::setCurrentIndex);

    // Files changed since the kit last read them are read again on its next use.
    c.clearTouchstoneCache();
    // Copied after the clearing, so that the working copy starts from the cleared kit.
    ownKit = c;
    updateEntries();

    for (auto chooser : {ui->open_touchstone, ui->short_touchstone, ui->load_touchstone, ui->through_touchstone}) {
        connect(chooser, &TouchstoneImport::statusChanged, this, &CalkitDialog::UpdateStatus);
    }
    // A change of type changes which files count, so it is judged like a change of file.
    for (auto group : {ui->OpenType, ui->ShortType, ui->LoadType, ui->ThroughType}) {
        connect(group, &QButtonGroup::idClicked, this, &CalkitDialog::UpdateStatus);
    }
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &CalkitDialog::buttonClicked);
}

CalkitDialog::~CalkitDialog()
{
    // Frees only the generated holder of pointers; the widgets are children of the dialog and go
    // with it.
    delete ui;
}

// Writes ownKit into the form. The types are set with click() and not setChecked(), because
// idClicked is emitted for clicks only and is what turns the stack pages.
void CalkitDialog::updateEntries()
{
    ui->open_Z0->setText(coefficientText(ownKit.open_Z0));
    ui->open_delay->setText(coefficientText(ownKit.open_delay));
    ui->open_loss->setText(coefficientText(ownKit.open_loss));
    ui->open_C0->setText(coefficientText(ownKit.open_C0));
    ui->open_C1->setText(coefficientText(ownKit.open_C1));
    ui->open_C2->setText(coefficientText(ownKit.open_C2));
    ui->open_C3->setText(coefficientText(ownKit.open_C3));

    ui->short_Z0->setText(coefficientText(ownKit.short_Z0));
    ui->short_delay->setText(coefficientText(ownKit.short_delay));
    ui->short_loss->setText(coefficientText(ownKit.short_loss));
    ui->short_L0->setText(coefficientText(ownKit.short_L0));
    ui->short_L1->setText(coefficientText(ownKit.short_L1));
    ui->short_L2->setText(coefficientText(ownKit.short_L2));
    ui->short_L3->setText(coefficientText(ownKit.short_L3));

    ui->load_Z0->setText(coefficientText(ownKit.load_Z0));

    ui->through_Z0->setText(coefficientText(ownKit.through_Z0));
    ui->through_delay->setText(coefficientText(ownKit.through_delay));
    ui->through_loss->setText(coefficientText(ownKit.through_loss));

    ui->open_touchstone->setFile(QString::fromStdString(ownKit.open_file));
    ui->open_touchstone->selectPort(0, ownKit.open_Sparam);
    ui->short_touchstone->setFile(QString::fromStdString(ownKit.short_file));
    ui->short_touchstone->selectPort(0, ownKit.short_Sparam);
    ui->load_touchstone->setFile(QString::fromStdString(ownKit.load_file));
    ui->load_touchstone->selectPort(0, ownKit.load_Sparam);
    ui->through_touchstone->setFile(QString::fromStdString(ownKit.through_file));
    // Index 0 belongs to through_Sparam1 and index 1 to through_Sparam2; parseEntries relies on
    // the same pairing, and a swap in one place would exchange the ports.
    ui->through_touchstone->selectPort(0, ownKit.through_Sparam1);
    ui->through_touchstone->selectPort(1, ownKit.through_Sparam2);

    (ownKit.open_measurements ? ui->open_measurement : ui->open_coefficients)->click();
    (ownKit.short_measurements ? ui->short_measurement : ui->short_coefficients)->click();
    (ownKit.load_measurements ? ui->load_measurement : ui->load_coefficients)->click();
    (ownKit.through_measurements ? ui->through_measurement : ui->through_coefficients)->click();
}

// Reads the whole form into ownKit whichever types are chosen: a standard set to measurement keeps
// its coefficients and one set to coefficients keeps its file, so switching back later finds them.
void CalkitDialog::parseEntries()
{
    ownKit.open_measurements = ui->open_measurement->isChecked();
    ownKit.short_measurements = ui->short_measurement->isChecked();
    ownKit.load_measurements = ui->load_measurement->isChecked();
    ownKit.through_measurements = ui->through_measurement->isChecked();

    ownKit.open_Z0 = coefficientValue(ui->open_Z0);
    ownKit.open_delay = coefficientValue(ui->open_delay);
    ownKit.open_loss = coefficientValue(ui->open_loss);
    ownKit.open_C0 = coefficientValue(ui->open_C0);
    ownKit.open_C1 = coefficientValue(ui->open_C1);
    ownKit.open_C2 = coefficientValue(ui->open_C2);
    ownKit.open_C3 = coefficientValue(ui->open_C3);

    ownKit.short_Z0 = coefficientValue(ui->short_Z0);
    ownKit.short_delay = coefficientValue(ui->short_delay);
    ownKit.short_loss = coefficientValue(ui->short_loss);
    ownKit.short_L0 = coefficientValue(ui->short_L0);
    ownKit.short_L1 = coefficientValue(ui->short_L1);
    ownKit.short_L2 = coefficientValue(ui->short_L2);
    ownKit.short_L3 = coefficientValue(ui->short_L3);

    ownKit.load_Z0 = coefficientValue(ui->load_Z0);

    ownKit.through_Z0 = coefficientValue(ui->through_Z0);
    ownKit.through_delay = coefficientValue(ui->through_delay);
    ownKit.through_loss = coefficientValue(ui->through_loss);

    ownKit.open_file = ui->open_touchstone->getFilename().toStdString();
    ownKit.short_file = ui->short_touchstone->getFilename().toStdString();
    ownKit.load_file = ui->load_touchstone->getFilename().toStdString();
    ownKit.through_file = ui->through_touchstone->getFilename().toStdString();

    takePort(ui->open_touchstone->getPorts().at(0), ownKit.open_Sparam);
    takePort(ui->short_touchstone->getPorts().at(0), ownKit.short_Sparam);
    takePort(ui->load_touchstone->getPorts().at(0), ownKit.load_Sparam);
    const auto throughPorts = ui->through_touchstone->getPorts();
    takePort(throughPorts.at(0), ownKit.through_Sparam1);
    takePort(throughPorts.at(1), ownKit.through_Sparam2);
}

void CalkitDialog::UpdateStatus()
{
    // A standard blocks only when it is set to measurement and its chooser's status is false; with
    // all four set to coefficients, the choosers do not matter.
    auto blocks = [](const QRadioButton *fromFile, TouchstoneImport *chooser) {
        return fromFile->isChecked() && !chooser->getStatus();
    };
    const bool ok =
        !blocks(ui->open_measurement, ui->open_touchstone) && !blocks(ui->short_measurement, ui->short_touchstone) &&
        !blocks(ui->load_measurement, ui->load_touchstone) && !blocks(ui->through_measurement, ui->through_touchstone);
    // button() returns null for a button the box lacks, so the form must keep both Ok and Save.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ok);
    ui->buttonBox->button(QDialogButtonBox::Save)->setEnabled(ok);
}

void CalkitDialog::buttonClicked(QAbstractButton *button)
{
    switch (ui->buttonBox->standardButton(button)) {
    case QDialogButtonBox::Ok:
        // The form is read first; otherwise the kit would be assigned without what the user typed
        // since the last read.
        parseEntries();
        // editKit is a reference, so this assignment changes the caller's kit.
        editKit = ownKit;
        // With WA_DeleteOnClose this also schedules the deletion, which happens once control is
        // back in the event loop.
        accept();
        break;
    case QDialogButtonBox::Cancel:
        reject();
        break;
    case QDialogButtonBox::Open:
        openKit();
        break;
    case QDialogButtonBox::Save:
        saveKit();
        break;
    default:
        break;
    }
}

void CalkitDialog::openKit()
{
    // The dialog can be destroyed while the file dialog's event loop runs; the pointer then turns
    // null, whereas `this` would dangle.
    QPointer<CalkitDialog> self(this);
    const auto filename =
        QFileDialog::getOpenFileName(this, "Open calibration kit coefficients", "", "Calibration kit files (*.calkit)",
                                     nullptr, QFileDialog::DontUseNativeDialog);
    // An empty name means that the user cancelled.
    if (!self || filename.isEmpty()) {
        return;
    }
    try {
        ownKit = Calkit::fromFile(filename.toStdString());
    } catch (const std::exception &e) {
        // The working copy and the form stay as they were.
        warn("Unable to load calibration kit", e.what());
        return;
    }
    updateEntries();
    // The clicks in updateEntries ran this midway, with some types still those of the kit before;
    // this call judges the complete form.
    UpdateStatus();
}

void CalkitDialog::saveKit()
{
    QPointer<CalkitDialog> self(this);
    const auto filename =
        QFileDialog::getSaveFileName(this, "Save calibration kit coefficients", "", "Calibration kit files (*.calkit)",
                                     nullptr, QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    if (!self || filename.isEmpty()) {
        return;
    }
    // Asked here, so that the name is shown as it is; what is no file is
    // refused by the writer.
    if (QFileInfo(filename).isFile() &&
        (!confirmReplace(this, "Save calibration kit coefficients", filename) || !self)) {
        // The question runs an event loop too, hence the second look at self. Answering No leaves
        // before parseEntries, so ownKit is untouched.
        return;
    }
    // Updates the working copy only: Cancel after a Save still leaves the edited kit's values
    // alone.
    parseEntries();
    try {
        ownKit.toFile(filename.toStdString());
    } catch (const std::exception &e) {
        // The dialog may go while this box runs; as the last step, it leaves no member access
        // behind it.
        warn("Unable to save calibration kit", e.what());
    }
}

// The texts quote the file and its name: plain text, never markup.
void CalkitDialog::warn(const QString &title, const QString &text)
{
    plainTextBox(this, QMessageBox::Warning, title, text);
}
