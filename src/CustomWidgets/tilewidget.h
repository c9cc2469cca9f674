#ifndef TILEWIDGET_H
#define TILEWIDGET_H

#include <QWidget>

class QSplitter;
class TracePlot;
class TraceModel;

namespace Ui {
class TileWidget;
}

// One tile of the plot area: empty (buttons to create a plot or split),
// holding one plot, or split into two child tiles. Closing an empty child
// tile lets its parent take over whatever the sibling held.
class TileWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TileWidget(TraceModel &model, QWidget *parent = nullptr);
    TileWidget(TraceModel &model, TileWidget &parent);
    ~TileWidget() override;

    TileWidget *Child1() { return child1; }
    TileWidget *Child2() { return child2; }

public slots:
    void splitVertically();
    void splitHorizontally();
    void closeTile();
    void setPlot(TracePlot *plot);

private slots:
    void on_bSmithchart_clicked();
    void on_bBodeplot_clicked();
    void traceDeleted(TracePlot *);

private:
    void setContent(TracePlot *plot);
    void split();
    void removeChild(TileWidget *closed);

    Ui::TileWidget *ui;
    QSplitter *splitter;
    bool isSplit;
    TileWidget *parent;
    TileWidget *child1, *child2;
    bool hasContent;
    TracePlot *content;
    TraceModel &model;
};

#endif // TILEWIDGET_H
