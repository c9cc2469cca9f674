#include "allocationcounter.h"
#include "appwindow.h"
#include "calmodel.h"
#include "mode.h"
#include "vna.h"

#include <QApplication>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>
#include <cstdlib>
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
        v->StartCalibrationMeasurement(m);
        for (unsigned int i = 0; i < points; i++) {
            auto actual = kit.toReflection(double(freqs[i]));
            v->NewDatapoint(calmodel::measureStandard(m, actual, terms[i], freqs[i], uint16_t(i)));
        }
    }
    v->ApplyCalibration(Calibration::Type::FullSOLT);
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
    calibrate(mode);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
