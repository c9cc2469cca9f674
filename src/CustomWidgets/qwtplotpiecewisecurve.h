#ifndef QWTPLOTPIECEWISECURVE_H
#define QWTPLOTPIECEWISECURVE_H

#include <qwt_plot_curve.h>

// A curve that leaves a gap wherever a sample has no value instead of joining
// its neighbours across it. A sample has no value when either coordinate is
// not finite (NaN, or an infinity such as the dB value of a zero magnitude):
// nothing non-finite ever reaches Qwt's conversion to pixel coordinates.
class QwtPlotPiecewiseCurve : public QwtPlotCurve
{
public:
    QwtPlotPiecewiseCurve();

    static bool isNaN(double x) { return x != x; }

protected:
    void drawCurve(QPainter* p, int style, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
                   const QRectF& canvasRect, int from, int to) const override;

    // Draws one run of samples that all have values; the ordinary curve
    // drawing of Qwt. Virtual so that tests can observe the runs.
    virtual void drawRun(QPainter* p, int style, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
                         const QRectF& canvasRect, int first, int last) const;
};

#endif // QWTPLOTPIECEWISECURVE_H
