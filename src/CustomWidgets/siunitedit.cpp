/*
 * Keeps a committed number apart from the text being typed. Keys and loss of focus pass through
 * eventFilter to parseNewValue, which either commits through setValue, with a signal, or restores
 * the old display through setValueQuiet, without one.
 */
#include "siunitedit.h"

#include "unit.h"

#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLocale>
#include <cmath>

namespace {

QLocale numberLocale()
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return c;
}

} // namespace

SIUnitEdit::SIUnitEdit(QString unit, QString prefixes, int precision, QWidget *parent)
    : QLineEdit(parent), unit(unit), prefixes(prefixes), precision(precision), _value(0)
{
    setAlignment(Qt::AlignCenter);
    // The filter sees the field's own events before QLineEdit handles them.
    installEventFilter(this);
    // Values are read with a point whatever the desktop's locale writes.
    auto validator = new QDoubleValidator(this);
    validator->setLocale(numberLocale());
    validator->setNotation(QDoubleValidator::ScientificNotation);
    setValidator(validator);
    connect(this, &QLineEdit::editingFinished, this, [this]() { parseNewValue(1.0); });
}

SIUnitEdit::SIUnitEdit(QWidget *parent) : SIUnitEdit("", " ", 4, parent) {}

void SIUnitEdit::setUnit(QString unit)
{
    this->unit = unit;
    setValueQuiet(_value);
}

void SIUnitEdit::setPrefixes(QString prefixes)
{
    this->prefixes = prefixes;
    setValueQuiet(_value);
}

void SIUnitEdit::setPrecision(int precision)
{
    this->precision = precision;
    setValueQuiet(_value);
}

void SIUnitEdit::setRange(double minimum, double maximum)
{
    this->minimum = minimum;
    this->maximum = maximum;
}

void SIUnitEdit::setValue(double value)
{
    setValueQuiet(value);
    emit valueChanged(value);
}

void SIUnitEdit::setValueQuiet(double value)
{
    // The value is stored and the text cleared before the focus goes: clearFocus() brings a
    // FocusOut to eventFilter, which then finds an empty text and commits nothing twice.
    _value = value;
    clear();
    setPlaceholderText(Unit::ToString(value, unit, prefixes, precision));
    clearFocus();
}

bool SIUnitEdit::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            setValueQuiet(_value);
            return true;
        }
        if (key->key() == Qt::Key_Return) {
            parseNewValue(1.0);
            return true;
        }
        int code = key->key();
        // Qt gives letter keys as capitals, so without Shift the K key (0x4B) becomes 'k' (0x6B),
        // while Shift+M stays 'M'.
        if (code <= 0xFF && !(key->modifiers() & Qt::ShiftModifier)) {
            code = QChar(code).toLower().unicode();
        }
        if (code <= 0xFF && prefixes.contains(QChar(code))) {
            // Typing 1.5 and then k commits 1500; returning true keeps the letter out of the text.
            parseNewValue(Unit::SIPrefixToFactor(static_cast<char>(code)));
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        if (text().isEmpty()) {
            setValueQuiet(_value);
        } else {
            parseNewValue(1.0);
        }
    }
    return false;
}

void SIUnitEdit::parseNewValue(double factor)
{
    bool ok = false;
    // Scaling comes before the checks, so the range applies to the final value, and 1e308 with k
    // overflows to infinity and is refused.
    const double number = numberLocale().toDouble(text().trimmed(), &ok) * factor;
    // Never a stand-in such as 0: what reaches the instrument is what was typed, or nothing.
    if (!ok || !std::isfinite(number) || number < minimum || number > maximum) {
        setValueQuiet(_value);
        return;
    }
    setValue(number);
}
