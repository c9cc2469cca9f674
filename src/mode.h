#ifndef MODE_H
#define MODE_H

#include <QButtonGroup>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <set>

class AppWindow;
class QAction;
class QDockWidget;
class QToolBar;

// A measurement mode: its button in the menu bar's corner, its toolbars, docks,
// menu actions and central page, shown only while it is the active mode, and
// the main window's layout stored per mode.
class Mode : public QWidget
{
public:
    Mode(AppWindow *window, QString name);
    ~Mode() override;

    virtual void activate();
    virtual void deactivate();
    virtual void initializeDevice() = 0;
    virtual void deviceDisconnected();

    static Mode *getActiveMode();
    QString getName() const;

protected:
    // Called by the subclass once its central page exists.
    void finalize(QWidget *centralWidget);

    AppWindow *window;
    std::set<QAction *> actions;
    std::set<QToolBar *> toolbars;
    std::set<QDockWidget *> docks;

private:
    static Mode *activeMode;
    // Both belong to the menu bar of the window whose modes created them.
    static QPointer<QWidget> cornerWidget;
    static QPointer<QButtonGroup> modeButtonGroup;
    const QString name;
    QWidget *central;
};

#endif // MODE_H
