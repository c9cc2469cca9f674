#ifndef TRACEEDITDIALOG_H
#define TRACEEDITDIALOG_H

#include <QColor>
#include <QDialog>

#include "trace.h"

namespace Ui {
class TraceEditDialog;
}

// Edits one trace: name and source (live or from a Touchstone file) apply on
// OK, the colour at once. Released once closed, however it was closed; closes
// itself when its trace is deleted meanwhile.
class TraceEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TraceEditDialog(Trace &t, QWidget *parent = nullptr);
    ~TraceEditDialog();

    // Shows the colour on the button and applies it to the trace.
    void setColor(QColor c);

private slots:
    void on_color_clicked();
    void on_buttonBox_accepted();

private:
    void updateFileStatus();
    void traceDeleted();

    Ui::TraceEditDialog *ui;
    Trace &trace;
    // Set once the trace is being destroyed: nothing may touch it any more.
    bool traceGone = false;
};

#endif // TRACEEDITDIALOG_H
