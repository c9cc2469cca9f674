#ifndef PLAINTEXTBOX_H
#define PLAINTEXTBOX_H

#include <QMessageBox>
#include <QString>

class QWidget;

// Runs a message box whose text is shown as plain text, never as markup: the
// texts quote file names, file contents and the instrument's words. The box
// is a child of `parent` (a top-level box when null) and may go with it while
// it runs; the caller re-checks its own objects afterwards. Returns the button
// clicked, NoButton when the box was closed otherwise or went.
QMessageBox::StandardButton plainTextBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A question about replacing an existing file, No by default: true only for Yes.
bool confirmReplace(QWidget *parent, const QString &title, const QString &filename);

#endif // PLAINTEXTBOX_H
