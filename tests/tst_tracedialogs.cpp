/*
 * Drives the trace edit, import and export dialogs as a user would: a test builds traces and a
 * dialog, finds its widgets by object name, clicks or types, and compares traces, models and files
 * afterwards. Modal dialogs block inside the click that opens them, so a DialogAnswerer has to
 * exist before that click. Dialogs made with new delete themselves after closing; tests hold them
 * in a QPointer and call releaseClosed() before expecting it to be null. Touchstone files go to
 * one temporary folder shared by the tests, apart from the replace test, which makes its own.
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "support/dialoganswerer.h"
#include "support/owningtracemodel.h"
#include "support/touchstonefiles.h"
#include "touchstoneimport.h"
#include "traceeditdialog.h"
#include "traceexportdialog.h"
#include "traceimportdialog.h"

using C = std::complex<double>;

// Qt Test runs the private slots in the order declared here and calls a slot ending in _data
// first, to supply the rows for the test of the same name. Helpers stay outside the slots section,
// since anything in it with a void return and no arguments would be run as a test.
class TestTraceDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after each test function and each data row, including one that a failed
    // check left early.
    void cleanup();

    // edit dialog
    void editCalibrationTrace();
    void editOpensOnFilePage();
    void editFileChoice_data();
    void editFileChoice();
    void editApplyOk_data();
    void editApplyOk();
    void editColour();
    void editTraceDeletedWhileOpen_data();
    void editTraceDeletedWhileOpen();

    // import dialog
    void importRows();
    void importChosen();
    void importClosedOtherwise_data();
    void importClosedOtherwise();
    void importColour_data();
    void importColour();
    void importThirteenHues();
    void importEditsRepaint_data();
    void importEditsRepaint();

    // export dialog
    void exportOffers();
    void exportRangeFixing();
    void exportSetTrace();
    void exportRoundTrip_data();
    void exportRoundTrip();
    void exportCancelled();
    void exportFailures_data();
    void exportFailures();
    void exportReplacesOnlyWhenAsked_data();
    void exportReplacesOnlyWhenAsked();
    void exportTraceDeleted();
    void exportEmptyTrace();

    void screenshots();

private:
    // A live trace of `points` samples from 1 GHz in steps of `step`; value k + j s/100 at sample s.
    static Trace *liveTrace(const QString &name, Trace::LiveParameter p, unsigned int points, double k = 0,
                            double step = 1e7);
    QString writeFile(const QString &name, unsigned int ports, unsigned int points = 3);
    static QComboBox *chooser(TraceExportDialog &d, int row, int col);
    static QStringList entries(QComboBox *c);
    static QPushButton *button(QDialog &d, QDialogButtonBox::StandardButton b);

    // Removed with its contents when the test object is destroyed. Tests share it, so the file
    // names they pick must not clash.
    QTemporaryDir dir;
};

// A failed check here makes Qt Test skip the remaining tests, which could not write their files
// without the folder.
void TestTraceDialogs::initTestCase()
{
    QVERIFY(dir.isValid());
}

// QVERIFY and QCOMPARE return from the test on failure, skipping its own close() calls. Closing
// what is left here keeps a stray dialog from disturbing the next row.
void TestTraceDialogs::cleanup()
{
    closeDialogs();
}

// The trace has no parent: the caller deletes it, hands it to a model, or leaves it to
// freeTraces(). With points = 0 it has its parameter but no samples, which the export tests use as
// an empty trace.
Trace *TestTraceDialogs::liveTrace(const QString &name, Trace::LiveParameter p, unsigned int points, double k,
                                   double step)
{
    auto t = new Trace(name);
    t->fromLivedata(Trace::LivedataType::Overwrite, p);
    for (unsigned int s = 0; s < points; s++) {
        // With the defaults, sample 2 lies at 1.02 GHz and holds 0 + 0.02j. The imaginary part
        // numbers the samples, so a lost or swapped one shows up in a comparison.
        t->addData({1e9 + step * s, C(k, s / 100.0)});
    }
    return t;
}

// Value (row + j col) / 10 at every point, 1-based.
QString TestTraceDialogs::writeFile(const QString &name, unsigned int ports, unsigned int points)
{
    // The factor 0.1 turns 1-based row and column into the value: S12 becomes 0.1 + 0.2j, as
    // editApplyOk() expects. Callers use the returned path, not the name they passed in.
    return writeGridTouchstone(dir.filePath(name), ports, points, 0.1);
}

// Row and column are 0-based, matrix style: (1, 0) is S21. Note that setTrace() takes them the
// other way round, column first, so setTrace(0, 1, t) fills chooser(d, 1, 0).
QComboBox *TestTraceDialogs::chooser(TraceExportDialog &d, int row, int col)
{
    auto grid = static_cast<QGridLayout *>(d.findChild<QGroupBox *>("gbTraces")->layout());
    // Each matrix position takes two grid columns, a label and then its combo box, so column 1 has
    // its label at 2 and its chooser at 3. A position outside the current port count has no layout
    // item, and the call on it would dereference null.
    return static_cast<QComboBox *>(grid->itemAtPosition(row, 2 * col + 1)->widget());
}

// Returns the texts in list order, so comparisons also check the order and that "None" comes
// first.
QStringList TestTraceDialogs::entries(QComboBox *c)
{
    QStringList list;
    for (int i = 0; i < c->count(); i++) {
        list << c->itemText(i);
    }
    return list;
}

// Relies on the dialogs naming their box "buttonBox". The result is null for a standard button the
// box does not have, so ask only for one the dialog offers.
QPushButton *TestTraceDialogs::button(QDialog &d, QDialogButtonBox::StandardButton b)
{
    return d.findChild<QDialogButtonBox *>("buttonBox")->button(b);
}

// ---- edit dialog ----

void TestTraceDialogs::editCalibrationTrace()
{
    auto t = liveTrace("Directivity", Trace::LiveParameter::S11, 3);
    // Marked as calibration before the dialog is built, because the dialog is expected to come up
    // with its source and parameter controls already disabled.
    t->setCalibration(true);
    t->setReflection(false);
    // The QPointer turns null when the dialog is destroyed, which lets the check after
    // releaseClosed() prove that OK both closes and deletes it.
    QPointer<TraceEditDialog> d = new TraceEditDialog(*t);
    d->show();
    for (auto name : {"bLive", "bFile", "CLiveType", "CLiveParam"}) {
        // The name is passed as the message, so a failure tells which of the four widgets was
        // still enabled.
        QVERIFY2(!d->findChild<QWidget *>(name)->isEnabled(), name);
    }
    QCOMPARE(d->findChild<QStackedWidget *>("stack")->currentIndex(), 0);
    d->findChild<QLineEdit *>("name")->setText("Port 1 directivity");
    button(*d, QDialogButtonBox::Ok)->click();
    releaseClosed();
    QVERIFY(!d);
    QCOMPARE(t->name(), QString("Port 1 directivity"));
    // OK with only the name edited must leave the kind of trace and its samples alone, although
    // the dialog writes its settings back.
    QVERIFY(t->isCalibration() && !t->isTouchstone() && !t->isReflection());
    QCOMPARE(t->size(), 3u);
    QCOMPARE(t->sample(2).S, C(0, 0.02));
    delete t;
}

// A trace filled from a file must open on the file page with file, parameter list and selection
// restored, and with OK usable straight away.
void TestTraceDialogs::editOpensOnFilePage()
{
    const QString file = writeFile("edit_s21", 2);
    auto ts = Touchstone::fromFile(file.toStdString());
    Trace t("S21");
    // Parameters count row by row from 0: S21 of a 2-port file is (2 - 1) * 2 + (1 - 1) = 2.
    t.fillFromTouchstone(ts, 2, file);
    auto d = new TraceEditDialog(t);
    d->show();
    QVERIFY(d->findChild<QRadioButton *>("bFile")->isChecked());
    QCOMPARE(d->findChild<QStackedWidget *>("stack")->currentIndex(), 1);
    QCOMPARE(d->findChild<TouchstoneImport *>("touchstoneImport")->getFilename(), file);
    auto param = d->findChild<QComboBox *>("CParameter");
    QCOMPARE(entries(param), (QStringList{"S11", "S12", "S21", "S22"}));
    QCOMPARE(param->currentText(), QString("S21"));
    QVERIFY(button(*d, QDialogButtonBox::Ok)->isEnabled());
    d->close();
}

void TestTraceDialogs::editFileChoice_data()
{
    QTest::addColumn<QString>("file"); // "" empty line, "bad" an unreadable name, else ports of a new file
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("selected");
    QTest::newRow("empty name") << "" << 0 << false << QStringList() << "";
    QTest::newRow("unreadable") << "bad" << 0 << false << QStringList() << "";
    QTest::newRow("1-port file") << "1" << 0 << true << QStringList{"S11"} << "S11";
    // A 2-port file has parameters 0 to 3. The stored 5 is out of range and falls back to the
    // first entry, S11, while the stored 3 in the next row is valid and selects S22.
    QTest::newRow("stored 5, 2-port file") << "2" << 5 << true << QStringList{"S11", "S12", "S21", "S22"} << "S11";
    QTest::newRow("stored 3, 2-port file") << "2" << 3 << true << QStringList{"S11", "S12", "S21", "S22"} << "S22";
}

// Switching a live trace to the file page must disable OK until a readable file is chosen, and
// switching back must enable it whatever the file page holds.
void TestTraceDialogs::editFileChoice()
{
    QFETCH(QString, file);
    QFETCH(int, stored);
    QFETCH(bool, ok);
    QFETCH(QStringList, params);
    QFETCH(QString, selected);
    auto t = liveTrace("live", Trace::LiveParameter::S11, 2);
    // Set before the dialog exists, so that the stored number is there when a file later fills the
    // parameter list.
    t->setTouchstoneParameter(stored);
    auto d = new TraceEditDialog(*t);
    d->show();
    QVERIFY(button(*d, QDialogButtonBox::Ok)->isEnabled());
    // click() acts like the user and emits clicked() as well as toggled(), so the test holds
    // whichever signal the dialog listens to.
    d->findChild<QRadioButton *>("bFile")->click();
    QCOMPARE(d->findChild<QStackedWidget *>("stack")->currentIndex(), 1);
    auto chooser = d->findChild<TouchstoneImport *>("touchstoneImport");
    if (file == "bad") {
        chooser->setFile(dir.filePath("nothing_here.s2p"));
    } else if (!file.isEmpty()) {
        // The column doubles as port count and part of the name: "2" writes a 2-port file named
        // after edit_choice_2, so the rows do not overwrite each other's files.
        chooser->setFile(writeFile("edit_choice_" + file, file.toUInt()));
    }
    QCOMPARE(button(*d, QDialogButtonBox::Ok)->isEnabled(), ok);
    auto param = d->findChild<QComboBox *>("CParameter");
    QCOMPARE(entries(param), params);
    QCOMPARE(param->currentText(), selected);
    // Back to live: OK is available again.
    d->findChild<QRadioButton *>("bLive")->click();
    QVERIFY(button(*d, QDialogButtonBox::Ok)->isEnabled());
    d->close();
    // The dialog works on a reference to the trace, so it is released before the trace is deleted.
    releaseClosed();
    delete t;
}

void TestTraceDialogs::editApplyOk_data()
{
    QTest::addColumn<bool>("startFromFile");
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("param");
    // type and param are combo box indexes: param 0 to 3 stands for S11, S12, S21, S22, and type 1
    // is max hold, 2 min hold. The file row ignores type.
    QTest::newRow("live to file S12") << false << true << 0 << 1;
    QTest::newRow("file to live max hold S22") << true << false << 1 << 3;
    QTest::newRow("live to live min hold S21") << false << false << 2 << 2;
}

// Changes source, parameter and name together and checks that nothing reaches the trace until OK,
// and that the result then matches the chosen page.
void TestTraceDialogs::editApplyOk()
{
    QFETCH(bool, startFromFile);
    QFETCH(bool, toFile);
    QFETCH(int, type);
    QFETCH(int, param);
    const QString file = writeFile("edit_apply", 2);
    auto ts = Touchstone::fromFile(file.toStdString());
    auto t = liveTrace("before", Trace::LiveParameter::S11, 5);
    if (startFromFile) {
        // Parameter 0, S11, replaces the five live samples with the file's three, which is where
        // the 3 in the size check at the end comes from.
        t->fillFromTouchstone(ts, 0, file);
    }
    // Created after the trace is set up, so the signals of fromLivedata() and fillFromTouchstone()
    // are not counted and the expected 1 is the dialog's own change.
    QSignalSpy typeChanged(t, &Trace::typeChanged);
    QPointer<TraceEditDialog> d = new TraceEditDialog(*t);
    d->show();
    d->findChild<QLineEdit *>("name")->setText("after");
    if (toFile) {
        d->findChild<QRadioButton *>("bFile")->click();
        // The file comes first because it fills the parameter list. On the empty list
        // setCurrentIndex() would select nothing, and S12 would not be chosen.
        d->findChild<TouchstoneImport *>("touchstoneImport")->setFile(file);
        d->findChild<QComboBox *>("CParameter")->setCurrentIndex(param);
    } else {
        d->findChild<QRadioButton *>("bLive")->click();
        d->findChild<QComboBox *>("CLiveType")->setCurrentIndex(type);
        d->findChild<QComboBox *>("CLiveParam")->setCurrentIndex(param);
    }
    // The name was typed above but must not be applied yet.
    QCOMPARE(t->name(), QString("before"));
    button(*d, QDialogButtonBox::Ok)->click();
    releaseClosed();
    QVERIFY(!d);
    QCOMPARE(typeChanged.count(), 1);
    QCOMPARE(t->name(), QString("after"));
    QCOMPARE(t->isTouchstone(), toFile);
    if (toFile) {
        QCOMPARE(t->getTouchstoneParameter(), unsigned(param));
        QCOMPARE(t->getTouchstoneFilename(), file);
        QCOMPARE(t->size(), 3u);
        QCOMPARE(t->sample(0).S, C(0.1, 0.2)); // S12 of the file
        QVERIFY(!t->isReflection());
    } else {
        QCOMPARE(int(t->liveType()), type);
        QCOMPARE(int(t->liveParameter()), param);
        // Indexes 0 and 3 are S11 and S22, the diagonal, and so reflections; 1 and 2 are
        // transmissions.
        QCOMPARE(t->isReflection(), param == 0 || param == 3);
        QCOMPARE(t->size(), startFromFile ? 3u : 5u); // samples stay until the next sweep
    }
    delete t;
}

// The colour is the exception to the rule that edits wait for OK: choosing one changes the trace
// immediately, and closing the dialog does not take it back.
void TestTraceDialogs::editColour()
{
    Trace t("t", Qt::red);
    QPointer<TraceEditDialog> d = new TraceEditDialog(t);
    d->show();
    auto colour = d->findChild<QPushButton *>("color");
    QCOMPARE(colour->palette().color(QPalette::Button), QColor(Qt::red));
    {
        // The block bounds the answerer's life, so its recorded titles and its answers do not mix
        // with those of the second one below.
        DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        answer.acceptBoxes();
        answer.answerFileDialog(QString());
        // The invalid colour plays the part of a cancelled colour dialog, after which both trace
        // and button must still be red.
        answer.answerColorDialogs(QColor());
        colour->click();
        QCOMPARE(answer.titles, QStringList{"Select color"});
    }
    QCOMPARE(t.color(), QColor(Qt::red));
    QCOMPARE(colour->palette().color(QPalette::Button), QColor(Qt::red));
    {
        DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        answer.acceptBoxes();
        answer.answerFileDialog(QString());
        answer.answerColorDialogs(Qt::blue);
        colour->click();
    }
    // At once, before OK.
    QCOMPARE(t.color(), QColor(Qt::blue));
    QCOMPARE(colour->palette().color(QPalette::Button), QColor(Qt::blue));
    // Closed with the title bar: the colour stays, the name does not.
    d->findChild<QLineEdit *>("name")->setText("renamed");
    d->close();
    releaseClosed();
    QVERIFY(!d);
    QCOMPARE(t.name(), QString("t"));
    QCOMPARE(t.color(), QColor(Qt::blue));
}

// The two rows differ in what is running when the trace goes: just the edit dialog, or a nested
// colour dialog whose call has yet to return into it.
void TestTraceDialogs::editTraceDeletedWhileOpen_data()
{
    QTest::addColumn<bool>("inColourDialog");
    QTest::newRow("dialog idle") << false;
    QTest::newRow("colour dialog open") << true;
}

void TestTraceDialogs::editTraceDeletedWhileOpen()
{
    QFETCH(bool, inColourDialog);
    TraceModel model;
    model.addTrace(liveTrace("doomed", Trace::LiveParameter::S11, 2));
    QPointer<TraceEditDialog> d = new TraceEditDialog(*model.trace(0));
    d->show();
    if (inColourDialog) {
        // The colour dialog is left open while the trace goes; whatever it returns must not reach the trace.
        DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        answer.leaveBoxes();
        // The handler sees the modal widget before the standard answers are tried. Returning true
        // marks it as dealt with, so nothing here accepts or rejects the colour dialog; it has to
        // go away because the trace did.
        answer.setHandler([&](QWidget *w) {
            if (qobject_cast<QColorDialog *>(w)) {
                // Picks a colour before the removal, so that the dialog has a real value that
                // could wrongly be written to the deleted trace.
                static_cast<QColorDialog *>(w)->setCurrentColor(Qt::green);
                model.removeTrace(0);
                return true;
            }
            return false;
        });
        d->findChild<QPushButton *>("color")->click();
        QCOMPARE(answer.titles, QStringList{"Select color"});
    } else {
        model.removeTrace(0);
    }
    QCOMPARE(model.rowCount(), 0);
    // Deletion may still be pending at this point, so hidden is enough; after releaseClosed() the
    // dialog has to be gone.
    QVERIFY(!d || !d->isVisible());
    releaseClosed();
    QVERIFY(!d);
}

// ---- import dialog ----

static std::vector<Trace *> offered(const QStringList &names)
{
    // The import dialog takes ownership of these traces. On OK the checked ones move to the model,
    // and those not imported are deleted with the dialog, so tests do not delete them.
    std::vector<Trace *> list;
    for (const auto &n : names) {
        list.push_back(new Trace(n));
    }
    return list;
}

void TestTraceDialogs::importRows()
{
    TraceModel model;
    auto d = new TraceImportDialog(model, offered({"S11", "S12", "S21", "S22"}), "dut_");
    d->show();
    QCOMPARE(d->windowTitle(), QString("Import Traces"));
    auto m = d->findChild<QTableView *>("tableView")->model();
    QCOMPARE(m->columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; c++) {
        headers << m->headerData(c, Qt::Horizontal).toString();
    }
    QCOMPARE(headers, (QStringList{"Parameter", "Import", "Color", "Tracename"}));
    QVERIFY(!m->headerData(0, Qt::Vertical).isValid());
    for (int row = 0; row < 4; row++) {
        // Rows follow the order offered: row 2 gives 2 / 2 + 1 = 2 and 2 % 2 + 1 = 1, so "S21".
        QCOMPARE(m->index(row, 0).data().toString(), QString("S%1%2").arg(row / 2 + 1).arg(row % 2 + 1));
        QCOMPARE(m->index(row, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // Default hues step by 30 degrees per row, here 0, 30, 60 and 90.
        QCOMPARE(m->index(row, 2).data(Qt::BackgroundRole).value<QColor>(), QColor::fromHsl(30 * row, 250, 128, 255));
        QCOMPARE(m->index(row, 3).data().toString(), "dut_" + m->index(row, 0).data().toString());
        for (int c = 0; c < 4; c++) {
            QVERIFY(!(m->flags(m->index(row, c)) & Qt::ItemIsSelectable));
        }
    }
    // Row 4 is one past the end. The index is invalid and its data an empty variant, not that of a
    // neighbouring row.
    QVERIFY(!m->index(4, 0).data().isValid());
    d->close();
}

// Edits a row of each kind before OK: row 0 gets a new colour, row 1 is unchecked, row 2 gets an
// empty name. Only checked rows may arrive in the model, behind the trace already in it.
void TestTraceDialogs::importChosen()
{
    TraceModel model;
    model.addTrace(new Trace("already there"));
    auto traces = offered({"S11", "S12", "S21"});
    // Watches the trace that will not be imported; nobody else holds it, so it would leak if the
    // dialog did not delete it.
    QPointer<Trace> unchecked = traces[1];
    QPointer<TraceImportDialog> d = new TraceImportDialog(model, traces, "dut_");
    d->show();
    auto m = d->findChild<QTableView *>("tableView")->model();
    QVERIFY(m->setData(m->index(1, 1), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(m->index(1, 2).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::gray));
    QCOMPARE(m->flags(m->index(1, 2)), Qt::NoItemFlags);
    // Unchecking removes the enabled flag from the name but leaves it editable, whereas the colour
    // cell above loses every flag. A view needs both flags to start editing, so neither cell can
    // be changed there.
    QCOMPARE(m->flags(m->index(1, 3)), Qt::ItemIsEditable);
    QCOMPARE(m->flags(m->index(0, 3)), Qt::ItemIsEditable | Qt::ItemIsEnabled);
    QVERIFY(m->setData(m->index(2, 3), QString(), Qt::EditRole));
    QVERIFY(m->setData(m->index(0, 2), QColor(Qt::cyan), Qt::EditRole));
    // The parameter column is read-only, so the model has to refuse the edit.
    QVERIFY(!m->setData(m->index(0, 0), "x", Qt::EditRole));
    button(*d, QDialogButtonBox::Ok)->click();
    releaseClosed();
    QVERIFY(!d);
    QVERIFY(!unchecked);
    // One trace from before plus the two checked rows. Row 1 leaves no gap, so offered row 2
    // becomes model trace 2.
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.trace(1)->name(), QString("dut_S11"));
    QCOMPARE(model.trace(1)->color(), QColor(Qt::cyan));
    QCOMPARE(model.trace(2)->name(), QString(""));
    // Hue 60 is 30 * 2: the trace keeps the colour shown in its row and is not recoloured by its
    // place among the imported ones.
    QCOMPARE(model.trace(2)->color(), QColor::fromHsl(60, 250, 128, 255));
    freeTraces(model);
}

void TestTraceDialogs::importClosedOtherwise_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window closed") << 2;
}

// Each way of leaving without OK must import nothing and delete the offered traces.
void TestTraceDialogs::importClosedOtherwise()
{
    QFETCH(int, how);
    TraceModel model;
    auto traces = offered({"S11", "S21"});
    QList<QPointer<Trace>> held = {traces[0], traces[1]};
    QPointer<TraceImportDialog> d = new TraceImportDialog(model, traces, "x_");
    d->show();
    auto m = d->findChild<QTableView *>("tableView")->model();
    // Edits first, so that the test also covers discarding changed rows and not just untouched
    // ones.
    m->setData(m->index(0, 3), "edited", Qt::EditRole);
    m->setData(m->index(1, 2), QColor(Qt::black), Qt::EditRole);
    switch (how) {
    case 0:
        button(*d, QDialogButtonBox::Cancel)->click();
        break;
    case 1:
        QTest::keyClick(d.data(), Qt::Key_Escape);
        break;
    default:
        d->close();
        break;
    }
    releaseClosed();
    QVERIFY(!d);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!held[0] && !held[1]);
}

void TestTraceDialogs::importColour_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QColor>("answer"); // invalid: the colour dialog is cancelled
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QColor>("result");
    const QColor first = QColor::fromHsl(0, 250, 128, 255);
    QTest::newRow("chosen") << true << QColor(Qt::magenta) << true << QColor(Qt::magenta);
    QTest::newRow("cancelled") << true << QColor() << true << first;
    QTest::newRow("unchecked row") << false << QColor(Qt::magenta) << false << QColor(Qt::gray);
}

// Goes through real mouse events on the view instead of setData(), to cover the path from a double
// click to the colour dialog and back into the model.
void TestTraceDialogs::importColour()
{
    QFETCH(bool, checked);
    QFETCH(QColor, answer);
    QFETCH(bool, asked);
    QFETCH(QColor, result);
    TraceModel model;
    auto d = new TraceImportDialog(model, offered({"S11"}), "");
    d->resize(396, 420);
    d->show();
    // The cell's position is known only once the window is shown and laid out; visualRect() before
    // that could give a point outside the cell.
    QVERIFY(QTest::qWaitForWindowExposed(d));
    auto view = d->findChild<QTableView *>("tableView");
    auto m = view->model();
    if (!checked) {
        // An unchecked row's colour cell has no enabled flag, so the double click must not open a
        // colour dialog and the cell stays grey.
        m->setData(m->index(0, 1), Qt::Unchecked, Qt::CheckStateRole);
    }
    DialogAnswerer reply(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    reply.acceptBoxes();
    reply.answerFileDialog(QString());
    reply.answerColorDialogs(answer);
    // visualRect() is in viewport coordinates, which is why the events below go to
    // view->viewport() and not to the view itself.
    const QPoint pos = view->visualRect(m->index(0, 2)).center();
    // The single click makes this cell the pressed one before the double click, as happens with a
    // real mouse.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, pos);
    QCOMPARE(reply.titles, asked ? QStringList{"Select color"} : QStringList());
    QCOMPARE(m->index(0, 2).data(Qt::BackgroundRole).value<QColor>(), result);
    d->close();
}

// Twelve steps of 30 degrees fill the colour circle, so the 13th row, 12 * 30 = 360, has to wrap
// to the hue of row 0. The empty prefix must leave the names as offered.
void TestTraceDialogs::importThirteenHues()
{
    TraceModel model;
    QStringList names;
    for (int i = 0; i < 13; i++) {
        names << QString("Term %1").arg(i);
    }
    auto d = new TraceImportDialog(model, offered(names), QString());
    auto m = d->findChild<QTableView *>("tableView")->model();
    // A set drops duplicates, so a size of 12 proves that the first twelve hues all differ.
    QSet<int> hues;
    for (int row = 0; row < 12; row++) {
        hues << m->index(row, 2).data(Qt::EditRole).value<QColor>().hslHue();
        QCOMPARE(m->index(row, 3).data().toString(), names[row]);
    }
    QCOMPARE(hues.size(), 12);
    QCOMPARE(m->index(12, 2).data(Qt::EditRole).value<QColor>(), m->index(0, 2).data(Qt::EditRole).value<QColor>());
    delete d; // never shown: its destructor alone releases the offered traces
}

void TestTraceDialogs::importEditsRepaint_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("last"); // the changed cells run from `column` to it
    QTest::newRow("colour") << 2 << int(Qt::EditRole) << QVariant(QColor(Qt::cyan)) << 2;
    QTest::newRow("name") << 3 << int(Qt::EditRole) << QVariant("renamed") << 3;
    // Unchecking greys the colour and disables the name, so the change has to be announced for
    // columns 1 to 3 and not just for the check box.
    QTest::newRow("unchecked") << 1 << int(Qt::CheckStateRole) << QVariant(int(Qt::Unchecked)) << 3;
}

// Views repaint what the model says changed: a chosen colour or name shows at once.
void TestTraceDialogs::importEditsRepaint()
{
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(int, last);
    TraceModel model;
    auto d = new TraceImportDialog(model, offered({"S11", "S21"}), "");
    auto m = d->findChild<QTableView *>("tableView")->model();
    // The view's model is watched directly; the dialog need not be shown, because the signal and
    // not the painting is tested.
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    QVERIFY(m->setData(m->index(1, column), value, role));
    QCOMPARE(changed.count(), 1);
    // The two signal arguments are the top left and bottom right cell. Both lie in row 1, so row 0
    // must not be reported as changed.
    QCOMPARE(changed[0][0].toModelIndex(), m->index(1, column));
    QCOMPARE(changed[0][1].toModelIndex(), m->index(1, last));
    // The check box row is left out: its value belongs to the check state role, not to the edit
    // role read here.
    if (role == Qt::EditRole) {
        QCOMPARE(m->index(1, column).data(Qt::EditRole), value);
    }
    delete d;
}

// ---- export dialog ----

void TestTraceDialogs::exportOffers()
{
    TraceModel model;
    model.addTrace(liveTrace("S11", Trace::LiveParameter::S11, 4));
    model.addTrace(liveTrace("S12", Trace::LiveParameter::S12, 4));
    model.addTrace(liveTrace("S21", Trace::LiveParameter::S21, 4));
    model.addTrace(liveTrace("S22", Trace::LiveParameter::S22, 4));
    TraceExportDialog d(model);
    // The dialog lives on the stack. With delete-on-close left on, closing it would call delete on
    // memory that was not allocated with new.
    d.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(d.windowTitle(), QString("Dialog"));
    QVERIFY(!d.isModal());
    QCOMPARE(d.findChild<QComboBox *>("cUnit")->currentText(), QString("GHz"));
    QCOMPARE(d.findChild<QComboBox *>("cFormat")->currentText(), QString("Real/Imag"));
    QVERIFY(!button(d, QDialogButtonBox::Save)->isEnabled());
    auto grid = static_cast<QGridLayout *>(d.findChild<QGroupBox *>("gbTraces")->layout());
    // Grid row 1, column 0 is the label of matrix row 2, column 1, hence S21: the row is the
    // receiving port.
    QCOMPARE(static_cast<QLabel *>(grid->itemAtPosition(1, 0)->widget())->text(), QString("S21:"));
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) {
            // Diagonal positions offer reflection traces and the others transmission traces. It is
            // the kind that counts, not the number, so S22 is offered at S11 too.
            QCOMPARE(entries(chooser(d, i, j)),
                     i == j ? (QStringList{"None", "S11", "S22"}) : (QStringList{"None", "S12", "S21"}));
        }
    }
    d.setPortNum(4);
    // 4 * 4 positions with a label and a chooser each make 32 items; more would mean that the old
    // 2-port grid was not removed.
    QCOMPARE(grid->count(), 32);
    freeTraces(model);
}

// The first chosen trace fixes point count and end frequencies, and from then on the choosers
// offer only traces that match them.
void TestTraceDialogs::exportRangeFixing()
{
    TraceModel model;
    // 100 steps of 10 MHz from 1 GHz end at 2 GHz. B201 ends at 3 GHz with 201 points, and D101
    // has the right count but ends at 2.1 GHz, so neither fits A101's range.
    model.addTrace(liveTrace("A101", Trace::LiveParameter::S11, 101));
    model.addTrace(liveTrace("B201", Trace::LiveParameter::S22, 201));
    model.addTrace(liveTrace("C101", Trace::LiveParameter::S21, 101));
    model.addTrace(liveTrace("D101 shifted", Trace::LiveParameter::S12, 101, 0, 1.1e7));
    TraceExportDialog d(model);
    d.setAttribute(Qt::WA_DeleteOnClose, false);
    auto info = [&](const char *name) { return d.findChild<QLineEdit *>(name)->text(); };
    QVERIFY(d.setTrace(0, 0, model.trace(0)));
    QCOMPARE(info("points"), QString("101"));
    QCOMPARE(info("lowerFreq"), QString("1e+09"));
    QCOMPARE(info("upperFreq"), QString("2e+09"));
    QVERIFY(button(d, QDialogButtonBox::Save)->isEnabled());
    QCOMPARE(entries(chooser(d, 0, 0)), (QStringList{"None", "A101"}));
    QCOMPARE(entries(chooser(d, 1, 1)), (QStringList{"None", "A101"}));
    QCOMPARE(entries(chooser(d, 1, 0)), (QStringList{"None", "C101"}));
    QCOMPARE(entries(chooser(d, 0, 1)), (QStringList{"None", "C101"}));
    // A further choice changes nothing; back to "None" everywhere releases the range only.
    QVERIFY(d.setTrace(0, 1, model.trace(2)));
    QVERIFY(d.setTrace(0, 1, nullptr));
    QCOMPARE(info("points"), QString("101"));
    QVERIFY(d.setTrace(0, 0, nullptr));
    QCOMPARE(info("points"), QString());
    QCOMPARE(info("lowerFreq"), QString());
    QVERIFY(!button(d, QDialogButtonBox::Save)->isEnabled());
    // B201 is still absent: the read-outs are cleared, but the lists were not filled again.
    QCOMPARE(entries(chooser(d, 1, 1)), (QStringList{"None", "A101"}));
    // A new port count gives a fresh grid.
    d.setPortNum(1);
    // The rebuilt chooser is filled while no range is fixed, so B201 is back.
    QCOMPARE(entries(chooser(d, 0, 0)), (QStringList{"None", "A101", "B201"}));
    QVERIFY(!button(d, QDialogButtonBox::Save)->isEnabled());
    freeTraces(model);
}

// setTrace() and setPortNum() report refusals through their result and must leave the dialog as it
// was.
void TestTraceDialogs::exportSetTrace()
{
    TraceModel model;
    model.addTrace(liveTrace("refl", Trace::LiveParameter::S11, 3));
    TraceExportDialog d(model);
    d.setAttribute(Qt::WA_DeleteOnClose, false);
    // A reflection trace is not offered at column 1, row 0, which is S12, so the call fails and
    // that chooser stays on "None".
    QVERIFY(!d.setTrace(1, 0, model.trace(0)));
    QCOMPARE(chooser(d, 0, 1)->currentIndex(), 0);
    // The position is checked even when there is no trace to place: with two ports the valid
    // indexes are 0 and 1.
    QVERIFY(!d.setTrace(-1, 0, nullptr));
    QVERIFY(!d.setTrace(0, 2, nullptr));
    // A null trace means "None" and is accepted at an existing position.
    QVERIFY(d.setTrace(1, 1, nullptr));
    QVERIFY(!d.setPortNum(0));
    // 0 and 5 lie just outside the accepted port counts of 1 to 4; the spin box must keep showing
    // 2.
    QVERIFY(!d.setPortNum(5));
    QCOMPARE(d.findChild<QSpinBox *>("sbPorts")->value(), 2);
    QVERIFY(d.setPortNum(3));
    // Index 2 exists now that there are three ports.
    QVERIFY(d.setTrace(2, 2, model.trace(0)));
    freeTraces(model);
}

void TestTraceDialogs::exportRoundTrip_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("format");
    // positions (row, col) filled, as row * ports + col
    QTest::addColumn<QList<int>>("filled");
    QTest::newRow("1-port GHz RI") << 1 << 3 << 2 << QList<int>{0};
    QTest::newRow("2-port full MHz dB") << 2 << 2 << 0 << QList<int>{0, 1, 2, 3};
    // Unit indexes 0 to 3 are Hz, kHz, MHz, GHz and format indexes 0 to 2 are dB, MA, RI. Position
    // 2 of a 2-port is row 1, column 0, so S21.
    QTest::newRow("2-port S21 only Hz MA") << 2 << 0 << 1 << QList<int>{2};
    QTest::newRow("3-port S11 only kHz RI") << 3 << 1 << 2 << QList<int>{0};
    // 0, 5, 10 and 15 are the diagonal of a 4-port; 12 = 3 * 4 + 0 is S41.
    QTest::newRow("4-port diagonal and S41 GHz dB") << 4 << 3 << 0 << QList<int>{0, 5, 10, 15, 12};
}

// Exports through the dialog, reads the file back and compares each matrix position, so a swapped
// row and column, a wrong unit or a lossy format would show.
void TestTraceDialogs::exportRoundTrip()
{
    QFETCH(int, ports);
    QFETCH(int, unit);
    QFETCH(int, format);
    QFETCH(QList<int>, filled);
    TraceModel model;
    const unsigned int points = 3;
    for (int pos : filled) {
        // With 4 ports, 5 / 4 and 5 % 4 are both 1, so position 5 is on the diagonal. The trace
        // has to be of the matching kind, or setTrace() would refuse it.
        const bool diagonal = pos / ports == pos % ports;
        auto t = liveTrace(QString("P%1").arg(pos), diagonal ? Trace::LiveParameter::S11 : Trace::LiveParameter::S21,
                           points, 0.05 * (pos + 1));
        model.addTrace(t);
    }
    QPointer<TraceExportDialog> d = new TraceExportDialog(model);
    d->show();
    QVERIFY(d->setPortNum(ports));
    for (int k = 0; k < filled.size(); k++) {
        // Column first, then row: position 2 of a 2-port becomes setTrace(0, 1), which is S21.
        QVERIFY(d->setTrace(filled[k] % ports, filled[k] / ports, model.trace(unsigned(k))));
    }
    d->findChild<QComboBox *>("cUnit")->setCurrentIndex(unit);
    d->findChild<QComboBox *>("cFormat")->setCurrentIndex(format);

    const QString base = dir.filePath(QString("roundtrip_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QString title;
    bool saving = false;
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    // Deliberately the wrong extension. The file is read back below as .s1p, .s2p and so on, so
    // the export has to replace .txt.
    answer.answerFileDialog(base + ".txt");
    answer.answerColorDialogs(QColor());
    answer.setHandler([&](QWidget *w) {
        if (auto fd = qobject_cast<QFileDialog *>(w)) {
            title = fd->windowTitle();
            // The dialog must be a save dialog drawn by Qt; a native one would not be a widget
            // that can be inspected and answered here.
            saving = fd->acceptMode() == QFileDialog::AcceptSave && fd->testOption(QFileDialog::DontUseNativeDialog);
        }
        // False leaves the file dialog to the standard answer; the handler only takes notes.
        return false;
    });
    button(*d, QDialogButtonBox::Save)->click();
    QCOMPARE(title, QString("Select file for exporting traces"));
    QVERIFY(saving);
    QCOMPARE(answer.boxTexts(), QStringList());
    releaseClosed();
    QVERIFY(!d);

    // Named by port count, for example roundtrip_1-port_GHz_RI.s1p.
    const auto read = Touchstone::fromFile(QString("%1.s%2p").arg(base).arg(ports).toStdString());
    QCOMPARE(read.ports(), unsigned(ports));
    QCOMPARE(read.points(), points);
    for (unsigned int s = 0; s < points; s++) {
        const auto p = read.point(int(s));
        // The frequency went through the chosen unit and decimal text, so it is compared within a
        // millihertz and not exactly.
        QVERIFY(std::abs(p.frequency - (1e9 + 1e7 * s)) < 1e-3);
        for (int pos = 0; pos < ports * ports; pos++) {
            const int k = filled.indexOf(pos);
            // Positions without a trace must read as zero. Position 12 at sample 2 must give 0.65
            // + 0.02j.
            const C expected = k < 0 ? C(0, 0) : C(0.05 * (pos + 1), s / 100.0);
            QVERIFY2(std::abs(p.S[size_t(pos)] - expected) < 1e-9,
                     qPrintable(QString("point %1 position %2").arg(s).arg(pos)));
        }
    }
    freeTraces(model);
}

// Cancelling the file dialog must bring the user back to the open export dialog; only its own
// Cancel button closes it.
void TestTraceDialogs::exportCancelled()
{
    TraceModel model;
    model.addTrace(liveTrace("S11", Trace::LiveParameter::S11, 3));
    QPointer<TraceExportDialog> d = new TraceExportDialog(model);
    d->show();
    d->setTrace(0, 0, model.trace(0));
    {
        DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
        answer.acceptBoxes();
        // The empty path makes the answerer cancel the file dialog.
        answer.answerFileDialog(QString());
        answer.answerColorDialogs(QColor());
        button(*d, QDialogButtonBox::Save)->click();
        QCOMPARE(answer.titles, QStringList{"Select file for exporting traces"});
    }
    releaseClosed();
    // releaseClosed() ran first, so a dialog that had closed itself would be gone by now.
    QVERIFY(d && d->isVisible());
    QCOMPARE(QDir(dir.path()).entryList({"cancel*"}).size(), 0);
    // Cancel releases it.
    button(*d, QDialogButtonBox::Cancel)->click();
    releaseClosed();
    QVERIFY(!d);
    freeTraces(model);
}

// The message column holds a part of the expected text, which the test looks for with contains();
// fault selects the case in its switch.
void TestTraceDialogs::exportFailures_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("unwritable path") << 0 << "Unable to create file";
    QTest::newRow("different frequency points") << 1 << "do not share the same frequency points";
    QTest::newRow("trace emptied since chosen") << 2 << "no longer has the 5 points chosen for export";
    // The read-outs showed 1e+09 to 1.04e+09 Hz; the file would have held 0.5 to 0.74 GHz.
    QTest::newRow("refilled with another sweep")
        << 3 << "Trace \"S11\" no longer spans the range from 1e+09 to 1.04e+09 Hz chosen for export.";
    QTest::newRow("grown since chosen") << 4 << "no longer has the 5 points chosen for export";
    QTest::newRow("chosen empty, filled later") << 5 << "Trace \"empty\" no longer has the 0 points chosen for export.";
    QTest::newRow("kind changed from S21 to S11")
        << 6 << "Trace \"S21\" is no longer a transmission trace and cannot be exported as S21.";
}

// Chooses a trace, then spoils something and saves. Export has to check the traces again at that
// moment, report one error, stay open and write no file.
void TestTraceDialogs::exportFailures()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    TraceModel model;
    model.addTrace(liveTrace("S11", Trace::LiveParameter::S11, 5));
    // Same count and end points as S11, but not the same points in between.
    auto odd = liveTrace("S22", Trace::LiveParameter::S22, 5);
    odd->clear();
    // The third point is 1.025 GHz where S11 has 1.02 GHz.
    for (double f : {1e9, 1.01e9, 1.025e9, 1.03e9, 1.04e9}) {
        odd->addData({f, C(0.5, 0)});
    }
    model.addTrace(odd);
    model.addTrace(liveTrace("empty", Trace::LiveParameter::S11, 0));
    model.addTrace(liveTrace("S21", Trace::LiveParameter::S21, 5));
    QPointer<TraceExportDialog> d = new TraceExportDialog(model);
    d->show();
    // Fault 5 needs the trace without samples and fault 6 the transmission trace; the others start
    // from S11.
    Trace *chosen = fault == 5 ? model.trace(2) : fault == 6 ? model.trace(3) : model.trace(0);
    QVERIFY(fault == 6 ? d->setTrace(0, 1, chosen) : d->setTrace(0, 0, chosen));
    QString path =
        dir.filePath(QString("failure%1.s2p").arg(fault)); // one per row: a file written by mistake stays apart
    switch (fault) {
    case 0:
        path = dir.filePath("no_such_folder/failure.s2p");
        break;
    case 1:
        // Accepted here, because the choosers compare just the count and the end points. The
        // difference in between is found on Save.
        QVERIFY(d->setTrace(1, 1, odd));
        break;
    case 2:
        chosen->clear();
        break;
    case 3:
        chosen->clear();
        for (int s = 0; s < 5; s++) {
            // Still five points, but from 0.5 to 0.5 + 4 * 0.06 = 0.74 GHz, so a check of the
            // count alone would let it pass.
            chosen->addData({0.5e9 + 0.06e9 * s, C(0.5, 0)});
        }
        break;
    case 4:
        // A sixth point at 2 GHz, added after the range was fixed at five.
        chosen->addData({2e9, C(0.5, 0)});
        break;
    case 5:
        // The range was fixed with 0 points and no end frequencies, so here the count is what
        // reveals the change.
        for (double f : {1e9, 2e9, 3e9}) {
            chosen->addData({f, C(0.5, 0)});
        }
        break;
    default:
        // Edited while the export dialog is open; the choosers still offer it at S21.
        chosen->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S11);
        break;
    }
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.answerFileDialog(path);
    answer.answerColorDialogs(QColor());
    button(*d, QDialogButtonBox::Save)->click();
    QCOMPARE(answer.boxTexts().size(), 1);
    QVERIFY2(answer.boxTexts()[0].contains(message), qPrintable(answer.boxTexts()[0]));
    // The error box comes last, after any file dialog.
    QCOMPARE(answer.titles.last(), QString("Export failed"));
    releaseClosed();
    QVERIFY(d && d->isVisible());
    // A failed export must not leave an empty or partial file behind.
    QVERIFY(!QFile::exists(path));
    d->close();
    freeTraces(model);
}

// The dialog stays at its two ports, so the file written is ow.s2p whatever was typed. The
// question is expected just when that file exists.
void TestTraceDialogs::exportReplacesOnlyWhenAsked_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("existing"); // file there before, holding a measurement
    QTest::addColumn<bool>("replace");     // the answer to the question, if asked
    QTest::addColumn<bool>("asked");
    QTest::newRow("no extension, kept") << "ow"
                                        << "ow.s2p" << false << true;
    QTest::newRow("other port count, kept") << "ow.s1p"
                                            << "ow.s2p" << false << true;
    QTest::newRow("other port count, replaced") << "ow.s1p"
                                                << "ow.s2p" << true << true;
    QTest::newRow("exact name, kept") << "ow.s2p"
                                      << "ow.s2p" << false << true;
    QTest::newRow("typed name exists, written name does not") << "ow.s1p"
                                                              << "ow.s1p" << false << false;
}

// The question about replacing a file is about the name the file gets: the
// writer replaces the extension by the port count's.
void TestTraceDialogs::exportReplacesOnlyWhenAsked()
{
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    QFETCH(bool, replace);
    QFETCH(bool, asked);
    // A folder for each row: an ow.s2p left by the row before would change whether the question is
    // asked.
    QTemporaryDir folder;
    const QByteArray measurement = "# GHZ S RI R 50\n1 0.5 0 0 0 0 0 0.5 0\n";
    {
        // The block closes the file, so its contents are on disk before the export looks for it.
        QFile f(folder.filePath(existing));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(measurement);
    }
    TraceModel model;
    model.addTrace(liveTrace("S11", Trace::LiveParameter::S11, 3));
    QPointer<TraceExportDialog> d = new TraceExportDialog(model);
    d->show();
    QVERIFY(d->setTrace(0, 0, model.trace(0)));
    QStringList questions;
    bool plain = true;
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.answerFileDialog(folder.filePath(typed));
    answer.answerColorDialogs(QColor());
    answer.setHandler([&](QWidget *w) {
        // Only question boxes are answered here; an error box falls through to the answerer and
        // shows up in the count of boxes below.
        if (auto box = qobject_cast<QMessageBox *>(w); box && box->icon() == QMessageBox::Question) {
            questions << box->text();
            plain = plain && box->textFormat() == Qt::PlainText;
            // Queued, so the click arrives once the handler has returned and the message box's own
            // event loop is running.
            QMetaObject::invokeMethod(box->button(replace ? QMessageBox::Yes : QMessageBox::No), "click",
                                      Qt::QueuedConnection);
            return true;
        }
        return false;
    });
    button(*d, QDialogButtonBox::Save)->click();
    releaseClosed();
    QCOMPARE(questions, asked ? QStringList{"ow.s2p already exists.\nDo you want to replace it?"} : QStringList());
    QCOMPARE(answer.boxTexts().size(), questions.size()); // no other box
    QVERIFY(plain);                                       // the name comes from the user
    auto contents = [&](const QString &name) {
        // A file that is missing or cannot be opened reads as empty, which equals neither the
        // measurement nor a new export.
        QFile f(folder.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Not asked means that nothing stood in the way. Asked and answered No is the one case where
    // nothing is written and the dialog stays open.
    const bool written = !asked || replace;
    QCOMPARE(bool(d), !written);
    QCOMPARE(contents("ow.s2p") == measurement, asked && !replace);
    // Both contents share the header line, so the first number tells them apart: "1 " in the old
    // measurement, "1.000000000000 " in a fresh export.
    QCOMPARE(contents("ow.s2p").startsWith("# GHZ S RI R 50\n1.000000000000 "), written);
    if (existing != "ow.s2p") {
        // In the last row ow.s1p exists and was typed, but must survive, because the export went
        // to ow.s2p.
        QCOMPARE(contents(existing), measurement);
    }
    if (d) {
        d->close();
    }
    freeTraces(model);
}

// The dialog follows the model while open: a deleted trace has to leave the choosers, or they
// would keep pointers to freed memory.
void TestTraceDialogs::exportTraceDeleted()
{
    TraceModel model;
    model.addTrace(liveTrace("S11", Trace::LiveParameter::S11, 5));
    model.addTrace(liveTrace("S22", Trace::LiveParameter::S22, 5));
    model.addTrace(liveTrace("S21", Trace::LiveParameter::S21, 5));
    TraceExportDialog d(model);
    d.setAttribute(Qt::WA_DeleteOnClose, false);
    QVERIFY(d.setTrace(1, 1, model.trace(1)));
    // The chosen trace goes: its position shows "None" (not a neighbour) and the range is free again.
    model.removeTrace(1);
    QCOMPARE(chooser(d, 1, 1)->currentText(), QString("None"));
    QCOMPARE(entries(chooser(d, 0, 0)), (QStringList{"None", "S11"}));
    QVERIFY(!button(d, QDialogButtonBox::Save)->isEnabled());
    QVERIFY(d.findChild<QLineEdit *>("points")->text().isEmpty());
    // A trace that was only offered goes from the lists as well.
    QVERIFY(d.setTrace(0, 0, model.trace(0)));
    // Index 1 is S21 now, since removing S22 moved it up.
    model.removeTrace(1);
    QCOMPARE(entries(chooser(d, 1, 0)), (QStringList{"None"}));
    QCOMPARE(chooser(d, 0, 0)->currentText(), QString("S11"));
    QVERIFY(button(d, QDialogButtonBox::Save)->isEnabled());
    // The dialog is still alive, so this also covers losing the last chosen trace along with the
    // whole model.
    freeTraces(model);
    QCOMPARE(chooser(d, 0, 0)->currentText(), QString("None"));
}

// No samples is a valid range of its own: it is matched by other empty traces and exports to a
// file with just the header.
void TestTraceDialogs::exportEmptyTrace()
{
    TraceModel model;
    model.addTrace(liveTrace("empty", Trace::LiveParameter::S11, 0));
    model.addTrace(liveTrace("full", Trace::LiveParameter::S11, 3));
    model.addTrace(liveTrace("empty too", Trace::LiveParameter::S22, 0));
    QPointer<TraceExportDialog> d = new TraceExportDialog(model);
    d->show();
    QVERIFY(d->setPortNum(1));
    QVERIFY(d->setTrace(0, 0, model.trace(0)));
    // "full" drops out, as its 3 points differ from 0. "empty too" is an S22 trace, but a
    // reflection, so it fits the single position.
    QCOMPARE(entries(chooser(*d, 0, 0)), (QStringList{"None", "empty", "empty too"}));
    QCOMPARE(d->findChild<QLineEdit *>("points")->text(), QString("0"));
    // Without samples there is no first frequency; the field stays blank and does not show 0.
    QVERIFY(d->findChild<QLineEdit *>("lowerFreq")->text().isEmpty());
    const QString base = dir.filePath("empty_export");
    DialogAnswerer answer(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    answer.acceptBoxes();
    answer.answerFileDialog(base + ".s1p");
    answer.answerColorDialogs(QColor());
    button(*d, QDialogButtonBox::Save)->click();
    releaseClosed();
    QVERIFY(!d);
    QFile f(base + ".s1p");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("# GHZ S RI R 50\n"));
    freeTraces(model);
}

// Saves a picture of each dialog at a fixed size and with typical contents. Apart from that it
// checks only that the windows appear and the images can be written.
void TestTraceDialogs::screenshots()
{
    TraceModel model;
    model.addTrace(liveTrace("S11", Trace::LiveParameter::S11, 101));
    model.addTrace(liveTrace("S12", Trace::LiveParameter::S12, 101));
    model.addTrace(liveTrace("S21", Trace::LiveParameter::S21, 101));
    model.addTrace(liveTrace("S22", Trace::LiveParameter::S22, 101));

    auto edit = new TraceEditDialog(*model.trace(2));
    edit->resize(282, 355);
    edit->show();
    QVERIFY(QTest::qWaitForWindowExposed(edit));
    // IXO_SCREENSHOT_DIR must be a string literal defined by the build, as it is joined to the
    // file name at compile time. save() does not create folders, so the directory has to exist.
    QVERIFY(edit->grab().save(IXO_SCREENSHOT_DIR "/traceeditdialog_live.png"));
    edit->findChild<QRadioButton *>("bFile")->click();
    edit->findChild<TouchstoneImport *>("touchstoneImport")->setFile(writeFile("shot", 2));
    QVERIFY(edit->grab().save(IXO_SCREENSHOT_DIR "/traceeditdialog_file.png"));
    edit->close();

    auto import = new TraceImportDialog(model, offered({"S11", "S12", "S21", "S22"}), "dut_");
    import->resize(396, 420);
    import->show();
    auto m = import->findChild<QTableView *>("tableView")->model();
    // Unchecks the S21 row so that the picture also shows the greyed state.
    m->setData(m->index(2, 1), Qt::Unchecked, Qt::CheckStateRole);
    QVERIFY(QTest::qWaitForWindowExposed(import));
    QVERIFY(import->grab().save(IXO_SCREENSHOT_DIR "/traceimportdialog.png"));
    import->close();

    auto exporter = new TraceExportDialog(model);
    exporter->resize(516, 486);
    exporter->show();
    exporter->setTrace(0, 0, model.trace(0));
    // Model trace 2 is S21 and goes to column 0, row 1. S12 is left at "None", to show an empty
    // position too.
    exporter->setTrace(0, 1, model.trace(2));
    exporter->setTrace(1, 1, model.trace(3));
    QVERIFY(QTest::qWaitForWindowExposed(exporter));
    QVERIFY(exporter->grab().save(IXO_SCREENSHOT_DIR "/traceexportdialog.png"));
    exporter->close();
    // The dialogs refer to the model and its traces, so they are released before the traces are
    // freed.
    releaseClosed();
    freeTraces(model);
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestTraceDialogs)
#include "tst_tracedialogs.moc"
