#ifndef PREFERENCES_H
#define PREFERENCES_H

#include <QString>
#include <QVariant>
#include <array>

// Points at one member of a Preferences record and writes it from a QVariant
// of any convertible type. Copies share the member they point at.
class QPointerVariant
{
public:
    explicit QPointerVariant(bool *ptr) : ptr(ptr), variant(QVariant(bool())) {}
    explicit QPointerVariant(double *ptr) : ptr(ptr), variant(QVariant(double())) {}
    explicit QPointerVariant(int *ptr) : ptr(ptr), variant(QVariant(int())) {}

    // Throws std::runtime_error when value does not convert to the member's
    // type (a non-finite number counts as not convertible).
    void setValue(const QVariant &value) const;
    QVariant value() const;

private:
    void *ptr;
    QVariant variant;
};

class Preferences
{
public:
    Preferences();
    // The table points at this record's own members.
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    void load();
    void store();
    void setDefault();
    void edit();

    struct
    {
        bool ConnectToFirstDevice;
        bool RememberSweepSettings;
        struct
        {
            double start;
            double stop;
            int points;
            double bandwidth;
            double excitation;
        } DefaultSweep;
    } Startup;
    struct
    {
        bool alwaysExciteBothPorts;
    } Acquisition;

    struct SettingDescription
    {
        QPointerVariant var;
        QString name;
        QVariant def;
    };
    const std::array<SettingDescription, 8> descr;
};

#endif // PREFERENCES_H
