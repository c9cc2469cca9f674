// The stand-in's own frame coding and device models. Deliberately independent
// of the product's Protocol module, so that a fault there cannot hide itself.

#include "usbsim_internal.h"

#include "support/errormodel.h"

#include <cmath>

namespace usbsim {

namespace {

// Turns protocol records into wire frames and received payloads back into records, and computes
// what an instrument would measure. An encoder packs its record little-endian into a caller's or
// scratch buffer through Writer, then encodeFrameInto adds header, length, type and CRC; the
// decode overloads run the same packing backwards through Reader. On the model side, a Dut gives
// S-parameters at a frequency, an ErrorModel gives the error terms there, and applyErrorModel
// combines the two. Nothing here keeps state between calls except the constant CRC table.
const double Pi = 3.14159265358979323846;

// Remainder of each byte value for the reflected CRC-32, which works from the least significant
// bit and so shifts right. Example: 128 shifts down to 1 in seven steps, and the eighth step makes
// t[128] = 0xEDB88320.
struct CrcTable
{
    uint32_t t[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
    }
};

// Appends values at a moving position, low byte first whatever the host's byte order: u16(0x1234)
// writes 34 12. It has no bounds check, so the caller must provide a buffer large enough for the
// whole record.
class Writer
{
public:
    explicit Writer(uint8_t *p) : p(p) {}
    void u8(uint8_t v) { p[n++] = v; }
    void u16(uint16_t v)
    {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(uint64_t v)
    {
        u32(v & 0xFFFFFFFFu);
        u32(v >> 32);
    }
    void f32(float v)
    {
        uint32_t bits;
        static_assert(sizeof(bits) == sizeof(v), "IEEE single");
        // Copying the bits avoids the undefined behaviour of reading a float through an integer
        // pointer.
        memcpy(&bits, &v, 4);
        u32(bits);
    }
    size_t size() const { return n; }

private:
    uint8_t *p;
    size_t n = 0;
};

// Counterpart of Writer. It does not know the buffer's length, so callers check the payload size
// before the first read.
class Reader
{
public:
    explicit Reader(const uint8_t *p) : p(p) {}
    uint8_t u8() { return p[n++]; }
    uint16_t u16()
    {
        // The low byte is read in a statement of its own: the operands of | have no fixed
        // evaluation order, so two reads in one expression could swap the bytes.
        uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint32_t u32()
    {
        uint32_t lo = u16();
        // The cast comes before the shift because a uint16_t promotes to int, where a value of
        // 0x8000 or more shifted by 16 would not fit.
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    uint64_t u64()
    {
        uint64_t lo = u32();
        return lo | (static_cast<uint64_t>(u32()) << 32);
    }

private:
    const uint8_t *p;
    size_t n = 0;
};

// A pure delay turns the phase backwards in proportion to frequency and leaves the magnitude
// alone. Example: 0.5 with 1 ns at 250 MHz is a quarter turn, giving -0.5j.
std::complex<double> delayed(double mag, double f, double seconds)
{
    return std::polar(mag, -2 * Pi * f * seconds);
}

} // namespace

// Starting from all ones makes leading zero bytes count; the final inversion gives 0 for empty
// input. The table is built once, on the first call, and C++ makes that initialisation
// thread-safe.
uint32_t crc32(const uint8_t *data, size_t len)
{
    static const CrcTable table;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; i++) {
        c = table.t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

namespace detail {

// Needs len + 8 writable bytes at dest: header, two length bytes and type before the payload, four
// CRC bytes after it. The length field counts the whole frame, so an empty payload gives 8; being
// 16 bits wide, it can describe payloads of at most 65527 bytes.
size_t encodeFrameInto(uint8_t *dest, Protocol::PacketType type, const uint8_t *payload, size_t len)
{
    Writer w(dest);
    w.u8(0x5A);
    w.u16(static_cast<uint16_t>(len + 8));
    w.u8(static_cast<uint8_t>(type));
    // With no payload the pointer may be null, which memcpy must not be given even for zero bytes.
    if (len) {
        memcpy(dest + 4, payload, len);
    }
    Writer crc(dest + 4 + len);
    // The CRC covers everything before it, header byte included, so it must be computed last.
    crc.u32(crc32(dest, 4 + len));
    return len + 8;
}

// Writes 42 bytes. The order is S11, S21, S12, S22, unlike the row-major S arrays of the models,
// where S12 comes second.
size_t encodeDatapointPayload(uint8_t *dest, const Protocol::Datapoint &d)
{
    Writer w(dest);
    w.f32(d.real_S11);
    w.f32(d.imag_S11);
    w.f32(d.real_S21);
    w.f32(d.imag_S21);
    w.f32(d.real_S12);
    w.f32(d.imag_S12);
    w.f32(d.real_S22);
    w.f32(d.imag_S22);
    w.u64(d.frequency);
    w.u16(d.pointNum);
    return w.size();
}

size_t encodeDeviceInfoPayload(uint8_t *dest, const Protocol::DeviceInfo &i)
{
    Writer w(dest);
    w.u16(i.FW_major);
    w.u16(i.FW_minor);
    w.u8(static_cast<uint8_t>(i.HW_Revision));
    // Each flag must be 0 or 1, or it would spill into its neighbours' bits. Example: only
    // extRefAvailable and FPGA_configured set gives 1 | 4 = 5.
    w.u8(static_cast<uint8_t>(i.extRefAvailable | i.extRefInUse << 1 | i.FPGA_configured << 2 | i.source_locked << 3 |
                              i.LO1_locked << 4 | i.ADC_overload << 5));
    w.u8(i.temperatures.source);
    w.u8(i.temperatures.LO1);
    w.u8(i.temperatures.MCU);
    return w.size();
}

// Writes 39 bytes: six 16-bit values, six floats and three single bytes.
size_t encodeStatusPayload(uint8_t *dest, const Protocol::ManualStatus &s)
{
    Writer w(dest);
    w.i16(s.port1min);
    w.i16(s.port1max);
    w.i16(s.port2min);
    w.i16(s.port2max);
    w.i16(s.refmin);
    w.i16(s.refmax);
    w.f32(s.port1real);
    w.f32(s.port1imag);
    w.f32(s.port2real);
    w.f32(s.port2imag);
    w.f32(s.refreal);
    w.f32(s.refimag);
    w.u8(s.temp_source);
    w.u8(s.temp_LO);
    w.u8(static_cast<uint8_t>(s.source_locked | s.LO_locked << 1));
    return w.size();
}

} // namespace detail

std::vector<uint8_t> encodeFrame(Protocol::PacketType type, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> frame(payload.size() + 8);
    detail::encodeFrameInto(frame.data(), type, payload.data(), payload.size());
    return frame;
}

std::vector<uint8_t> encodeDatapoint(const Protocol::Datapoint &d)
{
    // The scratch buffer must hold the largest record written to it; a datapoint takes 42 bytes
    // and leaves as a 50-byte frame.
    uint8_t p[64];
    size_t n = detail::encodeDatapointPayload(p, d);
    return encodeFrame(Protocol::PacketType::Datapoint, std::vector<uint8_t>(p, p + n));
}

std::vector<uint8_t> encodeDeviceInfo(const Protocol::DeviceInfo &i)
{
    uint8_t p[64];
    size_t n = detail::encodeDeviceInfoPayload(p, i);
    return encodeFrame(Protocol::PacketType::DeviceInfo, std::vector<uint8_t>(p, p + n));
}

std::vector<uint8_t> encodeStatus(const Protocol::ManualStatus &s)
{
    uint8_t p[64];
    size_t n = detail::encodeStatusPayload(p, s);
    return encodeFrame(Protocol::PacketType::Status, std::vector<uint8_t>(p, p + n));
}

// The overloads are chosen by the type of out and do not look at p.type, so the caller must match
// the two. On false, out is left untouched.
bool decode(const Packet &p, Protocol::SweepSettings &out)
{
    // 8 + 8 + 2 + 4 + 2 + 1 = 25 bytes are read below; extra bytes at the end are ignored.
    if (p.payload.size() < 25) {
        return false;
    }
    Reader r(p.payload.data());
    out = {};
    out.f_start = r.u64();
    out.f_stop = r.u64();
    out.points = r.u16();
    out.if_bandwidth = r.u32();
    out.cdbm_excitation = r.i16();
    uint8_t bits = r.u8();
    out.excitePort1 = bits & 1;
    out.excitePort2 = (bits >> 1) & 1;
    return true;
}

bool decode(const Packet &p, Protocol::ReferenceSettings &out)
{
    if (p.payload.size() < 5) {
        return false;
    }
    Reader r(p.payload.data());
    out = {};
    out.ExtRefOuputFreq = r.u32();
    uint8_t bits = r.u8();
    out.AutomaticSwitch = bits & 1;
    out.UseExternalRef = (bits >> 1) & 1;
    return true;
}

bool decode(const Packet &p, Protocol::GeneratorSettings &out)
{
    if (p.payload.size() < 11) {
        return false;
    }
    Reader r(p.payload.data());
    out = {};
    out.frequency = r.u64();
    out.cdbm_level = r.i16();
    out.activePort = r.u8();
    return true;
}

bool decode(const Packet &p, Protocol::FirmwarePacket &out)
{
    if (p.payload.size() < 4 + Protocol::FirmwareChunkSize) {
        return false;
    }
    Reader r(p.payload.data());
    out.address = r.u32();
    memcpy(out.data, p.payload.data() + 4, Protocol::FirmwareChunkSize);
    return true;
}

// Translates terms named by role into terms named by port. When port 2 is excited, port 1 is the
// load, so the reverse loadMatch goes to r_e11 and the reverse sourceMatch to r_e22.
void applyErrorModel(const ErrorTerms &e, const std::complex<double> S[4], std::complex<double> m[4])
{
    const ErrorTerms::Direction &f = e.port1;
    const ErrorTerms::Direction &r = e.port2;
    errormodel::ErrorTerms t;
    t.e00 = f.directivity;
    t.e11 = f.sourceMatch;
    t.e10e01 = f.reflectionTracking;
    t.e10e32 = f.transmissionTracking;
    t.e22 = f.loadMatch;
    t.e30 = f.isolation;
    t.e33 = r.directivity;
    t.r_e11 = r.loadMatch;
    t.e23e32 = r.reflectionTracking;
    t.e23e01 = r.transmissionTracking;
    t.r_e22 = r.sourceMatch;
    t.e03 = r.isolation;
    errormodel::measure(t, S, m);
}

namespace duts {

Dut attenuator()
{
    return [](double f, std::complex<double> S[4]) {
        S[0] = S[3] = 0.02;
        S[1] = S[2] = delayed(0.5, f, 1e-9);
    };
}

Dut open()
{
    return [](double, std::complex<double> S[4]) {
        S[0] = S[3] = 1.0;
        S[1] = S[2] = 0.0;
    };
}

Dut shortCircuit()
{
    return [](double, std::complex<double> S[4]) {
        S[0] = S[3] = -1.0;
        S[1] = S[2] = 0.0;
    };
}

Dut load()
{
    return [](double, std::complex<double> S[4]) { S[0] = S[1] = S[2] = S[3] = 0.0; };
}

Dut through()
{
    return [](double, std::complex<double> S[4]) {
        S[0] = S[3] = 0.0;
        S[1] = S[2] = 1.0;
    };
}

// f0 and q are captured by value, so the returned function stays valid after this call.
Dut bandpass(double f0, double q)
{
    return [f0, q](double f, std::complex<double> S[4]) {
        // f0 / f below would divide by zero at 0. Total reflection without transmission still
        // keeps the network lossless.
        if (f <= 0) {
            S[0] = S[3] = -1.0;
            S[1] = S[2] = 0.0;
            return;
        }
        // Lossless resonator: |S11|^2 + |S21|^2 = 1.
        const std::complex<double> jx(0, q * (f / f0 - f0 / f));
        // At f0, jx is 0 and everything passes. At twice f0 with q = 10, jx is 15j, so |S21| is
        // 1/sqrt(226), about 0.067.
        S[1] = S[2] = 1.0 / (1.0 + jx);
        S[0] = S[3] = jx / (1.0 + jx);
    };
}

} // namespace duts

// All twelve terms differ in both magnitude and delay, so exchanging two terms or the two
// directions changes the result.
ErrorModel typicalErrorModel()
{
    return [](double f) {
        ErrorTerms e;
        e.port1.directivity = delayed(0.05, f, 0.3e-9);
        e.port1.sourceMatch = delayed(0.10, f, 0.5e-9);
        e.port1.reflectionTracking = delayed(0.90, f, 1.0e-9);
        e.port1.isolation = delayed(1e-4, f, 0.1e-9);
        e.port1.loadMatch = delayed(0.08, f, 0.7e-9);
        e.port1.transmissionTracking = delayed(0.85, f, 2.0e-9);
        e.port2.directivity = delayed(0.04, f, 0.35e-9);
        e.port2.sourceMatch = delayed(0.12, f, 0.45e-9);
        e.port2.reflectionTracking = delayed(0.88, f, 1.1e-9);
        e.port2.isolation = delayed(2e-4, f, 0.15e-9);
        e.port2.loadMatch = delayed(0.07, f, 0.6e-9);
        e.port2.transmissionTracking = delayed(0.83, f, 2.1e-9);
        return e;
    };
}

} // namespace usbsim
