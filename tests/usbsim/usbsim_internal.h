#ifndef USBSIM_INTERNAL_H
#define USBSIM_INTERNAL_H

// Shared state of the libusb stand-in. Everything below is guarded by the one
// lock simLock(); callbacks into the product run with it released.

#include "usbsim.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>

namespace usbsim {
namespace detail {

using Clock = std::chrono::steady_clock;

std::mutex &simLock();
// Wakes everyone who waits on the stand-in: event handlers and observers.
void notifyAll();
void recordMisuse(const std::string &text);
// Moves the bus on to `now`: instruments produce what is due, IN transfers take
// data, transfers time out, unplugging completes transfers.
void advance(Clock::time_point now);
// Misuse, with the lock already held.
void recordMisuseLocked(const std::string &text);
// Wakes observers waiting in Instrument::waitFor*.
void notifyObservers();

size_t encodeFrameInto(uint8_t *dest, Protocol::PacketType type, const uint8_t *payload, size_t len);
size_t encodeDatapointPayload(uint8_t *dest, const Protocol::Datapoint &d);
size_t encodeDeviceInfoPayload(uint8_t *dest, const Protocol::DeviceInfo &i);
size_t encodeStatusPayload(uint8_t *dest, const Protocol::ManualStatus &s);

// Up to 64 bytes on their way to the host. A datapoint frame is one chunk, so
// that the instrument can count whole points delivered and drop whole frames
// that have not started to leave when a new sweep begins.
struct Chunk
{
    enum Kind : uint8_t { Raw, Point, LastPoint, Other, RebootAck, LogLineEnd };
    uint8_t data[64];
    uint16_t len = 0;
    uint16_t off = 0;
    uint16_t point = 0; // pointNum of a Point or LastPoint
    Kind kind = Raw;
    // When a paced point fell due; the host gets it at the end of that 1 ms
    // frame. The default (the clock's epoch) leaves at once.
    Clock::time_point due{};
};

struct Fault
{
    int error = 0;
    int count = 0; // -1: until cleared
    // Consumes one use; returns the error to report, or 0.
    int take()
    {
        if (count == 0) {
            return 0;
        }
        if (count > 0) {
            count--;
        }
        return error;
    }
};

} // namespace detail

struct Instrument::State
{
    using Clock = detail::Clock;

    InstrumentConfig cfg;
    Clock::time_point plugTime;
    bool plugged = true;
    // When it came on the bus this time.
    Clock::time_point sessionStart;
    // Each time it is plugged in it is a new device on the bus.
    uint32_t session = 0;

    // Knobs
    double pointRate = 5000;
    // Points reach the host in 1 ms bus frames (see setFramePacing).
    bool framePacing = true;
    Dut dut;
    ErrorModel errors;
    double noise = 0;
    // Measured values scale with the stimulus level (amplitude relative to -10 dBm).
    bool levelResponse = false;
    std::mt19937 rng{12345};
    Protocol::DeviceInfo info{};
    int infoIntervalMs = 1000;
    Protocol::ManualStatus status{};
    int statusIntervalMs = 100;
    Answer answer = Answer::Ack;
    bool logCommands = false;
    int rebootDelayMs = 500;
    bool restartOnUpdate = true;
    int eraseMs = 0;
    int answerDelayMs = 0;
    int writeLatencyMs = 0;
    // What transfers in flight at the last unplug complete with.
    libusb_transfer_status goneStatus = LIBUSB_TRANSFER_NO_DEVICE;
    bool erasing = false;
    Clock::time_point eraseDone;
    // Answers that leave later (answer delay, a long erase), in order.
    struct DelayedAnswer
    {
        Clock::time_point due;
        Protocol::PacketType type;
        detail::Chunk::Kind kind;
    };
    std::deque<DelayedAnswer> delayedAnswers;
    // Commands taken without answer or action: how many more of each type (-1: all).
    std::map<uint8_t, int> ignored;
    bool takeIgnored(Protocol::PacketType type);

    // Streaming
    bool sweeping = false;
    bool manual = false;
    Protocol::SweepSettings sweep{};
    uint16_t nextPoint = 0;
    Clock::time_point nextPointTime;
    Clock::time_point nextInfo;
    Clock::time_point nextStatus;
    std::deque<detail::Chunk> dataQ;
    std::deque<detail::Chunk> logQ;
    size_t dataQBytes = 0;

    // Host side
    std::vector<uint8_t> outBuf;
    std::vector<Packet> packets;
    int badFrames = 0;
    std::vector<std::vector<uint8_t>> writes;
    uint64_t pointsDelivered = 0;
    uint64_t sweepsDelivered = 0;
    uint64_t logLinesDelivered = 0;
    // Flooding the log endpoint: lines still to write, the next number.
    int64_t floodLeft = 0;
    int64_t floodNext = 0;
    std::string floodPrefix;
    int64_t unplugAfterPoints = -1;
    bool rebootPending = false;
    Clock::time_point rebootAt;
    bool replugPending = false;
    Clock::time_point replugAt;
    std::vector<uint8_t> firmware;
    int firmwareUpdates = 0;
    int openHandles = 0;
    libusb_device_handle *claimedBy = nullptr;

    // Faults
    detail::Fault descriptorFault, openFault, productFault, claimFault, writeFault;
    std::map<unsigned char, std::pair<libusb_transfer_status, int>> transferFaults;
    std::map<unsigned char, detail::Fault> submitFaults;

    State();
    // Everything below with the lock held.
    void tick(Clock::time_point now);
    // Earliest time something is due for a waiting IN transfer; max() if none.
    Clock::time_point nextDue() const;
    void receive(const uint8_t *data, int len, Clock::time_point now);
    void queueFrame(std::deque<detail::Chunk> &q, const std::vector<uint8_t> &frame, detail::Chunk::Kind kind);
    void queueRaw(std::deque<detail::Chunk> &q, const uint8_t *data, size_t len);
    void logLine(const std::string &line);
    // True while points are handed over in 1 ms frames: paced, at a set rate.
    bool paced() const { return framePacing && pointRate > 0; }
    // Bytes at the front of the queue that the host may take at `now`, counted
    // up to `enough`.
    size_t readyBytes(const std::deque<detail::Chunk> &q, Clock::time_point now, size_t enough = SIZE_MAX) const;
    // Takes one USB packet (up to 64 bytes, at most `room`) from the queue of an
    // IN endpoint into dest; returns its length (0: nothing to send).
    int takePacket(unsigned char endpoint, unsigned char *dest, int room, bool &tooBig);
    // A pulled cable ends the transfers in flight with NO_DEVICE; an
    // instrument that leaves the bus itself, with a transfer error.
    void doUnplug(libusb_transfer_status status = LIBUSB_TRANSFER_NO_DEVICE);
    void doReplug(Clock::time_point now);
    // The host released the interface or closed: what sat in the FIFOs is gone.
    void hostGone();
    void startSweepLocked(const Protocol::SweepSettings &s, Clock::time_point now);
    // Drops the points that have not started to leave and measures them again
    // (after a change of the device model), keeping the numbering.
    void remeasureUnsent(Clock::time_point now);
    void queuePoint();
};

} // namespace usbsim

// The opaque libusb types, defined here.
struct libusb_context
{
    std::condition_variable cv;
    // Device objects by instrument and plug session.
    std::vector<libusb_device *> devices;
    std::vector<libusb_transfer *> inflight; // submitted, not yet done, in order
    std::deque<libusb_transfer *> completed; // done, callback not yet run
    bool interrupt = false;
    uint64_t closeGeneration = 0;
    int handlers = 0;
    bool isDefault = false;
    int defaultRefs = 0;
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    bool reported = false;
};

struct libusb_device
{
    libusb_context *ctx = nullptr;
    std::shared_ptr<usbsim::Instrument::State> inst;
    uint32_t session = 0;
    int refs = 0;
    uint8_t address = 0;
};

struct libusb_device_handle
{
    libusb_device *dev = nullptr;
    int inflight = 0;
    bool reported = false;
};

#endif // USBSIM_INTERNAL_H
