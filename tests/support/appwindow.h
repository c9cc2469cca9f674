#ifndef SUPPORT_APPWINDOW_H
#define SUPPORT_APPWINDOW_H

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

// The button of the mode with this name in the menu bar's corner, or null.
inline QPushButton *modeButton(QMainWindow &w, const QString &name)
{
    auto corner = w.menuBar()->cornerWidget(Qt::TopRightCorner);
    if (!corner) {
        return nullptr;
    }
    for (auto b : corner->findChildren<QPushButton *>()) {
        if (b->text() == name) {
            return b;
        }
    }
    return nullptr;
}

// Waits, running the event loop (the transmit queue's timer lives on it), until
// the instrument has received `count` packets of this type.
template <typename Instrument, typename Type>
bool waitForPackets(const Instrument &inst, Type type, size_t count = 1, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (inst->packets(type).size() < count) {
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(2);
    }
    return true;
}

#endif // SUPPORT_APPWINDOW_H
