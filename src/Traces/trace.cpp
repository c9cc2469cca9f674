/*
 * Keeps the samples of one curve in a vector sorted by frequency and tells listeners about each
 * change. Samples enter through addData, also when a Touchstone set is loaded, and leave through
 * removeAllSamples; both end with dataChanged, which plots use to refresh. The lookups minFreq,
 * maxFreq, index and getData rely on the sort order instead of checking it.
 */
#include "trace.h"

#include "touchstone.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

Trace::Trace(QString name, QColor color) : _name(name), _color(color) {}

Trace::~Trace()
{
    emit deleted(this);
}

void Trace::removeAllSamples()
{
    _data.clear();
    emit cleared(this);
    emit dataChanged();
}

void Trace::clear()
{
    if (paused) {
        return;
    }
    removeAllSamples();
}

void Trace::addData(Trace::Data d)
{
    // Live sweeps repeat the same frequencies: the common case is an update
    // in place or an append, both without moving samples.
    auto pos = _data.end();
    if (!_data.empty() && _data.back().frequency < d.frequency) {
        // appending: the first sweep after a clear
    } else if (nextIndex < _data.size() && _data[nextIndex].frequency == d.frequency &&
               (nextIndex == 0 || _data[nextIndex - 1].frequency < d.frequency)) {
        // the sample after the previous one: a repeated sweep
        pos = _data.begin() + nextIndex;
    } else {
        pos = std::lower_bound(_data.begin(), _data.end(), d.frequency,
                               [](const Data &s, double f) { return s.frequency < f; });
    }
    // Taken before the insert below, which invalidates pos. With samples at 1, 2 and 3 GHz, an
    // update at 2 GHz leaves 2 here, so a following 3 GHz is found without a search. An index left
    // over from before a clear is caught by the size check above.
    nextIndex = size_t(pos - _data.begin()) + 1;
    if (pos == _data.end()) {
        _data.push_back(d);
    } else if (pos->frequency != d.frequency) {
        _data.insert(pos, d);
    } else {
        switch (_liveType) {
        case LivedataType::Overwrite:
            *pos = d;
            break;
        case LivedataType::MaxHold:
            // A tie, or a NaN magnitude in the new sample, keeps the stored one.
            if (std::abs(d.S) > std::abs(pos->S)) {
                *pos = d;
            }
            break;
        case LivedataType::MinHold:
            if (std::abs(d.S) < std::abs(pos->S)) {
                *pos = d;
            }
            break;
        }
    }
    // Carries the sample as it was passed in, even when a hold mode kept the stored one.
    emit dataAdded(this, d);
    emit dataChanged();
}

void Trace::setName(QString name)
{
    _name = name;
    emit nameChanged();
}

void Trace::fillFromTouchstone(Touchstone &t, unsigned int parameter, QString filename)
{
    const unsigned int ports = t.ports();
    if (parameter >= ports * ports) {
        throw std::runtime_error("Parameter for touchstone out of range");
    }
    // Not clear(), which would leave the old samples in place while paused.
    removeAllSamples();
    touchstoneParameter = parameter;
    touchstoneFilename = filename;
    const unsigned int count = t.points();
    _data.reserve(count);
    for (unsigned int i = 0; i < count; i++) {
        const auto p = t.point(int(i));
        // Going through addData keeps the order ascending even if the points of the set are not.
        addData(Data{p.frequency, p.S[parameter]});
    }
    // Reflections lie on the diagonal of the S matrix, every ports + 1 entries: 0 and 3 for two
    // ports, 0, 4 and 8 for three.
    reflection = parameter % (ports + 1) == 0;
    touchstone = true;
    emit typeChanged(this);
}

void Trace::fromLivedata(Trace::LivedataType type, Trace::LiveParameter param)
{
    touchstone = false;
    _liveType = type;
    _liveParam = param;
    reflection = param == LiveParameter::S11 || param == LiveParameter::S22;
    emit typeChanged(this);
}

double Trace::minFreq()
{
    return _data.empty() ? std::numeric_limits<double>::quiet_NaN() : _data.front().frequency;
}

double Trace::maxFreq()
{
    return _data.empty() ? std::numeric_limits<double>::quiet_NaN() : _data.back().frequency;
}

std::complex<double> Trace::getData(double frequency)
{
    if (_data.empty() || frequency < minFreq() || frequency > maxFreq()) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    // The range check above guarantees a sample at or above the frequency. Nothing is
    // interpolated: between samples at 1 and 2 GHz, 1.5 GHz returns the one at 2 GHz.
    return _data[size_t(index(frequency))].S;
}

int Trace::index(double frequency)
{
    auto pos = std::lower_bound(_data.begin(), _data.end(), frequency,
                                [](const Data &s, double f) { return s.frequency < f; });
    return int(pos - _data.begin());
}

void Trace::setTouchstoneParameter(int value)
{
    touchstoneParameter = unsigned(value);
}

void Trace::setTouchstoneFilename(const QString &value)
{
    touchstoneFilename = value;
}

void Trace::setVisible(bool visible)
{
    if (visible != this->visible) {
        this->visible = visible;
        emit visibilityChanged(this);
    }
}

void Trace::setColor(QColor color)
{
    if (color != _color) {
        _color = color;
        emit colorChanged(this);
    }
}

void Trace::addMarker(TraceMarker *m)
{
    markers.insert(m);
    emit markerAdded(m);
}

void Trace::removeMarker(TraceMarker *m)
{
    markers.erase(m);
    emit markerRemoved(m);
}
