// The libusb-1.0 functions the device link calls, over simulated instruments.
// Compiled against the real <libusb.h>, so a prototype that differs does not
// compile. One lock guards all state; transfer callbacks run without it, only
// inside libusb_handle_events*() on the caller's thread.

#include "usbsim_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>
#include <thread>

namespace usbsim {
namespace detail {

namespace {

// Bookkeeping for one libusb_transfer, held beside it because the public struct has no room for
// it. A submission moves phase from Idle to InFlight, finish() moves it to Done, and
// handleEvents() sets it back to Idle just before the callback runs.
struct XferState
{
    enum Phase { Idle, InFlight, Done } phase = Idle;
    bool cancelling = false;
    // Bytes gathered so far. An IN transfer can fill over several passes of processTransfer(), so
    // the count has to outlive each pass; it becomes actual_length on delivery.
    int received = 0;
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    bool hasDeadline = false;
    Clock::time_point deadline;
    libusb_context *ctx = nullptr;
    // Both ctx and handle stay set after delivery, until the next submission or orphan(). A
    // non-null handle therefore doesn't mean that the transfer is in flight; phase decides that.
    libusb_device_handle *handle = nullptr;
    // Set by reset() on objects that are still alive, so that leaks() doesn't blame them on the
    // next test.
    bool reported = false;
};

// All state shared between the API functions. Every member is guarded by mtx, and the sets hold
// the live objects, so a pointer from the caller can be looked up before it is dereferenced.
struct Registry
{
    std::mutex mtx;
    // Wakes the waitFor...() functions and synchronous IN reads. Event handlers wait on the cv of
    // their own context instead.
    std::condition_variable observe;
    std::vector<std::shared_ptr<Instrument::State>> instruments;
    std::set<libusb_context *> contexts;
    libusb_context *defaultCtx = nullptr;
    // An entry lives from libusb_alloc_transfer() to libusb_free_transfer(). References to the
    // values stay valid while other entries come and go, as unordered_map guarantees.
    std::unordered_map<libusb_transfer *, XferState> transfers;
    std::set<libusb_device_handle *> handles;
    std::set<libusb_device *> devices;
    std::set<libusb_device *> reportedDevices;
    std::vector<std::string> misuse;
    Stats stats;
    // Next bus address to hand out, kept within 1 to 127 by libusb_get_device_list().
    uint8_t nextAddress = 1;
    Fault initFault, listFault, allocFault;
    bool contextsMissLaterDevices = false;
};

// Never destroyed: the preloaded library may be called during static destruction.
Registry &reg()
{
    static Registry *r = new Registry;
    return *r;
}

// Per thread, so that only the thread running a callback is refused when it calls the event
// functions; other threads may handle events meanwhile.
thread_local int callbackDepth = 0;

// Stats::handlerWorkNs; kept apart from the lock, as submissions add to it
// after theirs.
std::atomic<uint64_t> handlerWork{0};

// Adds the time from since until now to the running total. Relaxed order is enough, as the value
// is a plain sum and no other data depends on seeing it.
void addHandlerWork(Clock::time_point since)
{
    handlerWork.fetch_add(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count()),
                          std::memory_order_relaxed);
}

// IXO_SIM_TRACE=1 prints the transfers' life on stderr (for debugging a test).
bool tracing()
{
    // Read once, at the first trace; changing the variable later in the process has no effect.
    static const bool on = getenv("IXO_SIM_TRACE") && atoi(getenv("IXO_SIM_TRACE")) != 0;
    return on;
}

// The first argument must be a string literal, since it is joined to the prefix at compile time.
// The other arguments are evaluated only when tracing is on, so they must not have side effects
// the code relies on.
#define SIM_TRACE(...)                                                                                                 \
    do {                                                                                                               \
        if (tracing()) {                                                                                               \
            fprintf(stderr, "usbsim: " __VA_ARGS__);                                                                   \
        }                                                                                                              \
    } while (0)

const std::chrono::seconds EventWait(60);
const int FirstInfoDelayMs = 50;

std::string hex2(unsigned v)
{
    // The mask keeps the output to four characters and a terminator, which fits the buffer: 0x181
    // gives "0x81".
    char b[8];
    snprintf(b, sizeof(b), "0x%02x", v & 0xFF);
    return b;
}

std::string describe(const libusb_device_handle *h)
{
    return "handle of \"" + h->dev->inst->cfg.serial + "\"";
}

// Turns the caller's context argument into a live context, with null meaning the default one.
// Returns null after recording a misuse, so callers must test the result. The lock must be held.
libusb_context *resolve(libusb_context *ctx, const char *fn)
{
    Registry &r = reg();
    if (!ctx) {
        ctx = r.defaultCtx;
        if (!ctx) {
            recordMisuseLocked(std::string(fn) + ": the default context was used without libusb_init(NULL)");
        }
        return ctx;
    }
    if (!r.contexts.count(ctx)) {
        recordMisuseLocked(std::string(fn) + ": unknown or exited context");
        return nullptr;
    }
    return ctx;
}

// Looks the pointer up in the set without dereferencing it, so a closed handle is reported rather
// than read. Callers hold the lock and must leave the handle alone when this returns false.
bool knownHandle(libusb_device_handle *h, const char *fn)
{
    if (!h || !reg().handles.count(h)) {
        recordMisuseLocked(std::string(fn) + ": unknown or closed device handle");
        return false;
    }
    return true;
}

bool knownDevice(libusb_device *dev, const char *fn)
{
    if (!dev || !reg().devices.count(dev)) {
        recordMisuseLocked(std::string(fn) + ": unknown or released device");
        return false;
    }
    return true;
}

// A libusb_device belongs to one plug-in session. After a replug the instrument is plugged again,
// but the old device object still counts as gone because its session number no longer matches; the
// host has to list devices anew.
bool gone(const libusb_device *dev)
{
    return !dev->inst->plugged || dev->session != dev->inst->session;
}

// Ends a transfer without running its callback: it moves from the context's inflight list to
// completed, where handleEvents() picks it up. The handle's inflight count stays as it is until
// delivery, so an undelivered completion still counts as in flight at close or release.
void finish(libusb_transfer *t, XferState &x, libusb_transfer_status status)
{
    SIM_TRACE("transfer %p on 0x%02x done: %s, %d bytes\n", static_cast<void *>(t), t->endpoint,
              libusb_error_name(status), x.received);
    x.phase = XferState::Done;
    x.status = status;
    auto &in = x.ctx->inflight;
    in.erase(std::remove(in.begin(), in.end(), t), in.end());
    x.ctx->completed.push_back(t);
    x.ctx->cv.notify_all();
}

// Takes a transfer out of the stand-in's lists for good (its handle or context
// went away under it).
void orphan(libusb_transfer *t, XferState &x)
{
    // No callback will run for this transfer any more, so it must leave both lists; a handler
    // would otherwise deliver a pointer whose handle or memory is gone.
    if (x.ctx) {
        auto &in = x.ctx->inflight;
        in.erase(std::remove(in.begin(), in.end(), t), in.end());
        auto &done = x.ctx->completed;
        done.erase(std::remove(done.begin(), done.end(), t), done.end());
    }
    // An Idle transfer was already subtracted when it was delivered, although its handle is still
    // set. Without the phase test the count would drop twice.
    if (x.handle && x.phase != XferState::Idle) {
        x.handle->inflight--;
    }
    x.phase = XferState::Idle;
    x.ctx = nullptr;
    x.handle = nullptr;
}

// Drops one reference and deletes the device at zero. fn names the API function for the misuse
// text. The lock must be held, and the caller must not touch dev afterwards unless it holds
// another reference.
void unrefLocked(libusb_device *dev, const char *fn)
{
    if (!knownDevice(dev, fn)) {
        return;
    }
    if (--dev->refs > 0) {
        return;
    }
    auto &list = dev->ctx->devices;
    list.erase(std::remove(list.begin(), list.end(), dev), list.end());
    reg().devices.erase(dev);
    reg().reportedDevices.erase(dev);
    delete dev;
}

// Closes a handle for libusb_close() and for libusb_exit(), which closes what was left open.
// Transfers are orphaned first, since orphan() still writes to the handle; their callbacks will
// not run.
void closeLocked(libusb_device_handle *h)
{
    Registry &r = reg();
    for (auto &e : r.transfers) {
        if (e.second.handle == h) {
            orphan(e.first, e.second);
        }
    }
    // A copy of the shared pointer, because unrefLocked() below may delete the device that holds
    // the other one.
    std::shared_ptr<Instrument::State> inst = h->dev->inst;
    if (inst->claimedBy == h) {
        inst->claimedBy = nullptr;
        inst->hostGone();
    }
    inst->openHandles--;
    // Read now for the same reason: the device may be deleted before the context is notified.
    libusb_context *ctx = h->dev->ctx;
    r.handles.erase(h);
    unrefLocked(h->dev, "libusb_close");
    delete h;
    // Wakes a handler that waits right now; one that comes later waits normally.
    ctx->closeGeneration++;
    ctx->cv.notify_all();
}

bool claimedByHandle(libusb_device_handle *h)
{
    return h->dev->inst->claimedBy == h;
}

// Moves one InFlight transfer as far as it can go at time now, and calls finish() once the outcome
// is known. Called right at submission and from advance() later on. The order of the tests sets
// the priority: device gone, injected fault, data, then timeout.
void processTransfer(libusb_transfer *t, XferState &x, Clock::time_point now)
{
    const std::shared_ptr<Instrument::State> &inst = x.handle->dev->inst;
    if (gone(x.handle->dev)) {
        finish(t, x, inst->goneStatus);
        return;
    }
    auto fault = inst->transferFaults.find(t->endpoint);
    // The pair holds the status to report and how often. A positive count is used up, 2 failing
    // the next two transfers on the endpoint; a negative one is not decremented and keeps failing
    // them; 0 means no fault.
    if (fault != inst->transferFaults.end() && fault->second.second != 0) {
        if (fault->second.second > 0) {
            fault->second.second--;
        }
        finish(t, x, fault->second.first);
        return;
    }
    if (t->endpoint & LIBUSB_ENDPOINT_IN) {
        // Packets are appended until the buffer is full, a short packet arrives or nothing is
        // waiting. With a length of 128, packets of 64 and 10 bytes complete the transfer with 74.
        // A lone 64-byte packet leaves it in flight with received at 64.
        while (x.received < t->length) {
            bool tooBig = false;
            const int n = inst->takePacket(t->endpoint, t->buffer + x.received, t->length - x.received, tooBig);
            if (tooBig) {
                finish(t, x, LIBUSB_TRANSFER_OVERFLOW);
                return;
            }
            if (n == 0) {
                break;
            }
            x.received += n;
            // A packet below the 64-byte maximum ends a USB transfer even if there is room left.
            if (n < 64) {
                // The bit test binds tighter than the logical and, so this reads as flag set and
                // buffer not full. A short packet that exactly fills the buffer is not an error.
                const bool shortNotOk = t->flags & LIBUSB_TRANSFER_SHORT_NOT_OK && x.received < t->length;
                finish(t, x, shortNotOk ? LIBUSB_TRANSFER_ERROR : LIBUSB_TRANSFER_COMPLETED);
                return;
            }
        }
        // Also completes a transfer of length 0, for which the loop above doesn't run.
        if (x.received == t->length) {
            finish(t, x, LIBUSB_TRANSFER_COMPLETED);
            return;
        }
        // Tested again because takePacket() has run since the check at the top. Data taken before
        // this point stays counted in received.
        if (gone(x.handle->dev)) {
            finish(t, x, inst->goneStatus);
            return;
        }
    } else {
        // An OUT transfer is taken whole and completes in the same pass, so it can't time out.
        inst->receive(t->buffer, t->length, now);
        inst->writes.emplace_back(t->buffer, t->buffer + t->length);
        x.received = t->length;
        finish(t, x, LIBUSB_TRANSFER_COMPLETED);
        return;
    }
    // Comes last, so data that is already there wins over a deadline that has passed. A timed-out
    // transfer keeps its partial bytes, which the callback sees in actual_length.
    if (x.hasDeadline && now >= x.deadline) {
        finish(t, x, LIBUSB_TRANSFER_TIMED_OUT);
    }
}

// Earliest moment at which advance() could change something for this context: a transfer deadline,
// data due on an instrument with an IN transfer pending, or a replug of any instrument. Returns
// time_point::max() if nothing is due, so the caller has to cap it.
Clock::time_point nextEvent(libusb_context *ctx)
{
    Clock::time_point due = Clock::time_point::max();
    for (libusb_transfer *t : ctx->inflight) {
        const XferState &x = reg().transfers[t];
        if (x.hasDeadline) {
            due = std::min(due, x.deadline);
        }
        if (t->endpoint & LIBUSB_ENDPOINT_IN) {
            due = std::min(due, x.handle->dev->inst->nextDue());
        }
    }
    for (const auto &inst : reg().instruments) {
        if (inst->replugPending) {
            due = std::min(due, inst->replugAt);
        }
    }
    return due;
}

// Core of all the libusb_handle_events variants. It waits until the context has completions, the
// timeout ends or something interrupts it, then runs the callbacks of the completions with the
// lock released.
int handleEvents(libusb_context *ctx, Clock::duration timeout, int *completed)
{
    Registry &r = reg();
    std::unique_lock<std::mutex> lock(r.mtx);
    ctx = resolve(ctx, "libusb_handle_events");
    if (!ctx) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (callbackDepth > 0) {
        recordMisuseLocked("libusb_handle_events called from within a transfer callback");
        return LIBUSB_ERROR_BUSY;
    }
    r.stats.eventCalls++;
    // busy marks the start of a stretch of simulator work. It is charged before each wait and each
    // callback and restarted after, so handlerWorkNs leaves out sleeping and the user's own code.
    Clock::time_point busy = Clock::now();
    // Tells libusb_exit() that a thread is still using this context, so that it isn't deleted
    // under the wait.
    ctx->handlers++;
    // Compared in the loop to notice a close that happens during this call. Closes made earlier
    // are already part of the snapshot and don't cut the wait short.
    const uint64_t closeSeen = ctx->closeGeneration;
    const Clock::time_point until = Clock::now() + timeout;
    while (true) {
        // Read with the lock held, at the start and after every wake-up, since another thread's
        // callback may have set the flag. Leaving here still delivers completions that are already
        // queued.
        if (completed && *completed) {
            break;
        }
        // The request is used up by the first handler that sees it; later calls wait normally
        // again.
        if (ctx->interrupt) {
            ctx->interrupt = false;
            break;
        }
        if (ctx->closeGeneration != closeSeen) {
            break;
        }
        const Clock::time_point now = Clock::now();
        // Runs before the timeout test, so a call with timeout zero still moves the simulation on
        // once and delivers what that completes.
        advance(now);
        if (!ctx->completed.empty() || now >= until) {
            break;
        }
        // Capped at the end of the timeout, and early enough for the next simulated event. A
        // spurious or unrelated wake-up does no harm, as the loop tests everything again.
        const Clock::time_point wake = std::min(until, nextEvent(ctx));
        addHandlerWork(busy);
        ctx->cv.wait_until(lock, wake);
        busy = Clock::now();
    }
    // Completions present now are delivered; later ones wait for the next call.
    for (size_t n = ctx->completed.size(); n > 0 && !ctx->completed.empty(); n--) {
        libusb_transfer *t = ctx->completed.front();
        ctx->completed.pop_front();
        XferState &x = r.transfers[t];
        // Idle before the callback runs, so that the callback may resubmit or free the transfer
        // without it being recorded as misuse.
        x.phase = XferState::Idle;
        x.handle->inflight--;
        t->status = x.status;
        t->actual_length = x.received;
        // Callback and flag are copied while the transfer is certain to exist; the callback may
        // free it, so t isn't read again after it returns.
        const libusb_transfer_cb_fn cb = t->callback;
        const bool freeAfter = t->flags & LIBUSB_TRANSFER_FREE_TRANSFER;
        r.stats.callbacksRun++;
        SIM_TRACE("callback of %p: %s, %d bytes\n", static_cast<void *>(t), libusb_error_name(t->status),
                  t->actual_length);
        addHandlerWork(busy);
        // Callbacks call back into this API, which takes the same non-recursive mutex; holding it
        // here would deadlock.
        lock.unlock();
        callbackDepth++;
        if (cb) {
            cb(t);
        }
        callbackDepth--;
        if (freeAfter) {
            // Takes the lock itself, so it has to come before the relock below.
            libusb_free_transfer(t);
        }
        lock.lock();
        busy = Clock::now();
    }
    ctx->handlers--;
    addHandlerWork(busy);
    return LIBUSB_SUCCESS;
}

// A null timeval gives zero, that is, a poll without waiting. 1 s and 500000 us give 1.5 s.
Clock::duration fromTimeval(const struct timeval *tv)
{
    if (!tv) {
        return Clock::duration::zero();
    }
    return std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
}

} // namespace

std::mutex &simLock()
{
    return reg().mtx;
}

// For callers that already hold the lock; others use recordMisuse(). The text is printed at once
// and also kept for misuse(), until reset().
void recordMisuseLocked(const std::string &text)
{
    reg().misuse.push_back(text);
    fprintf(stderr, "usbsim: misuse: %s\n", text.c_str());
}

void recordMisuse(const std::string &text)
{
    std::lock_guard<std::mutex> lock(simLock());
    recordMisuseLocked(text);
}

// Takes no lock, so code that already holds it can call this; notifyAll() can't be used there.
void notifyObservers()
{
    reg().observe.notify_all();
}

// Wakes every event handler and observer so that they look at the state again. It takes the lock
// to walk the contexts, so callers must have released it; this is why several functions here close
// an inner block first.
void notifyAll()
{
    std::lock_guard<std::mutex> lock(simLock());
    for (libusb_context *ctx : reg().contexts) {
        ctx->cv.notify_all();
    }
    reg().observe.notify_all();
}

// Brings the whole simulation up to now: instruments first, so that what they produce is there
// when the transfers are processed. Covers all contexts, not just the caller's. The lock must be
// held.
void advance(Clock::time_point now)
{
    Registry &r = reg();
    for (const auto &inst : r.instruments) {
        inst->tick(now);
    }
    for (libusb_context *ctx : r.contexts) {
        // finish() edits the list; work on a copy.
        const std::vector<libusb_transfer *> inflight = ctx->inflight;
        for (libusb_transfer *t : inflight) {
            XferState &x = r.transfers[t];
            if (x.phase == XferState::InFlight) {
                processTransfer(t, x, now);
            }
        }
    }
}

} // namespace detail

// ---------------------------------------------------------------- control API

using namespace detail;

// Adds an instrument that a later libusb_get_device_list() can find, and wakes waiting handlers.
// It stays registered until reset(), since the list skips unplugged instruments without removing
// them.
InstrumentPtr plug(const InstrumentConfig &config)
{
    auto s = std::make_shared<Instrument::State>();
    s->cfg = config;
    {
        std::lock_guard<std::mutex> lock(simLock());
        reg().instruments.push_back(s);
    }
    notifyAll();
    return std::make_shared<Instrument>(s);
}

// Returns a new wrapper around the shared state of the first instrument with this serial, or null
// if none matches. Two results for the same serial control the same instrument.
InstrumentPtr find(const std::string &serial)
{
    std::lock_guard<std::mutex> lock(simLock());
    for (const auto &s : reg().instruments) {
        if (s->cfg.serial == serial) {
            return std::make_shared<Instrument>(s);
        }
    }
    return nullptr;
}

std::vector<InstrumentPtr> instruments()
{
    std::lock_guard<std::mutex> lock(simLock());
    std::vector<InstrumentPtr> out;
    for (const auto &s : reg().instruments) {
        out.push_back(std::make_shared<Instrument>(s));
    }
    return out;
}

std::vector<std::string> misuse()
{
    std::lock_guard<std::mutex> lock(simLock());
    return reg().misuse;
}

// Lists what the host still holds, without changing anything. Objects marked by reset() are left
// out. Entries can overlap: a transfer in flight on an open handle gives one line for each.
std::vector<std::string> leaks()
{
    std::lock_guard<std::mutex> lock(simLock());
    Registry &r = reg();
    std::vector<std::string> out;
    for (libusb_context *ctx : r.contexts) {
        if (!ctx->reported) {
            out.push_back(ctx->isDefault ? "default libusb context not exited"
                                         : "libusb context not exited (libusb_init without libusb_exit)");
        }
    }
    for (libusb_device_handle *h : r.handles) {
        if (!h->reported) {
            out.push_back("device " + describe(h) + " not closed");
        }
    }
    for (const auto &e : r.transfers) {
        if (!e.second.reported) {
            out.push_back("transfer on endpoint " + hex2(e.first->endpoint) + " not freed" +
                          (e.second.phase != XferState::Idle ? " (still in flight)" : ""));
        }
    }
    for (libusb_device *dev : r.devices) {
        // Each open handle owns one reference to its device. These are subtracted because the
        // handle is already reported above: 3 references with 1 open handle are shown as 2 not
        // released.
        int held = 0;
        for (libusb_device_handle *h : r.handles) {
            held += h->dev == dev;
        }
        if (dev->refs > held && !r.reportedDevices.count(dev)) {
            out.push_back(std::to_string(dev->refs - held) + " reference(s) to device \"" + dev->inst->cfg.serial +
                          "\" not released (device list freed without unref, or a reference not dropped)");
        }
    }
    return out;
}

std::vector<std::string> problems()
{
    std::vector<std::string> out = misuse();
    for (auto &l : leaks()) {
        out.push_back("leak: " + l);
    }
    return out;
}

// Prepares for the next test in the same process. Contexts, handles, transfers and devices can't
// be deleted, as the host may still hold pointers to them; they are marked as reported instead, so
// only new ones count as leaks.
void reset()
{
    {
        std::lock_guard<std::mutex> lock(simLock());
        Registry &r = reg();
        for (const auto &inst : r.instruments) {
            // Drops a pending replug so that it can't bring the instrument back after the reset.
            inst->replugPending = false;
            inst->doUnplug();
        }
        r.instruments.clear();
        r.misuse.clear();
        r.stats = Stats();
        handlerWork = 0;
        for (libusb_context *ctx : r.contexts) {
            ctx->reported = true;
        }
        for (libusb_device_handle *h : r.handles) {
            h->reported = true;
        }
        for (auto &e : r.transfers) {
            e.second.reported = true;
        }
        r.reportedDevices = r.devices;
        r.initFault = r.listFault = r.allocFault = {};
        r.contextsMissLaterDevices = false;
        // Lets transfers that are still in flight on unplugged devices finish with the
        // instrument's goneStatus; their callbacks run in the next event call.
        advance(Clock::now());
    }
    notifyAll();
}

// Arms an error for libusb_init(), which asks the fault before it creates anything. The device
// list and transfer allocation have a fault of the same kind each.
void failInit(int libusbError, int count)
{
    std::lock_guard<std::mutex> lock(simLock());
    reg().initFault = {libusbError, count};
}

void failDeviceList(int libusbError, int count)
{
    std::lock_guard<std::mutex> lock(simLock());
    reg().listFault = {libusbError, count};
}

void failAllocTransfer(int count)
{
    std::lock_guard<std::mutex> lock(simLock());
    // libusb_alloc_transfer() reports failure as a null pointer, so the code is just a non-zero
    // value that makes take() count as a fault.
    reg().allocFault = {1, count};
}

// When on, an instrument whose session started after a context was created is left out of that
// context's device lists. A context created later does list it.
void setContextsMissLaterDevices(bool on)
{
    std::lock_guard<std::mutex> lock(simLock());
    reg().contextsMissLaterDevices = on;
}

Stats stats()
{
    std::lock_guard<std::mutex> lock(simLock());
    Stats s = reg().stats;
    // The handler time is kept in the atomic, not in the registry's Stats, and is filled in here.
    s.handlerWorkNs = handlerWork.load(std::memory_order_relaxed);
    return s;
}

// Waits until the instrument has recorded at least count packets of this type, and returns false
// on timeout. Packets from before the call count too, so to wait for one more, ask for the present
// number plus one. The wait doesn't call advance() itself.
bool Instrument::waitForPackets(Protocol::PacketType type, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(simLock());
    return reg().observe.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return size_t(std::count_if(d->packets.begin(), d->packets.end(),
                                    [type](const Packet &p) { return p.type == type; })) >= count;
    });
}

bool Instrument::waitForPoints(uint64_t points, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(simLock());
    return reg().observe.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return d->pointsDelivered >= points; });
}

bool Instrument::waitForLogLines(uint64_t lines, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(simLock());
    return reg().observe.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return d->logLinesDelivered >= lines; });
}

} // namespace usbsim

// ---------------------------------------------------------------- libusb API

using namespace usbsim;
using namespace usbsim::detail;

#ifdef IXO_USBSIM_PRELOAD
namespace {
void reportAtExit()
{
    for (const std::string &p : problems()) {
        fprintf(stderr, "usbsim: %s\n", p.c_str());
    }
}
// Runs on every libusb_init(), as a preloaded library has no test code to set it up; call_once
// keeps the configuration and the exit report to one each.
void preloadSetup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        configureFromEnvironment();
        atexit(reportAtExit);
    });
}
} // namespace
#endif

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
#ifdef IXO_USBSIM_PRELOAD
    preloadSetup();
#endif
    std::lock_guard<std::mutex> lock(simLock());
    Registry &r = reg();
    if (int e = r.initFault.take()) {
        return e;
    }
    // The default context is shared and counted: two calls with null create one context with
    // defaultRefs at 2, and libusb_exit(NULL) has to be called as often.
    if (!ctx) {
        if (!r.defaultCtx) {
            r.defaultCtx = new libusb_context;
            r.defaultCtx->isDefault = true;
            r.contexts.insert(r.defaultCtx);
            r.stats.contextsCreated++;
        }
        r.defaultCtx->defaultRefs++;
        return LIBUSB_SUCCESS;
    }
    *ctx = new libusb_context;
    r.contexts.insert(*ctx);
    r.stats.contextsCreated++;
    return LIBUSB_SUCCESS;
}

// Tears a context down in order of dependence: handles, then transfers, then devices, then the
// context. Whatever the host left behind is recorded as misuse and still cleaned up.
void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    std::lock_guard<std::mutex> lock(simLock());
    Registry &r = reg();
    ctx = resolve(ctx, "libusb_exit");
    if (!ctx) {
        return;
    }
    if (ctx->isDefault && --ctx->defaultRefs > 0) {
        return;
    }
    if (ctx->handlers > 0) {
        recordMisuseLocked("libusb_exit while another thread handles events on the context");
        // The waiting thread still uses the context: leave it alive.
        r.contexts.erase(ctx);
        ctx->cv.notify_all();
        return;
    }
    // Collected first, because closeLocked() erases from r.handles and would invalidate the
    // iterator of a loop over it.
    std::vector<libusb_device_handle *> open;
    for (libusb_device_handle *h : r.handles) {
        if (h->dev->ctx == ctx) {
            open.push_back(h);
        }
    }
    if (!open.empty()) {
        recordMisuseLocked("libusb_exit with " + std::to_string(open.size()) + " device handle(s) still open");
        for (libusb_device_handle *h : open) {
            closeLocked(h);
        }
    }
    for (auto &e : r.transfers) {
        if (e.second.ctx == ctx) {
            recordMisuseLocked("libusb_exit with a transfer in flight on endpoint " + hex2(e.first->endpoint));
            orphan(e.first, e.second);
        }
    }
    // Released devices have already left the list, and the handles closed above have dropped their
    // references. What remains was taken by device lists or libusb_ref_device().
    int refs = 0;
    for (libusb_device *dev : ctx->devices) {
        refs += dev->refs;
        r.devices.erase(dev);
        r.reportedDevices.erase(dev);
        delete dev;
    }
    if (refs > 0) {
        recordMisuseLocked("libusb_exit with " + std::to_string(refs) +
                           " device reference(s) not released (device list freed without unref?)");
    }
    r.contexts.erase(ctx);
    if (ctx == r.defaultCtx) {
        r.defaultCtx = nullptr;
    }
    delete ctx;
}

void LIBUSB_CALL libusb_set_debug(libusb_context *, int) {}

// The two accepted options have no effect here; success merely lets the caller carry on.
int LIBUSB_CALL libusb_set_option(libusb_context *, enum libusb_option option, ...)
{
    switch (option) {
    case LIBUSB_OPTION_LOG_LEVEL:
    case LIBUSB_OPTION_NO_DEVICE_DISCOVERY:
        return LIBUSB_SUCCESS;
    default:
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
}

const struct libusb_version *LIBUSB_CALL libusb_get_version(void)
{
    static const libusb_version v = {1, 0, 26, 0, "-usbsim", "libusb stand-in of the IXO tests"};
    return &v;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
    // Hotplug support is thus reported as absent, so a caller that checks for it has to poll the
    // device list.
    return capability == LIBUSB_CAP_HAS_CAPABILITY;
}

// Serves error codes and transfer statuses alike. Errors are negative and statuses positive, so
// only 0 is shared, and its text names both.
const char *LIBUSB_CALL libusb_error_name(int errcode)
{
    switch (errcode) {
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    case LIBUSB_TRANSFER_ERROR:
        return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED:
        return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL:
        return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "LIBUSB_TRANSFER_OVERFLOW";
    case 0:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    default:
        return "**UNKNOWN**";
    }
}

const char *LIBUSB_CALL libusb_strerror(int errcode)
{
    static const char *const texts[] = {
        "Success",
        "Input/Output Error",
        "Invalid parameter",
        "Access denied (insufficient permissions)",
        "No such device (it may have been disconnected)",
        "Entity not found",
        "Resource busy",
        "Operation timed out",
        "Overflow",
        "Pipe error",
        "System call interrupted (perhaps due to signal)",
        "Insufficient memory",
        "Operation not supported or unimplemented on this platform",
        "Other error",
    };
    const int count = sizeof(texts) / sizeof(texts[0]);
    // Error codes count down from 0, so the negated code is the index: -4 gives "No such device".
    // LIBUSB_ERROR_OTHER is -99 and falls outside the table, as do positive values; these get the
    // last entry.
    int index = -errcode;
    if (index < 0 || index >= count) {
        index = count - 1;
    }
    return texts[index];
}

// Returns a null-terminated array of the plugged instruments, to be released with
// libusb_free_device_list(). Each device in it carries one reference that belongs to the list.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *ctx, libusb_device ***list)
{
    std::lock_guard<std::mutex> lock(simLock());
    Registry &r = reg();
    ctx = resolve(ctx, "libusb_get_device_list");
    if (!ctx || !list) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (int e = r.listFault.take()) {
        return e;
    }
    // Brings due replugs and other timed changes into effect before the instruments are looked at.
    advance(Clock::now());
    std::vector<libusb_device *> found;
    for (const auto &inst : r.instruments) {
        if (!inst->plugged || (r.contextsMissLaterDevices && inst->sessionStart > ctx->created)) {
            continue;
        }
        libusb_device *dev = nullptr;
        for (libusb_device *d : ctx->devices) {
            // Within a context, the same instrument session gives the same libusb_device on every
            // call, so the host can compare pointers. After a replug the session differs and a new
            // object with a new address is made.
            if (d->inst == inst && d->session == inst->session) {
                dev = d;
            }
        }
        if (!dev) {
            dev = new libusb_device;
            dev->ctx = ctx;
            dev->inst = inst;
            dev->session = inst->session;
            dev->address = r.nextAddress++;
            // USB addresses end at 127: after handing out 127, the next one is 1 again.
            if (r.nextAddress > 127) {
                r.nextAddress = 1;
            }
            ctx->devices.push_back(dev);
            r.devices.insert(dev);
        }
        dev->refs++;
        found.push_back(dev);
    }
    libusb_device **out = new libusb_device *[found.size() + 1];
    std::copy(found.begin(), found.end(), out);
    out[found.size()] = nullptr;
    *list = out;
    return static_cast<ssize_t>(found.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (!list) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(simLock());
        // With unref_devices at 0 only the array goes, and the caller keeps one reference per
        // device that it has to drop itself.
        if (unref_devices) {
            for (libusb_device **d = list; *d; d++) {
                unrefLocked(*d, "libusb_free_device_list");
            }
        }
    }
    delete[] list;
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    std::lock_guard<std::mutex> lock(simLock());
    if (knownDevice(dev, "libusb_ref_device")) {
        dev->refs++;
    }
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    if (!dev) {
        return;
    }
    std::lock_guard<std::mutex> lock(simLock());
    unrefLocked(dev, "libusb_unref_device");
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc)
{
    std::lock_guard<std::mutex> lock(simLock());
    if (!knownDevice(dev, "libusb_get_device_descriptor") || !desc) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Instrument::State &s = *dev->inst;
    if (int e = s.descriptorFault.take()) {
        return e;
    }
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = s.cfg.vid;
    desc->idProduct = s.cfg.pid;
    desc->bcdDevice = 0x0100;
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    // Index 0 is how USB says that there is no such string. libusb_get_string_descriptor_ascii()
    // agrees and answers index 3 with a pipe error when the serial is empty.
    desc->iSerialNumber = s.cfg.serial.empty() ? 0 : 3;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *dev)
{
    std::lock_guard<std::mutex> lock(simLock());
    return knownDevice(dev, "libusb_get_bus_number") ? dev->inst->cfg.busNumber : 0;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device *dev)
{
    std::lock_guard<std::mutex> lock(simLock());
    return knownDevice(dev, "libusb_get_port_number") ? dev->inst->cfg.portNumber : 0;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    std::lock_guard<std::mutex> lock(simLock());
    return knownDevice(dev, "libusb_get_device_address") ? dev->address : 0;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device *dev)
{
    std::lock_guard<std::mutex> lock(simLock());
    return knownDevice(dev, "libusb_get_device_speed") ? LIBUSB_SPEED_FULL : LIBUSB_SPEED_UNKNOWN;
}

// Creates a handle that holds its own reference to the device, so the host may free the device
// list straight after. Several handles can be open on one instrument; exclusive use starts with
// libusb_claim_interface().
int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
    std::lock_guard<std::mutex> lock(simLock());
    if (!knownDevice(dev, "libusb_open") || !dev_handle) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (gone(dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (int e = dev->inst->openFault.take()) {
        return e;
    }
    auto *h = new libusb_device_handle;
    h->dev = dev;
    dev->refs++;
    dev->inst->openHandles++;
    reg().handles.insert(h);
    reg().stats.handlesOpened++;
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

// Built from the public functions, each of which takes the lock, so it must not hold the lock
// itself. If opening a match fails, the search goes on with the next one.
libusb_device_handle *LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context *ctx, uint16_t vendor_id,
                                                                  uint16_t product_id)
{
    libusb_device **list = nullptr;
    if (libusb_get_device_list(ctx, &list) < 0) {
        return nullptr;
    }
    libusb_device_handle *h = nullptr;
    for (libusb_device **d = list; *d && !h; d++) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(*d, &desc) == 0 && desc.idVendor == vendor_id &&
            desc.idProduct == product_id && libusb_open(*d, &h) != 0) {
            h = nullptr;
        }
    }
    libusb_free_device_list(list, 1);
    return h;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
    if (!dev_handle) {
        return;
    }
    std::lock_guard<std::mutex> lock(simLock());
    if (!knownHandle(dev_handle, "libusb_close")) {
        return;
    }
    // Recorded but not refused: the close goes ahead, and the callbacks of these transfers will
    // not run.
    if (dev_handle->inflight > 0) {
        recordMisuseLocked("libusb_close: " + describe(dev_handle) + " closed with " +
                           std::to_string(dev_handle->inflight) + " transfer(s) in flight");
    }
    closeLocked(dev_handle);
}

libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *dev_handle)
{
    std::lock_guard<std::mutex> lock(simLock());
    return knownHandle(dev_handle, "libusb_get_device") ? dev_handle->dev : nullptr;
}

// Copies a string as ASCII with a terminator and returns its length without it. Indexes 1 to 3
// match those in the device descriptor.
int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle *dev_handle, uint8_t desc_index,
                                                   unsigned char *data, int length)
{
    std::lock_guard<std::mutex> lock(simLock());
    if (!knownHandle(dev_handle, "libusb_get_string_descriptor_ascii")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Index 0 is the language table, not a string.
    if (desc_index == 0 || !data || length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Instrument::State &s = *dev_handle->dev->inst;
    if (gone(dev_handle->dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    std::string text;
    switch (desc_index) {
    case 1:
        text = "IXO Simulation";
        break;
    case 2:
        if (int e = s.productFault.take()) {
            return e;
        }
        text = s.cfg.product;
        break;
    case 3:
        if (s.cfg.serial.empty()) {
            return LIBUSB_ERROR_PIPE;
        }
        text = s.cfg.serial;
        break;
    default:
        return LIBUSB_ERROR_PIPE;
    }
    int n = 0;
    for (char c : text) {
        // Leaves room for the terminator: with length 4, "ABCDE" becomes "ABC" and the result is
        // 3.
        if (n >= length - 1) {
            break;
        }
        // Replaces each byte outside ASCII, so a character of two UTF-8 bytes turns into two
        // question marks. The cast is needed because plain char may be signed.
        data[n++] = static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c) : '?';
    }
    data[n] = 0;
    return n;
}

// Gives the instrument to one handle at a time and starts its reporting schedule. Interface 0 is
// the only one.
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
    int result = LIBUSB_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(simLock());
        if (!knownHandle(dev_handle, "libusb_claim_interface")) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        Instrument::State &s = *dev_handle->dev->inst;
        if (interface_number != 0) {
            return LIBUSB_ERROR_NOT_FOUND;
        }
        if (gone(dev_handle->dev)) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (int e = s.claimFault.take()) {
            return e;
        }
        // Claiming again with the same handle succeeds without touching the schedule, so the first
        // report isn't put off.
        if (s.claimedBy == dev_handle) {
            return LIBUSB_SUCCESS;
        }
        if (s.claimedBy) {
            return LIBUSB_ERROR_BUSY;
        }
        s.claimedBy = dev_handle;
        s.hostGone();
        const Clock::time_point now = Clock::now();
        // The instrument reports itself soon after a host takes it; not at once,
        // as firmware needs a moment, and so that whoever opened the device has
        // had time to connect to what it emits.
        s.nextInfo = now + std::chrono::milliseconds(FirstInfoDelayMs);
        // Points are counted from the claim, not from the time the instrument was plugged in.
        s.nextPointTime = now;
        advance(now);
    }
    notifyAll();
    return result;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
    std::lock_guard<std::mutex> lock(simLock());
    if (!knownHandle(dev_handle, "libusb_release_interface")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Instrument::State &s = *dev_handle->dev->inst;
    if (gone(dev_handle->dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (interface_number != 0 || s.claimedBy != dev_handle) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (dev_handle->inflight > 0) {
        recordMisuseLocked("libusb_release_interface: interface released with " + std::to_string(dev_handle->inflight) +
                           " transfer(s) in flight");
        // Unlike a close, a release leaves the handle alive, so these transfers are finished as
        // cancelled and their callbacks still run in a later event call. Those already Done keep
        // their status.
        for (auto &e : reg().transfers) {
            if (e.second.handle == dev_handle && e.second.phase == XferState::InFlight) {
                finish(e.first, e.second, LIBUSB_TRANSFER_CANCELLED);
            }
        }
    }
    s.claimedBy = nullptr;
    s.hostGone();
    return LIBUSB_SUCCESS;
}

// Only checks the handle and device. Faults set in transferFaults are not cleared by it, so an
// endpoint told to stall goes on stalling.
int LIBUSB_CALL libusb_clear_halt(libusb_device_handle *dev_handle, unsigned char)
{
    std::lock_guard<std::mutex> lock(simLock());
    if (!knownHandle(dev_handle, "libusb_clear_halt")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return gone(dev_handle->dev) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *dev_handle, int)
{
    std::lock_guard<std::mutex> lock(simLock());
    return knownHandle(dev_handle, "libusb_kernel_driver_active") ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *dev_handle, int)
{
    std::lock_guard<std::mutex> lock(simLock());
    return knownHandle(dev_handle, "libusb_set_auto_detach_kernel_driver") ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

// Returns a zeroed transfer, as libusb does, and registers it so that later calls can recognise
// it. The isochronous descriptors follow the struct in the same block of memory.
struct libusb_transfer *LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    if (iso_packets < 0) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(simLock());
        if (reg().allocFault.take()) {
            return nullptr;
        }
    }
    const size_t size = sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * size_t(iso_packets);
    auto *t = static_cast<libusb_transfer *>(calloc(1, size));
    if (!t) {
        return nullptr;
    }
    t->num_iso_packets = iso_packets;
    std::lock_guard<std::mutex> lock(simLock());
    reg().transfers[t] = XferState();
    return t;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer *transfer)
{
    if (!transfer) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(simLock());
        auto it = reg().transfers.find(transfer);
        if (it == reg().transfers.end()) {
            recordMisuseLocked("libusb_free_transfer: unknown or already freed transfer");
            // Returns before the free() below, so an unknown pointer isn't freed or read.
            return;
        }
        if (it->second.phase != XferState::Idle) {
            recordMisuseLocked("libusb_free_transfer: transfer on endpoint " + hex2(transfer->endpoint) +
                               " freed while in flight");
            // Takes the transfer off its context's lists, so that no handler comes across the
            // freed pointer.
            orphan(transfer, it->second);
        }
        reg().transfers.erase(it);
    }
    // The entry is already out of the registry, so other API calls reject this pointer from here
    // on. The buffer goes first, as its address is stored in the transfer.
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) {
        free(transfer->buffer);
    }
    free(transfer);
}

// Checks the request, puts the transfer in flight and tries to complete it on the spot. Even a
// transfer that finishes here reports through its callback in an event call, never from within
// this function.
int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer *transfer)
{
    // A callback resubmitting: the stand-in's work on the event thread.
    const bool fromCallback = callbackDepth > 0;
    const Clock::time_point start = fromCallback ? Clock::now() : Clock::time_point();
    {
        std::lock_guard<std::mutex> lock(simLock());
        Registry &r = reg();
        auto it = r.transfers.find(transfer);
        if (it == r.transfers.end()) {
            recordMisuseLocked("libusb_submit_transfer: unknown or freed transfer");
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        XferState &x = it->second;
        if (x.phase != XferState::Idle) {
            recordMisuseLocked("libusb_submit_transfer: transfer on endpoint " + hex2(transfer->endpoint) +
                               " submitted while in flight");
            return LIBUSB_ERROR_BUSY;
        }
        libusb_device_handle *h = transfer->dev_handle;
        if (!knownHandle(h, "libusb_submit_transfer")) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK && transfer->type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
            return LIBUSB_ERROR_NOT_SUPPORTED;
        }
        if (transfer->length < 0 || (transfer->length > 0 && !transfer->buffer)) {
            recordMisuseLocked("libusb_submit_transfer: no buffer for the transfer's length");
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        if (gone(h->dev)) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        const unsigned char ep = transfer->endpoint;
        if (ep != 0x01 && ep != 0x81 && ep != 0x82) {
            recordMisuseLocked("libusb_submit_transfer: the instrument has no endpoint " + hex2(ep));
            return LIBUSB_ERROR_NOT_FOUND;
        }
        auto fault = h->dev->inst->submitFaults.find(ep);
        // Faults on submission are kept per endpoint and are returned here, so no callback
        // follows. Faults in transferFaults, by contrast, let the submission succeed and show up
        // as the transfer's status.
        if (fault != h->dev->inst->submitFaults.end()) {
            if (int e = fault->second.take()) {
                return e;
            }
        }
        // Only recorded: the submission goes on as if the interface were claimed.
        if (!claimedByHandle(h)) {
            recordMisuseLocked("libusb_submit_transfer: interface 0 not claimed by this handle");
        }
        const Clock::time_point now = Clock::now();
        // Clears what an earlier run left, such as received and cancelling; otherwise a
        // resubmitted transfer would start with an old byte count.
        x = XferState();
        x.phase = XferState::InFlight;
        x.ctx = h->dev->ctx;
        x.handle = h;
        // A timeout of 0 means no limit. The deadline is still computed but is not looked at.
        x.hasDeadline = transfer->timeout > 0;
        x.deadline = now + std::chrono::milliseconds(transfer->timeout);
        h->inflight++;
        x.ctx->inflight.push_back(transfer);
        r.stats.transfersSubmitted++;
        SIM_TRACE("transfer %p on 0x%02x submitted, length %d\n", static_cast<void *>(transfer), ep, transfer->length);
        // An OUT transfer completes here, and so does an IN transfer whose data is already
        // waiting. Others stay in flight until advance() comes round.
        processTransfer(transfer, x, now);
    }
    // After the block, since it takes the lock again. Handlers must wake because the new transfer
    // may have completed or may have an earlier deadline than the one they sleep for.
    notifyAll();
    if (fromCallback) {
        addHandlerWork(start);
    }
    return LIBUSB_SUCCESS;
}

// Success means that the callback will come with status CANCELLED, not that it has run. Bytes
// received before the cancellation are still reported in actual_length.
int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer *transfer)
{
    std::lock_guard<std::mutex> lock(simLock());
    Registry &r = reg();
    auto it = r.transfers.find(transfer);
    if (it == r.transfers.end()) {
        recordMisuseLocked("libusb_cancel_transfer: unknown or freed transfer");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // What has arrived by now completes the transfer: the cancellation is late.
    advance(Clock::now());
    XferState &x = it->second;
    // Covers transfers that were never submitted, were delivered already, or were completed by the
    // advance() just above.
    if (x.phase != XferState::InFlight || x.cancelling) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    x.cancelling = true;
    finish(transfer, x, LIBUSB_TRANSFER_CANCELLED);
    return LIBUSB_SUCCESS;
}

// Synchronous transfer that does without event handling: a write goes straight to the instrument,
// and a read waits in this thread. The lock is released during every wait so that other threads
// can go on.
int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *dev_handle, unsigned char endpoint, unsigned char *data,
                                     int length, int *transferred, unsigned int timeout)
{
    std::unique_lock<std::mutex> lock(simLock());
    if (transferred) {
        *transferred = 0;
    }
    if (!knownHandle(dev_handle, "libusb_bulk_transfer")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (callbackDepth > 0) {
        recordMisuseLocked("libusb_bulk_transfer called from within a transfer callback");
    }
    if (length < 0 || (length > 0 && !data)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    libusb_device *dev = dev_handle->dev;
    // Keeps the instrument's state alive through the stretches in which the lock is released.
    std::shared_ptr<Instrument::State> inst = dev->inst;
    if (gone(dev)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (endpoint != 0x01 && endpoint != 0x81 && endpoint != 0x82) {
        recordMisuseLocked("libusb_bulk_transfer: the instrument has no endpoint " + hex2(endpoint));
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (!claimedByHandle(dev_handle)) {
        recordMisuseLocked("libusb_bulk_transfer: interface 0 not claimed by this handle");
    }
    const Clock::time_point start = Clock::now();
    if (!(endpoint & LIBUSB_ENDPOINT_IN)) {
        if (int e = inst->writeFault.take()) {
            if (e == LIBUSB_ERROR_TIMEOUT) {
                // A simulated write timeout takes as long as the caller allowed, but at most a
                // second: 200 waits 200 ms, while 5000 and 0, which means no limit, wait 1000 ms.
                // The data does not reach the instrument.
                const unsigned ms = timeout == 0 || timeout > 1000 ? 1000 : timeout;
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                lock.lock();
            }
            return e;
        }
        // The frame reaches the instrument at the end of the write.
        if (const int latency = inst->writeLatencyMs) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(latency));
            lock.lock();
            // The instrument may have been unplugged while the lock was released, so the earlier
            // check no longer holds.
            if (gone(dev)) {
                return LIBUSB_ERROR_NO_DEVICE;
            }
        }
        inst->receive(data, length, Clock::now());
        inst->writes.emplace_back(data, data + length);
        if (transferred) {
            *transferred = length;
        }
        advance(Clock::now());
        // Done by hand because notifyAll() would lock the mutex that is already held here.
        for (libusb_context *ctx : reg().contexts) {
            ctx->cv.notify_all();
        }
        return LIBUSB_SUCCESS;
    }
    // Synchronous IN: the same packet rules as an asynchronous transfer.
    const Clock::time_point until = start + std::chrono::milliseconds(timeout);
    int received = 0;
    while (true) {
        const Clock::time_point now = Clock::now();
        advance(now);
        if (gone(dev)) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        bool tooBig = false;
        const int n = inst->takePacket(endpoint, data + received, length - received, tooBig);
        if (tooBig) {
            return LIBUSB_ERROR_OVERFLOW;
        }
        received += n;
        // Updated after every packet, so a read that times out or loses the device still tells the
        // caller how much arrived.
        if (transferred) {
            *transferred = received;
        }
        // Ends on a short packet or a full buffer: with length 128, packets of 64 and 20 bytes
        // return 84. A length of 0 returns at once.
        if ((n > 0 && n < 64) || received == length) {
            return LIBUSB_SUCCESS;
        }
        if (n > 0) {
            continue;
        }
        // Tested after the read attempt, so data that is already waiting wins over an expired
        // timeout. A timeout of 0 waits without limit.
        if (timeout > 0 && now >= until) {
            return LIBUSB_ERROR_TIMEOUT;
        }
        // Sleeps until data is due but no longer than 10 ms, so the state is looked at again even
        // if nobody notifies.
        Clock::time_point wake = std::min(inst->nextDue(), now + std::chrono::milliseconds(10));
        if (timeout > 0) {
            wake = std::min(wake, until);
        }
        reg().observe.wait_until(lock, wake);
    }
}

int LIBUSB_CALL libusb_handle_events(libusb_context *ctx)
{
    return handleEvents(ctx, EventWait, nullptr);
}

// completed is checked before each wait, so a caller whose transfer was already handled by another
// thread doesn't block here.
int LIBUSB_CALL libusb_handle_events_completed(libusb_context *ctx, int *completed)
{
    return handleEvents(ctx, EventWait, completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context *ctx, struct timeval *tv)
{
    return handleEvents(ctx, fromTimeval(tv), nullptr);
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context *ctx, struct timeval *tv, int *completed)
{
    return handleEvents(ctx, fromTimeval(tv), completed);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context *ctx)
{
    std::lock_guard<std::mutex> lock(simLock());
    ctx = resolve(ctx, "libusb_interrupt_event_handler");
    if (ctx) {
        // The flag is needed as well as the wake-up: if no thread is waiting now, the next event
        // call sees it and returns without waiting.
        ctx->interrupt = true;
        ctx->cv.notify_all();
    }
}
