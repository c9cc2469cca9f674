/*
 * Runs a modal message box that survives the deletion of its parent, and builds the replace
 * question on top of it.
 */
#include "plaintextbox.h"

#include <QFileInfo>
#include <QPointer>

QMessageBox::StandardButton plainTextBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    // On the heap: a parent deleted while the box runs takes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(icon, title, text, buttons, parent);
    // The default format guesses, and would render text that looks like HTML.
    box->setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton) {
        box->setDefaultButton(defaultButton);
    }
    const int result = box->exec();
    // Null here means the parent took the box along, so there is nothing left to delete or to ask.
    if (!box) {
        return QMessageBox::NoButton;
    }
    delete box;
    return QMessageBox::StandardButton(result);
}

bool confirmReplace(QWidget *parent, const QString &title, const QString &filename)
{
    // Closing the box counts as No, since only Yes compares equal.
    return plainTextBox(parent, QMessageBox::Question, title,
                        QFileInfo(filename).fileName() + " already exists.\nDo you want to replace it?",
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}
