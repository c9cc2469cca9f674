#ifndef IMPEDANCEMATCHDIALOG_H
#define IMPEDANCEMATCHDIALOG_H

#include <QDialog>

#include "matchingnetwork.h"

class QLabel;
class SIUnitEdit;
class TraceMarker;
class TraceMarkerModel;

namespace Ui {
class ImpedanceMatchDialog;
}

// Designs a lossless L-network (one series and one shunt part) that matches a
// load, typed in or taken from a marker on a reflection trace, to 50 ohm at one
// frequency, with the parts optionally rounded to an E-series. Recomputes on
// every input change; sends nothing and stores nothing. Application-modal by
// its form; the caller shows it without waiting and it deletes itself when closed.
class ImpedanceMatchDialog : public QDialog
{
    Q_OBJECT

public:
    // Offers every marker of the model that sits on a reflection trace; `marker`
    // (if among them) becomes the current source at once.
    explicit ImpedanceMatchDialog(TraceMarkerModel &model, TraceMarker *marker = nullptr, QWidget *parent = nullptr);
    ~ImpedanceMatchDialog() override;

    // Reference impedance in ohm.
    static constexpr double Z0 = MatchingNetwork::Z0;

private slots:
    void on_cSource_currentIndexChanged(int index);
    void calculateMatch();

private:
    void showParts(const MatchingNetwork &network);
    void showPart(QLabel *label, SIUnitEdit *field, const QString &text, const MatchingNetwork::Part &part);
    void showPicture(const MatchingNetwork &network);
    void showSentence(const QString &text);
    void setResultsNaN();
    void showNoMatch();

    Ui::ImpedanceMatchDialog *ui;
};

#endif // IMPEDANCEMATCHDIALOG_H
