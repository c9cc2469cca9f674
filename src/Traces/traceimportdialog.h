#ifndef TRACEIMPORTDIALOG_H
#define TRACEIMPORTDIALOG_H

#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <vector>

#include "trace.h"
#include "tracemodel.h"

namespace Ui {
class TraceImportDialog;
}

// The rows of the import dialog: one offered trace each, with the check box,
// colour and name it will enter the trace model with.
class TraceParameterModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    class Parameter
    {
    public:
        bool enabled;
        QString trace;
        QString name;
        QColor color;
    };

    TraceParameterModel(std::vector<Trace *> traces, QString prefix, QObject *parent = nullptr);
    ~TraceParameterModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Adds the checked traces to the model with their colour and name and
    // deletes the others; holds no trace afterwards.
    void import(TraceModel &model);
    // Deletes every trace still held (the dialog was not confirmed).
    void discard();

private:
    std::vector<Parameter> params;
    std::vector<Trace *> traces;
};

// Lets the user pick which offered traces enter the trace model. Owns the
// offered traces from construction on; those not imported are deleted when
// the dialog is released, which happens once it has closed.
class TraceImportDialog : public QDialog
{
    Q_OBJECT
public:
    TraceImportDialog(TraceModel &model, std::vector<Trace *> traces, QString prefix = QString(),
                      QWidget *parent = nullptr);
    ~TraceImportDialog();

private slots:
    void on_buttonBox_accepted();
    void on_tableView_doubleClicked(const QModelIndex &index);

private:
    Ui::TraceImportDialog *ui;
    TraceModel &model;
    TraceParameterModel *tableModel;
};

#endif // TRACEIMPORTDIALOG_H
