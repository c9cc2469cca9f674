/*
 * Supplies the editor for choosing a trace in a table backed by TraceMarkerModel. The editor is
 * filled with the traces on offer, then set to the marker's present trace, and on commit the
 * chosen Trace pointer goes back through the model's setData.
 */
#include "tracechooserdelegate.h"

#include <QComboBox>

#include "tracemarkermodel.h"

TraceChooserDelegate::TraceChooserDelegate(QObject *parent) : QItemDelegate(parent) {}

QWidget *TraceChooserDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                            const QModelIndex &index) const
{
    auto c = new QComboBox(parent);
    auto markerModel = qobject_cast<const TraceMarkerModel *>(index.model());
    if (markerModel) {
        // Filled before the signal is connected below: the first entry moves the index from -1 to
        // 0, which would otherwise clear the focus.
        for (auto t : const_cast<TraceMarkerModel *>(markerModel)->getModel().getTraces()) {
            c->addItem(t->name(), QVariant::fromValue(t));
        }
    }
    // Leaving the combo box makes the view commit the choice.
    connect(c, qOverload<int>(&QComboBox::currentIndexChanged), c, [c](int) { c->clearFocus(); });
    return c;
}

void TraceChooserDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto c = qobject_cast<QComboBox *>(editor);
    auto markerModel = qobject_cast<const TraceMarkerModel *>(index.model());
    if (!c || !markerModel || index.row() >= markerModel->rowCount()) {
        return;
    }
    Trace *current = const_cast<TraceMarkerModel *>(markerModel)->marker(index.row())->trace();
    for (int i = 0; i < c->count(); i++) {
        if (c->itemData(i).value<Trace *>() == current) {
            // Without the blocker, showing the stored trace would count as a choice and take the
            // focus away.
            QSignalBlocker block(c);
            c->setCurrentIndex(i);
            return;
        }
    }
}

void TraceChooserDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto c = qobject_cast<QComboBox *>(editor);
    if (c) {
        model->setData(index, c->itemData(c->currentIndex()), Qt::EditRole);
    }
}
