/*
 * Puts test-controlled wrappers around libusb calls so that failures, timeouts with data and
 * stalled event loops can be produced on demand. The functions in hooks store requests in one
 * shared State, and the __wrap_ functions read it before or after forwarding to the __real_ ones.
 * One mutex guards that state, and the wrappers drop it before calling into libusb. Injected init,
 * list, allocation and submit failures disarm once delivered, so a test arms them before the call
 * it wants to fail.
 */
#include "tst_device_hooks.h"

#include <condition_variable>
#include <map>
#include <mutex>

extern "C" {
// With the linker's --wrap option, calls to a symbol go to its __wrap_ version and the __real_
// name reaches the library's own function.
int __real_libusb_init(libusb_context **ctx);
ssize_t __real_libusb_get_device_list(libusb_context *ctx, libusb_device ***list);
libusb_transfer *__real_libusb_alloc_transfer(int iso_packets);
int __real_libusb_submit_transfer(libusb_transfer *transfer);
int __real_libusb_cancel_transfer(libusb_transfer *transfer);
int __real_libusb_handle_events(libusb_context *ctx);
void __real_libusb_close(libusb_device_handle *handle);
void __real_libusb_interrupt_event_handler(libusb_context *ctx);
}

namespace {

struct State
{
    std::mutex mtx;
    // Shared by two kinds of waiter, waitHeld and the held event threads, hence notify_all rather
    // than notify_one.
    std::condition_variable cv;
    int initError = 0;
    int listError = 0;
    // Number of allocations still to succeed before one fails; -1 means disarmed.
    int allocFailIndex = -1;
    unsigned char submitEndpoint = 0;
    int submitError = 0;
    std::vector<int> cancels;
    bool hold = false;
    int heldThreads = 0;
    bool releaseAfterCancel = false;
    bool releaseAfterClose = false;
    libusb_context *lastContext = nullptr;
    unsigned char timeoutEndpoint = 0;
    int timeoutCount = 0;
    // Original callback and user data of each transfer whose callback is currently timeoutShim.
    std::map<libusb_transfer *, std::pair<libusb_transfer_cb_fn, void *>> shimmed;
};

State &state()
{
    static State s;
    return s;
}

// The caller must hold s.mtx. Pending release triggers are cleared too, so a later cancel or close
// can't end a new hold.
void releaseLocked(State &s)
{
    s.hold = false;
    s.releaseAfterCancel = false;
    s.releaseAfterClose = false;
    s.cv.notify_all();
}

} // namespace

namespace hooks {

// Also frees held event threads. heldThreads is left alone because each thread lowers it on
// waking, and shimmed is kept because transfers in flight still need their entries.
void reset()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.initError = 0;
    s.listError = 0;
    s.allocFailIndex = -1;
    s.submitEndpoint = 0;
    s.submitError = 0;
    s.cancels.clear();
    s.timeoutEndpoint = 0;
    s.timeoutCount = 0;
    s.lastContext = nullptr;
    releaseLocked(s);
}

void failInit(int error)
{
    std::lock_guard<std::mutex> lock(state().mtx);
    state().initError = error;
}

void failDeviceList(int error)
{
    std::lock_guard<std::mutex> lock(state().mtx);
    state().listError = error;
}

void failAllocTransfer(int index)
{
    std::lock_guard<std::mutex> lock(state().mtx);
    state().allocFailIndex = index;
}

void timeoutWithData(unsigned char endpoint, int count)
{
    std::lock_guard<std::mutex> lock(state().mtx);
    state().timeoutEndpoint = endpoint;
    state().timeoutCount = count;
}

void failSubmit(unsigned char endpoint, int error)
{
    std::lock_guard<std::mutex> lock(state().mtx);
    state().submitEndpoint = endpoint;
    state().submitError = error;
}

std::vector<int> cancelResults()
{
    std::lock_guard<std::mutex> lock(state().mtx);
    return state().cancels;
}

void holdEvents()
{
    std::lock_guard<std::mutex> lock(state().mtx);
    state().hold = true;
}

void releaseEvents()
{
    std::lock_guard<std::mutex> lock(state().mtx);
    releaseLocked(state());
}

// Returns false if no thread is held in the event wrapper within timeoutMs.
bool waitHeld(int timeoutMs)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mtx);
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.heldThreads > 0; });
}

void interruptEventHandler()
{
    // Stays null until an event call has been seen since the last reset, in which case nothing is
    // interrupted.
    libusb_context *ctx;
    {
        std::lock_guard<std::mutex> lock(state().mtx);
        ctx = state().lastContext;
    }
    if (ctx) {
        __real_libusb_interrupt_event_handler(ctx);
    }
}

void releaseOnCancel()
{
    std::lock_guard<std::mutex> lock(state().mtx);
    state().releaseAfterCancel = true;
}

void releaseOnClose()
{
    std::lock_guard<std::mutex> lock(state().mtx);
    state().releaseAfterClose = true;
}

} // namespace hooks

extern "C" {

int __wrap_libusb_init(libusb_context **ctx)
{
    {
        std::lock_guard<std::mutex> lock(state().mtx);
        if (int e = state().initError) {
            state().initError = 0;
            return e;
        }
    }
    return __real_libusb_init(ctx);
}

ssize_t __wrap_libusb_get_device_list(libusb_context *ctx, libusb_device ***list)
{
    {
        std::lock_guard<std::mutex> lock(state().mtx);
        if (int e = state().listError) {
            state().listError = 0;
            return e;
        }
    }
    return __real_libusb_get_device_list(ctx, list);
}

libusb_transfer *__wrap_libusb_alloc_transfer(int iso_packets)
{
    {
        std::lock_guard<std::mutex> lock(state().mtx);
        State &s = state();
        // With index 2, two calls succeed while the counter goes 2, 1, 0; the third returns null
        // and resets it to -1.
        if (s.allocFailIndex == 0) {
            s.allocFailIndex = -1;
            return nullptr;
        }
        if (s.allocFailIndex > 0) {
            s.allocFailIndex--;
        }
    }
    return __real_libusb_alloc_transfer(iso_packets);
}

// Runs in place of the product's callback for a transfer armed by timeoutWithData.
static void LIBUSB_CALL timeoutShim(libusb_transfer *transfer)
{
    State &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mtx);
        auto it = s.shimmed.find(transfer);
        transfer->callback = it->second.first;
        transfer->user_data = it->second.second;
        s.shimmed.erase(it);
        // The count is tested again because several transfers may be armed at once. With a count
        // of 1 and two armed, the first to complete with data becomes a timeout and the second
        // passes unchanged. actual_length is kept, so the callback sees a timeout that carries
        // data.
        if (transfer->status == LIBUSB_TRANSFER_COMPLETED && transfer->actual_length > 0 && s.timeoutCount > 0) {
            s.timeoutCount--;
            transfer->status = LIBUSB_TRANSFER_TIMED_OUT;
        }
    }
    // Called without the lock, since a callback that resubmits or cancels would take the same
    // non-recursive mutex and deadlock.
    transfer->callback(transfer);
}

int __wrap_libusb_submit_transfer(libusb_transfer *transfer)
{
    {
        std::lock_guard<std::mutex> lock(state().mtx);
        State &s = state();
        if (s.submitError && transfer->endpoint == s.submitEndpoint) {
            int e = s.submitError;
            s.submitError = 0;
            return e;
        }
        if (s.timeoutCount > 0 && transfer->endpoint == s.timeoutEndpoint) {
            // Must happen before the real submit, as another thread may run the callback before
            // that call returns.
            s.shimmed[transfer] = {transfer->callback, transfer->user_data};
            transfer->callback = timeoutShim;
        }
    }
    int r = __real_libusb_submit_transfer(transfer);
    // A rejected transfer gets no callback, so the shim is undone here.
    if (r != LIBUSB_SUCCESS) {
        std::lock_guard<std::mutex> lock(state().mtx);
        auto it = state().shimmed.find(transfer);
        if (it != state().shimmed.end()) {
            transfer->callback = it->second.first;
            state().shimmed.erase(it);
        }
    }
    return r;
}

int __wrap_libusb_cancel_transfer(libusb_transfer *transfer)
{
    // The real cancel runs first, so event threads freed below resume after the cancel request was
    // made.
    int r = __real_libusb_cancel_transfer(transfer);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.cancels.push_back(r);
    if (s.releaseAfterCancel) {
        releaseLocked(s);
    }
    return r;
}

void __wrap_libusb_close(libusb_device_handle *handle)
{
    __real_libusb_close(handle);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.releaseAfterClose) {
        releaseLocked(s);
    }
}

int __wrap_libusb_handle_events(libusb_context *ctx)
{
    {
        State &s = state();
        std::unique_lock<std::mutex> lock(s.mtx);
        // Recorded before any hold, so interruptEventHandler has a context even while this thread
        // is blocked.
        s.lastContext = ctx;
        if (s.hold) {
            s.heldThreads++;
            s.cv.notify_all();
            // The wait gives up the mutex, letting other threads change the state and release the
            // hold.
            s.cv.wait(lock, [&] { return !s.hold; });
            s.heldThreads--;
        }
    }
    return __real_libusb_handle_events(ctx);
}

} // extern "C"

extern "C" void __wrap_libusb_interrupt_event_handler(libusb_context *ctx)
{
    __real_libusb_interrupt_event_handler(ctx);
}
