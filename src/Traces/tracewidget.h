#ifndef TRACEWIDGET_H
#define TRACEWIDGET_H

#include <QModelIndex>
#include <QWidget>

#include "tracemodel.h"

namespace Ui {
class TraceWidget;
}

// The "Traces" panel: the table of the model's traces (visibility, pause,
// name) with Add, Delete, Import, Export and Edit buttons. Holds no trace
// itself; every change goes through the model, which owns the traces.
class TraceWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TraceWidget(TraceModel &model, QWidget *parent = nullptr);
    ~TraceWidget();

    // The Import button's work once a file is chosen: offers one trace per
    // S-parameter of the file in the import dialog; a file that cannot be
    // read is reported and creates nothing.
    void importFile(const QString &filename);

protected:
    // Escape clears the selection, Delete removes the current trace.
    bool eventFilter(QObject *obj, QEvent *event) override;

private slots:
    void on_add_clicked();
    void on_remove_clicked();
    void on_edit_clicked();
    void on_view_clicked(const QModelIndex &index);
    void on_view_doubleClicked(const QModelIndex &index);
    void on_bImport_clicked();
    void on_bExport_clicked();

private:
    void openEditDialog(int row);

    Ui::TraceWidget *ui;
    TraceModel &model;
    int createCount;
};

#endif // TRACEWIDGET_H
