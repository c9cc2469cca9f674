/*
 * Keeps the traces a plot can show, offers them in the context menu and limits how often the plot
 * is redrawn. A trace is registered switched off by newTraceAvailable; enableTrace then connects
 * its signals to triggerReplot, which calls the virtual replot at once or after a delay. Edits and
 * deletions of a trace arrive as signals and change the registry, after which the menu is rebuilt.
 * A derived class must call initializeTraceInfo from its own constructor, because that needs its
 * supported().
 */
#include "traceplot.h"

#include "trace.h"
#include "tracemarker.h"
#include "tracemodel.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <algorithm>

const QColor TracePlot::Background = QColor(0, 0, 0, 255);
const QColor TracePlot::Border = QColor(255, 255, 255, 255);
const QColor TracePlot::Divisions = QColor(255, 255, 255, 255);
std::set<TracePlot *> TracePlot::plots;
std::function<TracePlot::Clock::time_point()> TracePlot::clock;

TracePlot::TracePlot(QWidget *parent) : QWidget(parent)
{
    contextmenu = new QMenu(this);
    markedForDeletion = false;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Counts as a redraw, so requests during the first interval after construction are deferred.
    lastUpdate = now();
    deferredReplot.setSingleShot(true);
    connect(&deferredReplot, &QTimer::timeout, this, [this]() {
        lastUpdate = now();
        replot();
    });
    plots.insert(this);
}

TracePlot::~TracePlot()
{
    // Takes the plot out of the static set so that UpdateSpan cannot call into a destroyed plot.
    plots.erase(this);
    delete contextmenu;
}

void TracePlot::enableTrace(Trace *t, bool enabled)
{
    // Only registered traces: the plot follows their deletion. An unsupported
    // trace would otherwise be drawn and outlive its deletion here.
    auto it = traces.find(t);
    if (it == traces.end()) {
        return;
    }
    bool &shown = it->second;
    if (shown == enabled) {
        return;
    }
    shown = enabled;
    if (enabled) {
        connect(t, &Trace::dataChanged, this, &TracePlot::triggerReplot, Qt::UniqueConnection);
        connect(t, &Trace::visibilityChanged, this, &TracePlot::triggerReplot, Qt::UniqueConnection);
        connect(t, &Trace::markerAdded, this, &TracePlot::markerAdded, Qt::UniqueConnection);
        connect(t, &Trace::markerRemoved, this, &TracePlot::markerRemoved, Qt::UniqueConnection);
        // Markers the trace already had before it was switched on send no markerAdded signal, so
        // they are connected here.
        for (auto m : t->getMarkers()) {
            markerAdded(m);
        }
    } else {
        disconnect(t, &Trace::dataChanged, this, &TracePlot::triggerReplot);
        disconnect(t, &Trace::visibilityChanged, this, &TracePlot::triggerReplot);
        disconnect(t, &Trace::markerAdded, this, &TracePlot::markerAdded);
        disconnect(t, &Trace::markerRemoved, this, &TracePlot::markerRemoved);
    }
    updateContextMenu();
    triggerReplot();
}

// Ignores the span, so a plot without a frequency axis need not override this.
void TracePlot::setXAxis(double, double) {}

void TracePlot::updateContextMenu()
{
    contextmenu->clear();
    contextmenu->addSection("Traces");
    for (auto &entry : traces) {
        Trace *t = entry.first;
        auto action = new QAction(t->name(), contextmenu);
        action->setCheckable(true);
        action->setChecked(entry.second);
        // Connected after setChecked, otherwise building the menu would itself emit toggled and
        // call enableTrace.
        connect(action, &QAction::toggled, this, [this, t](bool checked) { enableTrace(t, checked); });
        contextmenu->addAction(action);
    }
    contextmenu->addSeparator();
    auto close = new QAction("Close", contextmenu);
    // Only sets a flag, because the menu belongs to the plot and is still running at this point;
    // contextMenuEvent does the deleting.
    connect(close, &QAction::triggered, this, [this]() { markedForDeletion = true; });
    contextmenu->addAction(close);
}

void TracePlot::replot() {}

double TracePlot::spanStart = 0;
double TracePlot::spanStop = 6e9;

void TracePlot::UpdateSpan(double fmin, double fmax)
{
    // Stored first for plots created later, then handed to the existing ones. The loop walks the
    // set itself, so a setXAxis override must not create or destroy a plot.
    spanStart = fmin;
    spanStop = fmax;
    for (auto p : plots) {
        p->setXAxis(fmin, fmax);
    }
}

std::set<TracePlot *> TracePlot::getPlots()
{
    return plots;
}

void TracePlot::setClock(std::function<Clock::time_point()> now)
{
    clock = std::move(now);
}

TracePlot::Clock::time_point TracePlot::now()
{
    return clock ? clock() : Clock::now();
}

void TracePlot::newTraceAvailable(Trace *t)
{
    if (supported(t)) {
        traces[t] = false;
        connect(t, &Trace::deleted, this, &TracePlot::traceDeleted, Qt::UniqueConnection);
        connect(t, &Trace::nameChanged, this, &TracePlot::updateContextMenu, Qt::UniqueConnection);
    }
    // An edit can make any trace one this plot shows, or one it cannot show.
    connect(t, &Trace::typeChanged, this, &TracePlot::traceTypeChanged, Qt::UniqueConnection);
    updateContextMenu();
}

void TracePlot::traceTypeChanged(Trace *t)
{
    const bool known = traces.count(t) > 0;
    // Equal values mean the edit did not change whether the trace belongs here, so only the menu
    // is rebuilt. Otherwise the trace has either stopped or started being one this plot can show.
    if (supported(t) == known) {
        updateContextMenu();
    } else if (known) {
        // Removed as a deleted trace is, but it stays offered for a later edit.
        disconnect(t, &Trace::deleted, this, &TracePlot::traceDeleted);
        disconnect(t, &Trace::nameChanged, this, &TracePlot::updateContextMenu);
        traceDeleted(t);
    } else {
        newTraceAvailable(t);
    }
}

void TracePlot::traceDeleted(Trace *t)
{
    // Has to precede the erase, as enableTrace ignores an unregistered trace and would leave its
    // signals connected. The menu it rebuilds still lists the trace, hence the second rebuild
    // below.
    enableTrace(t, false);
    traces.erase(t);
    updateContextMenu();
    triggerReplot();
}

// With the last redraw at 0 ms, a request at 30 ms starts the timer for 70 ms, one at 60 ms finds
// it running and adds nothing, and a single redraw at 100 ms serves both.
void TracePlot::triggerReplot()
{
    const auto time = now();
    const auto interval = std::chrono::milliseconds(MinUpdateInterval);
    const auto elapsed = time - lastUpdate;
    if (elapsed >= interval) {
        // The timer may be overdue but not yet delivered; stopping it avoids a second redraw right
        // after this one.
        deferredReplot.stop();
        lastUpdate = time;
        replot();
    } else if (!deferredReplot.isActive()) {
        // What changed now is drawn at the end of the interval.
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(interval - std::max(elapsed, Clock::duration(0)));
        deferredReplot.start(std::min(wait, interval));
    }
}

void TracePlot::markerAdded(TraceMarker *m)
{
    // Switching a trace off and on again passes the same markers here once more; the unique
    // connection keeps one change from asking for several redraws.
    connect(m, &TraceMarker::dataChanged, this, &TracePlot::triggerReplot, Qt::UniqueConnection);
    triggerReplot();
}

void TracePlot::markerRemoved(TraceMarker *)
{
    triggerReplot();
}

void TracePlot::initializeTraceInfo(TraceModel &model)
{
    for (auto t : model.getTraces()) {
        newTraceAvailable(t);
    }
    connect(&model, &TraceModel::traceAdded, this, &TracePlot::newTraceAvailable);
    // Also without any trace the menu offers "Close".
    updateContextMenu();
}

void TracePlot::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    contextmenu->exec(event->globalPos());
    if (markedForDeletion) {
        emit deleted(this);
        // exec has returned, so the menu can go down with the plot. Nothing may touch the object
        // after this.
        delete this;
    }
}

void TracePlot::mouseDoubleClickEvent(QMouseEvent *)
{
    emit doubleClicked(this);
}
