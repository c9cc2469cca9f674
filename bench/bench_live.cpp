// The whole live datapoint path at the wire's limit: the simulated instrument
// sends 4501-point sweeps at 24,000 points per second (the full-speed USB
// ceiling) through the simulated USB transfers, the receive thread and the
// network-analyser mode (full two-port calibration applied, averaging 4) to
// the four plots of the default layout, in a 1920 x 1080 main window on the
// offscreen platform. Reported per second of wire data: the CPU time of the
// GUI thread and of the receive thread (and both together, as a fraction of
// one core); dropped and out-of-order points; the growth of the resident set.
// The run lasts 1 s of wire data after the warm-up; IXO_BENCH_LIVE_SECONDS
// sets another length (10 for the full figure).
#include "Device/device.h"
#include "appwindow.h"
#include "mode.h"
#include "usbsim/usbsim.h"
#include "vna.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <fstream>
#include <set>
#include <time.h>
#include <unistd.h>

namespace {

constexpr unsigned int points = 4501;
constexpr double wireRate = 24000; // points per second
constexpr uint64_t fStart = 1000000, fStop = 6000000000;

std::set<QString> threadIds()
{
    const QStringList list = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::set<QString>(list.begin(), list.end());
}

// Time (ns) the thread has run, from the kernel's scheduler statistics.
uint64_t threadCpuNs(const QString &tid)
{
    std::ifstream f(("/proc/self/task/" + tid + "/schedstat").toStdString());
    uint64_t ns = 0;
    f >> ns;
    return ns;
}

QString threadName(const QString &tid)
{
    std::ifstream f(("/proc/self/task/" + tid + "/comm").toStdString());
    std::string name;
    std::getline(f, name);
    return QString::fromStdString(name);
}

uint64_t ownCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ULL + uint64_t(ts.tv_nsec);
}

double residentMB()
{
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double wireSeconds()
{
    bool ok = false;
    const double s = qEnvironmentVariable("IXO_BENCH_LIVE_SECONDS").toDouble(&ok);
    return ok && s > 0 ? s : 1.0;
}

// Counts the points the GUI thread receives, in the order it receives them.
struct Arrivals
{
    uint64_t received = 0;
    uint64_t dropped = 0;
    uint64_t outOfOrder = 0;
    unsigned int next = 0;

    void add(const Protocol::Datapoint &d)
    {
        if (received > 0 && d.pointNum != next) {
            if (d.pointNum > next) {
                dropped += d.pointNum - next;
            } else {
                outOfOrder++;
            }
        }
        next = (d.pointNum + 1u) % points;
        received++;
    }
};

// Runs the event loop, sleeping while it has nothing to do, until the
// predicate holds; false after the time limit.
template <typename Predicate> bool runUntil(Predicate done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    QTimer wake; // so that the limit is seen without events
    wake.start(10);
    while (!done()) {
        if (t.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool measureStandard(VNA *v, const usbsim::InstrumentPtr &inst, usbsim::Dut dut, Calibration::Measurement m)
{
    inst->setDut(dut);
    // Points already on their way were measured on whatever was there before.
    runUntil([] { return false; }, 20);
    bool complete = false;
    auto c =
        QObject::connect(v, &VNA::CalibrationMeasurementComplete, [&](Calibration::Measurement) { complete = true; });
    v->StartCalibrationMeasurement(m);
    const bool ok = runUntil([&] { return complete; }, 20000);
    QObject::disconnect(c);
    return ok;
}

bool calibrate(VNA *v, const usbsim::InstrumentPtr &inst)
{
    using M = Calibration::Measurement;
    const std::pair<usbsim::Dut, M> standards[] = {
        {usbsim::duts::open(), M::Port1Open},          {usbsim::duts::shortCircuit(), M::Port1Short},
        {usbsim::duts::load(), M::Port1Load},          {usbsim::duts::open(), M::Port2Open},
        {usbsim::duts::shortCircuit(), M::Port2Short}, {usbsim::duts::load(), M::Port2Load},
        {usbsim::duts::through(), M::Through},         {usbsim::duts::load(), M::Isolation},
    };
    for (const auto &s : standards) {
        if (!measureStandard(v, inst, s.first, s.second)) {
            return false;
        }
    }
    v->ApplyCalibration(Calibration::Type::FullSOLT);
    return true;
}

void BM_LiveSweeps(benchmark::State &state)
{
    usbsim::reset();
    usbsim::InstrumentConfig cfg;
    cfg.serial = "BENCH";
    usbsim::InstrumentPtr inst = usbsim::plug(cfg);
    inst->setErrorModel(usbsim::typicalErrorModel());
    inst->setPointRate(wireRate);
    const std::set<QString> before = threadIds();
    {
        // Connects to the only instrument, starting the receive thread.
        AppWindow window;
        auto v = dynamic_cast<VNA *>(Mode::getActiveMode());
        if (!v || !window.getDevice()) {
            state.SkipWithError("no network-analyser mode or no instrument");
            return;
        }
        window.resize(1920, 1080);
        window.show();
        // The device's thread is a plain one and keeps the program's name;
        // Qt names its own threads.
        QString receiveThread;
        int candidates = 0;
        for (const QString &tid : threadIds()) {
            if (!before.count(tid) && threadName(tid) == threadName(QString::number(getpid()))) {
                receiveThread = tid;
                candidates++;
            }
        }
        if (candidates != 1) {
            state.SkipWithError("the receive thread is not the only new thread");
            return;
        }
        v->SetPoints(points);
        v->SetStartFreq(double(fStart));
        v->SetStopFreq(double(fStop));
        if (!calibrate(v, inst)) {
            state.SkipWithError("the calibration did not complete");
            return;
        }
        v->SetAveraging(4);
        // A filter with a -60 dB noise floor.
        inst->setDut(usbsim::duts::bandpass(2.45e9, 20));
        inst->setNoise(1e-3);

        Arrivals arrivals;
        QObject receiver;
        QObject::connect(window.getDevice(), &Device::DatapointReceived, &receiver,
                         [&](Protocol::Datapoint d) { arrivals.add(d); });
        // Warm-up: the averaging histories fill, the traces and plots reach
        // their working size.
        const uint64_t warmUp = 6 * points;
        if (!runUntil([&] { return arrivals.received >= warmUp; }, 60000)) {
            state.SkipWithError("the warm-up did not complete");
            return;
        }
        const uint64_t target = uint64_t(wireSeconds() * wireRate);
        for (auto _ : state) {
            const uint64_t start = arrivals.received;
            const uint64_t dropped = arrivals.dropped, outOfOrder = arrivals.outOfOrder;
            const double rssBefore = residentMB();
            const uint64_t guiBefore = ownCpuNs();
            const uint64_t rxBefore = threadCpuNs(receiveThread);
            QElapsedTimer wall;
            wall.start();
            double rssHalf = rssBefore;
            const bool ok = runUntil(
                [&] {
                    if (arrivals.received - start == target / 2) {
                        rssHalf = residentMB();
                    }
                    return arrivals.received - start >= target;
                },
                int(wireSeconds() * 4000) + 30000);
            const double seconds = double(arrivals.received - start) / wireRate;
            const double gui = double(ownCpuNs() - guiBefore) / 1e9 / seconds;
            const double rx = double(threadCpuNs(receiveThread) - rxBefore) / 1e9 / seconds;
            const double rss = residentMB();
            if (!ok) {
                state.SkipWithError("the points did not arrive in time");
            }
            state.counters["wire_s"] = seconds;
            state.counters["points_per_wall_s"] = double(arrivals.received - start) / (double(wall.elapsed()) / 1e3);
            state.counters["gui_cpu_per_wire_s"] = gui;
            state.counters["rx_cpu_per_wire_s"] = rx;
            state.counters["cpu_per_wire_s"] = gui + rx;
            state.counters["dropped"] = double(arrivals.dropped - dropped);
            state.counters["out_of_order"] = double(arrivals.outOfOrder - outOfOrder);
            state.counters["rss_growth_MB"] = rss - rssBefore;
            state.counters["rss_growth_2nd_half_MB"] = rss - rssHalf;
        }
    }
    usbsim::reset();
}
BENCHMARK(BM_LiveSweeps)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Settings of a test profile, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("IXO");
    QCoreApplication::setApplicationName("bench_live");
    QLoggingCategory::setFilterRules("*.debug=false\n*.info=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
