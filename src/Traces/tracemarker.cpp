/*
 * Keeps a marker at a frequency on a trace, with the value read there and a small numbered symbol.
 * Assigning a trace connects its signals, so new data refreshes the value, a new colour redraws
 * the symbol, and deletion of the trace deletes the marker too. Changes of frequency or trace go
 * through constrainFrequency, which ends by reading the value again.
 */
#include "tracemarker.h"

#include <QPainter>
#include <cmath>

#include "trace.h"

TraceMarker::TraceMarker() {}

TraceMarker::~TraceMarker()
{
    if (parentTrace) {
        parentTrace->removeMarker(this);
    }
    emit deleted(this);
}

void TraceMarker::assignTrace(Trace *t)
{
    if (!t) {
        return;
    }
    // The old trace's signals must be cut, or its data and colour changes would go on updating
    // this marker.
    if (parentTrace) {
        parentTrace->removeMarker(this);
        disconnect(parentTrace, &Trace::deleted, this, &TraceMarker::parentTraceDeleted);
        disconnect(parentTrace, &Trace::dataChanged, this, &TraceMarker::traceDataChanged);
        disconnect(parentTrace, &Trace::colorChanged, this, &TraceMarker::updateSymbol);
    }
    parentTrace = t;
    connect(t, &Trace::deleted, this, &TraceMarker::parentTraceDeleted);
    connect(t, &Trace::dataChanged, this, &TraceMarker::traceDataChanged);
    connect(t, &Trace::colorChanged, this, &TraceMarker::updateSymbol);
    // Frequency and symbol are settled before the new trace gets to know the marker.
    constrainFrequency();
    updateSymbol();
    t->addMarker(this);
}

QString TraceMarker::readableData()
{
    // Outside its trace's samples (a narrowed sweep, an emptied trace) a
    // marker has nothing to read.
    if (std::isnan(data.real()) || std::isnan(data.imag())) {
        return "no value";
    }
    // Magnitude in decibels and phase in degrees: a value of -0.1 reads "-20db@180".
    const double db = 20.0 * std::log10(std::abs(data));
    const double phase = std::arg(data) * 180.0 / 3.141592653589793;
    return QString::number(db, 'g', 4) + "db@" + QString::number(phase, 'g', 4);
}

void TraceMarker::setFrequency(double freq)
{
    frequency = freq;
    constrainFrequency();
}

void TraceMarker::parentTraceDeleted(Trace *t)
{
    if (t == parentTrace) {
        delete this;
    }
}

// The frequency is not clamped here, so a marker outside a narrowed sweep keeps its place. NaN
// compares unequal even to NaN, so a marker without a value emits dataChanged on each call.
void TraceMarker::traceDataChanged()
{
    if (!parentTrace) {
        return;
    }
    const auto value = parentTrace->getData(frequency);
    if (value != data) {
        data = value;
        emit dataChanged(this);
    }
}

void TraceMarker::updateSymbol()
{
    constexpr int size = 15;
    symbol = QPixmap(size, size);
    symbol.fill(Qt::transparent);
    const QColor color = parentTrace ? parentTrace->color() : QColor(Qt::black);
    QPainter p(&symbol);
    p.setRenderHint(QPainter::Antialiasing);
    QPointF points[] = {QPointF(0, 0), QPointF(size, 0), QPointF(7, size)};
    p.setPen(color);
    p.setBrush(color);
    p.drawConvexPolygon(points, 3);
    // Weighted brightness picks a readable digit colour: yellow gives 0.886 and black text, blue
    // gives 0.114 and white text.
    const double brightness = color.redF() * 0.299 + color.greenF() * 0.587 + color.blueF() * 0.114;
    p.setPen(brightness > 0.6 ? Qt::black : Qt::white);
    // The triangle points down, so the number goes into its wider upper two thirds, 10 of 15
    // pixels.
    p.drawText(QRectF(0, 0, size, size * 2.0 / 3.0), Qt::AlignCenter, QString::number(number));
}

// Clamps to the trace's range: with 1 to 6 GHz, 7 GHz becomes 6 GHz. An empty trace has no limits,
// so the frequency stays as it is.
void TraceMarker::constrainFrequency()
{
    if (!parentTrace || parentTrace->size() == 0) {
        return;
    }
    if (frequency > parentTrace->maxFreq()) {
        frequency = parentTrace->maxFreq();
    } else if (frequency < parentTrace->minFreq()) {
        frequency = parentTrace->minFreq();
    }
    traceDataChanged();
}
