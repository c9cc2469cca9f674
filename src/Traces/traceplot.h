#ifndef TRACEPLOT_H
#define TRACEPLOT_H

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <set>

class QMenu;
class Trace;
class TraceMarker;
class TraceModel;

// Base of the plot widgets: the registry of the traces this plot type can
// show, the right-click menu, the redraw throttle (at most one redraw per
// MinUpdateInterval, the last request always served) and the set of all plots
// through which a new sweep span reaches every one of them.
class TracePlot : public QWidget
{
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    explicit TracePlot(QWidget *parent);
    ~TracePlot() override;

    virtual void enableTrace(Trace *t, bool enabled);
    virtual void setXAxis(double min, double max);
    virtual void updateContextMenu();
    virtual bool supported(Trace *t) = 0;
    virtual void replot();

    static void UpdateSpan(double fmin, double fmax);
    static std::set<TracePlot *> getPlots();

    // The throttle reads this clock; tests put a clock of their own in its
    // place. An empty function restores the monotonic system clock.
    static void setClock(std::function<Clock::time_point()> now);

    static const QColor Background;
    static const QColor Border;
    static const QColor Divisions;
    static constexpr int MinUpdateInterval = 100;

signals:
    void doubleClicked(QWidget *w);
    void deleted(TracePlot *);

public slots:
    void newTraceAvailable(Trace *t);
    void traceDeleted(Trace *t);
    // The trace became a file or live trace, perhaps of another kind of parameter.
    void traceTypeChanged(Trace *t);
    void triggerReplot();
    virtual void markerAdded(TraceMarker *m);
    virtual void markerRemoved(TraceMarker *m);

protected:
    void initializeTraceInfo(TraceModel &model);
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

    // The span UpdateSpan last passed on: a plot created later starts from it.
    static double spanStart;
    static double spanStop;

    static Clock::time_point now();

    std::map<Trace *, bool> traces;
    QMenu *contextmenu;
    Clock::time_point lastUpdate;
    bool markedForDeletion;

private:
    // A request inside the interval is kept for its end, never dropped.
    QTimer deferredReplot;

    static std::set<TracePlot *> plots;
    static std::function<Clock::time_point()> clock;
};

#endif // TRACEPLOT_H
