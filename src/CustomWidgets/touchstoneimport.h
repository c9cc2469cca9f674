#ifndef TOUCHSTONEIMPORT_H
#define TOUCHSTONEIMPORT_H

#include <QButtonGroup>
#include <QWidget>
#include <vector>

#include "touchstone.h"

namespace Ui {
class TouchstoneImport;
}

// An embeddable Touchstone file chooser: reads the named file at once, shows
// its points and range or its reading error, and hands out the set reduced
// to the chosen port (1 required port) or ports (2). Ports are 0-based.
class TouchstoneImport : public QWidget
{
    Q_OBJECT
public:
    explicit TouchstoneImport(QWidget *parent = nullptr, int ports = 0);
    ~TouchstoneImport();

    bool getStatus() { return status; }
    // Throws std::runtime_error "Invalid port number" without a valid choice.
    Touchstone getTouchstone();
    void setPorts(int ports);
    QString getFilename();
    // destination 0 is port 1, 1 is port 2; source is the 0-based file port.
    void selectPort(int destination, int source);
    // -1 where no port is chosen.
    std::vector<int> getPorts();

signals:
    void statusChanged(bool status);
    void filenameChanged(QString name);

public slots:
    void setFile(QString filename);

private slots:
    void on_browse_clicked();
    void evaluateFile();

private:
    void preventCollisionWithGroup(QButtonGroup *group, int id);
    static void uncheckAll(QButtonGroup *group);

    Ui::TouchstoneImport *ui;
    int required_ports;
    Touchstone touchstone;
    bool status;
};

#endif // TOUCHSTONEIMPORT_H
