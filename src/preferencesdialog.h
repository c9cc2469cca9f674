#ifndef PREFERENCESDIALOG_H
#define PREFERENCESDIALOG_H

#include <QDialog>

class Preferences;

namespace Ui {
class PreferencesDialog;
}

// Edits a Preferences record in memory; the main window stores it on close.
class PreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    PreferencesDialog(Preferences *pref, QWidget *parent = nullptr);
    ~PreferencesDialog() override;

private:
    void setInitialGUIState();
    void setDefaultSweepEnabled(bool enabled);

    Ui::PreferencesDialog *ui;
    Preferences *p;
};

#endif // PREFERENCESDIALOG_H
