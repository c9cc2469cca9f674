// The live path of the device link: the simulated instrument streams datapoint
// frames as fast as the host takes them, through USBInBuffer, Device::ReceivedData
// and the queued DatapointReceived, to a receiver on the GUI thread.
//
// A log flood: the instrument writes log lines as fast as the host takes them,
// through Device's batches to the DeviceLog view. Reports the peak resident
// memory over the first six views' worth of lines and over the six after them
// (bounded: the ratio stays near 1, unbounded it would be near 2), and the
// lines per second against the same lines added to a view one by one, without
// the device link.

#include "Device/device.h"
#include "Device/devicelog.h"
#include "usbsim/usbsim.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <sys/types.h>
#include <unistd.h>

namespace {

// CPU time (ns) of every thread of this process except the calling one: here
// that is the receive thread (the stand-in has no threads of its own).
uint64_t otherThreadsCpuNs()
{
    const QString self = QString::number(gettid());
    uint64_t total = 0;
    for (const QString &tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (tid == self) {
            continue;
        }
        std::ifstream f(("/proc/self/task/" + tid + "/schedstat").toStdString());
        uint64_t ns = 0;
        if (f >> ns) {
            total += ns;
        }
    }
    return total;
}

double residentMB()
{
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_DatapointStream(benchmark::State &state)
{
    const uint64_t perIteration = static_cast<uint64_t>(state.range(0));
    usbsim::reset();
    usbsim::InstrumentConfig cfg;
    cfg.serial = "BENCH";
    usbsim::InstrumentPtr inst = usbsim::plug(cfg);
    inst->setPointRate(0);
    inst->setDeviceInfoInterval(600000);

    uint64_t received = 0;
    uint16_t lastPoint = 0;
    uint64_t outOfOrder = 0;
    double sink = 0;
    {
        Device dev("BENCH");
        QObject receiver;
        QObject::connect(&dev, &Device::DatapointReceived, &receiver, [&](Protocol::Datapoint d) {
            if (received && d.pointNum != uint16_t(lastPoint + 1) && d.pointNum != 0) {
                outOfOrder++;
            }
            lastPoint = d.pointNum;
            sink += d.real_S21;
            received++;
        });
        Protocol::SweepSettings s{};
        s.f_start = 1000000;
        s.f_stop = 6000000000ULL;
        s.points = 10001;
        s.if_bandwidth = 10000;
        s.excitePort1 = 1;
        s.excitePort2 = 1;
        dev.Configure(s);

        auto runUntil = [&](uint64_t target) {
            while (received < target) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        };
        // Warm up: allocator pools and Qt's event queues reach their working size.
        runUntil(100000);
        const double rssBefore = residentMB();
        const uint64_t cpuBefore = otherThreadsCpuNs();
        const uint64_t start = received;

        for (auto _ : state) {
            runUntil(received + perIteration);
        }

        const uint64_t points = received - start;
        const uint64_t cpu = otherThreadsCpuNs() - cpuBefore;
        state.counters["points_per_s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
        state.counters["rx_thread_ns_per_point"] = double(cpu) / double(points);
        state.counters["rss_growth_MB"] = residentMB() - rssBefore;
        state.counters["points"] = double(points);
        state.counters["out_of_order"] = double(outOfOrder);
        benchmark::DoNotOptimize(sink);
    }
    usbsim::reset();
}

const std::string Prefix = "[12.345,INF] sweep settings applied, line ";
constexpr int Views = 12;
constexpr int EarlyViews = 6;

void BM_LogFlood(benchmark::State &state)
{
    const int perIteration = DeviceLog::MaxLines;
    usbsim::reset();
    usbsim::InstrumentConfig cfg;
    cfg.serial = "BENCH";
    usbsim::InstrumentPtr inst = usbsim::plug(cfg);
    inst->setDeviceInfoInterval(600000);

    std::vector<double> rss;
    double floodSeconds = 0;
    int64_t shown = 0;
    const double before = residentMB();
    {
        Device dev("BENCH");
        DeviceLog log;
        QObject::connect(&dev, &Device::LogLinesReceived, &log, &DeviceLog::addLines);
        QObject counter;
        QObject::connect(&dev, &Device::LogLinesReceived, &counter, [&](QStringList l) { shown += l.size(); });
        QElapsedTimer t;
        t.start();
        for (auto _ : state) {
            const int64_t target = shown + perIteration;
            inst->floodLog(perIteration, Prefix);
            while (shown < target) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            rss.push_back(residentMB() - before);
        }
        floodSeconds = t.elapsed() / 1000.0;
    }
    usbsim::reset();

    // Baseline: one view's worth of the same lines, one addLine each.
    QElapsedTimer t;
    t.start();
    {
        DeviceLog log;
        for (int i = 0; i < perIteration; i++) {
            log.addLine(QString::fromStdString(Prefix) + QString::number(i));
        }
    }
    const double directSeconds = t.elapsed() / 1000.0;

    const size_t early = std::min<size_t>(EarlyViews, rss.size());
    const double earlyPeak = *std::max_element(rss.begin(), rss.begin() + early);
    const double latePeak = early < rss.size() ? *std::max_element(rss.begin() + early, rss.end()) : earlyPeak;
    const double floodRate = double(shown) / floodSeconds;
    const double directRate = perIteration / directSeconds;
    state.counters["lines"] = double(shown);
    state.counters["rss_peak_early_MB"] = earlyPeak;
    state.counters["rss_peak_late_MB"] = latePeak;
    state.counters["rss_late_to_early"] = latePeak / std::max(earlyPeak, 1.0);
    state.counters["flood_lines_per_s"] = floodRate;
    state.counters["direct_lines_per_s"] = directRate;
    state.counters["flood_to_direct_rate"] = floodRate / directRate;
}

} // namespace

// Ten iterations of 100,000 points: one million points per run.
BENCHMARK(BM_DatapointStream)->Arg(100000)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogFlood)->Iterations(Views)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The device reports every connection on the debug and info streams.
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.info=false");
    qRegisterMetaType<Protocol::Datapoint>("Datapoint");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
