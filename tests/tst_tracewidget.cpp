/*
 * Drives TraceWidget through its buttons, table clicks and keys, then checks the TraceModel behind
 * it and the dialogs it opens. Controls are looked up by object name, so those names are part of
 * what the tests depend on. Modal windows are answered by a DialogAnswerer set up before the call
 * that raises them, while dialogs that stay open are found among the top-level windows. A closed
 * dialog is only gone after releaseClosed() has run the pending deletions. The model is declared
 * before the widget so that it outlives it, and tests that leave traces in it end with
 * freeTraces().
 */
#include "tracewidget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "support/dialoganswerer.h"
#include "support/owningtracemodel.h"
#include "support/touchstonefiles.h"
#include "traceeditdialog.h"
#include "traceexportdialog.h"
#include "traceimportdialog.h"

using C = std::complex<double>;

// Qt Test calls initTestCase() once before the tests and cleanup() after each test or data row. A
// slot ending in _data fills the table for the test of the same name, which then runs once per
// row.
class TestTraceWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void addNamesAndHues();
    void deleteAndKeys();
    void clickColumns_data();
    void clickColumns();
    void editOpensDialog();
    void importThroughFileDialog_data();
    void importThroughFileDialog();
    void importNames_data();
    void importNames();
    void importUnreadable_data();
    void importUnreadable();
    void exportProposals_data();
    void exportProposals();
    void screenshot();

private:
    // Gives null if the panel has no child of this type and object name.
    QTableView *view(TraceWidget &w) { return w.findChild<QTableView *>("view"); }
    QPushButton *button(TraceWidget &w, const char *name) { return w.findChild<QPushButton *>(name); }
    QString writeFile(const QString &name, unsigned int ports);
    void click(TraceWidget &w, int row, int column, bool twice = false);

    // Shared by all tests and removed with the test object. Files stay for later tests, so
    // missing.s2p has to remain a name that nothing writes.
    QTemporaryDir dir;
};

void TestTraceWidget::initTestCase()
{
    // A failure here makes Qt Test skip all the tests, none of which could write its files.
    QVERIFY(dir.isValid());
}

// Every test leaves no window of its own behind.
void TestTraceWidget::cleanup()
{
    // Also runs when a test stops early: a failed QCOMPARE returns at once and would leave its
    // dialogs open for the next test to count.
    closeDialogs();
}

// A 3-point file whose value at (row, col) is row + j col, 1-based.
QString TestTraceWidget::writeFile(const QString &name, unsigned int ports)
{
    return writeGridTouchstone(dir.filePath(name), ports, 3);
}

// Clicks the centre of a cell. Callers show the widget and wait for it to be exposed first,
// because the cell's position comes from the laid-out table.
void TestTraceWidget::click(TraceWidget &w, int row, int column, bool twice)
{
    auto v = view(w);
    // visualRect() is in viewport coordinates, which is why the events go to the viewport and not
    // to the table itself.
    const QPoint pos = v->visualRect(v->model()->index(row, column)).center();
    if (twice) {
        // What a real double click delivers: a click, then the double-click press.
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, pos);
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, pos);
    } else {
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, pos);
    }
}

void TestTraceWidget::addNamesAndHues()
{
    TraceModel model;
    TraceWidget w(model);
    for (int i = 0; i < 3; i++) {
        button(w, "add")->click();
    }
    QCOMPARE(model.rowCount(), 3);
    for (int i = 0; i < 3; i++) {
        auto t = model.trace(unsigned(i));
        QCOMPARE(t->name(), QString("Trace #%1").arg(i + 1));
        // The hue grows by 50 with each trace: 50, 100, 150.
        QCOMPARE(t->color(), QColor::fromHsl(50 * (i + 1), 250, 128, 255));
        QVERIFY(t->isLive() && t->isVisible() && t->isReflection() && t->size() == 0);
        QCOMPARE(t->liveParameter(), Trace::LiveParameter::S11);
    }
    // Numbers are not reused after a delete.
    view(w)->setCurrentIndex(model.index(2, 2));
    button(w, "remove")->click();
    button(w, "add")->click();
    // Trace #3 was removed from row 2, yet the next one there is #4 with hue 4 * 50 = 200, so name
    // and hue follow a running counter and not the row count.
    QCOMPARE(model.trace(2)->name(), QString("Trace #4"));
    QCOMPARE(model.trace(2)->color().hslHue(), 200);
    for (int i = 0; i < 4; i++) {
        button(w, "add")->click();
    }
    QCOMPARE(model.trace(6)->name(), QString("Trace #8"));
    // The hue wraps at 360: trace #8 gets 8 * 50 = 400, which becomes 40.
    QCOMPARE(model.trace(6)->color().hslHue(), 40);
    freeTraces(model);
}

void TestTraceWidget::deleteAndKeys()
{
    TraceModel model;
    TraceWidget w(model);
    w.show();
    for (int i = 0; i < 3; i++) {
        button(w, "add")->click();
    }
    QSignalSpy removed(&model, &TraceModel::traceRemoved);
    // The keys reach the panel as the focused table passes them on.
    auto table = view(w);
    // No current row: Delete button and key do nothing, Escape with nothing selected neither.
    button(w, "remove")->click();
    QTest::keyClick(table, Qt::Key_Delete);
    QTest::keyClick(table, Qt::Key_Escape);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.rowCount(), 3);

    // Setting the current index also selects it, which gives Escape something to clear.
    table->setCurrentIndex(model.index(1, 2));
    QVERIFY(table->selectionModel()->hasSelection());
    QTest::keyClick(table, Qt::Key_Escape);
    QVERIFY(!table->selectionModel()->hasSelection());

    // Selected afresh because Escape has just cleared the selection.
    table->setCurrentIndex(model.index(1, 2));
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(model.rowCount(), 2);
    // The middle row was deleted, so both neighbours must survive; deleting the first or last row
    // by mistake would show here.
    QCOMPARE(model.trace(0)->name(), QString("Trace #1"));
    QCOMPARE(model.trace(1)->name(), QString("Trace #3"));
    freeTraces(model);
}

void TestTraceWidget::clickColumns_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("paused");
    // A new trace is visible and running. Each icon column flips one of the two states and the
    // name column flips neither, so a row differs from visible and not paused only where its click
    // acts.
    QTest::newRow("visibility icon") << false << 0 << false << false;
    QTest::newRow("pause icon") << false << 1 << true << true;
    QTest::newRow("name") << false << 2 << true << false;
    // The model decides what pausing a file trace means; the panel still asks.
    QTest::newRow("file trace pause column") << true << 1 << true << true;
}

void TestTraceWidget::clickColumns()
{
    QFETCH(bool, fromFile);
    QFETCH(int, column);
    QFETCH(bool, visible);
    QFETCH(bool, paused);
    TraceModel model;
    TraceWidget w(model);
    w.resize(206, 268);
    w.show();
    // Without this wait the cell positions used by click() might not be final.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    button(w, "add")->click();
    if (fromFile) {
        auto ts = Touchstone::fromFile(writeFile("click.s1p", 1).toStdString());
        // Turns the live trace just added into a file trace in place, so the row stays 0.
        model.trace(0)->fillFromTouchstone(ts, 0, "click.s1p");
    }
    click(w, 0, column);
    QCOMPARE(model.trace(0)->isVisible(), visible);
    QCOMPARE(model.trace(0)->isPaused(), paused);
    freeTraces(model);
}

void TestTraceWidget::editOpensDialog()
{
    TraceModel model;
    TraceWidget w(model);
    w.resize(206, 268);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    button(w, "add")->click();
    button(w, "add")->click();

    // No row is current yet, so there is no trace to edit and no dialog may open.
    button(w, "edit")->click();
    QCOMPARE(openWindows<TraceEditDialog>().size(), 0);
    // Double clicks on the icon columns open nothing.
    click(w, 1, 0, true);
    click(w, 1, 1, true);
    QCOMPARE(openWindows<TraceEditDialog>().size(), 0);

    click(w, 1, 2, true);
    auto open = openWindows<TraceEditDialog>();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open[0]->findChild<QLineEdit *>("name")->text(), QString("Trace #2"));
    // Without a parent the dialog is not destroyed along with the panel. It has to be closed and
    // released on its own.
    QVERIFY(!open[0]->parent());
    QCOMPARE(open[0]->windowModality(), Qt::ApplicationModal);
    // Turns null on deletion, which tells a dialog that was deleted from one that was merely
    // hidden.
    QPointer<TraceEditDialog> first = open[0];
    first->close();
    // close() hides the dialog and only queues its deletion. The queue has to be run here for the
    // pointer to become null.
    releaseClosed();
    QVERIFY(!first);

    view(w)->setCurrentIndex(model.index(0, 0));
    button(w, "edit")->click();
    // Fetched again, since the earlier list still holds the address of the deleted dialog.
    open = openWindows<TraceEditDialog>();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open[0]->findChild<QLineEdit *>("name")->text(), QString("Trace #1"));
    open[0]->close();
    releaseClosed();
    freeTraces(model);
}

void TestTraceWidget::importThroughFileDialog_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("file chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestTraceWidget::importThroughFileDialog()
{
    QFETCH(bool, choose);
    TraceModel model;
    TraceWidget w(model);
    const QString file = writeFile("dut.old.s2p", 2);
    QString title, filter;
    bool own = false;
    // Must exist before the click: the file dialog is finished by the time click() returns, so
    // nothing after it could answer.
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.answerFileDialog(choose ? file : QString());
    answer.answerColorDialogs(QColor());
    // Only records what the file dialog shows. Returning false leaves the answer to the settings
    // above.
    answer.setHandler([&](QWidget *wd) {
        if (auto fd = qobject_cast<QFileDialog *>(wd)) {
            title = fd->windowTitle();
            filter = fd->nameFilters().join(";");
            own = fd->testOption(QFileDialog::DontUseNativeDialog);
        }
        return false;
    });
    button(w, "bImport")->click();
    QCOMPARE(title, QString("Open measurement file"));
    QCOMPARE(filter, QString("Touchstone files (*.s1p *.s2p *.s3p *.s4p)"));
    // Qt's own dialog is a widget of this process, so it can be found and answered here; a native
    // one could not.
    QVERIFY(own);
    const auto dialogs = openWindows<TraceImportDialog>();
    // Choosing a file only offers its traces. They enter the model when the import dialog is
    // accepted.
    QCOMPARE(model.rowCount(), 0);
    if (!choose) {
        QCOMPARE(dialogs.size(), 0);
        return;
    }
    QCOMPARE(dialogs.size(), 1);
    QVERIFY(!dialogs[0]->isModal());
    auto table = dialogs[0]->findChild<QTableView *>("tableView")->model();
    QCOMPARE(table->rowCount(), 4);
    // The prefix is the file name up to its first dot plus an underscore: dut.old.s2p gives dut_,
    // not dut.old_.
    const QStringList names = {"dut_S11", "dut_S12", "dut_S21", "dut_S22"};
    for (int row = 0; row < 4; row++) {
        QCOMPARE(table->index(row, 3).data().toString(), names[row]);
    }
    dialogs[0]->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    // Runs the deletion of the accepted dialog before the model is checked and emptied.
    releaseClosed();
    QCOMPARE(model.rowCount(), 4);
    // Row-major S-parameter index: S12 is the file's (1, 2) value 1 + 2j.
    const C expected[] = {C(1, 1), C(1, 2), C(2, 1), C(2, 2)};
    for (unsigned int k = 0; k < 4; k++) {
        auto t = model.trace(k);
        QCOMPARE(t->name(), names[int(k)]);
        QVERIFY(t->isTouchstone());
        QCOMPARE(t->getTouchstoneFilename(), file);
        QCOMPARE(t->getTouchstoneParameter(), k);
        QCOMPARE(t->size(), 3u);
        QCOMPARE(t->sample(1).S, expected[k]);
        // Indices 0 and 3 are S11 and S22, the two reflections of a two-port; 1 and 2 are
        // transmissions.
        QCOMPARE(t->isReflection(), k == 0 || k == 3);
    }
    freeTraces(model);
}

void TestTraceWidget::importNames_data()
{
    QTest::addColumn<QString>("name");  // created in the temporary folder
    QTest::addColumn<bool>("relative"); // passed without the folder
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("traces");
    const QStringList four = {"S11", "S12", "S21", "S22"};
    // On Linux a backslash is an ordinary character of a file name, which lets
    // a Windows-style path reach the prefix rule.
    QTest::newRow("backslashes") << "D:\\data\\filter.s1p" << true << "filter_" << QStringList{"S11"};
    QTest::newRow("no directory") << "amp.s2p" << true << "amp_" << four;
    // Passed with its full path, so the prefix rule has to strip the directories as well as
    // everything from the first dot.
    QTest::newRow("dots in name") << "dut.old.s2p" << false << "dut_" << four;
    QStringList sixteen;
    // Row by row, as the import table lists them: S11, S12, S13, S14, S21 and so on up to S44.
    for (int i = 1; i <= 4; i++) {
        for (int j = 1; j <= 4; j++) {
            sixteen << QString("S%1%2").arg(i).arg(j);
        }
    }
    QTest::newRow("4-port") << "coupler.s4p" << false << "coupler_" << sixteen;
}

void TestTraceWidget::importNames()
{
    QFETCH(QString, name);
    QFETCH(bool, relative);
    QFETCH(QString, prefix);
    QFETCH(QStringList, traces);
    // The port count is the digit in the extension: filter.s1p ends in "1p", whose first character
    // gives 1.
    const QString path = writeFile(name, unsigned(name.right(2).left(1).toInt()));
    QCOMPARE(path, dir.filePath(name));
    const QString previous = QDir::currentPath();
    // A relative name is only found if the temporary folder is the current one.
    QDir::setCurrent(dir.path());
    TraceModel model;
    TraceWidget w(model);
    w.importFile(relative ? name : path);
    // Restored before the next check, because a failing check returns from the test and would
    // leave the changed folder to later tests.
    QDir::setCurrent(previous);
    auto dialogs = openWindows<TraceImportDialog>();
    QCOMPARE(dialogs.size(), 1);
    auto table = dialogs[0]->findChild<QTableView *>("tableView")->model();
    QCOMPARE(table->rowCount(), traces.size());
    for (int row = 0; row < traces.size(); row++) {
        // Column 0 names the parameter and column 3 the trace it would become. For
        // D:\data\filter.s1p these are S11 and filter_S11.
        QCOMPARE(table->index(row, 0).data().toString(), traces[row]);
        QCOMPARE(table->index(row, 3).data().toString(), prefix + traces[row]);
    }
    // Cancelled: nothing enters the model (and LeakSanitizer sees the offered traces go).
    dialogs[0]->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    releaseClosed();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(openWindows<TraceImportDialog>().size(), 0);
}

void TestTraceWidget::importUnreadable_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("content"); // empty: the file is not created
    QTest::addColumn<QString>("message");
    // Each row isolates one cause. This name has a valid extension, so only opening can fail; the
    // next file exists but ends in .txt; the last has a good name but data ahead of its option
    // line.
    QTest::newRow("missing") << "missing.s2p"
                             << ""
                             << "Unable to open file";
    QTest::newRow("extension") << "dut.txt"
                               << "# GHZ S RI R 50\n"
                               << "Invalid filename extension";
    QTest::newRow("content") << "bad.s1p"
                             << "1 0.5 0\n"
                             << "First dataline before option line";
}

void TestTraceWidget::importUnreadable()
{
    QFETCH(QString, file);
    QFETCH(QString, content);
    QFETCH(QString, message);
    const QString path = dir.filePath(file);
    if (!content.isEmpty()) {
        // The file object ends with this block, which flushes and closes the file before
        // importFile() reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content.toUtf8());
    }
    TraceModel model;
    TraceWidget w(model);
    QSignalSpy added(&model, &TraceModel::traceAdded);
    // Set up first, since the error message box has to be answered while importFile() is still
    // running.
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.answerFileDialog(QString());
    answer.answerColorDialogs(QColor());
    w.importFile(path);
    // Comparing the whole list also catches a second message box, not just a wrong text.
    QCOMPARE(answer.boxTexts(), QStringList{message});
    QCOMPARE(added.count(), 0);
    QCOMPARE(openWindows<TraceImportDialog>().size(), 0);
}

void TestTraceWidget::exportProposals_data()
{
    QTest::addColumn<int>("traces");
    QTest::addColumn<QStringList>("shown"); // S11, S12, S21, S22 choosers
    QTest::newRow("none") << 0 << QStringList{"None", "None", "None", "None"};
    // Choosers take the traces in turn and show None where no trace is left for the parameter.
    QTest::newRow("two") << 2 << QStringList{"S11", "S12", "None", "None"};
    QTest::newRow("default four") << 4 << QStringList{"S11", "S12", "S21", "S22"};
}

void TestTraceWidget::exportProposals()
{
    QFETCH(int, traces);
    QFETCH(QStringList, shown);
    TraceModel model;
    // Same order as the choosers, row by row, so params[i] belongs to the name in shown[i].
    const Trace::LiveParameter params[] = {Trace::LiveParameter::S11, Trace::LiveParameter::S12,
                                           Trace::LiveParameter::S21, Trace::LiveParameter::S22};
    for (int i = 0; i < traces; i++) {
        // The first entries of shown double as trace names. With two traces these are S11 and S12,
        // and the None entries are never reached.
        auto t = new Trace(shown[i]);
        t->fromLivedata(Trace::LivedataType::Overwrite, params[i]);
        for (int s = 0; s < 5; s++) {
            // All traces share the same five frequencies, 1e9 to 1.4e9, while the value i + j s
            // differs from trace to trace.
            t->addData({1e9 + 1e8 * s, C(i, s)});
        }
        model.addTrace(t);
    }
    TraceWidget w(model);
    button(w, "bExport")->click();
    auto dialogs = openWindows<TraceExportDialog>();
    QCOMPARE(dialogs.size(), 1);
    QVERIFY(!dialogs[0]->parent());
    QVERIFY(!dialogs[0]->isModal());
    // Two ports are proposed in every row of the table, even with no traces at all.
    QCOMPARE(dialogs[0]->findChild<QSpinBox *>("sbPorts")->value(), 2);
    auto grid = static_cast<QGridLayout *>(dialogs[0]->findChild<QGroupBox *>("gbTraces")->layout());
    QStringList actual;
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) {
            // Choosers sit in the odd grid columns: j = 0 reads column 1 and j = 1 reads column 3.
            // The casts are unchecked, so this depends on the dialog's layout staying as it is.
            actual << static_cast<QComboBox *>(grid->itemAtPosition(i, 2 * j + 1)->widget())->currentText();
        }
    }
    QCOMPARE(actual, shown);
    dialogs[0]->close();
    // The dialog is released while the traces still exist, before freeTraces() deletes them.
    releaseClosed();
    freeTraces(model);
}

void TestTraceWidget::screenshot()
{
    TraceModel model;
    TraceWidget w(model);
    w.resize(206, 268);
    for (int i = 0; i < 4; i++) {
        w.findChild<QPushButton *>("add")->click();
    }
    auto ts = Touchstone::fromFile(writeFile("shot.s1p", 1).toStdString());
    // Gives the picture one row of each kind: running, paused, from a file and hidden.
    model.trace(2)->fillFromTouchstone(ts, 0, "shot.s1p");
    model.togglePause(1);
    model.toggleVisibility(3);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The folder is a string literal defined by the build and joined to the file name at compile
    // time. save() returns false if the folder cannot be written, which fails the test.
    QVERIFY(w.grab().save(IXO_SCREENSHOT_DIR "/tracewidget.png"));
    freeTraces(model);
}

// Creates the QApplication that widgets need. The include after it supplies the meta-object code
// for the Q_OBJECT class declared in this source file.
QTEST_MAIN(TestTraceWidget)
#include "tst_tracewidget.moc"
