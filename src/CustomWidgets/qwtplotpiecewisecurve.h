#ifndef QWTPLOTPIECEWISECURVE_H
#define QWTPLOTPIECEWISECURVE_H

#include <qwt_plot_curve.h>

#include <QPolygonF>
#include <QVector>
#include <array>

// A curve that leaves a gap wherever a sample is NaN instead of joining its
// neighbours across it. An infinite value (the dB value of a zero magnitude)
// is no gap: the line runs to the canvas edge, so nothing non-finite ever
// reaches a pixel coordinate.
class QwtPlotPiecewiseCurve : public QwtPlotCurve
{
public:
    QwtPlotPiecewiseCurve();

    static bool isNaN(double x) { return x != x; }

protected:
    void drawCurve(QPainter *p, int style, const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect,
                   int from, int to) const override;

    // Draws one run of samples that all have values; the ordinary curve
    // drawing of Qwt. Virtual so that tests can observe the runs.
    virtual void drawRun(QPainter *p, int style, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                         const QRectF &canvasRect, int first, int last) const;

    // Thousands of samples fall on a few hundred pixel columns: each column
    // is drawn as the span of its samples, which covers the same pixels as
    // every segment inside it.
    void drawLines(QPainter *p, const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect, int from,
                   int to) const override;

    // Each pixel column of the points (in order of x) as its vertical span:
    // at most two points per column, and the points themselves where each
    // has a column of its own.
    void reduceToColumns(const QPolygonF &points, QPolygonF &reduced) const;

private:
    // All reused from redraw to redraw. The samples are read once per
    // redraw (each may cost a logarithm or an arc tangent) and kept for
    // the drawing of the runs.
    mutable QVector<QPointF> samples;
    mutable bool samplesValid = false;
    mutable QPolygonF pixels;
    struct Span
    {
        double x, low, high;
    };
    mutable QVector<Span> spans;
    mutable QVector<unsigned char> cameFromHigh;
    mutable QPolygonF polyline;
};

#endif // QWTPLOTPIECEWISECURVE_H
