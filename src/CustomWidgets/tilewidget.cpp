/*
 * Builds a plot area as a tree of tiles: each is empty, holds one plot, or is split into two child
 * tiles. Splitting puts two new tiles into a splitter on the content page. Closing a child goes up
 * to its parent, which takes over what the sibling held and so collapses one level. The visible
 * stack page, isSplit and hasContent describe the same state and have to change together.
 */
#include "tilewidget.h"

#include "Traces/tracebodeplot.h"
#include "Traces/tracesmithchart.h"
#include "ui_tilewidget.h"

#include <QGridLayout>
#include <QSplitter>

// Kept at global scope because Q_INIT_RESOURCE declares a function and does not work inside a
// namespace.
static void initPlotResources()
{
    Q_INIT_RESOURCE(plots);
}

TileWidget::TileWidget(TraceModel &model, QWidget *parent)
    : QWidget(parent), ui(new Ui::TileWidget), splitter(nullptr), isSplit(false), parent(nullptr), child1(nullptr),
      child2(nullptr), hasContent(false), content(nullptr), model(model)
{
    initPlotResources();
    ui->setupUi(this);
    auto layout = new QGridLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    ui->ContentPage->setLayout(layout);
    ui->bClose->setVisible(false);
}

// Starts with a null QWidget parent, since the splitter adopts the tile later. The parent member
// is the separate link up the tile tree, and the close button appears only on tiles that have one.
TileWidget::TileWidget(TraceModel &model, TileWidget &parent) : TileWidget(model, nullptr)
{
    this->parent = &parent;
    ui->bClose->setVisible(true);
}

TileWidget::~TileWidget()
{
    delete ui;
}

void TileWidget::splitVertically()
{
    if (isSplit) {
        return;
    }
    isSplit = true;
    splitter = new QSplitter(Qt::Vertical);
    split();
}

void TileWidget::splitHorizontally()
{
    if (isSplit) {
        return;
    }
    isSplit = true;
    splitter = new QSplitter(Qt::Horizontal);
    split();
}

void TileWidget::split()
{
    splitter->setHandleWidth(0);
    child1 = new TileWidget(model, *this);
    child2 = new TileWidget(model, *this);
    splitter->addWidget(child1);
    splitter->addWidget(child2);
    ui->ContentPage->layout()->addWidget(splitter);
    ui->stack->setCurrentWidget(ui->ContentPage);
}

void TileWidget::closeTile()
{
    if (!parent) {
        return;
    }
    // The parent rebuilds itself; nothing of this tile is touched afterwards.
    parent->removeChild(this);
}

void TileWidget::removeChild(TileWidget *closed)
{
    TileWidget *sibling = closed == child1 ? child2 : child1;
    // The closed tile is in the middle of handling its own button's click:
    // take it out of the tree now and let the event loop release it.
    closed->hide();
    closed->setParent(nullptr);
    closed->parent = nullptr;
    closed->deleteLater();

    QSplitter *oldSplitter = splitter;
    if (sibling->isSplit) {
        child1 = sibling->child1;
        child2 = sibling->child2;
        child1->parent = this;
        child2->parent = this;
        splitter = sibling->splitter;
        // Reparents the sibling's splitter, and with it both grandchildren, into this page. This
        // has to come before the sibling is deleted, or Qt would delete them together with it.
        ui->ContentPage->layout()->addWidget(splitter);
        sibling->splitter = nullptr;
        sibling->child1 = sibling->child2 = nullptr;
        sibling->isSplit = false;
        delete sibling;
        delete oldSplitter;
    } else if (sibling->hasContent) {
        TracePlot *plot = sibling->content;
        sibling->hasContent = false;
        sibling->content = nullptr;
        isSplit = false;
        // Moves the plot into this page while the sibling still exists; deleting the sibling first
        // would take the plot along. It also connects the plot's deletion to this tile.
        setContent(plot);
        delete sibling;
        delete oldSplitter;
        splitter = nullptr;
        child1 = child2 = nullptr;
    } else {
        delete sibling;
        isSplit = false;
        delete oldSplitter;
        splitter = nullptr;
        child1 = child2 = nullptr;
        ui->stack->setCurrentWidget(ui->TilePage);
    }
}

void TileWidget::setPlot(TracePlot *plot)
{
    if (!isSplit && !hasContent) {
        setContent(plot);
    }
}

void TileWidget::on_bSmithchart_clicked()
{
    setContent(new TraceSmithChart(model));
}

void TileWidget::on_bBodeplot_clicked()
{
    setContent(new TraceBodePlot(model));
}

void TileWidget::traceDeleted(TracePlot *)
{
    ui->stack->setCurrentWidget(ui->TilePage);
    hasContent = false;
    content = nullptr;
}

void TileWidget::setContent(TracePlot *plot)
{
    content = plot;
    hasContent = true;
    ui->ContentPage->layout()->addWidget(plot);
    ui->stack->setCurrentWidget(ui->ContentPage);
    connect(plot, &TracePlot::deleted, this, &TileWidget::traceDeleted);
}
