#ifndef TRACEMODEL_H
#define TRACEMODEL_H

#include <QAbstractTableModel>
#include <set>
#include <vector>

#include "Protocol.h"
#include "trace.h"

// The ordered list of traces of the network-analyser mode and the one entry
// point of live datapoints into them. A trace added to it is the model's to
// delete when it is removed; the destructor deletes none, so whoever holds the
// model removes the traces still in it before it goes (the mode does, after
// the plots and markers that follow them). GUI thread only.
class TraceModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TraceModel(QObject *parent = nullptr);
    ~TraceModel();

    // Takes the trace over; it becomes the last row.
    void addTrace(Trace *t);
    // Deletes the trace; an index beyond the rows is ignored.
    void removeTrace(unsigned int index);
    // Throws std::out_of_range beyond the rows.
    Trace *trace(unsigned int index);
    void toggleVisibility(unsigned int index);
    void togglePause(unsigned int index);
    std::vector<Trace *> getTraces() { return traces; }
    // Port 1 for live S11 and S21 traces, port 2 for live S22 and S12 traces.
    bool PortExcitationRequired(int port);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

signals:
    void traceAdded(Trace *t);
    // The pointer is only an identity: the trace is already deleted.
    void traceRemoved(Trace *t);
    // Emitted whenever the ports the live traces need change: on pausing and
    // resuming, on adding and removing a trace and when a trace changes
    // between live and file or its live parameter. Not emitted while the
    // ports stay the same.
    void requiredExcitation(bool excitePort1, bool excitePort2);

public slots:
    void clearVNAData();
    void addVNAData(Protocol::Datapoint d);

private slots:
    void traceChanged(Trace *t);

private:
    void updateExcitation();
    int rowOf(Trace *t) const;
    // A trace that goes live drops samples that are not of the sweep in force.
    void wentLive(Trace *t);

    std::vector<Trace *> traces;
    bool excitePort1 = false;
    bool excitePort2 = false;
    // Traces holding samples of a file or of a sweep before the last change.
    std::set<Trace *> outdated;
};

#endif // TRACEMODEL_H
