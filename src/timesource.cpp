/*
 * Keeps one process-wide factor in an atomic and shortens waits by it.
 */
#include "timesource.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<double> timeFactor{1.0};
}

namespace TimeSource {

int scaled(int nominalMs)
{
    const double f = timeFactor.load(std::memory_order_relaxed);
    if (nominalMs <= 0 || f >= 1.0) {
        return nominalMs;
    }
    // With f = 0.1, 25 ms gives 3, while 4 ms rounds to 0 and is raised to 1.
    const long ms = std::lround(nominalMs * f);
    return ms < 1 ? 1 : static_cast<int>(ms);
}

double factor()
{
    return timeFactor.load(std::memory_order_relaxed);
}

void setFactor(double f)
{
    timeFactor.store(f > 0.0 && f <= 1.0 ? f : 1.0, std::memory_order_relaxed);
}

} // namespace TimeSource
