#ifndef TST_DEVICE_HOOKS_H
#define TST_DEVICE_HOOKS_H

// Link-time hooks (-Wl,--wrap) around some libusb calls of the device link.
// They pass every call through to the stand-in unless a test arms them, and let
// a test inject the few failures the stand-in has no knob for and pin down the
// interleavings of the receive thread with the closing GUI thread.

#include <libusb.h>
#include <vector>

namespace hooks {

// Restores pass-through and forgets what was observed.
void reset();

// The next libusb_init / libusb_get_device_list call fails with this error.
void failInit(int error);
void failDeviceList(int error);
// Allocation number `index` (0: the next one) of libusb_alloc_transfer returns null.
void failAllocTransfer(int index);
// The next submission of a transfer on this endpoint fails with this error.
void failSubmit(unsigned char endpoint, int error);

// The next `count` completions on this endpoint that carry bytes report
// LIBUSB_TRANSFER_TIMED_OUT instead of COMPLETED, bytes kept, as libusb does for
// a transfer whose timeout expires after part of its data has arrived.
void timeoutWithData(unsigned char endpoint, int count);

// Results of libusb_cancel_transfer, in call order.
std::vector<int> cancelResults();

// Holding the event handler: from now on a thread entering libusb_handle_events
// waits at its entry until released.
void holdEvents();
void releaseEvents();
// Waits until a thread waits at the entry (false after the timeout).
bool waitHeld(int timeoutMs = 5000);
// Interrupts the context that libusb_handle_events was last called with.
void interruptEventHandler();
// Releases the hold right after the next libusb_cancel_transfer returns, or
// right after the next libusb_close returns.
void releaseOnCancel();
void releaseOnClose();

} // namespace hooks

#endif // TST_DEVICE_HOOKS_H
