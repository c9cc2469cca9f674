// The instrument as a USB gadget: the simulated instrument of tests/usbsim/
// behind gadgetfs on the kernel's dummy_hcd, so that the device link built
// against the real libusb reaches it through the kernel's USB stack.
//
//   ixo_gadget --serial SERIAL --control SOCKET [--rate POINTS_PER_SECOND]
//
// The daemon is a host of the stand-in (through its libusb API) and relays every
// packet between it and the gadget's endpoint files, one write per packet: the
// instrument's answers, sweeps, reports, log lines and reboots are the
// stand-in's, and so are the packet boundaries on the bus.
//
// The control socket takes one command per line and answers one line:
//   unplug        the cable: the host's port is disabled
//   disconnect    the instrument leaves the bus itself (as when it reboots)
//   replug        comes back after either
//   stall         halts the data endpoint
//   garbage N     N bytes of noise on the data endpoint
//   flood N       N log lines, as fast as the host takes them
//   lines         log lines the host has taken
//   packets T     commands of packet type T received
//   firmware      "<bytes> <crc32> <updates>" of the image since the last erase
//   clear         forgets the commands received
//   state         "configured" or "waiting"
//   quit

#include "usbsim.h"

#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char *const UdcFile = "/dev/gadget/dummy_udc";
constexpr int PacketSize = 64;

// dummy_hcd routes by the addresses in the descriptors the daemon writes, not
// by the names of its endpoint files.
struct Endpoint
{
    const char *file;
    uint8_t address;
};
const Endpoint Endpoints[] = {
    {"/dev/gadget/ep2out-bulk", 0x01}, {"/dev/gadget/ep1in-bulk", 0x81}, {"/dev/gadget/ep6in-bulk", 0x82}};
enum { Out, DataIn, LogIn, EndpointCount };

void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "ixo_gadget: ");
    vfprintf(stderr, fmt, args);
    fprintf(stderr, "\n");
    va_end(args);
}

void put16(std::vector<uint8_t> &v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void endpointDescriptor(std::vector<uint8_t> &v, uint8_t address)
{
    v.insert(v.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK});
    put16(v, PacketSize);
    v.push_back(0);
}

// What dummy_udc takes: a tag, the full-speed configuration, the device.
std::vector<uint8_t> deviceDescriptors(const usbsim::InstrumentConfig &cfg)
{
    std::vector<uint8_t> v = {0, 0, 0, 0};
    const uint16_t total = USB_DT_CONFIG_SIZE + USB_DT_INTERFACE_SIZE + 3 * USB_DT_ENDPOINT_SIZE;
    v.insert(v.end(), {USB_DT_CONFIG_SIZE, USB_DT_CONFIG});
    put16(v, total);
    v.insert(v.end(), {1, 1, 0, USB_CONFIG_ATT_ONE, 50});
    v.insert(v.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 3, USB_CLASS_VENDOR_SPEC, 0, 0, 0});
    for (const Endpoint &e : Endpoints) {
        endpointDescriptor(v, e.address);
    }
    v.insert(v.end(), {USB_DT_DEVICE_SIZE, USB_DT_DEVICE});
    put16(v, 0x0200);
    v.insert(v.end(), {0, 0, 0, PacketSize});
    put16(v, cfg.vid);
    put16(v, cfg.pid);
    put16(v, 0x0100);
    v.insert(v.end(), {1, 2, uint8_t(cfg.serial.empty() ? 0 : 3), 1});
    return v;
}

std::vector<uint8_t> stringDescriptor(const std::string &s)
{
    std::vector<uint8_t> v = {uint8_t(2 + 2 * s.size()), USB_DT_STRING};
    for (char c : s) {
        put16(v, uint8_t(c));
    }
    return v;
}

bool writeFile(const std::string &path, const char *text)
{
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        note("cannot open %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    const bool ok = write(fd, text, strlen(text)) == ssize_t(strlen(text));
    if (!ok) {
        note("cannot write %s: %s", path.c_str(), strerror(errno));
    }
    close(fd);
    return ok;
}

// The root hub's port of dummy_hcd: disabling it is pulling the cable.
std::string portDisableFile()
{
    glob_t g{};
    std::string path;
    if (glob("/sys/bus/usb/devices/usb*/*-0:1.0/usb*-port1/disable", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
        path = g.gl_pathv[0];
    }
    globfree(&g);
    return path;
}

void interruptHandler(int) {}

class Gadget
{
public:
    Gadget(const std::string &serial, double rate)
    {
        usbsim::InstrumentConfig cfg;
        cfg.serial = serial;
        config = cfg;
        inst = usbsim::plug(cfg);
        inst->setPointRate(rate);
        if (libusb_init(&sim) != 0) {
            note("the stand-in has no context");
            exit(1);
        }
    }

    ~Gadget() { libusb_exit(sim); }

    void run();
    std::string command(const std::string &line);
    std::atomic<bool> quit{false};

private:
    bool enumerate();
    void serve();
    void setup(const usb_ctrlrequest &r);
    void configure();
    bool openHost();
    void closeHost();
    void startRelays();
    void stopRelays();
    void relayIn(int index);
    void relayOut();
    void wake();
    // Lets the stand-in's instrument move on (a reboot's return) for a while.
    void idle(int ms);

    usbsim::InstrumentConfig config;
    usbsim::InstrumentPtr inst;
    libusb_context *sim = nullptr;
    libusb_device_handle *host = nullptr;
    int udc = -1;
    int fds[EndpointCount] = {-1, -1, -1};
    int wakePipe[2] = {-1, -1};
    std::thread relays[EndpointCount];
    std::atomic<bool> running[EndpointCount] = {};
    std::atomic<bool> relaying{false};
    std::atomic<bool> stallData{false};
    // The instrument left the bus (a reboot, or `disconnect`).
    std::atomic<bool> modelGone{false};
    std::atomic<bool> leave{false};
    std::atomic<bool> mayReturn{true};
    std::atomic<bool> cableOut{false};
    std::atomic<bool> configured{false};
};

void Gadget::idle(int ms)
{
    timeval tv{0, ms * 1000};
    libusb_handle_events_timeout(sim, &tv);
}

void Gadget::wake()
{
    const char c = 1;
    if (write(wakePipe[1], &c, 1) < 0) {
        note("cannot wake the gadget loop: %s", strerror(errno));
    }
}

void Gadget::run()
{
    if (pipe(wakePipe) != 0) {
        note("no pipe: %s", strerror(errno));
        return;
    }
    while (!quit) {
        // Back on the bus once the instrument is powered again and nobody
        // keeps it off.
        while (!quit && (!inst->isPlugged() || !mayReturn)) {
            idle(20);
        }
        if (quit) {
            break;
        }
        modelGone = false;
        leave = false;
        if (!enumerate()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        serve();
        // Leaving the bus: closing ep0 disconnects the gadget. It waits for
        // every endpoint file's i/o, so the relays stop first.
        configured = false;
        stopRelays();
        closeHost();
        close(udc);
        udc = -1;
        note("left the bus");
    }
}

bool Gadget::enumerate()
{
    udc = open(UdcFile, O_RDWR);
    if (udc < 0) {
        note("cannot open %s: %s", UdcFile, strerror(errno));
        return false;
    }
    const std::vector<uint8_t> d = deviceDescriptors(config);
    if (write(udc, d.data(), d.size()) != ssize_t(d.size())) {
        note("dummy_udc refuses the descriptors: %s", strerror(errno));
        close(udc);
        udc = -1;
        return false;
    }
    note("on the bus as \"%s\" (%04x:%04x)", config.serial.c_str(), config.vid, config.pid);
    return true;
}

void Gadget::serve()
{
    while (!quit && !leave) {
        pollfd p[2] = {{udc, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (poll(p, 2, 200) < 0 && errno != EINTR) {
            note("poll: %s", strerror(errno));
            return;
        }
        if (p[1].revents & POLLIN) {
            char buf[16];
            if (read(wakePipe[0], buf, sizeof(buf)) < 0) {
                note("wake pipe: %s", strerror(errno));
            }
        }
        if (modelGone) {
            return;
        }
        if (!(p[0].revents & POLLIN)) {
            continue;
        }
        usb_gadgetfs_event events[5];
        const ssize_t n = read(udc, events, sizeof(events));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            note("ep0: %s", strerror(errno));
            return;
        }
        for (size_t i = 0; i < size_t(n) / sizeof(events[0]); i++) {
            switch (events[i].type) {
            case GADGETFS_SETUP:
                setup(events[i].u.setup);
                break;
            case GADGETFS_DISCONNECT:
                // The host reset or dropped the port: like a power cycle, the
                // instrument waits for its settings when it is configured again.
                if (configured) {
                    configured = false;
                    stopRelays();
                    closeHost();
                    inst->unplug();
                }
                break;
            default:
                break;
            }
        }
    }
}

void Gadget::setup(const usb_ctrlrequest &r)
{
    const uint16_t value = r.wValue;
    const uint16_t length = r.wLength;
    if (r.bRequestType == USB_DIR_IN && r.bRequest == USB_REQ_GET_DESCRIPTOR && value >> 8 == USB_DT_STRING) {
        std::vector<uint8_t> s;
        switch (value & 0xFF) {
        case 0:
            s = {4, USB_DT_STRING, 0x09, 0x04};
            break;
        case 1:
            s = stringDescriptor("IXO gadget");
            break;
        case 2:
            s = stringDescriptor(config.product);
            break;
        case 3:
            s = stringDescriptor(config.serial);
            break;
        default:
            break;
        }
        if (!s.empty()) {
            const size_t len = std::min<size_t>(s.size(), length);
            if (write(udc, s.data(), len) != ssize_t(len)) {
                note("string descriptor %u: %s", value & 0xFF, strerror(errno));
            }
            return;
        }
    } else if (r.bRequestType == USB_DIR_OUT && r.bRequest == USB_REQ_SET_CONFIGURATION) {
        stopRelays();
        closeHost();
        configured = false;
        if ((value & 0xFF) == 1) {
            configure();
        }
        // The status stage: a zero-length read finishes the request.
        if (read(udc, nullptr, 0) < 0) {
            note("SET_CONFIGURATION status: %s", strerror(errno));
        }
        return;
    } else if (r.bRequestType == USB_RECIP_INTERFACE && r.bRequest == USB_REQ_SET_INTERFACE) {
        if (read(udc, nullptr, 0) < 0) {
            note("SET_INTERFACE status: %s", strerror(errno));
        }
        return;
    }
    // Anything else stalls: i/o in the wrong direction halts ep0.
    char c;
    ssize_t ignored = (r.bRequestType & USB_DIR_IN) ? read(udc, &c, 0) : write(udc, &c, 0);
    (void)ignored;
}

void Gadget::configure()
{
    if (!inst->isPlugged()) {
        inst->replug();
    }
    if (!openHost()) {
        return;
    }
    for (int i = 0; i < EndpointCount; i++) {
        fds[i] = open(Endpoints[i].file, O_RDWR);
        std::vector<uint8_t> d = {1, 0, 0, 0};
        endpointDescriptor(d, Endpoints[i].address);
        if (fds[i] < 0 || write(fds[i], d.data(), d.size()) != ssize_t(d.size())) {
            note("cannot set up %s: %s", Endpoints[i].file, strerror(errno));
            return;
        }
    }
    configured = true;
    startRelays();
    note("configured");
}

bool Gadget::openHost()
{
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(sim, &list);
    for (ssize_t i = 0; i < n && !host; i++) {
        if (libusb_open(list[i], &host) != 0) {
            host = nullptr;
        }
    }
    if (n >= 0) {
        libusb_free_device_list(list, 1);
    }
    if (!host || libusb_claim_interface(host, 0) != 0) {
        note("the simulated instrument cannot be opened");
        closeHost();
        return false;
    }
    return true;
}

void Gadget::closeHost()
{
    if (host) {
        libusb_release_interface(host, 0);
        libusb_close(host);
        host = nullptr;
    }
    for (int &fd : fds) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

void Gadget::startRelays()
{
    relaying = true;
    stallData = false;
    for (int i = 0; i < EndpointCount; i++) {
        running[i] = true;
        relays[i] = std::thread([this, i] {
            if (i == Out) {
                relayOut();
            } else {
                relayIn(i);
            }
            running[i] = false;
        });
    }
}

void Gadget::stopRelays()
{
    relaying = false;
    for (int i = 0; i < EndpointCount; i++) {
        if (!relays[i].joinable()) {
            continue;
        }
        // A relay blocked on an endpoint file returns on a signal; one that
        // is elsewhere sees `relaying` before it blocks again.
        while (running[i]) {
            pthread_kill(relays[i].native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        relays[i].join();
    }
}

void Gadget::relayIn(int index)
{
    const int fd = fds[index];
    const uint8_t ep = Endpoints[index].address;
    uint8_t buf[PacketSize];
    bool halted = false;
    while (relaying) {
        if (index == DataIn && stallData) {
            // A read on an IN endpoint file halts it, but only once the packet
            // dummy_hcd holds for the host has left: so again and again, with
            // nothing more sent, until the host resets the port.
            ssize_t ignored = read(fd, buf, 1);
            (void)ignored;
            if (!halted) {
                note("data endpoint halted");
                halted = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        int n = 0;
        const int r = libusb_bulk_transfer(host, ep, buf, PacketSize, &n, 50);
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            // The instrument rebooted: it leaves the bus as a whole.
            modelGone = true;
            wake();
            return;
        }
        if (n <= 0) {
            continue;
        }
        if (write(fd, buf, size_t(n)) != n) {
            if (errno == EINTR && relaying) {
                continue;
            }
            return;
        }
    }
}

void Gadget::relayOut()
{
    uint8_t buf[PacketSize];
    while (relaying) {
        const ssize_t n = read(fds[Out], buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR && relaying) {
                continue;
            }
            return;
        }
        int sent = 0;
        if (n > 0 && libusb_bulk_transfer(host, 0x01, buf, int(n), &sent, 1000) == LIBUSB_ERROR_NO_DEVICE) {
            return;
        }
    }
}

std::string Gadget::command(const std::string &line)
{
    std::istringstream in(line);
    std::string verb;
    long long arg = 0;
    in >> verb >> arg;
    if (verb == "unplug") {
        const std::string port = portDisableFile();
        if (port.empty() || !writeFile(port, "1")) {
            return "error: no port to disable";
        }
        cableOut = true;
        return "ok";
    }
    if (verb == "disconnect") {
        mayReturn = false;
        inst->unplug();
        modelGone = true;
        wake();
        return "ok";
    }
    if (verb == "replug") {
        if (cableOut.exchange(false) && !writeFile(portDisableFile(), "0")) {
            return "error: the port stays disabled";
        }
        if (!mayReturn.exchange(true)) {
            inst->replug();
        }
        return "ok";
    }
    if (verb == "stall") {
        stallData = true;
        return "ok";
    }
    if (verb == "garbage") {
        std::mt19937 rng(7);
        std::vector<uint8_t> bytes(size_t(std::max(arg, 0LL)));
        for (uint8_t &b : bytes) {
            b = uint8_t(rng());
        }
        inst->injectData(bytes);
        return "ok";
    }
    if (verb == "flood") {
        inst->floodLog(int(arg));
        return "ok";
    }
    if (verb == "lines") {
        return std::to_string(inst->logLinesDelivered());
    }
    if (verb == "packets") {
        return std::to_string(inst->packets(Protocol::PacketType(arg)).size());
    }
    if (verb == "firmware") {
        const std::vector<uint8_t> image = inst->firmwareImage();
        char text[64];
        snprintf(text, sizeof(text), "%zu %08x %d", image.size(), usbsim::crc32(image.data(), image.size()),
                 inst->firmwareUpdates());
        return text;
    }
    if (verb == "clear") {
        inst->clearPackets();
        return "ok";
    }
    if (verb == "state") {
        return configured ? "configured" : "waiting";
    }
    if (verb == "quit") {
        quit = true;
        wake();
        return "ok";
    }
    return "error: unknown command \"" + verb + "\"";
}

void serveControl(Gadget &gadget, const std::string &path)
{
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (s < 0 || path.size() >= sizeof(addr.sun_path)) {
        note("no control socket at %s", path.c_str());
        exit(1);
    }
    memcpy(addr.sun_path, path.c_str(), path.size());
    unlink(path.c_str());
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(s, 4) != 0) {
        note("cannot listen on %s: %s", path.c_str(), strerror(errno));
        exit(1);
    }
    while (!gadget.quit) {
        const int c = accept(s, nullptr, nullptr);
        if (c < 0) {
            continue;
        }
        std::string pending;
        char buf[256];
        ssize_t n;
        while (!gadget.quit && (n = read(c, buf, sizeof(buf))) > 0) {
            pending.append(buf, size_t(n));
            size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                const std::string answer = gadget.command(pending.substr(0, eol)) + "\n";
                pending.erase(0, eol + 1);
                if (write(c, answer.data(), answer.size()) < 0) {
                    break;
                }
            }
        }
        close(c);
    }
    close(s);
    unlink(path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    std::string serial = "GADGET01", control;
    double rate = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--serial") {
            serial = argv[i + 1];
        } else if (opt == "--control") {
            control = argv[i + 1];
        } else if (opt == "--rate") {
            rate = atof(argv[i + 1]);
        }
    }
    if (control.empty()) {
        fprintf(stderr, "usage: ixo_gadget --serial SERIAL --control SOCKET [--rate POINTS_PER_SECOND]\n");
        return 2;
    }
    // No SA_RESTART: a signal ends a relay's blocking read or write.
    struct sigaction sa
    {
    };
    sa.sa_handler = interruptHandler;
    sigaction(SIGUSR1, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Gadget gadget(serial, rate);
    std::thread controlThread([&] { serveControl(gadget, control); });
    gadget.run();
    controlThread.join();
    return 0;
}
