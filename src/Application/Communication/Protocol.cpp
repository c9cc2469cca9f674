/*
 * Turns PacketInfo values into framed bytes and back. EncodePacket lets the helper for the
 * packet's type write the payload behind a gap of four bytes, then fills in header, length and
 * type and appends a CRC. DecodeBuffer searches received bytes for such a frame, checks it and
 * hands the payload to the matching Decode helper. Each Encode and Decode pair must name the same
 * fields in the same order and with the same bit widths, since nothing on the wire describes them.
 * The Decode helpers are not told a length, so DecodeBuffer has to compare the frame with
 * payloadSize before it calls one.
 */
#include "Protocol.h"

#include <initializer_list>

using namespace Protocol;

namespace {

// The largest frame either end buffers; a length field above it cannot be a frame.
constexpr uint16_t MaxFrameLength = 1024;
// A payload may contain this byte as well, so finding it marks only a candidate; the length, the
// CRC and the payload size decide.
constexpr uint8_t Header = 0x5A;
// One header byte, two of length, one of type and four of CRC: a frame without payload is 8 bytes
// long.
constexpr uint16_t FrameOverhead = 8;

// The braces of an initializer list are evaluated from left to right, so the fields reach the
// buffer in the order written. The adds after a failed one still run; the result is what tells the
// caller to discard the buffer.
bool allOk(std::initializer_list<bool> results)
{
    for (bool r : results) {
        if (!r) {
            return false;
        }
    }
    return true;
}

// The size counts a last byte that is only partly filled with bits. -1 is kept apart from 0, which
// stands for a packet without payload.
int16_t finish(const Encoder &e, bool ok)
{
    return ok ? static_cast<int16_t>(e.getSize()) : -1;
}

// Eight floats, a 64-bit frequency and a 16-bit number make 32 + 8 + 2 = 42 bytes, the figure
// payloadSize has to give for this type. A field added here needs the same change in
// DecodeDatapoint and payloadSize.
int16_t EncodeDatapoint(Datapoint d, uint8_t *buf, uint16_t bufSize)
{
    Encoder e(buf, bufSize);
    bool ok = allOk({e.add(d.real_S11), e.add(d.imag_S11), e.add(d.real_S21), e.add(d.imag_S21), e.add(d.real_S12),
                     e.add(d.imag_S12), e.add(d.real_S22), e.add(d.imag_S22), e.add(d.frequency), e.add(d.pointNum)});
    return finish(e, ok);
}

Datapoint DecodeDatapoint(uint8_t *buf)
{
    Datapoint d;
    Decoder e(buf);
    e.get(d.real_S11);
    e.get(d.imag_S11);
    e.get(d.real_S21);
    e.get(d.imag_S21);
    e.get(d.real_S12);
    e.get(d.imag_S12);
    e.get(d.real_S22);
    e.get(d.imag_S22);
    e.get(d.frequency);
    e.get(d.pointNum);
    return d;
}

// The whole fields take 24 bytes and the two port flags share one more, 25 in all.
int16_t EncodeSweepSettings(SweepSettings d, uint8_t *buf, uint16_t bufSize)
{
    Encoder e(buf, bufSize);
    bool ok = allOk({e.add(d.f_start), e.add(d.f_stop), e.add(d.points), e.add(d.if_bandwidth),
                     e.add(d.cdbm_excitation), e.addBits(d.excitePort1, 1), e.addBits(d.excitePort2, 1)});
    return finish(e, ok);
}

SweepSettings DecodeSweepSettings(uint8_t *buf)
{
    SweepSettings d;
    Decoder e(buf);
    e.get(d.f_start);
    e.get(d.f_stop);
    e.get(d.points);
    e.get(d.if_bandwidth);
    e.get(d.cdbm_excitation);
    d.excitePort1 = e.getBits(1);
    d.excitePort2 = e.getBits(1);
    return d;
}

int16_t EncodeReferenceSettings(ReferenceSettings d, uint8_t *buf, uint16_t bufSize)
{
    Encoder e(buf, bufSize);
    bool ok = allOk({e.add(d.ExtRefOuputFreq), e.addBits(d.AutomaticSwitch, 1), e.addBits(d.UseExternalRef, 1)});
    return finish(e, ok);
}

ReferenceSettings DecodeReferenceSettings(uint8_t *buf)
{
    ReferenceSettings d;
    Decoder e(buf);
    e.get(d.ExtRefOuputFreq);
    d.AutomaticSwitch = e.getBits(1);
    d.UseExternalRef = e.getBits(1);
    return d;
}

int16_t EncodeGeneratorSettings(GeneratorSettings d, uint8_t *buf, uint16_t bufSize)
{
    Encoder e(buf, bufSize);
    bool ok = allOk({e.add(d.frequency), e.add(d.cdbm_level), e.add(d.activePort)});
    return finish(e, ok);
}

GeneratorSettings DecodeGeneratorSettings(uint8_t *buf)
{
    GeneratorSettings d;
    Decoder e(buf);
    e.get(d.frequency);
    e.get(d.cdbm_level);
    e.get(d.activePort);
    return d;
}

// The six flags share one byte. The temperature after them starts on a fresh byte, because
// Encoder::add skips the two bits left over.
int16_t EncodeDeviceInfo(DeviceInfo d, uint8_t *buf, uint16_t bufSize)
{
    Encoder e(buf, bufSize);
    bool ok = allOk({e.add(d.FW_major), e.add(d.FW_minor), e.add(d.HW_Revision), e.addBits(d.extRefAvailable, 1),
                     e.addBits(d.extRefInUse, 1), e.addBits(d.FPGA_configured, 1), e.addBits(d.source_locked, 1),
                     e.addBits(d.LO1_locked, 1), e.addBits(d.ADC_overload, 1), e.add(d.temperatures.source),
                     e.add(d.temperatures.LO1), e.add(d.temperatures.MCU)});
    return finish(e, ok);
}

DeviceInfo DecodeDeviceInfo(uint8_t *buf)
{
    DeviceInfo d;
    Decoder e(buf);
    e.get(d.FW_major);
    e.get(d.FW_minor);
    e.get(d.HW_Revision);
    d.extRefAvailable = e.getBits(1);
    d.extRefInUse = e.getBits(1);
    d.FPGA_configured = e.getBits(1);
    d.source_locked = e.getBits(1);
    d.LO1_locked = e.getBits(1);
    d.ADC_overload = e.getBits(1);
    e.get(d.temperatures.source);
    e.get(d.temperatures.LO1);
    e.get(d.temperatures.MCU);
    return d;
}

int16_t EncodeStatus(ManualStatus d, uint8_t *buf, uint16_t bufSize)
{
    Encoder e(buf, bufSize);
    bool ok = allOk({e.add(d.port1min), e.add(d.port1max), e.add(d.port2min), e.add(d.port2max), e.add(d.refmin),
                     e.add(d.refmax), e.add(d.port1real), e.add(d.port1imag), e.add(d.port2real), e.add(d.port2imag),
                     e.add(d.refreal), e.add(d.refimag), e.add(d.temp_source), e.add(d.temp_LO),
                     e.addBits(d.source_locked, 1), e.addBits(d.LO_locked, 1)});
    return finish(e, ok);
}

ManualStatus DecodeStatus(uint8_t *buf)
{
    ManualStatus d;
    Decoder e(buf);
    e.get(d.port1min);
    e.get(d.port1max);
    e.get(d.port2min);
    e.get(d.port2max);
    e.get(d.refmin);
    e.get(d.refmax);
    e.get(d.port1real);
    e.get(d.port1imag);
    e.get(d.port2real);
    e.get(d.port2imag);
    e.get(d.refreal);
    e.get(d.refimag);
    e.get(d.temp_source);
    e.get(d.temp_LO);
    d.source_locked = e.getBits(1);
    d.LO_locked = e.getBits(1);
    return d;
}

// Bits are packed only between whole fields: the first four entries use 6 bits, and the frequency
// after them starts at byte 1. The run from attenuator to LO1RFEN takes 7 + 5 = 12 bits, hence two
// bytes. In all this comes to 35 bytes, and moving a flag past a whole field changes the layout.
int16_t EncodeManualControl(ManualControl d, uint8_t *buf, uint16_t bufSize)
{
    Encoder e(buf, bufSize);
    bool ok = allOk({e.addBits(d.SourceHighCE, 1),
                     e.addBits(d.SourceHighRFEN, 1),
                     e.addBits(d.SourceHighPower, 2),
                     e.addBits(d.SourceHighLowpass, 2),
                     e.add(d.SourceHighFrequency),
                     e.addBits(d.SourceLowEN, 1),
                     e.addBits(d.SourceLowPower, 2),
                     e.add(d.SourceLowFrequency),
                     e.addBits(d.attenuator, 7),
                     e.addBits(d.SourceHighband, 1),
                     e.addBits(d.AmplifierEN, 1),
                     e.addBits(d.PortSwitch, 1),
                     e.addBits(d.LO1CE, 1),
                     e.addBits(d.LO1RFEN, 1),
                     e.add(d.LO1Frequency),
                     e.addBits(d.LO2EN, 1),
                     e.add(d.LO2Frequency),
                     e.addBits(d.Port1EN, 1),
                     e.addBits(d.Port2EN, 1),
                     e.addBits(d.RefEN, 1),
                     e.add(d.Samples),
                     e.addBits(d.WindowType, 2)});
    return finish(e, ok);
}

ManualControl DecodeManualControl(uint8_t *buf)
{
    ManualControl d;
    Decoder e(buf);
    d.SourceHighCE = e.getBits(1);
    d.SourceHighRFEN = e.getBits(1);
    d.SourceHighPower = e.getBits(2);
    d.SourceHighLowpass = e.getBits(2);
    e.get(d.SourceHighFrequency);
    d.SourceLowEN = e.getBits(1);
    d.SourceLowPower = e.getBits(2);
    e.get(d.SourceLowFrequency);
    d.attenuator = e.getBits(7);
    d.SourceHighband = e.getBits(1);
    d.AmplifierEN = e.getBits(1);
    d.PortSwitch = e.getBits(1);
    d.LO1CE = e.getBits(1);
    d.LO1RFEN = e.getBits(1);
    e.get(d.LO1Frequency);
    d.LO2EN = e.getBits(1);
    e.get(d.LO2Frequency);
    d.Port1EN = e.getBits(1);
    d.Port2EN = e.getBits(1);
    d.RefEN = e.getBits(1);
    e.get(d.Samples);
    d.WindowType = e.getBits(2);
    return d;
}

// Takes the packet by reference and copies the chunk in one block, without an Encoder. The size is
// known beforehand, so a buffer below 260 bytes is refused before anything is written.
int16_t EncodeFirmwarePacket(const FirmwarePacket &d, uint8_t *buf, uint16_t bufSize)
{
    constexpr uint16_t size = sizeof(d.address) + FirmwareChunkSize;
    if (bufSize < size) {
        return -1;
    }
    // Shifting puts the low byte first whatever the host's byte order: address 0x00012345 becomes
    // 45 23 01 00.
    for (unsigned i = 0; i < sizeof(d.address); i++) {
        buf[i] = static_cast<uint8_t>(d.address >> (8 * i));
    }
    memcpy(&buf[sizeof(d.address)], d.data, FirmwareChunkSize);
    return size;
}

// Reads 260 bytes without a check of its own; the caller must have made sure that they are there.
FirmwarePacket DecodeFirmwarePacket(uint8_t *buf)
{
    FirmwarePacket d;
    d.address = 0;
    for (unsigned i = 0; i < sizeof(d.address); i++) {
        d.address |= static_cast<uint32_t>(buf[i]) << (8 * i);
    }
    memcpy(d.data, &buf[sizeof(d.address)], FirmwareChunkSize);
    return d;
}

// Payload bytes of the types that carry one; 0 for every other type.
uint16_t payloadSize(uint8_t type)
{
    // PacketType has uint8_t as its fixed underlying type, so the cast is defined for a received
    // byte that matches none of the names; such a byte ends in the default.
    switch (static_cast<PacketType>(type)) {
    case PacketType::Datapoint:
        return 42;
    case PacketType::SweepSettings:
        return 25;
    case PacketType::Status:
        return 39;
    case PacketType::ManualControl:
        return 35;
    case PacketType::DeviceInfo:
        return 9;
    case PacketType::FirmwarePacket:
        return 260;
    case PacketType::Reference:
        return 5;
    case PacketType::Generator:
        return 11;
    default:
        return 0;
    }
}

// Low byte first: 0C 01 reads as 12 + 256 = 268, the length of a firmware frame.
uint16_t readU16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before the shift. Left as promoted ints, a top byte of 0x80 or more would
// be shifted into the sign bit.
uint32_t readU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Appends the low bits of value at the current bit position and carries the rest into the next
// byte. The value is not masked, so it must fit into the given number of bits or it would disturb
// its neighbours; the callers here pass bit-fields of that very width. Adding 4 bits 1011 at
// position 6 puts 11 into bits 6 and 7, then 10 into bits 0 and 1 of the next byte, and leaves
// position 2.
bool Encoder::addBits(uint8_t value, uint8_t bits)
{
    if (bits > 7 || usedSize >= bufSize) {
        return false;
    }
    // Checked before anything is written, so a value that would need a byte beyond the buffer
    // leaves no half behind.
    if (bitpos + bits > 8 && usedSize + 1 >= bufSize) {
        return false;
    }
    uint8_t old = bitpos;
    buf[usedSize] |= static_cast<uint8_t>(value << bitpos);
    bitpos += bits;
    if (bitpos > 8) {
        bitpos -= 8;
        usedSize++;
        // Assigns rather than ORs, since this byte is untouched until now; 8 - old is the number
        // of bits that went into the byte before.
        buf[usedSize] = static_cast<uint8_t>(value >> (8 - old));
    } else if (bitpos == 8) {
        bitpos = 0;
        usedSize++;
    }
    return true;
}

// Mirror of Encoder::addBits. For 4 bits at position 6 the first byte gives the lower two, and the
// next byte, shifted left by 2, gives the upper two; the mask drops whatever belongs to later
// fields. A width above 7 returns 0 and does not move the position.
uint8_t Decoder::getBits(uint8_t bits)
{
    if (bits > 7) {
        return 0;
    }
    uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);
    uint8_t old = bitpos;
    uint8_t result = (buf[usedSize] >> bitpos) & mask;
    bitpos += bits;
    if (bitpos > 8) {
        bitpos -= 8;
        usedSize++;
        result |= static_cast<uint8_t>(buf[usedSize] << (8 - old)) & mask;
    } else if (bitpos == 8) {
        bitpos = 0;
        usedSize++;
    }
    return result;
}

// The usual reflected CRC-32, computed bit by bit without a table. The inversions at entry and
// exit cancel between calls, so passing the result of one block as crc for the next gives the CRC
// of both together; start with 0.
uint32_t Protocol::CRC32(uint32_t crc, const void *data, uint32_t len)
{
    auto *p = static_cast<const uint8_t *>(data);
    crc = ~crc;
    while (len--) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// Returns the length of the frame, or 0 when it does not fit. A type without a payload case still
// gives a valid frame of 8 bytes. The encoders may clear all of the room they are given, so the
// header fields and the CRC are written after them.
uint16_t Protocol::EncodePacket(PacketInfo packet, uint8_t *dest, uint16_t destsize)
{
    if (destsize < FrameOverhead) {
        return 0;
    }
    uint8_t *payload = dest + 4;
    // Leaves out the four bytes in front and the four of the CRC, so a payload that fits always
    // has space for its CRC behind it.
    uint16_t room = destsize - FrameOverhead;
    int16_t size = 0;
    switch (packet.type) {
    case PacketType::Datapoint:
        size = EncodeDatapoint(packet.datapoint, payload, room);
        break;
    case PacketType::SweepSettings:
        size = EncodeSweepSettings(packet.settings, payload, room);
        break;
    case PacketType::Status:
        size = EncodeStatus(packet.status, payload, room);
        break;
    case PacketType::ManualControl:
        size = EncodeManualControl(packet.manual, payload, room);
        break;
    case PacketType::DeviceInfo:
        size = EncodeDeviceInfo(packet.info, payload, room);
        break;
    case PacketType::FirmwarePacket:
        size = EncodeFirmwarePacket(packet.firmware, payload, room);
        break;
    case PacketType::Reference:
        size = EncodeReferenceSettings(packet.reference, payload, room);
        break;
    case PacketType::Generator:
        size = EncodeGeneratorSettings(packet.generator, payload, room);
        break;
    default:
        size = 0;
        break;
    }
    if (size < 0 || size + FrameOverhead > destsize) {
        return 0;
    }
    uint16_t length = static_cast<uint16_t>(size + FrameOverhead);
    dest[0] = Header;
    dest[1] = static_cast<uint8_t>(length & 0xFF);
    dest[2] = static_cast<uint8_t>(length >> 8);
    dest[3] = static_cast<uint8_t>(packet.type);
    // Covers everything from the header byte to the end of the payload, so it must come after
    // length and type are in place.
    uint32_t crc = CRC32(0, dest, length - 4);
    for (int i = 0; i < 4; i++) {
        dest[length - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return length;
}

// Looks for one frame and returns how many bytes the caller may drop from the front of its buffer.
// With type None, a result of 0 means that more bytes are needed, while a larger one means that
// there was rubbish to drop. For 00 5A 08 00 07 and a matching CRC the result is 9: one byte
// skipped and eight of frame. Further frames behind it need further calls.
uint16_t Protocol::DecodeBuffer(uint8_t *buf, uint16_t len, PacketInfo *info)
{
    info->type = PacketType::None;
    if (len == 0) {
        return 0;
    }
    uint16_t skip = 0;
    while (skip < len && buf[skip] != Header) {
        skip++;
    }
    if (skip == len) {
        return len;
    }
    uint8_t *frame = buf + skip;
    uint16_t available = len - skip;
    if (available < 4) {
        // Keeps the header byte, as the rest of the frame may still arrive.
        return skip;
    }
    uint16_t length = readU16(frame + 1);
    if (length < FrameOverhead || length > MaxFrameLength) {
        // Drops just the false header, not the bytes it claimed, since a real frame may start
        // among them.
        return skip + 1;
    }
    if (available < length) {
        // Waits for the remainder. A length of up to MaxFrameLength is waited for, so the receive
        // buffer has to be able to hold that much.
        return skip;
    }
    if (readU32(frame + length - 4) != CRC32(0, frame, length - 4)) {
        return skip + 1;
    }
    uint8_t type = frame[3];
    // A frame longer than its type needs is accepted and the surplus ignored; a shorter one would
    // make the Decode helper read past the payload.
    if (length < FrameOverhead + payloadSize(type)) {
        return skip + 1;
    }
    uint8_t *payload = frame + 4;
    switch (static_cast<PacketType>(type)) {
    case PacketType::Datapoint:
        info->datapoint = DecodeDatapoint(payload);
        break;
    case PacketType::SweepSettings:
        info->settings = DecodeSweepSettings(payload);
        break;
    case PacketType::Status:
        info->status = DecodeStatus(payload);
        break;
    case PacketType::ManualControl:
        info->manual = DecodeManualControl(payload);
        break;
    case PacketType::DeviceInfo:
        info->info = DecodeDeviceInfo(payload);
        break;
    case PacketType::FirmwarePacket:
        info->firmware = DecodeFirmwarePacket(payload);
        break;
    case PacketType::Reference:
        info->reference = DecodeReferenceSettings(payload);
        break;
    case PacketType::Generator:
        info->generator = DecodeGeneratorSettings(payload);
        break;
    default:
        break;
    }
    // Set last, so that the type is None on each of the early returns. For a type without a case
    // above, the union is left as it was.
    info->type = static_cast<PacketType>(type);
    return skip + length;
}
