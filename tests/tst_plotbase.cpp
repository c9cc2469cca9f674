// Plot base: registry, right-click menu, redraw throttle, span distribution.
#include "Traces/trace.h"
#include "Traces/tracemarker.h"
#include "Traces/tracemodel.h"
#include "Traces/traceplot.h"
#include "support/owningtracemodel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
// The time that TracePlot's clock reads during these tests. Tests move it by hand, so whether a
// redraw is due depends on the numbers in the test and not on how fast the machine runs. It lives
// at namespace scope because the lambda handed to setClock captures nothing.
TracePlot::Clock::time_point fakeNow;

// A plot that shows reflection traces and counts its redraws.
class CountingPlot : public TracePlot
{
public:
    // initializeTraceInfo runs in this constructor's body, where virtual calls already reach
    // CountingPlot. Called from the base constructor, it could not use the supported() below.
    explicit CountingPlot(TraceModel &model) : TracePlot(nullptr) { initializeTraceInfo(model); }
    bool supported(Trace *t) override { return t->isReflection(); }
    void replot() override { replots++; }
    void setXAxis(double min, double max) override { span = {min, max}; }
    QMenu *menu() { return contextmenu; }
    // Returns a copy, so a result kept across a change to the model goes stale; the tests ask
    // again each time.
    std::map<Trace *, bool> registry() { return traces; }

    int replots = 0;
    std::pair<double, double> span{0, 0};
};

// A new trace already counts as a reflection. Only the other kind needs a live parameter, and S21
// makes isReflection() false. The caller, or the model the trace is added to, has to take
// ownership.
Trace *makeTrace(const QString &name, bool reflection)
{
    auto t = new Trace(name, Qt::yellow);
    if (!reflection) {
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
    }
    return t;
}

// Flattens a menu into texts that one comparison can check. A titled separator becomes "[Traces]",
// a plain one "--", and a checkable entry gets " +" or " -" for its tick, so an unticked S11 reads
// "S11 -".
QStringList entries(QMenu *menu)
{
    QStringList list;
    for (auto a : menu->actions()) {
        QString text = a->isSeparator() ? (a->text().isEmpty() ? "--" : "[" + a->text() + "]") : a->text();
        if (a->isCheckable()) {
            text += a->isChecked() ? " +" : " -";
        }
        list << text;
    }
    return list;
}

// Skips separators, so a section title is never taken for an entry. A null result means the trace
// is not offered; callers that use the result directly rely on the entry being there.
QAction *entry(QMenu *menu, const QString &text)
{
    for (auto a : menu->actions()) {
        if (a->text() == text && !a->isSeparator()) {
            return a;
        }
    }
    return nullptr;
}
} // namespace

class TestPlotBase : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Every test starts from the same time, and the clock is in place before a plot is built,
        // because the throttle counts its first interval from construction.
        fakeNow = TracePlot::Clock::time_point(1h);
        TracePlot::setClock([] { return fakeNow; });
    }
    void cleanup() { TracePlot::setClock(nullptr); }

    void registryTakesSupportedTracesHidden()
    {
        OwningTraceModel model;
        auto s11 = makeTrace("S11", true);
        auto s21 = makeTrace("S21", false);
        model.addTrace(s11);
        model.addTrace(s21);
        // Built after both traces are in the model, so this part checks the scan of existing
        // traces; the part below checks traces that arrive later.
        CountingPlot plot(model);
        QCOMPARE(plot.registry().size(), size_t(1));
        QCOMPARE(plot.registry().at(s11), false);
        QCOMPARE(entries(plot.menu()), QStringList({"[Traces]", "S11 -", "--", "Close"}));

        // Later traces are offered too, and listed unticked.
        auto s22 = makeTrace("S22", true);
        model.addTrace(s22);
        model.addTrace(makeTrace("S12", false));
        QCOMPARE(plot.registry().size(), size_t(2));
        QVERIFY(entry(plot.menu(), "S22"));
        QVERIFY(!entry(plot.menu(), "S12"));
        QVERIFY(!entry(plot.menu(), "S22")->isChecked());
    }

    void menuEntriesFollowTheTraces()
    {
        OwningTraceModel model;
        auto t = makeTrace("S11", true);
        model.addTrace(t);
        CountingPlot plot(model);
        // One second is well past the 100 ms throttle interval, so the next request redraws at
        // once instead of being put off.
        fakeNow += 1s;

        // Ticking the entry has to have the same effect as enableTrace(): the registry follows the
        // menu.
        entry(plot.menu(), "S11")->setChecked(true);
        QCOMPARE(plot.registry().at(t), true);
        QCOMPARE(entries(plot.menu()), QStringList({"[Traces]", "S11 +", "--", "Close"}));

        t->setName("Return loss");
        QCOMPARE(entries(plot.menu()), QStringList({"[Traces]", "Return loss +", "--", "Close"}));

        // Edited into a kind this plot cannot show, it goes as a deleted trace
        // does; edited back, it is offered again, not shown.
        const int before = plot.replots;
        fakeNow += 1s;
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S21);
        QCOMPARE(plot.registry().count(t), size_t(0));
        QCOMPARE(entries(plot.menu()), QStringList({"[Traces]", "--", "Close"}));
        QCOMPARE(plot.replots, before + 1);
        t->addData({1e9, 0.5});
        QCOMPARE(plot.replots, before + 1);
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S22);
        QCOMPARE(plot.registry().at(t), false);
        QCOMPARE(entries(plot.menu()), QStringList({"[Traces]", "Return loss -", "--", "Close"}));

        entry(plot.menu(), "Return loss")->setChecked(true);
        QCOMPARE(plot.registry().at(t), true);
        // Still a trace the plot follows: its deletion is seen.
        model.removeTrace(0);
        QCOMPARE(plot.registry().count(t), size_t(0));
    }

    void enableWithSameStateDoesNothing()
    {
        OwningTraceModel model;
        auto t = makeTrace("S11", true);
        model.addTrace(t);
        CountingPlot plot(model);
        fakeNow += 1s;
        // Keeps the QAction pointers, not their texts, so that a menu rebuilt with equal entries
        // can still be told from one left alone.
        const auto before = plot.menu()->actions();
        plot.enableTrace(t, false);
        QCOMPARE(plot.replots, 0);
        QCOMPARE(plot.menu()->actions(), before);

        plot.enableTrace(t, true);
        QCOMPARE(plot.replots, 1);
        fakeNow += 1s;
        const auto shown = plot.menu()->actions();
        plot.enableTrace(t, true);
        QCOMPARE(plot.replots, 1);
        QCOMPARE(plot.menu()->actions(), shown);
        // The repeated enable must not cost the trace its connection: with the interval over, one
        // new data point takes the count from 1 to 2.
        fakeNow += 1s;
        t->addData({1e9, 0.5});
        QCOMPARE(plot.replots, 2);
    }

    // Each row lists request times, then the redraw counts right after the last request and after
    // waiting. For 100, 150, 220: the first redraws, the second comes 50 ms later and is deferred,
    // the third comes 120 ms after the redraw and is served at once. That makes 2, and it also
    // settles the deferred request, so the final count stays 2.
    void throttle_data()
    {
        QTest::addColumn<QList<int>>("requests"); // ms after the plot's construction
        QTest::addColumn<int>("redraws");         // at once
        QTest::addColumn<int>("finally");         // once the interval is over
        QTest::newRow("first 100 ms deferred") << QList<int>{0, 50, 99} << 0 << 1;
        QTest::newRow("100 ms after creation") << QList<int>{100} << 1 << 1;
        QTest::newRow("50 ms after a redraw deferred") << QList<int>{100, 150} << 1 << 2;
        QTest::newRow("120 ms after a redraw redraws") << QList<int>{100, 150, 220} << 2 << 2;
        QTest::newRow("burst: one redraw at its first request, one at its end")
            << QList<int>{300, 301, 350, 399} << 1 << 2;
        QTest::newRow("burst then interval over") << QList<int>{300, 301, 350, 399, 400} << 2 << 2;
    }
    void throttle()
    {
        QFETCH(QList<int>, requests);
        QFETCH(int, redraws);
        QFETCH(int, finally);
        OwningTraceModel model;
        const auto created = fakeNow;
        CountingPlot plot(model);
        // No event loop runs in this loop, so no timer can fire between requests and the count
        // below holds only redraws made inside triggerReplot().
        for (int ms : requests) {
            fakeNow = created + std::chrono::milliseconds(ms);
            plot.triggerReplot();
        }
        QCOMPARE(plot.replots, redraws);
        // The last request is never lost, and is served once.
        QTRY_COMPARE(plot.replots, finally);
        // Two more intervals give a surplus redraw time to show up.
        QTest::qWait(2 * TracePlot::MinUpdateInterval);
        QCOMPARE(plot.replots, finally);
    }

    void markersOfAnEnabledTraceRequestRedraws()
    {
        OwningTraceModel model;
        auto t = makeTrace("S11", true);
        model.addTrace(t);
        for (int i = 0; i < 10; i++) {
            // Ten points from 1.0e9 to 1.9e9, so both marker frequencies set below lie inside the
            // trace.
            t->addData({1e9 + i * 1e8, std::complex<double>(0.1 * i, 0)});
        }
        // This marker exists before the plot does, the later one is added to a trace already
        // shown. Both must lead to redraws, though the plot learns of them in different ways.
        auto early = new TraceMarker;
        early->assignTrace(t);
        CountingPlot plot(model);
        fakeNow += 1s;
        plot.enableTrace(t, true);
        const int afterEnable = plot.replots;

        fakeNow += 1s;
        early->setFrequency(1.5e9);
        QCOMPARE(plot.replots, afterEnable + 1);

        fakeNow += 1s;
        auto late = new TraceMarker;
        late->assignTrace(t); // markerAdded: one request
        QCOMPARE(plot.replots, afterEnable + 2);
        fakeNow += 1s;
        late->setFrequency(1.2e9);
        QCOMPARE(plot.replots, afterEnable + 3);
    }

    void deletedShownTraceLeaves()
    {
        OwningTraceModel model;
        model.addTrace(makeTrace("A", true));
        model.addTrace(makeTrace("B", true));
        CountingPlot plot(model);
        Trace *b = model.trace(1);
        // No time has passed since construction, so this request is deferred and the count read
        // below is still 0. A second later the removal's own request is served at once, which
        // gives exactly one more.
        plot.enableTrace(b, true);
        fakeNow += 1s;
        const int before = plot.replots;
        model.removeTrace(1);
        QCOMPARE(plot.registry().size(), size_t(1));
        QVERIFY(!entry(plot.menu(), "B"));
        QCOMPARE(plot.replots, before + 1);
    }

    void hiddenTraceNoLongerRequests()
    {
        OwningTraceModel model;
        auto t = makeTrace("S11", true);
        model.addTrace(t);
        CountingPlot plot(model);
        plot.enableTrace(t, true);
        plot.enableTrace(t, false);
        // Past the interval, a request from either call below would redraw at once, so an
        // unchanged count means that none was made.
        fakeNow += 1s;
        const int before = plot.replots;
        t->addData({1e9, 0.1});
        t->setVisible(false);
        QCOMPARE(plot.replots, before);
    }

    void updateSpanReachesEveryPlot()
    {
        OwningTraceModel model;
        CountingPlot a(model);
        // On the heap so that it can be deleted halfway through, while the other plot lives on.
        auto b = new CountingPlot(model);
        QVERIFY(TracePlot::getPlots().count(&a));
        QVERIFY(TracePlot::getPlots().count(b));
        TracePlot::UpdateSpan(1e6, 6e9);
        QCOMPARE(a.span, std::make_pair(1e6, 6e9));
        QCOMPARE(b->span, std::make_pair(1e6, 6e9));
        // The list of plots is shared by the whole program, so the test compares sizes before and
        // after rather than expecting a fixed number.
        const size_t plots = TracePlot::getPlots().size();
        delete b;
        QCOMPARE(TracePlot::getPlots().size(), plots - 1);
        TracePlot::UpdateSpan(2e6, 3e9); // must not reach the deleted plot
        QCOMPARE(a.span, std::make_pair(2e6, 3e9));
    }

    void closeEntryDeletesThePlot()
    {
        OwningTraceModel model;
        // QPointer turns null when the plot is destroyed, so the test can ask about it afterwards
        // without touching freed memory.
        QPointer<CountingPlot> plot = new CountingPlot(model);
        plot->resize(200, 200);
        QSignalSpy spy(plot.data(), &TracePlot::deleted);
        // The context menu keeps sendEvent() below from returning while it is open, so the code
        // that operates it has to be queued first. The menu is still used after Close is
        // triggered, so the plot may only go once the menu has closed.
        QTimer::singleShot(0, plot->menu(), [&]() {
            QMenu *menu = plot->menu();
            QVERIFY(menu->isVisible());
            entry(menu, "Close")->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
        QApplication::sendEvent(plot.data(), &event);
        // The plot is already gone when sendEvent() returns, with no further turn of the event
        // loop.
        QVERIFY(plot.isNull());
        QCOMPARE(spy.count(), 1);
    }

    void menuClosedWithoutCloseKeepsThePlot()
    {
        OwningTraceModel model;
        CountingPlot plot(model);
        QSignalSpy spy(&plot, &TracePlot::deleted);
        // Dismisses the open menu without choosing an entry, which must neither emit deleted nor
        // take the plot off the list.
        QTimer::singleShot(0, plot.menu(), [&]() { plot.menu()->close(); });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
        QApplication::sendEvent(&plot, &event);
        QCOMPARE(spy.count(), 0);
        QVERIFY(TracePlot::getPlots().count(&plot));
    }

    void doubleClickSignalsThePlot()
    {
        OwningTraceModel model;
        CountingPlot plot(model);
        QSignalSpy spy(&plot, &TracePlot::doubleClicked);
        QTest::mouseDClick(&plot, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        // The signal carries the plot itself, so one receiver can serve several plots and tell
        // them apart.
        QCOMPARE(spy.at(0).at(0).value<QWidget *>(), &plot);
    }
};

QTEST_MAIN(TestPlotBase)
#include "tst_plotbase.moc"
