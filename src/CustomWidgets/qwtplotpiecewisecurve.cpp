#include "qwtplotpiecewisecurve.h"

#include <cmath>

namespace
{
bool hasValue(const QPointF& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}
}

QwtPlotPiecewiseCurve::QwtPlotPiecewiseCurve() : QwtPlotCurve(QString())
{
}

void QwtPlotPiecewiseCurve::drawCurve(QPainter* p, int style, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
                                      const QRectF& canvasRect, int from, int to) const
{
    const QwtSeriesData<QPointF>* series = data();
    if (!series) {
        return;
    }
    if (to < 0) {
        to = static_cast<int>(series->size()) - 1;
    }
    int last = from;
    while (last <= to) {
        int first = last;
        while (first <= to && !hasValue(series->sample(first))) {
            ++first;
        }
        last = first;
        while (last <= to && hasValue(series->sample(last))) {
            ++last;
        }
        if (first <= to) {
            drawRun(p, style, xMap, yMap, canvasRect, first, last - 1);
        }
    }
}

void QwtPlotPiecewiseCurve::drawRun(QPainter* p, int style, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
                                    const QRectF& canvasRect, int first, int last) const
{
    QwtPlotCurve::drawCurve(p, style, xMap, yMap, canvasRect, first, last);
}
