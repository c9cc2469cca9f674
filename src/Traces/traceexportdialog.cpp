/*
 * Offers a grid of trace choosers and merges the picked traces into one Touchstone data set.
 * Changing the port count rebuilds the grid and resets the read-outs. The first pick stores its
 * point count and range, sets freqsSet and removes the entries that do not match; when the last
 * pick returns to "None", that state is cleared. Saving settles the file name first, then
 * collectTouchstone checks the picks again and joins their samples point by point before the file
 * is written.
 */
#include "traceexportdialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <exception>
#include <stdexcept>

#include "plaintextbox.h"
#include "ui_traceexportdialog.h"

// Entry 0 is "None" and carries no data, so it yields null; the entries after it hold their trace
// pointer.
static Trace *traceOf(QComboBox *c, int index)
{
    return c->itemData(index).value<Trace *>();
}

static std::string quoted(Trace *t)
{
    return "\"" + t->name().toStdString() + "\"";
}

QString TraceExportDialog::exportFileName(QString chosen, int ports)
{
    // The name the writer will use, asked about before anything is written.
    return QString::fromStdString(Touchstone::filenameFor(chosen.toStdString(), static_cast<unsigned int>(ports)));
}

TraceExportDialog::TraceExportDialog(TraceModel &model, QWidget *parent)
    : QDialog(parent), ui(new Ui::TraceExportDialog), model(model), points(0), lowerFreq(0.0), upperFreq(0.0),
      freqsSet(false)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    ui->buttonBox->button(QDialogButtonBox::Save)->setEnabled(false);
    // The layout must exist before the call below, which returns early without it and would leave
    // cTraces empty.
    ui->gbTraces->setLayout(new QGridLayout);
    on_sbPorts_valueChanged(ui->sbPorts->value());
}

TraceExportDialog::~TraceExportDialog()
{
    delete ui;
}

// A new value rebuilds the choosers through on_sbPorts_valueChanged and so drops earlier picks;
// call this before setTrace. Setting the value already shown emits no signal and leaves the picks
// alone.
bool TraceExportDialog::setPortNum(int ports)
{
    if (ports < 1 || ports > 4) {
        return false;
    }
    ui->sbPorts->setValue(ports);
    return true;
}

bool TraceExportDialog::setTrace(int portFrom, int portTo, Trace *t)
{
    const int ports = ui->sbPorts->value();
    if (portFrom < 0 || portFrom >= ports || portTo < 0 || portTo >= ports) {
        return false;
    }
    // Rows follow portTo and columns portFrom: portFrom 0 with portTo 1 reaches cTraces[1][0], the
    // chooser labelled S21.
    auto c = cTraces[size_t(portTo)][size_t(portFrom)];
    if (!t) {
        c->setCurrentIndex(0);
        return true;
    }
    // Starts after "None". A trace that selectionChanged removed for a different point count or
    // range is not found here, which gives false.
    for (int i = 1; i < c->count(); i++) {
        if (traceOf(c, i) == t) {
            c->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

// points, lowerFreq and upperFreq keep their old values here; they count only while freqsSet is
// true, and selectionChanged writes them again before setting it.
void TraceExportDialog::clearRange()
{
    freqsSet = false;
    ui->points->clear();
    ui->lowerFreq->clear();
    ui->upperFreq->clear();
    ui->buttonBox->button(QDialogButtonBox::Save)->setEnabled(false);
}

void TraceExportDialog::on_sbPorts_valueChanged(int ports)
{
    auto grid = static_cast<QGridLayout *>(ui->gbTraces->layout());
    if (!grid) {
        // Called by the form before the grid exists.
        return;
    }
    // takeAt hands over the layout item but not its widget's lifetime, so both are deleted. The
    // pointers in cTraces dangle from then on, which is why the list is emptied right after.
    while (auto item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    cTraces.clear();
    clearRange();

    const auto traces = model.getTraces();
    for (int i = 0; i < ports; i++) {
        cTraces.emplace_back();
        for (int j = 0; j < ports; j++) {
            // Each position takes two grid columns, label then chooser: S12 (i = 0, j = 1) has its
            // label in column 2 and its chooser in column 3.
            grid->addWidget(new QLabel("S" + QString::number(i + 1) + QString::number(j + 1) + ":"), i, 2 * j);
            auto c = new QComboBox;
            c->addItem("None");
            for (auto t : traces) {
                if (t->isReflection() == (i == j)) {
                    c->addItem(t->name(), QVariant::fromValue(t));
                }
            }
            grid->addWidget(c, i, 2 * j + 1);
            connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, c](int) { selectionChanged(c); });
            cTraces.back().push_back(c);
        }
    }
    // This runs at each rebuild for traces that may already be connected; the unique connection
    // keeps traceDeleted from being called several times for one deletion.
    for (auto t : traces) {
        connect(t, &Trace::deleted, this, &TraceExportDialog::traceDeleted, Qt::UniqueConnection);
    }
}

// Acts on two transitions only: the first pick while no range is set, and a return to "None" while
// one is. A further pick needs no work, as the entries were already reduced to matching traces.
void TraceExportDialog::selectionChanged(QComboBox *w)
{
    if (w->currentIndex() > 0 && !freqsSet) {
        auto t = traceOf(w, w->currentIndex());
        points = t->size();
        ui->points->setText(QString::number(points));
        // An empty trace has no frequencies to ask for. It still sets the range state with 0
        // points, after which only other empty traces stay on offer.
        if (points > 0) {
            lowerFreq = t->minFreq();
            upperFreq = t->maxFreq();
            ui->lowerFreq->setText(QString::number(lowerFreq, 'g', 6));
            ui->upperFreq->setText(QString::number(upperFreq, 'g', 6));
        }
        // Must be set before entries are removed: taking out an entry above the chosen one shifts
        // that chooser's index and calls this method again, which then finds freqsSet true and
        // does nothing.
        freqsSet = true;
        ui->buttonBox->button(QDialogButtonBox::Save)->setEnabled(true);
        for (auto &row : cTraces) {
            for (auto c : row) {
                // Counting down keeps the indices still to be visited valid after a removal, and
                // stopping at 1 keeps "None".
                for (int k = c->count() - 1; k >= 1; k--) {
                    auto o = traceOf(c, k);
                    // The limits are compared exactly, without tolerance. With a 201-point trace
                    // picked, a 101-point trace leaves the choosers whatever its range.
                    const bool mismatch =
                        o->size() != points || (points > 0 && (o->minFreq() != lowerFreq || o->maxFreq() != upperFreq));
                    if (mismatch) {
                        c->removeItem(k);
                    }
                }
            }
        }
    } else if (w->currentIndex() == 0 && freqsSet) {
        // The range stays in force as long as one chooser still holds a trace.
        for (auto &row : cTraces) {
            for (auto c : row) {
                if (c->currentIndex() != 0) {
                    return;
                }
            }
        }
        clearRange();
    }
}

// The trace is being destroyed, so t is only compared with the stored pointers and not read.
void TraceExportDialog::traceDeleted(Trace *t)
{
    for (auto &row : cTraces) {
        for (auto c : row) {
            for (int k = c->count() - 1; k >= 1; k--) {
                if (traceOf(c, k) == t) {
                    // Back to "None" first, so the chooser never jumps to a neighbouring trace.
                    if (c->currentIndex() == k) {
                        // This also runs selectionChanged, which clears the range and disables
                        // saving if no other trace is picked.
                        c->setCurrentIndex(0);
                    }
                    c->removeItem(k);
                }
            }
        }
    }
}

// Both arguments must be below the current port count; they are not checked here.
Trace *TraceExportDialog::chosenTrace(unsigned int row, unsigned int column) const
{
    auto c = cTraces[row][column];
    return c->currentIndex() > 0 ? traceOf(c, c->currentIndex()) : nullptr;
}

// Compares each pick with the kind, point count and range in force, and throws at the first
// difference, going row by row. Positions set to "None" are skipped.
void TraceExportDialog::checkChosenTraces()
{
    const unsigned int n = unsigned(ui->sbPorts->value());
    for (unsigned int i = 0; i < n; i++) {
        for (unsigned int j = 0; j < n; j++) {
            auto t = chosenTrace(i, j);
            if (!t) {
                continue;
            }
            if (t->isReflection() != (i == j)) {
                throw std::runtime_error(
                    "Trace " + quoted(t) + " is no longer a " + (i == j ? "reflection" : "transmission") +
                    " trace and cannot be exported as S" + std::to_string(i + 1) + std::to_string(j + 1) + ".");
            }
            if (t->size() != points) {
                throw std::runtime_error("Trace " + quoted(t) + " no longer has the " + std::to_string(points) +
                                         " points chosen for export.");
            }
            if (points > 0 && (t->minFreq() != lowerFreq || t->maxFreq() != upperFreq)) {
                throw std::runtime_error("Trace " + quoted(t) + " no longer spans the range from " +
                                         ui->lowerFreq->text().toStdString() + " to " +
                                         ui->upperFreq->text().toStdString() + " Hz chosen for export.");
            }
        }
    }
}

Touchstone TraceExportDialog::collectTouchstone()
{
    if (!freqsSet) {
        throw std::runtime_error("No trace is chosen for export.");
    }
    // The dialog is not modal: traces may have been refilled, emptied or
    // changed in kind since they were chosen.
    checkChosenTraces();
    const unsigned int n = unsigned(ui->sbPorts->value());
    Touchstone ts(n);
    // With 0 points the loop does not run and the data set has ports but no datapoints.
    for (unsigned int s = 0; s < points; s++) {
        Touchstone::Datapoint d;
        d.frequency = 0.0;
        // Positions left at "None" keep this zero in the file.
        d.S.assign(size_t(n) * n, 0.0);
        // The last trace that supplied a value for this point. The first one sets the frequency
        // unchecked; each later one must equal it, so all of them agree.
        Trace *setter = nullptr;
        for (unsigned int i = 0; i < n; i++) {
            for (unsigned int j = 0; j < n; j++) {
                auto t = chosenTrace(i, j);
                if (!t) {
                    continue;
                }
                const auto sample = t->sample(s);
                // Same count and range do not guarantee the same points in between:
                // values at different frequencies must never share one line of the file.
                if (setter && sample.frequency != d.frequency) {
                    throw std::runtime_error("Traces " + quoted(setter) + " and " + quoted(t) +
                                             " do not share the same frequency points.");
                }
                setter = t;
                d.frequency = sample.frequency;
                // Row-major order: with n = 2, S21 (i = 1, j = 0) goes to index 2.
                d.S[i * n + j] = sample.S;
            }
        }
        ts.AddDatapoint(d);
    }
    return ts;
}

void TraceExportDialog::on_buttonBox_accepted()
{
    // The file dialog runs its own event loop, in which this dialog can be closed and deleted.
    // self is then null, and no member may be used.
    QPointer<TraceExportDialog> self(this);
    // The writer decides the extension, so the question about replacing a
    // file is asked here, about the name it will write.
    const auto chosen = QFileDialog::getSaveFileName(
        this, "Select file for exporting traces", "", "Touchstone files (*.s1p *.s2p *.s3p *.s4p)", nullptr,
        QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    if (!self || chosen.isEmpty()) {
        return;
    }
    const QString filename = exportFileName(chosen, ui->sbPorts->value());
    // What is no file is refused by the writer, unasked.
    if (QFileInfo(filename).isFile() && !confirmOverwrite(filename)) {
        return;
    }
    try {
        // Collected only after the questions are answered, so changes to the traces made in the
        // meantime are taken into account.
        auto ts = collectTouchstone();
        // The unit and format positions are cast to the enums, so the combo box entries must
        // follow the enum order.
        ts.toFile(filename.toStdString(), Touchstone::Unit(ui->cUnit->currentIndex()),
                  Touchstone::Format(ui->cFormat->currentIndex()));
    } catch (const std::exception &e) {
        plainTextBox(this, QMessageBox::Warning, "Export failed", QString::fromStdString(e.what()));
        return;
    }
    accept();
}

// False when the user keeps the file, or the dialog went while asking.
bool TraceExportDialog::confirmOverwrite(const QString &filename)
{
    QPointer<TraceExportDialog> self(this);
    const bool replace = confirmReplace(this, "Select file for exporting traces", filename);
    return self && replace;
}
