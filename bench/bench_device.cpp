// The live path of the device link: the simulated instrument streams datapoint
// frames as fast as the host takes them, through USBInBuffer, Device::ReceivedData
// and the queued DatapointReceived, to a receiver on the GUI thread.

#include "Device/device.h"
#include "usbsim/usbsim.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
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

} // namespace

// Ten iterations of 100,000 points: one million points per run.
BENCHMARK(BM_DatapointStream)->Arg(100000)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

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
