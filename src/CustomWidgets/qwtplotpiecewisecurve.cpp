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
    pixels.resize(to - from + 1);
    int n = 0;
    bool inside = true;
    for (int i = from; i <= to; i++) {
        const QPointF s = cached ? samples[i] : series->sample(i);
        double x = pinned(xMap.transform(s.x()), clipRect.left(), clipRect.right());
        double y = pinned(yMap.transform(s.y()), clipRect.top(), clipRect.bottom());
        if (align) {
            x = std::floor(x + 0.5);
            y = std::floor(y + 0.5);
        }
        if (n == 0 || pixels[n - 1].x() != x || pixels[n - 1].y() != y) {
            pixels[n++] = QPointF(x, y);
            inside = inside && clipRect.contains(x, y);
        }
    }
    pixels.resize(n);
    reduceToColumns(pixels, polyline);
    // Where there are about as many columns as samples, reducing would not
    // reduce: the samples go straight through.
    const QPolygonF &drawn = polyline.size() < pixels.size() ? polyline : pixels;
    // Far-off values (a VSWR near |S| = 1) are clipped the way Qwt does it,
    // so the painter never sees huge coordinates.
    if (inside) {
        QwtPainter::drawPolyline(p, drawn);
    } else if (drawn.size() > 1) {
        QwtPainter::drawPolyline(p, QwtClipper::clipPolygonF(clipRect, drawn, false));
    }
}

void QwtPlotPiecewiseCurve::reduceToColumns(const QPolygonF &points, QPolygonF &reduced) const
{
    // Each column's span.
    const int n = points.size();
    spans.resize(n);
    int columns = 0;
    double column = 0;
    for (int i = 0; i < n; i++) {
        const QPointF &q = points[i];
        const double c = std::floor(q.x());
        if (columns == 0 || c != column) {
            column = c;
            spans[columns++] = Span{q.x(), q.y(), q.y()};
        } else {
            Span &s = spans[columns - 1];
            s.low = std::min(s.low, q.y());
            s.high = std::max(s.high, q.y());
        }
    }
    // The spans are drawn in order, each from one end to the other; only the
    // directions are free. They are chosen so that the lines joining the
    // columns are shortest in total: cost[e] is the least length up to the
    // current column when it is left at its low (0) or high (1) end, and bit
    // e of cameFromHigh says which end of the column before led there.
    cameFromHigh.resize(columns);
    double costLow = 0, costHigh = 0;
    for (int c = 1; c < columns; c++) {
        const Span &previous = spans[c - 1], &s = spans[c];
        // Left at the low end means entered at the high one, and the reverse.
        const double lowViaLow = costLow + std::abs(previous.low - s.high);
        const double lowViaHigh = costHigh + std::abs(previous.high - s.high);
        const double highViaLow = costLow + std::abs(previous.low - s.low);
        const double highViaHigh = costHigh + std::abs(previous.high - s.low);
        cameFromHigh[c] = (lowViaHigh < lowViaLow ? 1 : 0) | (highViaHigh < highViaLow ? 2 : 0);
        costLow = std::min(lowViaLow, lowViaHigh);
        costHigh = std::min(highViaLow, highViaHigh);
    }
    reduced.resize(2 * columns);
    bool high = costHigh < costLow;
    for (int c = columns - 1; c >= 0; c--) {
        const Span &s = spans[c];
        reduced[2 * c] = QPointF(s.x, high ? s.low : s.high);
        reduced[2 * c + 1] = QPointF(s.x, high ? s.high : s.low);
        high = c > 0 && (cameFromHigh[c] & (high ? 2 : 1));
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
