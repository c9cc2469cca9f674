#include "averaging.h"

Averaging::Averaging() : averages(1) {}

void Averaging::reset()
{
    avg.clear();
}

void Averaging::setAverages(unsigned int a)
{
    averages = a > 0 ? a : 1;
    reset();
}

Protocol::Datapoint Averaging::process(Protocol::Datapoint d)
{
    std::complex<double> S11(d.real_S11, d.imag_S11);
    std::complex<double> S12(d.real_S12, d.imag_S12);
    std::complex<double> S21(d.real_S21, d.imag_S21);
    std::complex<double> S22(d.real_S22, d.imag_S22);

    if (d.pointNum == avg.size()) {
        avg.emplace_back();
    }
    if (d.pointNum < avg.size()) {
        auto &history = avg[d.pointNum];
        history.push_back({S11, S12, S21, S22});
        if (history.size() > averages) {
            history.pop_front();
        }
        // Summed afresh each time so that rounding does not build up.
        std::array<std::complex<double>, 4> sum{};
        for (const auto &entry : history) {
            for (int i = 0; i < 4; i++) {
                sum[i] += entry[i];
            }
        }
        const double n = static_cast<double>(history.size());
        S11 = sum[0] / n;
        S12 = sum[1] / n;
        S21 = sum[2] / n;
        S22 = sum[3] / n;
    }

    d.real_S11 = static_cast<float>(S11.real());
    d.imag_S11 = static_cast<float>(S11.imag());
    d.real_S12 = static_cast<float>(S12.real());
    d.imag_S12 = static_cast<float>(S12.imag());
    d.real_S21 = static_cast<float>(S21.real());
    d.imag_S21 = static_cast<float>(S21.imag());
    d.real_S22 = static_cast<float>(S22.real());
    d.imag_S22 = static_cast<float>(S22.imag());
    return d;
}

unsigned int Averaging::getLevel()
{
    return avg.empty() ? 0 : static_cast<unsigned int>(avg.back().size());
}
