#include "devicelog.h"
#include "plaintextbox.h"
#include "ui_devicelog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A level's own colour where it reads on the base (3:1, the least for text
// that must be read); otherwise a lighter shade of it on a dark base, a darker
// one on a light base.
QColor readableOn(QColor colour, const QColor &base)
{
    const bool darkBase = luminance(base) < 0.18;
    for (int i = 0; i < 20 && contrast(colour, base) < 3.0; i++) {
        colour = darkBase ? colour.lighter(115) : colour.darker(115);
    }
    return colour;
}

// Lines without a level marker are plain text in the palette's colours.
QColor severityColour(const QString &line, const QPalette &palette)
{
    QColor level;
    if (line.contains(",CRT]")) {
        level = QColor(255, 0, 0);
    } else if (line.contains(",ERR]")) {
        level = QColor(255, 94, 0);
    } else if (line.contains(",WRN]")) {
        level = QColor(255, 174, 26);
    } else if (line.contains(",DBG")) {
        level = QColor(Qt::gray);
    } else {
        return palette.color(QPalette::Text);
    }
    return readableOn(level, palette.color(QPalette::Base));
}

} // namespace

DeviceLog::DeviceLog(QWidget *parent) : QWidget(parent), ui(new Ui::DeviceLog)
{
    ui->setupUi(this);
    ui->text->setMaximumBlockCount(MaxLines);
    // A read-only view has nothing to undo; the history would keep every line again.
    ui->text->setUndoRedoEnabled(false);
    connect(ui->bClear, &QPushButton::clicked, this, &DeviceLog::clear);
}

DeviceLog::~DeviceLog()
{
    delete ui;
}

void DeviceLog::addLine(QString line)
{
    QTextCharFormat format = ui->text->currentCharFormat();
    format.setForeground(QBrush(severityColour(line, ui->text->palette())));
    ui->text->setCurrentCharFormat(format);
    ui->text->appendPlainText(line);
    if (ui->cbAutoscroll->isChecked()) {
        QScrollBar *sb = ui->text->verticalScrollBar();
        sb->setValue(sb->maximum());
    }
}

void DeviceLog::addLines(const QStringList &lines)
{
    if (lines.isEmpty()) {
        return;
    }
    QTextDocument *doc = ui->text->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format = ui->text->currentCharFormat();
    const QPalette palette = ui->text->palette();
    // One edit block: the view lays the lines out once, not once per line.
    cursor.beginEditBlock();
    for (int i = std::max(0, lines.size() - MaxLines); i < lines.size(); i++) {
        format.setForeground(QBrush(severityColour(lines[i], palette)));
        // As appendPlainText: an empty document takes the line in its first block.
        if (doc->isEmpty()) {
            cursor.setCharFormat(format);
        } else {
            cursor.insertBlock(cursor.blockFormat(), format);
        }
        cursor.insertText(lines[i]);
    }
    cursor.endEditBlock();
    ui->text->setCurrentCharFormat(format);
    if (ui->cbAutoscroll->isChecked()) {
        QScrollBar *sb = ui->text->verticalScrollBar();
        sb->setValue(sb->maximum());
    }
}

void DeviceLog::clear()
{
    ui->text->clear();
}

void DeviceLog::on_bToFile_clicked()
{
    QPointer<DeviceLog> self(this);
    QString filename =
        QFileDialog::getSaveFileName(this, "Select file for device log", "", "", nullptr,
                                     QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    if (!self || filename.isEmpty()) {
        return;
    }
    // Asked here, so that the name is shown as it is; what is no file is
    // refused below.
    if (QFileInfo(filename).isFile() && (!confirmReplace(this, "Select file for device log", filename) || !self)) {
        return;
    }
    const QString why = saveTo(filename);
    if (!why.isEmpty()) {
        // Saying nothing would let the user believe the log was kept.
        plainTextBox(this, QMessageBox::Warning, "Error saving device log",
                     "The device log could not be written to " + filename + ": " + why);
    }
}

QString DeviceLog::saveTo(const QString &filename)
{
    // A named pipe would hold the window until some reader came; a device
    // node is no file to replace.
    struct stat st;
    if (::stat(QFile::encodeName(filename).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    // Whole or not at all: a failure leaves the old file as it was.
    QSaveFile file(filename);
    const QByteArray data = ui->text->toPlainText().toUtf8();
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    errno = 0;
    if (file.write(data) != data.size() || !file.flush() || ::fsync(file.handle()) != 0 || !file.commit()) {
        // Qt names no reason for a write cut short, as by a file-size limit.
        return errno ? QString(std::strerror(errno)) : file.errorString();
    }
    return QString();
}
