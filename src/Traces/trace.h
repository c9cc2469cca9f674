#ifndef TRACE_H
#define TRACE_H

#include <QColor>
#include <QObject>
#include <QString>
#include <complex>
#include <set>
#include <vector>

class Touchstone;
class TraceMarker;

// One named, coloured curve of complex samples over frequency: fed live by
// the trace model, filled from a Touchstone set, or holding a calibration
// error term. Samples are strictly ascending by frequency. GUI thread only.
class Trace : public QObject
{
    Q_OBJECT
public:
    class Data
    {
    public:
        double frequency = 0.0; // Hz
        std::complex<double> S;
    };

    enum class LivedataType {
        Overwrite = 0,
        MaxHold = 1,
        MinHold = 2,
    };

    enum class LiveParameter {
        S11 = 0,
        S12 = 1,
        S21 = 2,
        S22 = 3,
    };

    Trace(QString name = QString(), QColor color = Qt::darkYellow);
    ~Trace();

    // Does nothing while paused.
    void clear();
    // Inserts or, at an existing frequency, updates by the live type. Does not
    // look at the pause flag: the caller decides.
    void addData(Trace::Data d);
    void setName(QString name);
    // Throws std::runtime_error before changing anything when the parameter
    // is not in the set.
    void fillFromTouchstone(Touchstone &t, unsigned int parameter, QString filename = QString());
    void fromLivedata(LivedataType type, LiveParameter param);
    QString name() { return _name; }
    QColor color() { return _color; }
    bool isVisible() { return visible; }
    void pause() { paused = true; }
    void resume() { paused = false; }
    bool isPaused() { return paused; }
    bool isTouchstone() { return touchstone; }
    bool isCalibration() { return calibration; }
    // Not a calibration trace, not from a file and not paused.
    bool isLive() { return !calibration && !touchstone && !paused; }
    bool isReflection() { return reflection; }
    void setReflection(bool value) { reflection = value; }
    void setCalibration(bool value) { calibration = value; }
    LiveParameter liveParameter() { return _liveParam; }
    LivedataType liveType() { return _liveType; }
    unsigned int size() { return static_cast<unsigned int>(_data.size()); }
    // NaN for an empty trace.
    double minFreq();
    double maxFreq();
    // Throws std::out_of_range at or beyond the sample count.
    Trace::Data sample(unsigned int index) { return _data.at(index); }
    QString getTouchstoneFilename() const { return touchstoneFilename; }
    unsigned int getTouchstoneParameter() const { return touchstoneParameter; }
    // The first sample at or above the frequency; NaN in both parts outside
    // the samples.
    std::complex<double> getData(double frequency);
    // Position of the first sample at or above the frequency, size() if none.
    int index(double frequency);
    std::set<TraceMarker *> getMarkers() const { return markers; }

public slots:
    void setTouchstoneParameter(int value);
    void setTouchstoneFilename(const QString &value);
    void setVisible(bool visible);
    void setColor(QColor color);
    void addMarker(TraceMarker *m);
    void removeMarker(TraceMarker *m);

signals:
    void cleared(Trace *t);
    void typeChanged(Trace *t);
    void dataAdded(Trace *t, Trace::Data d);
    // Emitted first thing in the destructor, while the trace is still intact.
    void deleted(Trace *t);
    void visibilityChanged(Trace *t);
    void dataChanged();
    void nameChanged();
    void colorChanged(Trace *t);
    void markerAdded(TraceMarker *m);
    void markerRemoved(TraceMarker *m);

private:
    void removeAllSamples();

    std::vector<Trace::Data> _data;
    // Where the next live sample is expected: sweeps arrive in frequency order.
    size_t nextIndex = 0;
    QString _name;
    QColor _color;
    LivedataType _liveType = LivedataType::Overwrite;
    LiveParameter _liveParam = LiveParameter::S11;
    bool reflection = true;
    bool visible = true;
    bool paused = false;
    bool touchstone = false;
    bool calibration = false;
    QString touchstoneFilename;
    unsigned int touchstoneParameter = 0;
    std::set<TraceMarker *> markers;
};

Q_DECLARE_METATYPE(Trace::Data)

#endif // TRACE_H
