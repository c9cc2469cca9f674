/*
 * Times Touchstone's writer and reader on one synthetic two-port set, through a temporary file or
 * from memory, and its parser on a one-port text in falling frequency order. The set is built
 * before the timed loops, so its cost stays out of the figures. The file benchmarks share one file
 * name within the process, and each removes its file at the end. One benchmark sets the reader
 * against a minimal number parser, which gives a ratio that depends less on the machine than a
 * plain time.
 */
#include "support/lineends.h"
#include "touchstone.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Reading and writing a 2-port file of 100,001 points, the size of a long
// export; bytes per second are the file's bytes.

namespace {

constexpr unsigned int points = 100001;

Touchstone twoPortSet()
{
    Touchstone t(2);
    for (unsigned int i = 0; i < points; i++) {
        const double x = i / double(points);
        Touchstone::Datapoint p;
        // Climbs from 1 MHz to 6.001 GHz (1e6 + 100000 * 60000), so the points are added in
        // ascending order.
        p.frequency = 1e6 + i * 60000.0;
        p.S = {std::polar(0.9 - 0.5 * x, -20.0 * x), std::polar(0.01 + x / 2, 3.0 * x),
               std::polar(0.01 + x / 2, 3.0 * x), std::polar(0.3 + 0.2 * x, 7.0 * x)};
        t.AddDatapoint(p);
    }
    return t;
}

std::string tempBase()
{
    // The process id keeps benchmark processes running at the same time off each other's file.
    return "/tmp/bench_touchstone_" + std::to_string(getpid());
}

size_t fileSize(const std::string &name)
{
    // Opened at its end, so the position is already the size and nothing has to be read.
    std::ifstream f(name, std::ios::binary | std::ios::ate);
    return size_t(f.tellg());
}

void BM_WriteTwoPort(benchmark::State &state)
{
    const auto format = Touchstone::Format(state.range(0));
    Touchstone t = twoPortSet();
    const std::string base = tempBase();
    for (auto _ : state) {
        t.toFile(base, Touchstone::Unit::GHz, format);
    }
    const std::string name = base + ".s2p";
    // The size has to be taken before the file is removed; every iteration writes the same set, so
    // one size stands for all.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileSize(name)));
    std::remove(name.c_str());
}

void BM_ReadTwoPort(benchmark::State &state)
{
    const auto format = Touchstone::Format(state.range(0));
    Touchstone t = twoPortSet();
    const std::string base = tempBase();
    t.toFile(base, Touchstone::Unit::GHz, format);
    const std::string name = base + ".s2p";
    for (auto _ : state) {
        Touchstone read = Touchstone::fromFile(name);
        // A reader that stopped early would look fast, so a wrong count voids the result.
        if (read.points() != points) {
            state.SkipWithError("wrong point count");
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileSize(name)));
    std::remove(name.c_str());
}

// The least any reader of the file must do: read it whole and convert every
// number with std::from_chars, skipping the option line and comments.
double bareParse(const std::string &name)
{
    std::ifstream file(name, std::ios::binary);
    std::string text(fileSize(name), '\0');
    file.read(text.data(), std::streamsize(text.size()));
    const char *pos = text.data();
    // Ends at the bytes really read, so padding left by a short read is not parsed.
    const char *const end = pos + file.gcount();
    double sum = 0.0;
    while (pos != end) {
        const char c = *pos;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++pos;
        } else if (c == '#' || c == '!') {
            const void *nl = memchr(pos, '\n', size_t(end - pos));
            // Stops on the line feed itself, which the next pass skips as white space; a last line
            // without one ends the parse.
            pos = nl ? static_cast<const char *>(nl) : end;
        } else {
            double value = 0.0;
            // from_chars skips no leading white space, hence the branch above. For "0.5 0.25" it
            // yields 0.5 and leaves pos on the space.
            const auto res = std::from_chars(pos, end, value);
            if (res.ec != std::errc()) {
                return std::nan("");
            }
            sum += value;
            pos = res.ptr;
        }
    }
    // The sum depends on every value, so no conversion can be optimised away.
    return sum;
}

// Takes a copy, so sorting leaves the caller's samples in the order they were timed. An even count
// gives the upper middle value: 3 for {1, 2, 3, 4}.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// fromFile against the bare parse of the same file, alternating in every
// iteration so both see the same machine load; the ratio is the figure
// (target: at most 1.5 for RI, 2.2 for DB, whose values need exp and sincos).
void BM_ReadVsBareParse(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const auto format = Touchstone::Format(state.range(0));
    const std::string base = tempBase();
    twoPortSet().toFile(base, Touchstone::Unit::GHz, format);
    const std::string name = base + ".s2p";
    std::vector<double> reader, bare;
    bool readerFirst = true;
    for (auto _ : state) {
        auto timeReader = [&]() {
            const auto start = Clock::now();
            Touchstone read = Touchstone::fromFile(name);
            benchmark::DoNotOptimize(read);
            // The clock is read while the result still exists, so neither its destruction nor the
            // check below counts.
            reader.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (read.points() != points) {
                state.SkipWithError("wrong point count");
            }
        };
        auto timeBare = [&]() {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(bareParse(name));
            bare.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
        if (readerFirst) {
            timeReader();
            timeBare();
        } else {
            timeBare();
            timeReader();
        }
        // Swapping the order each time shares out whatever the second run gains from the first,
        // such as a warm file cache.
        readerFirst = !readerFirst;
        // Reports the reader's time alone; the bare parse in the same iteration would otherwise be
        // included.
        state.SetIterationTime(reader.back());
    }
    // the ratio of each pair taken side by side, then their median
    std::vector<double> ratios;
    // Equal indices belong to the same iteration, whichever ran first. Times of {2, 4, 9} against
    // {1, 4, 3} give ratios {2, 1, 3} and a median of 2, while dividing the medians would give
    // 1.33.
    for (size_t i = 0; i < std::min(reader.size(), bare.size()); i++) {
        ratios.push_back(reader[i] / bare[i]);
    }
    state.counters["reader_ms"] = median(reader) * 1e3;
    state.counters["bare_ms"] = median(bare) * 1e3;
    state.counters["ratio"] = median(ratios);
    std::remove(name.c_str());
}

// The same file from memory: the parser alone, without the file system;
// with LF (0), CR (1) or CR LF (2) line ends.
void BM_ParseTwoPort(benchmark::State &state)
{
    std::ostringstream out;
    twoPortSet().toStream(out, Touchstone::Unit::GHz, Touchstone::Format::RealImaginary);
    const char *lineEnd = state.range(0) == 0 ? "\n" : state.range(0) == 1 ? "\r" : "\r\n";
    // Converted before the loop; the byte count below uses the converted text, which CR LF makes
    // one byte longer per line.
    const std::string text = withLineEnds(out.str(), lineEnd);
    for (auto _ : state) {
        Touchstone read = Touchstone::fromText(text.data(), text.size(), 2);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Descending frequencies: must stay n log n, not quadratic.
void BM_ReadDescending(benchmark::State &state)
{
    std::string text = "# HZ S RI R 50\n";
    // Each frequency is lower than all before it, so inserting every point at the front of a
    // sorted array would take about 5 billion moves.
    for (unsigned int i = points; i > 0; i--) {
        text += std::to_string(i) + " 0.5 0.25\n";
    }
    for (auto _ : state) {
        Touchstone read = Touchstone::fromText(text.data(), text.size(), 1);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

} // namespace

BENCHMARK(BM_WriteTwoPort)
    ->ArgName("format")
    ->Arg(int(Touchstone::Format::RealImaginary))
    ->Arg(int(Touchstone::Format::DBAngle))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTwoPort)
    ->ArgName("format")
    ->Arg(int(Touchstone::Format::RealImaginary))
    ->Arg(int(Touchstone::Format::DBAngle))
    ->Unit(benchmark::kMillisecond);
// Manual time makes the benchmark use the value passed to SetIterationTime.
BENCHMARK(BM_ReadVsBareParse)
    ->ArgName("format")
    ->Arg(int(Touchstone::Format::RealImaginary))
    ->Arg(int(Touchstone::Format::DBAngle))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTwoPort)->ArgName("lineEnd")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDescending)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
