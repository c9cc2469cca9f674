/*
 * Checks the marker table widget by clicking its buttons and using the combo boxes in its trace
 * column. The tests build a trace model, a marker model on it and the widget on top, in that
 * order, so the widget is destroyed first and the traces last. Results are mostly read from the
 * marker model, which shows that the widget's actions reach it.
 */
#include "markerwidget.h"
#include "support/owningtracemodel.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

using C = std::complex<double>;

namespace {

// Returns a new trace for the trace model to own. Two samples are enough to give it a range from
// fmin to fmax.
Trace *trace(const QString &name, double fmin, double fmax)
{
    auto t = new Trace(name, Qt::blue);
    t->addData(Trace::Data{fmin, C(0.5, 0)});
    t->addData(Trace::Data{fmax, C(0, 0.5)});
    return t;
}

QStringList entries(QComboBox *c)
{
    QStringList names;
    for (int i = 0; i < c->count(); i++) {
        names << c->itemText(i);
    }
    return names;
}

} // namespace

class TestMarkerWidget : public QObject
{
    Q_OBJECT

private slots:
    void addNeedsATrace();
    void addAndDelete();
    void comboBoxesFollowTraces();
    void choosingATraceMovesTheMarker();
    void form();

private:
    // Fetches the box afresh on each call, since rows and editors can come and go. The result is
    // null if the row has no open editor in column 1.
    QComboBox *editor(MarkerWidget &w, int row)
    {
        auto view = w.findChild<QTableView *>("tableView");
        return qobject_cast<QComboBox *>(view->indexWidget(view->model()->index(row, 1)));
    }
    void click(MarkerWidget &w, const char *button) { w.findChild<QPushButton *>(button)->click(); }
};

void TestMarkerWidget::addNeedsATrace()
{
    OwningTraceModel traces;
    TraceMarkerModel markers(traces);
    MarkerWidget w(markers);
    click(w, "bAdd");
    // A marker needs a trace to sit on, so without one the button adds nothing.
    QCOMPARE(markers.rowCount(), 0);
}

void TestMarkerWidget::addAndDelete()
{
    OwningTraceModel traces;
    traces.addTrace(trace("S11", 1e9, 6e9));
    TraceMarkerModel markers(traces);
    MarkerWidget w(markers);
    click(w, "bAdd");
    click(w, "bAdd");
    QCOMPARE(markers.rowCount(), 2);
    QCOMPARE(markers.marker(1)->getNumber(), 2);
    // The editors are there without the user having opened them.
    QVERIFY(editor(w, 0));
    QVERIFY(editor(w, 1));

    click(w, "bDelete"); // no current row
    QCOMPARE(markers.rowCount(), 2);
    auto view = w.findChild<QTableView *>("tableView");
    // Any column will do, as the row of the current index decides what is deleted.
    view->setCurrentIndex(markers.index(0, 2));
    click(w, "bDelete");
    QCOMPARE(markers.rowCount(), 1);
    // The remaining marker moves up to row 0 but keeps its number.
    QCOMPARE(markers.marker(0)->getNumber(), 2);
    QCOMPARE(traces.trace(0)->getMarkers().size(), size_t(1));
}

void TestMarkerWidget::comboBoxesFollowTraces()
{
    OwningTraceModel traces;
    traces.addTrace(trace("S11", 1e9, 6e9));
    TraceMarkerModel markers(traces);
    MarkerWidget w(markers);
    click(w, "bAdd");
    QCOMPARE(entries(editor(w, 0)), QStringList{"S11"});
    traces.addTrace(trace("S21", 1e9, 6e9));
    // The box that is already open gains the new trace, and its selection stays on S11.
    QCOMPARE(entries(editor(w, 0)), (QStringList{"S11", "S21"}));
    QCOMPARE(editor(w, 0)->currentText(), QString("S11"));
    traces.removeTrace(0); // takes the marker with it
    QCOMPARE(markers.rowCount(), 0);
    click(w, "bAdd");
    QCOMPARE(entries(editor(w, 0)), QStringList{"S21"});
}

void TestMarkerWidget::choosingATraceMovesTheMarker()
{
    OwningTraceModel traces;
    traces.addTrace(trace("S11", 1e9, 6e9));
    traces.addTrace(trace("S21", 3e9, 4e9));
    TraceMarkerModel markers(traces);
    MarkerWidget w(markers);
    w.show();
    // A widget only gets keyboard focus in the active window, and the combo box needs it below.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    click(w, "bAdd");
    auto c = editor(w, 0);
    c->setFocus();
    QTRY_VERIFY(c->hasFocus());
    c->setCurrentIndex(1);
    // The choice reaches the model through the view's editor handling, so it is waited for.
    QTRY_COMPARE(markers.marker(0)->trace(), traces.trace(1));
    // The default of 2.15 GHz lies below S21, which starts at 3 GHz, so the marker moves up to
    // that sample.
    QCOMPARE(markers.marker(0)->getFrequency(), 3e9);
    QCOMPARE(markers.data(markers.index(0, 1)).toString(), QString("S21"));
}

void TestMarkerWidget::form()
{
    OwningTraceModel traces;
    traces.addTrace(trace("S11", 1e9, 6e9));
    TraceMarkerModel markers(traces);
    MarkerWidget w(markers);
    QCOMPARE(w.windowTitle(), QString("Form"));
    QCOMPARE(w.findChild<QPushButton *>("bAdd")->toolTip(), QString("Add"));
    QCOMPARE(w.findChild<QPushButton *>("bDelete")->toolTip(), QString("Delete"));
    auto view = w.findChild<QTableView *>("tableView");
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(view->horizontalHeader()->stretchLastSection());
    QVERIFY(view->verticalHeader()->isHidden());
    click(w, "bAdd");
    click(w, "bAdd");
    w.resize(729, 195);
    w.show();
    // The window has to be on screen before it is grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.grab().save(IXO_SCREENSHOT_DIR "/markerwidget.png");

    // Magnitude and phase do not fit the default layout's Data column: the
    // tooltip holds the whole text.
    const auto data = markers.index(0, TraceMarkerModel::ColIndexData);
    const QString text = markers.data(data).toString();
    // Makes sure the text really holds magnitude and phase; comparing two empty strings would pass
    // as well.
    QVERIFY(text.contains('@'));
    QCOMPARE(markers.data(data, Qt::ToolTipRole).toString(), text);
    // The frequency column has no tooltip of its own.
    QVERIFY(!markers.data(markers.index(0, TraceMarkerModel::ColIndexFreq), Qt::ToolTipRole).isValid());
}

QTEST_MAIN(TestMarkerWidget)
#include "tst_markerwidget.moc"
