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
    polyline.resize(0);
    // The samples of the current column: first, lowest, highest, last. The
    // extremes are visited in the order that retraces the fewest pixels.
    double column = 0, firstY = 0, minY = 0, maxY = 0, lastY = 0;
    int count = 0;
    auto flush = [&]() {
        polyline.append(QPointF(column, firstY));
        if (count > 1) {
            const bool minFirst = (firstY - minY) + (maxY - lastY) <= (maxY - firstY) + (lastY - minY);
            const double a = minFirst ? minY : maxY;
            const double b = minFirst ? maxY : minY;
            if (a != firstY) {
                polyline.append(QPointF(column, a));
            }
            polyline.append(QPointF(column, b));
            if (b != lastY) {
                polyline.append(QPointF(column, lastY));
            }
        }
    };
    for (int i = from; i <= to; i++) {
        const QPointF s = cached ? samples[i] : series->sample(i);
        double x = pinned(xMap.transform(s.x()), clipRect.left(), clipRect.right());
        double y = pinned(yMap.transform(s.y()), clipRect.top(), clipRect.bottom());
        if (align) {
            x = std::floor(x + 0.5);
            y = std::floor(y + 0.5);
        }
        if (count == 0 || std::floor(x) != std::floor(column)) {
            if (count > 0) {
                flush();
            }
            column = x;
            firstY = minY = maxY = y;
            count = 0;
        }
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        lastY = y;
        count++;
    }
    flush();
    // Far-off values (a VSWR near |S| = 1) are clipped the way Qwt does it,
    // so the painter never sees huge coordinates.
    if (polyline.size() == 1) {
        if (clipRect.contains(polyline[0])) {
            QwtPainter::drawPolyline(p, polyline);
        }
        return;
    }
    QwtPainter::drawPolyline(p, QwtClipper::clipPolygonF(clipRect, polyline, false));
}
