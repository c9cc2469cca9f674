#ifndef BODEPLOTAXISDIALOG_H
#define BODEPLOTAXISDIALOG_H

#include <QDialog>
#include <QPointer>

class TraceBodePlot;

namespace Ui {
class BodeplotAxisDialog;
}

// Edits the two Y axes and the X axis of one Bode plot; OK applies all three.
// Disposes of itself once closed.
class BodeplotAxisDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BodeplotAxisDialog(TraceBodePlot *plot);
    ~BodeplotAxisDialog() override;

private slots:
    void on_buttonBox_accepted();

private:
    Ui::BodeplotAxisDialog *ui;
    QPointer<TraceBodePlot> plot;
};

#endif // BODEPLOTAXISDIALOG_H
