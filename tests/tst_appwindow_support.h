#ifndef TST_APPWINDOW_SUPPORT_H
#define TST_APPWINDOW_SUPPORT_H

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers every message box that opens while it exists, so that no modal box
// is ever left waiting, and records what each one said.
class MessageBoxAnswerer : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer(answer)
    {
        connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
        timer.start(5);
    }

    void setAnswer(QMessageBox::StandardButton a) { answer = a; }
    // Asked about every box before it is answered: the box stays open (its
    // event loop running) until hold returns true for it.
    void setHold(std::function<bool(const Box &)> h) { hold = std::move(h); }
    QList<Box> boxes;

private:
    void poll()
    {
        for (auto w : QApplication::topLevelWidgets()) {
            auto box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible() || box->property("tst_answered").toBool()) {
                continue;
            }
            const Box seen{box->windowTitle(), box->text(), box->icon()};
            if (hold && !hold(seen)) {
                continue;
            }
            box->setProperty("tst_answered", true);
            boxes.append(seen);
            QAbstractButton *b = box->button(answer);
            if (!b) {
                b = box->buttons().value(0);
            }
            if (b) {
                b->click();
            } else {
                box->reject();
            }
        }
    }

    QMessageBox::StandardButton answer;
    std::function<bool(const Box &)> hold;
    QTimer timer;
};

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

#endif // TST_APPWINDOW_SUPPORT_H
