/*
 * Drives the calibration measurement dialog and the calibration kit dialog through their real
 * widgets, found by object name, and checks what they show, emit, save and write back. Measurement
 * tests put synthetic sweeps straight into a Calibration and then report them to the dialog, as
 * the measuring mode would. Kit tests build a Calkit from text, edit it through the dialog, and
 * compare the kit's text lines before and after. Closed dialogs are deleted through the event
 * queue, so a test must flush deferred deletes before checking that one is gone. File dialogs and
 * message boxes are answered by a DialogAnswerer that has to be set up before the click that opens
 * them.
 */
#include "calibration.h"
#include "calibrationtracedialog.h"
#include "calkit.h"
#include "calkitdialog.h"
#include "support/dialoganswerer.h"
#include "touchstoneimport.h"
#include "unit.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <functional>
#include <sstream>

// Lets both enums travel in a QVariant, which the data columns and the value() calls on spied
// signal arguments need. The macro has to stand at global scope, ahead of the first such use.
Q_DECLARE_METATYPE(Calibration::Measurement)
Q_DECLARE_METATYPE(Calibration::Type)

namespace {

using M = Calibration::Measurement;
using T = Calibration::Type;

// A sweep of n points from f1 to f2 with the same reflection on every point.
void measure(Calibration &cal, M m, int n = 101, double f1 = 1e6, double f2 = 6e9, float s11 = 0)
{
    // The points are stored in ascending order with matching pointNum. The dialog is not told
    // about them; a test calls measurementComplete when it wants that.
    for (int i = 0; i < n; i++) {
        // The braces zero the fields not set below, so the imaginary parts do not hold stray
        // values.
        Protocol::Datapoint d{};
        d.pointNum = i;
        // Both ends are included: with the defaults point 0 is 1 MHz, point 1 is 1 MHz + 5.999 GHz
        // / 100 = 60.99 MHz, and point 100 is 6 GHz. A one-point sweep takes f1, as n - 1 would
        // divide by zero. The cast drops fractions of a hertz.
        d.frequency = static_cast<uint64_t>(n > 1 ? f1 + (f2 - f1) * i / (n - 1) : f1);
        d.real_S11 = s11;
        d.real_S22 = s11;
        d.real_S21 = d.real_S12 = 1;
        cal.addMeasurement(m, d);
    }
}

// Finishes the deletion of closed dialogs, so that a QPointer to one reads null afterwards.
void processDeferredDeletes()
{
    // processEvents alone does not deliver DeferredDelete events posted at this loop level, so
    // they are sent explicitly, for all receivers. Without this line a closed dialog would still
    // exist when the test looks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Reads the display role. An invalid index or a cell without data gives an empty string, so a test
// that must tell "no data" from "empty" asks the model itself.
QString cell(QTableView *view, int row, int column)
{
    return view->model()->index(row, column).data().toString();
}

std::vector<std::string> kitLines(const Calkit &kit)
{
    std::ostringstream s;
    kit.toStream(s);
    std::vector<std::string> lines;
    std::istringstream in(s.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Builds a kit by the same parser that reads kit files, so tests can set up a whole kit without
// touching its members.
Calkit kitFrom(const std::string &text)
{
    std::istringstream s(text);
    return Calkit::fromStream(s);
}

// The directory is a macro set by the build, so the tests do not depend on the working directory.
QString dataFile(const char *name)
{
    return QString(IXO_TEST_DATA_DIR) + "/" + name;
}

// The kit file text: 4 flags, 7 open, 7 short, load, 3 through values, files.
std::string kitText(const std::string &flags, const std::string &values, const std::string &files = "")
{
    // The files part has one entry for each flag set to 1, in flag order: a path line, then the
    // port numbers on their own lines. A one-port standard has one port number, the through has
    // two.
    return flags + "\n" + values + "\n" + files;
}

// Eighteen numbers in the order of coefficientFields below: 50 for the four Z0 values and 0 for
// the rest, which is also what a new Calkit shows.
const std::string defaultValues = "50 0 0 0 0 0 0 50 0 0 0 0 0 0 50 50 0 0";

// Finds the kit editor that Calkit::edit opened.
CalkitDialog *openKitDialog()
{
    // The dialog has no parent, so it can be found only among the top-level widgets. The first
    // match is returned, or null if none is open; a dialog left over from an earlier test could be
    // taken for the new one, which cleanup prevents.
    for (auto w : QApplication::topLevelWidgets()) {
        if (auto d = qobject_cast<CalkitDialog *>(w)) {
            return d;
        }
    }
    return nullptr;
}

} // namespace

// Stands in for the network-analyser mode's side of the dialog's wiring.
class FakeMode : public QObject
{
    Q_OBJECT
public:
    // The requests in the order they arrived, so a test can check both which measurement was asked
    // for and how often.
    QList<M> started;
public slots:
    void StartCalibrationMeasurement(M m) { started << m; }
signals:
    // Emitted by the test itself, at a moment of its choosing, to play a report that arrives late.
    void CalibrationMeasurementComplete(M m);
};

// Qt Test runs the private slots in declaration order. A slot named like a test plus _data fills
// that test's table and is not run as a test; init and cleanup then surround each row of the
// table.
class TestCalDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void statistics();
    void applyFollowsMeasurements_data();
    void applyFollowsMeasurements();
    void measureAndDeleteNeedARow();
    void deleteEmptiesRow();
    void applyClosesAndReleases();
    void closedDialogIgnoresLateReports_data();
    void closedDialogIgnoresLateReports();
    void openCancelledAppliesNothing();
    void saveAndOpenRoundTrip();

    void kitDefaults();
    void kitShowsValuesInCLocale();
    void kitOkWritesBack();
    void kitCancelKeeps_data();
    void kitCancelKeeps();
    void kitFileStandardsBlock();
    void kitFilePortsRoundTrip();
    void kitSaveOpenRoundTrip();
    void kitOpenFailureKeepsEntries_data();
    void kitOpenFailureKeepsEntries();
    void kitSaveFailureIsReported();
    void kitDialogRereadsFiles();
    void editOpensKitDialog();

    void screenshots();

private:
    // One directory for the whole run, removed with the test object. The tests share it, so the
    // file names they create in it must differ.
    QTemporaryDir tmp;
};

void TestCalDialogs::initTestCase()
{
    // QSignalSpy stores signal arguments by meta-type, so both enums are registered before the
    // first spy is made.
    qRegisterMetaType<Calibration::Measurement>();
    qRegisterMetaType<Calibration::Type>();
}

void TestCalDialogs::init()
{
    // Several tests write here; failing at once is clearer than a later error about a missing
    // file.
    QVERIFY(tmp.isValid());
}

void TestCalDialogs::cleanup()
{
    // Nothing a test opened may outlive it.
    for (auto w : QApplication::topLevelWidgets()) {
        // Also runs after a failed check, which leaves the test function early with its dialogs
        // still open. Closing only queues the deletion, so the pointers in the list stay valid
        // during the loop.
        if (qobject_cast<QDialog *>(w)) {
            w->close();
        }
    }
    // The next test must start without old dialogs: a leftover modal one would block input to its
    // windows.
    processDeferredDeletes();
}

// --- calibration measurement dialog ---------------------------------------

void TestCalDialogs::rows_data()
{
    // The names are listed in the order of Calibration::Measurements(type), which rows relies on.
    // Other tests count on it too: for port 1, row 0 is the short, row 1 the open and row 2 the
    // load.
    QTest::addColumn<T>("type");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("applyShown");
    const QStringList all = {"Port 1 short", "Port 1 open", "Port 1 load", "Port 2 short",
                             "Port 2 open",  "Port 2 load", "Through",     "Isolation"};
    // Without a calibration type there is nothing definite to apply, so all eight standards are
    // listed but the Apply button is hidden.
    QTest::newRow("None") << T::None << all << false;
    QTest::newRow("Port1SOL") << T::Port1SOL << QStringList{"Port 1 short", "Port 1 open", "Port 1 load"} << true;
    QTest::newRow("Port2SOL") << T::Port2SOL << QStringList{"Port 2 short", "Port 2 open", "Port 2 load"} << true;
    QTest::newRow("FullSOLT") << T::FullSOLT << all << true;
}

void TestCalDialogs::rows()
{
    QFETCH(T, type);
    QFETCH(QStringList, names);
    QFETCH(bool, applyShown);
    Calibration cal;
    // On the heap because closing the dialog deletes it. Tests that keep a dialog on the stack do
    // not close it.
    auto d = new CalibrationTraceDialog(&cal, type);
    d->show();
    QCOMPARE(d->windowTitle(), QString("Calibration Traces"));
    QCOMPARE(d->windowModality(), Qt::ApplicationModal);
    QVERIFY(!d->parent());
    auto view = d->findChild<QTableView *>("tableView");
    auto model = view->model();
    QCOMPARE(model->rowCount(), names.size());
    QCOMPARE(model->columnCount(), 5);
    for (int r = 0; r < names.size(); r++) {
        QCOMPARE(cell(view, r, 0), names[r]);
        // Row r must belong to the r-th measurement of the type. Comparing with the calibration's
        // own text ties the row to its measurement without repeating the wording here.
        QCOMPARE(cell(view, r, 1), cal.getMeasurementInfo(Calibration::Measurements(type)[r]).prerequisites);
        QCOMPARE(cell(view, r, 2), QString("Not available"));
        QCOMPARE(cell(view, r, 3), QString());
        // The Status column has no display data at all, which is stricter than an empty string, so
        // the variant itself is checked.
        QVERIFY(!model->index(r, 4).data().isValid());
    }
    const QStringList headers = {"Type", "Prerequisites", "Statistics", "Timestamp", "Status"};
    for (int c = 0; c < 5; c++) {
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
    }
    // Section 5 is one past the last column, and rows have no headers; both must give an invalid
    // variant.
    QVERIFY(!model->headerData(5, Qt::Horizontal).isValid());
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    QCOMPARE(model->index(0, 1).data(Qt::SizeHintRole), QVariant(500));
    QCOMPARE(view->columnWidth(0), 100);
    QCOMPARE(view->columnWidth(1), 350);
    QCOMPARE(view->columnWidth(2), 320);
    QCOMPARE(view->columnWidth(3), 160);
    auto apply = d->findChild<QPushButton *>("bApply");
    // A child widget counts as visible only once its window is shown, hence the show() at the
    // start. With the dialog hidden, the rows that expect true would fail.
    QCOMPARE(apply->isVisible(), applyShown);
    // Nothing has been measured yet, so even a visible button is disabled.
    QVERIFY(!apply->isEnabled());
    d->close();
    processDeferredDeletes();
}

void TestCalDialogs::statistics()
{
    Calibration cal;
    CalibrationTraceDialog d(&cal, T::Port1SOL);
    auto view = d.findChild<QTableView *>("tableView");
    QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
    measure(cal, M::Port1Open, 101, 1e6, 6e9);
    // Storing the sweep alone does not refresh the view; this report does.
    d.measurementComplete(M::Port1Open);
    // One signal covers the whole row: from row 1, the open, column 0 to column 4.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(changed[0][0].toModelIndex().column(), 0);
    QCOMPARE(changed[0][1].toModelIndex().column(), 4);
    QCOMPARE(cell(view, 1, 2), QString("101 points from 1.00000MHz to 6.00000GHz"));
    // Parsing the cell with the exact format also checks the format, since any other layout gives
    // an invalid date.
    const auto stamp = QDateTime::fromString(cell(view, 1, 3), "dd.MM.yyyy hh:mm:ss");
    QVERIFY(stamp.isValid());
    // The text has whole seconds only and the check runs a little later, so a few seconds of
    // difference are allowed.
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 5);
    QCOMPARE(cell(view, 0, 2), QString("Not available"));
}

void TestCalDialogs::applyFollowsMeasurements_data()
{
    QTest::addColumn<T>("type");
    QTest::addColumn<QList<int>>("measured"); // measurements stored, in order
    QTest::addColumn<int>("reported");        // the one the mode then reports
    QTest::addColumn<int>("odd");             // measured on another frequency list, -1: none
    QTest::addColumn<bool>("enabled");
    // Measurements are passed as plain ints so that the odd column can use -1 for "none", which is
    // compared with them directly.
    auto i = [](M m) { return int(m); };
    const QList<int> sol1 = {i(M::Port1Short), i(M::Port1Open), i(M::Port1Load)};
    const QList<int> solt = {i(M::Port1Short), i(M::Port1Open), i(M::Port1Load), i(M::Port2Short),
                             i(M::Port2Open),  i(M::Port2Load), i(M::Through)};
    // mid(0, 2) keeps the short and the open, so the load is missing.
    QTest::newRow("port 1, two of three") << T::Port1SOL << sol1.mid(0, 2) << i(M::Port1Open) << -1 << false;
    QTest::newRow("port 1, all three") << T::Port1SOL << sol1 << i(M::Port1Load) << -1 << true;
    QTest::newRow("port 1, one frequency differs")
        << T::Port1SOL << sol1 << i(M::Port1Load) << i(M::Port1Open) << false;
    // A report for a standard that is no row still refreshes the button.
    QTest::newRow("port 1, report of another row") << T::Port1SOL << sol1 << i(M::Port2Open) << -1 << true;
    QTest::newRow("port 2 with port 1 standards") << T::Port2SOL << sol1 << i(M::Port1Load) << -1 << false;
    // Isolation is optional: the seven other standards are enough for the full type.
    QTest::newRow("SOLT without isolation") << T::FullSOLT << solt << i(M::Through) << -1 << true;
    // mid(0, 6) drops the seventh entry, the through, which is not optional.
    QTest::newRow("SOLT without through") << T::FullSOLT << solt.mid(0, 6) << i(M::Port2Load) << -1 << false;
}

void TestCalDialogs::applyFollowsMeasurements()
{
    QFETCH(T, type);
    QFETCH(QList<int>, measured);
    QFETCH(int, reported);
    QFETCH(int, odd);
    QFETCH(bool, enabled);
    Calibration cal;
    CalibrationTraceDialog d(&cal, type);
    auto apply = d.findChild<QPushButton *>("bApply");
    auto view = d.findChild<QTableView *>("tableView");
    QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
    for (int m : measured) {
        // The odd sweep has the same 11 points and the same start, but ends at 2 GHz: its point 1
        // is 200.9 MHz instead of 100.9 MHz. A check of point counts alone would not notice the
        // difference.
        measure(cal, M(m), 11, 1e6, m == odd ? 2e9 : 1e9);
    }
    // The measurements were added behind the dialog's back, so the button still shows the state
    // from construction, when the calibration was empty.
    QVERIFY(!apply->isEnabled());
    d.measurementComplete(M(reported));
    QCOMPARE(apply->isEnabled(), enabled);
    // The button must agree with the calibration's own judgement as well as with the table, which
    // guards against a wrong expectation in the table.
    QCOMPARE(apply->isEnabled(), cal.calculationPossible(type));
    const auto rows = Calibration::Measurements(type);
    // A report for a measurement that this type does not list may refresh the button but must not
    // signal a row change.
    const bool isRow = std::find(rows.begin(), rows.end(), M(reported)) != rows.end();
    QCOMPARE(changed.count(), isRow ? 1 : 0);
}

void TestCalDialogs::measureAndDeleteNeedARow()
{
    Calibration cal;
    measure(cal, M::Port1Short);
    CalibrationTraceDialog d(&cal, T::Port1SOL);
    QSignalSpy trigger(&d, &CalibrationTraceDialog::triggerMeasurement);
    auto view = d.findChild<QTableView *>("tableView");
    // A new dialog has no current row. Both buttons must then do nothing, although the short has
    // data that a wrong default of row 0 would delete.
    d.findChild<QPushButton *>("bMeasure")->click();
    d.findChild<QPushButton *>("bDelete")->click();
    QCOMPARE(trigger.count(), 0);
    QCOMPARE(cal.getMeasurementInfo(M::Port1Short).points, 101u);

    // Column 1 is chosen on purpose: the row decides what is measured, not the column. Row 2 is
    // the load.
    view->setCurrentIndex(view->model()->index(2, 1));
    d.findChild<QPushButton *>("bMeasure")->click();
    QCOMPARE(trigger.count(), 1);
    QCOMPARE(trigger[0][0].value<M>(), M::Port1Load);
}

void TestCalDialogs::deleteEmptiesRow()
{
    Calibration cal;
    // Measured before the dialog exists, so the constructor has to work out the button state
    // itself, without a report. Port2Open is not a row of this dialog and shows whether deleting
    // reaches too far.
    for (auto m : {M::Port1Short, M::Port1Open, M::Port1Load, M::Port2Open}) {
        measure(cal, m);
    }
    CalibrationTraceDialog d(&cal, T::Port1SOL);
    auto view = d.findChild<QTableView *>("tableView");
    auto apply = d.findChild<QPushButton *>("bApply");
    QVERIFY(apply->isEnabled());
    // Makes sure there is a timestamp to lose; otherwise the empty cell checked below would prove
    // nothing.
    QVERIFY(!cell(view, 1, 3).isEmpty());
    view->setCurrentIndex(view->model()->index(1, 0));
    d.findChild<QPushButton *>("bDelete")->click();
    QCOMPARE(cell(view, 1, 2), QString("Not available"));
    QCOMPARE(cell(view, 1, 3), QString());
    QVERIFY(cal.getMeasurementInfo(M::Port1Open).timestamp.isNull());
    // Two of three standards are left, so applying is no longer possible, and the button follows
    // without any report.
    QVERIFY(!apply->isEnabled());
    // Only the selected standard goes.
    QCOMPARE(cal.getMeasurementInfo(M::Port1Short).points, 101u);
    QCOMPARE(cal.getMeasurementInfo(M::Port2Open).points, 101u);
}

void TestCalDialogs::applyClosesAndReleases()
{
    Calibration cal;
    for (auto m : Calibration::Measurements(T::Port2SOL)) {
        measure(cal, m);
    }
    // QPointer turns null when the dialog is destroyed, which is how the test sees the release.
    QPointer<CalibrationTraceDialog> d = new CalibrationTraceDialog(&cal, T::Port2SOL);
    d->show();
    QSignalSpy apply(d.data(), &CalibrationTraceDialog::applyCalibration);
    d->findChild<QPushButton *>("bApply")->click();
    QCOMPARE(apply.count(), 1);
    QCOMPARE(apply[0][0].value<T>(), T::Port2SOL);
    // The spy is read before this call, and the dialog is not used after it: from here on the
    // object is gone.
    processDeferredDeletes();
    QVERIFY(d.isNull());
}

void TestCalDialogs::closedDialogIgnoresLateReports_data()
{
    // Escape goes through QDialog::reject and the other row through close(), so both ways out have
    // to delete the dialog.
    QTest::addColumn<bool>("escape");
    QTest::newRow("window closed") << false;
    QTest::newRow("escape") << true;
}

// The mode keeps its completion signal connected to dialogs it no longer
// knows; a report after closing must reach nothing.
void TestCalDialogs::closedDialogIgnoresLateReports()
{
    QFETCH(bool, escape);
    Calibration cal;
    FakeMode mode;
    QPointer<CalibrationTraceDialog> d = new CalibrationTraceDialog(&cal, T::None);
    // Connected both ways like the real mode, so the request and the later report travel through
    // signals instead of direct calls.
    QObject::connect(d.data(), &CalibrationTraceDialog::triggerMeasurement, &mode,
                     &FakeMode::StartCalibrationMeasurement);
    QObject::connect(&mode, &FakeMode::CalibrationMeasurementComplete, d.data(),
                     &CalibrationTraceDialog::measurementComplete);
    d->show();
    auto view = d->findChild<QTableView *>("tableView");
    view->setCurrentIndex(view->model()->index(0, 0));
    d->findChild<QPushButton *>("bMeasure")->click();
    QCOMPARE(mode.started, QList<M>{M::Port1Short});
    if (escape) {
        QTest::keyClick(d.data(), Qt::Key_Escape);
    } else {
        d->close();
    }
    // The deletion must be complete before the report is sent. Qt drops the connections of a
    // destroyed receiver, so the emit below then has no target.
    processDeferredDeletes();
    QVERIFY(d.isNull());
    measure(cal, M::Port1Short);
    emit mode.CalibrationMeasurementComplete(M::Port1Short);
    // The sweep is still stored: a report without a receiver does not disturb the calibration.
    QCOMPARE(cal.getMeasurementInfo(M::Port1Short).points, 101u);
}

void TestCalDialogs::openCancelledAppliesNothing()
{
    // Nothing was loaded: the correction in force (or off) stays as it is.
    Calibration cal;
    CalibrationTraceDialog d(&cal, T::Port1SOL);
    QSignalSpy apply(&d, &CalibrationTraceDialog::applyCalibration);
    // The click below returns only after the file dialog has been answered, so the answerer must
    // be ready first.
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.setFileAccept(DialogAnswerer::FileAccept::Done);
    answer.answerFileDialogs(QStringList{""});
    d.findChild<QPushButton *>("bOpen")->click();
    // Proves that the file dialog really came up; without this, a button that did nothing would
    // also pass the count below.
    QCOMPARE(answer.fileDialogTitles, QStringList{"Load calibration data"});
    QCOMPARE(apply.count(), 0);
}

void TestCalDialogs::saveAndOpenRoundTrip()
{
    const QString base = tmp.filePath("roundtrip");
    {
        Calibration cal;
        // Ideal standards: -1 for the short, +1 for the open and 0 for the load. The three must
        // differ, since equal reflections leave the error terms without a unique solution.
        measure(cal, M::Port1Short, 21, 1e6, 3e9, -1);
        measure(cal, M::Port1Open, 21, 1e6, 3e9, 1);
        measure(cal, M::Port1Load, 21, 1e6, 3e9, 0);
        QVERIFY(cal.constructErrorTerms(T::Port1SOL));
        CalibrationTraceDialog d(&cal, T::None);
        DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        answer.acceptBoxes();
        answer.setFileAccept(DialogAnswerer::FileAccept::Done);
        answer.answerFileDialogs(QStringList{base + ".cal"});
        // One Save writes two files with the same base name: the measurements and the kit they
        // were taken with.
        d.findChild<QPushButton *>("bSave")->click();
        QCOMPARE(answer.fileDialogTitles, QStringList{"Save calibration data"});
        QVERIFY(QFile::exists(base + ".cal"));
        QVERIFY(QFile::exists(base + ".calkit"));
    }
    // A fresh calibration, so that whatever the dialog shows after loading can only come from the
    // file.
    Calibration cal;
    CalibrationTraceDialog d(&cal, T::Port1SOL);
    auto view = d.findChild<QTableView *>("tableView");
    auto apply = d.findChild<QPushButton *>("bApply");
    view->resize(1000, 300);
    QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy applied(&d, &CalibrationTraceDialog::applyCalibration);
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.setFileAccept(DialogAnswerer::FileAccept::Done);
    answer.answerFileDialogs(QStringList{base + ".cal"});
    d.findChild<QPushButton *>("bOpen")->click();
    // Passing the box texts to the check puts the load error into the test log if there is one.
    QVERIFY2(answer.boxTexts().isEmpty(), qPrintable(answer.boxTexts().join("; ")));
    // A successful load applies the calibration at once, unlike the cancelled one above, and
    // leaves the dialog open.
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied[0][0].value<T>(), T::Port1SOL);
    QVERIFY(apply->isEnabled());
    // Every row is told that the load may have replaced it.
    QCOMPARE(changed.count(), 3);
    for (int r = 0; r < 3; r++) {
        QCOMPARE(cell(view, r, 2), QString("21 points from 1.00000MHz to 3.00000GHz"));
    }
}

// --- calibration kit dialog -----------------------------------------------

namespace {

QLineEdit *field(QWidget *d, const char *name)
{
    // The assert stops a debug build at a misspelt name, here instead of at a null pointer in the
    // caller.
    auto f = d->findChild<QLineEdit *>(name);
    Q_ASSERT(f);
    return f;
}

QPushButton *kitButton(QWidget *d, QDialogButtonBox::StandardButton which)
{
    // Looks the button up by its role, so the test does not depend on its label, which varies with
    // style and language.
    return d->findChild<QDialogButtonBox *>("buttonBox")->button(which);
}

const char *const coefficientFields[] = {"open_Z0",    "open_delay",    "open_loss",   "open_C0",     "open_C1",
                                         "open_C2",    "open_C3",       "short_Z0",    "short_delay", "short_loss",
                                         "short_L0",   "short_L1",      "short_L2",    "short_L3",    "load_Z0",
                                         "through_Z0", "through_delay", "through_loss"};
// Prefixes of the object names: each standard has a _coefficients and a _measurement radio button
// and a _stack, where page 0 holds the coefficients and page 1 the file chooser.
const char *const standards[] = {"open", "short", "load", "through"};

} // namespace

void TestCalDialogs::kitDefaults()
{
    Calkit kit;
    auto d = new CalkitDialog(kit);
    d->show();
    QCOMPARE(d->windowTitle(), QString("Calibration Kit Coefficients"));
    QCOMPARE(d->windowModality(), Qt::ApplicationModal);
    for (auto name : coefficientFields) {
        // The four impedances default to 50 and the other fourteen fields to 0.
        const bool z0 = QByteArray(name).endsWith("_Z0");
        QCOMPARE(field(d, name)->text(), QString(z0 ? "50" : "0"));
    }
    for (auto s : standards) {
        QVERIFY(d->findChild<QRadioButton *>(QString(s) + "_coefficients")->isChecked());
        QVERIFY(!d->findChild<QRadioButton *>(QString(s) + "_measurement")->isChecked());
        QCOMPARE(d->findChild<QStackedWidget *>(QString(s) + "_stack")->currentIndex(), 0);
    }
    QVERIFY(kitButton(d, QDialogButtonBox::Ok)->isEnabled());
    QVERIFY(kitButton(d, QDialogButtonBox::Save)->isEnabled());
    QVERIFY(kitButton(d, QDialogButtonBox::Open)->isEnabled());
    QVERIFY(kitButton(d, QDialogButtonBox::Cancel)->isEnabled());
    d->close();
}

void TestCalDialogs::kitShowsValuesInCLocale()
{
    // The form never follows the user's locale: a comma locale must neither
    // change what is shown nor what is read back.
    const QLocale previous;
    // Set before the dialog is built, so that a form using the default locale would pick up the
    // decimal comma. The old default was copied just above.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Calkit kit = kitFrom(kitText("0 0 0 0", "50 0.0015 1500000000 1.5 -2.25 0 0 75 10 0 0 0 0 0 50 50 0 0"));
    auto d = new CalkitDialog(kit);
    QCOMPARE(field(d, "open_delay")->text(), QString("0.0015"));
    // Large values are shown in short form: 1500000000 becomes 1.5e+09, which must still use a
    // point.
    QCOMPARE(field(d, "open_loss")->text(), QString("1.5e+09"));
    QCOMPARE(field(d, "open_C0")->text(), QString("1.5"));
    QCOMPARE(field(d, "open_C1")->text(), QString("-2.25"));
    QCOMPARE(field(d, "short_Z0")->text(), QString("75"));
    field(d, "short_delay")->setText("12.5");
    field(d, "short_loss")->setText("1,5"); // not a number with a point: 0
    // Reads the form back while the German default is still in force, which is the half of the
    // check that display alone does not cover.
    kitButton(d, QDialogButtonBox::Ok)->click();
    QLocale::setDefault(previous);
    const auto lines = kitLines(kit);
    // The file text has twelve fixed decimals, so 0.0015 reads 0.001500000000 whatever the form
    // showed.
    QCOMPARE(lines[5], std::string("0.001500000000"));
    QCOMPARE(lines[12], std::string("12.500000000000"));
    QCOMPARE(lines[13], std::string("0.000000000000"));
}

void TestCalDialogs::kitOkWritesBack()
{
    Calkit kit;
    QPointer<CalkitDialog> d = new CalkitDialog(kit);
    d->show();
    // The edits touch all four standards, and first and last fields of a group, so a field wired
    // to its neighbour shows up. The last two are not numbers.
    const char *const edits[][2] = {{"open_Z0", "49.5"},     {"open_C0", "6.5"},     {"open_C3", "1e-3"},
                                    {"short_L1", "-220.25"}, {"load_Z0", "51"},      {"through_delay", "25.5"},
                                    {"through_loss", "abc"}, {"open_delay", "12abc"}};
    for (auto &e : edits) {
        field(d, e[0])->setText(e[1]);
    }
    // Taken after typing but before Ok; it serves only to check that the number of lines stays the
    // same.
    const auto before = kitLines(kit);
    kitButton(d, QDialogButtonBox::Ok)->click();
    processDeferredDeletes();
    QVERIFY(d.isNull());
    auto lines = kitLines(kit);
    QCOMPARE(lines[4], std::string("49.500000000000"));
    // The text "12abc" gives 0, not 12: a field counts only if its whole text is a number.
    QCOMPARE(lines[5], std::string("0.000000000000"));
    QCOMPARE(lines[7], std::string("6.500000000000"));
    QCOMPARE(lines[10], std::string("0.001000000000"));
    QCOMPARE(lines[15], std::string("-220.250000000000"));
    QCOMPARE(lines[18], std::string("51.000000000000"));
    QCOMPARE(lines[20], std::string("25.500000000000"));
    QCOMPARE(lines[21], std::string("0.000000000000"));
    QCOMPARE(lines.size(), before.size());

    // The letters were stored as 0 and show as 0 next time.
    auto again = new CalkitDialog(kit);
    QCOMPARE(field(again, "through_loss")->text(), QString("0"));
    QCOMPARE(field(again, "open_Z0")->text(), QString("49.5"));
    again->close();
}

void TestCalDialogs::kitCancelKeeps_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window closed") << 2;
}

void TestCalDialogs::kitCancelKeeps()
{
    QFETCH(int, how);
    // Values 1 to 14 are all different and none is 99, so a field that leaked through or was
    // swapped can be told apart.
    Calkit kit = kitFrom(kitText("0 0 0 0", "50 1 2 3 4 5 6 50 7 8 9 10 11 12 50 50 13 14"));
    const auto before = kitLines(kit);
    QPointer<CalkitDialog> d = new CalkitDialog(kit);
    d->show();
    for (auto name : coefficientFields) {
        field(d, name)->setText("99");
    }
    // Switching to a file and back changes the form's state as well as its text; neither may reach
    // the kit.
    d->findChild<QRadioButton *>("load_measurement")->click();
    d->findChild<QRadioButton *>("load_coefficients")->click();
    switch (how) {
    case 0:
        kitButton(d, QDialogButtonBox::Cancel)->click();
        break;
    case 1:
        QTest::keyClick(d.data(), Qt::Key_Escape);
        break;
    default:
        d->close();
    }
    processDeferredDeletes();
    QVERIFY(d.isNull());
    // Compared after the dialog is destroyed, so a write from its destructor would be caught too.
    QCOMPARE(kitLines(kit), before);
}

void TestCalDialogs::kitFileStandardsBlock()
{
    Calkit kit;
    auto d = new CalkitDialog(kit);
    d->show();
    auto ok = kitButton(d, QDialogButtonBox::Ok);
    auto save = kitButton(d, QDialogButtonBox::Save);
    auto openStack = d->findChild<QStackedWidget *>("open_stack");

    // An empty chooser is unusable and says why.
    d->findChild<QRadioButton *>("open_measurement")->click();
    // Choosing the file option turns the stack to page 1, and the empty chooser blocks both Ok and
    // Save.
    QCOMPARE(openStack->currentIndex(), 1);
    QVERIFY(!ok->isEnabled());
    QVERIFY(!save->isEnabled());
    // The label is looked up inside this one chooser, because the other choosers have a "status"
    // label as well.
    auto openStatus = d->findChild<TouchstoneImport *>("open_touchstone")->findChild<QLabel *>("status");
    QVERIFY(!openStatus->text().isEmpty());

    d->findChild<QRadioButton *>("open_coefficients")->click();
    QCOMPARE(openStack->currentIndex(), 0);
    // The open's chooser is still empty, but only the selected option of a standard counts.
    QVERIFY(ok->isEnabled());
    QVERIFY(save->isEnabled());

    // A one-port file cannot describe the through.
    auto through = d->findChild<TouchstoneImport *>("through_touchstone");
    through->setFile(dataFile("cd_open.s1p"));
    QVERIFY(ok->isEnabled()); // the through is still on coefficients
    d->findChild<QRadioButton *>("through_measurement")->click();
    QVERIFY(!ok->isEnabled());
    QCOMPARE(through->findChild<QLabel *>("status")->text(), QString("Not enough ports in file"));
    // Replacing the file on the same chooser is enough to unblock; the user need not switch
    // options.
    through->setFile(dataFile("cd_through.s2p"));
    QVERIFY(ok->isEnabled());
    QVERIFY(save->isEnabled());

    // A usable file for the open unblocks it too; losing it blocks again.
    auto open = d->findChild<TouchstoneImport *>("open_touchstone");
    d->findChild<QRadioButton *>("open_measurement")->click();
    QVERIFY(!ok->isEnabled());
    open->setFile(dataFile("cd_open.s1p"));
    QVERIFY(ok->isEnabled());
    // This file is never created. Setting it drops the good file chosen before, rather than
    // keeping it quietly.
    open->setFile(tmp.filePath("gone.s1p"));
    QVERIFY(!ok->isEnabled());
    QCOMPARE(openStatus->text(), QString("Unable to open file"));
    d->close();
}

void TestCalDialogs::kitFilePortsRoundTrip()
{
    // Flags 1 0 0 1 call for two entries: the open with port 0, then the through with ports 1 and
    // 0. The reversed order is deliberate, as 0 and 1 could also come from a default.
    const std::string files =
        dataFile("cd_open.s1p").toStdString() + "\n0\n" + dataFile("cd_through.s2p").toStdString() + "\n1\n0\n";
    Calkit kit = kitFrom(kitText("1 0 0 1", defaultValues, files));
    const auto before = kitLines(kit);
    auto d = new CalkitDialog(kit);
    d->show();
    QVERIFY(d->findChild<QRadioButton *>("open_measurement")->isChecked());
    QVERIFY(d->findChild<QRadioButton *>("through_measurement")->isChecked());
    QCOMPARE(d->findChild<QStackedWidget *>("open_stack")->currentIndex(), 1);
    QCOMPARE(d->findChild<QStackedWidget *>("through_stack")->currentIndex(), 1);
    QCOMPARE(d->findChild<QStackedWidget *>("short_stack")->currentIndex(), 0);
    auto through = d->findChild<TouchstoneImport *>("through_touchstone");
    QCOMPARE(through->getPorts(), (std::vector<int>{1, 0}));
    QVERIFY(through->getStatus());
    QVERIFY(kitButton(d, QDialogButtonBox::Ok)->isEnabled());
    kitButton(d, QDialogButtonBox::Ok)->click();
    // Ok without any edit must reproduce the kit text exactly, paths and port order included.
    QCOMPARE(kitLines(kit), before);
    // The written-back kit really uses the files: the through swapped.
    const auto r = kit.toReflection(1e6);
    // QCOMPARE on std::complex is exact equality, without the tolerance it has for a plain double.
    QCOMPARE(r.ThroughS11, std::complex<double>(0.02, 0));
    QCOMPARE(r.Open, std::complex<double>(0.99, -0.01));
}

void TestCalDialogs::kitSaveOpenRoundTrip()
{
    const QString path = tmp.filePath("kit.calkit");
    Calkit kit;
    // The kit's state before any dialog. Save writes the form to a file and must not store it in
    // the kit.
    const auto untouched = kitLines(kit);
    {
        auto d = new CalkitDialog(kit);
        d->show();
        field(d, "open_C0")->setText("12.25");
        // Entered in exponent form, so the round trip also covers a value too small for plain
        // notation.
        field(d, "short_L2")->setText("-3e-05");
        field(d, "through_Z0")->setText("60");
        d->findChild<QRadioButton *>("load_measurement")->click();
        // Any usable one-port file will do for the load; the test is about the choice and the path
        // being kept.
        d->findChild<TouchstoneImport *>("load_touchstone")->setFile(dataFile("cd_open.s1p"));
        DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        answer.acceptBoxes();
        answer.setFileAccept(DialogAnswerer::FileAccept::Done);
        answer.answerFileDialogs(QStringList{path});
        kitButton(d, QDialogButtonBox::Save)->click();
        QCOMPARE(answer.fileDialogTitles, QStringList{"Save calibration kit coefficients"});
        QVERIFY(d->isVisible()); // Save leaves the dialog open
        // Cancel after Save: the file keeps the edits and the kit does not get them.
        kitButton(d, QDialogButtonBox::Cancel)->click();
        processDeferredDeletes();
    }
    // Saved exactly under the chosen name, the edited kit untouched.
    QVERIFY(QFile::exists(path));
    QCOMPARE(kitLines(kit), untouched);

    auto d = new CalkitDialog(kit);
    d->show();
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.setFileAccept(DialogAnswerer::FileAccept::Done);
    answer.answerFileDialogs(QStringList{path});
    // Open fills only the form. The kit changes with the Ok further down.
    kitButton(d, QDialogButtonBox::Open)->click();
    QCOMPARE(answer.fileDialogTitles, QStringList{"Open calibration kit coefficients"});
    QVERIFY(answer.boxTexts().isEmpty());
    QCOMPARE(field(d, "open_C0")->text(), QString("12.25"));
    QCOMPARE(field(d, "short_L2")->text(), QString("-3e-05"));
    QCOMPARE(field(d, "through_Z0")->text(), QString("60"));
    QVERIFY(d->findChild<QRadioButton *>("load_measurement")->isChecked());
    QCOMPARE(d->findChild<QStackedWidget *>("load_stack")->currentIndex(), 1);
    QCOMPARE(d->findChild<TouchstoneImport *>("load_touchstone")->getFilename(), dataFile("cd_open.s1p"));
    QVERIFY(kitButton(d, QDialogButtonBox::Ok)->isEnabled());
    kitButton(d, QDialogButtonBox::Ok)->click();
    const auto stored = Calkit::fromFile(path.toStdString());
    // The expected side is read by Calkit::fromFile, without the dialog, so kit and file must
    // agree in every line, including the load's path.
    QCOMPARE(kitLines(kit), kitLines(stored));
}

void TestCalDialogs::kitOpenFailureKeepsEntries_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("malformed") << dataFile("cd_malformed.calkit") << "open offset delay";
    QTest::newRow("missing") << QString("/nonexistent/kit.calkit") << "Unable to open file";
    // The message quotes the file: shown as it stands, never rendered as markup.
    const QString markup = tmp.filePath("markup.calkit");
    // Written while the table is built, once before the first row runs.
    QFile f(markup);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<b>bold</b><br><font color=red>big</font>\n");
    // Closing flushes the text, so the dialog finds the complete file later.
    f.close();
    // The expected message part ends at the first blank in the file's line, so the test does not
    // ask for the whole line to be quoted.
    QTest::newRow("markup") << markup << "<b>bold</b><br><font";
}

void TestCalDialogs::kitOpenFailureKeepsEntries()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    Calkit kit = kitFrom(kitText("0 0 0 0", "50 1 2 3 4 5 6 50 7 8 9 10 11 12 50 50 13 14"));
    const auto before = kitLines(kit);
    auto d = new CalkitDialog(kit);
    d->show();
    field(d, "open_C1")->setText("77"); // typed before the failed load
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.setFileAccept(DialogAnswerer::FileAccept::Done);
    answer.answerFileDialogs(QStringList{file});
    kitButton(d, QDialogButtonBox::Open)->click();
    // Checked first, as the lines below read entry 0 of the box lists.
    QCOMPARE(answer.boxTexts().size(), 1);
    QVERIFY2(answer.boxTexts()[0].contains(message), qPrintable(answer.boxTexts()[0]));
    QCOMPARE(answer.boxTitles()[0], QString("Unable to load calibration kit"));
    // Plain text format makes the box show tags from the file literally.
    QCOMPARE(answer.boxFormats()[0], Qt::PlainText);
    QCOMPARE(field(d, "open_C1")->text(), QString("77"));
    // A field the user did not touch keeps the kit's value 1: the failed load resets nothing
    // either.
    QCOMPARE(field(d, "open_delay")->text(), QString("1"));
    QVERIFY(d->isVisible());
    QCOMPARE(kitLines(kit), before);
    kitButton(d, QDialogButtonBox::Ok)->click();
    const auto after = kitLines(kit);
    QCOMPARE(after[8], std::string("77.000000000000"));
    QCOMPARE(after[5], std::string("1.000000000000"));
}

void TestCalDialogs::kitSaveFailureIsReported()
{
    Calkit kit;
    auto d = new CalkitDialog(kit);
    d->show();
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.setFileAccept(DialogAnswerer::FileAccept::Done);
    // The directory does not exist, so writing fails. Its tags must appear literally in the
    // message.
    answer.answerFileDialogs(QStringList{"/nonexistent/<b>dir</b>/kit.calkit"});
    kitButton(d, QDialogButtonBox::Save)->click();
    // Comparing the whole list also asserts that there was exactly one box, which makes entry 0
    // below valid.
    QCOMPARE(answer.boxTitles(), QStringList{"Unable to save calibration kit"});
    QVERIFY2(answer.boxTexts()[0].contains("<b>dir</b>"), qPrintable(answer.boxTexts()[0]));
    QCOMPARE(answer.boxFormats()[0], Qt::PlainText);
    // The dialog stays open, so the entries are not lost and can be saved elsewhere.
    QVERIFY(d->isVisible());
    d->close();
}

// Opening the editor drops the kit's cached standard data, so a file that
// changed meanwhile is read again, confirmed or not.
void TestCalDialogs::kitDialogRereadsFiles()
{
    const QString path = tmp.filePath("open.s1p");
    // Writes a Touchstone file with two points, 1 MHz and 2 GHz, both with reflection s. At 1 GHz,
    // between them, interpolation gives s again. The stream is closed on leaving the lambda, so
    // the file is complete before the kit reads it.
    auto write = [&](double s) {
        std::ofstream f(path.toStdString());
        f << "# Hz S RI R 50\n1000000 " << s << " 0\n2000000000 " << s << " 0\n";
    };
    write(0.5);
    Calkit kit = kitFrom(kitText("1 0 0 0", defaultValues, path.toStdString() + "\n0\n"));
    // The first use reads the file and fills the cache. The values 0.5 and 0.25 are exact in
    // binary, so exact comparison works.
    QCOMPARE(kit.toReflection(1e9).Open, std::complex<double>(0.5, 0));
    write(0.25);
    // The file now says 0.25, but the kit still answers from its cache. This shows that the later
    // change comes from the dialog and not from a read on each call.
    QCOMPARE(kit.toReflection(1e9).Open, std::complex<double>(0.5, 0));
    auto d = new CalkitDialog(kit);
    kitButton(d, QDialogButtonBox::Cancel)->click();
    processDeferredDeletes();
    QCOMPARE(kit.toReflection(1e9).Open, std::complex<double>(0.25, 0));
}

void TestCalDialogs::editOpensKitDialog()
{
    Calibration cal;
    // Returns while the dialog is still open, so the test can go on to find it and press its
    // buttons.
    cal.getCalibrationKit().edit();
    QPointer<CalkitDialog> d = openKitDialog();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    QVERIFY(!d->parent());
    QCOMPARE(QApplication::activeModalWidget(), d.data());
    field(d, "load_Z0")->setText("75");
    kitButton(d, QDialogButtonBox::Ok)->click();
    processDeferredDeletes();
    QVERIFY(d.isNull());
    // A 75 ohm load in a 50 ohm system reflects (75 - 50) / (75 + 50) = 0.2. This shows that Ok
    // changed the calibration's own kit, not a copy.
    QCOMPARE(cal.getCalibrationKit().toReflection(1e9).Load, std::complex<double>(0.2, 0));
}

void TestCalDialogs::screenshots()
{
    const QString dir = IXO_SCREENSHOT_DIR;
    {
        Calibration cal;
        measure(cal, M::Port1Short, 101, 1e6, 6e9);
        measure(cal, M::Port1Open, 101, 1e6, 6e9);
        // A different point count and start frequency give the through row other statistics than
        // the two rows above it.
        measure(cal, M::Through, 501, 100e3, 6e9);
        CalibrationTraceDialog d(&cal, T::FullSOLT);
        d.show();
        auto view = d.findChild<QTableView *>("tableView");
        view->setCurrentIndex(view->model()->index(1, 0));
        // save() returns false if the directory is missing or not writable, which fails the test.
        QVERIFY(d.grab().save(dir + "/caldialogs_measurements.png"));
    }
    // With flags 0 0 1 1 the first entry belongs to the load and the second to the through, so the
    // picture shows both coefficient pages and file choosers.
    const std::string files =
        dataFile("cd_open.s1p").toStdString() + "\n0\n" + dataFile("cd_through.s2p").toStdString() + "\n0\n1\n";
    Calkit kit = kitFrom(kitText("0 0 1 1", "50 30.5 2.2 62 -150 3.4 0.5 50 31.8 2.4 0 0 0 0 50 50 0 0", files));
    auto d = new CalkitDialog(kit);
    d->show();
    QVERIFY(d->grab().save(dir + "/caldialogs_kit.png"));
    d->close();
}

// Creates the QApplication the widgets need and runs the tests. The moc include after it is
// required because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestCalDialogs)
#include "tst_caldialogs.moc"
