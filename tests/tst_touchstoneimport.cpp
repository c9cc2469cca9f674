/*
 * Runs an import widget through setFile, selectPort and button clicks, then compares what it shows
 * and returns with files of known content. makeFile writes these files into one temporary
 * directory shared by the tests. The helpers find child widgets by object name and turn the state
 * of a button group into a short string, so one comparison covers a whole group. Buttons count
 * ports from 1, while getPorts and selectPort count from 0.
 */
#include "touchstoneimport.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "support/touchstonefiles.h"

using C = std::complex<double>;

class TestTouchstoneImport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoPortsFromFourPortFile();
    void keepsEarlierChoice();
    void notEnoughPorts();
    void onePortRequired();
    void sixPortFile_data();
    void sixPortFile();
    void statusSignalsOnlyOnChange();
    void fileWithoutData();
    void readingErrorIsShown();
    void selectPort();
    void browseDialog_data();
    void browseDialog();
    void screenshot();

private:
    QString makeFile(unsigned int ports, unsigned int points = 3);
    QRadioButton *button(TouchstoneImport &w, int group, int port);
    QString checked(TouchstoneImport &w, int group);
    QString enabled(TouchstoneImport &w, int group);
    QString text(TouchstoneImport &w, const char *name);

    QTemporaryDir dir;
};

void TestTouchstoneImport::initTestCase()
{
    QVERIFY(dir.isValid());
}

// A set whose value at (row, col) is row + j col, 1-based.
QString TestTouchstoneImport::makeFile(unsigned int ports, unsigned int points)
{
    // The name holds both counts, so makeFile(4) and makeFile(4, 5) use dut4_3 and dut4_5, while a
    // repeated call with equal counts uses the same name again.
    return writeGridTouchstone(dir.filePath(QString("dut%1_%2").arg(ports).arg(points)), ports, points);
}

// The result is null for an unknown name and callers dereference it directly, so group must be 1
// or 2 and port 1 to 4.
QRadioButton *TestTouchstoneImport::button(TouchstoneImport &w, int group, int port)
{
    return w.findChild<QRadioButton *>(QString("port%1_%2").arg(group).arg(port));
}

// The checked button's text of a group, "" when none.
QString TestTouchstoneImport::checked(TouchstoneImport &w, int group)
{
    for (int i = 1; i <= 4; i++) {
        if (button(w, group, i)->isChecked()) {
            return QString::number(i);
        }
    }
    // Compares equal to the QString() used in the tests, since Qt treats a null and an empty
    // string as equal.
    return "";
}

// The enabled buttons' texts of a group, e.g. "134".
QString TestTouchstoneImport::enabled(TouchstoneImport &w, int group)
{
    QString result;
    for (int i = 1; i <= 4; i++) {
        if (button(w, group, i)->isEnabled()) {
            result += QString::number(i);
        }
    }
    return result;
}

QString TestTouchstoneImport::text(TouchstoneImport &w, const char *name)
{
    if (auto l = w.findChild<QLineEdit *>(name)) {
        return l->text();
    }
    return w.findChild<QLabel *>(name)->text();
}

// The two groups exclude each other: a choice in one disables that port in the other, and a choice
// lost this way moves to the lowest port still enabled.
void TestTouchstoneImport::twoPortsFromFourPortFile()
{
    TouchstoneImport w(nullptr, 2);
    for (int g = 1; g <= 2; g++) {
        QCOMPARE(checked(w, g), QString());
    }
    w.setFile(makeFile(4));
    QVERIFY(w.getStatus());
    QCOMPARE(enabled(w, 1), QString("1234"));
    QCOMPARE(checked(w, 1), QString("1"));
    QCOMPARE(checked(w, 2), QString("2"));
    QCOMPARE(enabled(w, 2), QString("234"));

    button(w, 1, 2)->click();
    QCOMPARE(checked(w, 1), QString("2"));
    QCOMPARE(checked(w, 2), QString("1"));
    QCOMPARE(enabled(w, 2), QString("134"));
    // Zero-based file ports: button 2 gives 1 and button 1 gives 0.
    QCOMPARE(w.getPorts(), (std::vector<int>{1, 0}));

    // port 2 choice drives port 1 the same way
    button(w, 2, 2)->setEnabled(true);
    button(w, 2, 4)->click();
    QCOMPARE(enabled(w, 1), QString("123"));
    QCOMPARE(checked(w, 1), QString("2"));

    // The reduced values come row by row as S11, S12, S21, S22. With file ports 2 and 4 chosen,
    // S12 is the file's value at row 2, column 4, which is 2 + 4j.
    const Touchstone reduced = w.getTouchstone();
    QCOMPARE(reduced.ports(), 2u);
    // port 1 is file port 2, port 2 is file port 4
    QCOMPARE(reduced.point(0).S, (std::vector<C>{C(2, 2), C(2, 4), C(4, 2), C(4, 4)}));
}

void TestTouchstoneImport::keepsEarlierChoice()
{
    TouchstoneImport w(nullptr, 2);
    w.setFile(makeFile(4));
    button(w, 1, 3)->click();
    w.setFile(makeFile(4, 5));
    QCOMPARE(checked(w, 1), QString("3"));
    QCOMPARE(enabled(w, 2), QString("124"));
    QCOMPARE(checked(w, 2), QString("2"));
    QCOMPARE(text(w, "points"), QString("5"));

    // a smaller file disables the choice: port 1 falls back to "1"
    w.setFile(makeFile(2));
    QCOMPARE(checked(w, 1), QString("1"));
    QCOMPARE(checked(w, 2), QString("2"));
    QCOMPARE(enabled(w, 1), QString("12"));
}

void TestTouchstoneImport::notEnoughPorts()
{
    TouchstoneImport w(nullptr, 2);
    w.setFile(makeFile(2));
    QVERIFY(w.getStatus());
    // Attached after the good file, so the single signal counted is the change to false.
    QSignalSpy status(&w, &TouchstoneImport::statusChanged);
    w.setFile(makeFile(1));
    QVERIFY(!w.getStatus());
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toBool(), false);
    QCOMPARE(text(w, "status"), QString("Not enough ports in file"));
    QCOMPARE(enabled(w, 1), QString());
    QCOMPARE(enabled(w, 2), QString());
    QCOMPARE(text(w, "points"), QString());
    QCOMPARE(text(w, "lowerFreq"), QString());
}

void TestTouchstoneImport::onePortRequired()
{
    TouchstoneImport w(nullptr, 1);
    w.setFile(makeFile(2));
    QVERIFY(w.getStatus());
    QCOMPARE(enabled(w, 1), QString("12"));
    // The widget is not shown in this test, so isVisible would be false for both; isHidden still
    // tells them apart.
    QVERIFY(!w.findChild<QWidget *>("port1Widget")->isHidden());
    QVERIFY(w.findChild<QWidget *>("port2Widget")->isHidden());
    button(w, 1, 2)->click();
    QCOMPARE(w.getPorts(), std::vector<int>{1});
    const Touchstone reduced = w.getTouchstone();
    QCOMPARE(reduced.ports(), 1u);
    QCOMPARE(reduced.point(0).S, std::vector<C>{C(2, 2)});
}

void TestTouchstoneImport::sixPortFile_data()
{
    QTest::addColumn<int>("required");
    // Zero required ports means no selection: the port widget is hidden, getPorts is empty and all
    // six ports come back.
    QTest::newRow("whole file") << 0;
    QTest::newRow("two ports") << 2;
}

void TestTouchstoneImport::sixPortFile()
{
    QFETCH(int, required);
    TouchstoneImport w(nullptr, required);
    w.setFile(makeFile(6));
    QVERIFY(w.getStatus());
    QCOMPARE(enabled(w, 1), QString("1234"));
    QCOMPARE(w.findChild<QWidget *>("port1Widget")->isHidden(), required == 0);
    if (required == 0) {
        QVERIFY(w.getPorts().empty());
        QCOMPARE(w.getTouchstone().ports(), 6u);
    } else {
        QCOMPARE(w.getTouchstone().ports(), 2u);
    }
}

// Loading a file twice emits filenameChanged twice but statusChanged once, because the status is
// already true the second time.
void TestTouchstoneImport::statusSignalsOnlyOnChange()
{
    TouchstoneImport w(nullptr, 0);
    QSignalSpy status(&w, &TouchstoneImport::statusChanged);
    QSignalSpy name(&w, &TouchstoneImport::filenameChanged);
    const QString file = makeFile(2);
    w.setFile(file);
    w.setFile(file);
    QCOMPARE(status.count(), 1);
    QCOMPARE(name.count(), 2);
    QCOMPARE(name.at(1).at(0).toString(), file);
    QCOMPARE(w.getFilename(), file);
    QCOMPARE(text(w, "points"), QString("3"));
    QCOMPARE(text(w, "lowerFreq"), QString("1e+09"));
    QCOMPARE(text(w, "upperFreq"), QString("3e+09"));
    QCOMPARE(text(w, "status"), QString());
}

void TestTouchstoneImport::fileWithoutData()
{
    const QString name = dir.filePath("empty.s2p");
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("! no data\n# GHZ S RI R 50\n");
    f.close();
    TouchstoneImport w(nullptr, 2);
    w.setFile(name);
    QVERIFY(w.getStatus());
    QCOMPARE(text(w, "points"), QString("0"));
    // The limits of an empty set are NaN, so the expected text is made by number conversion
    // instead of being spelled out.
    QCOMPARE(text(w, "lowerFreq"), QString::number(std::numeric_limits<double>::quiet_NaN()));
    QCOMPARE(text(w, "upperFreq"), QString::number(std::numeric_limits<double>::quiet_NaN()));
}

void TestTouchstoneImport::readingErrorIsShown()
{
    TouchstoneImport w(nullptr, 0);
    w.setFile(makeFile(2));
    const QString bad = dir.filePath("bad.S2P");
    // A copy of a valid file, so the upper-case extension is the one thing that can be rejected.
    QFile::copy(makeFile(2), bad);
    w.setFile(bad);
    QVERIFY(!w.getStatus());
    QCOMPARE(text(w, "status"), QString("Invalid filename extension"));
    w.setFile(dir.filePath("absent.s2p"));
    QCOMPARE(text(w, "status"), QString("Unable to open file"));
    QCOMPARE(enabled(w, 1), QString());
}

void TestTouchstoneImport::selectPort()
{
    TouchstoneImport w(nullptr, 2);
    w.setFile(makeFile(4));
    // The first argument is the group and the second the file port: (0, 2) checks button 3 of
    // group 1.
    w.selectPort(0, 2);
    QCOMPARE(checked(w, 1), QString("3"));
    QCOMPARE(checked(w, 2), QString("2"));
    w.selectPort(1, 3);
    QCOMPARE(checked(w, 2), QString("4"));
    QCOMPARE(enabled(w, 1), QString("123"));
    QCOMPARE(w.getPorts(), (std::vector<int>{2, 3}));
    // stored choices may hold anything: ignored outside the offered ports
    for (int source : {-1, 4, 7, 1000}) {
        w.selectPort(0, source);
        w.selectPort(1, source);
    }
    w.selectPort(2, 0);
    QCOMPARE(w.getPorts(), (std::vector<int>{2, 3}));

    TouchstoneImport none(nullptr, 2);
    // -1 marks a port without a choice; no reduced set can be built from that, so getTouchstone
    // throws.
    QCOMPARE(none.getPorts(), (std::vector<int>{-1, -1}));
    QVERIFY_EXCEPTION_THROWN(none.getTouchstone(), std::runtime_error);
}

void TestTouchstoneImport::browseDialog_data()
{
    QTest::addColumn<bool>("choose");
    // Expected number of filenameChanged signals: two when a file is chosen, one when the dialog
    // is cancelled.
    QTest::addColumn<int>("evaluations");
    QTest::newRow("file chosen") << true << 2;
    QTest::newRow("cancelled") << false << 1;
}

// click does not return while the dialog is open, so the answer comes from a timer that fires in
// the dialog's event loop. The first tick that finds a visible dialog notes its title and filter
// and answers it; a later tick that still finds one closes it and fails the test.
void TestTouchstoneImport::browseDialog()
{
    QFETCH(bool, choose);
    QFETCH(int, evaluations);
    TouchstoneImport w(nullptr, 0);
    const QString file = makeFile(2);
    QSignalSpy status(&w, &TouchstoneImport::statusChanged);
    QSignalSpy name(&w, &TouchstoneImport::filenameChanged);
    bool seen = false, accepted = true;
    QString title, filter;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&]() {
        QFileDialog *dialog = nullptr;
        for (auto top : QApplication::topLevelWidgets()) {
            if (auto d = qobject_cast<QFileDialog *>(top); d && d->isVisible()) {
                dialog = d;
            }
        }
        if (!dialog) {
            return;
        }
        if (seen) {
            // still open after the answer: give up rather than hang
            poll.stop();
            accepted = false;
            dialog->reject();
            return;
        }
        seen = true;
        title = dialog->windowTitle();
        filter = dialog->nameFilters().join(";");
        if (choose) {
            // fileNameEdit is the object name of the name field in Qt's own file dialog; a native
            // dialog has no such child.
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(file);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else {
            dialog->reject();
        }
    });
    poll.start();
    w.findChild<QPushButton *>("browse")->click();
    poll.stop();
    QVERIFY(seen);
    QVERIFY(accepted);
    QCOMPARE(title, QString("Open measurement file"));
    QCOMPARE(filter, QString("Touchstone files (*.s1p *.s2p *.s3p *.s4p)"));
    QCOMPARE(name.count(), evaluations);
    QCOMPARE(status.count(), choose ? 1 : 0);
    QCOMPARE(w.getFilename(), choose ? file : QString());
}

void TestTouchstoneImport::screenshot()
{
    TouchstoneImport w(nullptr, 2);
    w.setFile(makeFile(4));
    w.resize(228, 227);
    w.grab().save(IXO_SCREENSHOT_DIR "/touchstoneimport.png");
    w.setFile(makeFile(1));
    w.grab().save(IXO_SCREENSHOT_DIR "/touchstoneimport_error.png");
    // an interrupted copy: the last row of the last point is missing
    const QString cut = makeFile(3);
    QFile file(cut);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The search starts at the last byte but one and so skips the final newline; what follows the
    // newline it finds is cut. With 6 bytes and newlines at 2 and 5, it finds 2 and chops 6 - 1 -
    // 2 = 3 bytes, keeping the newline at 2.
    bytes.chop(bytes.size() - 1 - bytes.lastIndexOf('\n', -2));
    QVERIFY(file.resize(0) && file.write(bytes) == bytes.size());
    file.close();
    w.setFile(cut);
    QCOMPARE(text(w, "status"), QString("File ends inside the point that starts in line 8"));
    w.grab().save(IXO_SCREENSHOT_DIR "/touchstoneimport_cut.png");
}

QTEST_MAIN(TestTouchstoneImport)
#include "tst_touchstoneimport.moc"
