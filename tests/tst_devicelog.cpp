/*
 * Drives the DeviceLog widget through addLine(), addLines() and clicks on its buttons, then checks
 * the text document, the scroll bar and the saved files. Child widgets are looked up by object
 * name, so renaming one in the form makes its lookup return null. Each test builds its own log,
 * but the temporary folder is shared, so a file left by one test is still there for the next.
 * Tests that save a log create a DialogAnswerer and give it the file name before the click that
 * opens the dialog.
 */
#include "Device/devicelog.h"
#include "support/dialoganswerer.h"
#include "support/fifowatchdog.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

class TestDeviceLog : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void form();
    void lineColour_data();
    void lineColour();
    void autoscroll();
    void clearStartsFreshText();
    void keepsNewestLines();
    void batchAddsAsLines();
    void saveToFile_data();
    void saveToFile();
    void cancelledSaveWritesNothing();
    void unwritableFileIsReported();
    void screenshot();

private:
    QPlainTextEdit *text(DeviceLog &log) { return log.findChild<QPlainTextEdit *>("text"); }
    static QColor lastLineColour(QPlainTextEdit *text);

    QTemporaryDir dir;
};

void TestDeviceLog::init()
{
    // When init() fails, Qt Test does not run the test function, so no test goes on without a
    // folder to write to.
    QVERIFY(dir.isValid());
}

// Takes the colour of the first piece of text in the last block, so a line coloured in several
// parts would be judged by its start alone.
QColor TestDeviceLog::lastLineColour(QPlainTextEdit *text)
{
    QTextBlock block = text->document()->lastBlock();
    auto it = block.begin();
    // An empty line has no text fragment to read, so the character format of the block itself has
    // to serve.
    if (it.atEnd()) {
        return block.charFormat().foreground().color();
    }
    return it.fragment().charFormat().foreground().color();
}

void TestDeviceLog::form()
{
    DeviceLog log;
    QCOMPARE(log.objectName(), QString("DeviceLog"));
    QVERIFY(text(log)->isReadOnly());
    auto toFile = log.findChild<QPushButton *>("bToFile");
    auto clear = log.findChild<QPushButton *>("bClear");
    auto autoscroll = log.findChild<QCheckBox *>("cbAutoscroll");
    // Ends the test here if a child is missing, before the null pointer would be used below.
    QVERIFY(toFile && clear && autoscroll);
    QCOMPARE(toFile->text(), QString("To File"));
    QCOMPARE(clear->text(), QString("Clear"));
    QCOMPARE(autoscroll->text(), QString("Autoscroll"));
    QVERIFY(autoscroll->isChecked());
}

void TestDeviceLog::lineColour_data()
{
    QTest::addColumn<QString>("line");
    // Invalid: a plain line, in the palette's text colour.
    QTest::addColumn<QColor>("levelColour");
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("textColour");
    const struct
    {
        const char *name;
        QColor base;
        QColor text;
    } palettes[] = {{"light", Qt::white, Qt::black}, {"dark", QColor(0x23, 0x26, 0x29), QColor(0xef, 0xf0, 0xf1)}};
    for (const auto &p : palettes) {
        // Adds one row per palette, with a tag such as "light, warning". lineColour() relies on
        // both parts of the tag: its end picks the rows that save a picture, and the part before
        // the comma goes into the file name.
        auto row = [&](const char *name, const QString &line, const QColor &colour) {
            QTest::newRow(qPrintable(QString(p.name) + ", " + name)) << line << colour << p.base << p.text;
        };
        row("critical", "[12,CRT] reset", QColor(255, 0, 0));
        row("error", "[12,ERR] lost lock", QColor(255, 94, 0));
        row("warning", "[12,WRN] hot", QColor(255, 174, 26));
        row("debug", "[12,DBG] x", QColor(160, 160, 164));
        row("debug followed by bracket", "[12,DBG]", QColor(160, 160, 164));
        row("critical wins over error", "[1,ERR] then [2,CRT]", QColor(255, 0, 0));
        row("lower case is no marker", "[12,crt] x", QColor());
        row("plain", "Sweep done", QColor());
        row("empty", "", QColor());
    }
}

// WCAG's contrast ratio, computed here from its definition.
static double contrastRatio(const QColor &a, const QColor &b)
{
    // Relative luminance, from 0 for black to 1 for white: each channel is made linear first, then
    // weighted by how bright it looks.
    auto lum = [](const QColor &c) {
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double x = lum(a), y = lum(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black on
    // white gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Plain lines take the palette's text colour; a level keeps its colour where
// it reads on the base, else a shade of it that does.
void TestDeviceLog::lineColour()
{
    QFETCH(QString, line);
    QFETCH(QColor, levelColour);
    QFETCH(QColor, base);
    QFETCH(QColor, textColour);
    DeviceLog log;
    QPalette palette = log.palette();
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, textColour);
    log.setPalette(palette);
    // The same log takes the line first through addLine() and then as a batch of one, and both
    // must look alike.
    for (bool batch : {false, true}) {
        // A coloured line before makes sure every line sets its own colour.
        log.addLine("[0,CRT] before");
        if (batch) {
            log.addLines({line});
        } else {
            log.addLine(line);
        }
        // For the empty row this proves that a block was added at all: otherwise the last block
        // would still be the coloured line before it.
        QCOMPARE(text(log)->document()->lastBlock().text(), line);
        const QColor shown = lastLineColour(text(log));
        if (!levelColour.isValid()) {
            QCOMPARE(shown, textColour);
            continue;
        }
        QVERIFY2(contrastRatio(shown, base) >= 3.0,
                 qPrintable(QString("%1 on %2: %3").arg(shown.name(), base.name()).arg(contrastRatio(shown, base))));
        // Red on white has a ratio of about 4.0, so it must come through unchanged. The warning
        // colour on white has only about 1.9, so another shade is accepted there, while on the
        // dark base it reaches about 8 and must stay exact.
        if (contrastRatio(levelColour, base) >= 3.0) {
            QCOMPARE(shown, levelColour);
        } else if (levelColour.hsvSaturation() > 0) {
            // Qt gives a colour without saturation the hue -1, hence the condition above. The
            // difference does not wrap at 360 degrees, which would matter for hues close to red,
            // but red has enough contrast on both bases and never gets here.
            QVERIFY2(std::abs(shown.hsvHue() - levelColour.hsvHue()) <= 3, qPrintable(shown.name()));
        }
    }
    // True for one row of each palette, which yields devicelog_light.png and devicelog_dark.png.
    if (QString(QTest::currentDataTag()).endsWith("warning")) {
        log.resize(500, 170);
        log.addLines({"[1,INF] ready", "[2,DBG] locked", "[3,WRN] hot", "[4,ERR] lost lock", "[5,CRT] reset"});
        QVERIFY(log.grab().save(QString(IXO_SCREENSHOT_DIR) + "/devicelog_" +
                                QString(QTest::currentDataTag()).section(',', 0, 0) + ".png"));
    }
}

void TestDeviceLog::autoscroll()
{
    DeviceLog log;
    log.resize(810, 211);
    // The view has to be laid out at its real size before the scroll bar's range means anything.
    log.show();
    for (int i = 0; i < 200; i++) {
        log.addLine(QString("line %1").arg(i));
    }
    QScrollBar *sb = text(log)->verticalScrollBar();
    QVERIFY(sb->maximum() > 0);
    QCOMPARE(sb->value(), sb->maximum());

    // Switched off and moved to the top, the view must stay there for single lines and for a batch
    // alike.
    log.findChild<QCheckBox *>("cbAutoscroll")->setChecked(false);
    sb->setValue(0);
    QStringList batch;
    for (int i = 0; i < 50; i++) {
        log.addLine("more");
        batch.append("batch");
    }
    QCOMPARE(sb->value(), 0);
    log.addLines(batch);
    QCOMPARE(sb->value(), 0);

    log.findChild<QCheckBox *>("cbAutoscroll")->setChecked(true);
    // The position is checked only after more lines have arrived, so the test does not demand that
    // ticking the box scrolls by itself.
    log.addLines(batch);
    QCOMPARE(sb->value(), sb->maximum());
}

void TestDeviceLog::clearStartsFreshText()
{
    DeviceLog log;
    log.addLine("one");
    log.addLine("two");
    QTest::mouseClick(log.findChild<QPushButton *>("bClear"), Qt::LeftButton);
    QVERIFY(text(log)->toPlainText().isEmpty());
    log.addLine("three");
    QCOMPARE(text(log)->toPlainText(), QString("three"));
    // An emptied document still has one block. The first line after a clear must fill that block,
    // not start a second one under an empty line.
    QCOMPARE(text(log)->document()->blockCount(), 1);
}

void TestDeviceLog::keepsNewestLines()
{
    const int extra = 25;
    DeviceLog log;
    QPlainTextEdit *view = text(log);
    for (int i = 0; i < DeviceLog::MaxLines + extra; i++) {
        log.addLine(i % 2 ? QString("[%1,ERR] line").arg(i) : QString("line %1").arg(i));
    }
    QTextDocument *doc = view->document();
    QCOMPARE(doc->blockCount(), DeviceLog::MaxLines);
    QCOMPARE(doc->firstBlock().text(), QString("[%1,ERR] line").arg(extra));
    QCOMPARE(doc->lastBlock().text(), QString("line %1").arg(DeviceLog::MaxLines + extra - 1));
    // No palette is set here, so this expects the default text colour to be black.
    QCOMPARE(lastLineColour(view), QColor(Qt::black));
    // Nothing keeps the dropped lines for an undo.
    QVERIFY(!doc->isUndoAvailable());

    // "To File" saves what is kept.
    QString name = dir.filePath("flood.txt");
    DialogAnswerer answerer;
    answerer.skipOverwriteQuestion();
    answerer.answerFileDialog(name);
    QTest::mouseClick(log.findChild<QPushButton *>("bToFile"), Qt::LeftButton);
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> saved = f.readAll().split('\n');
    // Splitting gives one piece more than there are newlines, so a newline after the last line
    // would show up as MaxLines + 1 pieces.
    QCOMPARE(saved.size(), DeviceLog::MaxLines);
    QCOMPARE(saved.first(), QString("[%1,ERR] line").arg(extra).toUtf8());

    // The bound outlives "Clear".
    QTest::mouseClick(log.findChild<QPushButton *>("bClear"), Qt::LeftButton);
    QCOMPARE(doc->maximumBlockCount(), DeviceLog::MaxLines);
}

void TestDeviceLog::batchAddsAsLines()
{
    const QStringList lines = {"[1,CRT] a", "", "[2,WRN] b", "plain", "[3,DBG] c", "[4,ERR] d"};
    // Both logs get the same lines, one by one or all at once, and each serves as the expected
    // result for the other; no colours are written down here.
    DeviceLog one, batch;
    one.addLine("[0,ERR] before");
    batch.addLine("[0,ERR] before");
    for (const QString &l : lines) {
        one.addLine(l);
    }
    batch.addLines(lines);
    QCOMPARE(text(batch)->toPlainText(), text(one)->toPlainText());
    QTextBlock a = text(one)->document()->firstBlock();
    QTextBlock b = text(batch)->document()->firstBlock();
    for (; a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
        auto colour = [](const QTextBlock &block) {
            auto it = block.begin();
            return it.atEnd() ? block.charFormat().foreground().color()
                              : it.fragment().charFormat().foreground().color();
        };
        QCOMPARE(colour(b), colour(a));
    }
    // The loop stops at the end of the shorter document, so this is what catches a difference in
    // length.
    QVERIFY(!a.isValid() && !b.isValid());
    // After a batch, single lines go on as before.
    one.addLine("[5,CRT] e");
    batch.addLine("[5,CRT] e");
    QCOMPARE(text(batch)->toPlainText(), text(one)->toPlainText());
    QCOMPARE(lastLineColour(text(batch)), QColor(255, 0, 0));

    // A batch beyond the bound keeps its newest lines.
    QStringList flood;
    for (int i = 0; i < DeviceLog::MaxLines + 7; i++) {
        flood.append(QString("line %1").arg(i));
    }
    batch.addLines(flood);
    QCOMPARE(text(batch)->document()->blockCount(), DeviceLog::MaxLines);
    QCOMPARE(text(batch)->document()->firstBlock().text(), QString("line 7"));
    QCOMPARE(text(batch)->document()->lastBlock().text(), flood.last());
}

void TestDeviceLog::saveToFile_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty log") << QStringList() << QByteArray();
    // The degree sign must be saved as the UTF-8 bytes C2 B0, and no newline follows the last
    // line. The expected literal is split because the C after \xb0 would otherwise be read as
    // another hex digit.
    QTest::newRow("lines") << QStringList{"[1,ERR] a", "", "b \u00b0C"}
                           << QByteArray("[1,ERR] a\n\nb \xc2\xb0"
                                         "C");
}

void TestDeviceLog::saveToFile()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, expected);
    QString name = dir.filePath("log.txt");
    {
        // Saving over an existing file replaces its contents.
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Longer than either expected text, so leftovers of the old contents would show. The file
        // is closed at the end of this block, which puts the bytes on disk before the log is saved
        // over them.
        f.write(QByteArray(1000, 'x'));
    }
    DeviceLog log;
    for (const QString &l : lines) {
        log.addLine(l);
    }
    // Yes answers the question about replacing the file written above.
    DialogAnswerer answerer(QMessageBox::Yes);
    answerer.answerFileDialog(name);
    QTest::mouseClick(log.findChild<QPushButton *>("bToFile"), Qt::LeftButton);
    QCOMPARE(answerer.fileDialogTitles, QStringList{"Select file for device log"});
    // Asked about in plain text, as every name is shown.
    QCOMPARE(answerer.boxTexts(), QStringList{"log.txt already exists.\nDo you want to replace it?"});
    QCOMPARE(answerer.boxFormats(), QList<Qt::TextFormat>{Qt::PlainText});
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected);
}

void TestDeviceLog::cancelledSaveWritesNothing()
{
    DeviceLog log;
    log.addLine("x");
    DialogAnswerer answerer;
    answerer.skipOverwriteQuestion();
    answerer.answerFileDialog(QString());
    QTest::mouseClick(log.findChild<QPushButton *>("bToFile"), Qt::LeftButton);
    // Shows that the dialog did open, so the absence of a message box is not just the result of a
    // click that did nothing.
    QCOMPARE(answerer.fileDialogTitles.size(), 1);
    QVERIFY(answerer.boxes.isEmpty());
}

void TestDeviceLog::unwritableFileIsReported()
{
    DeviceLog log;
    log.addLine("x");
    DialogAnswerer answerer;
    answerer.skipOverwriteQuestion();
    // The name as it is, never as markup.
    QString name = dir.filePath("missing-folder/<b>log</b>.txt");
    answerer.answerFileDialog(name);
    QTest::mouseClick(log.findChild<QPushButton *>("bToFile"), Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(answerer.boxes[0].format, Qt::PlainText);
    QVERIFY2(answerer.boxes[0].text.contains(name), qPrintable(answerer.boxes[0].text));
    QVERIFY(!QFile::exists(name));

    // A named pipe is refused at once, never waited on.
    const QString fifo = dir.filePath("log.fifo");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Set up before the click, because opening a pipe for writing normally blocks until a reader
    // appears, and this thread could then do nothing about it.
    FifoWatchdog watchdog(QFile::encodeName(fifo).toStdString());
    // Forgets the box of the first failure, so that the count below covers this save alone.
    answerer.clear();
    answerer.answerFileDialog(fifo);
    QTest::mouseClick(log.findChild<QPushButton *>("bToFile"), Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 1);
    QVERIFY2(answerer.boxes[0].text.endsWith(fifo + ": not a regular file"), qPrintable(answerer.boxes[0].text));
}

void TestDeviceLog::screenshot()
{
    DeviceLog log;
    log.resize(810, 211);
    log.addLine("[0.001,INF] IXO firmware 0.05 starting");
    // The rest as one batch, the way the main window feeds the log.
    log.addLines({"[0.120,DBG] FPGA configured", "[0.350,WRN] source temperature 61\u00b0C",
                  "[1.002,ERR] LO1 failed to lock", "[1.003,CRT] reference lost", "[1.500,INF] sweep 1 done"});
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QString file = QString(IXO_SCREENSHOT_DIR) + "/devicelog.png";
    // Checks only that the picture could be written, not how it looks. The folder has to exist
    // already, since saving a pixmap does not create it.
    QVERIFY(log.grab().save(file));
}

QTEST_MAIN(TestDeviceLog)
#include "tst_devicelog.moc"
