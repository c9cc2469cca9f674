#ifndef TIMESOURCE_H
#define TIMESOURCE_H

// The one source of the program's waits: every time limit, poll, throttle and
// answer bound is written at its nominal length and passes through scaled(),
// so the tests can run all of them, and the simulated instrument's delays,
// faster by one factor. Plain C++: the libusb stand-in uses it too.
namespace TimeSource {

// Milliseconds to wait for a nominal wait of nominalMs: scaled by the factor
// and rounded, never below 1 ms for a positive wait (0 stays 0).
int scaled(int nominalMs);
double factor();
// For tests, before anything waits: 0 < f <= 1; anything else gives 1.
// Thread-safe.
void setFactor(double f);

} // namespace TimeSource

#endif // TIMESOURCE_H
