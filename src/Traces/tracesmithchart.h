#ifndef TRACESMITHCHART_H
#define TRACESMITHCHART_H

#include "traceplot.h"

#include <QPixmap>
#include <QPointer>
#include <QVector>

#include <complex>

// Smith chart of the reflection coefficient, painted with QPainter in logical
// coordinates where the unit circle has the radius smithCoordMax.
class TraceSmithChart : public TracePlot
{
    Q_OBJECT
public:
    TraceSmithChart(TraceModel &model, QWidget *parent = nullptr);

    static constexpr double ReferenceImpedance = 50.0;
    static constexpr double screenUsage = 0.9;
    static constexpr int smithCoordMax = 4096;

    bool supported(Trace *t) override;
    void replot() override;

    // Only meaningful once mappingValid(): the mapping is taken at each paint.
    QPoint plotToPixel(std::complex<double> S);
    std::complex<double> pixelToPlot(const QPoint &pos);
    bool mappingValid() const { return validMapping; }
    // Draws the chart in logical coordinates (unit circle of radius
    // smithCoordMax); width_factor is the logical units per device pixel.
    void draw(QPainter *painter, double width_factor);
    void drawGrid(QPainter *painter, double width_factor);
    void drawTraces(QPainter *painter, double width_factor);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Antialiased, with the unit circle of radius smithCoordMax in a square
    // of the given side centred in the widget.
    void setChartMapping(QPainter &painter, double side);

    double plotToPixelXOffset, plotToPixelXScale;
    double plotToPixelYOffset, plotToPixelYScale;
    bool validMapping;
    // Guarded: the marker or its trace may be deleted while it is dragged.
    QPointer<TraceMarker> selectedMarker;
    // Reused from paint to paint, so that drawing allocates nothing per sample.
    QVector<QLine> segments;
    // The background and grid at the widget's size.
    QPixmap grid;
};

#endif // TRACESMITHCHART_H
