#ifndef TOGGLESWITCH_H
#define TOGGLESWITCH_H

#include <QAbstractButton>

// A painted on/off switch: the left half lights red with "OFF", the right
// half green with "ON".
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    ToggleSwitch(QWidget *parent = nullptr, bool state = false);

    QSize sizeHint() const override;

signals:
    void toggled(bool newstate);

public slots:
    void toggle();
    void setState(bool state);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int _height;
    int _width;
    bool state;
};

#endif // TOGGLESWITCH_H
