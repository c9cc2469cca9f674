#include "markerwidget.h"

#include "tracechooserdelegate.h"
#include "ui_markerwidget.h"

MarkerWidget::MarkerWidget(TraceMarkerModel &model, QWidget *parent)
    : QWidget(parent), ui(new Ui::MarkerWidget), model(model)
{
    ui->setupUi(this);
    ui->tableView->setModel(&model);
    ui->tableView->setItemDelegateForColumn(TraceMarkerModel::ColIndexTrace, new TraceChooserDelegate(this));
    connect(&model.getModel(), &TraceModel::traceAdded, this, &MarkerWidget::updatePersistentEditors);
    connect(&model.getModel(), &TraceModel::traceRemoved, this, &MarkerWidget::updatePersistentEditors);
}

MarkerWidget::~MarkerWidget()
{
    delete ui;
}

void MarkerWidget::on_bDelete_clicked()
{
    // Without a current index the row is -1, beyond every row: nothing happens.
    model.removeMarker(unsigned(ui->tableView->currentIndex().row()), true);
}

void MarkerWidget::on_bAdd_clicked()
{
    if (model.getModel().rowCount() == 0) {
        return;
    }
    model.addMarker(model.createDefaultMarker());
    updatePersistentEditors(nullptr);
}

void MarkerWidget::updatePersistentEditors(Trace *)
{
    for (int row = 0; row < model.rowCount(); row++) {
        const auto index = model.index(row, TraceMarkerModel::ColIndexTrace);
        ui->tableView->closePersistentEditor(index);
        ui->tableView->openPersistentEditor(index);
    }
}
