/*
 * Paints and runs a two-position switch that keeps its own state beside its QAbstractButton base.
 * A left click or toggle() flips the state and setState() assigns it; both store the new value,
 * emit it and then ask for a repaint.
 */
#include "toggleswitch.h"

#include <QMouseEvent>
#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent, bool state)
    : QAbstractButton(parent), _height(24), _width(128), state(state)
{
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(_width, _height);
}

void ToggleSwitch::toggle()
{
    state = !state;
    emit toggled(state);
    update();
}

void ToggleSwitch::setState(bool state)
{
    // An unchanged value emits nothing, so two controls bound to each other settle instead of
    // signalling in circles.
    if (this->state != state) {
        this->state = state;
        emit toggled(state);
        update();
    }
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    constexpr qreal radius = 8;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.setOpacity(isEnabled() ? 0.38 : 0.12);
    p.drawRoundedRect(QRect(0, 0, width(), height()), radius, radius);

    p.setOpacity(1.0);
    // At the hinted width of 128 pixels each half is 64 wide, so ON lights x = 64 to 127.
    const int half = width() / 2;
    const QRect lit = state ? QRect(half, 0, half, height()) : QRect(0, 0, half, height());
    if (isEnabled()) {
        p.setBrush(state ? QColor(Qt::darkGreen) : QColor("#AA090E"));
    } else {
        p.setBrush(state ? QColor(Qt::gray) : QColor(Qt::lightGray));
    }
    p.drawRoundedRect(lit, radius, radius);
    p.setPen(isEnabled() ? Qt::black : Qt::gray);
    p.drawText(lit, Qt::AlignCenter, state ? "ON" : "OFF");
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        toggle();
    }
    QAbstractButton::mouseReleaseEvent(e);
}
