/*
 * Checks application settings on three levels: a record with plain members, a table that ties each
 * member to a key and a default, and the dialog that edits the record. load() goes through the
 * table and fills each member from QSettings, falling back to the default when the key is absent
 * or its value unusable; store() writes the members back. setDefault() and the dialog change only
 * the record, so nothing reaches QSettings until store() is called. Every test starts with an
 * empty store, which depends on the organization and application names being set once beforehand.
 */
#include "CustomWidgets/siunitedit.h"
#include "preferences.h"
#include "preferencesdialog.h"
#include "support/dialoganswerer.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>
#include <type_traits>

// A memberwise copy would carry table entries that still point into the source, so loading the
// copy would overwrite the original.
static_assert(!std::is_copy_constructible<Preferences>::value, "the table points at the record's own members");
static_assert(!std::is_copy_assignable<Preferences>::value, "the table points at the record's own members");

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyStoreGivesDefaults();
    void constructedRecordHoldsDefaults();
    void partialStore();
    void damagedValueTakesDefault_data();
    void damagedValueTakesDefault();
    void storedTextsConvert_data();
    void storedTextsConvert();
    void storeRoundTrip();
    void setDefaultThenStoreWritesDefaults();
    void pointerVariantCopiesShareMember();

    void dialogShowsLastUsed();
    void dialogOkWritesRecordOnly();
    void dialogRestoreDefaults_data();
    void dialogRestoreDefaults();
    void dialogTreeSwitchesPage();
    void dialogScreenshot();

private:
    static void expectDefaults(const Preferences &p);
    static void setNonDefaults(Preferences &p);
};

void TestPreferences::initTestCase()
{
    // A QSettings built without arguments finds its store by these two names, so they must be set
    // before the first one is created.
    QCoreApplication::setOrganizationName("IXO");
    QCoreApplication::setApplicationName("Application");
}

void TestPreferences::init()
{
    // Removes every key stored under the names set above, so no test sees what an earlier one
    // wrote.
    QSettings().clear();
}

// Covers all eight settings. A failed comparison marks the test as failed but returns only from
// this helper, so the caller carries on. A new setting needs a line here, one in setNonDefaults()
// and a higher key count in setDefaultThenStoreWritesDefaults().
void TestPreferences::expectDefaults(const Preferences &p)
{
    QCOMPARE(p.Startup.ConnectToFirstDevice, true);
    QCOMPARE(p.Startup.RememberSweepSettings, false);
    QCOMPARE(p.Startup.DefaultSweep.start, 1e6);
    QCOMPARE(p.Startup.DefaultSweep.stop, 6e9);
    QCOMPARE(p.Startup.DefaultSweep.points, 501);
    QCOMPARE(p.Startup.DefaultSweep.bandwidth, 1000.0);
    QCOMPARE(p.Startup.DefaultSweep.excitation, -10.0);
    QCOMPARE(p.Acquisition.alwaysExciteBothPorts, true);
}

// Every value differs from its default, so a member that load() or setDefault() skips is noticed.
// The fractions, such as -20.25, are exact in binary and survive a comparison for equality.
void TestPreferences::setNonDefaults(Preferences &p)
{
    p.Startup.ConnectToFirstDevice = false;
    p.Startup.RememberSweepSettings = true;
    p.Startup.DefaultSweep.start = 2.5e6;
    p.Startup.DefaultSweep.stop = 1.25e9;
    p.Startup.DefaultSweep.points = 1001;
    p.Startup.DefaultSweep.bandwidth = 10e3;
    p.Startup.DefaultSweep.excitation = -20.25;
    p.Acquisition.alwaysExciteBothPorts = false;
}

void TestPreferences::emptyStoreGivesDefaults()
{
    Preferences p;
    // Starting from other values shows that load() itself puts the defaults in, rather than
    // leaving alone what the constructor set.
    setNonDefaults(p);
    p.load();
    expectDefaults(p);
}

void TestPreferences::constructedRecordHoldsDefaults()
{
    Preferences p;
    expectDefaults(p);
}

void TestPreferences::partialStore()
{
    {
        QSettings s;
        // Keys are the dotted paths of the members. Only two of them are stored; the rest must
        // fall back one by one, without disturbing these.
        s.setValue("Startup.DefaultSweep.points", 201);
        s.setValue("Acquisition.alwaysExciteBothPorts", false);
    }
    Preferences p;
    p.load();
    QCOMPARE(p.Startup.DefaultSweep.points, 201);
    QCOMPARE(p.Acquisition.alwaysExciteBothPorts, false);
    QCOMPARE(p.Startup.ConnectToFirstDevice, true);
    QCOMPARE(p.Startup.DefaultSweep.stop, 6e9);
}

void TestPreferences::damagedValueTakesDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");

    // A list converts to none of the member types.
    QTest::newRow("list under bool") << "Startup.ConnectToFirstDevice" << QVariant(QStringList{"a", "b"});
    // QVariant's own toBool() gives true for any text other than empty, "0" or "false". The
    // default here is false, so the row tells a strict check from a plain conversion.
    QTest::newRow("word under bool") << "Startup.RememberSweepSettings" << QVariant("maybe");
    // Stored as "@ByteArray(zz)": the type does not make it a choice.
    QTest::newRow("bytes under bool") << "Startup.RememberSweepSettings" << QVariant(QByteArray("zz"));
    // Only 0 and 1 make sense as a stored choice; 2 is not taken as true merely because it is not
    // zero.
    QTest::newRow("number 2 under bool") << "Startup.RememberSweepSettings" << QVariant(2);
    QTest::newRow("text under double") << "Startup.DefaultSweep.start" << QVariant("abc");
    // Qt converts "nan" and "inf" to double without reporting an error, so a successful conversion
    // is not enough: the value must also be finite.
    QTest::newRow("nan") << "Startup.DefaultSweep.stop" << QVariant("nan");
    QTest::newRow("inf") << "Startup.DefaultSweep.bandwidth" << QVariant("inf");
    QTest::newRow("-inf") << "Startup.DefaultSweep.excitation" << QVariant("-inf");
    // Neither cut to 12 nor rounded to 13: a fraction makes the whole value unusable and the
    // default 501 applies.
    QTest::newRow("fraction under int") << "Startup.DefaultSweep.points" << QVariant("12.5");
    QTest::newRow("text under int") << "Startup.DefaultSweep.points" << QVariant("many");
    QTest::newRow("empty under double") << "Startup.DefaultSweep.start" << QVariant("");
}

void TestPreferences::damagedValueTakesDefault()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    {
        QSettings s;
        // A valid neighbour must still load.
        s.setValue("Startup.DefaultSweep.points", 333);
        s.setValue("Startup.ConnectToFirstDevice", false);
        // Written last, so it replaces a neighbour when the row is about that same key. With
        // "12.5" under points, the 333 is gone and only the other neighbour is checked below.
        s.setValue(key, stored);
    }
    Preferences p;
    setNonDefaults(p);
    p.load();
    // Finds the entry by its key and reads the member through the table's pointer, so one test
    // body serves members of different types.
    for (const auto &d : p.descr) {
        if (d.name == key) {
            QCOMPARE(d.var.value(), d.def);
        }
    }
    if (key != "Startup.DefaultSweep.points") {
        QCOMPARE(p.Startup.DefaultSweep.points, 333);
    }
    if (key != "Startup.ConnectToFirstDevice") {
        QCOMPARE(p.Startup.ConnectToFirstDevice, false);
    }
}

// Some QSettings backends hand every value back as text, so numbers and choices must be read from
// their written form too: exponents, signs, "0" for false, and true or false in any letter case.
void TestPreferences::storedTextsConvert_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("bool false") << "Startup.ConnectToFirstDevice"
                                << "false" << QVariant(false);
    QTest::newRow("bool 0") << "Startup.ConnectToFirstDevice"
                            << "0" << QVariant(false);
    QTest::newRow("bool TRUE") << "Acquisition.alwaysExciteBothPorts"
                               << "TRUE" << QVariant(true);
    QTest::newRow("double exp") << "Startup.DefaultSweep.stop"
                                << "4.4e9" << QVariant(4.4e9);
    QTest::newRow("double negative") << "Startup.DefaultSweep.excitation"
                                     << "-30.5" << QVariant(-30.5);
    QTest::newRow("int") << "Startup.DefaultSweep.points"
                         << "4501" << QVariant(4501);
}

void TestPreferences::storedTextsConvert()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QVariant, expected);
    QSettings().setValue(key, text);
    Preferences p;
    p.load();
    for (const auto &d : p.descr) {
        if (d.name == key) {
            QCOMPARE(d.var.value(), expected);
        }
    }
}

void TestPreferences::storeRoundTrip()
{
    {
        // This record is gone before the second one loads, so the values can only have travelled
        // through the store.
        Preferences p;
        setNonDefaults(p);
        p.store();
    }
    Preferences q;
    q.load();
    QCOMPARE(q.Startup.ConnectToFirstDevice, false);
    QCOMPARE(q.Startup.RememberSweepSettings, true);
    QCOMPARE(q.Startup.DefaultSweep.start, 2.5e6);
    QCOMPARE(q.Startup.DefaultSweep.stop, 1.25e9);
    QCOMPARE(q.Startup.DefaultSweep.points, 1001);
    QCOMPARE(q.Startup.DefaultSweep.bandwidth, 10e3);
    QCOMPARE(q.Startup.DefaultSweep.excitation, -20.25);
    QCOMPARE(q.Acquisition.alwaysExciteBothPorts, false);
}

void TestPreferences::setDefaultThenStoreWritesDefaults()
{
    Preferences p;
    setNonDefaults(p);
    p.setDefault();
    // setDefault() works in memory alone; the store stays empty until store() is called.
    QVERIFY(QSettings().allKeys().isEmpty());
    p.store();
    QSettings s;
    // One key for each setting, written even though every value equals its default.
    QCOMPARE(s.allKeys().size(), 8);
    for (const auto &d : p.descr) {
        QVERIFY2(s.contains(d.name), qPrintable(d.name));
    }
    Preferences q;
    // Other values again, so that the defaults found afterwards must have been read back.
    setNonDefaults(q);
    q.load();
    expectDefaults(q);
}

void TestPreferences::pointerVariantCopiesShareMember()
{
    double member = 1;
    QPointerVariant v(&member);
    // The copy holds the same address, so writing through it changes the member, and the first
    // variant sees the change.
    QPointerVariant copy = v;
    // The type comes from the pointer and not from what is passed in: the text "2.5" arrives as a
    // double.
    copy.setValue(QVariant("2.5"));
    QCOMPARE(member, 2.5);
    QCOMPARE(v.value().userType(), int(QMetaType::Double));
    QCOMPARE(v.value().toDouble(), 2.5);
    // A value that is refused throws before anything is written, so the member keeps its 2.5.
    QVERIFY_EXCEPTION_THROWN(v.setValue(QVariant("nan")), std::runtime_error);
    QCOMPARE(member, 2.5);

    int count = 0;
    QPointerVariant i(&count);
    // A double is accepted for an int when it is a whole number: 7.0 becomes 7, whereas 12.5 would
    // be refused.
    i.setValue(QVariant(7.0));
    QCOMPARE(count, 7);
    QCOMPARE(i.value().userType(), int(QMetaType::Int));
}

void TestPreferences::dialogShowsLastUsed()
{
    Preferences p;
    p.Startup.RememberSweepSettings = true;
    p.Startup.DefaultSweep.start = 2e6;
    PreferencesDialog d(&p);
    auto lastUsed = d.findChild<QRadioButton *>("StartupSweepLastUsed");
    QVERIFY(lastUsed->isChecked());
    QVERIFY(!d.findChild<QRadioButton *>("StartupSweepDefault")->isChecked());
    // With the last used sweep chosen, the fields of the default sweep are locked, yet they still
    // show the record's values, as checked below.
    for (auto name : {"StartupSweepStart", "StartupSweepStop", "StartupSweepPoints", "StartupSweepLevel",
                      "StartupSweepBandwidth"}) {
        auto w = d.findChild<QWidget *>(name);
        QVERIFY2(w && !w->isEnabled(), name);
    }
    auto start = d.findChild<SIUnitEdit *>("StartupSweepStart");
    QCOMPARE(start->value(), 2e6);
    // The edit shows its value as placeholder text, scaled to a unit prefix with three decimals:
    // 2e6 reads 2.000MHz and 1000 reads 1.000kHz.
    QCOMPARE(start->placeholderText(), QString("2.000MHz"));
    QCOMPARE(d.findChild<SIUnitEdit *>("StartupSweepBandwidth")->placeholderText(), QString("1.000kHz"));
    QCOMPARE(d.findChild<QSpinBox *>("StartupSweepPoints")->value(), 501);
    QCOMPARE(d.findChild<QDoubleSpinBox *>("StartupSweepLevel")->value(), -10.0);
    QVERIFY(d.findChild<QCheckBox *>("StartupAutoconnect")->isChecked());
    QVERIFY(d.findChild<QCheckBox *>("AcquisitionAlwaysExciteBoth")->isChecked());
    QCOMPARE(d.windowTitle(), QString("Preferences"));
    QCOMPARE(d.findChild<QStackedWidget *>("pageWidget")->currentWidget()->objectName(), QString("Startup"));
}

void TestPreferences::dialogOkWritesRecordOnly()
{
    Preferences p;
    p.Startup.RememberSweepSettings = true;
    PreferencesDialog d(&p);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The record starts with the last used sweep, which locks the sweep fields. Choosing the
    // default sweep unlocks them, and the typing below needs that.
    d.findChild<QRadioButton *>("StartupSweepDefault")->click();
    auto start = d.findChild<SIUnitEdit *>("StartupSweepStart");
    QVERIFY(start->isEnabled());
    start->setFocus();
    QTest::keyClicks(start, "2.5");
    // Shift makes this a capital M, the SI prefix for mega, so the typed 2.5 is taken as 2.5e6.
    QTest::keyClick(start, Qt::Key_M, Qt::ShiftModifier);
    d.findChild<QSpinBox *>("StartupSweepPoints")->setValue(1001);
    d.findChild<QDoubleSpinBox *>("StartupSweepLevel")->setValue(-20.25);
    d.findChild<QCheckBox *>("AcquisitionAlwaysExciteBoth")->setChecked(false);
    d.findChild<QCheckBox *>("StartupAutoconnect")->setChecked(false);
    d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(p.Startup.RememberSweepSettings, false);
    QCOMPARE(p.Startup.DefaultSweep.start, 2.5e6);
    // Not edited, so accepting the dialog must leave its value as it was.
    QCOMPARE(p.Startup.DefaultSweep.stop, 6e9);
    QCOMPARE(p.Startup.DefaultSweep.points, 1001);
    QCOMPARE(p.Startup.DefaultSweep.excitation, -20.25);
    QCOMPARE(p.Acquisition.alwaysExciteBothPorts, false);
    QCOMPARE(p.Startup.ConnectToFirstDevice, false);
    // Accepting changes the record only; keeping the settings for the next start takes a separate
    // store().
    QVERIFY(QSettings().allKeys().isEmpty());
}

void TestPreferences::dialogRestoreDefaults_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestPreferences::dialogRestoreDefaults()
{
    QFETCH(bool, yes);
    Preferences p;
    setNonDefaults(p);
    PreferencesDialog d(&p);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    {
        // Has to exist before the click, because the click opens a message box that waits for an
        // answer and would not return without one.
        DialogAnswerer answerer(yes ? QMessageBox::Yes : QMessageBox::No);
        d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::RestoreDefaults)->click();
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].title, QString("Restore defaults?"));
        QCOMPARE(answerer.boxes[0].text, QString("Do you really want to set all preferences to their default values?"));
    }
    // Leaves the dialog by cancelling. After a yes the defaults stay all the same: restoring acts
    // on the record at once and is not undone by Escape.
    QTest::keyClick(&d, Qt::Key_Escape);
    QCOMPARE(d.result(), int(QDialog::Rejected));
    if (yes) {
        expectDefaults(p);
        // The dialog shows what it restored.
        QCOMPARE(d.findChild<QSpinBox *>("StartupSweepPoints")->value(), 501);
        // RememberSweepSettings is false by default, so restoring also switches the choice back
        // and unlocks the sweep fields.
        QVERIFY(d.findChild<QRadioButton *>("StartupSweepDefault")->isChecked());
        QVERIFY(d.findChild<QWidget *>("StartupSweepStart")->isEnabled());
    } else {
        QCOMPARE(p.Startup.DefaultSweep.points, 1001);
        QCOMPARE(p.Startup.RememberSweepSettings, true);
        QCOMPARE(p.Acquisition.alwaysExciteBothPorts, false);
    }
    QVERIFY(QSettings().allKeys().isEmpty());
}

void TestPreferences::dialogTreeSwitchesPage()
{
    Preferences p;
    PreferencesDialog d(&p);
    auto tree = d.findChild<QTreeWidget *>("treeWidget");
    auto pages = d.findChild<QStackedWidget *>("pageWidget");
    // No entry is selected when the dialog opens, whether or not the tree has a current item;
    // without one the expression is false as well.
    QCOMPARE(tree->currentItem() ? tree->currentItem()->isSelected() : false, false);
    // Changing the current entry is enough to turn the page, no click needed. Top-level entry 0
    // belongs to Startup and 1 to Acquisition.
    tree->setCurrentItem(tree->topLevelItem(1));
    QCOMPARE(pages->currentWidget()->objectName(), QString("Acquisition"));
    QVERIFY(pages->currentWidget()->findChild<QCheckBox *>("AcquisitionAlwaysExciteBoth"));
    tree->setCurrentItem(tree->topLevelItem(0));
    QCOMPARE(pages->currentWidget()->objectName(), QString("Startup"));
}

void TestPreferences::dialogScreenshot()
{
    Preferences p;
    PreferencesDialog d(&p);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QVERIFY(d.grab().save(QString(IXO_SCREENSHOT_DIR) + "/preferences_startup.png"));
    auto tree = d.findChild<QTreeWidget *>("treeWidget");
    tree->setCurrentItem(tree->topLevelItem(1));
    // grab() renders the dialog on the spot, so the new page is in the picture without waiting for
    // a paint event.
    QVERIFY(d.grab().save(QString(IXO_SCREENSHOT_DIR) + "/preferences_acquisition.png"));
}

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
