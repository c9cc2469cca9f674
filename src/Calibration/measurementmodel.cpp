/*
 * Turns a fixed list of calibration measurements into the rows of a table. data() asks the
 * calibration for the details on each display request and stores nothing, so a view shows new
 * values once measurementUpdated has told it to ask again.
 */
#include "measurementmodel.h"

#include "unit.h"

#include <algorithm>

// The model has no parent, so its creator must free it. The initialiser moves the parameter into
// the member of the same name.
MeasurementModel::MeasurementModel(Calibration *cal, std::vector<Calibration::Measurement> measurements)
    : QAbstractTableModel(nullptr), cal(cal), measurements(std::move(measurements))
{
}

MeasurementModel::~MeasurementModel() = default;

int MeasurementModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(measurements.size());
}

int MeasurementModel::columnCount(const QModelIndex &) const
{
    return ColIndexLast;
}

QVariant MeasurementModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() < 0 ||
        index.column() >= ColIndexLast) {
        return QVariant();
    }
    if (role == Qt::SizeHintRole) {
        // One width per column, in enum order; a new column needs its own entry, since a missing
        // initialiser counts as 0.
        static const int widths[ColIndexLast] = {200, 500, 300, 300, 150};
        return widths[index.column()];
    }
    if (role != Qt::DisplayRole) {
        return QVariant();
    }
    const auto info = cal->getMeasurementInfo(measurements[index.row()]);
    switch (index.column()) {
    case ColIndexName:
        return info.name;
    case ColIndexDescription:
        return info.prerequisites;
    case ColIndexData:
        // Zero points means no data, so the frequency limits are not looked at.
        if (info.points > 0) {
            return QString::number(info.points) + " points from " + Unit::ToString(info.fmin, "Hz", " kMG", 6) +
                   " to " + Unit::ToString(info.fmax, "Hz", " kMG", 6);
        }
        return "Not available";
    case ColIndexDate:
        // A null timestamp formats as an empty text.
        return info.timestamp.toString("dd.MM.yyyy hh:mm:ss");
    // The status column ends here and stays without text.
    default:
        return QVariant();
    }
}

QVariant MeasurementModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QVariant();
    }
    switch (section) {
    case ColIndexName:
        return "Type";
    case ColIndexDescription:
        return "Prerequisites";
    case ColIndexData:
        return "Statistics";
    case ColIndexDate:
        return "Timestamp";
    case ColIndexStatusSymbol:
        return "Status";
    default:
        return QVariant();
    }
}

void MeasurementModel::measurementUpdated(Calibration::Measurement m)
{
    // A measurement that is not in the list has no row and is ignored.
    auto it = std::find(measurements.begin(), measurements.end(), m);
    if (it == measurements.end()) {
        return;
    }
    const int row = static_cast<int>(it - measurements.begin());
    // The whole row is announced, first to last column, because one new measurement can change
    // several cells.
    emit dataChanged(index(row, ColIndexName), index(row, ColIndexStatusSymbol));
}
