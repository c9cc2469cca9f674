#ifndef SUPPORT_DIALOGANSWERER_H
#define SUPPORT_DIALOGANSWERER_H

// Answers the modal windows that the code under test runs with exec(), from
// inside their nested loops, and records what they asked; plus small helpers
// for the windows a test leaves behind.

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <functional>

// While it lives, polls the open windows every few milliseconds and answers
// them as set up: message boxes with a button (OK unless set otherwise); file
// and colour dialogs only once told how. Other windows, such as the dialog
// under test, are left alone unless a handler takes them.
class DialogAnswerer : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };

    // Which windows a poll looks at: every visible top-level window, or only
    // the active modal one (windows behind it are then left alone).
    enum class Watch { TopLevel, ActiveModal };

    // How a file dialog takes its name: accept() applies the dialog's own
    // checks (an open dialog wants an existing file); done() skips them, so
    // that a name that cannot be opened reaches the code under test.
    enum class FileAccept { Accept, Done };

    explicit DialogAnswerer(QMessageBox::StandardButton button = QMessageBox::Ok, Watch watch = Watch::TopLevel)
        : button(button), watch(watch)
    {
        connect(&timer, &QTimer::timeout, this, &DialogAnswerer::poll);
        timer.start(5);
    }

    // Message boxes: click this button; a box without it gets its first
    // button, a box without buttons is rejected.
    void setAnswer(QMessageBox::StandardButton b)
    {
        button = b;
        boxMode = BoxMode::Click;
    }
    // Message boxes: QDialog::accept() instead of a button (a question box
    // then reports no button).
    void acceptBoxes() { boxMode = BoxMode::Accept; }
    // Message boxes stay open (another answerer, or the test, takes them).
    void leaveBoxes() { boxMode = BoxMode::Leave; }
    // Asked about a message box on every poll before anything else is done
    // with it: the box stays open (its event loop running) until hold
    // returns true for it.
    using Hold = std::function<bool(const Box &)>;
    void setHold(Hold h) { hold = std::move(h); }

    // File dialogs: every one gets this name; empty: cancelled.
    void answerFileDialog(const QString &name)
    {
        fileMode = FileMode::Answer;
        sameName = true;
        names = QStringList{name};
    }
    // File dialogs: each gets the next name of the list; an empty name, or
    // one past the end of the list, cancels it.
    void answerFileDialogs(const QStringList &list)
    {
        fileMode = FileMode::Answer;
        sameName = false;
        names = list;
    }
    void setFileAccept(FileAccept a) { fileAccept = a; }
    // Saving onto an existing file asks no question.
    void skipOverwriteQuestion() { noOverwriteQuestion = true; }

    // Colour dialogs: choose this colour; invalid: cancelled.
    void answerColorDialogs(const QColor &c)
    {
        colorMode = true;
        color = c;
    }

    // Sees every window first, once each time it is shown; returns true where
    // it answered the window itself (its title is then recorded and nothing
    // else is done with it).
    using Handler = std::function<bool(QWidget *)>;
    void setHandler(Handler h) { handler = std::move(h); }

    void clear()
    {
        boxes.clear();
        fileDialogTitles.clear();
        titles.clear();
    }

    QStringList boxTitles() const
    {
        QStringList l;
        for (const auto &b : boxes) {
            l << b.title;
        }
        return l;
    }
    QStringList boxTexts() const
    {
        QStringList l;
        for (const auto &b : boxes) {
            l << b.text;
        }
        return l;
    }

    QList<QMessageBox::Icon> boxIcons() const
    {
        QList<QMessageBox::Icon> l;
        for (const auto &b : boxes) {
            l << b.icon;
        }
        return l;
    }

    QList<Qt::TextFormat> boxFormats() const
    {
        QList<Qt::TextFormat> l;
        for (const auto &b : boxes) {
            l << b.format;
        }
        return l;
    }

    // The message boxes answered, in order.
    QList<Box> boxes;
    // The titles of the file dialogs answered, in order.
    QStringList fileDialogTitles;
    // The titles of every window answered, in order.
    QStringList titles;

private:
    enum class BoxMode { Click, Accept, Leave };
    enum class FileMode { Leave, Answer };

    struct FileAnswer
    {
        QPointer<QFileDialog> dialog;
        QString name;
    };

    void poll()
    {
        // A window shown again is answered again.
        auto closed = [](const QWidget *w) { return !w || !w->isVisible(); };
        seen.erase(std::remove_if(seen.begin(), seen.end(), closed), seen.end());
        fileAnswers.erase(std::remove_if(fileAnswers.begin(), fileAnswers.end(),
                                         [&](const FileAnswer &a) { return closed(a.dialog); }),
                          fileAnswers.end());
        // Answering can run a nested loop (a file dialog's own warning, the
        // code under test reacting), which may delete the windows not yet seen.
        QList<QPointer<QWidget>> windows;
        if (watch == Watch::ActiveModal) {
            windows << QApplication::activeModalWidget();
        } else {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                windows << w;
            }
        }
        for (const QPointer<QWidget> &w : windows) {
            if (w && w->isVisible()) {
                look(w);
            }
        }
    }

    void look(QWidget *w)
    {
        // A file dialog is answered again on every poll while it stays open:
        // its file system model fills in asynchronously, and an accept that
        // comes too early can leave it open.
        for (const FileAnswer &a : fileAnswers) {
            if (a.dialog == w) {
                const FileAnswer again = a;
                answerFile(again.dialog, again.name);
                return;
            }
        }
        if (seen.contains(w)) {
            return;
        }
        if (auto box = qobject_cast<QMessageBox *>(w); box && hold) {
            // The hold can run the code under test, which may close the box.
            const QPointer<QWidget> guard(w);
            if (!hold(asked(box)) || !guard || !guard->isVisible()) {
                return; // asked again on the next poll
            }
        }
        seen.append(w);
        if (handler) {
            // Read before the handler, which may answer the window and so
            // delete it.
            const QPointer<QWidget> guard(w);
            const QString title = w->windowTitle();
            auto box = qobject_cast<QMessageBox *>(w);
            const Box shown = box ? asked(box) : Box{};
            if (handler(w)) {
                titles << title;
                if (box) {
                    boxes.append(shown);
                }
                return;
            }
            if (!guard || !guard->isVisible()) {
                return; // closed, or gone, while the handler ran
            }
        }
        if (auto box = qobject_cast<QMessageBox *>(w)) {
            answerBox(box);
        } else if (auto fd = qobject_cast<QFileDialog *>(w)) {
            if (fileMode == FileMode::Leave) {
                return;
            }
            titles << fd->windowTitle();
            fileDialogTitles << fd->windowTitle();
            const QString name = sameName ? names.value(0) : (names.isEmpty() ? QString() : names.takeFirst());
            if (name.isEmpty()) {
                fd->reject();
                return;
            }
            fileAnswers.append({fd, name});
            answerFile(fd, name);
        } else if (auto cd = qobject_cast<QColorDialog *>(w); cd && colorMode) {
            titles << cd->windowTitle();
            if (color.isValid()) {
                cd->setCurrentColor(color);
                cd->accept();
            } else {
                cd->reject();
            }
        }
    }

    static Box asked(const QMessageBox *box)
    {
        return {box->windowTitle(), box->text(), box->icon(), box->textFormat()};
    }

    void answerBox(QMessageBox *box)
    {
        if (boxMode == BoxMode::Leave) {
            return;
        }
        titles << box->windowTitle();
        boxes.append(asked(box));
        if (boxMode == BoxMode::Accept) {
            box->accept();
            return;
        }
        QAbstractButton *b = box->button(button);
        if (!b) {
            b = box->buttons().value(0);
        }
        if (b) {
            b->click();
        } else {
            box->reject();
        }
    }

    void answerFile(QFileDialog *fd, const QString &name)
    {
        if (noOverwriteQuestion) {
            fd->setOption(QFileDialog::DontConfirmOverwrite);
        }
        // selectFile leaves the name field alone while it has the focus, so
        // the name goes into the field itself.
        fd->findChild<QLineEdit *>("fileNameEdit")->setText(name);
        if (fileAccept == FileAccept::Done) {
            static_cast<QDialog *>(fd)->done(QDialog::Accepted);
        } else {
            static_cast<QDialog *>(fd)->accept();
        }
    }

    QMessageBox::StandardButton button;
    Watch watch;
    BoxMode boxMode = BoxMode::Click;
    FileMode fileMode = FileMode::Leave;
    FileAccept fileAccept = FileAccept::Accept;
    bool noOverwriteQuestion = false;
    bool sameName = true;
    QStringList names;
    bool colorMode = false;
    QColor color;
    Handler handler;
    Hold hold;
    QList<QPointer<QWidget>> seen;
    QList<FileAnswer> fileAnswers;
    QTimer timer;
};

// Runs the deferred deletions of windows released once closed.
inline void releaseClosed()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Closes every dialog still open and deletes those released on closing: the
// clean-up after a test, so that no window of it outlives it.
inline void closeDialogs()
{
    for (auto w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(w)) {
            w->close();
        }
    }
    releaseClosed();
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

#endif // SUPPORT_DIALOGANSWERER_H
