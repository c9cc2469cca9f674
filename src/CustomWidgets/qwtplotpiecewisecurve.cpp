#include "qwtplotpiecewisecurve.h"

#include <qwt_clipper.h>
#include <qwt_painter.h>
#include <qwt_scale_map.h>

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
bool hasValue(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

bool isGap(const QPointF &p)
{
    return QwtPlotPiecewiseCurve::isNaN(p.x()) || QwtPlotPiecewiseCurve::isNaN(p.y());
}

// An infinite pixel coordinate (the dB value of a zero magnitude) lies beyond
// the canvas edge on its side; the line runs to the edge instead.
double pinned(double v, double low, double high)
{
    if (std::isinf(v)) {
        return v < 0 ? low : high;
    }
    return v;
}
} // namespace

QwtPlotPiecewiseCurve::QwtPlotPiecewiseCurve() : QwtPlotCurve(QString()) {}

void QwtPlotPiecewiseCurve::drawCurve(QPainter *p, int style, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                      const QRectF &canvasRect, int from, int to) const
{
    const QwtSeriesData<QPointF> *series = data();
    if (!series) {
        return;
    }
    if (to < 0) {
        to = static_cast<int>(series->size()) - 1;
    }
    if (from < 0 || from > to) {
        return;
    }
    samples.resize(to + 1);
    for (int i = from; i <= to; i++) {
        samples[i] = series->sample(i);
    }
    samplesValid = true;
    // Lines split only where a value is missing; an infinity is drawn to the
    // canvas edge. Other styles hand each sample to Qwt, so they skip infinities.
    auto valid = [style](const QPointF &s) { return style == Lines ? !isGap(s) : hasValue(s); };
    int last = from;
    while (last <= to) {
        int first = last;
        while (first <= to && !valid(samples[first])) {
            ++first;
        }
        last = first;
        while (last <= to && valid(samples[last])) {
            ++last;
        }
        if (first <= to) {
            drawRun(p, style, xMap, yMap, canvasRect, first, last - 1);
        }
    }
    samplesValid = false;
}

void QwtPlotPiecewiseCurve::drawRun(QPainter *p, int style, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                    const QRectF &canvasRect, int first, int last) const
{
    QwtPlotCurve::drawCurve(p, style, xMap, yMap, canvasRect, first, last);
}

void QwtPlotPiecewiseCurve::drawLines(QPainter *p, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                      const QRectF &canvasRect, int from, int to) const
{
    if (from > to || brush().style() != Qt::NoBrush || testCurveAttribute(Fitted)) {
        // Fills and fitted curves depend on every sample: Qwt's way.
        QwtPlotCurve::drawLines(p, xMap, yMap, canvasRect, from, to);
        return;
    }
    const QwtSeriesData<QPointF> *series = data();
    const bool cached = samplesValid && to < samples.size();
    const bool align = QwtPainter::roundingAlignment(p);
    const double pw = std::max(1.0, p->pen().widthF());
    const QRectF clipRect = canvasRect.adjusted(-pw, -pw, pw, pw);
    // Pixel positions, without repeats of the same position (as Qwt weeds them).
    pixels.resize(0);
    for (int i = from; i <= to; i++) {
        const QPointF s = cached ? samples[i] : series->sample(i);
        double x = pinned(xMap.transform(s.x()), clipRect.left(), clipRect.right());
        double y = pinned(yMap.transform(s.y()), clipRect.top(), clipRect.bottom());
        if (align) {
            x = std::floor(x + 0.5);
            y = std::floor(y + 0.5);
        }
        if (pixels.isEmpty() || pixels.last() != QPointF(x, y)) {
            pixels.append(QPointF(x, y));
        }
    }
    reduceToColumns(pixels, polyline);
    // Where there are about as many columns as samples, reducing would not
    // reduce: the samples go straight through.
    const QPolygonF &drawn = polyline.size() < pixels.size() ? polyline : pixels;
    // Far-off values (a VSWR near |S| = 1) are clipped the way Qwt does it,
    // so the painter never sees huge coordinates.
    if (drawn.size() == 1) {
        if (clipRect.contains(drawn[0])) {
            QwtPainter::drawPolyline(p, drawn);
        }
        return;
    }
    QwtPainter::drawPolyline(p, QwtClipper::clipPolygonF(clipRect, drawn, false));
}

void QwtPlotPiecewiseCurve::reduceToColumns(const QPolygonF &points, QPolygonF &reduced) const
{
    // Each column's span, low end first.
    spans.resize(0);
    const int n = points.size();
    for (int i = 0; i < n;) {
        const double column = std::floor(points[i].x());
        double low = points[i].y(), high = low;
        int next = i + 1;
        for (; next < n && std::floor(points[next].x()) == column; next++) {
            low = std::min(low, points[next].y());
            high = std::max(high, points[next].y());
        }
        spans.append(QPointF(points[i].x(), low));
        spans.append(QPointF(points[i].x(), high));
        i = next;
    }
    // The spans are drawn in order, each from one end to the other; only the
    // directions are free. They are chosen so that the lines joining the
    // columns are shortest in total: cost[e] is the least length up to the
    // current column when it is left at its low (0) or high (1) end.
    const int columns = spans.size() / 2;
    cameFromHigh.resize(columns);
    double cost[2] = {0, 0};
    for (int c = 1; c < columns; c++) {
        double next[2];
        for (int e = 0; e < 2; e++) {
            const double entry = spans[2 * c + 1 - e].y();
            const double viaLow = cost[0] + std::abs(spans[2 * c - 2].y() - entry);
            const double viaHigh = cost[1] + std::abs(spans[2 * c - 1].y() - entry);
            cameFromHigh[c][e] = viaHigh < viaLow;
            next[e] = std::min(viaLow, viaHigh);
        }
        cost[0] = next[0];
        cost[1] = next[1];
    }
    reduced.resize(2 * columns);
    int exit = cost[1] < cost[0] ? 1 : 0;
    for (int c = columns - 1; c >= 0; c--) {
        reduced[2 * c] = spans[2 * c + 1 - exit];
        reduced[2 * c + 1] = spans[2 * c + exit];
        exit = c > 0 && cameFromHigh[c][exit] ? 1 : 0;
    }
    // A column of one pixel needs one point.
    int kept = 0;
    for (int i = 0; i < reduced.size(); i++) {
        if (kept == 0 || reduced[i] != reduced[kept - 1]) {
            reduced[kept++] = reduced[i];
        }
    }
    reduced.resize(kept);
}
