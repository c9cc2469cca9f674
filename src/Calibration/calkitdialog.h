#ifndef CALKITDIALOG_H
#define CALKITDIALOG_H

#include "calkit.h"

#include <QDialog>

namespace Ui {
class CalkitDialog;
}

class QAbstractButton;

// Edits a copy of a calibration kit and writes it back into the edited kit
// only on OK; Open and Save load and store the copy as a ".calkit" file.
// Application-modal, released once closed. The edited kit must outlive it.
class CalkitDialog : public QDialog
{
    Q_OBJECT

public:
    CalkitDialog(Calkit &c, QWidget *parent = nullptr);
    ~CalkitDialog();

private:
    void updateEntries();
    void parseEntries();
    void UpdateStatus();
    void buttonClicked(QAbstractButton *button);
    void openKit();
    void saveKit();
    void warn(const QString &title, const QString &text);

    Ui::CalkitDialog *ui;
    Calkit ownKit;
    Calkit &editKit;
};

#endif // CALKITDIALOG_H
