#ifndef TRACEMARKER_H
#define TRACEMARKER_H

#include <QObject>
#include <QPixmap>
#include <QString>
#include <complex>

class Trace;

// A numbered marker on one trace at one frequency. It follows its trace: it
// re-reads the value whenever the samples change, stays inside the trace's
// frequency range, redraws its symbol on a colour change and deletes itself
// when the trace is deleted. GUI thread only.
class TraceMarker : public QObject
{
    Q_OBJECT
public:
    TraceMarker();
    ~TraceMarker();

    // Never given a null trace.
    void assignTrace(Trace *t);
    Trace *trace() { return parentTrace; }
    // Magnitude in dB and phase in degrees, e.g. "-6.021db@90".
    QString readableData();
    int getNumber() const { return number; }
    void setNumber(int value) { number = value; }
    std::complex<double> getData() const { return data; }
    // The marker's own 15 x 15 symbol, tip at the bottom centre.
    QPixmap *getSymbol() { return &symbol; }
    double getFrequency() const { return frequency; }

public slots:
    void setFrequency(double freq);
    void parentTraceDeleted(Trace *t);
    void traceDataChanged();
    void updateSymbol();

signals:
    // Emitted by the destructor after the marker has left its trace.
    void deleted(TraceMarker *m);
    void dataChanged(TraceMarker *m);

private:
    void constrainFrequency();

    Trace *parentTrace = nullptr;
    double frequency = 1e9;
    int number = 1;
    std::complex<double> data;
    QPixmap symbol;
};

#endif // TRACEMARKER_H
