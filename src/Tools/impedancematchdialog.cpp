#include "impedancematchdialog.h"

#include "eseries.h"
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
    Q_INIT_RESOURCE(tools);
}

namespace {

constexpr double Pi = 3.141592653589793;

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

// A value that does not exist stays NaN: rounding would turn it into a part of 0.
double rounded(double value, ESeries::Series s)
{
    return std::isfinite(value) ? ESeries::ToESeries(value, s, ESeries::Type::BestMatch) : value;
}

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
    ui->rbSeries->setChecked(true);
    const std::complex<double> G = m->getData();
    const std::complex<double> Z = Z0 * (1.0 + G) / (1.0 - G);
    ui->zReal->setValue(Z.real());
    ui->zImag->setValue(Z.imag());
    ui->zFreq->setValue(m->getFrequency());
}

void ImpedanceMatchDialog::calculateMatch()
{
    try {
        const double w = 2 * Pi * ui->zFreq->value();
        const double R = ui->zReal->value();
        const double Xin = ui->zImag->value();
        std::complex<double> Z(R, Xin);
        if (ui->rbParallel->isChecked()) {
            const std::complex<double> jX(0, Xin);
            Z = (R * jX) / (R + jX);
        }
        const double RL = Z.real();
        const double XL = Z.imag();
        const double mag2 = RL * RL + XL * XL;
        // "Parallel C - Series L" takes the upper signs.
        const double sign = ui->cMatchType->currentIndex() == 1 ? 1.0 : -1.0;

        // Shunt susceptance and series reactance of the L-network.
        const bool shuntAtLoad = RL > 50;
        double B, X;
        if (shuntAtLoad) {
            B = (XL + sign * std::sqrt(RL / 50) * std::sqrt(mag2 - 50 * RL)) / mag2;
            X = 1 / B + XL * 50 / RL - 50 / (RL * B);
        } else {
            B = sign * std::sqrt((50 - RL) / RL) / 50;
            X = sign * std::sqrt(RL * (50 - RL)) - XL;
        }

        // A load of no resistance (or a negative one), no frequency or a value
        // that is not a number has no L-network: say so instead of showing parts.
        if (!std::isfinite(X) || !std::isfinite(B) || !(w > 0) || !std::isfinite(w)) {
            showNoMatch();
            return;
        }

        const auto lSeries = seriesOf(ui->lGroup, ui->lE6, ui->lE12, ui->lE24, ui->lE48, ui->lE96);
        const auto cSeries = seriesOf(ui->cGroup, ui->cE6, ui->cE12, ui->cE24, ui->cE48, ui->cE96);
        auto inductor = [&](double L) { return std::complex<double>(0, w * L); };
        auto capacitor = [&](double C) { return std::complex<double>(0, -1 / (w * C)); };

        // Impedances of the series and the shunt part with the values shown.
        std::complex<double> Zs(NAN, NAN), Zp(NAN, NAN);
        double lShown = NAN, cShown = NAN;
        bool twoCapacitors = false, twoInductors = false;
        if (X >= 0 && B > 0) {
            lShown = rounded(X / w, lSeries);
            cShown = rounded(B / w, cSeries);
            Zs = inductor(lShown);
            Zp = capacitor(cShown);
        } else if (X >= 0 && B <= 0) {
            twoInductors = true;
            lShown = rounded(-1 / (w * B), lSeries); // shunt
            cShown = rounded(X / w, lSeries);        // series
            Zs = inductor(cShown);
            Zp = inductor(lShown);
        } else if (X < 0 && B < 0) {
            cShown = rounded(-1 / (w * X), cSeries);
            lShown = rounded(-1 / (w * B), lSeries);
            Zs = capacitor(cShown);
            Zp = inductor(lShown);
        } else if (X < 0 && B >= 0) {
            twoCapacitors = true;
            lShown = rounded(B / w, cSeries);        // shunt
            cShown = rounded(-1 / (w * X), cSeries); // series
            Zs = capacitor(cShown);
            Zp = capacitor(lShown);
        }

        setButtonsEnabled(ui->lGroup, !twoCapacitors);
        setButtonsEnabled(ui->cGroup, !twoInductors);
        if (twoCapacitors) {
            ui->lL->setText("C1:");
            ui->lC->setText("C2:");
            ui->lValue->setUnit("F");
            ui->cValue->setUnit("F");
        } else if (twoInductors) {
            ui->lL->setText("L1:");
            ui->lC->setText("L2:");
            ui->lValue->setUnit("H");
            ui->cValue->setUnit("H");
        } else {
            ui->lL->setText("L:");
            ui->lC->setText("C:");
            ui->lValue->setUnit("H");
            ui->cValue->setUnit("F");
        }
        ui->lValue->setValue(lShown);
        ui->cValue->setValue(cShown);

        const std::complex<double> Zm = shuntAtLoad ? Zs + (Z * Zp) / (Z + Zp) : Zp * (Z + Zs) / (Zp + Z + Zs);
        ui->mReal->setValue(Zm.real());
        ui->mImag->setValue(Zm.imag());
        const std::complex<double> G = (Zm - Z0) / (Zm + Z0);
        ui->mLoss->setValue(20 * std::log10(std::abs(G)));

        QString name;
        if (X >= 0 && B >= 0) {
            name = shuntAtLoad ? "sLpC" : "pCsL";
        } else if (X < 0 && B < 0) {
            name = shuntAtLoad ? "sCpL" : "pLsC";
        } else if (X >= 0 && B < 0) {
            name = shuntAtLoad ? "sLpL" : "pLsL";
        } else if (X < 0 && B >= 0) {
            name = shuntAtLoad ? "sCpC" : "pCsC";
        }
        QSvgRenderer svg(":/icons/" + name + "_small.png");
        QPixmap picture(svg.defaultSize());
        picture.fill(Qt::white);
        QPainter p(&picture);
        svg.render(&p);
        p.end();
        ui->Image->setPixmap(picture);
    } catch (const std::exception &) {
        setResultsNaN();
    }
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
    setResultsNaN();
    setButtonsEnabled(ui->lGroup, true);
    setButtonsEnabled(ui->cGroup, true);
    ui->lL->setText("L:");
    ui->lC->setText("C:");
    ui->lValue->setUnit("H");
    ui->cValue->setUnit("F");
    ui->Image->setPixmap(QPixmap());
    ui->Image->setText("No L-network with finite parts matches this load");
}
