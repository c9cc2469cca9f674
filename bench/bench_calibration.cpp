/*
 * Times four uses of a calibration: correcting sweep points, building the two-port and one-port
 * error terms, and parsing a saved calibration. Each benchmark first calls the local measure
 * helper, which fills a Calibration with simulated standards and returns the error terms behind
 * them. That setup runs before the timed loop, so its cost stays out of the results. Correction
 * also needs one successful build beforehand, whereas the error-term benchmarks repeat the build
 * on the same stored measurements.
 */
#include "calibration.h"
#include "support/allocationcounter.h"
#include "support/calibrationhelpers.h"
#include "support/calmodel.h"

#include <benchmark/benchmark.h>
#include <sstream>

namespace {

using namespace calmodel;
using M = Calibration::Measurement;

const std::vector<M> soltIsolation = {M::Port1Open,  M::Port1Short, M::Port1Load, M::Port2Open,
                                      M::Port2Short, M::Port2Load,  M::Through,   M::Isolation};

// A 4501-point SOLT calibration from 1 MHz to 6 GHz against a kit of
// coefficient models with all terms set.
void measure(Calibration &cal, std::vector<ErrorTerms> &terms)
{
    // The fixed seed gives every run the same error terms, so timings stay comparable.
    std::mt19937 rng(1);
    // The kit must be set first, because measureStandards below reads it back from cal.
    cal.setCalibrationKit(makeKit(realisticKit()));
    const auto freqs = sweepFrequencies(1000000, 6000000000, 4501);
    terms.clear();
    for (size_t i = 0; i < freqs.size(); i++) {
        terms.push_back(randomErrorTerms(rng));
    }
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, soltIsolation);
}

bool build(Calibration &cal, Calibration::Type type)
{
    Calibration::Notices notices;
    return cal.buildErrorTerms(type, notices);
}

void BM_CorrectMeasurement(benchmark::State &state)
{
    Calibration cal;
    std::vector<ErrorTerms> terms;
    measure(cal, terms);
    if (!build(cal, Calibration::Type::FullSOLT)) {
        state.SkipWithError("calibration failed");
        return;
    }
    // A sweep of 4000 points over the same span: almost every point falls
    // between two calibration points.
    std::mt19937 rng(2);
    std::vector<Protocol::Datapoint> raw;
    const auto freqs = sweepFrequencies(1000000, 6000000000, 4000);
    for (size_t i = 0; i < freqs.size(); i++) {
        // terms holds 4501 entries, so indexing it with the 4000 sweep points stays in range.
        raw.push_back(datapoint(freqs[i], static_cast<uint16_t>(i), measure(terms[i], randomTwoPort(rng))));
    }
    size_t i = 0;
    // Taken after raw is filled, so the setup's allocations are not counted.
    const long before = allocationCount();
    for (auto _ : state) {
        // Correction changes the point in place; the copy keeps raw uncorrected for the next pass.
        Protocol::Datapoint d = raw[i];
        cal.correctMeasurement(d);
        benchmark::DoNotOptimize(d);
        if (++i == raw.size()) {
            i = 0;
        }
    }
    // The average over all iterations, one point each: 8000 allocations in 4000 iterations would
    // report 2.
    state.counters["allocations/point"] =
        benchmark::Counter(static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CorrectMeasurement);

void BM_SoltErrorTerms(benchmark::State &state)
{
    Calibration cal;
    std::vector<ErrorTerms> terms;
    measure(cal, terms);
    for (auto _ : state) {
        if (!build(cal, Calibration::Type::FullSOLT)) {
            state.SkipWithError("calibration failed");
            return;
        }
    }
    // Must match the sweep length in measure, which is not passed out.
    state.counters["points"] = 4501;
}
BENCHMARK(BM_SoltErrorTerms)->Unit(benchmark::kMillisecond);

void BM_OnePortErrorTerms(benchmark::State &state)
{
    Calibration cal;
    std::vector<ErrorTerms> terms;
    measure(cal, terms);
    for (auto _ : state) {
        // Uses the same eight-standard data as the two-port case, so only the type differs.
        if (!build(cal, Calibration::Type::Port1SOL)) {
            state.SkipWithError("calibration failed");
            return;
        }
    }
}
BENCHMARK(BM_OnePortErrorTerms)->Unit(benchmark::kMillisecond);

// Reading the calibration file of the 4501-point SOLT (eight sections, the
// type line last, so the error terms are built too), from memory.
void BM_ReadCalibrationFile(benchmark::State &state)
{
    Calibration cal;
    std::vector<ErrorTerms> terms;
    measure(cal, terms);
    std::ostringstream out;
    out << cal;
    const std::string text = out.str();
    for (auto _ : state) {
        std::istringstream in(text);
        Calibration read;
        // The kit goes in before the read, since the error terms are built during it.
        read.setCalibrationKit(cal.getCalibrationKit());
        in >> read;
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadCalibrationFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
