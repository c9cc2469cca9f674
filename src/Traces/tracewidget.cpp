/*
 * Turns clicks and keys on the trace table into calls on the shared TraceModel, addressing traces
 * by table row. Buttons and table reach their slots by name alone, as setupUi connects each
 * on_object_signal slot to the widget called object, so renaming either side breaks the link
 * without a compile error. Import builds its traces outside the model and passes them to a dialog,
 * while export starts from the model's first traces.
 */
#include "tracewidget.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <exception>
#include <utility>

#include "plaintextbox.h"
#include "traceeditdialog.h"
#include "traceexportdialog.h"
#include "traceimportdialog.h"
#include "ui_tracewidget.h"

static void initTracePanelResources()
{
    Q_INIT_RESOURCE(tracepanels);
}

TraceWidget::TraceWidget(TraceModel &model, QWidget *parent)
    : QWidget(parent), ui(new Ui::TraceWidget), model(model), createCount(0)
{
    // Before setupUi, so that the resources are registered by the time the form is built.
    initTracePanelResources();
    ui->setupUi(this);
    ui->view->setModel(&model);
    ui->view->setAutoScroll(false);
    // Without the desktop theme's icon a button would be blank.
    for (auto [button, text] : {std::pair{ui->add, "+"}, {ui->remove, "-"}, {ui->edit, "Edit"}}) {
        if (button->icon().pixmap(button->iconSize()).isNull()) {
            button->setText(text);
        }
    }
    // The panel filters its own events: a key press arrives here once the focused child has left
    // it unhandled.
    installEventFilter(this);
}

TraceWidget::~TraceWidget()
{
    delete ui;
}

bool TraceWidget::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Escape) {
        ui->view->clearSelection();
        return true;
    }
    if (key == Qt::Key_Delete) {
        on_remove_clicked();
        return true;
    }
    return false;
}

void TraceWidget::on_add_clicked()
{
    createCount++;
    auto t = new Trace("Trace #" + QString::number(createCount), Qt::darkYellow);
    // The hue moves on 50 degrees per trace and wraps: the 7th gets 350, the 8th 40. Hues repeat
    // after 36 traces. The count never goes down, so removing a trace does not free its number.
    t->setColor(QColor::fromHsl((createCount * 50) % 360, 250, 128, 255));
    model.addTrace(t);
}

void TraceWidget::on_remove_clicked()
{
    // Without a current index the row is -1, beyond every row: the model ignores it.
    model.removeTrace(unsigned(ui->view->currentIndex().row()));
}

void TraceWidget::on_edit_clicked()
{
    // Without a current index the row is -1, which the cast in openEditDialog would turn into a
    // huge row.
    if (ui->view->currentIndex().isValid()) {
        openEditDialog(ui->view->currentIndex().row());
    }
}

void TraceWidget::on_view_clicked(const QModelIndex &index)
{
    switch (index.column()) {
    case 0:
        model.toggleVisibility(unsigned(index.row()));
        break;
    case 1:
        model.togglePause(unsigned(index.row()));
        break;
    default:
        break;
    }
}

void TraceWidget::on_view_doubleClicked(const QModelIndex &index)
{
    if (index.column() == 2) {
        openEditDialog(index.row());
    }
}

void TraceWidget::openEditDialog(int row)
{
    auto dialog = new TraceEditDialog(*model.trace(unsigned(row)));
    dialog->show();
}

void TraceWidget::on_bImport_clicked()
{
    const auto filename =
        QFileDialog::getOpenFileName(nullptr, "Open measurement file", "", "Touchstone files (*.s1p *.s2p *.s3p *.s4p)",
                                     nullptr, QFileDialog::DontUseNativeDialog);
    if (filename.isEmpty()) {
        return;
    }
    importFile(filename);
}

void TraceWidget::importFile(const QString &filename)
{
    std::vector<Trace *> traces;
    try {
        auto data = Touchstone::fromFile(filename.toStdString());
        const unsigned int n = data.ports();
        for (unsigned int k = 0; k < n * n; k++) {
            auto t = new Trace("", Qt::darkYellow);
            // Listed before it is filled, so that the handler below also deletes a trace whose
            // filling throws.
            traces.push_back(t);
            t->fillFromTouchstone(data, k, filename);
            // Row by row: with two ports, k = 2 gives S21.
            t->setName("S" + QString::number(k / n + 1) + QString::number(k % n + 1));
        }
    } catch (const std::exception &e) {
        for (auto t : traces) {
            delete t;
        }
        plainTextBox(nullptr, QMessageBox::Warning, "Unable to import file", QString::fromStdString(e.what()));
        return;
    }
    // With no separator both searches give -1, and the whole name is kept. The cut is at the first
    // dot: "data/amp.v2.s2p" gives "amp_".
    const int lastSeparator = std::max(filename.lastIndexOf('/'), filename.lastIndexOf('\\'));
    auto prefix = filename.mid(lastSeparator + 1);
    prefix.truncate(prefix.indexOf('.') < 0 ? prefix.size() : prefix.indexOf('.'));
    prefix += "_";
    auto dialog = new TraceImportDialog(model, traces, prefix);
    dialog->show();
}

void TraceWidget::on_bExport_clicked()
{
    auto dialog = new TraceExportDialog(model);
    dialog->setPortNum(2);
    const auto traces = model.getTraces();
    // The first index runs fastest: traces 0 to 3 go to (0,0), (1,0), (0,1) and (1,1). With fewer
    // traces the remaining places are not set.
    for (unsigned int i = 0; i < 4 && i < traces.size(); i++) {
        dialog->setTrace(int(i % 2), int(i / 2), traces[i]);
    }
    dialog->show();
}
