// Plot tiles: splitting, closing with the sibling taking over, plots closing.
#include "CustomWidgets/tilewidget.h"
#include "Traces/trace.h"
#include "Traces/tracebodeplot.h"
#include "Traces/tracemodel.h"
#include "Traces/tracesmithchart.h"
#include "support/owningtracemodel.h"

#include <qwt_plot.h>
#include <qwt_scale_div.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

namespace {
// Page 0 of a tile's stack holds its buttons, page 1 its plot or its splitter. Nested tiles have a
// stack of the same name, so the search for the stack must stop at direct children.
QPushButton *button(TileWidget *tile, const char *name)
{
    // The tile's own button, not one of a nested tile.
    return tile->findChild<QStackedWidget *>("stack", Qt::FindDirectChildrenOnly)
        ->widget(0)
        ->findChild<QPushButton *>(name);
}

// Goes by the stack's current page, not by visibility, since these tiles are not shown on screen.
bool showsButtons(TileWidget *tile)
{
    auto stack = tile->findChild<QStackedWidget *>("stack", Qt::FindDirectChildrenOnly);
    return stack->currentWidget()->objectName() == "TilePage";
}

// The plot a tile holds directly (not one in a child tile).
TracePlot *plotOf(TileWidget *tile)
{
    // Child tiles sit inside the splitter, one level deeper, so a search of direct children can't
    // reach their plots. The result is null when the tile is empty or split.
    auto page = tile->findChild<QStackedWidget *>("stack", Qt::FindDirectChildrenOnly)->widget(1);
    return page->findChild<TracePlot *>(QString(), Qt::FindDirectChildrenOnly);
}

// Null unless the tile is split. Like plotOf(), it looks at the second page whether or not that
// page is current.
QSplitter *splitterOf(TileWidget *tile)
{
    auto page = tile->findChild<QStackedWidget *>("stack", Qt::FindDirectChildrenOnly)->widget(1);
    return page->findChild<QSplitter *>(QString(), Qt::FindDirectChildrenOnly);
}

void flushDeletes()
{
    // Carries out deletions posted with deleteLater(). The test body doesn't return to the event
    // loop, so without this call a closed tile would still exist when its QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void closeFromMenu(TracePlot *plot)
{
    auto menu = plot->findChild<QMenu *>();
    // Set before the event is sent, because sending it opens the menu and returns only when the
    // menu has closed. The timer fires while the menu is open, triggers Close and ends the wait.
    QTimer::singleShot(0, menu, [menu]() {
        for (auto a : menu->actions()) {
            if (a->text() == "Close") {
                a->trigger();
            }
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(plot, &event);
}
} // namespace

class TestTileWidget : public QObject
{
    Q_OBJECT
private slots:
    void rootCannotBeClosed()
    {
        OwningTraceModel model;
        TileWidget root(model);
        // isHidden() tells an explicit hide. isVisible() would be false for any button here, as
        // the window is not shown.
        QVERIFY(button(&root, "bClose")->isHidden());
        QVERIFY(showsButtons(&root));
        QCOMPARE(button(&root, "bSplitV")->icon().isNull(), false);
        root.closeTile(); // nothing
        QVERIFY(showsButtons(&root));

        root.splitVertically();
        QVERIFY(!showsButtons(&root));
        QVERIFY(!button(root.Child1(), "bClose")->isHidden());
        QCOMPARE(splitterOf(&root)->orientation(), Qt::Vertical);
        QCOMPARE(splitterOf(&root)->handleWidth(), 0);
        // Kept to show that a second split leaves the children as they are and does not replace
        // them.
        TileWidget *first = root.Child1();
        root.splitHorizontally(); // already split: nothing
        QCOMPARE(root.Child1(), first);
    }

    void siblingPlotTakesOver()
    {
        OwningTraceModel model;
        model.addTrace(new Trace("S11", Qt::yellow));
        TileWidget root(model);
        root.splitVertically();
        auto bode = new TraceBodePlot(model);
        bode->enableTrace(model.trace(0), true);
        root.Child1()->setPlot(bode);
        // The button belongs to the tile that goes, so its deletion is checked only after
        // flushDeletes().
        QPointer<TileWidget> lower = root.Child2();
        button(lower, "bClose")->click();
        flushDeletes();
        QVERIFY(lower.isNull());
        QVERIFY(!root.Child1() && !root.Child2());
        QCOMPARE(plotOf(&root), bode);
        QVERIFY(!splitterOf(&root));
        QVERIFY(!showsButtons(&root));
        // Same traces shown.
        QCOMPARE(bode->findChild<QwtPlot *>()->itemList(QwtPlotItem::Rtti_PlotCurve).size(), 2);
        // The root now follows the plot's own close.
        closeFromMenu(bode);
        QVERIFY(showsButtons(&root));
        QVERIFY(!plotOf(&root));
    }

    void siblingSplitTakesOver()
    {
        OwningTraceModel model;
        TileWidget root(model);
        root.splitHorizontally();
        TileWidget *right = root.Child2();
        // The tree is now root (left, right (upper, lower)). Closing left makes right's split the
        // root's own: upper and lower move up, right is deleted, and the root's orientation turns
        // from horizontal to vertical.
        right->splitVertically();
        QPointer<TileWidget> upper = right->Child1();
        QPointer<TileWidget> lower = right->Child2();
        auto smith = new TraceSmithChart(model);
        upper->setPlot(smith);
        QPointer<TileWidget> rightGuard = right;

        button(root.Child1(), "bClose")->click();
        flushDeletes();
        QVERIFY(rightGuard.isNull());
        QCOMPARE(root.Child1(), upper.data());
        QCOMPARE(root.Child2(), lower.data());
        QCOMPARE(splitterOf(&root)->orientation(), Qt::Vertical);
        QCOMPARE(splitterOf(&root)->count(), 2);
        QCOMPARE(plotOf(upper), smith);

        // Closing a grandchild now works against the root as its parent.
        button(lower, "bClose")->click();
        flushDeletes();
        QVERIFY(upper.isNull());
        QCOMPARE(plotOf(&root), smith);
        QVERIFY(!root.Child1());
    }

    void emptySiblingLeavesTheParentEmpty()
    {
        OwningTraceModel model;
        TileWidget root(model);
        root.splitVertically();
        root.Child1()->splitHorizontally();
        TileWidget *top = root.Child1();
        // The sibling has neither a plot nor a split to hand over, so top drops both children and
        // is an empty tile again.
        button(top->Child2(), "bClose")->click();
        flushDeletes();
        QVERIFY(showsButtons(top));
        QVERIFY(!top->Child1());
        QVERIFY(!splitterOf(top));
        QCOMPARE(root.Child1(), top);
        // Empty again: it can split once more.
        top->splitVertically();
        QVERIFY(top->Child1());
    }

    void setPlotOnlyIntoAnEmptyTile()
    {
        OwningTraceModel model;
        TileWidget root(model);
        auto first = new TraceSmithChart(model);
        root.setPlot(first);
        // On the stack, so no tile may take it: a tile that became its parent would delete it. A
        // null parent() shows that it was refused, by a tile with a plot and by a split one.
        TraceSmithChart second(model);
        root.setPlot(&second);
        QCOMPARE(plotOf(&root), first);
        QVERIFY(!second.parent());

        TileWidget split(model);
        split.splitVertically();
        split.setPlot(&second);
        QVERIFY(!second.parent());
    }

    void buttonsCreatePlots()
    {
        OwningTraceModel model;
        auto s11 = new Trace("S11", Qt::yellow);
        auto s21 = new Trace("S21", Qt::blue);
        s21->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
        model.addTrace(s11);
        model.addTrace(s21);
        TileWidget root(model);
        root.splitHorizontally();
        // The buttons work like a user's click: each makes a plot, puts it in its own tile and
        // registers the model's traces with it.
        button(root.Child1(), "bBodeplot")->click();
        button(root.Child2(), "bSmithchart")->click();
        auto bode = qobject_cast<TraceBodePlot *>(plotOf(root.Child1()));
        auto smith = qobject_cast<TraceSmithChart *>(plotOf(root.Child2()));
        QVERIFY(bode && smith);
        QVERIFY(TracePlot::getPlots().count(bode) && TracePlot::getPlots().count(smith));
        // Everything registered, nothing shown.
        QCOMPARE(bode->findChild<QwtPlot *>()->itemList(QwtPlotItem::Rtti_PlotCurve).size(), 0);
        int entries = 0;
        for (auto a : smith->findChild<QMenu *>()->actions()) {
            if (a->isCheckable()) {
                QVERIFY(!a->isChecked());
                entries++;
            }
        }
        QCOMPARE(entries, 1); // only the reflection trace
        // Static, so it reaches the open plots without going through their tiles. The span also
        // stays in force for plots made later, which the end of this test relies on.
        TracePlot::UpdateSpan(1e6, 3e9);
        QCOMPARE(bode->findChild<QwtPlot *>()->axisScaleDiv(QwtPlot::xBottom).upperBound(), 3e9);

        // A plot closed from its menu: the tile shows its buttons and can make another.
        QPointer<TracePlot> guard = smith;
        closeFromMenu(smith);
        QVERIFY(guard.isNull());
        QVERIFY(showsButtons(root.Child2()));
        button(root.Child2(), "bBodeplot")->click();
        auto added = qobject_cast<TraceBodePlot *>(plotOf(root.Child2()));
        QVERIFY(added);
        // It shows the sweep in force at once, not the full range until the next sweep.
        const QwtScaleDiv x = added->findChild<QwtPlot *>()->axisScaleDiv(QwtPlot::xBottom);
        QCOMPARE(x.lowerBound(), 1e6);
        QCOMPARE(x.upperBound(), 3e9);
    }

    void deletingATileDeletesItsPlots()
    {
        OwningTraceModel model;
        auto root = new TileWidget(model);
        root->splitVertically();
        QPointer<TracePlot> plot = new TraceSmithChart(model);
        root->Child2()->setPlot(plot);
        // The plot belongs to a child tile, so the deletion has to pass from the root through the
        // splitter and the tile to the plot.
        delete root;
        QVERIFY(plot.isNull());
    }
};

// Tiles and plots are widgets, so the test needs the QApplication this creates.
QTEST_MAIN(TestTileWidget)
#include "tst_tilewidget.moc"
