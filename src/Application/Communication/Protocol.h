/*
 * Declares the packet types, the structs for their payloads and the two classes that pack and
 * unpack fields. EncodePacket and DecodeBuffer work on a PacketInfo, whose type tells which
 * payload struct is in use. The structs only hold values in memory: the layout on the wire comes
 * from the order of the Encoder and Decoder calls, so compiler padding plays no part in it.
 */
#ifndef PROTOCOL_H
#define PROTOCOL_H

#include <cstdint>
#include <cstring>
#include <type_traits>

// The instrument's wire protocol. The firmware builds the same module, so it
// carries both directions of every payload, also those the desktop never uses.

namespace Protocol {

// The numbers are sent as the type byte of a frame, so existing ones must not change.
enum class PacketType : uint8_t {
    None = 0,
    Datapoint = 1,
    SweepSettings = 2,
    Status = 3,
    ManualControl = 4,
    DeviceInfo = 5,
    FirmwarePacket = 6,
    Ack = 7,
    ClearFlash = 8,
    PerformFirmwareUpdate = 9,
    Nack = 10,
    Reference = 11,
    Generator = 12,
};

using Datapoint = struct _datapoint
{
    float real_S11, imag_S11;
    float real_S21, imag_S21;
    float real_S12, imag_S12;
    float real_S22, imag_S22;
    uint64_t frequency;
    uint16_t pointNum;
};

using SweepSettings = struct _sweepSettings
{
    uint64_t f_start;
    uint64_t f_stop;
    uint16_t points;
    uint32_t if_bandwidth;
    int16_t cdbm_excitation;
    // The width in the struct has to agree with the one given to addBits and getBits.
    uint8_t excitePort1 : 1;
    uint8_t excitePort2 : 1;
};

using ReferenceSettings = struct _referenceSettings
{
    uint32_t ExtRefOuputFreq;
    uint8_t AutomaticSwitch : 1;
    uint8_t UseExternalRef : 1;
};

using GeneratorSettings = struct _generatorSettings
{
    uint64_t frequency;
    int16_t cdbm_level;
    uint8_t activePort;
};

using DeviceInfo = struct _deviceInfo
{
    uint16_t FW_major;
    uint16_t FW_minor;
    char HW_Revision;
    uint8_t extRefAvailable : 1;
    uint8_t extRefInUse : 1;
    uint8_t FPGA_configured : 1;
    uint8_t source_locked : 1;
    uint8_t LO1_locked : 1;
    uint8_t ADC_overload : 1;
    struct
    {
        uint8_t source;
        uint8_t LO1;
        uint8_t MCU;
    } temperatures;
};

using ManualStatus = struct _manualstatus
{
    int16_t port1min, port1max;
    int16_t port2min, port2max;
    int16_t refmin, refmax;
    float port1real, port1imag;
    float port2real, port2imag;
    float refreal, refimag;
    uint8_t temp_source;
    uint8_t temp_LO;
    uint8_t source_locked : 1;
    uint8_t LO_locked : 1;
};

using ManualControl = struct _manualControl
{
    // Highband source
    uint8_t SourceHighCE : 1;
    uint8_t SourceHighRFEN : 1;
    uint8_t SourceHighPower : 2;
    uint8_t SourceHighLowpass : 2;
    uint64_t SourceHighFrequency;
    // Lowband source
    uint8_t SourceLowEN : 1;
    uint8_t SourceLowPower : 2;
    uint32_t SourceLowFrequency;
    // Source signal path
    uint8_t attenuator : 7;
    uint8_t SourceHighband : 1;
    uint8_t AmplifierEN : 1;
    uint8_t PortSwitch : 1;
    // LO1
    uint8_t LO1CE : 1;
    uint8_t LO1RFEN : 1;
    uint64_t LO1Frequency;
    // LO2
    uint8_t LO2EN : 1;
    uint32_t LO2Frequency;
    // Acquisition
    uint8_t Port1EN : 1;
    uint8_t Port2EN : 1;
    uint8_t RefEN : 1;
    uint32_t Samples;
    uint8_t WindowType : 2;
};

// Fixes the payload of a firmware packet at 4 + 256 bytes; a shorter last chunk has to be filled
// up by whoever builds the packet.
static constexpr uint16_t FirmwareChunkSize = 256;

using FirmwarePacket = struct _firmwarePacket
{
    uint32_t address;
    uint8_t data[FirmwareChunkSize];
};

using PacketInfo = struct _packetinfo
{
    // Says which union member is valid; set both together and read no other member. Types without
    // a payload use none of them.
    PacketType type;
    union {
        Datapoint datapoint;
        SweepSettings settings;
        ReferenceSettings reference;
        GeneratorSettings generator;
        DeviceInfo info;
        ManualControl manual;
        ManualStatus status;
        FirmwarePacket firmware;
    };
};

uint32_t CRC32(uint32_t crc, const void *data, uint32_t len);
uint16_t DecodeBuffer(uint8_t *buf, uint16_t len, PacketInfo *info);
uint16_t EncodePacket(PacketInfo packet, uint8_t *dest, uint16_t destsize);

} // namespace Protocol

// Packs fields least significant bit first; whole fields little-endian.
class Encoder
{
public:
    // The memory stays with the caller and must outlive the encoder. Clearing it is needed because
    // addBits ORs into the first byte of a run of bits.
    Encoder(uint8_t *buf, uint16_t size) : buf(buf), bufSize(size), usedSize(0), bitpos(0) { memset(buf, 0, size); }

    template <typename T> bool add(T data)
    {
        static_assert(std::is_arithmetic<T>::value, "whole fields are numbers");
        // A whole field starts on a byte boundary: after 6 bits in byte 0 it goes to byte 1, and
        // the two bits between stay 0. Decoder::get makes the same step.
        if (bitpos != 0) {
            usedSize++;
            bitpos = 0;
        }
        // The first test keeps a negative difference from turning into a huge size_t in the
        // second.
        if (usedSize > bufSize || static_cast<size_t>(bufSize - usedSize) < sizeof(T)) {
            return false;
        }
        uint8_t bytes[sizeof(T)];
        memcpy(bytes, &data, sizeof(T));
        // The host is little-endian like the wire; a big-endian host would reverse here.
        memcpy(&buf[usedSize], bytes, sizeof(T));
        usedSize += sizeof(T);
        return true;
    }

    bool addBits(uint8_t value, uint8_t bits);
    // A byte begun by addBits counts as used: 24 whole bytes and 2 bits give 25.
    uint16_t getSize() const { return bitpos == 0 ? usedSize : usedSize + 1; }

private:
    uint8_t *buf;
    uint16_t bufSize;
    // Index of the byte written next, or of the one being filled while bitpos is not 0.
    uint16_t usedSize;
    uint8_t bitpos;
};

// Unpacks what Encoder packed. It checks no bounds: the frame layer hands it
// only payloads that are complete.
class Decoder
{
public:
    explicit Decoder(uint8_t *buf) : buf(buf), usedSize(0), bitpos(0) {}

    // The caller's variable decides how many bytes are read, so its type must be the one that was
    // passed to Encoder::add.
    template <typename T> void get(T &t)
    {
        static_assert(std::is_arithmetic<T>::value, "whole fields are numbers");
        if (bitpos != 0) {
            usedSize++;
            bitpos = 0;
        }
        // Copies bytewise because a field may lie at an address that is not aligned for its type.
        memcpy(&t, &buf[usedSize], sizeof(T));
        usedSize += sizeof(T);
    }

    uint8_t getBits(uint8_t bits);

private:
    uint8_t *buf;
    uint16_t usedSize;
    // Next free bit of the current byte, 0 to 7 between calls.
    uint8_t bitpos;
};

#endif // PROTOCOL_H
