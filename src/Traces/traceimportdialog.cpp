/*
 * Shows offered traces in an editable table and passes the checked ones to a trace model. The
 * table model keeps the trace pointers and, in the same order, the settings the user edits; the
 * traces themselves stay untouched until import applies those settings. Confirming the dialog
 * empties the pointer list through import, and the dialog's destructor calls discard for whatever
 * is left, so each trace is either handed over or deleted once.
 */
#include "traceimportdialog.h"

#include <QColorDialog>
#include <QPointer>

#include "ui_traceimportdialog.h"

TraceImportDialog::TraceImportDialog(TraceModel &model, std::vector<Trace *> traces, QString prefix, QWidget *parent)
    : QDialog(parent), ui(new Ui::TraceImportDialog), model(model),
      tableModel(new TraceParameterModel(traces, prefix, nullptr))
{
    // Released once closed, however it was closed; the destructor deletes
    // the traces not handed to the model.
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    ui->tableView->setModel(tableModel);
}

TraceImportDialog::~TraceImportDialog()
{
    // This frees the form's struct of pointers, not the widgets; the table view is a child widget
    // and goes later, in the base class destructor.
    delete ui;
    // The table model's own destructor does not delete traces, so this must come before it. After
    // an import the list is empty and nothing happens.
    tableModel->discard();
    delete tableModel;
}

void TraceImportDialog::on_buttonBox_accepted()
{
    tableModel->import(model);
}

void TraceImportDialog::on_tableView_doubleClicked(const QModelIndex &index)
{
    // Column 2 is the colour, and its cell is enabled only while the row is checked.
    if (index.column() != 2 || !(tableModel->flags(index) & Qt::ItemIsEnabled)) {
        return;
    }
    const auto current = tableModel->data(index, Qt::EditRole).value<QColor>();
    QPointer<TraceImportDialog> self(this);
    const auto c = QColorDialog::getColor(current, this, "Select color", QColorDialog::DontUseNativeDialog);
    // The table model goes with the dialog.
    if (self && c.isValid()) {
        tableModel->setData(index, c, Qt::EditRole);
    }
}

// params[i] describes traces[i]; import relies on both lists having the same length and order. The
// prefix goes into the editable name only, while the first column keeps the trace's own name.
TraceParameterModel::TraceParameterModel(std::vector<Trace *> traces, QString prefix, QObject *parent)
    : QAbstractTableModel(parent), traces(traces)
{
    int k = 0;
    for (auto t : traces) {
        // Hues advance by 30 degrees and repeat after 12 rows: row 1 has hue 30, and row 13 gives
        // 390 % 360 = 30 again.
        params.push_back({true, t->name(), prefix + t->name(), QColor::fromHsl((k * 30) % 360, 250, 128, 255)});
        k++;
    }
}

TraceParameterModel::~TraceParameterModel() = default;

int TraceParameterModel::rowCount(const QModelIndex &) const
{
    return int(params.size());
}

int TraceParameterModel::columnCount(const QModelIndex &) const
{
    return 4;
}

QVariant TraceParameterModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= params.size()) {
        return QVariant();
    }
    const auto &p = params[size_t(index.row())];
    switch (index.column()) {
    case 0:
        if (role == Qt::DisplayRole) {
            return p.trace;
        }
        break;
    case 1:
        if (role == Qt::CheckStateRole) {
            return p.enabled ? Qt::Checked : Qt::Unchecked;
        }
        break;
    case 2:
        if (role == Qt::BackgroundRole || role == Qt::EditRole) {
            // Grey is only what an unchecked row shows. p.color is kept, so checking the row again
            // brings its colour back.
            return p.enabled ? p.color : QColor(Qt::gray);
        }
        break;
    case 3:
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return p.name;
        }
        break;
    default:
        break;
    }
    return QVariant();
}

// Three cells accept changes: the check state in column 1, the colour in column 2 and the name in
// column 3. Anything else returns false and emits nothing.
bool TraceParameterModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (index.row() < 0 || size_t(index.row()) >= params.size()) {
        return false;
    }
    auto &p = params[size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == 1) {
        // Only a full check counts; a partly checked state would leave the row disabled.
        p.enabled = value.toInt() == Qt::Checked;
        // The colour and name cells look different with the check box.
        emit dataChanged(this->index(index.row(), 1), this->index(index.row(), 3));
        return true;
    }
    if (role == Qt::EditRole && index.column() == 2) {
        p.color = value.value<QColor>();
        emit dataChanged(index, index, {Qt::BackgroundRole, Qt::EditRole});
        return true;
    }
    if (role == Qt::EditRole && index.column() == 3) {
        p.name = value.toString();
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        return true;
    }
    return false;
}

QVariant TraceParameterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QVariant();
    }
    switch (section) {
    case 0:
        return "Parameter";
    case 1:
        return "Import";
    case 2:
        return "Color";
    case 3:
        return "Tracename";
    default:
        return QVariant();
    }
}

Qt::ItemFlags TraceParameterModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= params.size()) {
        return Qt::NoItemFlags;
    }
    const bool enabled = params[size_t(index.row())].enabled;
    switch (index.column()) {
    case 0:
        return Qt::ItemIsEnabled;
    case 1:
        return Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    case 2:
        // Without the enabled flag, on_tableView_doubleClicked ignores the cell, so an unchecked
        // row opens no colour dialog.
        return enabled ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    case 3:
        return enabled ? Qt::ItemIsEditable | Qt::ItemIsEnabled : Qt::ItemIsEditable;
    default:
        return Qt::NoItemFlags;
    }
}

void TraceParameterModel::import(TraceModel &model)
{
    // Taken out of the list first, so a trace never has two owners.
    auto offered = std::move(traces);
    // A moved-from vector has no guaranteed content; clearing it ensures that a later discard
    // finds nothing to delete.
    traces.clear();
    for (size_t i = 0; i < offered.size(); i++) {
        auto t = offered[i];
        if (params[i].enabled) {
            // Colour and name are set before the trace is added, so the model receives it with its
            // final settings.
            t->setColor(params[i].color);
            t->setName(params[i].name);
            model.addTrace(t);
        } else {
            delete t;
        }
    }
}

// Clearing the list afterwards makes a second call harmless.
void TraceParameterModel::discard()
{
    for (auto t : traces) {
        delete t;
    }
    traces.clear();
}
