// A log flood: the simulated instrument writes log lines as fast as the host
// takes them, through Device's batches to the DeviceLog view. Reports the peak
// resident memory over the first three views' worth of lines and over the
// nine after them (bounded: the ratio stays near 1, unbounded it would be near
// 4), and the lines per second against the same lines added to a view one by
// one, without the device link.

#include "Device/device.h"
#include "Device/devicelog.h"
#include "usbsim/usbsim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <unistd.h>

namespace {

double residentMB()
{
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

const std::string Prefix = "[12.345,INF] sweep settings applied, line ";
constexpr int Views = 12;
constexpr int EarlyViews = 3;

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

BENCHMARK(BM_LogFlood)->Iterations(Views)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The device reports every connection on the debug and info streams.
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.info=false");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
