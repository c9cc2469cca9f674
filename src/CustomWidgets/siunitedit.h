#ifndef SIUNITEDIT_H
#define SIUNITEDIT_H

#include <QLineEdit>
#include <QString>
#include <limits>

// Entry field for one physical value. The value is shown as placeholder text
// with an SI prefix; the text itself only holds what the user is typing. A
// prefix key commits the typed number scaled by that prefix.
class SIUnitEdit : public QLineEdit
{
    Q_OBJECT

public:
    SIUnitEdit(QString unit, QString prefixes, int precision, QWidget *parent = nullptr);
    explicit SIUnitEdit(QWidget *parent = nullptr);

    void setUnit(QString unit);
    void setPrefixes(QString prefixes);
    void setPrecision(int precision);
    // What the user may commit; a value outside (as text that does not read as
    // a finite number) is refused: the field shows its value again, and
    // nothing is emitted. Any finite value by default.
    void setRange(double minimum, double maximum);
    double value() const { return _value; }

public slots:
    void setValue(double value);
    void setValueQuiet(double value);

signals:
    void valueChanged(double newvalue);

protected:
    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    void parseNewValue(double factor);

    QString unit;
    QString prefixes;
    int precision;
    double _value;
    double minimum = std::numeric_limits<double>::lowest();
    double maximum = std::numeric_limits<double>::max();
};

#endif // SIUNITEDIT_H
