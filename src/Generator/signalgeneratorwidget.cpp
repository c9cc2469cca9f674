/*
 * Keeps the generator's frequency, level and port controls consistent and converts them into a
 * GeneratorSettings record. Each handler first corrects its own controls without raising further
 * change signals, then emits SettingsChanged, so a listener calling getDeviceStatus reads settled
 * values.
 */
#include "signalgeneratorwidget.h"

#include "ui_signalgeneratorwidget.h"
#include "wirevalue.h"

#include <algorithm>
#include <cmath>
#include <limits>

SignalgeneratorWidget::SignalgeneratorWidget(QWidget *parent) : QWidget(parent), ui(new Ui::SignalgeneratorWidget)
{
    ui->setupUi(this);
    ui->frequency->setUnit("Hz");
    ui->frequency->setPrefixes(" kMG");
    // Start inside the range rather than at 0 Hz.
    ui->frequency->setValueQuiet(1000000000);

    connect(ui->frequency, &SIUnitEdit::valueChanged, this, [this](double newval) {
        // Written as a negated comparison so that NaN, which fails every comparison, also ends at
        // minFreq.
        if (!(newval >= minFreq)) {
            newval = minFreq;
        } else if (newval > maxFreq) {
            newval = maxFreq;
        }
        ui->frequency->setValueQuiet(newval);
        emit SettingsChanged();
    });
    connect(ui->levelSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &SignalgeneratorWidget::setLevel);
    connect(ui->levelSlider, &QSlider::valueChanged, this, [this](int value) { setLevel(value / 100.0); });
    // At most one port is active, and both may be off. clicked fires for user actions only, so
    // unchecking the other box does not run its handler.
    connect(ui->EnablePort1, &QCheckBox::clicked, this, [this]() {
        if (ui->EnablePort1->isChecked() && ui->EnablePort2->isChecked()) {
            ui->EnablePort2->setChecked(false);
        }
        emit SettingsChanged();
    });
    connect(ui->EnablePort2, &QCheckBox::clicked, this, [this]() {
        if (ui->EnablePort1->isChecked() && ui->EnablePort2->isChecked()) {
            ui->EnablePort1->setChecked(false);
        }
        emit SettingsChanged();
    });
}

SignalgeneratorWidget::~SignalgeneratorWidget()
{
    delete ui;
}

Protocol::GeneratorSettings SignalgeneratorWidget::getDeviceStatus()
{
    Protocol::GeneratorSettings s = {};
    s.frequency = truncateClamped<uint64_t>(ui->frequency->value(), minFreq, maxFreq);
    // The level goes out in hundredths, so -10.5 becomes -1050, within the spin box's own limits.
    s.cdbm_level = truncateClamped<int16_t>(ui->levelSpin->value() * 100, ui->levelSpin->minimum() * 100,
                                            ui->levelSpin->maximum() * 100);
    if (ui->EnablePort1->isChecked()) {
        s.activePort = 1;
    } else if (ui->EnablePort2->isChecked()) {
        s.activePort = 2;
    } else {
        s.activePort = 0;
    }
    return s;
}

// Shared by spin box and slider. Both are blocked while being set, since either one's valueChanged
// would call this method again.
void SignalgeneratorWidget::setLevel(double level)
{
    ui->levelSpin->blockSignals(true);
    ui->levelSlider->blockSignals(true);
    // The echo of what is being typed must leave the text, and the cursor, alone.
    if (ui->levelSpin->textFromValue(level) != ui->levelSpin->textFromValue(ui->levelSpin->value())) {
        ui->levelSpin->setValue(level);
    }
    // The slider counts hundredths: a level of -12.5 puts it at -1250, or at its nearest end if
    // that is out of range.
    ui->levelSlider->setValue(
        truncateClamped<int>(level * 100, ui->levelSlider->minimum(), ui->levelSlider->maximum()));
    ui->levelSpin->blockSignals(false);
    ui->levelSlider->blockSignals(false);
    emit SettingsChanged();
}
