/*
 * Declares a table model that pairs a calibration with a list of its measurements, where a
 * position in the list is the row number.
 */
#ifndef MEASUREMENTMODEL_H
#define MEASUREMENTMODEL_H

#include "calibration.h"

#include <QAbstractTableModel>
#include <vector>

// One row per calibration measurement, read live from the calibration: name,
// prerequisites, statistics, timestamp and an empty status column.
class MeasurementModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum {
        ColIndexName = 0,
        ColIndexDescription = 1,
        ColIndexData = 2,
        ColIndexDate = 3,
        ColIndexStatusSymbol = 4,
        // Not a column but their count; it stays right as long as the values above run from 0
        // without gaps.
        ColIndexLast = 5,
    };

    MeasurementModel(Calibration *cal, std::vector<Calibration::Measurement> measurements);
    ~MeasurementModel();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // at() throws std::out_of_range for a row outside the list.
    Calibration::Measurement measurementAt(int row) const { return measurements.at(row); }

public slots:
    void measurementUpdated(Calibration::Measurement m);

private:
    // Not owned; it must outlive the model, which reads through it.
    Calibration *cal;
    std::vector<Calibration::Measurement> measurements;
};

#endif // MEASUREMENTMODEL_H
