/*
 * Presents the markers as table rows and turns cell edits into calls on the marker of the edited
 * row. A marker enters through addMarker, which connects its signals: a changed value refreshes
 * the frequency and data columns, and a marker that deletes itself takes its row along. Removal by
 * row works the other way round, with the model deleting the marker unless it is told not to.
 * createDefaultMarker only builds a marker, which has no row until the caller passes it to
 * addMarker.
 */
#include "tracemarkermodel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "unit.h"

TraceMarkerModel::TraceMarkerModel(TraceModel &model, QObject *parent) : QAbstractTableModel(parent), model(model) {}

TraceMarker *TraceMarkerModel::createDefaultMarker()
{
    // Counts up from 1 until no marker has the number, so gaps are filled first: with 1, 2 and 4
    // in use the new marker gets 3.
    int number = 1;
    while (std::any_of(markers.begin(), markers.end(), [number](TraceMarker *m) { return m->getNumber() == number; })) {
        number++;
    }
    auto marker = new TraceMarker();
    marker->setNumber(number);
    marker->setFrequency(2150000000.0);
    marker->assignTrace(model.trace(0));
    return marker;
}

TraceMarker *TraceMarkerModel::marker(int index)
{
    if (index < 0) {
        throw std::out_of_range("Marker index out of range");
    }
    return markers.at(size_t(index));
}

std::vector<TraceMarker *> TraceMarkerModel::getMarker(Trace *t)
{
    std::vector<TraceMarker *> result;
    for (auto m : markers) {
        // Compares pointers and never dereferences t, so a trace without markers simply gives an
        // empty vector.
        if (m->trace() == t) {
            result.push_back(m);
        }
    }
    return result;
}

int TraceMarkerModel::rowCount(const QModelIndex &) const
{
    return int(markers.size());
}

int TraceMarkerModel::columnCount(const QModelIndex &) const
{
    return 4;
}

QVariant TraceMarkerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= markers.size()) {
        return QVariant();
    }
    auto marker = markers[size_t(index.row())];
    // The data text can be wider than its column: the tooltip shows it whole.
    if (role == Qt::ToolTipRole && index.column() == ColIndexData) {
        return marker->readableData();
    }
    if (role != Qt::DisplayRole) {
        return QVariant();
    }
    switch (index.column()) {
    case ColIndexNumber:
        return static_cast<unsigned int>(marker->getNumber());
    case ColIndexTrace:
        if (marker->trace()) {
            return marker->trace()->name();
        }
        break;
    case ColIndexFreq:
        return Unit::ToString(marker->getFrequency(), "Hz", " kMG", 6);
    case ColIndexData:
        return marker->readableData();
    default:
        break;
    }
    return QVariant();
}

QVariant TraceMarkerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QVariant();
    }
    switch (section) {
    case ColIndexNumber:
        return "#";
    case ColIndexTrace:
        return "Trace";
    case ColIndexFreq:
        return "Frequency";
    case ColIndexData:
        return "Data";
    default:
        return QVariant();
    }
}

bool TraceMarkerModel::setData(const QModelIndex &index, const QVariant &value, int)
{
    // An invalid index has row -1 and is refused here too, before the cast to size_t could turn it
    // into a huge number.
    if (index.row() < 0 || size_t(index.row()) >= markers.size()) {
        return false;
    }
    auto m = markers[size_t(index.row())];
    switch (index.column()) {
    case ColIndexNumber: {
        bool ok;
        const unsigned int number = value.toString().toUInt(&ok);
        // toUInt accepts values that an int cannot hold: "3000000000" parses but exceeds
        // 2147483647 and is refused, so the cast below stays in range. Text such as "-1" or "abc"
        // already leaves ok false.
        if (ok && number <= unsigned(std::numeric_limits<int>::max())) {
            m->setNumber(int(number));
            return true;
        }
        return false;
    }
    case ColIndexTrace: {
        // Only a trace the model holds: anything else would leave a dangling marker.
        auto t = value.value<Trace *>();
        auto traces = model.getTraces();
        if (t && std::find(traces.begin(), traces.end(), t) != traces.end()) {
            m->assignTrace(t);
        }
        return false;
    }
    case ColIndexFreq: {
        const double f = Unit::FromString(value.toString(), "Hz", " kMG");
        // NaN stands for text that gave no frequency; the marker then keeps the one it has.
        if (!std::isnan(f)) {
            m->setFrequency(f);
        }
        return false;
    }
    default:
        return false;
    }
}

Qt::ItemFlags TraceMarkerModel::flags(const QModelIndex &index) const
{
    switch (index.column()) {
    case ColIndexNumber:
    case ColIndexTrace:
    case ColIndexFreq:
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    case ColIndexData:
        return Qt::ItemIsEnabled;
    default:
        return Qt::NoItemFlags;
    }
}

void TraceMarkerModel::addMarker(TraceMarker *t)
{
    const int row = int(markers.size());
    beginInsertRows(QModelIndex(), row, row);
    markers.push_back(t);
    endInsertRows();
    connect(t, &TraceMarker::dataChanged, this, &TraceMarkerModel::markerDataChanged);
    connect(t, &TraceMarker::deleted, this, qOverload<TraceMarker *>(&TraceMarkerModel::removeMarker));
    // Emitted after the row exists, so a receiver can already look the marker up in the model.
    emit markerAdded(t);
}

void TraceMarkerModel::removeMarker(unsigned int index, bool delete_marker)
{
    if (index >= markers.size()) {
        return;
    }
    beginRemoveRows(QModelIndex(), int(index), int(index));
    if (delete_marker) {
        auto m = markers[index];
        // The marker's destructor emits deleted. Still connected, that would remove the row a
        // second time from inside this removal: with A, B, C and index 1 the nested call would
        // erase B, and the erase below would then hit C.
        disconnect(m, &TraceMarker::deleted, this, qOverload<TraceMarker *>(&TraceMarkerModel::removeMarker));
        delete m;
    }
    markers.erase(markers.begin() + index);
    endRemoveRows();
}

void TraceMarkerModel::removeMarker(TraceMarker *m)
{
    auto it = std::find(markers.begin(), markers.end(), m);
    if (it != markers.end()) {
        // The marker is already being destroyed when it emits deleted, so false keeps it from
        // being deleted twice.
        removeMarker(unsigned(it - markers.begin()), false);
    }
}

void TraceMarkerModel::markerDataChanged(TraceMarker *)
{
    // Without rows the last row below would be -1, for which index() gives no valid index.
    if (markers.empty()) {
        return;
    }
    emit dataChanged(index(0, ColIndexFreq), index(int(markers.size()) - 1, ColIndexData));
}
