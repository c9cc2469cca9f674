/*
 * Averages each sweep point over its last sweeps. After a reset, histories open one by one as
 * point numbers 0, 1, 2 arrive in order; process() pushes a sample into its point's ring and
 * returns the mean. A reset just zeroes the count of histories in use, so a ring keeps its old
 * entries until its point number opens it again and clears it.
 */
#include "averaging.h"

Averaging::Averaging() : histories(0), averages(1) {}

void Averaging::reset()
{
    histories = 0;
}

void Averaging::setAverages(unsigned int a)
{
    averages = a > 0 ? a : 1;
    // A full ring cannot simply grow: with oldest at 1, push_back would break the age order that
    // sum() and the next replacement rely on.
    reset();
}

void Averaging::History::clear()
{
    entries.clear();
    oldest = 0;
}

void Averaging::History::push(const Entry &e, size_t depth)
{
    if (entries.size() > depth) {
        // A shallower depth than the storage was filled for: start over.
        clear();
    }
    if (entries.size() < depth) {
        entries.push_back(e);
        return;
    }
    // Full: the newest takes the place of the oldest.
    entries[oldest] = e;
    if (++oldest == entries.size()) {
        oldest = 0;
    }
}

Averaging::Entry Averaging::History::sum() const
{
    Entry s{};
    auto add = [&s](const Entry &e) {
        for (size_t i = 0; i < e.size(); i++) {
            s[i] += e[i];
        }
    };
    // Age order takes two runs: at depth 3, after a, b, c, d the storage is d, b, c with oldest 1,
    // so b and c are added first, then d.
    for (size_t k = oldest; k < entries.size(); k++) {
        add(entries[k]);
    }
    for (size_t k = 0; k < oldest; k++) {
        add(entries[k]);
    }
    return s;
}

Protocol::Datapoint Averaging::process(Protocol::Datapoint d)
{
    std::complex<double> S11(d.real_S11, d.imag_S11);
    std::complex<double> S12(d.real_S12, d.imag_S12);
    std::complex<double> S21(d.real_S21, d.imag_S21);
    std::complex<double> S22(d.real_S22, d.imag_S22);

    if (d.pointNum == histories) {
        if (histories == avg.size()) {
            avg.emplace_back();
        }
        avg[histories].clear();
        histories++;
    }
    if (d.pointNum < histories) {
        auto &history = avg[d.pointNum];
        history.push({S11, S12, S21, S22}, averages);
        // Summed afresh each time so that rounding does not build up.
        const Entry sum = history.sum();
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
    // During the first sweep this is 1; later it rises when the highest point gets its next
    // sample, up to the depth.
    return histories == 0 ? 0 : static_cast<unsigned int>(avg[histories - 1].size());
}
