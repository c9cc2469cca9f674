#ifndef TRACEBODEPLOT_H
#define TRACEBODEPLOT_H

#include "traceplot.h"

#include <qwt_plot_picker.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_engine.h>
#include <qwt_series_data.h>

#include <QPointer>

#include <array>
#include <complex>
#include <map>
#include <set>
#include <vector>

class QwtPlot;
class QwtPlotCurve;
class QwtPlotMarker;
class BodeplotPicker;

// Frequency-domain plot on Qwt: frequency at the bottom, two Y axes each
// showing one quantity (magnitude, phase or VSWR) of the traces enabled on it.
class TraceBodePlot : public TracePlot
{
    Q_OBJECT
public:
    enum YAxisType {
        Disabled = 0,
        Magnitude = 1,
        Phase = 2,
        VSWR = 3,
        Last,
    };

    TraceBodePlot(TraceModel &model, QWidget *parent = nullptr);
    ~TraceBodePlot() override;

    static QString AxisTypeToName(YAxisType type);

    void enableTrace(Trace *t, bool enabled) override;
    void enableTraceAxis(Trace *t, int axis, bool enabled);
    bool supported(Trace *t) override;
    bool supported(Trace *t, YAxisType type);
    void replot() override;

    void setYAxis(int axis, YAxisType type, bool log, bool autorange, double min, double max, double div);
    void setXAxis(bool autorange, double min, double max, double div);
    void setXAxis(double min, double max) override;

    struct Axis
    {
        YAxisType type;
        bool log;
        bool autorange;
        double rangeMin;
        double rangeMax;
        double rangeDiv;
    };

    // The fixed range an axis of this type starts from (not automatic).
    static Axis defaultAxis(YAxisType type);

    const Axis &yAxis(int axis) const { return YAxis[axis]; }
    const Axis &xAxis() const { return XAxis; }

    void updateContextMenu() override;

public slots:
    void traceColorChanged(Trace *t);
    void markerAdded(TraceMarker *m) override;
    void markerRemoved(TraceMarker *m) override;
    void markerDataChanged(TraceMarker *m);

private slots:
    void markerPicked(const QPointF &pos);
    void markerDragged(const QPointF &pos);

private:
    void updateXAxis();
    QwtSeriesData<QPointF> *createQwtSeriesData(Trace &t, int axis);
    void applyYScale(int axis);
    void updateMarkerAttachment(TraceMarker *m, QwtPlotMarker *marker);
    void forgetSelection();

    std::array<std::set<Trace *>, 2> tracesAxis;
    std::array<Axis, 2> YAxis;
    Axis XAxis;
    double sweep_fmin, sweep_fmax;

    typedef struct
    {
        QwtPlotCurve *curve;
    } CurveData;

    std::array<std::map<Trace *, CurveData>, 2> curves;
    std::map<TraceMarker *, QwtPlotMarker *> markers;
    QwtPlot *plot;
    BodeplotPicker *drawPicker;
    // Guarded: the marker or its trace may be deleted between two mouse
    // events, also while the button is held.
    QPointer<TraceMarker> selectedMarker;
    QwtPlotCurve *selectedCurve;
};

// Tick labels that never overlap: where the axis is too short to hold them
// all, only every second (third, ...) major tick is labelled.
class ThinnedScaleDraw : public QwtScaleDraw
{
public:
    void draw(QPainter *painter, const QPalette &palette) const override;
    // Whether the last draw labelled this major tick.
    bool labelShown(double value) const;

protected:
    void drawLabel(QPainter *painter, double value) const override;

private:
    mutable int stride = 1;
};

// VSWR is never below 1: neither is an automatic range of it.
class VswrScaleEngine : public QwtLinearScaleEngine
{
public:
    void autoScale(int maxNumSteps, double &x1, double &x2, double &stepSize) const override;
};

// The value a sample is drawn at on an axis of the given type. A value with
// a non-finite part has no value (NaN) on any axis.
double AxisTransformation(TraceBodePlot::YAxisType type, std::complex<double> data);

// Reads the trace at every redraw. The transformed samples (a logarithm or an
// arc tangent each) and their bounds are derived data, computed again on the
// first read after any change of the trace, so a redraw transforms each
// sample once and autoscaling rescans nothing.
template <TraceBodePlot::YAxisType E> class QwtTraceSeries : public QwtSeriesData<QPointF>
{
public:
    explicit QwtTraceSeries(Trace &t);
    ~QwtTraceSeries() override;
    QwtTraceSeries(const QwtTraceSeries &) = delete;
    QwtTraceSeries &operator=(const QwtTraceSeries &) = delete;

    size_t size() const override;
    QPointF sample(size_t i) const override;
    // Autoscale bounds from the finite samples only (invalid when none is).
    QRectF boundingRect() const override;

private:
    void update() const;

    Trace &t;
    QMetaObject::Connection traceChanged;
    mutable std::vector<QPointF> transformed;
    mutable QRectF bounds;
    mutable bool stale = true;
};

class BodeplotPicker : public QwtPlotPicker
{
public:
    using QwtPlotPicker::QwtPlotPicker;
    // Canvas pixel of a point in plot coordinates; the point must be finite.
    // Far-off points are clamped well outside the canvas so that they still
    // fit an int.
    QPoint plotToPixel(const QPointF &pos);
};

#endif // TRACEBODEPLOT_H
