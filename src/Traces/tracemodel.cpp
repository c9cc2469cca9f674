/*
 * Holds the traces as table rows, feeds live datapoints into them and works out which ports have
 * to be excited. Signals of a trace come back through traceChanged, which refreshes its row and
 * recomputes the excitation. The outdated set runs alongside the list: a trace gets into it when
 * its samples stem from a file or an earlier sweep, and wentLive empties such a trace before new
 * points can mix with the old ones. Code that changes what a trace measures, or whether it is
 * live, must end in updateExcitation.
 */
#include "tracemodel.h"

#include <QIcon>
#include <stdexcept>

TraceModel::TraceModel(QObject *parent) : QAbstractTableModel(parent)
{
    // The icons live in this static library; without this the linker drops them.
    Q_INIT_RESOURCE(traces);
}

// Whoever holds the model removes the traces first, once nothing follows them.
TraceModel::~TraceModel() = default;

void TraceModel::addTrace(Trace *t)
{
    const int row = int(traces.size());
    beginInsertRows(QModelIndex(), row, row);
    traces.push_back(t);
    endInsertRows();
    // Keep the table and the port excitation in step with edits of the trace.
    connect(t, &Trace::nameChanged, this, [this, t]() { traceChanged(t); });
    connect(t, &Trace::colorChanged, this, &TraceModel::traceChanged);
    connect(t, &Trace::visibilityChanged, this, &TraceModel::traceChanged);
    connect(t, &Trace::typeChanged, this, &TraceModel::traceChanged);
    connect(t, &Trace::typeChanged, this, [this](Trace *changed) {
        if (changed->isTouchstone()) {
            outdated.insert(changed);
        } else {
            wentLive(changed);
        }
    });
    if (t->isTouchstone()) {
        outdated.insert(t);
    }
    // Receivers find the trace in the list, because the row is complete by now. The excitation
    // follows last.
    emit traceAdded(t);
    updateExcitation();
}

void TraceModel::removeTrace(unsigned int index)
{
    if (index >= traces.size()) {
        return;
    }
    beginRemoveRows(QModelIndex(), int(index), int(index));
    Trace *t = traces[index];
    // Cuts the trace's signals to the model before the delete, so nothing its destructor emits can
    // reach traceChanged for a row that is being removed.
    disconnect(t, nullptr, this, nullptr);
    // A later trace may be allocated at the same address; a leftover entry would make it look
    // outdated and cost it its samples.
    outdated.erase(t);
    delete t;
    traces.erase(traces.begin() + index);
    endRemoveRows();
    emit traceRemoved(t);
    updateExcitation();
}

Trace *TraceModel::trace(unsigned int index)
{
    return traces.at(index);
}

void TraceModel::toggleVisibility(unsigned int index)
{
    if (index >= traces.size()) {
        return;
    }
    Trace *t = traces[index];
    t->setVisible(!t->isVisible());
    emit dataChanged(createIndex(int(index), 0), createIndex(int(index), 0));
}

void TraceModel::togglePause(unsigned int index)
{
    if (index >= traces.size()) {
        return;
    }
    Trace *t = traces[index];
    if (t->isPaused()) {
        t->resume();
        // Must come after resume(), since wentLive acts only on a trace that is already live.
        wentLive(t);
    } else {
        t->pause();
    }
    emit dataChanged(createIndex(int(index), 1), createIndex(int(index), 1));
    // Pausing is not among the signals connected in addTrace, so the excitation is recomputed here
    // by hand.
    updateExcitation();
}

// The second digit of an S-parameter names the driven port, so S21 needs port 1 although it is
// received at port 2. With a live S21 and a paused S22 the answer is true for port 1 and false for
// port 2.
bool TraceModel::PortExcitationRequired(int port)
{
    for (Trace *t : traces) {
        if (!t->isLive()) {
            continue;
        }
        switch (t->liveParameter()) {
        case Trace::LiveParameter::S11:
        case Trace::LiveParameter::S21:
            if (port == 1) {
                return true;
            }
            break;
        case Trace::LiveParameter::S22:
        case Trace::LiveParameter::S12:
            if (port == 2) {
                return true;
            }
            break;
        }
    }
    return false;
}

int TraceModel::rowCount(const QModelIndex &) const
{
    return int(traces.size());
}

int TraceModel::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant TraceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= traces.size()) {
        return QVariant();
    }
    Trace *t = traces[size_t(index.row())];
    switch (index.column()) {
    case 0:
        if (role == Qt::DecorationRole) {
            return QIcon(t->isVisible() ? ":/icons/visible.svg" : ":/icons/invisible.svg");
        }
        break;
    case 1:
        // A trace from a file has no pause state to show, so its cell stays empty.
        if (role == Qt::DecorationRole && !t->isTouchstone()) {
            return QIcon(t->isPaused() ? ":/icons/pause.svg" : ":/icons/play.svg");
        }
        break;
    case 2:
        if (role == Qt::DisplayRole) {
            return t->name();
        } else if (role == Qt::ForegroundRole) {
            return t->color();
        }
        break;
    default:
        break;
    }
    return QVariant();
}

void TraceModel::clearVNAData()
{
    for (Trace *t : traces) {
        if (!t->isTouchstone()) {
            t->clear();
            // A paused trace keeps its samples, now of an older sweep.
            if (t->size() > 0) {
                outdated.insert(t);
            } else {
                outdated.erase(t);
            }
        }
    }
}

void TraceModel::wentLive(Trace *t)
{
    // The order of the two tests matters: a trace that is not live yet keeps its entry and is
    // cleared when it does go live. erase returns 0 for a trace that was not marked, whose samples
    // therefore survive a pause within the same sweep.
    if (t->isLive() && outdated.erase(t) > 0) {
        t->clear();
    }
}

void TraceModel::addVNAData(Protocol::Datapoint d)
{
    for (Trace *t : traces) {
        // Paused and file traces are passed over; their samples stay as they are.
        if (!t->isLive()) {
            continue;
        }
        Trace::Data sample;
        sample.frequency = double(d.frequency);
        switch (t->liveParameter()) {
        case Trace::LiveParameter::S11:
            sample.S = std::complex<double>(d.real_S11, d.imag_S11);
            break;
        case Trace::LiveParameter::S12:
            sample.S = std::complex<double>(d.real_S12, d.imag_S12);
            break;
        case Trace::LiveParameter::S21:
            sample.S = std::complex<double>(d.real_S21, d.imag_S21);
            break;
        case Trace::LiveParameter::S22:
            sample.S = std::complex<double>(d.real_S22, d.imag_S22);
            break;
        }
        t->addData(sample);
    }
}

void TraceModel::traceChanged(Trace *t)
{
    const int row = rowOf(t);
    if (row < 0) {
        return;
    }
    emit dataChanged(createIndex(row, 0), createIndex(row, 2));
    // A type edit can move a trace to the other port. After a mere change of name or colour the
    // ports are the same and no signal goes out.
    updateExcitation();
}

void TraceModel::updateExcitation()
{
    const bool port1 = PortExcitationRequired(1);
    const bool port2 = PortExcitationRequired(2);
    if (port1 == excitePort1 && port2 == excitePort2) {
        return;
    }
    // Stored before the signal, so a receiver that calls back into the model is compared with the
    // new state and does not set off the same signal again.
    excitePort1 = port1;
    excitePort2 = port2;
    emit requiredExcitation(port1, port2);
}

int TraceModel::rowOf(Trace *t) const
{
    for (size_t i = 0; i < traces.size(); i++) {
        if (traces[i] == t) {
            return int(i);
        }
    }
    return -1;
}
