/*
 * Reads the file named in the line edit and lets the user map its ports to the one or two ports
 * the embedding code needs. Browsing and setFile() both lead to evaluateFile(), which refreshes
 * the buttons, the summary and the status and then signals. A choice in one button group blocks
 * the same port in the other. The loaded set stays complete in touchstone; the reduction is done
 * on a copy when it is asked for.
 */
#include "touchstoneimport.h"

#include <QFileDialog>
#include <algorithm>
#include <exception>

#include "ui_touchstoneimport.h"

TouchstoneImport::TouchstoneImport(QWidget *parent, int ports)
    : QWidget(parent), ui(new Ui::TouchstoneImport), required_ports(ports), touchstone(unsigned(std::max(ports, 0))),
      status(false)
{
    ui->setupUi(this);
    const QList<QAbstractButton *> port1 = {ui->port1_1, ui->port1_2, ui->port1_3, ui->port1_4};
    const QList<QAbstractButton *> port2 = {ui->port2_1, ui->port2_2, ui->port2_3, ui->port2_4};
    for (int i = 0; i < 4; i++) {
        // Ids 0 to 3 equal the 0-based file ports, so checkedId() can be passed on as a port
        // number.
        ui->port1Group->setId(port1[i], i);
        ui->port2Group->setId(port2[i], i);
    }
    // After the by-name connection to on_browse_clicked: the line's text is
    // evaluated whether or not the dialog picked a file.
    connect(ui->browse, &QPushButton::clicked, this, &TouchstoneImport::evaluateFile);
    // idClicked reports clicks, not setChecked(), so the correction made in the other group does
    // not come back as a further correction.
    connect(ui->port1Group, &QButtonGroup::idClicked, this,
            [this](int id) { preventCollisionWithGroup(ui->port2Group, id); });
    connect(ui->port2Group, &QButtonGroup::idClicked, this,
            [this](int id) { preventCollisionWithGroup(ui->port1Group, id); });
    setPorts(ports);
}

TouchstoneImport::~TouchstoneImport()
{
    delete ui;
}

Touchstone TouchstoneImport::getTouchstone()
{
    // Works on a copy, so a later change of ports can reduce the whole set again. With no button
    // checked, checkedId() is -1, which the cast turns into a number beyond any real port. A
    // requirement other than 1 or 2 hands out the complete set.
    Touchstone t = touchstone;
    if (required_ports == 1) {
        t.reduceTo1Port(unsigned(ui->port1Group->checkedId()));
    } else if (required_ports == 2) {
        t.reduceTo2Port(unsigned(ui->port1Group->checkedId()), unsigned(ui->port2Group->checkedId()));
    }
    return t;
}

void TouchstoneImport::setPorts(int ports)
{
    // Call this before setFile(): the count is compared with the file's ports only while a file is
    // evaluated.
    required_ports = ports;
    ui->port1Widget->setVisible(ports > 0);
    ui->port2Widget->setVisible(ports > 1);
}

QString TouchstoneImport::getFilename()
{
    return ui->file->text();
}

void TouchstoneImport::selectPort(int destination, int source)
{
    // A stored choice may name any number: only the offered ports count.
    if (source < 0 || source > 3) {
        return;
    }
    switch (destination) {
    case 0:
        ui->port1Group->button(source)->setChecked(true);
        preventCollisionWithGroup(ui->port2Group, source);
        break;
    case 1:
        ui->port2Group->button(source)->setChecked(true);
        preventCollisionWithGroup(ui->port1Group, source);
        break;
    default:
        break;
    }
}

std::vector<int> TouchstoneImport::getPorts()
{
    std::vector<int> ports;
    if (required_ports > 0) {
        ports.push_back(ui->port1Group->checkedId());
    }
    if (required_ports > 1) {
        ports.push_back(ui->port2Group->checkedId());
    }
    return ports;
}

void TouchstoneImport::setFile(QString filename)
{
    ui->file->setText(filename);
    evaluateFile();
}

void TouchstoneImport::on_browse_clicked()
{
    auto filename =
        QFileDialog::getOpenFileName(nullptr, "Open measurement file", "", "Touchstone files (*.s1p *.s2p *.s3p *.s4p)",
                                     nullptr, QFileDialog::DontUseNativeDialog);
    if (!filename.isEmpty()) {
        ui->file->setText(filename);
        evaluateFile();
    }
}

void TouchstoneImport::evaluateFile()
{
    const bool twoGroups = required_ports != 1;
    auto clearFileInfo = [this, twoGroups]() {
        for (int i = 0; i < 4; i++) {
            ui->port1Group->button(i)->setEnabled(false);
            if (twoGroups) {
                ui->port2Group->button(i)->setEnabled(false);
            }
        }
        ui->points->clear();
        ui->lowerFreq->clear();
        ui->upperFreq->clear();
    };
    clearFileInfo();
    ui->status->clear();

    bool newStatus = false;
    try {
        // If reading throws, the assignment does not happen and the earlier set stays in
        // touchstone, so status is what tells whether the named file was accepted.
        touchstone = Touchstone::fromFile(ui->file->text().toStdString());
        // The requirement is tested for being positive first, because a negative one would become
        // a huge number in the cast.
        if (required_ports > 0 && touchstone.ports() < unsigned(required_ports)) {
            throw std::runtime_error("Not enough ports in file");
        }
        for (int i = 0; i < 4; i++) {
            const bool available = touchstone.ports() > unsigned(i);
            ui->port1Group->button(i)->setEnabled(available);
            if (twoGroups) {
                ui->port2Group->button(i)->setEnabled(available);
            }
        }
        ui->points->setText(QString::number(touchstone.points()));
        ui->lowerFreq->setText(QString::number(touchstone.minFreq()));
        ui->upperFreq->setText(QString::number(touchstone.maxFreq()));
        auto checked = ui->port1Group->checkedButton();
        if (!checked || !checked->isEnabled()) {
            ui->port1_1->setChecked(true);
        }
        if (twoGroups) {
            preventCollisionWithGroup(ui->port2Group, ui->port1Group->checkedId());
        }
        newStatus = true;
    } catch (const std::exception &e) {
        ui->status->setText(e.what());
        clearFileInfo();
    }
    // statusChanged goes out only on a real change, while filenameChanged follows each evaluation,
    // failed ones included.
    if (newStatus != status) {
        status = newStatus;
        emit statusChanged(status);
    }
    emit filenameChanged(ui->file->text());
}

void TouchstoneImport::uncheckAll(QButtonGroup *group)
{
    // An exclusive group cannot uncheck its checked button directly.
    group->setExclusive(false);
    for (auto b : group->buttons()) {
        b->setChecked(false);
    }
    group->setExclusive(true);
}

// Makes group give up port id, which the other group has just taken. It first re-enables the ports
// the file has, undoing the block left by an earlier choice, and then blocks id. In a 2-port file,
// taking id 1 while group has 1 checked unchecks it, and the search settles on 0.
void TouchstoneImport::preventCollisionWithGroup(QButtonGroup *group, int id)
{
    for (int i = 0; i < 4; i++) {
        if (touchstone.ports() > unsigned(i)) {
            group->button(i)->setEnabled(true);
        }
    }
    if (auto b = group->button(id)) {
        b->setEnabled(false);
        if (b->isChecked()) {
            uncheckAll(group);
        }
    }
    if (!group->checkedButton() || group->checkedId() == id) {
        for (int i = 0; i < 4; i++) {
            if (i != id && group->button(i)->isEnabled()) {
                group->button(i)->setChecked(true);
                break;
            }
        }
    }
}
