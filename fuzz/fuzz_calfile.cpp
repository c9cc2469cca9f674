#include "Protocol.h"
#include "calibration.h"

#include <sstream>
#include <stdexcept>
#include <string>

// Reads arbitrary bytes as a ".cal" file: the reader either takes the whole
// file or throws std::runtime_error, and whatever it took corrects a
// datapoint and writes back without crashing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    Calibration cal;
    try {
        in >> cal;
    } catch (const std::runtime_error &) {
        return 0;
    }
    if (cal.getType() != Calibration::Type::None) {
        Protocol::Datapoint d{};
        d.real_S11 = 0.5f;
        d.real_S21 = 0.5f;
        d.frequency = 1000000000;
        cal.correctMeasurement(d);
        Protocol::SweepSettings s{};
        s.f_start = 1000000;
        s.f_stop = 6000000000;
        s.points = 501;
        cal.getInterpolation(s);
    }
    std::ostringstream out;
    out << cal;
    return 0;
}
