#ifndef SIUNITEDIT_H
#define SIUNITEDIT_H

#include <QLineEdit>
#include <QString>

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
};

#endif // SIUNITEDIT_H
