// Full redraws of the project's plots beside plain Qwt drawing the same
// samples, interleaved redraw by redraw in one run, at 640 x 400 and
// 1920 x 1080 on the offscreen platform. The Bode plot shows four traces of
// 4501 points on both Y axes (magnitude left, phase right), a marker each;
// its baseline is a plain QwtPlot with the same transformed samples as plain
// curves, the same pens, grid and scales (and no markers). The Smith chart
// shows two traces; its baseline is a plain plot of the same points with the
// same antialiased pen. Reported: the median redraw of each and their ratio
// (below 1: the project's plot is faster). The "paints" counters check that
// every redraw really painted.
#include "Traces/trace.h"
#include "Traces/tracebodeplot.h"
#include "Traces/tracemarker.h"
#include "Traces/tracemodel.h"
#include "Traces/tracesmithchart.h"
#include "touchstone.h"
#include "unit.h"

#include <benchmark/benchmark.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>

#include <QApplication>
#include <QEvent>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            paints++;
        }
        return false;
    }
};

// The four parameters of a measured band-pass filter, with a marker each.
void fill(TraceModel &model)
{
    Touchstone filter = Touchstone::fromFile(IXO_TEST_DATA_DIR "/plot_bandpass.s2p");
    const QColor colors[] = {QColor(255, 255, 0), QColor(0, 200, 0), QColor(0, 170, 255), QColor(255, 80, 160)};
    for (unsigned int p = 0; p < 4; p++) {
        auto t = new Trace(QString("S%1%2").arg(p / 2 + 1).arg(p % 2 + 1), colors[p]);
        t->fillFromTouchstone(filter, p);
        model.addTrace(t);
        auto m = new TraceMarker;
        m->assignTrace(t);
        m->setFrequency(2.3e9 + p * 1e8);
    }
}

constexpr double fStart = 1e9, fStop = 5.5e9;

// The Bode plot's frequency labels, so that the baseline renders the same text.
class FrequencyScaleDraw : public QwtScaleDraw
{
public:
    QwtText label(double value) const override { return Unit::ToString(value, "", " kMG", 3).trimmed(); }
};

// A plain QwtPlot styled like the project's plots.
QwtPlot *plainPlot()
{
    auto plot = new QwtPlot;
    plot->setCanvasBackground(TracePlot::Background);
    auto pal = plot->palette();
    pal.setColor(QPalette::Window, TracePlot::Background);
    pal.setColor(QPalette::WindowText, TracePlot::Border);
    pal.setColor(QPalette::Text, TracePlot::Border);
    plot->setPalette(pal);
    plot->setAutoFillBackground(true);
    auto canvas = new QwtPlotCanvas(plot);
    canvas->setFrameStyle(QFrame::NoFrame | QFrame::Plain);
    plot->setCanvas(canvas);
    auto grid = new QwtPlotGrid();
    grid->setMajorPen(QPen(TracePlot::Divisions, 1.0, Qt::DotLine));
    grid->attach(plot);
    return plot;
}

QwtPlotCurve *plainCurve(QwtPlot *plot, const QVector<QPointF> &points, const QPen &pen, int yAxis)
{
    auto curve = new QwtPlotCurve;
    curve->setSamples(points);
    curve->setPen(pen);
    curve->setYAxis(yAxis);
    curve->attach(plot);
    return curve;
}

// Magnitude on the left (-120..20 dB), phase on the right, eleven frequency
// ticks: the Bode plot's defaults over the sweep span.
QwtPlot *plainBodePlot(TraceModel &model)
{
    auto plot = plainPlot();
    plot->setAxisScaleDraw(QwtPlot::xBottom, new FrequencyScaleDraw);
    QList<double> ticks;
    for (int i = 0; i <= 10; i++) {
        ticks.append(fStart + i * (fStop - fStart) / 10);
    }
    plot->setAxisScaleDiv(QwtPlot::xBottom, QwtScaleDiv(fStart, fStop, QList<double>(), QList<double>(), ticks));
    plot->setAxisScale(QwtPlot::yLeft, -120, 20, 10);
    plot->enableAxis(QwtPlot::yRight, true);
    plot->setAxisScale(QwtPlot::yRight, -180, 180, 30);
    for (auto t : model.getTraces()) {
        QVector<QPointF> magnitude, phase;
        for (unsigned int i = 0; i < t->size(); i++) {
            const Trace::Data d = t->sample(i);
            magnitude.append(QPointF(d.frequency, AxisTransformation(TraceBodePlot::Magnitude, d.S)));
            phase.append(QPointF(d.frequency, AxisTransformation(TraceBodePlot::Phase, d.S)));
        }
        plainCurve(plot, magnitude, QPen(t->color(), 0, Qt::SolidLine), QwtPlot::yLeft);
        plainCurve(plot, phase, QPen(t->color(), 1, Qt::DashLine), QwtPlot::yRight);
    }
    return plot;
}

// The reflection coefficients in the unit square, with the Smith chart's
// trace pen (1.5 pixels, antialiased).
QwtPlot *plainSmithPlot(const std::vector<Trace *> &traces)
{
    auto plot = plainPlot();
    plot->setAxisScale(QwtPlot::xBottom, -1, 1);
    plot->setAxisScale(QwtPlot::yLeft, -1, 1);
    for (auto t : traces) {
        QVector<QPointF> points;
        for (unsigned int i = 0; i < t->size(); i++) {
            const Trace::Data d = t->sample(i);
            points.append(QPointF(d.S.real(), d.S.imag()));
        }
        auto curve = plainCurve(
            plot, points, QPen(QBrush(t->color()), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin), QwtPlot::yLeft);
        curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    }
    return plot;
}

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double redrawMs(const std::function<void()> &replot)
{
    const auto start = std::chrono::steady_clock::now();
    replot();
    QCoreApplication::processEvents();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Redraws the project's plot and the baseline alternately, so that both see
// the same machine load.
void compare(benchmark::State &state, QWidget &ixo, QObject *ixoCanvas, const std::function<void()> &ixoReplot,
             QwtPlot &plain)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    for (QWidget *w : {&ixo, static_cast<QWidget *>(&plain)}) {
        w->resize(width, height);
        w->show();
    }
    QCoreApplication::processEvents();
    // One redraw each first: layouts, caches and fonts settle.
    redrawMs(ixoReplot);
    redrawMs([&] { plain.replot(); });
    PaintCounter ixoPaints, plainPaints;
    ixoCanvas->installEventFilter(&ixoPaints);
    plain.canvas()->installEventFilter(&plainPaints);
    std::vector<double> ixoTimes, plainTimes;
    for (auto _ : state) {
        ixoTimes.push_back(redrawMs(ixoReplot));
        plainTimes.push_back(redrawMs([&] { plain.replot(); }));
    }
    const double a = median(ixoTimes), b = median(plainTimes);
    state.counters["ixo_ms"] = a;
    state.counters["qwt_ms"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["paints"] = benchmark::Counter(ixoPaints.paints, benchmark::Counter::kAvgIterations);
    state.counters["qwt_paints"] = benchmark::Counter(plainPaints.paints, benchmark::Counter::kAvgIterations);
}

void BM_BodePlotRedraw(benchmark::State &state)
{
    TraceModel model;
    fill(model);
    TraceBodePlot plot(model);
    for (auto t : model.getTraces()) {
        plot.enableTrace(t, true); // magnitude on the left, phase on the right
    }
    TracePlot::UpdateSpan(fStart, fStop);
    std::unique_ptr<QwtPlot> plain(plainBodePlot(model));
    compare(
        state, plot, plot.findChild<QwtPlot *>()->canvas(), [&] { plot.replot(); }, *plain);
}
BENCHMARK(BM_BodePlotRedraw)->Args({640, 400})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_SmithChartRedraw(benchmark::State &state)
{
    TraceModel model;
    fill(model);
    TraceSmithChart chart(model);
    chart.enableTrace(model.trace(0), true); // S11
    chart.enableTrace(model.trace(3), true); // S22
    std::unique_ptr<QwtPlot> plain(plainSmithPlot({model.trace(0), model.trace(3)}));
    compare(
        state, chart, &chart, [&] { chart.replot(); }, *plain);
}
BENCHMARK(BM_SmithChartRedraw)->Args({640, 400})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
