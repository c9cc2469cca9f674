#include "support/allocationcounter.h"
#include "tracemodel.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <vector>

// One live sweep of 4501 points into the four default traces, through the
// model's single entry point. Repeated sweeps must update in place: the
// allocation counter reports allocations per point.

namespace {

constexpr uint16_t points = 4501;

std::vector<Protocol::Datapoint> sweep()
{
    std::vector<Protocol::Datapoint> data(points);
    for (uint16_t i = 0; i < points; i++) {
        auto &d = data[i];
        const float x = i / float(points);
        d.real_S11 = 0.5f - x / 4;
        d.imag_S11 = x / 3;
        d.real_S21 = x;
        d.imag_S21 = -x;
        d.real_S12 = x / 2;
        d.imag_S12 = x / 5;
        d.real_S22 = 0.2f;
        d.imag_S22 = -0.1f + x;
        d.frequency = 1000000 + uint64_t(i) * 1333000;
        d.pointNum = i;
    }
    return data;
}

void addDefaultTraces(TraceModel &model)
{
    for (auto p :
         {Trace::LiveParameter::S11, Trace::LiveParameter::S12, Trace::LiveParameter::S21, Trace::LiveParameter::S22}) {
        auto t = new Trace("trace", Qt::red);
        t->fromLivedata(Trace::LivedataType::Overwrite, p);
        model.addTrace(t);
    }
}

// New, empty traces filled by one sweep (the sample vectors grow).
void BM_FirstSweep(benchmark::State &state)
{
    const auto data = sweep();
    for (auto _ : state) {
        TraceModel model;
        addDefaultTraces(model);
        for (const auto &d : data) {
            model.addVNAData(d);
        }
        // the model leaves its traces alone when destroyed
        while (model.rowCount() > 0) {
            model.removeTrace(0);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * points);
}

// The same frequencies again: every sample is updated in place.
void BM_RepeatedSweep(benchmark::State &state)
{
    const auto data = sweep();
    TraceModel model;
    addDefaultTraces(model);
    if (state.range(0)) {
        model.trace(1)->fromLivedata(Trace::LivedataType::MaxHold, Trace::LiveParameter::S12);
    }
    for (const auto &d : data) {
        model.addVNAData(d);
    }
    const long before = allocationCount();
    for (auto _ : state) {
        for (const auto &d : data) {
            model.addVNAData(d);
        }
    }
    const long allocated = allocationCount() - before;
    for (auto t : model.getTraces()) {
        if (t->size() != points) {
            state.SkipWithError("a repeated sweep changed the sample count");
        }
    }
    state.counters["allocs/point"] = double(allocated) / (double(state.iterations()) * points);
    state.SetItemsProcessed(int64_t(state.iterations()) * points);
}

} // namespace

BENCHMARK(BM_FirstSweep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepeatedSweep)->ArgName("maxhold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
