#ifndef SIGNALGENERATORWIDGET_H
#define SIGNALGENERATORWIDGET_H

#include "Protocol.h"

#include <QWidget>

namespace Ui {
class SignalgeneratorWidget;
}

// The generator's controls; they are the state, nothing is kept beside them.
class SignalgeneratorWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SignalgeneratorWidget(QWidget *parent = nullptr);
    ~SignalgeneratorWidget() override;

    Protocol::GeneratorSettings getDeviceStatus();

    static constexpr double minFreq = 9000;
    static constexpr double maxFreq = 6000000000;

signals:
    void SettingsChanged();

public slots:
    void setLevel(double level);

private:
    Ui::SignalgeneratorWidget *ui;
};

#endif // SIGNALGENERATORWIDGET_H
