/*
 * Shows the marker model in a table, with a persistent trace chooser open in each row and the
 * columns kept wide enough for their contents. Added or removed traces rebuild the choosers, since
 * their lists would be out of date. Row changes refit the columns at once, while changed values go
 * through the zero-interval timer widenLater, which merges a burst of them into one fit.
 */
#include "markerwidget.h"

#include "tracechooserdelegate.h"
#include "ui_markerwidget.h"

#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>
#include <utility>

MarkerWidget::MarkerWidget(TraceMarkerModel &model, QWidget *parent)
    : QWidget(parent), ui(new Ui::MarkerWidget), model(model)
{
    ui->setupUi(this);
    ui->tableView->setModel(&model);
    // The view does not take ownership of a delegate, so the widget is its parent.
    ui->tableView->setItemDelegateForColumn(TraceMarkerModel::ColIndexTrace, new TraceChooserDelegate(this));
    // Without the desktop theme's icon a button would be blank.
    for (auto [button, text] : {std::pair{ui->bAdd, "+"}, {ui->bDelete, "-"}}) {
        if (button->icon().pixmap(button->iconSize()).isNull()) {
            button->setText(text);
        }
    }
    connect(&model.getModel(), &TraceModel::traceAdded, this, &MarkerWidget::updatePersistentEditors);
    connect(&model.getModel(), &TraceModel::traceRemoved, this, &MarkerWidget::updatePersistentEditors);

    widenLater.setSingleShot(true);
    widenLater.setInterval(0);
    connect(&widenLater, &QTimer::timeout, this, [this]() { fitColumns(false); });
    connect(&model, &QAbstractItemModel::dataChanged, &widenLater, qOverload<>(&QTimer::start));
    connect(&model, &QAbstractItemModel::rowsInserted, this, [this]() { fitColumns(true); });
    connect(&model, &QAbstractItemModel::rowsRemoved, this, [this]() { fitColumns(true); });
    fitColumns(true);
}

void MarkerWidget::fitColumns(bool anew)
{
    // The table view hides the hint that every item view offers.
    QAbstractItemView *view = ui->tableView;
    auto header = ui->tableView->horizontalHeader();
    const int last = model.columnCount() - 1;
    int total = 0;
    for (int column = 0; column <= last; column++) {
        int width = std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
        // The last column is left out because its section is stretched to the spare room, not to
        // its content. For the others, a hint of 50 leaves a width of 60 alone unless fitting
        // anew.
        if (!anew && column < last) {
            width = std::max(width, header->sectionSize(column));
        }
        if (column < last) {
            header->resizeSection(column, width);
        }
        total += width;
    }
    // Room for the scroll bar is reserved even while it is hidden, so its appearance does not cut
    // into the columns.
    total += 2 * ui->tableView->frameWidth() + view->verticalScrollBar()->sizeHint().width();
    view->setMinimumWidth(anew ? total : std::max(total, view->minimumWidth()));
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
        // Opening does nothing for an index that already has an editor, so the old one is closed
        // first.
        ui->tableView->closePersistentEditor(index);
        ui->tableView->openPersistentEditor(index);
    }
    fitColumns(true);
}
