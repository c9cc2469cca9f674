#ifndef TIMESOURCE_H
#define TIMESOURCE_H

// The one source of the program's long waits: the firmware update's limits
// and poll, the plot throttle and the device link's answer bound are written
// at their nominal length and pass through scaled(), so the tests run all of
// them, and the simulated instrument's delays, faster by one factor. Plain
// C++: the libusb stand-in uses it too.
namespace TimeSource {

// Milliseconds to wait for a nominal wait of nominalMs: scaled by the factor
// and rounded, never below 1 ms for a positive wait (0 stays 0).
int scaled(int nominalMs);
// For tests, before anything waits: 0 < f <= 1; anything else gives 1.
// Thread-safe.
void setFactor(double f);

} // namespace TimeSource

#endif // TIMESOURCE_H
