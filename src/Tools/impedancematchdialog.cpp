/*
 * Keeps the displayed matching network in step with the input widgets, which hold all of the
 * input. Changes to the fields, button groups and type list lead to calculateMatch(), which reads
 * the inputs anew, has MatchingNetwork::design() do the maths and passes the result to the show
 * functions. Choosing a marker takes the same path: the source slot writes the marker's impedance
 * and frequency into the fields, and their change signals start the calculation.
 */
#include "impedancematchdialog.h"

#include "eseries.h"
#include "matchingnetwork.h"
#include "trace.h"
#include "tracemarker.h"
#include "tracemarkermodel.h"
#include "ui_impedancematchdialog.h"

#include <QButtonGroup>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <cmath>
#include <complex>
#include <exception>

// The resource of a static library stays out of the program unless referenced.
static void initToolsResources()
{
    // Q_INIT_RESOURCE declares a function of the global namespace, so this wrapper cannot move
    // into the unnamed namespace below without breaking the link.
    Q_INIT_RESOURCE(tools);
}

namespace {

// With no button checked, checkedButton() is null and matches none of the five, so the values stay
// unrounded.
ESeries::Series seriesOf(const QButtonGroup *group, QAbstractButton *e6, QAbstractButton *e12, QAbstractButton *e24,
                         QAbstractButton *e48, QAbstractButton *e96)
{
    auto b = group->checkedButton();
    if (b == e6) {
        return ESeries::Series::E6;
    } else if (b == e12) {
        return ESeries::Series::E12;
    } else if (b == e24) {
        return ESeries::Series::E24;
    } else if (b == e48) {
        return ESeries::Series::E48;
    } else if (b == e96) {
        return ESeries::Series::E96;
    }
    return ESeries::Series::Ideal;
}

// A disabled button keeps its check mark, so the chosen series is still there when the group is
// enabled again.
void setButtonsEnabled(QButtonGroup *group, bool enabled)
{
    for (auto b : group->buttons()) {
        b->setEnabled(enabled);
    }
}

} // namespace

ImpedanceMatchDialog::ImpedanceMatchDialog(TraceMarkerModel &model, TraceMarker *marker, QWidget *parent)
    : QDialog(parent), ui(new Ui::ImpedanceMatchDialog)
{
    initToolsResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    ui->zReal->setUnit("Ohm");
    ui->zImag->setUnit("Ohm");
    ui->zFreq->setUnit("Hz");
    ui->zFreq->setPrefixes(" kMG");
    ui->mReal->setUnit("Ohm");
    ui->mImag->setUnit("Ohm");
    ui->mLoss->setUnit("db");
    ui->lValue->setUnit("H");
    ui->lValue->setPrefixes("pnum ");
    ui->cValue->setUnit("F");
    ui->cValue->setPrefixes("pnum ");

    // Connected before the markers are listed, so that a marker preselected in the loop below
    // already leads to a calculation.
    connect(ui->zReal, &SIUnitEdit::valueChanged, this, &ImpedanceMatchDialog::calculateMatch);
    connect(ui->zImag, &SIUnitEdit::valueChanged, this, &ImpedanceMatchDialog::calculateMatch);
    connect(ui->zFreq, &SIUnitEdit::valueChanged, this, &ImpedanceMatchDialog::calculateMatch);
    connect(ui->zGroup, qOverload<QAbstractButton *>(&QButtonGroup::buttonClicked), this,
            &ImpedanceMatchDialog::calculateMatch);
    connect(ui->lGroup, qOverload<QAbstractButton *>(&QButtonGroup::buttonClicked), this,
            &ImpedanceMatchDialog::calculateMatch);
    connect(ui->cGroup, qOverload<QAbstractButton *>(&QButtonGroup::buttonClicked), this,
            &ImpedanceMatchDialog::calculateMatch);
    connect(ui->cMatchType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ImpedanceMatchDialog::calculateMatch);

    for (auto m : model.getMarker()) {
        if (!m->trace() || !m->trace()->isReflection()) {
            continue;
        }
        ui->cSource->addItem("From Marker " + QString::number(m->getNumber()), QVariant::fromValue(m));
        // An entry must not outlive its marker.
        connect(m, &TraceMarker::deleted, this, [this](TraceMarker *gone) {
            // The pointer serves as a key here and is not dereferenced. findData() gives -1 for a
            // marker without an entry, and entry 0 is the custom load, which must stay.
            int index = ui->cSource->findData(QVariant::fromValue(gone));
            if (index > 0) {
                ui->cSource->removeItem(index);
            }
        });
        if (m == marker) {
            ui->cSource->setCurrentIndex(ui->cSource->count() - 1);
        }
    }
}

ImpedanceMatchDialog::~ImpedanceMatchDialog()
{
    delete ui;
}

void ImpedanceMatchDialog::on_cSource_currentIndexChanged(int index)
{
    const bool custom = index == 0;
    ui->rbSeries->setEnabled(custom);
    ui->rbParallel->setEnabled(custom);
    ui->zReal->setEnabled(custom);
    ui->zImag->setEnabled(custom);
    ui->zFreq->setEnabled(custom);
    if (index < 1) {
        return;
    }
    auto m = qvariant_cast<TraceMarker *>(ui->cSource->itemData(index));
    if (!m) {
        return;
    }
    // The marker's impedance is R + jX in series form. The button has to change before the fields
    // do, or the calculations they trigger would take R and X as parallel elements.
    ui->rbSeries->setChecked(true);
    const std::complex<double> G = m->getData();
    // Inverse of G = (Z - Z0) / (Z + Z0): G = 0.5 gives 50 * 1.5 / 0.5 = 150 ohm, and G = 0 gives
    // 50 ohm.
    const std::complex<double> Z = Z0 * (1.0 + G) / (1.0 - G);
    ui->zReal->setValue(Z.real());
    ui->zImag->setValue(Z.imag());
    ui->zFreq->setValue(m->getFrequency());
}

void ImpedanceMatchDialog::calculateMatch()
{
    try {
        const double R = ui->zReal->value();
        const double X = ui->zImag->value();
        std::complex<double> Z(R, X);
        if (ui->rbParallel->isChecked()) {
            // R and jX side by side: 100 ohm across j100 ohm make 50 + j50 ohm. With both at 0 the
            // quotient is not a number, which design() answers with Impossible.
            const std::complex<double> jX(0, X);
            Z = (R * jX) / (R + jX);
        }
        const auto network =
            MatchingNetwork::design(Z, ui->zFreq->value(), MatchingNetwork::Type(ui->cMatchType->currentIndex()),
                                    seriesOf(ui->lGroup, ui->lE6, ui->lE12, ui->lE24, ui->lE48, ui->lE96),
                                    seriesOf(ui->cGroup, ui->cE6, ui->cE12, ui->cE24, ui->cE48, ui->cE96));
        // Handled before showParts(), because an impossible network has no parts and both fields
        // would be hidden instead of showing NaN. NotNeeded carries on below, where hiding them is
        // right.
        if (network.outcome == MatchingNetwork::Outcome::Impossible) {
            showNoMatch();
            return;
        }
        showParts(network);
        ui->mReal->setValue(network.matched.real());
        ui->mImag->setValue(network.matched.imag());
        ui->mLoss->setValue(network.returnLoss);
        showPicture(network);
    } catch (const std::exception &) {
        setResultsNaN();
    }
}

void ImpedanceMatchDialog::showParts(const MatchingNetwork &network)
{
    using Kind = MatchingNetwork::Kind;
    const MatchingNetwork::Part none;
    // The field beside each group shows the part of its kind; two of a kind
    // share both fields, the shunt part (nearer the matched side) first.
    const MatchingNetwork::Part *firstShown = &none, *secondShown = &none;
    QString firstLabel = "L:", secondLabel = "C:";
    // Equal kinds include None twice, when the load is matched already: both pointers then stay on
    // `none` and both fields are hidden.
    if (network.series.kind == network.shunt.kind) {
        if (network.series.kind != Kind::None) {
            firstShown = &network.shunt;
            secondShown = &network.series;
            const QString letter = network.series.kind == Kind::Inductor ? "L" : "C";
            firstLabel = letter + "1:";
            secondLabel = letter + "2:";
        }
    } else {
        for (auto p : {&network.series, &network.shunt}) {
            if (p->kind == Kind::Inductor) {
                firstShown = p;
            } else if (p->kind == Kind::Capacitor) {
                secondShown = p;
            }
        }
    }
    auto has = [&](Kind k) { return network.series.kind == k || network.shunt.kind == k; };
    // The groups follow the kinds, not the fields: with C1 and C2 shown, the capacitor group
    // rounds both and the inductor group is disabled.
    setButtonsEnabled(ui->lGroup, has(Kind::Inductor));
    setButtonsEnabled(ui->cGroup, has(Kind::Capacitor));
    showPart(ui->lL, ui->lValue, firstLabel, *firstShown);
    showPart(ui->lC, ui->cValue, secondLabel, *secondShown);
}

// A field without a part is hidden with its label, and holds NaN.
void ImpedanceMatchDialog::showPart(QLabel *label, SIUnitEdit *field, const QString &text,
                                    const MatchingNetwork::Part &part)
{
    const bool present = part.kind != MatchingNetwork::Kind::None;
    label->setText(text);
    label->setVisible(present);
    field->setVisible(present);
    if (present) {
        // lValue can hold a capacitor (C1) and cValue an inductor (L2), so the unit comes from the
        // part.
        field->setUnit(part.kind == MatchingNetwork::Kind::Inductor ? "H" : "F");
    }
    field->setValue(present ? part.value : NAN);
}

void ImpedanceMatchDialog::showPicture(const MatchingNetwork &network)
{
    if (network.outcome == MatchingNetwork::Outcome::NotNeeded) {
        showSentence("The load is matched already: no network is needed");
        return;
    }
    // A 100 ohm load with ParallelCSeriesL has B = 0.01 S and X = 50 ohm, a series inductor and a
    // shunt capacitor at the load, hence "sLpC" and ":/icons/sLpC_small.png".
    QSvgRenderer svg(":/icons/" + QString::fromStdString(network.topology()) + "_small.png");
    QPixmap picture(svg.defaultSize());
    picture.fill(Qt::white);
    QPainter p(&picture);
    svg.render(&p);
    p.end();
    // A wrapping label sizes itself by its text and would give the picture no height.
    ui->Image->setWordWrap(false);
    ui->Image->setPixmap(picture);
}

void ImpedanceMatchDialog::setResultsNaN()
{
    ui->lValue->setValue(NAN);
    ui->cValue->setValue(NAN);
    ui->mReal->setValue(NAN);
    ui->mImag->setValue(NAN);
    ui->mLoss->setValue(NAN);
}

void ImpedanceMatchDialog::showNoMatch()
{
    setButtonsEnabled(ui->lGroup, true);
    setButtonsEnabled(ui->cGroup, true);
    // Naming both kinds brings back the plain labels and the units H and F after a result with two
    // parts of one kind.
    showPart(ui->lL, ui->lValue, "L:", {MatchingNetwork::Kind::Inductor, NAN});
    showPart(ui->lC, ui->cValue, "C:", {MatchingNetwork::Kind::Capacitor, NAN});
    setResultsNaN();
    showSentence("No L-network with finite parts matches this load");
}

// In place of the picture.
void ImpedanceMatchDialog::showSentence(const QString &text)
{
    // Lets the sentence break into lines instead of widening the dialog; showPicture() switches
    // this off again.
    ui->Image->setWordWrap(true);
    ui->Image->setText(text);
}
