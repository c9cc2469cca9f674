/*
 * Shows a Preferences record in a dialog and writes the edits back. setInitialGUIState() copies
 * the record into the widgets, and the Ok handler copies the widgets into the record and closes
 * the dialog. Restoring defaults goes the other way round: it changes the record at once, then
 * refreshes the widgets from it. The record is borrowed and has to outlive the dialog.
 */
#include "preferencesdialog.h"

#include "preferences.h"
#include "ui_preferencesdialog.h"

#include <QMessageBox>
#include <QPushButton>
#include <limits>

PreferencesDialog::PreferencesDialog(Preferences *pref, QWidget *parent)
    : QDialog(parent), ui(new Ui::PreferencesDialog), p(pref)
{
    ui->setupUi(this);

    ui->StartupSweepStart->setUnit("Hz");
    ui->StartupSweepStart->setPrefixes(" kMG");
    ui->StartupSweepStop->setUnit("Hz");
    ui->StartupSweepStop->setPrefixes(" kMG");
    ui->StartupSweepBandwidth->setUnit("Hz");
    ui->StartupSweepBandwidth->setPrefixes(" k");
    // As the sweep toolbar's fields take them.
    ui->StartupSweepStart->setRange(0, std::numeric_limits<double>::max());
    ui->StartupSweepStop->setRange(0, std::numeric_limits<double>::max());
    ui->StartupSweepBandwidth->setRange(1, double(std::numeric_limits<uint32_t>::max()));

    // Tree entries and pages are linked by text: the page whose object name equals the entry's
    // first column is shown. Renaming one without the other breaks the link, and with no match the
    // current page stays. The current item can be null, for example when the tree is cleared.
    connect(ui->treeWidget, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current) {
        if (!current) {
            return;
        }
        for (int i = 0; i < ui->pageWidget->count(); i++) {
            if (ui->pageWidget->widget(i)->objectName() == current->text(0)) {
                ui->pageWidget->setCurrentIndex(i);
                return;
            }
        }
    });
    // These two connections have to exist before setInitialGUIState() runs, because it clicks one
    // of the buttons to set the enabled state of the sweep fields.
    connect(ui->StartupSweepLastUsed, &QRadioButton::clicked, this, [this]() { setDefaultSweepEnabled(false); });
    connect(ui->StartupSweepDefault, &QRadioButton::clicked, this, [this]() { setDefaultSweepEnabled(true); });
    connect(ui->buttonBox->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this, [this]() {
        auto answer = QMessageBox::question(this, "Restore defaults?",
                                            "Do you really want to set all preferences to their default values?",
                                            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            p->setDefault();
            // setDefault() changes just the record; without this the widgets would still show the
            // old values and Ok would write them back.
            setInitialGUIState();
        }
    });
    connect(ui->buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this]() {
        p->Startup.ConnectToFirstDevice = ui->StartupAutoconnect->isChecked();
        // Two radio buttons stand for one bool: last used is true, default sweep is false. The
        // sweep fields below are copied in both cases, so disabled values are kept too.
        p->Startup.RememberSweepSettings = ui->StartupSweepLastUsed->isChecked();
        p->Startup.DefaultSweep.start = ui->StartupSweepStart->value();
        p->Startup.DefaultSweep.stop = ui->StartupSweepStop->value();
        p->Startup.DefaultSweep.bandwidth = ui->StartupSweepBandwidth->value();
        p->Startup.DefaultSweep.points = ui->StartupSweepPoints->value();
        p->Startup.DefaultSweep.excitation = ui->StartupSweepLevel->value();
        p->Acquisition.alwaysExciteBothPorts = ui->AcquisitionAlwaysExciteBoth->isChecked();
        accept();
    });

    setInitialGUIState();
}

PreferencesDialog::~PreferencesDialog()
{
    // Frees the struct of pointers; the widgets themselves are children of the dialog and go with
    // it.
    delete ui;
}

void PreferencesDialog::setInitialGUIState()
{
    ui->StartupAutoconnect->setChecked(p->Startup.ConnectToFirstDevice);
    // click() instead of setChecked(), since it emits clicked even on a button already checked,
    // and that signal enables or disables the sweep fields.
    if (p->Startup.RememberSweepSettings) {
        ui->StartupSweepLastUsed->click();
    } else {
        ui->StartupSweepDefault->click();
    }
    ui->StartupSweepStart->setValueQuiet(p->Startup.DefaultSweep.start);
    ui->StartupSweepStop->setValueQuiet(p->Startup.DefaultSweep.stop);
    ui->StartupSweepBandwidth->setValueQuiet(p->Startup.DefaultSweep.bandwidth);
    ui->StartupSweepPoints->setValue(p->Startup.DefaultSweep.points);
    ui->StartupSweepLevel->setValue(p->Startup.DefaultSweep.excitation);
    ui->AcquisitionAlwaysExciteBoth->setChecked(p->Acquisition.alwaysExciteBothPorts);
}

void PreferencesDialog::setDefaultSweepEnabled(bool enabled)
{
    // Disabling keeps the values, so switching back to the default sweep shows what was entered
    // before.
    ui->StartupSweepStart->setEnabled(enabled);
    ui->StartupSweepStop->setEnabled(enabled);
    ui->StartupSweepPoints->setEnabled(enabled);
    ui->StartupSweepLevel->setEnabled(enabled);
    ui->StartupSweepBandwidth->setEnabled(enabled);
}
