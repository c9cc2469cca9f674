/*
 * Draws reflection values on a Smith chart and lets the mouse drag markers along their trace.
 * Painting uses chart units from -smithCoordMax to smithCoordMax, which setChartMapping fits into
 * a centred square. Each paint that has room for the chart also stores the equivalent scale and
 * offset for plotToPixel and pixelToPlot, and the mouse handlers do nothing until validMapping
 * says that these exist. A press picks a marker, and moves then set its frequency to that of the
 * nearest sample. The grid is cached as a pixmap, while traces and markers are drawn anew on every
 * paint.
 */
#include "tracesmithchart.h"

#include "trace.h"
#include "tracemarker.h"
#include "tracemodel.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double impedanceLines[] = {10, 25, 50, 100, 250};
constexpr int Circles = 6;

bool isFinite(std::complex<double> v)
{
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}

// Truncates toward zero like a plain cast, but keeps far-off (finite) values
// inside an int with ample headroom for the painter.
int toCoordinate(double v, double limit)
{
    if (std::isnan(v)) {
        return 0; // callers pass values only; never a cast of NaN
    }
    // Converting a double outside the range of int is undefined, so the value is clamped first;
    // within the limit -3.7 becomes -3.
    return static_cast<int>(std::clamp(v, -limit, limit));
}

QPen chartPen(const QColor &color, double width, Qt::PenStyle style)
{
    return QPen(QBrush(color), width, style, Qt::SquareCap, Qt::BevelJoin);
}
} // namespace

TraceSmithChart::TraceSmithChart(TraceModel &model, QWidget *parent) : TracePlot(parent)
{
    plotToPixelXOffset = 0;
    plotToPixelXScale = 0;
    plotToPixelYOffset = 0;
    plotToPixelYScale = 0;
    validMapping = false;
    // Called here and not in the base constructor, where supported() would still be pure virtual.
    initializeTraceInfo(model);
}

bool TraceSmithChart::supported(Trace *t)
{
    return t->isReflection();
}

void TraceSmithChart::replot()
{
    update();
}

QPoint TraceSmithChart::plotToPixel(std::complex<double> S)
{
    // Bounds both coordinates, so the squared distances in mousePressEvent stay far below the
    // limit of a long long even for a marker way off the chart.
    constexpr double limit = 1 << 20;
    return QPoint(toCoordinate(plotToPixelXScale * S.real() + plotToPixelXOffset, limit),
                  toCoordinate(plotToPixelYScale * S.imag() + plotToPixelYOffset, limit));
}

// Divides by the scales, which are 0 until the first successful paint; callers check validMapping
// beforehand.
std::complex<double> TraceSmithChart::pixelToPlot(const QPoint &pos)
{
    return std::complex<double>((pos.x() - plotToPixelXOffset) / plotToPixelXScale,
                                (pos.y() - plotToPixelYOffset) / plotToPixelYScale);
}

void TraceSmithChart::mousePressEvent(QMouseEvent *event)
{
    if (!validMapping) {
        return;
    }
    const QPoint pos = event->pos();
    TraceMarker *best = nullptr;
    unsigned long long bestDistance = 0;
    for (auto &entry : traces) {
        for (auto m : entry.first->getMarkers()) {
            if (!isFinite(m->getData())) {
                continue;
            }
            const QPoint p = plotToPixel(m->getData());
            const long long dx = p.x() - pos.x();
            const long long dy = p.y() - pos.y();
            const unsigned long long distance = dx * dx + dy * dy;
            // The strict comparison lets the first of several markers at the same distance win.
            if (!best || distance < bestDistance) {
                best = m;
                bestDistance = distance;
            }
        }
    }
    // Distances are squared, so 400 means within 20 pixels: an offset of 12 and 16 gives 144 + 256
    // = 400 and still counts. A press farther from any marker drops the selection.
    selectedMarker = (best && bestDistance <= 400) ? best : nullptr;
}

void TraceSmithChart::mouseMoveEvent(QMouseEvent *event)
{
    if (!selectedMarker || !validMapping) {
        return;
    }
    Trace *t = selectedMarker->trace();
    if (!t || t->size() == 0) {
        return;
    }
    const std::complex<double> mouse = pixelToPlot(event->pos());
    double bestDistance = std::numeric_limits<double>::infinity();
    double frequency = 0;
    bool found = false;
    const unsigned int n = t->size();
    for (unsigned int i = 0; i < n; i++) {
        const Trace::Data d = t->sample(i);
        // std::norm is the squared magnitude, which is enough for comparing. A sample that is NaN
        // gives a NaN distance, fails the test below and is never chosen.
        const double distance = std::norm(d.S - mouse);
        if (distance < bestDistance) {
            bestDistance = distance;
            frequency = d.frequency;
            found = true;
        }
    }
    if (found) {
        selectedMarker->setFrequency(frequency);
    }
}

void TraceSmithChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The chart stays a square of this side, whatever the shape of the widget.
    const double side = std::min(width(), height()) * screenUsage;
    if (static_cast<int>(side) < 1) {
        // Nothing to draw into, and no mapping for the mouse either.
        painter.fillRect(0, 0, width(), height(), QBrush(Background));
        validMapping = false;
        return;
    }
    // The grid's antialiased dashed arcs cost more than the traces: drawn
    // once per size, then copied.
    const qreal ratio = devicePixelRatioF();
    if (grid.size() != size() * ratio || grid.devicePixelRatioF() != ratio) {
        grid = QPixmap(size() * ratio);
        grid.setDevicePixelRatio(ratio);
        grid.fill(Background);
        // Lives only inside this block, so painting on the pixmap has ended before the pixmap is
        // copied to the widget.
        QPainter gridPainter(&grid);
        setChartMapping(gridPainter, side);
        drawGrid(&gridPainter, 2.0 * smithCoordMax / side);
    }
    painter.drawPixmap(0, 0, grid);
    setChartMapping(painter, side);

    // The same mapping as the painter's, kept for the mouse. The y scale is negative because pixel
    // rows grow downwards. In a 600 x 500 widget with side 400, S = 0.5 + 0.5i lands at x = 200 *
    // 0.5 + 300 = 400 and y = -200 * 0.5 + 250 = 150.
    plotToPixelXOffset = width() / 2;
    plotToPixelYOffset = height() / 2;
    plotToPixelXScale = side / 2;
    plotToPixelYScale = -side / 2;
    validMapping = true;

    // The second argument is the number of chart units per pixel, so a pen of 1.5 times that value
    // is 1.5 pixels wide at any widget size.
    drawTraces(&painter, 2.0 * smithCoordMax / side);
}

void TraceSmithChart::setChartMapping(QPainter &painter, double side)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The viewport is the centred square in widget coordinates: width 600, height 500 and side 400
    // give its corner at 100, 50. The window below puts the chart's origin in its middle.
    painter.setViewport(static_cast<int>((width() - side) / 2), static_cast<int>((height() - side) / 2),
                        static_cast<int>(side), static_cast<int>(side));
    painter.setWindow(-smithCoordMax, -smithCoordMax, 2 * smithCoordMax, 2 * smithCoordMax);
}

// Paints straight into the caller's painter, bypassing the cached grid. Neither step sets the
// window or viewport, so the caller must do that and pass a matching width_factor.
void TraceSmithChart::draw(QPainter *painter, double width_factor)
{
    drawGrid(painter, width_factor);
    drawTraces(painter, width_factor);
}

void TraceSmithChart::drawGrid(QPainter *painter, double width_factor)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);

    const QRect unitCircle(-smithCoordMax, -smithCoordMax, 2 * smithCoordMax, 2 * smithCoordMax);
    painter->setPen(chartPen(Border, 1.5 * width_factor, Qt::SolidLine));
    // Arc angles count in sixteenths of a degree, so 5760 is a full circle.
    painter->drawArc(unitCircle, 0, 5760);

    painter->setPen(chartPen(Divisions, 0.5 * width_factor, Qt::DashLine));
    QRect circle = unitCircle;
    for (int i = 1; i < Circles; i++) {
        // Moves the left edge in by a sixth of the chart's width and the top and bottom by half as
        // much, while the right edge stays. The circles of constant resistance thus all touch at
        // the right end; the third one passes through the centre, where the resistance equals the
        // reference.
        circle.adjust(2 * smithCoordMax / Circles, smithCoordMax / Circles, 0, -smithCoordMax / Circles);
        painter->drawArc(circle, 0, 5760);
    }
    painter->drawLine(-smithCoordMax, 0, smithCoordMax, 0);

    for (double z : impedanceLines) {
        const double x = z / ReferenceImpedance;
        const double r = smithCoordMax / x;
        // The angle from the right end of the axis to the outer circle, where the arc has to stop;
        // the factor turns radians into sixteenths of a degree. For z equal to ReferenceImpedance,
        // r is smithCoordMax, atan gives pi/4 and the span is 1440, a quarter circle.
        const double span = (M_PI - 2 * std::atan(r / smithCoordMax)) * 916.7324722093172;
        // The upper arc ends at 4320, the lowest point of its circle, and the lower one starts at
        // 1440, the highest point of its own. Both points are the right end of the horizontal
        // axis.
        painter->drawArc(QRectF(smithCoordMax - r, -2 * r, 2 * r, 2 * r), static_cast<int>(4320 - span),
                         static_cast<int>(span));
        painter->drawArc(QRectF(smithCoordMax - r, 0, 2 * r, 2 * r), 1440, static_cast<int>(span));
    }
}

void TraceSmithChart::drawTraces(QPainter *painter, double width_factor)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    constexpr double limit = 1 << 22;
    for (auto &entry : traces) {
        Trace *t = entry.first;
        if (!entry.second || !t->isVisible()) {
            continue;
        }
        painter->setPen(chartPen(t->color(), 1.5 * width_factor, Qt::SolidLine));
        // The line ends at the first sample without a value. Separate
        // segments with square caps take the painter's fast path for wide
        // lines, which a joined polyline does not. A sample less than a
        // pixel from the last drawn one adds nothing to see but a segment
        // to rasterise; the last sample is always reached.
        segments.resize(0);
        const unsigned int n = t->size();
        const double pixel = std::max(1.0, width_factor);
        QPoint previous, current;
        bool pending = false;
        for (unsigned int i = 0; i < n; i++) {
            const std::complex<double> S = t->sample(i).S;
            if (!isFinite(S)) {
                break;
            }
            current =
                QPoint(toCoordinate(smithCoordMax * S.real(), limit), toCoordinate(-smithCoordMax * S.imag(), limit));
            if (i == 0) {
                previous = current;
            } else if (std::abs(double(current.x()) - previous.x()) >= pixel ||
                       std::abs(double(current.y()) - previous.y()) >= pixel) {
                segments.append(QLine(previous, current));
                previous = current;
                pending = false;
            } else {
                pending = true;
            }
        }
        if (pending) {
            segments.append(QLine(previous, current));
        }
        painter->drawLines(segments.constData(), segments.size());
        if (n == 0) {
            continue;
        }
        // Symbols are drawn in device pixels at their own size, whatever the
        // chart's scale; the tip of the triangle sits on the marker's value.
        for (auto m : t->getMarkers()) {
            const std::complex<double> value = m->getData();
            if (!isFinite(value)) {
                continue;
            }
            const QPointF logical(smithCoordMax * value.real(), -smithCoordMax * value.imag());
            // Mapped while the painter's transforms are still on; they are switched off below so
            // that the symbol is not scaled with the chart.
            const QPointF device = painter->combinedTransform().map(logical);
            const QPixmap *symbol = m->getSymbol();
            // Centres the symbol and puts its lower edge on the value: at device position 100, 50
            // a 15 x 15 symbol starts at 93, 35.
            const int x = toCoordinate(std::round(device.x()), 1 << 20) - symbol->width() / 2;
            const int y = toCoordinate(std::round(device.y()), 1 << 20) - symbol->height();
            painter->save();
            painter->setViewTransformEnabled(false);
            painter->setWorldMatrixEnabled(false);
            painter->drawPixmap(x, y, *symbol);
            // Brings the transforms back for the next marker and the next trace's lines.
            painter->restore();
        }
    }
}
