// The whole live datapoint path at the wire's limit: the simulated instrument
// sends 4501-point sweeps at 24,000 points per second (the full-speed USB
// ceiling) through the simulated USB transfers, the receive thread and the
// network-analyser mode (full two-port calibration applied, averaging 4) to
// the four plots of the default layout, in a 1920 x 1080 main window on the
// offscreen platform. The stand-in hands the points over in 1 ms bus frames,
// as a full-speed host controller does. Reported per second of wire data: the
// program's CPU time on the GUI thread and on the receive thread (and both
// together, as a fraction of one core), the stand-in's own work on the
// receive thread apart; dropped and out-of-order points; the growth of the
// resident set; and the highest rate, as a multiple of the wire's, that the
// whole path keeps up with. The run lasts 1 s of wire data after the warm-up;
// IXO_BENCH_LIVE_SECONDS sets another length (10 for the full figure).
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

#include <algorithm>
#include <atomic>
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

// Counts the points in two places that cost the program no extra event: as
// the device link emits them (on the receive thread, in emission order, which
// the queued connection to the mode keeps) and as the mode has taken each one
// into its traces (on the GUI thread).
struct Arrivals
{
    std::atomic<uint64_t> emitted{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> outOfOrder{0};
    unsigned int next = 0; // receive thread only
    uint64_t received = 0; // GUI thread only

    void emittedPoint(const Protocol::Datapoint &d)
    {
        if (emitted > 0 && d.pointNum != next) {
            if (d.pointNum > next) {
                dropped += d.pointNum - next;
            } else {
                outOfOrder++;
            }
        }
        next = (d.pointNum + 1u) % points;
        emitted++;
    }
    // Emitted but not yet taken by the mode: the queue between the threads.
    int64_t backlog() const { return int64_t(emitted) - int64_t(received); }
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

// The highest multiple of the wire's rate that the whole path keeps up with:
// the instrument sends at that rate (a host that reads too slowly would slow
// it down), and the queue in front of the mode does not grow. Each replot
// holds the queue up for a moment, so what counts is the shortest queue in
// each half of a second. Leaves the instrument at the wire's rate, the queue
// drained.
double sustainedMultiple(const usbsim::InstrumentPtr &inst, Arrivals &arrivals)
{
    const double multiples[] = {1, 1.5, 2, 3, 4, 6, 8, 10, 12, 16, 24, 32};
    double best = 0;
    for (double m : multiples) {
        inst->setPointRate(m * wireRate);
        runUntil([] { return false; }, 200);
        const uint64_t sent = inst->pointsDelivered(), dropped = arrivals.dropped;
        int64_t shortest[2] = {INT64_MAX, INT64_MAX};
        QElapsedTimer t;
        t.start();
        runUntil(
            [&] {
                int64_t &s = shortest[t.elapsed() < 500 ? 0 : 1];
                s = std::min(s, arrivals.backlog());
                return false;
            },
            1000);
        const double rate = double(inst->pointsDelivered() - sent) / (double(t.nsecsElapsed()) / 1e9);
        const double growth = double(shortest[1] - shortest[0]);
        if (rate < 0.95 * m * wireRate || growth > 0.01 * m * wireRate || arrivals.dropped != dropped) {
            break;
        }
        best = m;
    }
    inst->setPointRate(wireRate);
    runUntil([&] { return arrivals.backlog() < int64_t(points); }, 60000);
    return best;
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
    // Outlives the window, whose device link calls it on the receive thread.
    Arrivals arrivals;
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

        // No context object: a direct call on the emitting receive thread.
        QObject::connect(window.getDevice(), &Device::DatapointReceived,
                         [&](Protocol::Datapoint d) { arrivals.emittedPoint(d); });
        QObject::connect(
            v, &VNA::dataChanged, v, [&] { arrivals.received++; }, Qt::DirectConnection);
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
            const uint64_t simBefore = usbsim::stats().handlerWorkNs;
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
            const double sim = double(usbsim::stats().handlerWorkNs - simBefore) / 1e9 / seconds;
            const double rx = double(threadCpuNs(receiveThread) - rxBefore) / 1e9 / seconds - sim;
            const double rss = residentMB();
            if (!ok) {
                state.SkipWithError("the points did not arrive in time");
            }
            state.counters["wire_s"] = seconds;
            state.counters["points_per_wall_s"] = double(arrivals.received - start) / (double(wall.elapsed()) / 1e3);
            state.counters["gui_cpu_per_wire_s"] = gui;
            state.counters["rx_cpu_per_wire_s"] = rx;
            state.counters["sim_cpu_per_wire_s"] = sim;
            state.counters["cpu_per_wire_s"] = gui + rx;
            state.counters["dropped"] = double(arrivals.dropped - dropped);
            state.counters["out_of_order"] = double(arrivals.outOfOrder - outOfOrder);
            state.counters["rss_growth_MB"] = rss - rssBefore;
            state.counters["rss_growth_2nd_half_MB"] = rss - rssHalf;
            state.counters["max_rate_x"] = ok ? sustainedMultiple(inst, arrivals) : 0;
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
