#ifndef MARKERWIDGET_H
#define MARKERWIDGET_H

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
    Ui::MarkerWidget *ui;
    TraceMarkerModel &model;
};

#endif // MARKERWIDGET_H
