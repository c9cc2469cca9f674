/*
 * Switches the main window between measurement modes. The constructor puts a button in the menu
 * bar's corner, the subclass fills its sets and calls finalize(), and a click runs activate().
 * That first deactivates the previous mode, which saves its layout to QSettings, then shows this
 * mode's widgets, restores its own layout and sets up the instrument if one is connected. The
 * static pointer to the active mode is shared by all modes.
 */
#include "mode.h"

#include "appwindow.h"
#include "preferences.h"
#include "ui_main.h"

#include <QDockWidget>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QToolBar>

namespace {

// Damaged text ("notabool", "1e999") is no choice to hide: it keeps the
// layout's own state, by the check the preferences make.
bool storedHidden(const QSettings &settings, const QString &key, bool current)
{
    // A missing key reads back as the current state, since that is passed as the default.
    bool hidden = current;
    try {
        QPointerVariant(&hidden).setValue(settings.value(key, current));
    } catch (const std::exception &) {
        hidden = current;
    }
    return hidden;
}

} // namespace

Mode *Mode::activeMode = nullptr;
QPointer<QWidget> Mode::cornerWidget;
QPointer<QButtonGroup> Mode::modeButtonGroup;

Mode::Mode(AppWindow *window, QString name) : QWidget(nullptr), window(window), name(name), central(nullptr)
{
    auto menubar = window->getUi()->menubar;
    // True for the first mode of a window: either no corner widget is alive, or the one that is
    // belongs to another window's menu bar.
    const bool first = !cornerWidget || menubar->cornerWidget(Qt::TopRightCorner) != cornerWidget;
    // The buttons must not make the menu bar taller. Its height in the form is
    // a guess: capped there, a bar whose font needs more folds every menu
    // into its overflow arrow, so take the height the bar itself asks for.
    const int barHeight = first ? menubar->sizeHint().height() : menubar->maximumHeight();
    auto button = new QPushButton(name);
    button->setCheckable(true);
    button->setMaximumHeight(barHeight);
    if (first) {
        // setChecked() emits no clicked signal, so the mode is marked here but not activated.
        button->setChecked(true);
        cornerWidget = new QWidget;
        auto layout = new QHBoxLayout(cornerWidget);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        menubar->setCornerWidget(cornerWidget, Qt::TopRightCorner);
        modeButtonGroup = new QButtonGroup(cornerWidget);
        // Later modes read this cap back as their button height, so all buttons match the first.
        menubar->setMaximumHeight(barHeight);
    }
    cornerWidget->layout()->addWidget(button);
    modeButtonGroup->addButton(button);
    connect(button, &QPushButton::clicked, this, &Mode::activate);
}

Mode::~Mode()
{
    // Just drops the pointer, so that the next activate() does not call into a destroyed mode. No
    // layout is saved here.
    if (activeMode == this) {
        activeMode = nullptr;
    }
}

void Mode::activate()
{
    // Clicking the button of the active mode emits clicked again; without this check its layout
    // would be saved and reloaded and the instrument set up anew.
    if (activeMode == this) {
        return;
    }
    if (activeMode) {
        activeMode->deactivate();
    }
    auto ui = window->getUi();
    for (auto t : toolbars) {
        t->show();
        ui->menuToolbars->addAction(t->toggleViewAction());
    }
    for (auto d : docks) {
        d->show();
        ui->menuDocks->addAction(d->toggleViewAction());
    }
    for (auto a : actions) {
        a->setVisible(true);
    }

    QSettings settings;
    window->getCentral()->setCurrentWidget(central);
    const QString stateKey = "windowState_" + name;
    // Both restoreState() and saveState() use version 0; a state saved under another version would
    // be refused. On a mode's first use there is no key and the layout stays as it is.
    if (settings.contains(stateKey)) {
        window->restoreState(settings.value(stateKey).toByteArray(), 0);
    }
    // Runs after restoreState(), so the flags stored per dock have the last word. This covers all
    // docks of the window, not just this mode's; a mode X and a dock titled Log give the key
    // dock_X_Log.
    for (auto d : window->findChildren<QDockWidget *>()) {
        d->setHidden(storedHidden(settings, "dock_" + name + "_" + d->windowTitle(), d->isHidden()));
    }
    for (auto t : window->findChildren<QToolBar *>()) {
        t->setHidden(storedHidden(settings, "toolbar_" + name + "_" + t->windowTitle(), t->isHidden()));
    }
    // Set before initializeDevice(), so that getActiveMode() already returns this mode while the
    // instrument is being set up.
    activeMode = this;
    if (window->getDevice()) {
        initializeDevice();
    }
}

void Mode::deactivate()
{
    QSettings settings;
    // Flags and window state are read before the loops below hide this mode's widgets; afterwards
    // they would all be stored as hidden.
    for (auto d : window->findChildren<QDockWidget *>()) {
        settings.setValue("dock_" + name + "_" + d->windowTitle(), d->isHidden());
    }
    for (auto t : window->findChildren<QToolBar *>()) {
        settings.setValue("toolbar_" + name + "_" + t->windowTitle(), t->isHidden());
    }
    settings.setValue("windowState_" + name, window->saveState(0));

    auto ui = window->getUi();
    for (auto t : toolbars) {
        t->hide();
        ui->menuToolbars->removeAction(t->toggleViewAction());
    }
    for (auto d : docks) {
        d->hide();
        ui->menuDocks->removeAction(d->toggleViewAction());
    }
    for (auto a : actions) {
        a->setVisible(false);
    }
    activeMode = nullptr;
}

void Mode::deviceDisconnected() {}

Mode *Mode::getActiveMode()
{
    return activeMode;
}

QString Mode::getName() const
{
    return name;
}

void Mode::finalize(QWidget *centralWidget)
{
    central = centralWidget;
    window->getCentral()->addWidget(central);
    // Hides what the sets hold at this moment, so the subclass has to fill them before calling
    // finalize().
    for (auto t : toolbars) {
        t->hide();
    }
    for (auto d : docks) {
        d->hide();
    }
    for (auto a : actions) {
        a->setVisible(false);
    }
}
