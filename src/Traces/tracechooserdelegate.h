#ifndef TRACECHOOSERDELEGATE_H
#define TRACECHOOSERDELEGATE_H

#include <QItemDelegate>

// The combo box that picks a marker's trace in the marker table (column 1 of
// TraceMarkerModel). Kept apart from the model so the model needs no widgets.
class TraceChooserDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit TraceChooserDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};

#endif // TRACECHOOSERDELEGATE_H
