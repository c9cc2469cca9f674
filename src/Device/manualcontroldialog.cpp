/*
 * Turns the dialog's controls into one ManualControl record and the readings that come back into
 * text. The frequency fields are coupled as LO1 = source + IF1 and LO2 = IF1 + IF2, and the type
 * combo of each LO decides which side is computed. A changed frequency or source switch first runs
 * UpdateLO1 and UpdateLO2, then UpdateDevice, which sends what record() reads from the widgets.
 * Readings arrive in NewStatus, which writes to display widgets whose changes send nothing.
 */
#include "manualcontroldialog.h"

#include "device.h"
#include "ui_manualcontroldialog.h"
#include "wirevalue.h"

#include <QButtonGroup>
#include <QDebug>
#include <cmath>
#include <complex>
#include <limits>

namespace {

constexpr double Pi = 3.141592653589793;

// Blocks mouse and keyboard focus instead of disabling the widget, so it keeps its normal look
// while code can still set its text or check state.
void MakeReadOnly(QWidget *w)
{
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->setFocusPolicy(Qt::NoFocus);
}

// Drops fractions of a hertz and limits the value to what T can hold: 5 GHz in a uint32_t field
// goes out as 4294967295.
template <typename T> T wireFrequency(double hz)
{
    return truncateClamped<T>(hz, 0, static_cast<double>(std::numeric_limits<T>::max()));
}

double degrees(double radians)
{
    return radians * 180 / Pi;
}

// Ratio of two readings in dB and degrees, from their magnitudes and phases:
// a reference of zero gives a non-finite text, never a division by zero.
QString referenced(std::complex<double> value, std::complex<double> ref)
{
    // Subtracting logarithms gives the ratio: magnitudes 0.5 and 1 yield -6.0 dB. A zero value
    // gives minus infinity, a zero reference plus infinity, and both zero give NaN.
    const double db = 20 * std::log10(std::abs(value)) - 20 * std::log10(std::abs(ref));
    // Each angle lies within -180 to 180 degrees, so the difference stays within 360 either way
    // and one correction brings it back above -180 and up to 180. Example: 170 against -170 gives
    // 340, shown as -20.
    double phase = degrees(std::arg(value) - std::arg(ref));
    if (phase > 180) {
        phase -= 360;
    } else if (phase <= -180) {
        phase += 360;
    }
    return QString::number(db, 'f', 1) + "db@" + QString::number(phase, 'f', 0) + QString::fromUtf8("°");
}

} // namespace

// The order of the steps matters: quiet start values, then the coupling, then the IF values that
// run through it, and the sending connections last, so that filling the fields sends no partial
// records.
ManualControlDialog::ManualControlDialog(Device &dev, QWidget *parent)
    : QDialog(parent), ui(new Ui::ManualControlDialog), dev(&dev)
{
    ui->setupUi(this);

    ui->SourceLowFrequency->setUnit("Hz");
    ui->SourceLowFrequency->setPrefixes(" kM");
    ui->SourceLowFrequency->setPrecision(6);
    ui->SourceLowFrequency->setValueQuiet(1000000);
    ui->SourceHighFrequency->setUnit("Hz");
    ui->SourceHighFrequency->setPrefixes(" kMG");
    ui->SourceHighFrequency->setPrecision(6);
    ui->SourceHighFrequency->setValueQuiet(1000000000);
    ui->IF1->setUnit("Hz");
    ui->IF1->setPrefixes(" kM");
    ui->IF1->setPrecision(6);
    ui->LO1Frequency->setUnit("Hz");
    ui->LO1Frequency->setPrefixes(" kMG");
    ui->LO1Frequency->setPrecision(6);
    ui->IF2->setUnit("Hz");
    ui->IF2->setPrefixes(" kM");
    ui->IF2->setPrecision(6);
    ui->LO2Frequency->setUnit("Hz");
    ui->LO2Frequency->setPrefixes(" kM");
    ui->LO2Frequency->setPrecision(6);
    // A typed frequency below 0 Hz is refused rather than sent as 0 Hz.
    for (auto edit :
         {ui->SourceLowFrequency, ui->SourceHighFrequency, ui->IF1, ui->LO1Frequency, ui->IF2, ui->LO2Frequency}) {
        edit->setRange(0, std::numeric_limits<double>::max());
    }

    // Coupling first, so that the record a change sends carries the followed frequencies.
    auto bothLOs = [this]() {
        // LO1 goes first because UpdateLO2 reads IF1, which UpdateLO1 may just have rewritten.
        // That write is quiet, so no signal would bring LO2 up to date afterwards.
        UpdateLO1();
        UpdateLO2();
    };
    connect(ui->IF1, &SIUnitEdit::valueChanged, this, bothLOs);
    connect(ui->LO1Frequency, &SIUnitEdit::valueChanged, this, bothLOs);
    connect(ui->SourceLowFrequency, &SIUnitEdit::valueChanged, this, bothLOs);
    connect(ui->SourceHighFrequency, &SIUnitEdit::valueChanged, this, bothLOs);
    connect(ui->SourceSwitchGroup, qOverload<QAbstractButton *, bool>(&QButtonGroup::buttonToggled), this, bothLOs);
    connect(ui->IF2, &SIUnitEdit::valueChanged, this, [this]() { UpdateLO2(); });
    connect(ui->LO2Frequency, &SIUnitEdit::valueChanged, this, [this]() { UpdateLO2(); });

    // Set with signals, unlike the values above, so that the coupling fills the LO fields. With
    // both LOs following their IF and a 1 GHz source, LO1 becomes 1.06 GHz and LO2 60.25 MHz.
    ui->IF1->setValue(60000000);
    ui->IF2->setValue(250000);

    // Choosing the type only swaps which field can be edited. Nothing is recomputed or sent, since
    // the coupling has kept both fields in step and the record carries the LO frequency, not the
    // IF.
    connect(ui->LO1FreqType, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        ui->LO1Frequency->setEnabled(index == 1);
        ui->IF1->setEnabled(index == 0);
    });
    connect(ui->LO2FreqType, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        ui->LO2Frequency->setEnabled(index == 1);
        ui->IF2->setEnabled(index == 0);
    });

    MakeReadOnly(ui->SourceLocked);
    MakeReadOnly(ui->LO1locked);
    for (auto w :
         {ui->port1min, ui->port1max, ui->port1mag, ui->port1phase, ui->port1referenced, ui->port2min, ui->port2max,
          ui->port2mag, ui->port2phase, ui->port2referenced, ui->refmin, ui->refmax, ui->refmag, ui->refphase}) {
        MakeReadOnly(w);
    }

    // A queued signal stores a copy of its argument through Qt's metatype system, which has to
    // know the type before the first delivery.
    qRegisterMetaType<Protocol::ManualStatus>("Status");
    connect(&dev, &Device::ManualStatusReceived, this, &ManualControlDialog::NewStatus);

    // Qt runs slots in the order they were connected, so for a frequency or source switch change
    // this one follows the coupling.
    auto send = [this]() { UpdateDevice(); };
    for (auto box : {ui->SourceCE, ui->SourceRFEN, ui->LO1CE, ui->LO1RFEN, ui->SourceLowEnable, ui->AmplifierEnable,
                     ui->LO2EN, ui->Port1Enable, ui->Port2Enable, ui->RefEnable}) {
        connect(box, &QCheckBox::toggled, this, send);
    }
    // activated reports a choice by the user; setting the index from code would not send a record.
    for (auto combo : {ui->SourceHighPower, ui->SourceLowpass, ui->SourceLowPower, ui->cbWindow}) {
        connect(combo, qOverload<int>(&QComboBox::activated), this, send);
    }
    for (auto edit :
         {ui->SourceHighFrequency, ui->SourceLowFrequency, ui->LO1Frequency, ui->IF1, ui->LO2Frequency, ui->IF2}) {
        connect(edit, &SIUnitEdit::valueChanged, this, send);
    }
    connect(ui->PortSwitchGroup, qOverload<QAbstractButton *, bool>(&QButtonGroup::buttonToggled), this, send);
    connect(ui->SourceSwitchGroup, qOverload<QAbstractButton *, bool>(&QButtonGroup::buttonToggled), this, send);
    connect(ui->Attenuator, qOverload<double>(&QDoubleSpinBox::valueChanged), this, send);
    connect(ui->Samples, qOverload<int>(&QSpinBox::valueChanged), this, send);

    // Brings the instrument in line with the controls as they stand now, since none of the
    // settings above was sent.
    UpdateDevice();
}

ManualControlDialog::~ManualControlDialog()
{
    delete ui;
}

// With type index 0 LO1 follows IF1, otherwise IF1 is derived from LO1: an LO1 of 1.1 GHz and a 1
// GHz source give 100 MHz. The result is written quietly, because a signal would start the
// coupling again and send an extra record.
void ManualControlDialog::UpdateLO1()
{
    const double source =
        ui->SwitchLowband->isChecked() ? ui->SourceLowFrequency->value() : ui->SourceHighFrequency->value();
    if (ui->LO1FreqType->currentIndex() == 0) {
        ui->LO1Frequency->setValueQuiet(ui->IF1->value() + source);
    } else {
        ui->IF1->setValueQuiet(ui->LO1Frequency->value() - source);
    }
}

// Same scheme one stage later, with IF1 in place of the source. It relies on IF1 being current, so
// it runs after UpdateLO1 when both are due.
void ManualControlDialog::UpdateLO2()
{
    const double if1 = ui->IF1->value();
    if (ui->LO2FreqType->currentIndex() == 0) {
        ui->LO2Frequency->setValueQuiet(ui->IF2->value() + if1);
    } else {
        ui->IF2->setValueQuiet(ui->LO2Frequency->value() - if1);
    }
}

Protocol::ManualControl ManualControlDialog::record() const
{
    Protocol::ManualControl m = {};
    m.SourceHighCE = ui->SourceCE->isChecked();
    m.SourceHighRFEN = ui->SourceRFEN->isChecked();
    // The mask keeps the index within two bits, 0 to 3; a combo without a selection has index -1
    // and yields 3.
    m.SourceHighPower = ui->SourceHighPower->currentIndex() & 0x03;
    m.SourceHighLowpass = ui->SourceLowpass->currentIndex() & 0x03;
    // Negative frequencies (a coupling can give one) go out as 0, those beyond a field as its maximum.
    m.SourceHighFrequency = wireFrequency<uint64_t>(ui->SourceHighFrequency->value());
    m.SourceLowEN = ui->SourceLowEnable->isChecked();
    m.SourceLowPower = ui->SourceLowPower->currentIndex() & 0x03;
    m.SourceLowFrequency = wireFrequency<uint32_t>(ui->SourceLowFrequency->value());
    // The field counts quarter steps of attenuation with the sign reversed: -10 becomes 40 and
    // -31.75 becomes 127. Positive settings end at 0.
    m.attenuator = truncateClamped<uint8_t>(ui->Attenuator->value() / -0.25, 0, 127);
    m.SourceHighband = ui->SwitchHighband->isChecked();
    m.AmplifierEN = ui->AmplifierEnable->isChecked();
    m.PortSwitch = ui->Port2Switch->isChecked();
    m.LO1CE = ui->LO1CE->isChecked();
    m.LO1RFEN = ui->LO1RFEN->isChecked();
    m.LO1Frequency = wireFrequency<uint64_t>(ui->LO1Frequency->value());
    m.LO2EN = ui->LO2EN->isChecked();
    m.LO2Frequency = wireFrequency<uint32_t>(ui->LO2Frequency->value());
    m.Port1EN = ui->Port1Enable->isChecked();
    m.Port2EN = ui->Port2Enable->isChecked();
    m.RefEN = ui->RefEnable->isChecked();
    m.Samples = truncateClamped<uint32_t>(ui->Samples->value(), 0, std::numeric_limits<uint32_t>::max());
    m.WindowType = ui->cbWindow->currentIndex() & 0x03;
    return m;
}

void ManualControlDialog::UpdateDevice()
{
    // The QPointer becomes null by itself when the Device is destroyed, while the controls stay
    // usable and keep calling this.
    if (!dev) {
        return;
    }
    qDebug() << "Updating manual control state";
    dev->SetManual(record());
}

void ManualControlDialog::NewStatus(Protocol::ManualStatus status)
{
    ui->port1min->setText(QString::number(status.port1min));
    ui->port1max->setText(QString::number(status.port1max));
    ui->port2min->setText(QString::number(status.port2min));
    ui->port2max->setText(QString::number(status.port2max));
    ui->refmin->setText(QString::number(status.refmin));
    ui->refmax->setText(QString::number(status.refmax));

    const std::complex<double> port1(status.port1real, status.port1imag);
    const std::complex<double> port2(status.port2real, status.port2imag);
    const std::complex<double> ref(status.refreal, status.refimag);
    // Magnitude and phase are derived here from the real and imaginary parts; a reading of exactly
    // zero shows magnitude 0 without any error.
    ui->port1mag->setText(QString::number(std::abs(port1), 'g', 6));
    ui->port1phase->setText(QString::number(degrees(std::arg(port1)), 'g', 6));
    ui->port2mag->setText(QString::number(std::abs(port2), 'g', 6));
    ui->port2phase->setText(QString::number(degrees(std::arg(port2)), 'g', 6));
    ui->refmag->setText(QString::number(std::abs(ref), 'g', 6));
    ui->refphase->setText(QString::number(degrees(std::arg(ref)), 'g', 6));
    ui->port1referenced->setText(referenced(port1, ref));
    ui->port2referenced->setText(referenced(port2, ref));

    // These two boxes are not connected to the sending slot, so showing the lock state does not
    // send a record.
    ui->SourceLocked->setChecked(status.source_locked);
    ui->LO1locked->setChecked(status.LO_locked);
}
