/*
 * Lets the user change a trace's name, colour and data source. The constructor loads the trace's
 * present state into the widgets, updateFileStatus then keeps the parameter list and the OK button
 * in step with the chosen file, and accepting writes name and source back. The dialog holds a
 * plain reference to the trace, so traceGone guards the later accesses once the trace reports its
 * deletion.
 */
#include "traceeditdialog.h"

#include <QColorDialog>
#include <QMessageBox>
#include <QPushButton>
#include <exception>

#include "plaintextbox.h"
#include "ui_traceeditdialog.h"

TraceEditDialog::TraceEditDialog(Trace &t, QWidget *parent) : QDialog(parent), ui(new Ui::TraceEditDialog), trace(t)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    ui->name->setText(t.name());
    setColor(t.color());

    // These ids belong to the button group alone; the code below asks bFile directly whether a
    // file is the source.
    ui->GSource->setId(ui->bLive, 0);
    ui->GSource->setId(ui->bFile, 1);

    if (t.isCalibration()) {
        ui->bLive->setEnabled(false);
        ui->bFile->setEnabled(false);
        ui->CLiveType->setEnabled(false);
        ui->CLiveParam->setEnabled(false);
    }
    if (t.isTouchstone()) {
        ui->bFile->click();
        ui->touchstoneImport->setFile(t.getTouchstoneFilename());
    }

    const int type = int(t.liveType());
    // A stored value with no matching entry shows entry 0: with three entries, type 2 is kept
    // while 3 or -1 becomes 0.
    ui->CLiveType->setCurrentIndex(type >= 0 && type < ui->CLiveType->count() ? type : 0);
    const int param = int(t.liveParameter());
    ui->CLiveParam->setCurrentIndex(param >= 0 && param < ui->CLiveParam->count() ? param : 0);

    connect(ui->GSource, &QButtonGroup::idClicked, this, [this](int) { updateFileStatus(); });
    connect(ui->touchstoneImport, &TouchstoneImport::statusChanged, this, [this](bool) { updateFileStatus(); });
    connect(ui->touchstoneImport, &TouchstoneImport::filenameChanged, this, [this](QString) { updateFileStatus(); });
    // The signals were connected after the file was loaded above, so the first update has to be
    // made by hand.
    updateFileStatus();

    // The trace may go while the dialog is open (a calibration rebuilding its
    // error terms, the mode removing traces): never touch it after that.
    connect(&t, &Trace::deleted, this, &TraceEditDialog::traceDeleted);
}

TraceEditDialog::~TraceEditDialog()
{
    delete ui;
}

void TraceEditDialog::traceDeleted()
{
    // Set before the child dialogs close, because on_color_clicked resumes after that and tests
    // it.
    traceGone = true;
    // A colour dialog still open on the trace goes with it.
    for (auto child : findChildren<QDialog *>()) {
        child->reject();
    }
    close();
}

// Rebuilds the parameter list from the loaded file. OK is blocked only while a file is the chosen
// source and the import widget reports no usable one; a live source leaves it enabled.
void TraceEditDialog::updateFileStatus()
{
    ui->CParameter->clear();
    auto ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    if (ui->bFile->isChecked() && !ui->touchstoneImport->getStatus()) {
        ok->setEnabled(false);
        return;
    }
    ok->setEnabled(true);
    const unsigned int n = ui->touchstoneImport->getTouchstone().ports();
    // The entry order is the parameter index used by the trace: for two ports S11, S12, S21 and
    // S22 are 0 to 3. Both the stored index below and the one passed to fillFromTouchstone rely on
    // it.
    for (unsigned int i = 1; i <= n; i++) {
        for (unsigned int j = 1; j <= n; j++) {
            ui->CParameter->addItem("S" + QString::number(i) + QString::number(j));
        }
    }
    const unsigned int stored = traceGone ? 0 : trace.getTouchstoneParameter();
    // An index beyond the new file falls back to S11: a stored 3 fits a two-port file (3 < 4) but
    // not a one-port file (3 < 1 fails).
    ui->CParameter->setCurrentIndex(stored < n * n ? int(stored) : 0);
}

void TraceEditDialog::setColor(QColor c)
{
    auto pal = ui->color->palette();
    pal.setColor(QPalette::Button, c);
    ui->color->setPalette(pal);
    ui->color->setAutoFillBackground(true);
    ui->color->update();
    if (!traceGone) {
        trace.setColor(c);
    }
}

void TraceEditDialog::on_color_clicked()
{
    if (traceGone) {
        return;
    }
    const auto c = QColorDialog::getColor(trace.color(), this, "Select color", QColorDialog::DontUseNativeDialog);
    // The trace may have gone while the colour dialog was open.
    if (c.isValid() && !traceGone) {
        setColor(c);
    }
}

void TraceEditDialog::on_buttonBox_accepted()
{
    if (traceGone) {
        close();
        return;
    }
    // The name is applied before the file is read, so it stays changed even if the file is then
    // refused.
    trace.setName(ui->name->text());
    if (!trace.isCalibration()) {
        if (ui->bFile->isChecked()) {
            try {
                auto t = ui->touchstoneImport->getTouchstone();
                trace.fillFromTouchstone(t, unsigned(ui->CParameter->currentIndex()),
                                         ui->touchstoneImport->getFilename());
            } catch (const std::exception &e) {
                plainTextBox(this, QMessageBox::Warning, "Unable to use file", QString::fromStdString(e.what()));
                // Returning without accept() leaves the dialog open for another choice.
                return;
            }
        } else {
            // The combo box positions are cast straight to the enums, so the entries in the form
            // must keep the order of the enum values.
            trace.fromLivedata(Trace::LivedataType(ui->CLiveType->currentIndex()),
                               Trace::LiveParameter(ui->CLiveParam->currentIndex()));
        }
    }
    accept();
}
