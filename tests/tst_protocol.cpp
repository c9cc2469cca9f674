/*
 * Checks packet framing in both directions: encoded frames against fixed bytes, lengths and bit
 * positions, and decoding against whole, split, corrupt and hand-framed input. A frame is 0x5A, a
 * 16-bit little-endian length of the whole frame, a type byte, the payload and a little-endian
 * CRC32 over everything before it, so one without payload takes 8 bytes. packet() and frameOf()
 * build the input and decode() makes a single DecodeBuffer call on it. That call reports how many
 * bytes are done with, and the caller erases them before the next call, as the sequence tests do
 * by hand.
 */
#include "Protocol.h"

#include <QtTest>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Protocol;

namespace {

using Bytes = std::vector<uint8_t>;

// A refused packet encodes to 0 bytes and so comes back as an empty vector. The buffer leaves
// ample room for the longest frame tested here, 268 bytes.
Bytes frameOf(PacketInfo p)
{
    uint8_t buf[1024];
    uint16_t n = EncodePacket(p, buf, sizeof(buf));
    return Bytes(buf, buf + n);
}

PacketInfo packet(PacketType t)
{
    PacketInfo p;
    // Zeroes the whole union, so that fields a test does not set have a known value whichever
    // payload the type selects.
    memset(&p, 0, sizeof(p));
    p.type = t;
    return p;
}

// A frame with an arbitrary type byte and payload, framed by hand.
Bytes rawFrame(uint8_t type, const Bytes &payload)
{
    Bytes f = {0x5A, 0, 0, type};
    for (uint8_t b : payload) {
        f.push_back(b);
    }
    // The length counts the four CRC bytes still to come: with no payload it is 4 + 4 = 8. It has
    // to be in place before the CRC is taken, since the CRC covers it.
    uint16_t len = static_cast<uint16_t>(f.size() + 4);
    f[1] = len & 0xFF;
    f[2] = len >> 8;
    uint32_t crc = CRC32(0, f.data(), static_cast<uint32_t>(f.size()));
    for (int i = 0; i < 4; i++) {
        // Low byte first, the order in which the encoder's frames carry the CRC.
        f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    return f;
}

struct Decoded
{
    uint16_t consumed;
    PacketInfo info;
};

// Makes one decoding step and leaves the buffer as it is; the caller erases the consumed bytes.
Decoded decode(Bytes &b)
{
    Decoded d;
    // A fill that is neither zero nor a value the tests send, so that a field the decoder did not
    // write stands out.
    memset(&d.info, 0xEE, sizeof(d.info));
    d.consumed = DecodeBuffer(b.data(), static_cast<uint16_t>(b.size()), &d.info);
    return d;
}

// Turns a field into "name=value" text, so that a failed list comparison shows which field
// differs. The value is taken by copy because a bit-field cannot bind to a non-const reference.
template <typename T> QString field(const char *name, T value)
{
    if constexpr (std::is_floating_point_v<T>) {
        // The C library's hexadecimal floats are exact: -0 and denormals compare by their bits.
        char text[64];
        // 1.5 becomes 0x1.8p+0. A decimal text with few digits could make two different floats
        // look equal.
        std::snprintf(text, sizeof(text), "%a", double(value));
        return QString("%1=%2").arg(name, text);
    } else {
        return QString("%1=%2").arg(name).arg(value);
    }
}

// The name is also the member path, so a nested field such as temperatures.MCU keeps its full path
// in the text.
#define FIELD(record, name) field(#name, record.name)

// Every field of the payload named by the type, so that a field that does
// not survive a round trip shows by name.
QStringList payloadFields(const PacketInfo &p)
{
    // The type decides which union member may be read. A new payload type needs a case here:
    // without one its round trip compares two empty lists and passes whatever was decoded.
    switch (p.type) {
    case PacketType::Datapoint: {
        const Datapoint &d = p.datapoint;
        return QStringList() << FIELD(d, real_S11) << FIELD(d, imag_S11) << FIELD(d, real_S21) << FIELD(d, imag_S21)
                             << FIELD(d, real_S12) << FIELD(d, imag_S12) << FIELD(d, real_S22) << FIELD(d, imag_S22)
                             << FIELD(d, frequency) << FIELD(d, pointNum);
    }
    case PacketType::SweepSettings: {
        const SweepSettings &s = p.settings;
        return QStringList() << FIELD(s, f_start) << FIELD(s, f_stop) << FIELD(s, points) << FIELD(s, if_bandwidth)
                             << FIELD(s, cdbm_excitation) << FIELD(s, excitePort1) << FIELD(s, excitePort2);
    }
    case PacketType::Reference: {
        const ReferenceSettings &r = p.reference;
        return QStringList() << FIELD(r, ExtRefOuputFreq) << FIELD(r, AutomaticSwitch) << FIELD(r, UseExternalRef);
    }
    case PacketType::Generator: {
        const GeneratorSettings &g = p.generator;
        return QStringList() << FIELD(g, frequency) << FIELD(g, cdbm_level) << FIELD(g, activePort);
    }
    case PacketType::DeviceInfo: {
        const DeviceInfo &i = p.info;
        return QStringList() << FIELD(i, FW_major) << FIELD(i, FW_minor) << FIELD(i, HW_Revision)
                             << FIELD(i, extRefAvailable) << FIELD(i, extRefInUse) << FIELD(i, FPGA_configured)
                             << FIELD(i, source_locked) << FIELD(i, LO1_locked) << FIELD(i, ADC_overload)
                             << FIELD(i, temperatures.source) << FIELD(i, temperatures.LO1)
                             << FIELD(i, temperatures.MCU);
    }
    case PacketType::Status: {
        const ManualStatus &s = p.status;
        return QStringList() << FIELD(s, port1min) << FIELD(s, port1max) << FIELD(s, port2min) << FIELD(s, port2max)
                             << FIELD(s, refmin) << FIELD(s, refmax) << FIELD(s, port1real) << FIELD(s, port1imag)
                             << FIELD(s, port2real) << FIELD(s, port2imag) << FIELD(s, refreal) << FIELD(s, refimag)
                             << FIELD(s, temp_source) << FIELD(s, temp_LO) << FIELD(s, source_locked)
                             << FIELD(s, LO_locked);
    }
    case PacketType::ManualControl: {
        const ManualControl &m = p.manual;
        return QStringList() << FIELD(m, SourceHighCE) << FIELD(m, SourceHighRFEN) << FIELD(m, SourceHighPower)
                             << FIELD(m, SourceHighLowpass) << FIELD(m, SourceHighFrequency) << FIELD(m, SourceLowEN)
                             << FIELD(m, SourceLowPower) << FIELD(m, SourceLowFrequency) << FIELD(m, attenuator)
                             << FIELD(m, SourceHighband) << FIELD(m, AmplifierEN) << FIELD(m, PortSwitch)
                             << FIELD(m, LO1CE) << FIELD(m, LO1RFEN) << FIELD(m, LO1Frequency) << FIELD(m, LO2EN)
                             << FIELD(m, LO2Frequency) << FIELD(m, Port1EN) << FIELD(m, Port2EN) << FIELD(m, RefEN)
                             << FIELD(m, Samples) << FIELD(m, WindowType);
    }
    case PacketType::FirmwarePacket: {
        const FirmwarePacket &fw = p.firmware;
        // The explicit size keeps zero bytes inside the chunk, where a C string would end at the
        // first one.
        const QByteArray data(reinterpret_cast<const char *>(fw.data), FirmwareChunkSize);
        return QStringList() << FIELD(fw, address) << QString::fromLatin1("data=" + data.toHex());
    }
    default:
        return {};
    }
}

#undef FIELD

} // namespace

// QtTest keeps table columns in QVariants, which need these declarations. They must stand outside
// any namespace, hence after the unnamed one is closed.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(PacketType)
Q_DECLARE_METATYPE(PacketInfo)

class TestProtocol : public QObject
{
    Q_OBJECT
private slots:
    void crc32KnownValue();
    void crc32Continues();
    // QtTest calls a slot ending in _data first and then runs its namesake once for each row, so
    // the two names must stay in step.
    void emptyFrames_data();
    void emptyFrames();
    void frameLengths_data();
    void frameLengths();
    void encodeRefusesSmallDestination();
    void firmwareChunkRoom();
    void payloadEncoderFailureIsNoFrame();
    void bitLayouts();
    void encoderEdges();
    void roundTrips_data();
    void roundTrips();
    void decodeSequences();
    void garbageAndResync();
    void impossibleLengthsSkipHeader_data();
    void impossibleLengthsSkipHeader();
    void unknownTypeLeavesUnion();
    void shortPayloadFrameRejected();
    void longerFrameDecodesFromFront();
};

void TestProtocol::crc32KnownValue()
{
    const char *digits = "123456789";
    // The well-known check value of the common reflected CRC-32; another polynomial, bit order or
    // final inversion would give a different number.
    QCOMPARE(CRC32(0, digits, 9), 0xCBF43926u);
    // With no bytes to add, the starting value comes back unchanged.
    QCOMPARE(CRC32(0, digits, 0), 0u);
}

void TestProtocol::crc32Continues()
{
    const char *text = "The quick brown fox jumps over the lazy dog";
    uint32_t whole = CRC32(0, text, 43);
    // The result of one call is the starting value of the next. The text is split inside a word,
    // 17 + 26 = 43 characters, and must give the same CRC as in one piece.
    QCOMPARE(CRC32(CRC32(0, text, 17), text + 17, 26), whole);
    QCOMPARE(whole, 0x414FA339u);
}

void TestProtocol::emptyFrames_data()
{
    // The frames are written out in full, CRC included, so the encoder is held to fixed bytes and
    // not merely to agreement with the decoder.
    QTest::addColumn<PacketType>("type");
    QTest::addColumn<Bytes>("expected");
    QTest::newRow("Ack") << PacketType::Ack << Bytes{0x5A, 0x08, 0x00, 0x07, 0xC1, 0xF4, 0x83, 0x15};
    QTest::newRow("ClearFlash") << PacketType::ClearFlash << Bytes{0x5A, 0x08, 0x00, 0x08, 0x50, 0xE9, 0x3C, 0x85};
    QTest::newRow("PerformFirmwareUpdate")
        << PacketType::PerformFirmwareUpdate << Bytes{0x5A, 0x08, 0x00, 0x09, 0xC6, 0xD9, 0x3B, 0xF2};
    QTest::newRow("Nack") << PacketType::Nack << Bytes{0x5A, 0x08, 0x00, 0x0A, 0x7C, 0x88, 0x32, 0x6B};
}

void TestProtocol::emptyFrames()
{
    QFETCH(PacketType, type);
    QFETCH(Bytes, expected);
    PacketInfo p;
    memset(&p, 0xA5, sizeof(p)); // whatever the union holds
    p.type = type;
    QCOMPARE(frameOf(p), expected);
}

void TestProtocol::frameLengths_data()
{
    // Each length is the payload plus 8 bytes of framing. A Datapoint has eight 4-byte floats, an
    // 8-byte frequency and a 2-byte point number: 42 + 8 = 50.
    QTest::addColumn<PacketType>("type");
    QTest::addColumn<int>("length");
    QTest::newRow("Datapoint") << PacketType::Datapoint << 50;
    QTest::newRow("SweepSettings") << PacketType::SweepSettings << 33;
    QTest::newRow("Status") << PacketType::Status << 47;
    QTest::newRow("ManualControl") << PacketType::ManualControl << 43;
    QTest::newRow("DeviceInfo") << PacketType::DeviceInfo << 17;
    QTest::newRow("FirmwarePacket") << PacketType::FirmwarePacket << 268;
    QTest::newRow("Reference") << PacketType::Reference << 13;
    QTest::newRow("Generator") << PacketType::Generator << 19;
    // A type without a payload encoder, even a number with no name used here, still gives a bare
    // frame of 8 bytes.
    QTest::newRow("None") << PacketType::None << 8;
    QTest::newRow("type 13") << static_cast<PacketType>(13) << 8;
}

void TestProtocol::frameLengths()
{
    QFETCH(PacketType, type);
    QFETCH(int, length);
    Bytes f = frameOf(packet(type));
    // Comes first because a failed QCOMPARE leaves the function: an empty frame is never indexed
    // below.
    QCOMPARE(int(f.size()), length);
    QCOMPARE(f[0], uint8_t(0x5A));
    // Only the firmware row needs the high byte: 268 is 0x0C, 0x01 in the frame, read back as 12 +
    // 256.
    QCOMPARE(int(f[1] | f[2] << 8), length);
    QCOMPARE(f[3], uint8_t(type));
}

void TestProtocol::encodeRefusesSmallDestination()
{
    // Nothing may be written into a destination too small for any frame.
    for (uint16_t room = 0; room < 8; room++) {
        // Larger than any room offered, so a write past the given limit lands in the pattern and
        // is noticed without leaving the array.
        uint8_t buf[16];
        memset(buf, 0xCC, sizeof(buf));
        QCOMPARE(EncodePacket(packet(PacketType::Datapoint), buf, room), uint16_t(0));
        QCOMPARE(EncodePacket(packet(PacketType::Ack), buf, room), uint16_t(0));
        for (uint8_t b : buf) {
            QCOMPARE(b, uint8_t(0xCC));
        }
    }
    uint8_t buf[8];
    // Exactly 8 bytes is enough: the limit is inclusive.
    QCOMPARE(EncodePacket(packet(PacketType::Ack), buf, 8), uint16_t(8));
}

void TestProtocol::firmwareChunkRoom()
{
    // The longest frame: 4 address bytes and 256 data bytes make 260, plus 8 of framing. One byte
    // less has to refuse the whole frame, not cut the chunk short.
    uint8_t buf[268];
    QCOMPARE(EncodePacket(packet(PacketType::FirmwarePacket), buf, 267), uint16_t(0));
    QCOMPARE(EncodePacket(packet(PacketType::FirmwarePacket), buf, 268), uint16_t(268));
}

void TestProtocol::payloadEncoderFailureIsNoFrame()
{
    // One byte short of each payload: never a shorter frame with a valid CRC.
    const std::pair<PacketType, int> cases[] = {{PacketType::Datapoint, 50},  {PacketType::SweepSettings, 33},
                                                {PacketType::Status, 47},     {PacketType::ManualControl, 43},
                                                {PacketType::DeviceInfo, 17}, {PacketType::Reference, 13},
                                                {PacketType::Generator, 19}};
    // FirmwarePacket is left to firmwareChunkRoom, since its frame would not fit the 64 bytes used
    // here.
    for (auto [type, length] : cases) {
        uint8_t buf[64];
        QCOMPARE(EncodePacket(packet(type), buf, static_cast<uint16_t>(length - 1)), uint16_t(0));
        QCOMPARE(EncodePacket(packet(type), buf, static_cast<uint16_t>(length)), uint16_t(length));
    }
}

void TestProtocol::bitLayouts()
{
    PacketInfo p = packet(PacketType::DeviceInfo);
    p.info.FW_major = 0x0102;
    p.info.FW_minor = 0x0304;
    p.info.HW_Revision = 'B';
    p.info.extRefAvailable = p.info.extRefInUse = p.info.FPGA_configured = 1;
    p.info.source_locked = p.info.LO1_locked = p.info.ADC_overload = 1;
    p.info.temperatures = {41, 42, 43};
    Bytes f = frameOf(p);
    // Cuts off the 4 bytes before the payload and the 4 CRC bytes after it. The six flags share
    // one byte, 0x3F, and 0x0102 goes out as 0x02, 0x01.
    QCOMPARE(Bytes(f.begin() + 4, f.end() - 4), (Bytes{0x02, 0x01, 0x04, 0x03, 'B', 0x3F, 41, 42, 43}));

    p = packet(PacketType::ManualControl);
    p.manual.attenuator = 0x7F;
    p.manual.SourceHighband = 1;
    p.manual.AmplifierEN = 1;
    p.manual.Samples = 0x11223344;
    p.manual.WindowType = 3;
    f = frameOf(p);
    QCOMPARE(int(f.size()), 43);
    // The 7-bit attenuator and the single SourceHighband bit fill this byte completely: 7 + 1 = 8
    // bits.
    QCOMPARE(f[4 + 14], uint8_t(0xFF));
    QCOMPARE(f[4 + 15], uint8_t(0x01)); // AmplifierEN at bit 0 of the next byte
    // Samples starts on a byte of its own after the port bits, with its lowest byte first.
    QCOMPARE(f[4 + 30], uint8_t(0x44));
    QCOMPARE(f[4 + 34], uint8_t(0x03));

    p = packet(PacketType::SweepSettings);
    p.settings.f_start = 1000000;
    p.settings.excitePort2 = 1;
    p.settings.cdbm_excitation = -1000;
    f = frameOf(p);
    QCOMPARE(int(f.size()) - 8, 25); // the port bits count as a whole byte
    // Only excitePort2 is set, which shows that it sits in bit 1, above excitePort1.
    QCOMPARE(f[4 + 24], uint8_t(0x02));
    // The two bytes are joined as an int, so 0xFC18 would read as 64536; the cast to int16_t
    // brings back the sign and gives -1000.
    QCOMPARE(int(int16_t(f[4 + 22] | f[4 + 23] << 8)), -1000);
    // 1000000 is 0x0F4240, sent from the lowest byte up as 0x40, 0x42, 0x0F.
    QCOMPARE(f[4 + 0], uint8_t(0x40));
    QCOMPARE(f[4 + 1], uint8_t(0x42));
    QCOMPARE(f[4 + 2], uint8_t(0x0F));

    p = packet(PacketType::FirmwarePacket);
    p.firmware.address = 0xDEADBE00;
    f = frameOf(p);
    QCOMPARE(f[4], uint8_t(0x00)); // the address little-endian
    QCOMPARE(f[7], uint8_t(0xDE));
}

void TestProtocol::encoderEdges()
{
    uint8_t buf[4];
    // The limit is 3 although the array has 4 bytes: what counts is the size passed in.
    Encoder e(buf, 3);
    // Refused for its width and not for lack of room, as the buffer is still empty.
    QVERIFY(!e.addBits(1, 8));
    QVERIFY(e.addBits(1, 1));
    QVERIFY(e.add(uint16_t(0xBEEF))); // closes the partial byte first
    // One byte for the lone bit and two for the integer. The buffer is now full, so the next byte
    // is refused.
    QCOMPARE(e.getSize(), uint16_t(3));
    QVERIFY(!e.add(uint8_t(1)));

    // A failed add still ends the open bit byte. The 7 therefore lands in byte 1 and does not
    // overwrite the bit in byte 0.
    Encoder e2(buf, 2);
    QVERIFY(e2.addBits(1, 1));
    QVERIFY(!e2.add(uint16_t(1))); // one byte left after the close
    QVERIFY(e2.add(uint8_t(7)));   // but the close stands
    QCOMPARE(buf[1], uint8_t(7));

    Encoder e3(buf, 1);
    // 6 + 3 bits would need a ninth, so the second call is refused and must leave nothing behind:
    // the 2 bits that follow still complete the byte, 0x3F plus 0xC0 making 0xFF.
    QVERIFY(e3.addBits(0x3F, 6));
    QVERIFY(!e3.addBits(0x7, 3)); // would spill beyond the buffer
    QVERIFY(e3.addBits(0x3, 2));
    QCOMPARE(buf[0], uint8_t(0xFF));
    QVERIFY(!e3.addBits(1, 1));

    // A field spilling into the next byte reads back whole.
    uint8_t spill[2];
    // 3 + 7 = 10 bits, so the second field ends two bits into the second byte.
    Encoder e4(spill, 2);
    QVERIFY(e4.addBits(0x5, 3));
    QVERIFY(e4.addBits(0x6B, 7));
    QCOMPARE(e4.getSize(), uint16_t(2));
    Decoder d(spill);
    // Like the encoder, the decoder refuses 8 bits at once. It returns 0 and does not move on,
    // which is why the next read still finds the first field.
    QCOMPARE(d.getBits(8), uint8_t(0));
    QCOMPARE(d.getBits(3), uint8_t(0x5));
    QCOMPARE(d.getBits(7), uint8_t(0x6B));
}

void TestProtocol::roundTrips_data()
{
    QTest::addColumn<PacketInfo>("sent");

    // The values are chosen to suffer from a lossy path: negative zero, the smallest denormal, and
    // a frequency of 6000000000, which does not fit in 32 bits.
    PacketInfo p = packet(PacketType::Datapoint);
    p.datapoint = {1.5f,  -2.25f,        3e-7f, -4e9f, 0.1f, -0.2f, std::numeric_limits<float>::denorm_min(),
                   -0.0f, 6000000000ULL, 4500};
    QTest::newRow("Datapoint") << p;

    p = packet(PacketType::SweepSettings);
    // Extreme values show a field that was narrowed or lost its sign. One port bit is set and the
    // other clear, so swapping them would show too.
    p.settings.f_start = 0xFFFFFFFFFFFFFFFFULL;
    p.settings.f_stop = 6000000000ULL;
    p.settings.points = 65535;
    p.settings.if_bandwidth = 0xFFFFFFFF;
    p.settings.cdbm_excitation = -32768;
    p.settings.excitePort1 = 1;
    p.settings.excitePort2 = 0;
    QTest::newRow("SweepSettings") << p;

    p = packet(PacketType::Reference);
    p.reference.ExtRefOuputFreq = 100000000;
    p.reference.AutomaticSwitch = 0;
    p.reference.UseExternalRef = 1;
    QTest::newRow("Reference") << p;

    p = packet(PacketType::Generator);
    p.generator = {2400000000ULL, -1234, 2};
    QTest::newRow("Generator") << p;

    p = packet(PacketType::DeviceInfo);
    p.info.FW_major = 65535;
    p.info.FW_minor = 7;
    p.info.HW_Revision = 'Z';
    // Only two of the flags are set, so a flag that came back in another's place is noticed; with
    // all of them set, as in bitLayouts, it would not be.
    p.info.extRefInUse = 1;
    p.info.LO1_locked = 1;
    p.info.temperatures = {255, 0, 77};
    QTest::newRow("DeviceInfo") << p;

    p = packet(PacketType::Status);
    p.status = {-32768, 32767, -1, 1, -100, 100, 1.f, -1.f, 2.f, -2.f, 3.f, -3.f, 60, 61, 1, 0};
    QTest::newRow("Status") << p;

    p = packet(PacketType::ManualControl);
    // Neighbouring bit fields get differing values where possible, so that a wrong width or shift
    // in one disturbs what is read from the next.
    auto &m = p.manual;
    m.SourceHighCE = 1;
    m.SourceHighRFEN = 0;
    m.SourceHighPower = 2;
    m.SourceHighLowpass = 3;
    m.SourceHighFrequency = 5999999999ULL;
    m.SourceLowEN = 1;
    m.SourceLowPower = 3;
    m.SourceLowFrequency = 123456789;
    m.attenuator = 100;
    m.SourceHighband = 0;
    m.AmplifierEN = 1;
    m.PortSwitch = 1;
    m.LO1CE = 0;
    m.LO1RFEN = 1;
    m.LO1Frequency = 6060000000ULL;
    m.LO2EN = 1;
    m.LO2Frequency = 60000000;
    m.Port1EN = 1;
    m.Port2EN = 0;
    m.RefEN = 1;
    m.Samples = 131072;
    m.WindowType = 2;
    QTest::newRow("ManualControl") << p;

    p = packet(PacketType::FirmwarePacket);
    p.firmware.address = 0xDEADBE00;
    for (int i = 0; i < FirmwareChunkSize; i++) {
        // Since 7 is odd, the 256 bytes are all different and a shifted or repeated stretch shows
        // up. The cast wraps: index 36 gives 255 and index 37 gives 262 - 256 = 6.
        p.firmware.data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    QTest::newRow("FirmwarePacket") << p;
}

void TestProtocol::roundTrips()
{
    QFETCH(PacketInfo, sent);
    Bytes f = frameOf(sent);
    Decoded d = decode(f);
    QCOMPARE(int(d.consumed), int(f.size()));
    // The type is compared before the fields, because it selects which union member payloadFields
    // reads on either side.
    QCOMPARE(d.info.type, sent.type);
    QCOMPARE(payloadFields(d.info), payloadFields(sent));
}

void TestProtocol::decodeSequences()
{
    Decoded d;
    Bytes empty;
    // An empty buffer is valid input: nothing is consumed and the type is None.
    d = decode(empty);
    QCOMPARE(d.consumed, uint16_t(0));
    QCOMPARE(d.info.type, PacketType::None);

    // A frame split after garbage: wait, then take it whole.
    Bytes ack = frameOf(packet(PacketType::Ack));
    // Three bytes of garbage and the first 6 of 8 frame bytes. Only the garbage may be consumed,
    // since the 6 bytes are needed once the last two arrive.
    Bytes b = {0x01, 0x02, 0x03};
    b.insert(b.end(), ack.begin(), ack.begin() + 6);
    d = decode(b);
    QCOMPARE(d.consumed, uint16_t(3));
    QCOMPARE(d.info.type, PacketType::None);
    b.erase(b.begin(), b.begin() + 3);
    b.insert(b.end(), ack.begin() + 6, ack.end());
    d = decode(b);
    QCOMPARE(d.consumed, uint16_t(8));
    QCOMPARE(d.info.type, PacketType::Ack);

    // Two frames in one buffer come out one by one.
    PacketInfo dp = packet(PacketType::Datapoint);
    dp.datapoint.pointNum = 17;
    Bytes two = frameOf(dp);
    Bytes nack = frameOf(packet(PacketType::Nack));
    two.insert(two.end(), nack.begin(), nack.end());
    // One call hands out one packet at most, so the second frame stays in the buffer until the
    // first 50 bytes are erased.
    d = decode(two);
    QCOMPARE(d.consumed, uint16_t(50));
    QCOMPARE(d.info.type, PacketType::Datapoint);
    QCOMPARE(d.info.datapoint.pointNum, uint16_t(17));
    two.erase(two.begin(), two.begin() + 50);
    d = decode(two);
    QCOMPARE(d.consumed, uint16_t(8));
    QCOMPARE(d.info.type, PacketType::Nack);
    two.clear();
    QCOMPARE(decode(two).consumed, uint16_t(0));

    // An incomplete head keeps the header byte.
    Bytes head = {0x11, 0x5A, 0x08};
    d = decode(head);
    QCOMPARE(d.consumed, uint16_t(1));
    QCOMPARE(d.info.type, PacketType::None);
}

void TestProtocol::garbageAndResync()
{
    // Without a 0x5A no frame can begin in these bytes, so they are all dropped at once.
    Bytes garbage = {0x00, 0x11, 0x22, 0x33, 0x44};
    Decoded d = decode(garbage);
    QCOMPARE(d.consumed, uint16_t(5));
    QCOMPARE(d.info.type, PacketType::None);

    // A flipped CRC bit costs the header byte only; the next frame still decodes.
    Bytes bad = frameOf(packet(PacketType::Ack));
    bad[5] ^= 0x10;
    Bytes good = frameOf(packet(PacketType::Nack));
    Bytes stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    d = decode(stream);
    // None with a non-zero count does not mean the data has run out: the caller has to erase the
    // byte and call again to reach the frame behind it.
    QCOMPARE(d.consumed, uint16_t(1));
    QCOMPARE(d.info.type, PacketType::None);
    stream.erase(stream.begin());
    d = decode(stream);
    // The 7 bytes left of the bad frame hold no 0x5A, so one call skips them and takes the 8-byte
    // Nack as well.
    QCOMPARE(d.consumed, uint16_t(7 + 8));
    QCOMPARE(d.info.type, PacketType::Nack);
}

void TestProtocol::impossibleLengthsSkipHeader_data()
{
    QTest::addColumn<int>("length");
    // Lengths below the 8 bytes of framing, or above what the decoder accepts. Waiting for 65535
    // bytes would hold up every good frame that follows a damaged length.
    QTest::newRow("0") << 0;
    QTest::newRow("2") << 2;
    QTest::newRow("7") << 7;
    QTest::newRow("1025") << 1025;
    QTest::newRow("65535") << 65535;
}

void TestProtocol::impossibleLengthsSkipHeader()
{
    QFETCH(int, length);
    Bytes good = frameOf(packet(PacketType::Ack));
    Bytes b = {0x5A, uint8_t(length & 0xFF), uint8_t(length >> 8), 0x07};
    b.insert(b.end(), good.begin(), good.end());
    Decoded d = decode(b);
    QCOMPARE(d.consumed, uint16_t(1));
    QCOMPARE(d.info.type, PacketType::None);
    b.erase(b.begin());
    d = decode(b);
    // The three leftover bytes of the false head are skipped together with the good 8-byte frame.
    QCOMPARE(d.consumed, uint16_t(3 + 8));
    QCOMPARE(d.info.type, PacketType::Ack);
}

void TestProtocol::unknownTypeLeavesUnion()
{
    Bytes f = rawFrame(13, {});
    Decoded d = decode(f);
    // The frame is intact, so it is consumed whole and its type number passed on, even though no
    // payload decoder exists for it.
    QCOMPARE(d.consumed, uint16_t(8));
    QCOMPARE(uint8_t(d.info.type), uint8_t(13));
    // Still the fill from decode(): the union was not touched.
    QCOMPARE(d.info.datapoint.pointNum, uint16_t(0xEEEE));
}

void TestProtocol::shortPayloadFrameRejected()
{
    // A valid CRC does not make a Datapoint out of a frame too short to hold one.
    Bytes f = rawFrame(uint8_t(PacketType::Datapoint), Bytes(41, 0));
    Decoded d = decode(f);
    QCOMPARE(d.consumed, uint16_t(1));
    QCOMPARE(d.info.type, PacketType::None);
}

void TestProtocol::longerFrameDecodesFromFront()
{
    // A Generator payload is 11 bytes; the last two here are surplus. 0x10, 0x27 is 0x2710 =
    // 10000, and 0xF6, 0xFF is 0xFFF6, which is -10 as a signed 16-bit number.
    Bytes payload = {0x10, 0x27, 0, 0, 0, 0, 0, 0, 0xF6, 0xFF, 1, 0xAB, 0xCD};
    Bytes f = rawFrame(uint8_t(PacketType::Generator), payload);
    Decoded d = decode(f);
    // The surplus bytes are consumed with the frame, or they would be taken for garbage before the
    // next one.
    QCOMPARE(d.consumed, uint16_t(f.size()));
    QCOMPARE(d.info.type, PacketType::Generator);
    QCOMPARE(d.info.generator.frequency, 10000ULL);
    QCOMPARE(d.info.generator.cdbm_level, int16_t(-10));
    QCOMPARE(d.info.generator.activePort, uint8_t(1));
}

// Nothing here needs an application object. The moc file is included below because a class with
// Q_OBJECT is defined in this source file itself.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
