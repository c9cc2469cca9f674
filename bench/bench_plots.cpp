// Full redraw of a Bode plot (four traces of 4501 points on both Y axes) and
// of a Smith chart (two such traces), each with a marker per trace, at
// 640 x 400 on the offscreen platform. Reported per redraw; the "paints"
// counter checks that every iteration really painted.
#include "Traces/trace.h"
#include "Traces/tracebodeplot.h"
#include "Traces/tracemarker.h"
#include "Traces/tracemodel.h"
#include "Traces/tracesmithchart.h"
#include "touchstone.h"

#include <benchmark/benchmark.h>
#include <qwt_plot.h>

#include <QApplication>
#include <QEvent>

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

void BM_BodePlotRedraw(benchmark::State &state)
{
    TraceModel model;
    fill(model);
    TraceBodePlot plot(model);
    for (auto t : model.getTraces()) {
        plot.enableTrace(t, true); // magnitude on the left, phase on the right
    }
    TracePlot::UpdateSpan(1e9, 5.5e9);
    plot.resize(640, 400);
    plot.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    plot.findChild<QwtPlot *>()->canvas()->installEventFilter(&counter);
    for (auto _ : state) {
        plot.replot();
        QCoreApplication::processEvents();
    }
    state.counters["paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BodePlotRedraw)->Unit(benchmark::kMillisecond);

void BM_SmithChartRedraw(benchmark::State &state)
{
    TraceModel model;
    fill(model);
    TraceSmithChart chart(model);
    chart.enableTrace(model.trace(0), true); // S11
    chart.enableTrace(model.trace(3), true); // S22
    chart.resize(640, 400);
    chart.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    chart.installEventFilter(&counter);
    for (auto _ : state) {
        chart.replot();
        QCoreApplication::processEvents();
    }
    state.counters["paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SmithChartRedraw)->Unit(benchmark::kMillisecond);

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
