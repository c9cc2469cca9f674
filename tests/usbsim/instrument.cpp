// The simulated instrument: parses the host's commands, streams sweeps of
// datapoints, reports itself and writes log lines. Runs only inside calls into
// the stand-in, with its lock held; nothing here has a thread of its own.

#include "usbsim_internal.h"

#include "timesource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace usbsim {

using detail::Chunk;
using Clock = detail::Clock;

namespace {

// Bytes the instrument keeps ready for the host: a small FIFO, so that a new
// sweep does not arrive behind a long tail of the old one.
const size_t FifoBytes = 256;

// Counts what has not left yet: a chunk of 40 bytes with 24 already taken adds 16.
size_t queuedBytes(const std::deque<Chunk> &q)
{
    size_t n = 0;
    for (const Chunk &c : q) {
        n += c.len - c.off;
    }
    return n;
}

// The end of the 1 ms bus frame in which t falls: a full-speed host
// controller hands an IN transfer over with what arrived in the frame.
Clock::time_point frameEnd(Clock::time_point t)
{
    using Ms = std::chrono::milliseconds;
    // A time exactly on a boundary belongs to the frame that begins there: both 5.0 ms and 5.7 ms
    // give 6 ms.
    return Clock::time_point(std::chrono::duration_cast<Ms>(t.time_since_epoch()) + Ms(1));
}

double msSince(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// Indexed by the raw type byte of a frame, so the order must follow the values of PacketType.
// Bytes past the table give "unknown".
const char *typeName(uint8_t type)
{
    static const char *names[] = {
        "None", "Datapoint",  "SweepSettings",         "Status", "ManualControl", "DeviceInfo", "FirmwarePacket",
        "Ack",  "ClearFlash", "PerformFirmwareUpdate", "Nack",   "Reference",     "Generator"};
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "unknown";
}

// Spaces the points evenly in whole hertz, with k from 0 to points - 1. From 1000 to 2000 with 4
// points the offsets are 0, 333, 666 and 1000, so the last point hits f_stop exactly. A falling
// sweep subtracts the offset, because the frequencies are unsigned and the difference must not go
// below zero.
uint64_t pointFrequency(const Protocol::SweepSettings &s, uint16_t k)
{
    if (s.points <= 1) {
        return s.f_start;
    }
    const uint64_t steps = s.points - 1u;
    const bool up = s.f_stop >= s.f_start;
    const uint64_t span = up ? s.f_stop - s.f_start : s.f_start - s.f_stop;
    // k * span fits in 64 bits for every span below 2.8e14 Hz.
    const uint64_t offset = span < (UINT64_MAX / 65536)
                                ? k * span / steps
                                : static_cast<uint64_t>(static_cast<long double>(k) * span / steps);
    return up ? s.f_start + offset : s.f_start - offset;
}

} // namespace

Instrument::State::State()
{
    plugTime = Clock::now();
    // Both times start out equal; doReplug later moves sessionStart but not plugTime, so times in
    // the log and in recorded packets run on across a replug.
    sessionStart = plugTime;
    dut = duts::attenuator();
    info.FW_major = 1;
    info.FW_minor = 2;
    info.HW_Revision = 'B';
    info.FPGA_configured = 1;
    info.source_locked = 1;
    info.LO1_locked = 1;
    info.temperatures.source = 41;
    info.temperatures.LO1 = 38;
    info.temperatures.MCU = 36;
    status.port1min = -1200;
    status.port1max = 1200;
    status.port2min = -800;
    status.port2max = 800;
    status.refmin = -1500;
    status.refmax = 1500;
    status.port1real = 0.3f;
    status.port1imag = 0.4f;
    status.port2real = 0.1f;
    status.port2imag = -0.05f;
    status.refreal = 1.0f;
    status.refimag = 0.0f;
    status.temp_source = 41;
    status.temp_LO = 38;
    status.source_locked = 1;
    status.LO_locked = 1;
}

// Keeps a frame in one chunk where it fits, so that takePacket can act on its kind when the last
// byte leaves. A longer frame is cut up by queueRaw, and kind is then not applied.
void Instrument::State::queueFrame(std::deque<Chunk> &q, const std::vector<uint8_t> &frame, Chunk::Kind kind)
{
    if (frame.size() > sizeof(Chunk::data)) {
        queueRaw(q, frame.data(), frame.size());
        return;
    }
    q.emplace_back();
    Chunk &c = q.back();
    memcpy(c.data, frame.data(), frame.size());
    c.len = static_cast<uint16_t>(frame.size());
    c.kind = kind;
}

// Cuts the bytes into chunks of at most the size of Chunk::data. With a length of zero nothing is
// queued.
void Instrument::State::queueRaw(std::deque<Chunk> &q, const uint8_t *data, size_t len)
{
    while (len) {
        q.emplace_back();
        Chunk &c = q.back();
        c.len = static_cast<uint16_t>(std::min(len, sizeof(c.data)));
        memcpy(c.data, data, c.len);
        data += c.len;
        len -= c.len;
    }
}

// The text holds at least the line ending, so queueRaw adds at least one chunk and logQ.back()
// below is valid.
void Instrument::State::logLine(const std::string &line)
{
    std::string text = line + "\r\n";
    queueRaw(logQ, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    // Counted once its line feed has left.
    logQ.back().kind = Chunk::LogLineEnd;
}

// Measures point nextPoint of the current sweep and appends it to dataQ as one frame. The order is
// device, error model, noise, level: noise is not distorted by the error model, but it does scale
// with the level.
void Instrument::State::queuePoint()
{
    // With 0 points, k + 1 would never equal the count and the sweep would not wrap.
    const uint16_t points = std::max<uint16_t>(sweep.points, 1);
    const uint16_t k = nextPoint;
    const uint64_t f = pointFrequency(sweep, k);
    // The order is S11, S12, S21, S22, so index 2 is S21 and index 1 is S12.
    std::complex<double> S[4] = {0.0, 0.0, 0.0, 0.0};
    if (dut) {
        dut(static_cast<double>(f), S);
    }
    // Starts as a copy, so that without an error model the measured values are the true ones.
    std::complex<double> m[4] = {S[0], S[1], S[2], S[3]};
    if (errors) {
        applyErrorModel(errors(static_cast<double>(f)), S, m);
    }
    if (noise > 0) {
        std::normal_distribution<double> n(0.0, noise);
        for (auto &v : m) {
            v += std::complex<double>(n(rng), n(rng));
        }
    }
    if (levelResponse) {
        // Converts decibels to an amplitude factor, with unity at -10 dBm. A cdbm_excitation of
        // -1000 gives 1, -3000 gives 10^(-20/20) = 0.1, and 0 gives about 3.16.
        const double gain = std::pow(10.0, (sweep.cdbm_excitation / 100.0 + 10.0) / 20.0);
        for (auto &v : m) {
            v *= gain;
        }
    }
    // Zeroed first: the parameters of a port that is not excited are reported as 0.
    Protocol::Datapoint d{};
    if (sweep.excitePort1) {
        d.real_S11 = static_cast<float>(m[0].real());
        d.imag_S11 = static_cast<float>(m[0].imag());
        d.real_S21 = static_cast<float>(m[2].real());
        d.imag_S21 = static_cast<float>(m[2].imag());
    }
    if (sweep.excitePort2) {
        d.real_S12 = static_cast<float>(m[1].real());
        d.imag_S12 = static_cast<float>(m[1].imag());
        d.real_S22 = static_cast<float>(m[3].real());
        d.imag_S22 = static_cast<float>(m[3].imag());
    }
    d.frequency = f;
    d.pointNum = k;

    dataQ.emplace_back();
    Chunk &c = dataQ.back();
    uint8_t payload[64];
    const size_t n = detail::encodeDatapointPayload(payload, d);
    c.len = static_cast<uint16_t>(detail::encodeFrameInto(c.data, Protocol::PacketType::Datapoint, payload, n));
    // LastPoint lets takePacket count a finished sweep once this chunk has left.
    c.kind = k + 1 == points ? Chunk::LastPoint : Chunk::Point;
    c.point = k;
    if (paced()) {
        // The time at which the point was measured; readyBytes holds the chunk back until the bus
        // frame around it has ended.
        c.due = nextPointTime;
    }
    // After the last point the sweep starts over at 0 and repeats until something stops it.
    nextPoint = k + 1 == points ? 0 : k + 1;
}

namespace {
// The knobs' delays are nominal: the tests run them faster with the program's own waits.
std::chrono::milliseconds scaledMs(int ms)
{
    return std::chrono::milliseconds(TimeSource::scaled(ms));
}
} // namespace

// Brings the instrument up to the given time: bus events first, then log flood, erase, delayed
// answers, periodic reports and last the points of the sweep. Replug and reboot stand before the
// check for a claimed interface, because they must also run when no host holds it.
void Instrument::State::tick(Clock::time_point now)
{
    if (replugPending && now >= replugAt) {
        doReplug(now);
    }
    if (rebootPending && now >= rebootAt) {
        // The Ack did not leave in time; reboot all the same.
        doUnplug(LIBUSB_TRANSFER_ERROR);
        if (rebootDelayMs >= 0) {
            replugPending = true;
            replugAt = now + scaledMs(rebootDelayMs);
        }
    }
    // Unplugged or unclaimed, the instrument produces nothing, so its queues do not grow without a
    // reader.
    if (!plugged || !claimedBy) {
        return;
    }
    // Lines are made only while the log queue is below the FIFO size, so even a very long flood
    // takes little memory.
    while (floodLeft > 0 && queuedBytes(logQ) < FifoBytes) {
        logLine(floodPrefix + std::to_string(floodNext++));
        floodLeft--;
    }
    if (erasing && now >= eraseDone) {
        erasing = false;
    }
    // Only the front is tested, so answers leave in the order of their commands; one that is due
    // waits behind an earlier one that is not.
    while (!delayedAnswers.empty() && now >= delayedAnswers.front().due) {
        queueFrame(dataQ, encodeFrame(delayedAnswers.front().type, {}), delayedAnswers.front().kind);
        delayedAnswers.pop_front();
    }
    if (infoIntervalMs > 0 && now >= nextInfo) {
        uint8_t p[16];
        const size_t n = detail::encodeDeviceInfoPayload(p, info);
        uint8_t frame[32];
        const size_t len = detail::encodeFrameInto(frame, Protocol::PacketType::DeviceInfo, p, n);
        queueFrame(dataQ, std::vector<uint8_t>(frame, frame + len), Chunk::Other);
        // Counted from now and not from the missed time, so a late call sends one report instead
        // of a series.
        nextInfo = now + std::chrono::milliseconds(infoIntervalMs);
    }
    if (manual && statusIntervalMs > 0 && now >= nextStatus) {
        queueFrame(dataQ, encodeStatus(status), Chunk::Other);
        nextStatus = now + std::chrono::milliseconds(statusIntervalMs);
    }
    if (!sweeping) {
        return;
    }
    size_t bytes = paced() ? 0 : queuedBytes(dataQ);
    // Without a rate the points carry no timing: the FIFO is filled up each time and the host's
    // reading sets the speed.
    if (pointRate <= 0) {
        while (bytes < FifoBytes) {
            queuePoint();
            bytes += dataQ.back().len;
        }
        return;
    }
    // The division needs the return above for rates of zero and below. A rate of 2000 gives a
    // period of 0.5 ms, that is two points per bus frame.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / pointRate));
    if (paced()) {
        // What a frame carries is on the wire, not in the FIFO: only what the
        // host had left waiting when the frame began holds the instrument up.
        Clock::time_point frame{};
        while (now >= nextPointTime) {
            // The fill level is taken once per bus frame, as it was at the frame's start. At 4000
            // points per second four points share one reading and do not count against each other.
            if (frameEnd(nextPointTime) != frame) {
                frame = frameEnd(nextPointTime);
                bytes = readyBytes(dataQ, frame - std::chrono::milliseconds(1), FifoBytes);
            }
            // nextPointTime stays where it is, so the same point is tried again on a later call.
            if (bytes >= FifoBytes) {
                break;
            }
            queuePoint();
            nextPointTime += period;
        }
    }
    // Here each queued point adds to the fill level at once, so the loop ends when the FIFO is
    // full or the schedule has caught up.
    while (!paced() && now >= nextPointTime && bytes < FifoBytes) {
        queuePoint();
        bytes += dataQ.back().len;
        nextPointTime += period;
    }
    // A host that reads slowly sets the pace; no burst to catch up afterwards.
    if (nextPointTime + std::chrono::milliseconds(20) < now) {
        // A lag of up to 20 ms is still made up as far as the FIFO has room; beyond that the
        // schedule restarts here, and the point numbers go on without a gap.
        nextPointTime = now;
    }
}

// Tells when tick next has work or when queued points become ready, without changing anything.
// max() means that nothing is scheduled, min() that there is work right now. Its conditions mirror
// those in tick: if one changes, the other must follow, or the caller wakes for nothing or too
// late.
Clock::time_point Instrument::State::nextDue() const
{
    Clock::time_point due = Clock::time_point::max();
    if (rebootPending) {
        due = std::min(due, rebootAt);
    }
    if (!plugged || !claimedBy) {
        return due;
    }
    if (floodLeft > 0 && queuedBytes(logQ) < FifoBytes) {
        return Clock::time_point::min();
    }
    if (!delayedAnswers.empty()) {
        due = std::min(due, delayedAnswers.front().due);
    }
    if (infoIntervalMs > 0) {
        due = std::min(due, nextInfo);
    }
    if (manual && statusIntervalMs > 0) {
        due = std::min(due, nextStatus);
    }
    if (paced()) {
        // Points become ready at the end of their frame: one wake-up per frame.
        const Clock::time_point now = Clock::now();
        // Points are queued in the order they were measured, so the first one whose frame is still
        // open is the earliest and the search can stop there.
        for (const Chunk &c : dataQ) {
            if (frameEnd(c.due) > now) {
                due = std::min(due, frameEnd(c.due));
                break;
            }
        }
        const Clock::time_point next = frameEnd(nextPointTime);
        // The same fill test as in tick, for the frame of the next point: with a full FIFO no
        // point would be made, so no wake-up is asked for.
        if (sweeping && readyBytes(dataQ, next - std::chrono::milliseconds(1), FifoBytes) < FifoBytes) {
            due = std::min(due, next);
        }
    } else if (sweeping && queuedBytes(dataQ) < FifoBytes) {
        due = std::min(due, pointRate <= 0 ? Clock::time_point::min() : nextPointTime);
    }
    return due;
}

// Counts from the front and stops at the first chunk that is not ready, so nothing overtakes a
// held-back point. Only dataQ can be held back, which is why the queue's address is compared.
// Counting also stops once enough is reached; the result may exceed it by part of a chunk.
size_t Instrument::State::readyBytes(const std::deque<Chunk> &q, Clock::time_point now, size_t enough) const
{
    const bool all = &q != &dataQ || !paced();
    size_t n = 0;
    for (auto c = q.begin(); c != q.end() && n < enough && (all || frameEnd(c->due) <= now); ++c) {
        n += c->len - c->off;
    }
    return n;
}

// Hands over at most one 64-byte packet and returns its length, 0 if nothing is ready. A packet
// may join the end of one chunk with the start of the next. Endpoint 0x81 reads data and 0x82 the
// log; others yield nothing.
int Instrument::State::takePacket(unsigned char endpoint, unsigned char *dest, int room, bool &tooBig)
{
    tooBig = false;
    std::deque<Chunk> *q = endpoint == 0x81 ? &dataQ : endpoint == 0x82 ? &logQ : nullptr;
    if (!q || q->empty()) {
        return 0;
    }
    const int packet = static_cast<int>(std::min<size_t>(64, readyBytes(*q, Clock::now(), 64)));
    if (packet == 0) {
        return 0;
    }
    // Tested before anything is copied, so the bytes stay queued. With 64 bytes ready and room for
    // 32, tooBig is set and 0 returned.
    if (packet > room) {
        // The device sends a whole packet; the host had less room (babble).
        tooBig = true;
        return 0;
    }
    int n = 0;
    bool unplugNow = false;
    bool reboot = false;
    while (n < packet) {
        Chunk &c = q->front();
        const int take = std::min(packet - n, c.len - c.off);
        memcpy(dest + n, c.data + c.off, take);
        n += take;
        c.off += take;
        // Events belong to the last byte of a chunk: a point split over two packets is counted
        // once, with the second.
        if (c.off < c.len) {
            continue;
        }
        if (c.kind == Chunk::Point || c.kind == Chunk::LastPoint) {
            pointsDelivered++;
            if (c.kind == Chunk::LastPoint) {
                sweepsDelivered++;
            }
            // Armed with 3, the counter reaches 0 at the third delivered point. Values of zero and
            // below mean not armed.
            if (unplugAfterPoints > 0 && --unplugAfterPoints == 0) {
                unplugNow = true;
            }
            detail::notifyObservers();
        } else if (c.kind == Chunk::LogLineEnd) {
            logLinesDelivered++;
            detail::notifyObservers();
        } else if (c.kind == Chunk::RebootAck) {
            unplugNow = true;
            reboot = true;
            // With a negative delay no return is planned, and the instrument stays away until
            // replug() is called.
            if (rebootDelayMs >= 0) {
                replugPending = true;
                replugAt = Clock::now() + scaledMs(rebootDelayMs);
            }
        }
        // c refers into the queue, so its kind has to be evaluated before this.
        q->pop_front();
        if (unplugNow) {
            // The instrument is gone: nothing after this chunk leaves it, not
            // even the rest of a packet that would have held the next point.
            break;
        }
    }
    // Left until after the loop, because doUnplug empties the queues the loop works on. The bytes
    // already copied still count and are returned. It also clears rebootPending, so tick does not
    // reboot a second time.
    if (unplugNow) {
        unplugAfterPoints = -1;
        doUnplug(reboot ? LIBUSB_TRANSFER_ERROR : LIBUSB_TRANSFER_NO_DEVICE);
    }
    return n;
}

// Discards what was under way between host and instrument, including a half-received command. The
// sweep and the delayed answers are left alone; doUnplug and doReplug deal with those.
void Instrument::State::hostGone()
{
    dataQ.clear();
    logQ.clear();
    outBuf.clear();
    floodLeft = 0;
}

// Takes the instrument off the bus and keeps the status as the reason. replugPending is not
// touched: a reboot sets it to come back, while unplug() and disconnect() clear it themselves to
// stay away.
void Instrument::State::doUnplug(libusb_transfer_status status)
{
    plugged = false;
    goneStatus = status;
    claimedBy = nullptr;
    rebootPending = false;
    erasing = false;
    delayedAnswers.clear();
    hostGone();
    detail::notifyObservers();
}

void Instrument::State::doReplug(Clock::time_point now)
{
    // Power-cycled: a new device on the bus that waits for its settings.
    replugPending = false;
    plugged = true;
    // Raised on each return, which tells this stay on the bus from earlier ones. Device, noise,
    // faults and recorded packets carry over.
    session++;
    sessionStart = now;
    sweeping = false;
    manual = false;
    nextPointTime = now;
    detail::notifyObservers();
}

// Needs the lock held by the caller. Answers and reports in dataQ survive, since only chunks
// marked as points are removed.
void Instrument::State::startSweepLocked(const Protocol::SweepSettings &s, Clock::time_point now)
{
    // Frames of the old sweep that have not started to leave are dropped; one
    // already on the wire is finished.
    auto unsent = [](const Chunk &c) { return c.off == 0 && (c.kind == Chunk::Point || c.kind == Chunk::LastPoint); };
    dataQ.erase(std::remove_if(dataQ.begin(), dataQ.end(), unsent), dataQ.end());
    sweep = s;
    // Settings with 0 points end the running sweep and start none.
    sweeping = s.points > 0;
    manual = false;
    nextPoint = 0;
    nextPointTime = now;
}

// Drops queued points that were measured under old conditions and rewinds to the first of them, so
// that no point number is lost or sent twice. With point 9 half sent, 10 and 11 waiting and
// nextPoint at 12, it goes back to 10 and point 9 is finished as it was.
void Instrument::State::remeasureUnsent(Clock::time_point now)
{
    auto unsent = [](const Chunk &c) { return c.off == 0 && (c.kind == Chunk::Point || c.kind == Chunk::LastPoint); };
    auto first = std::find_if(dataQ.begin(), dataQ.end(), unsent);
    if (first == dataQ.end()) {
        return;
    }
    // Must be read before the erase, which invalidates the iterator.
    nextPoint = first->point;
    dataQ.erase(std::remove_if(dataQ.begin(), dataQ.end(), unsent), dataQ.end());
    nextPointTime = now;
}

// Collects the host's bytes and handles each complete frame: 0x5A, a 16-bit length, the type, the
// payload and a 32-bit checksum, low bytes first. A command may arrive in several writes, and one
// write may hold several commands.
void Instrument::State::receive(const uint8_t *data, int len, Clock::time_point now)
{
    outBuf.insert(outBuf.end(), data, data + len);
    size_t pos = 0;
    while (true) {
        while (pos < outBuf.size() && outBuf[pos] != 0x5A) {
            pos++;
        }
        if (outBuf.size() - pos < 4) {
            break;
        }
        const uint8_t *h = outBuf.data() + pos;
        const uint16_t L = static_cast<uint16_t>(h[1] | h[2] << 8);
        // The length covers the whole frame, so 8 is the least: 4 bytes of header and 4 of
        // checksum. After a bad one only the 0x5A is skipped, because a real frame may begin
        // within the bytes that follow.
        if (L < 8 || L > 1024) {
            badFrames++;
            pos++;
            continue;
        }
        // Waits for the rest: of a 20-byte frame that arrives as 12 and 8 bytes, the first 12 stay
        // in outBuf until the next call.
        if (outBuf.size() - pos < L) {
            break;
        }
        const uint32_t crc = static_cast<uint32_t>(h[L - 4]) | static_cast<uint32_t>(h[L - 3]) << 8 |
                             static_cast<uint32_t>(h[L - 2]) << 16 | static_cast<uint32_t>(h[L - 1]) << 24;
        // The checksum covers everything in front of itself, header included.
        if (crc != crc32(h, L - 4u)) {
            badFrames++;
            pos++;
            continue;
        }
        Packet p{static_cast<Protocol::PacketType>(h[3]), std::vector<uint8_t>(h + 4, h + L - 4),
                 msSince(plugTime, now)};
        pos += L;
        // Recorded before the instrument decides what to do, so ignored and refused commands show
        // up in packets() too.
        packets.push_back(p);
        // An ignored command gets no answer, no log line and no effect.
        if (takeIgnored(p.type)) {
            continue;
        }
        // Only Nack refuses. With Answer::None the command is still carried out, just not
        // answered.
        const bool act = answer != Answer::Nack;
        // A long erase answers when it is done.
        const bool slowErase = act && eraseMs > 0 && p.type == Protocol::PacketType::ClearFlash;
        if (answer != Answer::None) {
            const auto type = act ? Protocol::PacketType::Ack : Protocol::PacketType::Nack;
            const bool reboot = act && restartOnUpdate && p.type == Protocol::PacketType::PerformFirmwareUpdate;
            const Chunk::Kind kind = reboot ? Chunk::RebootAck : Chunk::Other;
            const int delay = answerDelayMs + (slowErase ? eraseMs : 0);
            // Once an answer is waiting, later ones queue behind it even without a delay of their
            // own, which keeps them in order.
            if (delay > 0 || !delayedAnswers.empty()) {
                delayedAnswers.push_back({now + scaledMs(delay), type, kind});
            } else {
                queueFrame(dataQ, encodeFrame(type, {}), kind);
            }
        }
        if (logCommands) {
            char line[96];
            // h still points into outBuf, which is trimmed only after the loop. Trimming it
            // earlier would leave h dangling here.
            snprintf(line, sizeof(line), "[%10.3f,INF] %s received%s", msSince(plugTime, now) / 1000.0, typeName(h[3]),
                     act ? "" : ", refused");
            logLine(line);
        }
        if (!act) {
            continue;
        }
        switch (p.type) {
        case Protocol::PacketType::SweepSettings: {
            Protocol::SweepSettings s;
            if (decode(p, s)) {
                // The answer was queued above and is no point, so when it is not delayed it leaves
                // ahead of the new sweep's first point.
                startSweepLocked(s, now);
            }
            break;
        }
        case Protocol::PacketType::ManualControl:
            sweeping = false;
            manual = true;
            // Makes the first status report due on the next tick instead of after a full interval.
            nextStatus = now;
            break;
        case Protocol::PacketType::Generator:
            sweeping = false;
            manual = false;
            break;
        case Protocol::PacketType::ClearFlash:
            firmware.clear();
            if (slowErase) {
                erasing = true;
                eraseDone = now + scaledMs(eraseMs);
            }
            break;
        case Protocol::PacketType::FirmwarePacket: {
            Protocol::FirmwarePacket fw;
            // While the flash is being erased, chunks are not stored, though they are answered
            // like other commands.
            if (!erasing && decode(p, fw)) {
                if (firmware.size() < fw.address + size_t(Protocol::FirmwareChunkSize)) {
                    // Bytes not yet written read as 0xFF. With chunks of N bytes, one at address
                    // 2N on an empty image gives 3N bytes, the first 2N of them 0xFF.
                    firmware.resize(fw.address + size_t(Protocol::FirmwareChunkSize), 0xFF);
                }
                memcpy(firmware.data() + fw.address, fw.data, Protocol::FirmwareChunkSize);
            }
            break;
        }
        case Protocol::PacketType::PerformFirmwareUpdate:
            firmwareUpdates++;
            if (!restartOnUpdate) {
                break;
            }
            rebootPending = true;
            // The reboot normally happens when the marked Ack leaves in takePacket; this time
            // limit covers an answer that is missing or never fetched.
            rebootAt = now + scaledMs(200);
            break;
        default:
            break;
        }
    }
    // Removes what was handled or skipped; an incomplete frame stays at the front.
    outBuf.erase(outBuf.begin(), outBuf.begin() + static_cast<std::ptrdiff_t>(pos));
    detail::notifyObservers();
}

// ---------------------------------------------------------------- Instrument

Instrument::Instrument(std::shared_ptr<State> s) : d(std::move(s)) {}

namespace {
// Runs f on the state under the lock, then lets the bus catch up.
template <typename F> void change(const std::shared_ptr<Instrument::State> &d, F f)
{
    {
        std::lock_guard<std::mutex> lock(detail::simLock());
        // f runs with a non-recursive mutex held, so it must use State directly: calling a public
        // method of Instrument from it would lock the mutex again.
        f(*d);
        detail::advance(Clock::now());
    }
    // Called after the lock is released, so it does not run inside the critical section.
    detail::notifyAll();
}

// Returns a copy made under the lock, so the caller keeps a snapshot that later traffic does not
// change. Unlike change, it does not advance the bus.
template <typename F> auto read(const std::shared_ptr<Instrument::State> &d, F f) -> decltype(f(*d))
{
    std::lock_guard<std::mutex> lock(detail::simLock());
    return f(*d);
}
} // namespace

void Instrument::setPointRate(double pointsPerSecond)
{
    change(d, [&](State &s) { s.pointRate = pointsPerSecond; });
}

void Instrument::setFramePacing(bool on)
{
    change(d, [&](State &s) { s.framePacing = on; });
}

void Instrument::setDut(Dut dut)
{
    change(d, [&](State &s) {
        s.dut = std::move(dut);
        // Points still waiting are measured again with the new device; one that has begun to leave
        // keeps its old values.
        s.remeasureUnsent(Clock::now());
    });
}

void Instrument::setErrorModel(ErrorModel model)
{
    change(d, [&](State &s) {
        s.errors = std::move(model);
        s.remeasureUnsent(Clock::now());
    });
}

void Instrument::setNoise(double sigma)
{
    change(d, [&](State &s) {
        s.noise = sigma;
        s.remeasureUnsent(Clock::now());
    });
}

void Instrument::setLevelResponse(bool on)
{
    change(d, [&](State &s) {
        s.levelResponse = on;
        s.remeasureUnsent(Clock::now());
    });
}

void Instrument::setDeviceInfo(const Protocol::DeviceInfo &info)
{
    change(d, [&](State &s) { s.info = info; });
}

void Instrument::setDeviceInfoInterval(int intervalMs)
{
    change(d, [&](State &s) {
        s.infoIntervalMs = intervalMs;
        // The first report follows after one full interval. Zero or a negative interval turns the
        // reports off.
        s.nextInfo = Clock::now() + std::chrono::milliseconds(std::max(intervalMs, 0));
    });
}

// Reports go out only in manual mode, so this shows no effect until a ManualControl command
// arrives.
void Instrument::setManualStatus(const Protocol::ManualStatus &status, int intervalMs)
{
    change(d, [&](State &s) {
        s.status = status;
        s.statusIntervalMs = intervalMs;
    });
}

void Instrument::setAnswer(Answer answer)
{
    change(d, [&](State &s) { s.answer = answer; });
}

void Instrument::setLogCommands(bool on)
{
    change(d, [&](State &s) { s.logCommands = on; });
}

// Starts the sweep as a SweepSettings command would, but without an answer, a log line or an entry
// in packets().
void Instrument::startSweep(const Protocol::SweepSettings &settings)
{
    change(d, [&](State &s) { s.startSweepLocked(settings, Clock::now()); });
}

void Instrument::stopSweep()
{
    // Points already queued are still delivered.
    change(d, [&](State &s) { s.sweeping = false; });
}

void Instrument::injectLogLine(const std::string &line)
{
    change(d, [&](State &s) { s.logLine(line); });
}

void Instrument::injectLogBytes(const std::vector<uint8_t> &bytes)
{
    change(d, [&](State &s) { s.queueRaw(s.logQ, bytes.data(), bytes.size()); });
}

// Sets up the lines, which tick then makes as room appears. Three lines with prefix "x" read x0,
// x1 and x2; a flood still running is replaced.
void Instrument::floodLog(int lines, const std::string &prefix)
{
    change(d, [&](State &s) {
        s.floodLeft = lines;
        s.floodNext = 0;
        s.floodPrefix = prefix;
    });
}

void Instrument::injectData(const std::vector<uint8_t> &bytes)
{
    change(d, [&](State &s) { s.queueRaw(s.dataQ, bytes.data(), bytes.size()); });
}

// The frame is not marked as a point, even with type Datapoint: it does not raise pointsDelivered,
// and a new sweep does not drop it.
void Instrument::injectFrame(Protocol::PacketType type, const std::vector<uint8_t> &payload)
{
    const std::vector<uint8_t> frame = encodeFrame(type, payload);
    change(d, [&](State &s) { s.queueFrame(s.dataQ, frame, Chunk::Other); });
}

void Instrument::unplug()
{
    change(d, [&](State &s) {
        s.replugPending = false;
        s.doUnplug();
    });
}

// Like unplug, but with the transfer status that a rebooting instrument leaves behind.
void Instrument::disconnect()
{
    change(d, [&](State &s) {
        s.replugPending = false;
        s.doUnplug(LIBUSB_TRANSFER_ERROR);
    });
}

// The count starts with the next point delivered, and a new call replaces it. Zero or less unplugs
// at once.
void Instrument::unplugAfterPoints(int points)
{
    change(d, [&](State &s) {
        if (points <= 0) {
            s.doUnplug();
        } else {
            s.unplugAfterPoints = points;
        }
    });
}

void Instrument::replug()
{
    change(d, [&](State &s) {
        // Without this check a plugged instrument would lose its sweep and start a new session.
        if (!s.plugged) {
            s.doReplug(Clock::now());
        }
    });
}

void Instrument::setRebootDelay(int ms)
{
    change(d, [&](State &s) { s.rebootDelayMs = ms; });
}

void Instrument::setEraseTime(int ms)
{
    change(d, [&](State &s) { s.eraseMs = ms; });
}

// Adds to the erase time for ClearFlash: a delay of 50 and an erase of 300 give an answer after
// 350 nominal milliseconds.
void Instrument::setAnswerDelay(int ms)
{
    change(d, [&](State &s) { s.answerDelayMs = ms; });
}

void Instrument::setWriteLatency(int ms)
{
    change(d, [&](State &s) { s.writeLatencyMs = std::max(ms, 0); });
}

void Instrument::ignoreCommands(Protocol::PacketType type, int count)
{
    change(d, [&](State &s) { s.ignored[static_cast<uint8_t>(type)] = count; });
}

// A positive count is used up one command at a time, 0 ignores nothing, and a negative count is
// not reduced, so it holds until it is changed.
bool Instrument::State::takeIgnored(Protocol::PacketType type)
{
    auto it = ignored.find(static_cast<uint8_t>(type));
    if (it == ignored.end() || it->second == 0) {
        return false;
    }
    if (it->second > 0) {
        it->second--;
    }
    return true;
}

void Instrument::setRestartOnUpdate(bool restart)
{
    change(d, [&](State &s) { s.restartOnUpdate = restart; });
}

bool Instrument::isPlugged() const
{
    return read(d, [](State &s) { return s.plugged; });
}

void Instrument::failDescriptor(int libusbError, int count)
{
    // Replaces an earlier fault of this kind rather than adding to it; the setters below work the
    // same way.
    change(d, [&](State &s) { s.descriptorFault = {libusbError, count}; });
}

void Instrument::failOpen(int libusbError, int count)
{
    change(d, [&](State &s) { s.openFault = {libusbError, count}; });
}

void Instrument::failProductString(int libusbError, int count)
{
    change(d, [&](State &s) { s.productFault = {libusbError, count}; });
}

void Instrument::failClaim(int libusbError, int count)
{
    change(d, [&](State &s) { s.claimFault = {libusbError, count}; });
}

void Instrument::failWrites(int libusbError, int count)
{
    change(d, [&](State &s) { s.writeFault = {libusbError, count}; });
}

void Instrument::failTransfers(unsigned char endpoint, libusb_transfer_status status, int count)
{
    // Kept per endpoint, so data and log transfers can fail independently.
    change(d, [&](State &s) { s.transferFaults[endpoint] = {status, count}; });
}

void Instrument::failSubmits(unsigned char endpoint, int libusbError, int count)
{
    change(d, [&](State &s) { s.submitFaults[endpoint] = {libusbError, count}; });
}

// Commands set to be ignored and the answer mode are not faults and stay as they are.
void Instrument::clearFaults()
{
    change(d, [&](State &s) {
        s.descriptorFault = s.openFault = s.productFault = s.claimFault = s.writeFault = {};
        s.transferFaults.clear();
        s.submitFaults.clear();
    });
}

InstrumentConfig Instrument::config() const
{
    return read(d, [](State &s) { return s.cfg; });
}

std::vector<Packet> Instrument::packets() const
{
    return read(d, [](State &s) { return s.packets; });
}

std::vector<Packet> Instrument::packets(Protocol::PacketType type) const
{
    return read(d, [type](State &s) {
        std::vector<Packet> out;
        for (const Packet &p : s.packets) {
            if (p.type == type) {
                out.push_back(p);
            }
        }
        return out;
    });
}

// The counters of delivered points, sweeps and log lines and the firmware image are kept.
void Instrument::clearPackets()
{
    change(d, [](State &s) {
        s.packets.clear();
        s.writes.clear();
        s.badFrames = 0;
    });
}

int Instrument::badFrames() const
{
    return read(d, [](State &s) { return s.badFrames; });
}

std::vector<std::vector<uint8_t>> Instrument::writes() const
{
    return read(d, [](State &s) { return s.writes; });
}

// The settings are copied out in either case; when it returns false they are those of the last
// sweep.
bool Instrument::currentSweep(Protocol::SweepSettings &out) const
{
    return read(d, [&out](State &s) {
        out = s.sweep;
        return s.sweeping;
    });
}

uint64_t Instrument::pointsDelivered() const
{
    return read(d, [](State &s) { return s.pointsDelivered; });
}

uint64_t Instrument::sweepsDelivered() const
{
    return read(d, [](State &s) { return s.sweepsDelivered; });
}

uint64_t Instrument::logLinesDelivered() const
{
    return read(d, [](State &s) { return s.logLinesDelivered; });
}

std::vector<uint8_t> Instrument::firmwareImage() const
{
    return read(d, [](State &s) { return s.firmware; });
}

int Instrument::firmwareUpdates() const
{
    return read(d, [](State &s) { return s.firmwareUpdates; });
}

int Instrument::openHandles() const
{
    return read(d, [](State &s) { return s.openHandles; });
}

// Also false after an unplug, since doUnplug drops the claim.
bool Instrument::claimed() const
{
    return read(d, [](State &s) { return s.claimedBy != nullptr; });
}

} // namespace usbsim
