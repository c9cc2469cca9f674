/*
 * Puts the user's controls around the sweep and the correction and ties them to the mode in both
 * directions. A control's change signal calls a setter of the mode, and the mode's own signal
 * carries the value in force back to the control, along a path meant not to start a second change.
 * The calibration menu, check box and type list show one shared state, held in calValid and the
 * type of cal. CreateMenus has to run before CreateCalibrationToolbar, which adds its entries to
 * calMenu beside calDisable. CreateDocks needs markerModel to exist already.
 */
#include "vna.h"

#include "appwindow.h"
#include "markerwidget.h"
#include "siunitedit.h"
#include "traceimportdialog.h"
#include "tracemarkermodel.h"
#include "tracewidget.h"
#include "ui_main.h"
#include "unit.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolBar>
#include <QVBoxLayout>
#include <limits>

// The mode's menus, toolbars and docks, and the wiring of their controls.

namespace {

// The widest texts a field with this precision and these prefixes shows for
// values below the limit: a value of eights in every decade.
QStringList widestValues(int precision, const QString &prefixes, double limit)
{
    // Starting below ten and multiplying by ten gives one text per decade. A limit of 6e10 yields
    // ten texts, from 8.89 Hz to 8.89 GHz; the next value, 8.89e10, is past the limit. Every
    // decade is needed because a text with a prefix and three leading digits can be wider than
    // that of a larger value.
    QStringList texts;
    for (double v = 8.88888888888; v < limit; v *= 10) {
        texts << Unit::ToString(v, "Hz", prefixes, precision);
    }
    return texts;
}

// The design's width, or wider where the font in use needs it for the value.
void setFieldWidth(QLineEdit *edit, int designWidth, const QStringList &texts)
{
    // What the style's frame takes of the width, measured on a wide field.
    QStyleOptionFrame option;
    // initFrom also copies the widget's own rectangle, so the wide one has to be set after it.
    option.initFrom(edit);
    option.rect = QRect(0, 0, 1000, edit->sizeHint().height());
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    // The difference is what the frame takes on both sides together, so it is added once below.
    const int frame =
        option.rect.width() - edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width();
    const QMargins text = edit->textMargins();
    int widest = 0;
    for (const auto &t : texts) {
        widest = std::max(widest, edit->fontMetrics().horizontalAdvance(t));
    }
    // The line edit keeps two pixels on either side of its text; one more for
    // a glyph reaching left of its origin.
    const int needed = widest + 2 * 2 + 1 + text.left() + text.right() + frame;
    // With no margins and a frame of 4 pixels, a text of 90 needs 90 + 5 + 4 = 99, and a design
    // width of 100 stands; a text of 100 needs 109 and widens the field. The width is fixed here
    // once and does not follow a later change of font.
    edit->setFixedWidth(std::max(designWidth, needed));
}

} // namespace

// Creates calMenu and calDisable, which the calibration toolbar builds on afterwards, and the
// default calibration menu, whose entries depend on the connected instrument.
void VNA::CreateMenus()
{
    auto ui = window->getUi();

    calMenu = new QMenu("Calibration");
    calMenu->setObjectName("calMenu");
    calDisable = calMenu->addAction("Disabled");
    calDisable->setObjectName("calDisable");
    calDisable->setCheckable(true);
    calDisable->setChecked(true);
    calMenu->addSeparator();
    auto calData = calMenu->addAction("Calibration Data");
    calData->setObjectName("calData");
    calImport = calMenu->addAction("Import error terms as traces");
    calImport->setObjectName("calImport");
    // There are no error terms to import until a correction is applied: ShowCalibrationState
    // enables the entry and the CalibrationDisabled handler disables it again.
    calImport->setEnabled(false);
    auto calEditKit = calMenu->addAction("Edit Calibration Kit");
    calEditKit->setObjectName("calEditKit");
    actions.insert(ui->menubar->insertMenu(ui->menuWindow->menuAction(), calMenu));

    connect(calData, &QAction::triggered, this, [this]() { OpenCalibrationDialog(Calibration::Type::None); });
    // The error term traces are fetched at the click, so the dialog gets those of the correction
    // in force then.
    connect(calImport, &QAction::triggered, this, [this]() {
        auto dialog = new TraceImportDialog(traceModel, cal.getErrorTermTraces(), QString(), nullptr);
        dialog->show();
    });
    connect(calEditKit, &QAction::triggered, this, [this]() { cal.getCalibrationKit().edit(); });

    toolsMenu = new QMenu("Tools");
    toolsMenu->setObjectName("toolsMenu");
    auto impedanceMatching = toolsMenu->addAction("Impedance Matching");
    impedanceMatching->setObjectName("impedanceMatching");
    // Inserted before the Window menu like the calibration menu, and after it in time, so it lands
    // between the two.
    actions.insert(ui->menubar->insertMenu(ui->menuWindow->menuAction(), toolsMenu));
    connect(impedanceMatching, &QAction::triggered, this, &VNA::StartImpedanceMatching);

    defaultCalMenu = new QMenu("Default Calibration");
    defaultCalMenu->setObjectName("defaultCalMenu");
    assignDefaultCal = defaultCalMenu->addAction("Assign...");
    assignDefaultCal->setObjectName("assignDefaultCal");
    removeDefaultCal = defaultCalMenu->addAction("Remove");
    removeDefaultCal->setObjectName("removeDefaultCal");
    // LoadDefaultCalibration and AssignDefaultCalibration enable this once a file is stored for
    // the connected instrument.
    removeDefaultCal->setEnabled(false);
    defaultCalMenu->setEnabled(false);
    actions.insert(ui->menuDevice->addSeparator());
    actions.insert(ui->menuDevice->addMenu(defaultCalMenu));

    connect(assignDefaultCal, &QAction::triggered, this, &VNA::AssignDefaultCalibration);
    connect(removeDefaultCal, &QAction::triggered, this, &VNA::RemoveDefaultCalibration);
}

// The four frequency fields are views of one sweep, so an edit in one can come back as new values
// in others through the mode's signals.
void VNA::CreateSweepToolbar()
{
    auto tb_sweep = new QToolBar("Sweep");
    auto frequencyEdit = [tb_sweep](const QString &label, const QString &name, const QString &tooltip) {
        tb_sweep->addWidget(new QLabel(label));
        auto edit = new SIUnitEdit("Hz", " kMG", 6);
        edit->setObjectName(name);
        // The range keeps negative values out but sets no practical upper bound; limiting to what
        // can be sent is left to the setters.
        edit->setRange(0, std::numeric_limits<double>::max());
        // Ten times maxFreq keeps the gigahertz decade in: 8.89 GHz is below 60 GHz, but would be
        // dropped with a limit of 6 GHz, and the field would be sized for megahertz values at
        // most.
        setFieldWidth(edit, 100, widestValues(6, " kMG", 10.0 * double(maxFreq)));
        edit->setToolTip(tooltip);
        tb_sweep->addWidget(edit);
        return edit;
    };
    auto eStart = frequencyEdit("Start:", "eStart", "Start frequency");
    connect(eStart, &SIUnitEdit::valueChanged, this, &VNA::SetStartFreq);
    // What returns may differ from what was entered, when the setter has limited or refused it.
    connect(this, &VNA::startFreqChanged, eStart, &SIUnitEdit::setValueQuiet);
    auto eCenter = frequencyEdit("Center:", "eCenter", "Center frequency");
    connect(eCenter, &SIUnitEdit::valueChanged, this, &VNA::SetCenterFreq);
    connect(this, &VNA::centerFreqChanged, eCenter, &SIUnitEdit::setValueQuiet);
    auto eStop = frequencyEdit("Stop:", "eStop", "Stop frequency");
    connect(eStop, &SIUnitEdit::valueChanged, this, &VNA::SetStopFreq);
    connect(this, &VNA::stopFreqChanged, eStop, &SIUnitEdit::setValueQuiet);
    auto eSpan = frequencyEdit("Span:", "eSpan", "Span");
    connect(eSpan, &SIUnitEdit::valueChanged, this, &VNA::SetSpan);
    connect(this, &VNA::spanChanged, eSpan, &SIUnitEdit::setValueQuiet);

    auto iconButton = [tb_sweep](const QString &icon, const QString &name, const QString &tooltip,
                                 const QString &textWithoutIcon) {
        auto b = new QPushButton(QIcon::fromTheme(icon), "");
        // Without the desktop theme's icon the button would be blank.
        if (b->icon().pixmap(b->iconSize()).isNull()) {
            b->setText(textWithoutIcon);
            // As narrow as the text, not as wide as a dialog's button: the row is full.
            auto style = b->style();
            // One button margin, the frame on both sides and about one character's room on either
            // side of the text. With 6, 2 and 7 pixels that is 6 + 4 + 14 = 24.
            const int padding = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                                2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b) +
                                2 * b->fontMetrics().averageCharWidth();
            b->setMaximumWidth(b->fontMetrics().horizontalAdvance(textWithoutIcon) + padding);
        }
        b->setObjectName(name);
        b->setToolTip(tooltip);
        tb_sweep->addWidget(b);
        return b;
    };
    connect(iconButton("zoom-fit-best", "bFull", "Full span", "Full"), &QPushButton::clicked, this, &VNA::SetFullSpan);
    connect(iconButton("zoom-in", "bZoomIn", "Zoom in", "In"), &QPushButton::clicked, this, &VNA::SpanZoomIn);
    connect(iconButton("zoom-out", "bZoomOut", "Zoom out", "Out"), &QPushButton::clicked, this, &VNA::SpanZoomOut);
    window->addToolBar(tb_sweep);
    toolbars.insert(tb_sweep);
}

void VNA::CreateAcquisitionToolbar()
{
    // One row cannot hold every toolbar at the window's width: the acquisition
    // and calibration controls get a row of their own.
    window->addToolBarBreak();
    auto tb_acq = new QToolBar("Acquisition");
    tb_acq->addWidget(new QLabel("Level:"));
    auto dbm = new QDoubleSpinBox;
    dbm->setObjectName("dbm");
    // The range is set before valueChanged is connected: a new box holds 0, which this range moves
    // to -10, and with the connection in place that would reach SetSourceLevel as if the user had
    // chosen it.
    dbm->setRange(minLevel, maxLevel);
    dbm->setSingleStep(0.25);
    dbm->setSuffix("dbm");
    // The design's width, or what the box asks for to show "-42.00dbm" in the font in use.
    dbm->setFixedWidth(std::max(95, dbm->sizeHint().width()));
    dbm->setToolTip("Stimulus level");
    connect(dbm, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &VNA::SetSourceLevel);
    // Echoes are silent: the spin box rounds to its decimals, and what it shows
    // must not come back as a second, rounded change.
    connect(this, &VNA::sourceLevelChanged, dbm, [dbm](double level) {
        // The echo of what is being typed must leave the text, and the cursor, alone.
        if (dbm->textFromValue(level) == dbm->textFromValue(dbm->value())) {
            // Typing "-20" already makes the value -20, and its echo reads the same; setting it
            // again would rewrite the text with both decimals in the middle of the typing.
            return;
        }
        // A level of -20.126 is rounded to two decimals by the box; unblocked, the rounded value
        // would go to SetSourceLevel and replace the exact one.
        const QSignalBlocker blocker(dbm);
        dbm->setValue(level);
    });
    tb_acq->addWidget(dbm);

    tb_acq->addWidget(new QLabel("Points:"));
    auto points = new QSpinBox;
    points->setObjectName("points");
    // Also ahead of the connection: the box's initial 0 becomes 1 here, which must not be taken
    // for a request for a sweep of one point.
    points->setRange(1, static_cast<int>(maxPoints));
    points->setSingleStep(100);
    points->setFixedWidth(std::max(55, points->sizeHint().width()));
    points->setToolTip("Points/sweep");
    // The box counts in int and the mode in unsigned. Clamping comes before the cast, as -1 would
    // otherwise turn into 4294967295.
    connect(points, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int value) { SetPoints(static_cast<unsigned int>(std::max(value, 0))); });
    connect(this, &VNA::pointsChanged, points, [points](unsigned int value) {
        const QSignalBlocker blocker(points);
        points->setValue(int(value));
    });
    tb_acq->addWidget(points);

    tb_acq->addWidget(new QLabel("IF BW:"));
    auto eBandwidth = new SIUnitEdit("Hz", " k", 3);
    eBandwidth->setObjectName("eBandwidth");
    // Below 1 Hz the wire's whole hertz would be 0.
    eBandwidth->setRange(1, double(std::numeric_limits<uint32_t>::max()));
    // The width allows for values below 1 MHz, the largest tried being about 889 kHz; larger ones
    // are accepted but not counted in the width.
    setFieldWidth(eBandwidth, 70, widestValues(3, " k", 1e6));
    eBandwidth->setToolTip("IF bandwidth");
    connect(eBandwidth, &SIUnitEdit::valueChanged, this, &VNA::SetIFBandwidth);
    connect(this, &VNA::IFBandwidthChanged, eBandwidth, &SIUnitEdit::setValueQuiet);
    tb_acq->addWidget(eBandwidth);
    window->addToolBar(tb_acq);
    toolbars.insert(tb_acq);
}

// Relies on calMenu and calDisable from CreateMenus. The controls are filled first and connected
// last, because the first item added to the empty list changes its index from -1 to 0 and would
// run the toolbar's handler.
void VNA::CreateCalibrationToolbar()
{
    auto tb_cal = new QToolBar("Calibration");
    tb_cal->addWidget(new QLabel("Calibration:"));
    cbEnableCal = new QCheckBox;
    cbEnableCal->setObjectName("cbEnableCal");
    tb_cal->addWidget(cbEnableCal);
    cbType = new QComboBox;
    cbType->setObjectName("cbType");
    calMenuGroup = new QActionGroup(this);
    // "Disabled" shares the group with the types, so exactly one of them carries the mark and
    // choosing a type clears "Disabled" by itself.
    calMenuGroup->setExclusive(true);
    calMenuGroup->addAction(calDisable);
    for (auto type : Calibration::Types()) {
        // The type travels as the item's data; the handlers read it back from there and never
        // depend on the position in the list.
        cbType->addItem(Calibration::TypeToString(type), static_cast<int>(type));
        auto menuAction = new QAction(Calibration::TypeToString(type), calMenuGroup);
        menuAction->setCheckable(true);
        // Each entry goes directly before "Disabled", so the types keep the order of
        // Calibration::Types() and "Disabled" follows them.
        calMenu->insertAction(calDisable, menuAction);
        // triggered comes from the user's choice and not from setChecked, so marking an entry from
        // code does not apply the calibration again.
        connect(menuAction, &QAction::triggered, this, [this, type]() { ApplyCalibration(type); });
        connect(this, &VNA::CalibrationApplied, menuAction, [menuAction, type](Calibration::Type applied) {
            if (applied == type) {
                menuAction->setChecked(true);
            }
        });
    }
    tb_cal->addWidget(cbType);
    window->addToolBar(tb_cal);
    toolbars.insert(tb_cal);
    ConnectCalibrationControls();
}

// The menu, the toolbar and the state of the correction kept in step.
void VNA::ConnectCalibrationControls()
{
    // In an exclusive group a click leaves this entry checked, so the call is forced and
    // CalibrationDisabled goes out even with no correction in force, bringing all controls into
    // line.
    connect(calDisable, &QAction::triggered, this, [this](bool checked) { DisableCalibration(checked); });
    auto calToolbarLambda = [this]() {
        // A new type chosen while the box is unticked also ends up here and changes nothing unless
        // a correction is in force. With the box ticked, the new type is applied at once.
        if (!cbEnableCal->isChecked()) {
            DisableCalibration(false);
        } else {
            // This can be refused, for example for missing standards; ApplyCalibration then puts
            // the check box and list back itself.
            ApplyCalibration(static_cast<Calibration::Type>(cbType->currentData().toInt()));
        }
    };
    connect(cbEnableCal, &QCheckBox::stateChanged, this, calToolbarLambda);
    connect(cbType, qOverload<int>(&QComboBox::currentIndexChanged), this, calToolbarLambda);

    connect(this, &VNA::CalibrationDisabled, this, [this]() {
        // blockSignals returns the earlier state, which is restored below instead of a plain
        // false, so a block set by a caller further up survives.
        const bool typeBlocked = cbType->blockSignals(true);
        const bool enableBlocked = cbEnableCal->blockSignals(true);
        calDisable->setChecked(true);
        cbEnableCal->setChecked(false);
        cbType->blockSignals(typeBlocked);
        cbEnableCal->blockSignals(enableBlocked);
        calImport->setEnabled(false);
    });
    // The slot takes no argument and reads the type from cal, which works because ApplyCalibration
    // builds the terms and sets calValid before it emits.
    connect(this, &VNA::CalibrationApplied, this, &VNA::ShowCalibrationState);
}

// Serves both a successful apply and a refused one. If one type is in force and a click on another
// is refused, the exclusive group has already moved its mark to the clicked entry; this moves it
// back.
void VNA::ShowCalibrationState()
{
    // With no correction in force the controls are set by the CalibrationDisabled handler instead.
    if (!calValid) {
        return;
    }
    const Calibration::Type applied = cal.getType();
    for (auto action : calMenuGroup->actions()) {
        // The entries carry no type of their own and are found by their text, so TypeToString has
        // to give each type a different one.
        if (action != calDisable && action->text() == Calibration::TypeToString(applied)) {
            action->setChecked(true);
        }
    }
    // Unblocked, changing the index or ticking the box would call ApplyCalibration from within its
    // own signal, building the terms and resetting the averaging a second time.
    const bool typeBlocked = cbType->blockSignals(true);
    const bool enableBlocked = cbEnableCal->blockSignals(true);
    cbType->setCurrentIndex(cbType->findData(static_cast<int>(applied)));
    cbEnableCal->setChecked(true);
    cbType->blockSignals(typeBlocked);
    cbEnableCal->blockSignals(enableBlocked);
    calImport->setEnabled(true);
}

// Reads traceModel and dereferences markerModel, so both have to be set up before this runs.
void VNA::CreateDocks()
{
    auto statusWidget = new QWidget;
    auto statusLayout = new QVBoxLayout(statusWidget);
    statusLayout->setSpacing(0);
    const QFont statusFont("Arial", 8);
    // Adds a title with a value label below it and returns the value label alone; the title never
    // changes and is left to the layout.
    auto line = [&](const QString &title, const QString &name) {
        auto t = new QLabel(title);
        t->setFont(statusFont);
        t->setAlignment(Qt::AlignLeft);
        statusLayout->addWidget(t);
        auto value = new QLabel;
        value->setObjectName(name);
        value->setFont(statusFont);
        value->setAlignment(Qt::AlignRight);
        statusLayout->addWidget(value);
        return value;
    };
    lStart = line("Start Frequency:", "lStart");
    lCenter = line("Center Frequency:", "lCenter");
    lStop = line("Stop Frequency:", "lStop");
    lSpan = line("Span:", "lSpan");
    // The stretches take up spare height between the groups, as the lines within a group have no
    // spacing.
    statusLayout->addStretch();
    lPoints = line("Points:", "lPoints");
    lBandwidth = line("IF Bandwidth:", "lBandwidth");
    lAverages = line("Averages:", "lAverages");
    statusLayout->addStretch();
    lCalibration = line("Calibration:", "lCalibration");
    statusLayout->addStretch();

    auto statusDock = new QDockWidget("Status");
    statusDock->setWidget(statusWidget);
    window->addDockWidget(Qt::LeftDockWidgetArea, statusDock);

    auto tracesDock = new QDockWidget("Traces");
    tracesDock->setWidget(new TraceWidget(traceModel));
    window->addDockWidget(Qt::LeftDockWidgetArea, tracesDock);

    auto markerDock = new QDockWidget("Marker");
    markerDock->setWidget(new MarkerWidget(*markerModel));
    window->addDockWidget(Qt::BottomDockWidgetArea, markerDock);

    docks.insert(statusDock);
    docks.insert(tracesDock);
    docks.insert(markerDock);
    // Hiding leaves the value labels alive, so their pointers remain usable while the dock is out
    // of sight.
    statusDock->hide();
}
