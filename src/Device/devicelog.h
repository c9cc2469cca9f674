#ifndef DEVICELOG_H
#define DEVICELOG_H

#include <QWidget>

namespace Ui {
class DeviceLog;
}

// The instrument firmware's text log, one coloured line per received line.
// GUI thread only.
class DeviceLog : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceLog(QWidget *parent = nullptr);
    ~DeviceLog() override;

    // Lines kept, the oldest dropped first, so a log flood cannot grow without
    // end; "To File" saves what is kept.
    static constexpr int MaxLines = 100000;

public slots:
    void addLine(QString line);
    // The same as addLine for each line, laid out once for all of them.
    void addLines(const QStringList &lines);
    void clear();

private slots:
    void on_bToFile_clicked();

private:
    // Empty when saved, else why not.
    QString saveTo(const QString &filename);

    Ui::DeviceLog *ui;
};

#endif // DEVICELOG_H
