#include "appwindow.h"
#include "averaging.h"
#include "mode.h"
#include "support/allocationcounter.h"
#include "support/calmodel.h"
#include "timesource.h"
#include "traceplot.h"
#include "usbsim/usbsim.h"
#include "vna.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <array>
#include <benchmark/benchmark.h>
#include <complex>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

// The network-analyser mode's datapoint path (capture check, full two-port
// correction, averaging, four live traces, plots notified) for sweeps of
// 4501 points, as the GUI thread runs it for every point the instrument
// sends. The allocation counter reports allocations per point in steady state.

namespace {

constexpr unsigned int points = 4501;
constexpr uint64_t fStart = 1000000, fStop = 6000000000;

VNA *mode = nullptr;
std::vector<Protocol::Datapoint> dut;

// Runs the event loop long enough for the instrument's overdue answers to
// drop out (the answer bound is shortened for the set-up).
void letAnswersDropOut()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void calibrate(VNA *v)
{
    std::mt19937 rng(7);
    const auto freqs = calmodel::sweepFrequencies(fStart, fStop, points);
    std::vector<calmodel::ErrorTerms> terms;
    for (size_t i = 0; i < freqs.size(); i++) {
        terms.push_back(calmodel::randomErrorTerms(rng));
    }
    Calkit kit;
    using M = Calibration::Measurement;
    for (auto m : {M::Port1Open, M::Port1Short, M::Port1Load, M::Port2Open, M::Port2Short, M::Port2Load, M::Through,
                   M::Isolation}) {
        // A capture excites the ports of its standard: new settings, unanswered.
        v->StartCalibrationMeasurement(m);
        letAnswersDropOut();
        for (unsigned int i = 0; i < points; i++) {
            auto actual = kit.toReflection(double(freqs[i]));
            v->NewDatapoint(calmodel::measureStandard(m, actual, terms[i], freqs[i], uint16_t(i)));
        }
    }
    bool applied = false;
    const auto watch = QObject::connect(v, &VNA::CalibrationApplied,
                                        [&](Calibration::Type t) { applied = t == Calibration::Type::FullSOLT; });
    v->ApplyCalibration(Calibration::Type::FullSOLT);
    QObject::disconnect(watch);
    if (!applied) {
        qFatal("the full two-port calibration of the benchmark was not applied");
    }
    for (unsigned int i = 0; i < points; i++) {
        dut.push_back(
            calmodel::datapoint(freqs[i], uint16_t(i), calmodel::measure(terms[i], calmodel::randomTwoPort(rng))));
    }
}

void BM_NewDatapointSweep(benchmark::State &state)
{
    mode->SetAveraging(unsigned(state.range(0)));
    // Fill the traces and the averaging histories first: steady state.
    for (int s = 0; s < int(state.range(0)) + 1; s++) {
        for (const auto &d : dut) {
            mode->NewDatapoint(d);
        }
    }
    const long before = allocationCount();
    for (auto _ : state) {
        for (const auto &d : dut) {
            mode->NewDatapoint(d);
        }
    }
    const long allocated = allocationCount() - before;
    state.SetItemsProcessed(state.iterations() * points);
    state.counters["allocs/point"] = double(allocated) / double(state.iterations() * points);
}
BENCHMARK(BM_NewDatapointSweep)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

template <typename Average> Average makeAveraging(unsigned int depth);

// Baseline: the same moving average on a std::deque per point, whose blocks
// come and go as the entries cycle.
class DequeAveraging
{
public:
    explicit DequeAveraging(unsigned int depth) : depth(depth) {}
    // Out of line, as the mode calls the averaging of its own library.
    [[gnu::noinline]] Protocol::Datapoint process(Protocol::Datapoint d)
    {
        using C = std::complex<double>;
        const std::array<C, 4> s{C(d.real_S11, d.imag_S11), C(d.real_S12, d.imag_S12), C(d.real_S21, d.imag_S21),
                                 C(d.real_S22, d.imag_S22)};
        if (d.pointNum == avg.size()) {
            avg.emplace_back();
        }
        if (d.pointNum < avg.size()) {
            auto &h = avg[d.pointNum];
            h.push_back(s);
            if (h.size() > depth) {
                h.pop_front();
            }
            std::array<C, 4> sum{};
            for (const auto &e : h) {
                for (int i = 0; i < 4; i++) {
                    sum[i] += e[i];
                }
            }
            const double n = double(h.size());
            d.real_S11 = float(sum[0].real() / n);
            d.imag_S11 = float(sum[0].imag() / n);
            d.real_S12 = float(sum[1].real() / n);
            d.imag_S12 = float(sum[1].imag() / n);
            d.real_S21 = float(sum[2].real() / n);
            d.imag_S21 = float(sum[2].imag() / n);
            d.real_S22 = float(sum[3].real() / n);
            d.imag_S22 = float(sum[3].imag() / n);
        }
        return d;
    }

private:
    std::vector<std::deque<std::array<std::complex<double>, 4>>> avg;
    unsigned int depth;
};

template <> Averaging makeAveraging<Averaging>(unsigned int depth)
{
    Averaging a;
    a.setAverages(depth);
    return a;
}

template <> DequeAveraging makeAveraging<DequeAveraging>(unsigned int depth)
{
    return DequeAveraging(depth);
}

// The averaging alone, as the mode runs it once per point, beside the baseline.
template <typename Average> void BM_AveragingSweep(benchmark::State &state)
{
    Average average = makeAveraging<Average>(unsigned(state.range(0)));
    for (int s = 0; s < int(state.range(0)) + 1; s++) {
        for (const auto &d : dut) {
            benchmark::DoNotOptimize(average.process(d));
        }
    }
    const long before = allocationCount();
    for (auto _ : state) {
        for (const auto &d : dut) {
            benchmark::DoNotOptimize(average.process(d));
        }
    }
    const long allocated = allocationCount() - before;
    state.SetItemsProcessed(state.iterations() * points);
    state.counters["allocs/point"] = double(allocated) / double(state.iterations() * points);
}
BENCHMARK_TEMPLATE(BM_AveragingSweep, Averaging)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AveragingSweep, DequeAveraging)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    AppWindow window;
    mode = dynamic_cast<VNA *>(Mode::getActiveMode());
    if (!mode) {
        return 1;
    }
    mode->SetPoints(points);
    mode->SetStartFreq(double(fStart));
    mode->SetStopFreq(double(fStop));
    // A capture needs an instrument. This one takes no sweep settings, so it
    // never sweeps and the captures take the points fed here once its
    // answers are overdue (the bound shortened for it).
    usbsim::InstrumentConfig config;
    config.serial = "BENCH01";
    auto instrument = usbsim::plug(config);
    instrument->setDeviceInfoInterval(0);
    instrument->ignoreCommands(Protocol::PacketType::SweepSettings);
    TimeSource::setFactor(0.01);
    window.ConnectToDevice("BENCH01");
    if (!window.getDevice()) {
        return 1;
    }
    letAnswersDropOut();
    calibrate(mode);
    window.DisconnectDevice();
    instrument->unplug();
    TimeSource::setFactor(1);

    // Redraws come at most ten a second whatever the point rate; with the
    // plots' clock held they wait, and the figures are the datapoint path's own.
    TracePlot::setClock([] { return TracePlot::Clock::time_point(); });

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
