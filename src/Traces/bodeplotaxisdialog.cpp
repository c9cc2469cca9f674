/*
 * Copies the axes of a plot into the form's widgets on opening and writes them back when the
 * dialog is accepted; until then the plot is not touched. Both Y columns share setupYColumn(),
 * which ties the type, the autorange box and the range fields together, while the constructor does
 * the same for the simpler X axis. The index of a type list is used directly as
 * TraceBodePlot::YAxisType, so the entries in the form must keep the order of that enum.
 */
#include "bodeplotaxisdialog.h"

#include "tracebodeplot.h"
#include "ui_bodeplotaxisdialog.h"

namespace {
QString unitOf(int type)
{
    switch (type) {
    case TraceBodePlot::Magnitude:
        return "db";
    case TraceBodePlot::Phase:
        return "°";
    default:
        return QString();
    }
}

// Wires the enabling rules of one Y column and opens it from the axis.
void setupYColumn(QComboBox *type, QRadioButton *linear, QRadioButton *log, QCheckBox *autorange, SIUnitEdit *max,
                  SIUnitEdit *min, SIUnitEdit *divs, const TraceBodePlot::Axis &axis)
{
    // The lambdas outlive this call, so they capture by value. That copies `axis` too: the range
    // restored further down for the axis's own type is the one from when the dialog opened, not
    // later edits.
    auto updateFields = [=]() {
        const bool on = type->currentIndex() != TraceBodePlot::Disabled && !autorange->isChecked();
        max->setEnabled(on);
        min->setEnabled(on);
        divs->setEnabled(on);
    };
    auto typeChanged = [=](int index) {
        const bool on = index != TraceBodePlot::Disabled;
        linear->setEnabled(on);
        log->setEnabled(on);
        autorange->setEnabled(on);
        for (auto edit : {max, min, divs}) {
            edit->setUnit(unitOf(index));
        }
        updateFields();
    };
    // This signal also fires for setCurrentIndex(), whereas activated below reports only the
    // user's choice, so loading the axis does not trigger the replacement of its range.
    QObject::connect(type, qOverload<int>(&QComboBox::currentIndexChanged), type, typeChanged);
    QObject::connect(autorange, &QCheckBox::toggled, autorange, updateFields);
    // A range in dB means nothing in degrees or as VSWR: another type starts
    // from its own range, the axis's own type from what it has.
    QObject::connect(type, qOverload<int>(&QComboBox::activated), type, [=](int index) {
        if (index == TraceBodePlot::Disabled) {
            return;
        }
        const auto chosen = static_cast<TraceBodePlot::YAxisType>(index);
        const TraceBodePlot::Axis range = chosen == axis.type ? axis : TraceBodePlot::defaultAxis(chosen);
        min->setValueQuiet(range.rangeMin);
        max->setValueQuiet(range.rangeMax);
        divs->setValueQuiet(range.rangeDiv);
    });

    type->setCurrentIndex(axis.type);
    (axis.log ? log : linear)->setChecked(true);
    autorange->setChecked(axis.autorange);
    min->setValueQuiet(axis.rangeMin);
    max->setValueQuiet(axis.rangeMax);
    divs->setValueQuiet(axis.rangeDiv);
    // setCurrentIndex() emits nothing if the index does not change, so the units and enabled
    // states are set here explicitly.
    typeChanged(type->currentIndex());
}
} // namespace

BodeplotAxisDialog::BodeplotAxisDialog(TraceBodePlot *plot)
    : QDialog(nullptr), ui(new Ui::BodeplotAxisDialog), plot(plot)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    for (auto edit : {ui->Xmax, ui->Xmin, ui->Xdivs}) {
        edit->setUnit("Hz");
        edit->setPrefixes(" kMG");
    }
    auto updateX = [this]() {
        const bool on = !ui->Xauto->isChecked();
        ui->Xmax->setEnabled(on);
        ui->Xmin->setEnabled(on);
        ui->Xdivs->setEnabled(on);
    };
    connect(ui->Xauto, &QCheckBox::toggled, this, updateX);

    setupYColumn(ui->Y1type, ui->Y1linear, ui->Y1log, ui->Y1auto, ui->Y1max, ui->Y1min, ui->Y1divs, plot->yAxis(0));
    setupYColumn(ui->Y2type, ui->Y2linear, ui->Y2log, ui->Y2auto, ui->Y2max, ui->Y2min, ui->Y2divs, plot->yAxis(1));

    const auto &x = plot->xAxis();
    ui->Xauto->setChecked(x.autorange);
    ui->Xmin->setValueQuiet(x.rangeMin);
    ui->Xmax->setValueQuiet(x.rangeMax);
    ui->Xdivs->setValueQuiet(x.rangeDiv);
    // toggled stays silent when the box already had this state, hence the direct call.
    updateX();
}

BodeplotAxisDialog::~BodeplotAxisDialog()
{
    delete ui;
}

void BodeplotAxisDialog::on_buttonBox_accepted()
{
    // The dialog has no parent and can outlive the plot; the QPointer is null once the plot is
    // destroyed.
    if (!plot) {
        return;
    }
    plot->setYAxis(0, static_cast<TraceBodePlot::YAxisType>(ui->Y1type->currentIndex()), ui->Y1log->isChecked(),
                   ui->Y1auto->isChecked(), ui->Y1min->value(), ui->Y1max->value(), ui->Y1divs->value());
    plot->setYAxis(1, static_cast<TraceBodePlot::YAxisType>(ui->Y2type->currentIndex()), ui->Y2log->isChecked(),
                   ui->Y2auto->isChecked(), ui->Y2min->value(), ui->Y2max->value(), ui->Y2divs->value());
    plot->setXAxis(ui->Xauto->isChecked(), ui->Xmin->value(), ui->Xmax->value(), ui->Xdivs->value());
}
