// The libusb stand-in itself: the libusb semantics the device link relies on,
// and the instrument's side of the protocol (checked with the product's own
// decoder, which the stand-in does not share).

#include "Protocol.h"
#include "usbsim.h"
#include "usbsim_qtest.h"

#include <QtTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <libusb.h>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change of the system time cannot disturb the timing checks. The
// result is cut to whole milliseconds: 5.9 ms gives 5, so a check for at least 6 passes only after
// six full milliseconds.
int elapsedMs(Clock::time_point since)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// One asynchronous transfer with a record of its completions.
struct Xfer
{
    struct Done
    {
        int status;
        int length;
        std::vector<uint8_t> data;
        std::thread::id thread;
    };

    // A timeout of 0 means none in libusb: such a transfer ends only through data, cancellation or
    // loss of the device. The length may not exceed the 4096 bytes of buf.
    Xfer(libusb_device_handle *h, unsigned char ep, int length, unsigned timeoutMs = 0)
    {
        t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(t, h, ep, buf, length, &Xfer::callback, this, timeoutMs);
    }
    ~Xfer() { libusb_free_transfer(t); }

    int submit()
    {
        int r = libusb_submit_transfer(t);
        // A refused submission never gets a callback, so it must not count as in flight; otherwise
        // a wait for the end of the transfer would run into its time limit.
        inFlight = r == 0;
        return r;
    }

    // Being static, it fits libusb's C callback type; the object comes back through user_data,
    // which the constructor set to this.
    static void LIBUSB_CALL callback(libusb_transfer *t)
    {
        auto *self = static_cast<Xfer *>(t->user_data);
        // The received bytes are copied out before any resubmission, because the next round writes
        // into the same buffer. Only actual_length bytes are taken, not the whole requested
        // length.
        self->done.push_back({t->status, t->actual_length,
                              std::vector<uint8_t>(t->buffer, t->buffer + t->actual_length),
                              std::this_thread::get_id()});
        self->inFlight = false;
        // Resubmitting takes the stand-in's lock: it must not be held here.
        if (self->resubmit && (t->status == LIBUSB_TRANSFER_COMPLETED || t->status == LIBUSB_TRANSFER_TIMED_OUT)) {
            // Cancelled, failed and overflowed transfers are not sent again, and neither is one
            // whose device has gone. A resubmission that is refused leaves inFlight false, so a
            // wait on that flag ends even when the instrument disappears between two rounds.
            self->inFlight = libusb_submit_transfer(t) == 0;
        }
    }

    libusb_transfer *t;
    unsigned char buf[4096];
    // One entry for each callback, in the order they ran. When another thread handles the events,
    // it is that thread that appends here, so a test reads the list only after joining it.
    std::vector<Done> done;
    // True from an accepted submission until its callback, and still true after a callback that
    // resubmitted successfully.
    bool inFlight = false;
    bool resubmit = false;
};

// A host with its own context that has opened and claimed one instrument.
struct Host
{
    // The serial number can only be read through an open handle, so each device is opened in turn
    // and closed again unless it matches. The search stops at the first match; without one h stays
    // null, which tests check before going on.
    explicit Host(const std::string &serial = "SIM0001", bool claim = true)
    {
        libusb_init(&ctx);
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        for (ssize_t i = 0; i < n && !h; i++) {
            libusb_device_handle *candidate = nullptr;
            // A device that refuses to open is passed over, so it does not hide a matching one
            // further down the list.
            if (libusb_open(list[i], &candidate) != 0) {
                continue;
            }
            unsigned char text[256];
            libusb_device_descriptor desc;
            libusb_get_device_descriptor(list[i], &desc);
            int len = libusb_get_string_descriptor_ascii(candidate, desc.iSerialNumber, text, sizeof(text));
            // A device without a serial number has descriptor index 0, for which the string call
            // returns an error. Its length is then negative and it matches no serial, not even an
            // empty one.
            if (len > 0 && serial == reinterpret_cast<char *>(text)) {
                h = candidate;
            } else {
                libusb_close(candidate);
            }
        }
        // Drops the reference that the list holds on each device. The handle that was kept has its
        // own reference, so the device stays usable.
        libusb_free_device_list(list, 1);
        if (h && claim) {
            libusb_claim_interface(h, 0);
        }
    }
    // The order matters: the interface is released before its handle closes, and the handle closes
    // before the context ends. A test that has closed the handle itself sets h to null first.
    ~Host()
    {
        if (h) {
            libusb_release_interface(h, 0);
            libusb_close(h);
        }
        libusb_exit(ctx);
    }

    // One round of event handling, in which callbacks run on the calling thread. The whole wait
    // goes into the microseconds field, which holds less than a second, so ms has to stay below
    // 1000.
    void pump(int ms = 20)
    {
        timeval tv{0, ms * 1000};
        libusb_handle_events_timeout(ctx, &tv);
    }
    // The condition is tested before the first pump, so it may succeed without handling any event.
    // The time limit is looked at between pumps and can therefore be overrun by about one of them.
    // False means the time ran out.
    template <typename P> bool pumpUntil(P done, int timeoutMs = 3000)
    {
        const auto start = Clock::now();
        while (!done()) {
            if (elapsedMs(start) > timeoutMs) {
                return false;
            }
            pump();
        }
        return true;
    }
    // Cancels a transfer and waits for its callback, so that it can be freed.
    void stop(Xfer &x)
    {
        // Cleared before the cancellation: a transfer that had already completed would otherwise
        // be resubmitted by its callback, and the wait below would not see it end.
        x.resubmit = false;
        if (x.inFlight) {
            // The result can be ignored. If the transfer has already completed, the cancellation
            // reports LIBUSB_ERROR_NOT_FOUND, but the callback is still to come, and the wait
            // covers both cases.
            libusb_cancel_transfer(x.t);
            pumpUntil([&] { return !x.inFlight; });
        }
    }
    // Encodes the packet and writes it synchronously to the OUT endpoint 0x01 with a limit of 100
    // ms. The return value is libusb's code, so callers can compare it with 0 or with the error
    // they provoked. No event pumping is needed for it.
    int send(Protocol::PacketInfo p)
    {
        uint8_t frame[1024];
        uint16_t n = Protocol::EncodePacket(p, frame, sizeof(frame));
        int transferred = 0;
        return libusb_bulk_transfer(h, 0x01, frame, n, &transferred, 100);
    }

    libusb_context *ctx = nullptr;
    libusb_device_handle *h = nullptr;
};

// Decodes every frame of a byte stream with the product's decoder.
std::vector<Protocol::PacketInfo> decodeAll(std::vector<uint8_t> &bytes)
{
    std::vector<Protocol::PacketInfo> out;
    while (true) {
        Protocol::PacketInfo p;
        // The length goes in as 16 bits, so a caller has to keep the collected stream below 65536
        // bytes. A result of 0 means that nothing more can be consumed for now.
        uint16_t used = Protocol::DecodeBuffer(bytes.data(), uint16_t(bytes.size()), &p);
        if (used == 0) {
            break;
        }
        bytes.erase(bytes.begin(), bytes.begin() + used);
        // The decoder can use up bytes without producing a packet. They are removed from the
        // stream but not reported.
        if (p.type != Protocol::PacketType::None) {
            out.push_back(p);
        }
    }
    return out;
}

// Start and stop are in hertz. Bandwidth and excitation are fixed; sweepStreaming() checks that
// the negative excitation value arrives unchanged at the instrument.
Protocol::PacketInfo sweepPacket(uint64_t start, uint64_t stop, uint16_t points, bool port1, bool port2)
{
    Protocol::PacketInfo p;
    p.type = Protocol::PacketType::SweepSettings;
    // Zeroes every setting first, so that the fields not set below reach the instrument with a
    // defined value.
    p.settings = {};
    p.settings.f_start = start;
    p.settings.f_stop = stop;
    p.settings.points = points;
    p.settings.if_bandwidth = 1000;
    p.settings.cdbm_excitation = -1000;
    p.settings.excitePort1 = port1;
    p.settings.excitePort2 = port2;
    return p;
}

} // namespace

class TestUsbSim : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row, so every row is checked
    // by itself. Tests that provoke misuse on purpose call usbsim::reset() before they return.
    void cleanup() { USBSIM_CHECK_CLEAN(); }

    // Follows one host through listing, opening, reading strings and claiming, with three devices
    // of different kinds on the bus. The indices used below rely on the list keeping the order in
    // which the devices were plugged.
    void enumerationAndClaim()
    {
        usbsim::plug({0x0483, 0x4958, "IXO", "SIM0002"});
        usbsim::plug({0x1234, 0x0001, "Mouse", "M1"});
        usbsim::plug({0x0483, 0x4F21, "IXO", ""});
        libusb_context *ctx = nullptr;
        QCOMPARE(libusb_init(&ctx), 0);
        libusb_device **list = nullptr;
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(3));
        libusb_device_descriptor desc;
        QCOMPARE(libusb_get_device_descriptor(list[0], &desc), 0);
        QCOMPARE(desc.idVendor, uint16_t(0x0483));
        QCOMPARE(desc.idProduct, uint16_t(0x4958));

        libusb_device_handle *h = nullptr;
        QCOMPARE(libusb_open(list[0], &h), 0);
        unsigned char text[256];
        // The returned length leaves out the terminator: 3 for the product string and 7 for the
        // serial number below.
        QCOMPARE(libusb_get_string_descriptor_ascii(h, desc.iProduct, text, sizeof(text)), 3);
        QCOMPARE(reinterpret_cast<char *>(text), "IXO");
        QCOMPARE(libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, text, sizeof(text)), 7);
        QCOMPARE(reinterpret_cast<char *>(text), "SIM0002");
        // Truncated to the room given, always terminated.
        QCOMPARE(libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, text, 4), 3);
        QCOMPARE(reinterpret_cast<char *>(text), "SIM");
        // Index 0 stands for a string the device does not have, and asking for it is an error.
        // Host depends on this when it meets a device without a serial number.
        QCOMPARE(libusb_get_string_descriptor_ascii(h, 0, text, sizeof(text)), int(LIBUSB_ERROR_INVALID_PARAM));

        // A second handle on the same instrument cannot claim what the first holds.
        libusb_device_handle *other = nullptr;
        // Opening is not exclusive, only claiming is. The second claim succeeds as soon as the
        // first handle has released the interface.
        QCOMPARE(libusb_open(list[0], &other), 0);
        QCOMPARE(libusb_claim_interface(h, 0), 0);
        QCOMPARE(libusb_claim_interface(other, 0), int(LIBUSB_ERROR_BUSY));
        QCOMPARE(libusb_release_interface(h, 0), 0);
        QCOMPARE(libusb_claim_interface(other, 0), 0);
        QCOMPARE(libusb_release_interface(other, 0), 0);
        libusb_close(other);
        libusb_close(h);

        // No serial-number descriptor on the third device.
        QCOMPARE(libusb_get_device_descriptor(list[2], &desc), 0);
        QCOMPARE(desc.iSerialNumber, uint8_t(0));
        libusb_free_device_list(list, 1);

        usbsim::find("SIM0002")->unplug();
        // A fresh list no longer holds the unplugged device, while the two others remain.
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(2));
        libusb_free_device_list(list, 1);
        libusb_exit(ctx);
    }

    // The write fault appears twice with different codes, to show that the code handed to the
    // instrument is the one the host gets back.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("expected");
        QTest::newRow("descriptor") << "descriptor" << int(LIBUSB_ERROR_IO);
        QTest::newRow("open") << "open" << int(LIBUSB_ERROR_ACCESS);
        QTest::newRow("product") << "product" << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("claim") << "claim" << int(LIBUSB_ERROR_BUSY);
        QTest::newRow("write") << "write" << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("write timeout") << "write" << int(LIBUSB_ERROR_TIMEOUT);
    }

    // Arms one fault and then walks through the usual steps of a host. Each step must give the
    // armed code if the fault belongs to it and its normal result otherwise, so a fault that leaks
    // into a neighbouring call is noticed too.
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, expected);
        auto inst = usbsim::plug();
        if (fault == "descriptor") {
            inst->failDescriptor(expected, 1);
        } else if (fault == "open") {
            inst->failOpen(expected, 1);
        } else if (fault == "product") {
            inst->failProductString(expected, 1);
        } else if (fault == "claim") {
            inst->failClaim(expected, 1);
        } else {
            inst->failWrites(expected, 1);
        }
        libusb_context *ctx = nullptr;
        libusb_init(&ctx);
        libusb_device **list = nullptr;
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(1));
        libusb_device_descriptor desc;
        int r = libusb_get_device_descriptor(list[0], &desc);
        QCOMPARE(r, fault == "descriptor" ? expected : 0);
        libusb_device_handle *h = nullptr;
        r = libusb_open(list[0], &h);
        QCOMPARE(r, fault == "open" ? expected : 0);
        // When the open call is the one that fails there is no handle, and everything that needs
        // one is skipped.
        if (r == 0) {
            unsigned char text[64];
            r = libusb_get_string_descriptor_ascii(h, 2, text, sizeof(text));
            // Without a fault the call returns 3, the length of the product string of a default
            // instrument.
            QCOMPARE(r, fault == "product" ? expected : 3);
            r = libusb_claim_interface(h, 0);
            QCOMPARE(r, fault == "claim" ? expected : 0);
            uint8_t ack[8] = {0x5A, 0x08, 0x00, 0x07, 0xC1, 0xF4, 0x83, 0x15};
            int transferred = -1;
            r = libusb_bulk_transfer(h, 0x01, ack, 8, &transferred, 20);
            QCOMPARE(r, fault == "write" ? expected : 0);
            QCOMPARE(transferred, r == 0 ? 8 : 0);
            // Each fault was for one call only.
            QCOMPARE(libusb_bulk_transfer(h, 0x01, ack, 8, &transferred, 20), 0);
            libusb_release_interface(h, 0);
            libusb_close(h);
        }
        libusb_free_device_list(list, 1);
        libusb_exit(ctx);
        // In this row the interface was never claimed, yet both writes above returned 0. The
        // complaint shows up only in the misuse record, which is cleared again here.
        if (fault == "claim") {
            // Writing without a claim is misuse; that is what the stand-in must say.
            QVERIFY(!usbsim::misuse().empty());
            usbsim::reset();
        }
    }

    // Covers faults that belong to the library or to an endpoint rather than to one step of
    // opening. Each is followed by the same kind of call succeeding, except for the device list,
    // to show that it was used up.
    void libraryFaults()
    {
        auto inst = usbsim::plug();
        usbsim::failInit(LIBUSB_ERROR_NO_MEM);
        libusb_context *ctx = nullptr;
        QCOMPARE(libusb_init(&ctx), int(LIBUSB_ERROR_NO_MEM));
        QCOMPARE(libusb_init(&ctx), 0);
        usbsim::failDeviceList(LIBUSB_ERROR_IO);
        libusb_device **list = nullptr;
        // The error arrives in place of the count, as a negative number, and there is no list to
        // free.
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(LIBUSB_ERROR_IO));
        libusb_exit(ctx);

        usbsim::failAllocTransfer();
        // This call uses up the armed failure. It has to come before the Xfer below, whose
        // constructor needs a real transfer.
        QVERIFY(!libusb_alloc_transfer(0));
        Host host;
        inst->failSubmits(0x81, LIBUSB_ERROR_IO);
        Xfer x(host.h, 0x81, 64, 100);
        // The first submission takes the fault and leaves nothing in flight, so the same transfer
        // can be submitted again at once.
        QCOMPARE(x.submit(), int(LIBUSB_ERROR_IO));
        QCOMPARE(x.submit(), 0);
        // The second submission is still in flight and has to end before x is destroyed.
        host.stop(x);
    }

    // An IN transfer takes packets of up to 64 bytes; a short packet ends it;
    // without one it runs into its timeout and keeps what it got.
    void packetisation_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("available");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<int>>("lengths");
        const int C = LIBUSB_TRANSFER_COMPLETED, T = LIBUSB_TRANSFER_TIMED_OUT, O = LIBUSB_TRANSFER_OVERFLOW;
        // The 100 bytes travel as packets of 64 and 36. The first fills the transfer, and the
        // second, being short, completes the next one.
        QTest::newRow("64 of 100, then the short rest") << 64 << 100 << QList<int>{C, C} << QList<int>{64, 36};
        QTest::newRow("short packet ends a long transfer") << 256 << 100 << QList<int>{C} << QList<int>{100};
        QTest::newRow("two full packets fill it") << 128 << 128 << QList<int>{C} << QList<int>{128};
        // The 128 bytes are two full packets, so nothing marks the end and the transfer waits for
        // more until its time is up. The bytes already received are still reported.
        QTest::newRow("no short packet: timeout with data") << 256 << 128 << QList<int>{T} << QList<int>{128};
        QTest::newRow("nothing: timeout") << 64 << 0 << QList<int>{T} << QList<int>{0};
        // After the first 64 bytes there is room for 36 more, which is less than the next full
        // packet. The transfer ends with an overflow and a length of 64.
        QTest::newRow("room below a packet: overflow") << 100 << 128 << QList<int>{O} << QList<int>{64};
    }

    void packetisation()
    {
        QFETCH(int, length);
        QFETCH(int, available);
        QFETCH(QList<int>, statuses);
        QFETCH(QList<int>, lengths);
        auto inst = usbsim::plug();
        // Keeps DeviceInfo frames out of the stream. One of them would follow 50 ms after the
        // claim, inside the 100 ms timeout used here, and spoil the exact byte counts.
        inst->setDeviceInfoInterval(0);
        Host host;
        QVERIFY(host.h);
        std::vector<uint8_t> bytes(static_cast<size_t>(available));
        for (int i = 0; i < available; i++) {
            bytes[size_t(i)] = uint8_t(i);
        }
        inst->injectData(bytes);
        Xfer x(host.h, 0x81, length, 100);
        // One transfer is used for all the rounds, and each round waits for its callback before
        // the next submission, since a transfer in flight is refused.
        for (int i = 0; i < statuses.size(); i++) {
            QCOMPARE(x.submit(), 0);
            QVERIFY(host.pumpUntil([&] { return !x.inFlight; }));
            QCOMPARE(x.done.back().status, statuses[i]);
            QCOMPARE(x.done.back().length, lengths[i]);
        }
        // The row without data has no second byte to look at. In the other rows byte i holds the
        // value i, so index 1 must give 1.
        if (!x.done.empty() && x.done[0].length > 0) {
            QCOMPARE(int(x.done[0].data[1]), 1); // bytes in order
        }
    }

    // Completions run only inside handle_events, on its caller's thread, and
    // without the stand-in's lock (the callback resubmits).
    void callbacksRunInsideHandleEvents()
    {
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        Host host;
        Xfer x(host.h, 0x82, 64, 0);
        x.resubmit = true;
        QCOMPARE(x.submit(), 0);
        // The data comes from another thread, which has finished before the checks go on. A
        // callback started by the arrival itself would thus already show in x.done.
        std::thread writer([&] { inst->injectLogLine("hello"); });
        writer.join();
        QVERIFY(x.done.empty()); // the data has arrived, but no one handled events
        // One call handles the completion, and the callback resubmits within it. The transfer is
        // therefore in flight again afterwards while only one completion is recorded.
        host.pump(100);
        QCOMPARE(int(x.done.size()), 1);
        QCOMPARE(x.done[0].status, int(LIBUSB_TRANSFER_COMPLETED));
        // The instrument ends a log line with a carriage return and a line feed, so five
        // characters arrive as seven bytes.
        QCOMPARE(std::string(x.done[0].data.begin(), x.done[0].data.end()), std::string("hello\r\n"));
        QCOMPARE(x.done[0].thread, std::this_thread::get_id());
        QVERIFY(x.inFlight);

        // A handler thread blocked in libusb_handle_events wakes for data.
        std::atomic<bool> quit{false};
        std::thread handler([&] {
            // A single call may return after one event, so the thread keeps calling until it is
            // told to stop.
            while (!quit) {
                libusb_handle_events(host.ctx);
            }
        });
        inst->injectLogLine("second");
        QTRY_VERIFY_WITH_TIMEOUT(usbsim::stats().callbacksRun >= 2, 5000);
        // Set before the interrupt: a handler that woke first would still read false and block
        // again. If the thread happens to be between its test and the call, the interrupt is kept
        // for that next call.
        quit = true;
        libusb_interrupt_event_handler(host.ctx);
        // Once the thread has been joined, its changes to x can be read here without a lock.
        handler.join();
        QCOMPARE(int(x.done.size()), 2);
        QVERIFY(x.done[1].thread != std::this_thread::get_id());
        host.stop(x);
    }

    void cancellation()
    {
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        Host host;
        Xfer x(host.h, 0x82, 64, 0);

        // Never submitted: nothing to cancel.
        QCOMPARE(libusb_cancel_transfer(x.t), int(LIBUSB_ERROR_NOT_FOUND));

        // In flight without data: cancelled, reported as such by the callback.
        QCOMPARE(x.submit(), 0);
        // The first request is accepted, but the callback has not run yet. A second request
        // already finds nothing to cancel, although the transfer still counts as in flight until
        // events are handled.
        QCOMPARE(libusb_cancel_transfer(x.t), 0);
        QCOMPARE(libusb_cancel_transfer(x.t), int(LIBUSB_ERROR_NOT_FOUND));
        QVERIFY(host.pumpUntil([&] { return !x.inFlight; }));
        QCOMPARE(x.done.back().status, int(LIBUSB_TRANSFER_CANCELLED));

        // The data arrived before the cancellation: too late, and the callback
        // reports the completion with its bytes.
        QCOMPARE(x.submit(), 0);
        // The short packet completes the waiting transfer as it arrives, before any event
        // handling. That is why the cancellation on the next line comes too late.
        inst->injectLogLine("late");
        QCOMPARE(libusb_cancel_transfer(x.t), int(LIBUSB_ERROR_NOT_FOUND));
        QVERIFY(host.pumpUntil([&] { return !x.inFlight; }));
        QCOMPARE(x.done.back().status, int(LIBUSB_TRANSFER_COMPLETED));
        // Four letters and the line ending make 6 bytes.
        QCOMPARE(x.done.back().length, 6);
    }

    // Lets the instrument vanish in the middle of a sweep and checks both sides of the break: what
    // was sent before it still arrives, and everything asked for afterwards is refused.
    void unplugging()
    {
        auto inst = usbsim::plug();
        Host host;
        Xfer data(host.h, 0x81, 64, 100), log(host.h, 0x82, 64, 100);
        // Only the data transfer goes round again. The log transfer stays in its single
        // submission, so its last status shows directly how the loss was reported.
        data.resubmit = true;
        QCOMPARE(data.submit(), 0);
        QCOMPARE(log.submit(), 0);
        // Armed before the sweep starts. With 11 points in the sweep, the fifth cannot be its last
        // one, so the break falls inside it.
        inst->unplugAfterPoints(5);
        QCOMPARE(host.send(sweepPacket(1000000, 2000000, 11, true, false)), 0);
        QVERIFY(host.pumpUntil([&] { return !data.inFlight && !log.inFlight; }));
        // The transfer in flight fails; the data transfer either carried the last
        // point and then could not be resubmitted, or failed as well.
        QCOMPARE(log.done.back().status, int(LIBUSB_TRANSFER_NO_DEVICE));
        QVERIFY(data.done.back().status == LIBUSB_TRANSFER_COMPLETED ||
                data.done.back().status == LIBUSB_TRANSFER_NO_DEVICE);
        QCOMPARE(inst->pointsDelivered(), uint64_t(5));
        // Transfers of 64 bytes can cut a frame in two, so the pieces are joined before decoding.
        std::vector<uint8_t> bytes;
        for (const auto &d : data.done) {
            bytes.insert(bytes.end(), d.data.begin(), d.data.end());
        }
        int points = 0;
        for (const auto &p : decodeAll(bytes)) {
            points += p.type == Protocol::PacketType::Datapoint;
        }
        QCOMPARE(points, 5);

        QCOMPARE(data.submit(), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(host.send(sweepPacket(1, 2, 2, true, true)), int(LIBUSB_ERROR_NO_DEVICE));
        libusb_device **list = nullptr;
        QCOMPARE(libusb_get_device_list(host.ctx, &list), ssize_t(0));
        libusb_free_device_list(list, 1);

        // Back again as a new device, idle until it gets settings.
        inst->replug();
        // The first Host keeps its dead handle to the end of the test. A second one with a new
        // context and a new handle is needed to reach the instrument that came back.
        Host again;
        QVERIFY(again.h);
        Protocol::SweepSettings s;
        // False means that no sweep is running; the settings from before the break are not taken
        // up again.
        QVERIFY(!inst->currentSweep(s));
    }

    // A pulled cable and an instrument that leaves the bus itself end the
    // transfers in flight differently, as the kernel reports them; after
    // either, everything is refused with NO_DEVICE.
    void leavingTheBus_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("status");
        QTest::newRow("cable pulled") << "unplug" << int(LIBUSB_TRANSFER_NO_DEVICE);
        QTest::newRow("instrument leaves") << "disconnect" << int(LIBUSB_TRANSFER_ERROR);
        QTest::newRow("reboot after an update") << "reboot" << int(LIBUSB_TRANSFER_ERROR);
    }

    void leavingTheBus()
    {
        QFETCH(QString, how);
        QFETCH(int, status);
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        // The instrument is brought back by replug() at the end of each row, so the refusals
        // checked before that are not to meet an early return from the bus.
        inst->setRebootDelay(-1);
        Host host;
        // Without a timeout and without log data, only the loss of the device can end this
        // transfer.
        Xfer log(host.h, 0x82, 64, 0);
        QCOMPARE(log.submit(), 0);
        if (how == "unplug") {
            inst->unplug();
        } else if (how == "disconnect") {
            inst->disconnect();
        } else {
            // The reboot is started by a command, which the instrument answers before it leaves.
            // This second transfer reads the data endpoint meanwhile, and it has to end here
            // because it is freed at the closing brace.
            Xfer data(host.h, 0x81, 64, 100);
            data.resubmit = true;
            QCOMPARE(data.submit(), 0);
            Protocol::PacketInfo p;
            p.type = Protocol::PacketType::PerformFirmwareUpdate;
            QCOMPARE(host.send(p), 0);
            QVERIFY(host.pumpUntil([&] { return !data.inFlight; }));
        }
        QVERIFY(host.pumpUntil([&] { return !log.inFlight; }));
        // Exactly one callback may run for the lost transfer, whichever way the instrument left.
        QCOMPARE(log.done.size(), size_t(1));
        QCOMPARE(log.done.back().status, status);
        QCOMPARE(log.submit(), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(host.send(sweepPacket(1, 2, 2, true, true)), int(LIBUSB_ERROR_NO_DEVICE));
        inst->replug();
        Host again;
        QVERIFY(again.h);
    }

    // A command's synchronous write takes as long as the bus needs; the
    // instrument has the frame when the call returns.
    void writeLatency()
    {
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        inst->setWriteLatency(6);
        Host host;
        const auto start = Clock::now();
        QCOMPARE(host.send(sweepPacket(1, 2, 2, true, true)), 0);
        QVERIFY2(elapsedMs(start) >= 6, qPrintable(QString("%1 ms").arg(elapsedMs(start))));
        // No events have been handled since the write, so the frame must have been recorded by the
        // time the call returned.
        QCOMPARE(inst->packets(Protocol::PacketType::SweepSettings).size(), size_t(1));
        QCOMPARE(host.send(sweepPacket(1, 2, 2, true, true)), 0);
        const auto sent = inst->packets(Protocol::PacketType::SweepSettings);
        QCOMPARE(sent.size(), size_t(2));
        // The instrument's own time stamps have to show the delay as well: two writes back to back
        // lie at least one latency apart.
        QVERIFY2(sent[1].timeMs - sent[0].timeMs >= 6.0,
                 qPrintable(QString("%1 ms apart").arg(sent[1].timeMs - sent[0].timeMs)));
    }

    // Without a hotplug monitor an old context never sees an instrument that
    // came back; a new one does.
    void contextMissesLaterDevices()
    {
        usbsim::setContextsMissLaterDevices(true);
        auto inst = usbsim::plug();
        libusb_context *old = nullptr;
        QCOMPARE(libusb_init(&old), 0);
        // Counts the devices that the given context can see and releases the list again, so that
        // no device reference is left over.
        auto count = [](libusb_context *ctx) {
            libusb_device **list = nullptr;
            const ssize_t n = libusb_get_device_list(ctx, &list);
            libusb_free_device_list(list, 1);
            return int(n);
        };
        QCOMPARE(count(old), 1);
        inst->unplug();
        inst->replug();
        // The instrument was present when this context was created, but after the replug it counts
        // as a later arrival and stays invisible to it.
        QCOMPARE(count(old), 0);
        Host fresh;
        QVERIFY(fresh.h);
        libusb_exit(old);
    }

    void interruptAndCloseWakeUps()
    {
        usbsim::plug();
        Host host;
        // Sticky: an interrupt before the call makes the next call return at once, once.
        libusb_interrupt_event_handler(host.ctx);
        auto start = Clock::now();
        // No transfer is pending, so only the stored interrupt can end this call early. The plain
        // call would otherwise wait for libusb's own limit of 60 seconds, far above the 5 seconds
        // allowed.
        QCOMPARE(libusb_handle_events(host.ctx), 0);
        QVERIFY(elapsedMs(start) < 5000);
        start = Clock::now();
        host.pump(300);
        // The interrupt was used up by the call before, so this wait runs its full length. The
        // limit of 250 for a wait of 300 leaves room for timer tolerance.
        QVERIFY(elapsedMs(start) >= 250);

        // Not sticky: a close with nobody waiting does not shorten the next wait.
        libusb_device_handle *extra = nullptr;
        // A second, unclaimed handle is enough here, because it is the closing that is tested. The
        // host's own handle stays open for the last part.
        libusb_device **list = nullptr;
        libusb_get_device_list(host.ctx, &list);
        QCOMPARE(libusb_open(list[0], &extra), 0);
        libusb_free_device_list(list, 1);
        libusb_close(extra);
        start = Clock::now();
        host.pump(300);
        QVERIFY(elapsedMs(start) >= 250);

        // A close wakes a handler that waits right now.
        std::atomic<bool> returned{false};
        std::thread handler([&] {
            libusb_handle_events(host.ctx);
            returned = true;
        });
        // Gives the thread time to get into its wait. The check that follows shows that it is
        // blocked there, so the return seen later comes from the close.
        QTest::qWait(200);
        QVERIFY(!returned);
        libusb_release_interface(host.h, 0);
        libusb_close(host.h);
        // Keeps the destructor of Host from releasing and closing the same handle a second time.
        host.h = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(returned, 5000);
        handler.join();
    }

    // The instrument's side of a sweep, read with the product's decoder.
    void sweepStreaming()
    {
        auto inst = usbsim::plug();
        inst->setPointRate(1000);
        Host host;
        const auto start = Clock::now();
        Xfer x(host.h, 0x81, 64, 100);
        x.resubmit = true;
        QCOMPARE(x.submit(), 0);
        const uint16_t points = 7;
        QCOMPARE(host.send(sweepPacket(1000000, 6000000000ull, points, true, false)), 0);
        // DeviceInfo follows 50 ms after the claim.
        QVERIFY(host.pumpUntil([&] { return inst->sweepsDelivered() >= 2 && elapsedMs(start) > 80; }));
        host.stop(x);

        std::vector<uint8_t> bytes;
        for (const auto &d : x.done) {
            QVERIFY(d.length <= 64);
            bytes.insert(bytes.end(), d.data.begin(), d.data.end());
        }
        const auto packets = decodeAll(bytes);
        QVERIFY(!packets.empty());
        std::vector<Protocol::Datapoint> dps;
        bool sawInfo = false, sawAck = false;
        for (const auto &p : packets) {
            if (p.type == Protocol::PacketType::Datapoint) {
                dps.push_back(p.datapoint);
            } else if (p.type == Protocol::PacketType::DeviceInfo) {
                sawInfo = true;
                QCOMPARE(p.info.HW_Revision, 'B');
            } else if (p.type == Protocol::PacketType::Ack) {
                QVERIFY(dps.empty()); // the answer comes before the first point
                sawAck = true;
            }
        }
        QVERIFY(sawInfo);
        QVERIFY(sawAck);
        // The transfers may carry further points after the second sweep, so this is a lower bound;
        // the loop below looks at the first 14 only.
        QVERIFY(dps.size() >= 2u * points);
        const double f0 = 1e6, f1 = 6e9;
        for (size_t i = 0; i < 2u * points; i++) {
            const Protocol::Datapoint &d = dps[i];
            // The numbering starts again at 0 after point 6, so the eighth point received has
            // number 0.
            const uint16_t k = uint16_t(i % points);
            QCOMPARE(d.pointNum, k);
            // The last point lies on the stop frequency, hence the division by points - 1. It is
            // done in integers after the multiplication: point 1 is 1000000 + 5999000000 / 6, cut
            // to 1000833333 Hz.
            QCOMPARE(d.frequency, uint64_t(1000000 + k * (6000000000ull - 1000000) / (points - 1)));
            // Default DUT: S11 = 0.02, S21 = 0.5 delayed by 1 ns; port 2 not excited.
            QVERIFY(std::abs(d.real_S11 - 0.02f) < 1e-6);
            // Computed in floating point, without the rounding down above. The difference is less
            // than 1 Hz, which turns the phase far less than the tolerance allows.
            const double f = f0 + k * (f1 - f0) / (points - 1);
            const std::complex<double> s21 = std::polar(0.5, -2 * M_PI * f * 1e-9);
            QVERIFY(std::abs(std::complex<double>(d.real_S21, d.imag_S21) - s21) < 1e-5);
            // With port 2 not excited the two parameters measured from it are exactly zero, not
            // just small.
            QCOMPARE(d.real_S22, 0.0f);
            QCOMPARE(d.real_S12, 0.0f);
        }

        // What the host sent is on record, decoded by the stand-in's own code.
        const auto sent = inst->packets(Protocol::PacketType::SweepSettings);
        QCOMPARE(int(sent.size()), 1);
        Protocol::SweepSettings s;
        QVERIFY(usbsim::decode(sent[0], s));
        QCOMPARE(s.f_stop, uint64_t(6000000000ull));
        QCOMPARE(s.points, points);
        QCOMPARE(int(s.cdbm_excitation), -1000);
        QCOMPARE(int(s.excitePort1), 1);
        QCOMPARE(int(s.excitePort2), 0);
    }

    // A frame lasts 1 ms, so the points in one are the rate divided by 1000: 8000 a second gives
    // 8. Without pacing the rate no longer matters for the grouping.
    void framePacing_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("paced");
        QTest::addColumn<int>("perTransfer");
        QTest::newRow("8000/s: 8 points a frame") << 8000.0 << true << 8;
        QTest::newRow("24000/s: 24 points a frame") << 24000.0 << true << 24;
        QTest::newRow("unpaced: each point on its own") << 8000.0 << false << 1;
    }

    // Points reach the host in 1 ms frames: a transfer with room for several
    // frames completes with one frame's points, ended by a short packet.
    void framePacing()
    {
        QFETCH(double, rate);
        QFETCH(bool, paced);
        QFETCH(int, perTransfer);
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        inst->setPointRate(rate);
        inst->setFramePacing(paced);
        Host host;
        // Takes the whole buffer, 4096 bytes or 64 full packets. With this much room it is the end
        // of a frame, not a full transfer, that normally completes it.
        Xfer x(host.h, 0x81, int(sizeof(x.buf)), 100);
        x.resubmit = true;
        QCOMPARE(x.submit(), 0);
        QCOMPARE(host.send(sweepPacket(1000000, 2000000, 1000, true, false)), 0);
        const uint64_t workBefore = usbsim::stats().handlerWorkNs;
        // The goals are 300, 780 and 90 points for the three rows. All of them lie within the
        // first sweep of 1000 points, which matters because the expected number below counts up
        // without starting again.
        QVERIFY(host.pumpUntil([&] { return inst->pointsDelivered() >= uint64_t(30 * perTransfer + 60); }));
        const uint64_t work = usbsim::stats().handlerWorkNs - workBefore;
        host.stop(x);

        std::vector<int> counts;
        std::vector<uint8_t> bytes;
        int next = 0;
        for (const auto &d : x.done) {
            // Timeouts and the final cancellation say nothing about how points are grouped, so
            // only completed transfers are examined.
            if (d.status != LIBUSB_TRANSFER_COMPLETED) {
                continue;
            }
            // A short packet ended it, or (after a late wake-up) a full buffer.
            QVERIFY(d.length % 64 != 0 || d.length == int(sizeof(x.buf)));
            bytes.insert(bytes.end(), d.data.begin(), d.data.end());
            int points = 0;
            // The vector outlives the loop, so a point cut by a transfer boundary is counted in
            // the transfer that brings its end. The limits further down therefore allow one point
            // more or less.
            for (const auto &p : decodeAll(bytes)) {
                if (p.type == Protocol::PacketType::Datapoint) {
                    QCOMPARE(int(p.datapoint.pointNum), next);
                    next++;
                    points++;
                }
            }
            // A transfer can hold an answer and no point at all. Counting it as zero would pull
            // the median down.
            if (points > 0) {
                counts.push_back(points);
            }
        }
        QVERIFY(counts.size() >= 20u);
        // A late wake-up of this thread (a loaded machine) hands over two or
        // more frames at once, never less than one: the median has a floor,
        // and a part of the transfers still shows single frames.
        std::nth_element(counts.begin(), counts.begin() + long(counts.size() / 2), counts.end());
        QVERIFY2(counts[counts.size() / 2] >= perTransfer - 1,
                 qPrintable(QString("median %1 points a transfer").arg(counts[counts.size() / 2])));
        // For 8 points a frame, at least a quarter of the transfers may hold no more than 9. In
        // the unpaced row this is the check that counts, because the floor of the median is 0
        // there.
        const auto oneFrame = std::count_if(counts.begin(), counts.end(), [&](int n) { return n <= perTransfer + 1; });
        QVERIFY2(oneFrame * 4 >= long(counts.size()),
                 qPrintable(QString("%1 of %2 transfers hold one frame").arg(oneFrame).arg(counts.size())));
        // The stand-in's own work is counted (its share is bench_live's figure).
        QVERIFY(work > 0);
    }

    // A new DUT applies to every point not yet on its way, even to those the
    // instrument had queued, and the numbering goes on without a gap.
    void modelChangeAppliesToQueuedPoints()
    {
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        inst->setPointRate(0);
        Host host;
        // No transfer is reading yet, so points of this sweep can queue up in the instrument
        // before the DUT changes on the next line.
        QCOMPARE(host.send(sweepPacket(1000000, 3000000, 3, true, true)), 0);
        inst->setDut(usbsim::duts::open());
        Xfer x(host.h, 0x81, 64, 100);
        x.resubmit = true;
        QCOMPARE(x.submit(), 0);
        QVERIFY(host.pumpUntil([&] { return inst->pointsDelivered() >= 6; }));
        host.stop(x);
        std::vector<uint8_t> bytes;
        for (const auto &d : x.done) {
            bytes.insert(bytes.end(), d.data.begin(), d.data.end());
        }
        int n = 0;
        for (const auto &p : decodeAll(bytes)) {
            if (p.type == Protocol::PacketType::Datapoint) {
                QCOMPARE(int(p.datapoint.pointNum), n % 3);
                // An open reflects everything and transmits nothing. A point computed with the
                // default DUT would show 0.02 here, so a single stale one fails the test.
                QCOMPARE(p.datapoint.real_S11, 1.0f);
                QCOMPARE(p.datapoint.real_S22, 1.0f);
                QCOMPARE(p.datapoint.real_S21, 0.0f);
                n++;
            }
        }
        QVERIFY(n >= 6);
    }

    // Sends two valid commands and one damaged frame, then checks them from both ends: the answers
    // that the host reads, and the settings that the instrument recorded.
    void commandsAndAnswers()
    {
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        Host host;
        Xfer x(host.h, 0x81, 64, 100);
        x.resubmit = true;
        QCOMPARE(x.submit(), 0);
        Protocol::PacketInfo ref;
        ref.type = Protocol::PacketType::Reference;
        ref.reference = {};
        ref.reference.ExtRefOuputFreq = 10000000;
        ref.reference.UseExternalRef = 1;
        QCOMPARE(host.send(ref), 0);
        // Changed between the two commands, so the first is answered with an Ack and the second
        // with a Nack.
        inst->setAnswer(usbsim::Instrument::Answer::Nack);
        Protocol::PacketInfo gen;
        gen.type = Protocol::PacketType::Generator;
        gen.generator = {};
        gen.generator.frequency = 2400000000ull;
        gen.generator.cdbm_level = -2550;
        gen.generator.activePort = 2;
        QCOMPARE(host.send(gen), 0);
        // A damaged frame is not a command.
        uint8_t bad[8] = {0x5A, 0x08, 0x00, 0x07, 0xC1, 0xF4, 0x83, 0x16};
        int transferred = 0;
        QCOMPARE(libusb_bulk_transfer(host.h, 0x01, bad, 8, &transferred, 100), 0);
        QCOMPARE(inst->badFrames(), 1);

        std::vector<Protocol::PacketType> answers;
        QVERIFY(host.pumpUntil([&] {
            // Decoding consumes its input, so each check builds the stream again from all
            // completions so far and starts with an empty list of answers.
            std::vector<uint8_t> bytes;
            for (const auto &d : x.done) {
                bytes.insert(bytes.end(), d.data.begin(), d.data.end());
            }
            answers.clear();
            for (const auto &p : decodeAll(bytes)) {
                answers.push_back(p.type);
            }
            return answers.size() >= 2;
        }));
        host.stop(x);
        QCOMPARE(int(answers.size()), 2);
        QVERIFY(answers[0] == Protocol::PacketType::Ack);
        QVERIFY(answers[1] == Protocol::PacketType::Nack);

        const auto packets = inst->packets();
        QCOMPARE(int(packets.size()), 2);
        Protocol::ReferenceSettings r;
        QVERIFY(usbsim::decode(packets[0], r));
        QCOMPARE(r.ExtRefOuputFreq, uint32_t(10000000));
        QCOMPARE(int(r.UseExternalRef), 1);
        // Never set by the host: the zero comes from clearing the whole structure before it was
        // filled.
        QCOMPARE(int(r.AutomaticSwitch), 0);
        Protocol::GeneratorSettings g;
        QVERIFY(usbsim::decode(packets[1], g));
        QCOMPARE(g.frequency, uint64_t(2400000000ull));
        QCOMPARE(int(g.cdbm_level), -2550);
        QCOMPARE(int(g.activePort), 2);
    }

    // Under manual control the instrument stops sweeping and streams status
    // records; read here with synchronous transfers.
    void manualControlStreamsStatus()
    {
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        Protocol::ManualStatus status{};
        status.port1min = -321;
        status.refmax = 999;
        status.LO_locked = 1;
        inst->setManualStatus(status, 20);
        Host host;
        QCOMPARE(host.send(sweepPacket(1000000, 2000000, 101, true, true)), 0);
        Protocol::PacketInfo manual;
        manual.type = Protocol::PacketType::ManualControl;
        manual.manual = {};
        QCOMPARE(host.send(manual), 0);
        Protocol::SweepSettings s;
        // The sweep is already over when the command's write returns, without any events being
        // handled.
        QVERIFY(!inst->currentSweep(s));

        std::vector<uint8_t> bytes;
        int statuses = 0;
        const auto start = Clock::now();
        // The stream may begin with answers and with points queued before the change; they are
        // decoded and passed over. The time limit keeps the test from hanging if no status
        // arrives.
        while (statuses < 2 && elapsedMs(start) < 3000) {
            unsigned char buf[64];
            int n = 0;
            int r = libusb_bulk_transfer(host.h, 0x81, buf, sizeof(buf), &n, 200);
            QVERIFY(r == 0 || r == LIBUSB_ERROR_TIMEOUT);
            QVERIFY(n <= 64);
            // A read that times out can still have brought data, so n bytes are added in either
            // case. An incomplete frame waits in the vector for the next read.
            bytes.insert(bytes.end(), buf, buf + n);
            for (const auto &p : decodeAll(bytes)) {
                if (p.type == Protocol::PacketType::Status) {
                    QCOMPARE(p.status.port1min, int16_t(-321));
                    QCOMPARE(p.status.refmax, int16_t(999));
                    QCOMPARE(int(p.status.LO_locked), 1);
                    statuses++;
                }
            }
        }
        QCOMPARE(statuses, 2);
    }

    void firmwareUpdateReboots()
    {
        auto inst = usbsim::plug();
        inst->setDeviceInfoInterval(0);
        inst->setRebootDelay(100);
        {
            Host host;
            Xfer x(host.h, 0x81, 64, 100);
            x.resubmit = true;
            QCOMPARE(x.submit(), 0);
            Protocol::PacketInfo p;
            p.type = Protocol::PacketType::ClearFlash;
            QCOMPARE(host.send(p), 0);
            p.type = Protocol::PacketType::FirmwarePacket;
            p.firmware.address = 256;
            memset(p.firmware.data, 0xAB, sizeof(p.firmware.data));
            QCOMPARE(host.send(p), 0);
            p.type = Protocol::PacketType::PerformFirmwareUpdate;
            QCOMPARE(host.send(p), 0);
            // The transfer resubmits itself after each answer, so it ends only when the instrument
            // leaves the bus for its reboot.
            QVERIFY(host.pumpUntil([&] { return !x.inFlight; }));
            QVERIFY(!inst->isPlugged());
            std::vector<uint8_t> bytes;
            for (const auto &d : x.done) {
                bytes.insert(bytes.end(), d.data.begin(), d.data.end());
            }
            QCOMPARE(int(decodeAll(bytes).size()), 3); // three Acks, the last before the reboot
        }
        const auto image = inst->firmwareImage();
        QCOMPARE(int(image.size()), 512);
        // The image counts from address 0, so index 256 is the first byte of the packet written
        // above.
        QCOMPARE(int(image[256]), 0xAB);
        QCOMPARE(inst->firmwareUpdates(), 1);
        libusb_context *ctx = nullptr;
        libusb_init(&ctx);
        const auto start = Clock::now();
        ssize_t n = 0;
        // Asks the same context again and again until the instrument has come back. The 3 seconds
        // are ample for a reboot delay of 100 ms.
        while (n == 0 && elapsedMs(start) < 3000) {
            libusb_device **list = nullptr;
            n = libusb_get_device_list(ctx, &list);
            libusb_free_device_list(list, 1);
            QTest::qWait(20);
        }
        QCOMPARE(n, ssize_t(1));
        libusb_exit(ctx);
    }

    // Checks the error model in three steps: default terms must change nothing, pure reflection
    // must follow the one-port formula, and a full two-port must be recovered by the inverse
    // calculation. The arrays hold S11, S12, S21 and S22 in this order.
    void errorModel()
    {
        const std::complex<double> dut[4] = {{0.3, -0.2}, {0.1, 0.05}, {0.7, 0.1}, {-0.25, 0.4}};
        std::complex<double> m[4];
        usbsim::applyErrorModel(usbsim::ErrorTerms(), dut, m);
        for (int i = 0; i < 4; i++) {
            QVERIFY(std::abs(m[i] - dut[i]) < 1e-12);
        }
        // One-port check: with nothing transmitted the reflection follows the
        // bilinear one-port model e00 + e10e01 G / (1 - e11 G).
        const usbsim::ErrorTerms e = usbsim::typicalErrorModel()(1e9);
        // Both transmission terms are zero, so the load match of the other port cannot enter and
        // the one-port formula holds exactly.
        const std::complex<double> refl[4] = {{0.5, 0.5}, 0.0, 0.0, {-0.3, 0.1}};
        usbsim::applyErrorModel(e, refl, m);
        const auto &f = e.port1;
        QVERIFY(std::abs(m[0] - (f.directivity + f.reflectionTracking * refl[0] / (1.0 - f.sourceMatch * refl[0]))) <
                1e-12);
        // With no transmission through the DUT, the forward path carries only its isolation term.
        QVERIFY(std::abs(m[2] - f.isolation) < 1e-12);

        // Two-port: the textbook twelve-term correction gives the DUT back.
        usbsim::applyErrorModel(e, dut, m);
        const auto &r = e.port2;
        // First the offset and the tracking are taken out of each measured value; a and b come
        // from port 1 driving, c and d from port 2. The match terms are still in them and are
        // removed together below, with D as the common denominator.
        const auto a = (m[0] - f.directivity) / f.reflectionTracking;
        const auto b = (m[2] - f.isolation) / f.transmissionTracking;
        const auto c = (m[1] - r.isolation) / r.transmissionTracking;
        const auto d = (m[3] - r.directivity) / r.reflectionTracking;
        const auto D = (1.0 + a * f.sourceMatch) * (1.0 + d * r.sourceMatch) - b * c * f.loadMatch * r.loadMatch;
        const std::complex<double> back[4] = {
            (a * (1.0 + d * r.sourceMatch) - f.loadMatch * b * c) / D,
            c * (1.0 + a * (f.sourceMatch - r.loadMatch)) / D,
            b * (1.0 + d * (r.sourceMatch - f.loadMatch)) / D,
            (d * (1.0 + a * f.sourceMatch) - r.loadMatch * b * c) / D,
        };
        for (int i = 0; i < 4; i++) {
            QVERIFY2(std::abs(back[i] - dut[i]) < 1e-12, qPrintable(QString("S index %1").arg(i)));
        }
    }

    // The second column is a part of the expected report, not its full text; the test searches for
    // it in all the problems joined together.
    void misuseIsRecorded_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("report");
        QTest::newRow("free in flight") << "free in flight"
                                        << "freed while in flight";
        QTest::newRow("close in flight") << "close in flight"
                                         << "closed with 1 transfer(s) in flight";
        QTest::newRow("list without unref") << "list without unref"
                                            << "device reference(s) not released";
        QTest::newRow("submit twice") << "submit twice"
                                      << "submitted while in flight";
        QTest::newRow("submit unclaimed") << "submit unclaimed"
                                          << "not claimed";
        QTest::newRow("leaks") << "leaks"
                               << "leak: libusb context not exited";
        QTest::newRow("events in callback") << "events in callback"
                                            << "from within a transfer callback";
    }

    // Builds the same small setup for every scenario, breaks one rule in it, and then takes it
    // down as properly as the scenario still allows. The final search looks for that one report
    // among all that were recorded.
    void misuseIsRecorded()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, report);
        usbsim::plug();
        libusb_context *ctx = nullptr;
        libusb_init(&ctx);
        libusb_device **list = nullptr;
        libusb_get_device_list(ctx, &list);
        libusb_device_handle *h = nullptr;
        libusb_open(list[0], &h);
        if (scenario != "submit unclaimed") {
            libusb_claim_interface(h, 0);
        }
        unsigned char buf[64];
        libusb_transfer *t = libusb_alloc_transfer(0);
        // A lambda has to be without captures to become a C callback, so the context reaches it
        // through a static variable, set anew for each row.
        static libusb_context *callbackCtx;
        callbackCtx = ctx;
        auto nested = [](libusb_transfer *) { libusb_handle_events(callbackCtx); };
        libusb_transfer_cb_fn noop = [](libusb_transfer *) {};
        libusb_fill_bulk_transfer(t, h, 0x82, buf, 64,
                                  scenario == "events in callback" ? libusb_transfer_cb_fn(nested) : noop, nullptr, 50);
        bool leakAll = false;
        if (scenario == "free in flight") {
            libusb_submit_transfer(t);
            libusb_free_transfer(t);
            // The transfer no longer exists, and the null pointer makes the later steps leave it
            // alone; freeing a null transfer does nothing.
            t = nullptr;
        } else if (scenario == "close in flight") {
            libusb_submit_transfer(t);
            libusb_close(h);
            h = nullptr;
        } else if (scenario == "submit twice") {
            libusb_submit_transfer(t);
            // The second submission is not only put on record but also refused, while the first
            // stays in flight.
            QCOMPARE(libusb_submit_transfer(t), int(LIBUSB_ERROR_BUSY));
        } else if (scenario == "submit unclaimed" || scenario == "events in callback") {
            libusb_submit_transfer(t);
        } else if (scenario == "leaks") {
            leakAll = true;
        }
        if (t && scenario != "close in flight") {
            timeval tv{1, 0};
            int guard = 0;
            libusb_cancel_transfer(t);
            // Waits for the first callback. Two scenarios are left out because they submit nothing
            // and would wait for no reason; the guard limits the others to 20 rounds of at most
            // one second.
            while (usbsim::stats().callbacksRun == 0 && scenario != "leaks" && scenario != "list without unref" &&
                   guard++ < 20) {
                libusb_handle_events_timeout(ctx, &tv);
            }
        }
        // Leaks have to be looked for while the context, the handle and the transfer still exist.
        // The other scenarios are judged after the cleanup, because some reports arise only there.
        if (leakAll) {
            const auto p = usbsim::problems();
            const std::string all = usbsim::joinProblems(p);
            QVERIFY2(all.find(report.toStdString()) != std::string::npos, all.c_str());
            QVERIFY2(all.find("leak: transfer on endpoint 0x82 not freed") != std::string::npos, all.c_str());
            QVERIFY2(all.find("not closed") != std::string::npos, all.c_str());
        }
        libusb_free_transfer(t);
        if (h) {
            libusb_release_interface(h, 0);
            libusb_close(h);
        }
        // A second argument of 0 frees the array but keeps the references on the devices, which is
        // the misuse this scenario is about. The report is due once the context ends.
        libusb_free_device_list(list, scenario != "list without unref");
        libusb_exit(ctx);
        if (!leakAll) {
            const std::string all = usbsim::joinProblems(usbsim::problems());
            QVERIFY2(all.find(report.toStdString()) != std::string::npos, all.c_str());
        }
        usbsim::reset();
    }

    void errorNamesAndTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("no device") << int(LIBUSB_ERROR_NO_DEVICE) << "LIBUSB_ERROR_NO_DEVICE"
                                   << "No such device (it may have been disconnected)";
        QTest::newRow("busy") << int(LIBUSB_ERROR_BUSY) << "LIBUSB_ERROR_BUSY"
                              << "Resource busy";
        QTest::newRow("access") << int(LIBUSB_ERROR_ACCESS) << "LIBUSB_ERROR_ACCESS"
                                << "Access denied (insufficient permissions)";
        QTest::newRow("timeout") << int(LIBUSB_ERROR_TIMEOUT) << "LIBUSB_ERROR_TIMEOUT"
                                 << "Operation timed out";
        QTest::newRow("io") << int(LIBUSB_ERROR_IO) << "LIBUSB_ERROR_IO"
                            << "Input/Output Error";
        QTest::newRow("other") << int(LIBUSB_ERROR_OTHER) << "LIBUSB_ERROR_OTHER"
                               << "Other error";
        QTest::newRow("success") << 0 << "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED"
                                 << "Success";
        QTest::newRow("unknown") << -1000 << "**UNKNOWN**"
                                 << "Other error";
    }

    void errorNamesAndTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(QString(libusb_error_name(code)), name);
        QCOMPARE(QString(libusb_strerror(code)), text);
    }
};

// Provides main() with a core application only, so the tests run without a display. The class is
// defined in this source file, which is why the generated moc code is included after it.
QTEST_GUILESS_MAIN(TestUsbSim)
#include "tst_usbsim.moc"
