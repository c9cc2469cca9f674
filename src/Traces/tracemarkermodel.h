#ifndef TRACEMARKERMODEL_H
#define TRACEMARKERMODEL_H

#include <QAbstractTableModel>
#include <vector>

#include "tracemarker.h"
#include "tracemodel.h"

// The table of all markers of the network-analyser mode. GUI thread only.
class TraceMarkerModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum {
        ColIndexNumber = 0,
        ColIndexTrace = 1,
        ColIndexFreq = 2,
        ColIndexData = 3,
    };

    TraceMarkerModel(TraceModel &model, QObject *parent = nullptr);

    // A new marker with the smallest free number on the first trace; the
    // caller adds it. The trace model must hold a trace.
    TraceMarker *createDefaultMarker();
    // Throws std::out_of_range outside the rows.
    TraceMarker *marker(int index);
    std::vector<TraceMarker *> getMarker() { return markers; }
    std::vector<TraceMarker *> getMarker(Trace *t);
    TraceModel &getModel() { return model; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Column 1 takes a Trace pointer (only a trace of the trace model),
    // column 2 a frequency text, column 0 an unsigned number.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

public slots:
    void addMarker(TraceMarker *t);
    void removeMarker(unsigned int index, bool delete_marker = true);
    // Removes the row of a marker that deletes itself; does not delete it.
    void removeMarker(TraceMarker *m);
    void markerDataChanged(TraceMarker *m);

signals:
    void markerAdded(TraceMarker *t);

private:
    std::vector<TraceMarker *> markers;
    TraceModel &model;
};

#endif // TRACEMARKERMODEL_H
