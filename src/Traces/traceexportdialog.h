#ifndef TRACEEXPORTDIALOG_H
#define TRACEEXPORTDIALOG_H

#include <QComboBox>
#include <QDialog>
#include <vector>

#include "touchstone.h"
#include "tracemodel.h"

namespace Ui {
class TraceExportDialog;
}

// Writes chosen traces into one Touchstone file: one chooser per S-matrix
// position (reflection traces on the diagonal, transmission traces off it).
// The first chosen trace fixes point count and frequency range. Not modal;
// released once closed. Traces deleted meanwhile leave the choosers.
class TraceExportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TraceExportDialog(TraceModel &model, QWidget *parent = nullptr);
    ~TraceExportDialog();

    // False for a port count outside 1 to 4.
    bool setPortNum(int ports);
    // Proposes t for S(portTo+1)(portFrom+1), ports from 0; null selects
    // "None". False when the position does not exist or does not offer t.
    bool setTrace(int portFrom, int portTo, Trace *t);
    // The data set Save writes. Throws std::runtime_error when a chosen trace
    // no longer holds the points and range the read-outs show or the kind of
    // its position, or the chosen traces do not share their frequencies.
    Touchstone collectTouchstone();

private slots:
    void on_sbPorts_valueChanged(int ports);
    void on_buttonBox_accepted();
    void selectionChanged(QComboBox *w);

private:
    // The name the writer gives a file chosen as `chosen`: its extension
    // replaced by that of the port count (meas.txt and meas become meas.s2p).
    static QString exportFileName(QString chosen, int ports);
    void clearRange();
    // Null where the chooser shows "None".
    Trace *chosenTrace(unsigned int row, unsigned int column) const;
    void checkChosenTraces();
    bool confirmOverwrite(const QString &filename);
    void traceDeleted(Trace *t);

    Ui::TraceExportDialog *ui;
    TraceModel &model;
    std::vector<std::vector<QComboBox *>> cTraces;
    unsigned int points;
    double lowerFreq;
    double upperFreq;
    bool freqsSet;
};

#endif // TRACEEXPORTDIALOG_H
