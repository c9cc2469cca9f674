#ifndef USBSIM_H
#define USBSIM_H

// Control side of the simulated libusb-1.0 and of the instruments plugged into it.
//
// The stand-in implements the part of libusb the device link calls, compiled
// against the real <libusb.h>, and is linked into the tests in place of the real
// library (target ixo_usbsim), or preloaded into the program
// (libixo_usbsim_preload.so, configured from the environment: see README.md).
//
// Semantics follow libusb's documentation, so that the product's mistakes show:
// - transfer callbacks run only inside libusb_handle_events*() on the calling
//   thread, with no lock of the stand-in held;
// - an IN transfer fills in packets of up to 64 bytes; a short packet ends it;
//   a transfer timeout completes it with LIBUSB_TRANSFER_TIMED_OUT and the bytes
//   received so far in actual_length;
// - at a set point rate, the points that fall due in a 1 ms bus frame reach
//   the host at the frame's end (Instrument::setFramePacing);
// - libusb_cancel_transfer() of a transfer whose data has already arrived (or
//   that is not in flight, or already being cancelled) returns
//   LIBUSB_ERROR_NOT_FOUND and the callback reports the real status; otherwise
//   the callback later reports LIBUSB_TRANSFER_CANCELLED;
// - unplugging completes transfers in flight with LIBUSB_TRANSFER_NO_DEVICE (an
//   instrument that leaves the bus itself: LIBUSB_TRANSFER_ERROR), and
//   submits, bulk transfers and claims then return LIBUSB_ERROR_NO_DEVICE;
// - libusb_close() wakes an event handler blocked in another thread, but only
//   one that is waiting at that moment; libusb_interrupt_event_handler() is
//   sticky (the current or the next handle_events call returns once, promptly);
// - libusb_handle_events() waits up to 60 s for something to complete;
// - string descriptor index 0 is refused; a second claim of a claimed interface
//   returns LIBUSB_ERROR_BUSY;
// - libusb_error_name()/libusb_strerror() give libusb's own names and texts.
//
// Misuse and leaks are recorded (see problems()); USBSIM_CHECK_CLEAN() in
// usbsim_qtest.h fails the current test on any of them.
//
// The knobs' delays (answer delay, erase time, reboot delay) are nominal and
// scaled by TimeSource's factor, like the program's own waits.
//
// Every function here is thread-safe. Model functions (Dut, ErrorModel) are
// called with the stand-in's lock held: they must not call back into usbsim.

#include "Protocol.h"

#include <libusb.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usbsim {

// ---------------------------------------------------------------- set-up

struct InstrumentConfig
{
    uint16_t vid = 0x0483;
    uint16_t pid = 0x4958;
    std::string product = "IXO";
    // Empty: the device has no serial-number descriptor (iSerialNumber 0).
    std::string serial = "SIM0001";
    uint8_t busNumber = 1;
    uint8_t portNumber = 1;
};

// The S-parameters of the device under test at frequency f (Hz), row-major:
// S[0] = S11, S[1] = S12, S[2] = S21, S[3] = S22.
using Dut = std::function<void(double f, std::complex<double> S[4])>;

// Twelve-term error model, one set of six terms per excited port.
struct ErrorTerms
{
    struct Direction
    {
        std::complex<double> directivity{0, 0};          // e00 (port 1 excited) / e33'
        std::complex<double> sourceMatch{0, 0};          // e11 / e22'
        std::complex<double> reflectionTracking{1, 0};   // e10e01 / e23e32'
        std::complex<double> isolation{0, 0};            // e30 / e03'
        std::complex<double> loadMatch{0, 0};            // e22 / e11'
        std::complex<double> transmissionTracking{1, 0}; // e10e32 / e23e01'
    };
    Direction port1; // forward: port 1 excited, gives measured S11 and S21
    Direction port2; // reverse: port 2 excited, gives measured S22 and S12
};
using ErrorModel = std::function<ErrorTerms(double f)>;

// What the instrument reports as measured for a DUT through an error model
// (the standard twelve-term flow graph). Ideal terms give the DUT's own values.
// S and the result are row-major as for Dut.
void applyErrorModel(const ErrorTerms &e, const std::complex<double> S[4], std::complex<double> measured[4]);

// Ready-made DUT models.
namespace duts {
// Default: matched-ish 6 dB attenuator (S11 = S22 = 0.02, S21 = S12 = 0.5
// delayed by 1 ns). Harmless on every plot.
Dut attenuator();
Dut open();         // S11 = S22 = 1, no transmission
Dut shortCircuit(); // S11 = S22 = -1
Dut load();         // everything 0
Dut through();      // S21 = S12 = 1, no reflection
// Lossless single-resonator band-pass around f0 with loaded Q (a lively picture).
Dut bandpass(double f0 = 1e9, double q = 10);
} // namespace duts

// A plausible, frequency-dependent set of error terms (for end-to-end
// calibration tests and the preloaded demo).
ErrorModel typicalErrorModel();

// One packet the instrument received on endpoint 0x01 (valid frames only).
struct Packet
{
    Protocol::PacketType type;
    std::vector<uint8_t> payload;
    // Milliseconds on the steady clock since the instrument was plugged.
    double timeMs;
};

// Payload decoders of the stand-in's own (not Protocol's). Each returns false
// when the payload is too short for the record.
bool decode(const Packet &p, Protocol::SweepSettings &out);
bool decode(const Packet &p, Protocol::ReferenceSettings &out);
bool decode(const Packet &p, Protocol::GeneratorSettings &out);
bool decode(const Packet &p, Protocol::FirmwarePacket &out);

// Frame encoding of the stand-in's own (own CRC-32, little-endian packing).
std::vector<uint8_t> encodeFrame(Protocol::PacketType type, const std::vector<uint8_t> &payload);
std::vector<uint8_t> encodeDatapoint(const Protocol::Datapoint &d);
std::vector<uint8_t> encodeDeviceInfo(const Protocol::DeviceInfo &i);
std::vector<uint8_t> encodeStatus(const Protocol::ManualStatus &s);
uint32_t crc32(const uint8_t *data, size_t len);

class Instrument;
using InstrumentPtr = std::shared_ptr<Instrument>;

// Plugs an instrument in; it appears in device lists obtained from now on.
// A device that is not an instrument (other IDs or product string) is plugged
// the same way: it is listed but never speaks.
InstrumentPtr plug(const InstrumentConfig &config = InstrumentConfig());
// The plugged instrument with this serial number, or null.
InstrumentPtr find(const std::string &serial);
std::vector<InstrumentPtr> instruments();

// ---------------------------------------------------------------- checks

// Misuse of the libusb API recorded so far, one English sentence each (for
// example "libusb_free_transfer: transfer freed while in flight").
std::vector<std::string> misuse();
// What is still alive: contexts, open handles, allocated transfers, device
// references. Each is listed once: after a reset() it is not listed again.
std::vector<std::string> leaks();
// misuse() followed by leaks().
std::vector<std::string> problems();
// Unplugs and forgets every instrument, clears the misuse record and marks
// every live object as reported. Faults and knobs are per instrument and go
// with it. Call between tests (USBSIM_CHECK_CLEAN does).
void reset();
// Counters since the last reset, for tests of the stand-in.
struct Stats
{
    int contextsCreated = 0;
    int handlesOpened = 0;
    int transfersSubmitted = 0;
    int callbacksRun = 0;
    int eventCalls = 0;
    // Steady-clock time the stand-in itself worked on event-handling threads:
    // inside libusb_handle_events*() neither waiting nor running callbacks, and
    // in the submissions those callbacks make (for benchmarks that measure the
    // receive thread without the stand-in).
    uint64_t handlerWorkNs = 0;
};
Stats stats();
// Faults of the library rather than of an instrument, for the next `count`
// calls (-1: until reset()).
void failInit(int libusbError, int count = 1);
void failDeviceList(int libusbError, int count = 1);
// libusb_alloc_transfer returns null.
void failAllocTransfer(int count = 1);
// As libusb without a hotplug monitor (no udevd, as in a minimal system): a
// context lists only the devices that were on the bus when it was made; one
// plugged or plugged again later never shows in it. Off by default.
void setContextsMissLaterDevices(bool on);
// Plugs the instruments that the IXO_SIM_* environment variables describe (the
// preloaded library does this on its first libusb call).
void configureFromEnvironment();

// ---------------------------------------------------------------- instrument

class Instrument
{
public:
    // Pacing of the sweep: datapoints per second; 0 streams as fast as the host
    // takes them (benchmarks). Default 5000.
    void setPointRate(double pointsPerSecond);
    // On (default): at a set rate, the points that fall due in a 1 ms bus frame
    // reach the host at the frame's end, packed into 64-byte packets, as a
    // full-speed host controller delivers them; an IN transfer takes them up
    // to its length and a short packet ends it. Off: each point is ready as
    // soon as it falls due (one point per transfer at any rate below the wire's).
    void setFramePacing(bool on);
    // Changes of the DUT, the error model and the noise apply to every point
    // that has not started to leave for the host (queued points are measured
    // again, with their numbers).
    void setDut(Dut dut);
    // Measured = DUT seen through these error terms. Null: ideal (default).
    void setErrorModel(ErrorModel model);
    // Gaussian noise of this standard deviation on every real and imaginary
    // part (fixed seed). Default 0.
    void setNoise(double sigma);
    // A receiver that does not take the ratio to the stimulus: every measured
    // value scales with the amplitude of the sweep's level relative to -10 dBm,
    // so that points of different levels tell apart. Default off.
    void setLevelResponse(bool on);
    void setDeviceInfo(const Protocol::DeviceInfo &info);
    // A DeviceInfo frame goes out 50 ms after the interface is claimed and then
    // every intervalMs (default 1000; 0: no DeviceInfo at all, not even the first).
    void setDeviceInfoInterval(int intervalMs);
    // While in manual mode (a ManualControl packet came after the last
    // SweepSettings) a Status frame with this record goes out every intervalMs.
    void setManualStatus(const Protocol::ManualStatus &status, int intervalMs = 100);
    // Answer every command with Nack instead of Ack (or not at all).
    enum class Answer { Ack, Nack, None };
    void setAnswer(Answer answer);
    // Write a log line on endpoint 0x82 after every valid command (for the demo).
    void setLogCommands(bool on);

    // Starts a sweep as if these settings had been received (no Ack).
    void startSweep(const Protocol::SweepSettings &settings);
    void stopSweep();

    // Endpoint 0x82: the line followed by CR LF, or raw bytes as given.
    void injectLogLine(const std::string &line);
    void injectLogBytes(const std::vector<uint8_t> &bytes);
    // Endpoint 0x82 floods: `lines` lines, prefix followed by their number from
    // 0, each ended by CR LF, as fast as the host takes them.
    void floodLog(int lines, const std::string &prefix = "flood ");
    // Endpoint 0x81: raw bytes (garbage, damaged frames), or a valid frame.
    void injectData(const std::vector<uint8_t> &bytes);
    void injectFrame(Protocol::PacketType type, const std::vector<uint8_t> &payload);

    // Unplugs now, as a pulled cable (the host's port gone): transfers in
    // flight complete with NO_DEVICE.
    void unplug();
    // Leaves the bus by itself, as a crashing or rebooting instrument does:
    // the kernel ends the transfers in flight with LIBUSB_TRANSFER_ERROR, not
    // NO_DEVICE; later calls get NO_DEVICE. A reboot after an update leaves
    // the same way. replug() brings it back.
    void disconnect();
    // Unplugs once the host has received this many more datapoints (counted
    // from this call).
    void unplugAfterPoints(int points);
    // Plugs it in again (same serial, same knobs and faults) as a new device on
    // the bus; like a power-cycled instrument it waits for sweep settings.
    void replug();
    // After an acknowledged PerformFirmwareUpdate the instrument unplugs and
    // comes back after this many milliseconds (default 500; negative: never).
    void setRebootDelay(int ms);
    // ClearFlash takes this long: its Ack comes at the end, and FirmwarePackets
    // that arrive meanwhile are lost, as in a flash busy erasing. Default 0.
    void setEraseTime(int ms);
    // Every answer (Ack or Nack) leaves this long after its command. Default 0.
    void setAnswerDelay(int ms);
    // A synchronous bulk OUT write returns this long after it started, the
    // frame arriving at its end (the real stack at full speed: 4-8 ms per
    // command). Default 0.
    void setWriteLatency(int ms);
    // The next `count` commands of this type (-1: every one) are received and
    // recorded, but neither answered nor acted on, as by an instrument that
    // ignores a command.
    void ignoreCommands(Protocol::PacketType type, int count = -1);
    // false: PerformFirmwareUpdate is acknowledged but the instrument neither
    // reboots nor leaves the bus (a firmware that refuses the image quietly).
    void setRestartOnUpdate(bool restart);
    bool isPlugged() const;

    // ---- faults (each applies to the next `count` calls; -1: until cleared)
    void failDescriptor(int libusbError, int count = -1);
    void failOpen(int libusbError, int count = -1);
    // The product string descriptor cannot be read.
    void failProductString(int libusbError, int count = -1);
    // Claiming interface 0 fails (LIBUSB_ERROR_BUSY: another program has it).
    void failClaim(int libusbError, int count = -1);
    // Bulk OUT writes fail; LIBUSB_ERROR_TIMEOUT first blocks for the write's
    // timeout (capped at 1 s).
    void failWrites(int libusbError, int count = -1);
    // The next IN transfer(s) on the endpoint complete with this status
    // (LIBUSB_TRANSFER_ERROR, _STALL, _OVERFLOW, _TIMED_OUT ...) and no data.
    void failTransfers(unsigned char endpoint, libusb_transfer_status status, int count = 1);
    // libusb_submit_transfer on the endpoint returns this error.
    void failSubmits(unsigned char endpoint, int libusbError, int count = 1);
    void clearFaults();

    // ---- observations
    InstrumentConfig config() const;
    // Valid frames received on 0x01, in order.
    std::vector<Packet> packets() const;
    std::vector<Packet> packets(Protocol::PacketType type) const;
    void clearPackets();
    // Frames with a bad CRC or length (the stand-in skips their header byte).
    int badFrames() const;
    // Raw bytes of every successful bulk OUT write.
    std::vector<std::vector<uint8_t>> writes() const;
    // Waits until `count` packets of this type have arrived in total.
    bool waitForPackets(Protocol::PacketType type, size_t count = 1, int timeoutMs = 5000) const;
    // The settings of the sweep running now (false: none).
    bool currentSweep(Protocol::SweepSettings &out) const;
    // Datapoints whose last byte the host has received; completed sweeps.
    uint64_t pointsDelivered() const;
    uint64_t sweepsDelivered() const;
    // Log lines (written by the instrument, injected or flooded, not raw bytes)
    // whose line feed the host has received; waits until that count is reached.
    uint64_t logLinesDelivered() const;
    bool waitForLogLines(uint64_t lines, int timeoutMs = 5000) const;
    // Waits until pointsDelivered() reaches this.
    bool waitForPoints(uint64_t points, int timeoutMs = 5000) const;
    // Image assembled from the FirmwarePacket chunks since the last ClearFlash.
    std::vector<uint8_t> firmwareImage() const;
    int firmwareUpdates() const;
    // Handles open on it; whether a handle has claimed interface 0.
    int openHandles() const;
    bool claimed() const;

    // Internal: use plug().
    struct State;
    explicit Instrument(std::shared_ptr<State> s);
    const std::shared_ptr<State> &state() const { return d; }

private:
    std::shared_ptr<State> d;
};

} // namespace usbsim

#endif // USBSIM_H
