#ifndef TST_DEVICE_SUPPORT_H
#define TST_DEVICE_SUPPORT_H

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Answers the modal dialogs a test provokes: every message box is recorded and
// accepted; a file dialog gets the file name the test chose (or is cancelled).
class ModalAnswerer : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    ModalAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer.start(5);
    }

    void answerFileDialog(const QString &name) { fileName = name; }
    QList<Box> boxes;
    QStringList fileDialogCaptions;

private:
    void poll()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || handled.contains(w)) {
                continue;
            }
            if (auto box = qobject_cast<QMessageBox *>(w)) {
                handled.append(w);
                boxes.append({box->windowTitle(), box->text(), box->icon()});
                QAbstractButton *b = box->button(QMessageBox::Ok);
                if (!b) {
                    b = box->buttons().value(0);
                }
                if (b) {
                    b->click();
                } else {
                    box->reject();
                }
            } else if (auto dlg = qobject_cast<QFileDialog *>(w)) {
                // Answered again on every poll while it stays open: the dialog's
                // file system model fills asynchronously, and an accept that comes
                // too early can leave the dialog open.
                if (!seenFileDialogs.contains(w)) {
                    seenFileDialogs.append(w);
                    fileDialogCaptions.append(dlg->windowTitle());
                }
                if (fileName.isEmpty()) {
                    dlg->reject();
                } else {
                    dlg->setOption(QFileDialog::DontConfirmOverwrite);
                    // selectFile leaves the name field alone while it has the
                    // focus, so the name goes into the field itself.
                    dlg->findChild<QLineEdit *>("fileNameEdit")->setText(fileName);
                    static_cast<QDialog *>(dlg)->accept();
                }
            }
        }
    }

    QTimer timer;
    QString fileName;
    QList<QPointer<QWidget>> handled;
    QList<QPointer<QWidget>> seenFileDialogs;
};

// Turns a hang into a failure: aborts the test program when one test function
// runs longer than its limit. Arm it in init(), disarm it in cleanup().
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30)) : limit(limit)
    {
        thread = std::thread([this] { run(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            quit = true;
        }
        cv.notify_all();
        thread.join();
    }
    void arm(const char *name)
    {
        std::lock_guard<std::mutex> lock(mtx);
        current = name ? name : "?";
        deadline = std::chrono::steady_clock::now() + limit;
        armed = true;
        cv.notify_all();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mtx);
        armed = false;
        cv.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mtx);
        while (!quit) {
            if (!armed) {
                cv.wait(lock);
            } else if (cv.wait_until(lock, deadline) == std::cv_status::timeout && armed && !quit &&
                       std::chrono::steady_clock::now() >= deadline) {
                fprintf(stderr, "WATCHDOG: %s hangs, aborting\n", current.c_str());
                fflush(stderr);
                std::abort();
            }
        }
    }

    std::chrono::seconds limit;
    std::thread thread;
    std::mutex mtx;
    std::condition_variable cv;
    std::chrono::steady_clock::time_point deadline;
    std::string current;
    bool armed = false;
    bool quit = false;
};

#endif // TST_DEVICE_SUPPORT_H
