/*
 * Draws traces over frequency with Qwt and lets the user drag their markers. A change of a trace
 * marks its series as stale and triggers a replot, during which Qwt pulls the points through
 * QwtTraceSeries, transformed for the quantity of the axis. enableTraceAxis keeps the trace sets,
 * the curves and the signal connections in step, so curves are added and removed through it. The
 * type of an axis must be stored before series or marker positions are built, because both read
 * it. Markers, their picking and their dragging belong to the primary axis alone.
 */
#include "tracebodeplot.h"

#include "CustomWidgets/qwtplotpiecewisecurve.h"
#include "bodeplotaxisdialog.h"
#include "trace.h"
#include "tracemarker.h"
#include "tracemodel.h"
#include "unit.h"

#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>
#include <qwt_symbol.h>

#include <QGridLayout>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool isFinite(std::complex<double> v)
{
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}

bool isFinite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Frequency tick labels with an SI prefix and no unit ("2.45G"): short
// enough for eleven ticks side by side on a quarter of the window.
class FrequencyScaleDraw : public ThinnedScaleDraw
{
public:
    QwtText label(double value) const override { return Unit::ToString(value, "", " kMG", 3).trimmed(); }
};

int axisId(int axis)
{
    return axis == 0 ? QwtPlot::yLeft : QwtPlot::yRight;
}

// Keeps a pixel coordinate inside an int with room for squaring differences.
int toPixel(double v)
{
    constexpr double limit = 1 << 20;
    // Written as a negation so that NaN also ends up here and never reaches lround. With both
    // coordinates within 2^20, a difference is at most 2^21 and the sum of two squares at most
    // 2^43.
    if (!(v > -limit)) {
        return -(1 << 20);
    }
    if (!(v < limit)) {
        return 1 << 20;
    }
    return static_cast<int>(std::lround(v));
}
} // namespace

// The stride has to be settled before the base class draws, since that calls drawLabel for the
// major ticks and drawLabel only consults it. It is computed again at each draw, so it follows
// resizing and font changes.
void ThinnedScaleDraw::draw(QPainter *painter, const QPalette &palette) const
{
    const QList<double> ticks = scaleDiv().ticks(QwtScaleDiv::MajorTick);
    const bool horizontal = orientation() == Qt::Horizontal;
    const QFontMetricsF metrics(painter->font());
    // A blank's width between two labels side by side, a quarter line between two above each other.
    double needed = horizontal ? metrics.horizontalAdvance(' ') : metrics.height() / 4;
    double widest = 0;
    for (double t : ticks) {
        const QSizeF size = labelSize(painter->font(), t);
        widest = std::max(widest, horizontal ? size.width() : size.height());
    }
    needed += widest;
    double spacing = std::numeric_limits<double>::infinity();
    for (int i = 1; i < ticks.size(); i++) {
        // The narrowest gap decides, as ticks need not be evenly spaced.
        spacing = std::min(spacing, std::abs(scaleMap().transform(ticks[i]) - scaleMap().transform(ticks[i - 1])));
    }
    if (ticks.size() < 2 || spacing >= needed) {
        stride = 1;
    } else if (spacing > 0) {
        // With labels 40 wide, a blank of 4 and ticks 20 apart, 44 / 20 rounds up to 3 and every
        // third tick is labelled. The cap at the tick count keeps a tiny spacing from overflowing
        // the int.
        stride = int(std::min(std::ceil(needed / spacing), double(ticks.size())));
    } else {
        // Ticks on the same pixel: only the first one, index 0, gets a label.
        stride = ticks.size();
    }
    QwtScaleDraw::draw(painter, palette);
}

bool ThinnedScaleDraw::labelShown(double value) const
{
    // The exact comparison of doubles works because the base class passes values taken from this
    // same list. A value that is no major tick gives -1 and has no label.
    const int index = scaleDiv().ticks(QwtScaleDiv::MajorTick).indexOf(value);
    return index >= 0 && index % stride == 0;
}

void ThinnedScaleDraw::drawLabel(QPainter *painter, double value) const
{
    if (labelShown(value)) {
        QwtScaleDraw::drawLabel(painter, value);
    }
}

void VswrScaleEngine::autoScale(int maxNumSteps, double &x1, double &x2, double &stepSize) const
{
    QwtLinearScaleEngine::autoScale(maxNumSteps, x1, x2, stepSize);
    // The linear engine rounds outwards to whole steps, which may go below 1: a range of 0 to 10
    // becomes 1 to 10. The second line keeps the range from turning around when its upper end was
    // below 1 as well.
    x1 = std::max(x1, 1.0);
    x2 = std::max(x2, x1);
}

TraceBodePlot::Axis TraceBodePlot::defaultAxis(YAxisType type)
{
    switch (type) {
    case Magnitude:
        return Axis{Magnitude, false, false, -120, 20, 10};
    case Phase:
        return Axis{Phase, false, false, -180, 180, 30};
    case VSWR:
        return Axis{VSWR, false, false, 1, 10, 1};
    default:
        return Axis{type, false, false, 0, 0, 0};
    }
}

double AxisTransformation(TraceBodePlot::YAxisType type, std::complex<double> data)
{
    if (!isFinite(data)) {
        return NaN;
    }
    switch (type) {
    case TraceBodePlot::Magnitude: {
        // 10 log10 |S|^2 spares the square root; the plain form where the
        // square would leave the range of a double.
        const double power = std::norm(data);
        // For |S| = 0.1 the power is 0.01, which gives -20 dB. A zero sample fails this test and
        // comes out as minus infinity below, which callers filter with isFinite.
        if (power > 1e-300 && power < 1e300) {
            return 10 * std::log10(power);
        }
        return 20 * std::log10(std::abs(data));
    }
    case TraceBodePlot::Phase:
        return std::arg(data) * 180.0 / M_PI;
    case TraceBodePlot::VSWR: {
        const double mag = std::abs(data);
        // A magnitude of 0.5 gives 1.5 / 0.5 = 3. At 1 the formula would divide by zero and beyond
        // it turn negative, so both have no value.
        return mag < 1.0 ? (1 + mag) / (1 - mag) : NaN;
    }
    default:
        return NaN;
    }
}

template <TraceBodePlot::YAxisType E> QwtTraceSeries<E>::QwtTraceSeries(Trace &t) : t(t)
{
    // Every change of the samples emits dataChanged, directly on this thread.
    traceChanged = QObject::connect(&t, &Trace::dataChanged, [this]() { stale = true; });
}

template <TraceBodePlot::YAxisType E> QwtTraceSeries<E>::~QwtTraceSeries()
{
    // The lambda was connected without a receiver object, so Qt does not drop the connection by
    // itself. Left in place, the next dataChanged would write to a destroyed series.
    QObject::disconnect(traceChanged);
}

template <TraceBodePlot::YAxisType E> size_t QwtTraceSeries<E>::size() const
{
    // Needs no update(): the transformed points always have one entry per trace sample once they
    // are current.
    return t.size();
}

template <TraceBodePlot::YAxisType E> QPointF QwtTraceSeries<E>::sample(size_t i) const
{
    update();
    return transformed.at(i);
}

template <TraceBodePlot::YAxisType E> QRectF QwtTraceSeries<E>::boundingRect() const
{
    update();
    return bounds;
}

template <TraceBodePlot::YAxisType E> void QwtTraceSeries<E>::update() const
{
    if (!stale) {
        return;
    }
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool any = false;
    const unsigned int n = t.size();
    // Points without a finite value keep their place, so index i here stays index i in the trace.
    // They are only left out of the bounds: values of 3, NaN and -5 give a range from -5 to 3.
    transformed.resize(n);
    for (unsigned int i = 0; i < n; i++) {
        const Trace::Data d = t.sample(i);
        const QPointF p(d.frequency, AxisTransformation(E, d.S));
        transformed[i] = p;
        if (!isFinite(p)) {
            continue;
        }
        // The first finite point sets all four limits; starting from the zeros above would stretch
        // the bounds to the origin.
        if (!any) {
            minX = maxX = p.x();
            minY = maxY = p.y();
            any = true;
        } else {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    }
    // Qwt's invalid rectangle when nothing is finite: nothing to scale to.
    bounds = any ? QRectF(minX, minY, maxX - minX, maxY - minY) : QRectF(1.0, 1.0, -2.0, -2.0);
    // Cleared last, so an exception on the way leaves the cache marked for another attempt.
    stale = false;
}

// The member definitions live in this source file, so other files can link only against the types
// instantiated here. A new quantity needs a line here as well as a case in createQwtSeriesData and
// AxisTransformation.
template class QwtTraceSeries<TraceBodePlot::Magnitude>;
template class QwtTraceSeries<TraceBodePlot::Phase>;
template class QwtTraceSeries<TraceBodePlot::VSWR>;

QPoint BodeplotPicker::plotToPixel(const QPointF &pos)
{
    // Uses the axes the picker was built with. Both pickers of the plot take the left axis, so
    // pixels are those of the primary axis.
    const QwtScaleMap xMap = plot()->canvasMap(xAxis());
    const QwtScaleMap yMap = plot()->canvasMap(yAxis());
    return QPoint(toPixel(xMap.transform(pos.x())), toPixel(yMap.transform(pos.y())));
}

TraceBodePlot::TraceBodePlot(TraceModel &model, QWidget *parent) : TracePlot(parent)
{
    // setYAxis compares against the stored type, so the axes need a defined one before the first
    // call.
    for (auto &a : YAxis) {
        a = Axis{Disabled, false, false, 0, 0, 0};
    }
    XAxis = Axis{Disabled, false, true, 0, 6e9, 6e8};
    sweep_fmin = 0;
    sweep_fmax = 6e9;
    selectedCurve = nullptr;

    plot = new QwtPlot(this);
    plot->setCanvasBackground(Background);
    auto pal = plot->palette();
    pal.setColor(QPalette::Window, Background);
    pal.setColor(QPalette::WindowText, Border);
    pal.setColor(QPalette::Text, Border);
    plot->setPalette(pal);
    plot->setAutoFillBackground(true);
    auto canvas = new QwtPlotCanvas(plot);
    canvas->setFrameStyle(QFrame::NoFrame | QFrame::Plain);
    canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, false);
    // Must come before the pickers, which are built on plot->canvas(); setting a canvas deletes
    // the one the plot had before.
    plot->setCanvas(canvas);
    plot->setAxisScaleDraw(QwtPlot::xBottom, new FrequencyScaleDraw);
    plot->setAxisScaleDraw(QwtPlot::yLeft, new ThinnedScaleDraw);
    plot->setAxisScaleDraw(QwtPlot::yRight, new ThinnedScaleDraw);

    auto selectPicker = new BodeplotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::NoRubberBand,
                                           QwtPicker::ActiveOnly, plot->canvas());
    // Two pickers share the canvas. This one completes its selection on the mouse press, so a
    // marker is already chosen, or the selection dropped, when the drag picker below reports the
    // first move.
    selectPicker->setStateMachine(new QwtPickerClickPointMachine);
    drawPicker = new BodeplotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::NoRubberBand, QwtPicker::ActiveOnly,
                                    plot->canvas());
    drawPicker->setStateMachine(new QwtPickerDragPointMachine);
    drawPicker->setTrackerPen(QPen(Qt::white));
    connect(selectPicker, qOverload<const QPointF &>(&QwtPlotPicker::selected), this, &TraceBodePlot::markerPicked);
    connect(drawPicker, &QwtPlotPicker::moved, this, &TraceBodePlot::markerDragged);

    auto grid = new QwtPlotGrid();
    grid->setMajorPen(QPen(Divisions, 1.0, Qt::DotLine));
    grid->attach(plot);

    auto layout = new QGridLayout;
    layout->addWidget(plot);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);
    plot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Qwt asks for room for every tick label side by side; with labels left out
    // where they do not fit, a tile may be smaller than that.
    const int line = fontMetrics().height();
    // With a line height of 16 pixels this is 192 by 128.
    plot->setMinimumSize(12 * line, 8 * line);

    initializeTraceInfo(model);
    setAutoFillBackground(true);

    for (auto [axis, type] : {std::pair{0, Magnitude}, {1, Phase}}) {
        const Axis a = defaultAxis(type);
        setYAxis(axis, type, a.log, a.autorange, a.rangeMin, a.rangeMax, a.rangeDiv);
    }
    // The sweep in force, not the full range until the next change of it.
    sweep_fmin = spanStart;
    sweep_fmax = spanStop;
    // With the automatic range on, the fixed range is only the fallback of updateXAxis for a sweep
    // without a usable span.
    setXAxis(true, 0, 6e9, 6e8);
}

TraceBodePlot::~TraceBodePlot()
{
    // Runs while the plot, a child widget, still exists. Deleting an attached item takes it off
    // the plot, so the plot does not delete it a second time. Markers that are currently detached
    // are known only to the map and would leak without the loop below.
    for (auto &axisCurves : curves) {
        for (auto &entry : axisCurves) {
            delete entry.second.curve;
        }
        axisCurves.clear();
    }
    for (auto &entry : markers) {
        delete entry.second;
    }
    markers.clear();
}

QString TraceBodePlot::AxisTypeToName(YAxisType type)
{
    switch (type) {
    case Disabled:
        return "Disabled";
    case Magnitude:
        return "Magnitude";
    case Phase:
        return "Phase";
    case VSWR:
        return "VSWR";
    default:
        return "Unknown";
    }
}

void TraceBodePlot::enableTrace(Trace *t, bool enabled)
{
    for (int axis = 0; axis < 2; axis++) {
        if (enabled) {
            // Each axis decides for itself: with magnitude on the left and VSWR on the right, a
            // transmission trace appears on the left only.
            if (supported(t, YAxis[axis].type)) {
                enableTraceAxis(t, axis, true);
            }
        } else if (tracesAxis[axis].count(t)) {
            // Whatever the axis now supports: no curve may outlive its trace.
            enableTraceAxis(t, axis, false);
        }
    }
}

void TraceBodePlot::enableTraceAxis(Trace *t, int axis, bool enabled)
{
    const bool present = tracesAxis[axis].count(t) > 0;
    // Only registered traces, whose deletion this plot follows.
    if (present == enabled || (enabled && !traces.count(t))) {
        return;
    }
    if (enabled) {
        tracesAxis[axis].insert(t);
        CurveData cd;
        auto curve = new QwtPlotPiecewiseCurve();
        cd.curve = curve;
        curve->attach(plot);
        curve->setYAxis(axisId(axis));
        // The curve takes ownership of the series. The axis cannot be Disabled here without
        // handing it a null series, so callers check supported() first.
        curve->setSamples(createQwtSeriesData(*t, axis));
        curves[axis][t] = cd;
        // A trace may be on both axes. The unique connections make the second axis add nothing, so
        // each signal still calls its slot once.
        connect(t, &Trace::dataChanged, this, &TraceBodePlot::triggerReplot, Qt::UniqueConnection);
        connect(t, &Trace::colorChanged, this, &TraceBodePlot::traceColorChanged, Qt::UniqueConnection);
        connect(t, &Trace::visibilityChanged, this, &TraceBodePlot::traceColorChanged, Qt::UniqueConnection);
        connect(t, &Trace::visibilityChanged, this, &TraceBodePlot::triggerReplot, Qt::UniqueConnection);
        // A marker has one position, computed with the type of axis 0, so only that axis brings
        // markers in and takes them out.
        if (axis == 0) {
            connect(t, &Trace::markerAdded, this, &TraceBodePlot::markerAdded, Qt::UniqueConnection);
            connect(t, &Trace::markerRemoved, this, &TraceBodePlot::markerRemoved, Qt::UniqueConnection);
            for (auto m : t->getMarkers()) {
                markerAdded(m);
            }
        }
        traceColorChanged(t);
    } else {
        tracesAxis[axis].erase(t);
        auto it = curves[axis].find(t);
        if (it != curves[axis].end()) {
            // selectedCurve is a plain pointer and would dangle after the delete.
            if (it->second.curve == selectedCurve) {
                forgetSelection();
            }
            delete it->second.curve;
            curves[axis].erase(it);
        }
        const int other = axis == 0 ? 1 : 0;
        // The other axis shares these connections, so they are cut only when it has no curve of
        // this trace either.
        if (!curves[other].count(t)) {
            disconnect(t, &Trace::dataChanged, this, &TraceBodePlot::triggerReplot);
            disconnect(t, &Trace::colorChanged, this, &TraceBodePlot::traceColorChanged);
            disconnect(t, &Trace::visibilityChanged, this, &TraceBodePlot::traceColorChanged);
            disconnect(t, &Trace::visibilityChanged, this, &TraceBodePlot::triggerReplot);
        }
        if (axis == 0) {
            disconnect(t, &Trace::markerAdded, this, &TraceBodePlot::markerAdded);
            disconnect(t, &Trace::markerRemoved, this, &TraceBodePlot::markerRemoved);
            for (auto m : t->getMarkers()) {
                markerRemoved(m);
            }
        }
    }
    updateContextMenu();
    replot();
}

bool TraceBodePlot::supported(Trace *)
{
    // Any trace can be offered to the plot; whether it fits is decided per axis by the overload
    // below.
    return true;
}

bool TraceBodePlot::supported(Trace *t, YAxisType type)
{
    switch (type) {
    case Disabled:
        return false;
    case VSWR:
        // VSWR is computed from a reflection coefficient and has no meaning for a transmission.
        return t->isReflection();
    default:
        return true;
    }
}

void TraceBodePlot::replot()
{
    plot->replot();
}

void TraceBodePlot::setYAxis(int axis, YAxisType type, bool log, bool autorange, double min, double max, double div)
{
    if (YAxis[axis].type != type) {
        // Stored first because createQwtSeriesData and markerDataChanged below read the type from
        // here.
        YAxis[axis].type = type;
        if (type == VSWR) {
            // The plot owns its scale engines and deletes the replaced one.
            plot->setAxisScaleEngine(axisId(axis), new VswrScaleEngine);
        } else if (dynamic_cast<VswrScaleEngine *>(plot->axisScaleEngine(axisId(axis)))) {
            plot->setAxisScaleEngine(axisId(axis), new QwtLinearScaleEngine);
        }
        bool removed;
        // enableTraceAxis erases from the set being iterated, which invalidates the loop's
        // iterator; hence the break and a fresh start after each removal. For Disabled no trace is
        // supported, so the set ends up empty and the loop below never asks for a series of that
        // type.
        do {
            removed = false;
            for (auto t : tracesAxis[axis]) {
                if (!supported(t, type)) {
                    enableTraceAxis(t, axis, false);
                    removed = true;
                    break;
                }
            }
        } while (removed);
        for (auto t : tracesAxis[axis]) {
            // Qwt deletes the previous adaptor.
            curves[axis][t].curve->setSamples(createQwtSeriesData(*t, axis));
            if (axis == 0) {
                for (auto m : t->getMarkers()) {
                    markerDataChanged(m);
                }
            }
        }
    }
    // Outside the type check, so that a new range also takes effect when the type stays the same.
    YAxis[axis].log = log;
    YAxis[axis].autorange = autorange;
    YAxis[axis].rangeMin = min;
    YAxis[axis].rangeMax = max;
    YAxis[axis].rangeDiv = div;
    plot->enableAxis(axisId(axis), type != Disabled);
    applyYScale(axis);
    updateContextMenu();
    replot();
}

void TraceBodePlot::applyYScale(int axis)
{
    const Axis &a = YAxis[axis];
    // A fixed range needs finite ends; Qwt chooses the step when the given
    // one is unusable.
    if (a.autorange || !std::isfinite(a.rangeMin) || !std::isfinite(a.rangeMax)) {
        plot->setAxisAutoScale(axisId(axis), true);
    } else {
        plot->setAxisScale(axisId(axis), a.rangeMin, a.rangeMax, std::isfinite(a.rangeDiv) ? a.rangeDiv : 0);
    }
}

void TraceBodePlot::setXAxis(bool autorange, double min, double max, double div)
{
    XAxis.autorange = autorange;
    XAxis.rangeMin = min;
    XAxis.rangeMax = max;
    XAxis.rangeDiv = div;
    updateXAxis();
}

void TraceBodePlot::setXAxis(double min, double max)
{
    // The sweep is kept apart from the range set by the other overload. It is remembered even
    // while a fixed range is shown, and returning to the automatic range picks up the latest one.
    sweep_fmin = min;
    sweep_fmax = max;
    updateXAxis();
}

void TraceBodePlot::updateXAxis()
{
    const double span = sweep_fmax - sweep_fmin;
    // An empty or reversed sweep falls through to the fixed range. The span is tested on its own
    // because two finite ends can be so far apart that their difference overflows.
    if (XAxis.autorange && std::isfinite(sweep_fmin) && std::isfinite(sweep_fmax) && std::isfinite(span) && span > 0) {
        QList<double> tickList;
        // A sweep from 0 to 6 GHz gets a tick every 600 MHz, starting exactly at its first
        // frequency rather than at a rounded value.
        const double step = span / 10;
        double tick = sweep_fmin;
        // Eleven at most, also where the step vanishes against the start.
        for (int i = 0; i <= 10 && tick <= sweep_fmax; i++) {
            tickList.append(tick);
            tick += step;
        }
        QwtScaleDiv scalediv(sweep_fmin, sweep_fmax, QList<double>(), QList<double>(), tickList);
        plot->setAxisScaleDiv(QwtPlot::xBottom, scalediv);
    } else if (std::isfinite(XAxis.rangeMin) && std::isfinite(XAxis.rangeMax)) {
        plot->setAxisScale(QwtPlot::xBottom, XAxis.rangeMin, XAxis.rangeMax,
                           std::isfinite(XAxis.rangeDiv) ? XAxis.rangeDiv : 0);
    } else {
        plot->setAxisAutoScale(QwtPlot::xBottom, true);
    }
    triggerReplot();
}

QwtSeriesData<QPointF> *TraceBodePlot::createQwtSeriesData(Trace &t, int axis)
{
    // The caller passes the result on to a curve, which then owns it. Each series is tied to the
    // type at the time of the call, so a change of the type needs new ones.
    switch (YAxis[axis].type) {
    case Magnitude:
        return new QwtTraceSeries<Magnitude>(t);
    case Phase:
        return new QwtTraceSeries<Phase>(t);
    case VSWR:
        return new QwtTraceSeries<VSWR>(t);
    default:
        return nullptr;
    }
}

void TraceBodePlot::updateContextMenu()
{
    // Built anew each time, as the entries depend on the registered traces, their names, the axis
    // types and the enabled curves.
    contextmenu->clear();
    auto setup = new QAction("Axis setup...", contextmenu);
    connect(setup, &QAction::triggered, this, [this]() {
        auto dialog = new BodeplotAxisDialog(this);
        dialog->show();
    });
    contextmenu->addAction(setup);
    for (int axis = 0; axis < 2; axis++) {
        if (YAxis[axis].type == Disabled) {
            continue;
        }
        contextmenu->addSection(axis == 0 ? "Primary Traces" : "Secondary Traces");
        for (auto &entry : traces) {
            Trace *t = entry.first;
            if (!supported(t, YAxis[axis].type)) {
                continue;
            }
            auto action = new QAction(t->name(), contextmenu);
            action->setCheckable(true);
            // Set before the connection is made; otherwise the initial check mark would already
            // call enableTraceAxis.
            action->setChecked(tracesAxis[axis].count(t) > 0);
            connect(action, &QAction::toggled, this,
                    [this, t, axis](bool checked) { enableTraceAxis(t, axis, checked); });
            contextmenu->addAction(action);
        }
    }
    contextmenu->addSeparator();
    auto close = new QAction("Close", contextmenu);
    // Only raises a flag, so the plot is not destroyed in the middle of a signal from its own
    // menu.
    connect(close, &QAction::triggered, this, [this]() { markedForDeletion = true; });
    contextmenu->addAction(close);
}

void TraceBodePlot::traceColorChanged(Trace *t)
{
    for (int axis = 0; axis < 2; axis++) {
        auto it = curves[axis].find(t);
        if (it == curves[axis].end()) {
            continue;
        }
        // Also the slot for visibility changes. A hidden trace keeps its curve and series and
        // merely loses its pen, so showing it again needs no rebuilding.
        if (t->isVisible()) {
            if (axis == 0) {
                it->second.curve->setPen(QPen(t->color(), 0, Qt::SolidLine));
            } else {
                // Dashes tell the secondary curve from the primary one of the same trace, which
                // has the same colour.
                it->second.curve->setPen(QPen(t->color(), 1, Qt::DashLine));
            }
        } else {
            it->second.curve->setPen(QPen(t->color(), 0, Qt::NoPen));
        }
    }
    for (auto m : t->getMarkers()) {
        auto it = markers.find(m);
        if (it != markers.end()) {
            updateMarkerAttachment(m, it->second);
        }
    }
}

void TraceBodePlot::markerAdded(TraceMarker *m)
{
    if (markers.count(m)) {
        return;
    }
    const QPixmap *pixmap = m->getSymbol();
    auto symbol = new QwtSymbol(QwtSymbol::Pixmap);
    symbol->setPixmap(*pixmap);
    // The bottom centre of the pixmap sits on the data point: an image of 20 by 22 pixels is
    // pinned at (10, 22).
    symbol->setPinPoint(QPointF(pixmap->width() / 2, pixmap->height()));
    auto marker = new QwtPlotMarker(QString());
    marker->setSymbol(symbol);
    connect(m, &TraceMarker::dataChanged, this, &TraceBodePlot::markerDataChanged, Qt::UniqueConnection);
    // Must be in the map before the next call, which looks the marker up there and returns without
    // placing it when it is missing.
    markers[m] = marker;
    markerDataChanged(m);
    triggerReplot();
}

void TraceBodePlot::markerRemoved(TraceMarker *m)
{
    disconnect(m, &TraceMarker::dataChanged, this, &TraceBodePlot::markerDataChanged);
    // Forgets the curve along with the marker, so a drag in progress stops having an effect.
    if (m == selectedMarker) {
        forgetSelection();
    }
    auto it = markers.find(m);
    if (it != markers.end()) {
        it->second->detach();
        delete it->second;
        markers.erase(it);
    }
    triggerReplot();
}

void TraceBodePlot::markerDataChanged(TraceMarker *m)
{
    auto it = markers.find(m);
    if (it == markers.end()) {
        return;
    }
    it->second->setXValue(m->getFrequency());
    // On a Disabled primary axis, or for a VSWR with |S| of 1 or more, this is NaN and the next
    // call takes the marker off the plot. The entry in the map stays, so it returns with the next
    // finite value.
    it->second->setYValue(AxisTransformation(YAxis[0].type, m->getData()));
    updateMarkerAttachment(m, it->second);
    triggerReplot();
}

void TraceBodePlot::updateMarkerAttachment(TraceMarker *m, QwtPlotMarker *marker)
{
    // A marker without a finite position has nowhere to be drawn.
    const bool show = m->trace() && m->trace()->isVisible() && isFinite(marker->value());
    // Acts only on a change of state; attaching and detaching depend on whether the item is on a
    // plot at the moment.
    if (show && !marker->plot()) {
        marker->attach(plot);
    } else if (!show && marker->plot()) {
        marker->detach();
    }
}

void TraceBodePlot::forgetSelection()
{
    selectedMarker = nullptr;
    selectedCurve = nullptr;
}

void TraceBodePlot::markerPicked(const QPointF &pos)
{
    if (!isFinite(pos)) {
        forgetSelection();
        return;
    }
    // Distances are compared in pixels, since hertz and the unit of the Y axis cannot be added up.
    const QPoint clicked = drawPicker->plotToPixel(pos);
    TraceMarker *best = nullptr;
    unsigned long long bestDistance = 0;
    for (auto &entry : markers) {
        const QPointF value = entry.second->value();
        // plotToPixel requires finite input; a marker without a position cannot be hit.
        if (!isFinite(value)) {
            continue;
        }
        const QPoint p = drawPicker->plotToPixel(value);
        const long long dx = p.x() - clicked.x();
        const long long dy = p.y() - clicked.y();
        const unsigned long long distance = dx * dx + dy * dy;
        if (!best || distance < bestDistance) {
            best = entry.first;
            bestDistance = distance;
        }
    }
    // The limit is a squared distance of 20 pixels: an offset of 12 and 16 gives 144 + 256 = 400
    // and still counts. On a tie the first marker in the map wins.
    if (!best || bestDistance > 400) {
        forgetSelection();
        return;
    }
    selectedMarker = best;
    // Without a curve on the primary axis the selection stays incomplete, and markerDragged
    // ignores it.
    auto it = curves[0].find(best->trace());
    selectedCurve = it != curves[0].end() ? it->second.curve : nullptr;
}

void TraceBodePlot::markerDragged(const QPointF &pos)
{
    // The guarded pointer turns null when the marker is deleted; the curve pointer is reset by
    // enableTraceAxis. Both are tested because either can go away during a drag.
    if (!selectedMarker || !selectedCurve || !std::isfinite(pos.x())) {
        return;
    }
    // Only the frequency follows the mouse. The drawn item is not moved here: that happens in
    // markerDataChanged, which takes the height from the marker's data, when the marker signals
    // dataChanged.
    selectedMarker->setFrequency(pos.x());
}
