#ifndef TST_TRACEDIALOGS_SUPPORT_H
#define TST_TRACEDIALOGS_SUPPORT_H

// Helpers shared by the traces panel and trace dialog tests: answering the
// modal windows (file, colour and message dialogs) the code under test runs
// with exec(), and releasing the traces a TraceModel holds.

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "tracemodel.h"

// While it lives, hands every modal window that comes up to the handler, once
// each. Windows the handler leaves open stay open (the edit dialog is modal
// itself); what it answers it answers queued, from inside the nested loop.
class ModalAnswerer
{
public:
    using Handler = std::function<bool(QWidget *)>;

    explicit ModalAnswerer(Handler handler) : handler(std::move(handler))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this]() { poll(); });
        timer.start();
    }

    // Titles of the windows the handler answered, in order.
    QStringList titles;
    // Texts of the message boxes answered.
    QStringList texts;

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == last) {
            return;
        }
        last = w;
        if (handler(w)) {
            titles << w->windowTitle();
            if (auto box = qobject_cast<QMessageBox *>(w)) {
                texts << box->text();
            }
        }
    }

    Handler handler;
    QTimer timer;
    QPointer<QWidget> last;
};

// Answers a file dialog with a path (empty: cancel), colour dialogs with a
// colour (invalid: cancel) and message boxes with OK.
inline ModalAnswerer::Handler answerWith(QString path, QColor color = QColor())
{
    return [path, color](QWidget *w) {
        if (auto fd = qobject_cast<QFileDialog *>(w)) {
            if (path.isEmpty()) {
                QMetaObject::invokeMethod(fd, "reject", Qt::QueuedConnection);
            } else {
                fd->findChild<QLineEdit *>("fileNameEdit")->setText(path);
                QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
            }
            return true;
        }
        if (auto cd = qobject_cast<QColorDialog *>(w)) {
            if (color.isValid()) {
                cd->setCurrentColor(color);
                QMetaObject::invokeMethod(cd, "accept", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(cd, "reject", Qt::QueuedConnection);
            }
            return true;
        }
        if (auto box = qobject_cast<QMessageBox *>(w)) {
            QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
            return true;
        }
        return false;
    };
}

// The trace model deletes traces only on removal.
inline void freeTraces(TraceModel &model)
{
    while (model.rowCount() > 0) {
        model.removeTrace(0);
    }
}

// Runs the deferred deletions of windows released once closed.
inline void releaseClosed()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Visible top-level windows of a type.
template <class T> QList<T *> openWindows()
{
    QList<T *> list;
    for (auto w : QApplication::topLevelWidgets()) {
        if (auto t = qobject_cast<T *>(w); t && t->isVisible()) {
            list << t;
        }
    }
    return list;
}

#endif // TST_TRACEDIALOGS_SUPPORT_H
