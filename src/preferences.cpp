/*
 * Keeps the preferences record in step with QSettings through one table that ties each member to
 * its key and default. Loading, storing and resetting all loop over that table, so a new setting
 * needs a member, a row and a larger array size. Values enter by way of
 * QPointerVariant::setValue(), which refuses what does not fit the member's type.
 */
#include "preferences.h"

#include "preferencesdialog.h"

#include <QMetaType>
#include <QSettings>
#include <cmath>
#include <stdexcept>

namespace {

// Qt turns any text but "", "0" and "false" into true, and any byte array or
// number but 0 too; a stored bool that is neither word nor digit is damaged,
// not a choice, whatever type the store gives it.
bool isBoolText(const QVariant &value)
{
    const QString text = value.toString().trimmed().toLower();
    return text == "true" || text == "false" || text == "1" || text == "0";
}

} // namespace

void QPointerVariant::setValue(const QVariant &value) const
{
    const int type = variant.userType();
    QVariant converted = value;
    // canConvert() compares types alone; the text itself is tested by convert(). For an int
    // member, "abc" passes the first and fails the second.
    bool ok = converted.canConvert(type) && converted.convert(type);
    if (ok && type == QMetaType::Bool && value.userType() != QMetaType::Bool) {
        ok = isBoolText(value);
    }
    if (ok && type == QMetaType::Double) {
        // The texts "inf" and "nan" do parse as doubles, so they are caught here.
        ok = std::isfinite(converted.toDouble());
    }
    // Thrown before the member is touched, so a refused value leaves the old one in place.
    if (!ok) {
        throw std::runtime_error("Unable to convert QVariant to requested type");
    }
    QMetaType::destruct(type, ptr);
    QMetaType::construct(type, ptr, converted.constData());
}

QVariant QPointerVariant::value() const
{
    return QVariant(variant.userType(), ptr);
}

// Defaults have to convert to their member's type, such as 501 for an int: setDefault() does not
// catch the exception, and load() relies on them as its fallback.
Preferences::Preferences()
    : Startup{}, Acquisition{},
      descr{{
          {QPointerVariant(&Startup.ConnectToFirstDevice), "Startup.ConnectToFirstDevice", QVariant(true)},
          {QPointerVariant(&Startup.RememberSweepSettings), "Startup.RememberSweepSettings", QVariant(false)},
          {QPointerVariant(&Startup.DefaultSweep.start), "Startup.DefaultSweep.start", QVariant(1000000.0)},
          {QPointerVariant(&Startup.DefaultSweep.stop), "Startup.DefaultSweep.stop", QVariant(6000000000.0)},
          {QPointerVariant(&Startup.DefaultSweep.points), "Startup.DefaultSweep.points", QVariant(501)},
          {QPointerVariant(&Startup.DefaultSweep.bandwidth), "Startup.DefaultSweep.bandwidth", QVariant(1000.0)},
          {QPointerVariant(&Startup.DefaultSweep.excitation), "Startup.DefaultSweep.excitation", QVariant(-10.0)},
          {QPointerVariant(&Acquisition.alwaysExciteBothPorts), "Acquisition.alwaysExciteBothPorts", QVariant(true)},
      }}
{
    // Meaningful values from the start, not only after load().
    setDefault();
}

void Preferences::load()
{
    QSettings settings;
    for (const auto &d : descr) {
        try {
            // Each entry falls back alone: a damaged points value becomes 501 while the other
            // settings load normally.
            d.var.setValue(settings.value(d.name, d.def));
        } catch (const std::exception &) {
            d.var.setValue(d.def);
        }
    }
}

void Preferences::store()
{
    QSettings settings;
    for (const auto &d : descr) {
        settings.setValue(d.name, d.var.value());
    }
}

void Preferences::setDefault()
{
    for (const auto &d : descr) {
        d.var.setValue(d.def);
    }
}

void Preferences::edit()
{
    // The dialog changes this record in memory; writing it to QSettings takes a separate call to
    // store().
    auto dialog = new PreferencesDialog(this, nullptr);
    dialog->exec();
    delete dialog;
}
