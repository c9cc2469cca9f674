#ifndef MARKERWIDGET_H
#define MARKERWIDGET_H

#include <QTimer>
#include <QWidget>

#include "tracemarkermodel.h"

namespace Ui {
class MarkerWidget;
}

// The "Marker" panel: the marker table with Add and Delete buttons.
class MarkerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MarkerWidget(TraceMarkerModel &model, QWidget *parent = nullptr);
    ~MarkerWidget();

private slots:
    void on_bDelete_clicked();
    void on_bAdd_clicked();
    // Reopens every row's trace combo box so each lists the current traces.
    void updatePersistentEditors(Trace *dummy = nullptr);

private:
    // Every column as wide as its widest cell: the leading ones by their
    // width, the last (stretched) one by the table's minimum width. Values
    // that change only widen them, so that live data does not make the table
    // jump; a row added or removed fits them anew.
    void fitColumns(bool anew);

    Ui::MarkerWidget *ui;
    TraceMarkerModel &model;
    // Live values change many times a second: one fit per pass of the event loop.
    QTimer widenLater;
};

#endif // MARKERWIDGET_H
