/*
 * Drives SIUnitEdit and ToggleSwitch as a user would, with simulated keys, focus changes and mouse
 * clicks, and checks the emitted signals, the stored value and what is shown. For tests of the
 * edit inside a window, init() builds the window, makeEdit() adds an edit that holds 42 and has
 * the focus, and cleanup() deletes it all. Typed text stays in the edit until a key or the loss of
 * focus commits it; the value then moves to the placeholder and the text is cleared. Tests that
 * need no surrounding window create their widget on the stack.
 */
#include "CustomWidgets/siunitedit.h"
#include "CustomWidgets/toggleswitch.h"
#include "unit.h"

#include <QImage>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

// The SI unit edit and the toggle switch, the small widgets of the shell.
class TestUnitEdit : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after every test function and every data row, so
    // no row sees the widgets of another.
    void init();
    void cleanup();

    void keyCommit_data();
    void keyCommit();
    void keypadEnterCommits();
    void rangeRefuses_data();
    void rangeRefuses();
    void focusLoss_data();
    void focusLoss();
    void readsPointWhateverTheLocale();
    void groupSeparatorRefused();
    void setValueAlwaysEmits();
    void startsAtZero();
    void setValueQuietDropsTypedText();

    void toggleSwitchSignals();
    void toggleSwitchMouse();
    void toggleSwitchPaints();

private:
    // Parent of the two edits below, which are deleted along with it.
    QWidget *window = nullptr;
    // A second widget that can take the focus away from the edit under test.
    QLineEdit *other = nullptr;
    SIUnitEdit *edit = nullptr;
    void makeEdit(QString prefixes, int precision = 6);
};

void TestUnitEdit::init()
{
    window = new QWidget;
    new QVBoxLayout(window);
    other = new QLineEdit(window);
    window->layout()->addWidget(other);
}

void TestUnitEdit::cleanup()
{
    // Takes the child widgets with it, so edit must not be used or deleted afterwards.
    delete window;
    window = nullptr;
    edit = nullptr;
    // Undoes the German default of readsPointWhateverTheLocale() even if that test stopped early.
    QLocale::setDefault(QLocale::c());
}

void TestUnitEdit::makeEdit(QString prefixes, int precision)
{
    edit = new SIUnitEdit("Hz", prefixes, precision, window);
    window->layout()->addWidget(edit);
    window->show();
    // A widget has the keyboard focus only while its window is active, so setFocus() has to wait
    // for this.
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Comes before setFocus() because setValueQuiet() gives up the focus. 42 differs from 0 and
    // from the values the tests commit, so a refused entry that still changed the value would
    // show.
    edit->setValueQuiet(42);
    edit->setFocus();
    QVERIFY(edit->hasFocus());
}

// For rows that do not commit, value and shown are those of the 42 set by makeEdit(). Keys and
// modifiers are stored as int and cast back in keyCommit().
void TestUnitEdit::keyCommit_data()
{
    QTest::addColumn<QString>("prefixes");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("commits");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");

    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    QTest::newRow("k") << " kMG"
                       << "1.5" << int(Qt::Key_K) << none << true << 1500.0 << "1.50000kHz";
    QTest::newRow("Shift+G") << " kMG"
                             << "2.4" << int(Qt::Key_G) << shift << true << 2.4e9 << "2.40000GHz";
    QTest::newRow("Return") << " kMG"
                            << "100" << int(Qt::Key_Return) << none << true << 100.0 << "100.000 Hz";
    // 1e3 times the k of the key gives 1e6, which is then shown with M.
    QTest::newRow("exponent") << " kMG"
                              << "1e3" << int(Qt::Key_K) << none << true << 1e6 << "1.00000MHz";
    QTest::newRow("negative") << " kMG"
                              << "-3" << int(Qt::Key_Return) << none << true << -3.0 << "-3.00000 Hz";
    QTest::newRow("space") << " kMG"
                           << "7" << int(Qt::Key_Space) << none << true << 7.0 << "7.00000 Hz";
    // Nothing readable is committed, as 0 or otherwise: the value is shown again.
    QTest::newRow("empty Return") << " kMG"
                                  << "" << int(Qt::Key_Return) << none << false << 42.0 << "42.0000 Hz";
    QTest::newRow("empty k") << " kMG"
                             << "" << int(Qt::Key_K) << none << false << 42.0 << "42.0000 Hz";
    QTest::newRow("empty space") << " kMG"
                                 << "" << int(Qt::Key_Space) << none << false << 42.0 << "42.0000 Hz";
    // The validator lets a lone "e" or "." be typed, as either can begin or continue a number, so
    // it is the commit that has to refuse them.
    QTest::newRow("lone exponent") << " kMG"
                                   << "e" << int(Qt::Key_Return) << none << false << 42.0 << "42.0000 Hz";
    QTest::newRow("lone point") << " kMG"
                                << "." << int(Qt::Key_Return) << none << false << 42.0 << "42.0000 Hz";
    // 1e308 fits a double but 1e308 * 1000 does not; the infinite result must not become the
    // value.
    QTest::newRow("overflow") << " kMG"
                              << "1e308" << int(Qt::Key_K) << none << false << 42.0 << "42.0000 Hz";
    QTest::newRow("Escape") << " kMG"
                            << "5" << int(Qt::Key_Escape) << none << false << 42.0 << "42.0000 Hz";
    // Without Shift the key types m, which is not in this set; the next row types M and commits
    // 3e6.
    QTest::newRow("m refused") << " kMG"
                               << "3" << int(Qt::Key_M) << none << false << 42.0 << "42.0000 Hz";
    QTest::newRow("Shift+M mega") << " kMG"
                                  << "3" << int(Qt::Key_M) << shift << true << 3e6 << "3.00000MHz";
    QTest::newRow("Shift+K refused") << " kMG"
                                     << "3" << int(Qt::Key_K) << shift << false << 42.0 << "42.0000 Hz";
    QTest::newRow("k not in set") << " "
                                  << "5" << int(Qt::Key_K) << none << false << 42.0 << "42.0000 Hz";
    QTest::newRow("milli") << "pnum "
                           << "4.7" << int(Qt::Key_M) << none << true << 4.7e-3 << "4.7000mHz";
    QTest::newRow("micro") << "pnum "
                           << "4.7" << int(Qt::Key_U) << none << true << 4.7e-6 << "4.7000uHz";
    QTest::newRow("nano") << "pnum "
                          << "4.7" << int(Qt::Key_N) << none << true << 4.7e-9 << "4.7000nHz";
    QTest::newRow("pico") << "pnum "
                          << "4.7" << int(Qt::Key_P) << none << true << 4.7e-12 << "4.7000pHz";
}

void TestUnitEdit::keyCommit()
{
    QFETCH(QString, prefixes);
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, commits);
    QFETCH(double, value);
    QFETCH(QString, shown);

    makeEdit(prefixes);
    QSignalSpy spy(edit, &SIUnitEdit::valueChanged);
    QTest::keyClicks(edit, typed);
    // Each typed text must pass the validator unchanged, or the row would test another input than
    // the one it names.
    QCOMPARE(edit->text(), typed);
    QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // A commit by key also gives up the focus, and losing the focus commits typed text as well. A
    // count of exactly 1 shows that the same text is not committed twice.
    QCOMPARE(spy.count(), commits ? 1 : 0);
    // Three outcomes: committed, refused at the commit, or key not accepted at all. Letter key
    // codes equal the upper case character, so without Shift they are lowered before the lookup: k
    // is in " kMG" and "overflow" is cleared, while for "Shift+K refused" K is not and "3" stays.
    // Escape and Return are compared first because their codes are no characters.
    if (commits) {
        QCOMPARE(spy[0][0].toDouble(), value);
        QCOMPARE(edit->text(), QString());
        QVERIFY(!edit->hasFocus());
    } else if (key == Qt::Key_Escape || key == Qt::Key_Return ||
               prefixes.contains(modifiers & Qt::ShiftModifier ? QChar(key) : QChar(key).toLower())) {
        // Escape, or a commit refused: the typed text goes, the value is shown again.
        QCOMPARE(edit->text(), QString());
    } else {
        // Refused by the validator: the typed text stays as it was.
        QCOMPARE(edit->text(), typed);
    }
    QCOMPARE(edit->value(), value);
    QCOMPARE(edit->placeholderText(), shown);
}

void TestUnitEdit::keypadEnterCommits()
{
    makeEdit(" kMG");
    QSignalSpy spy(edit, &SIUnitEdit::valueChanged);
    QTest::keyClicks(edit, "12.5");
    // The Enter key of the keypad has its own key code, different from Key_Return, so the rows of
    // keyCommit() do not cover it.
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toDouble(), 12.5);
    QCOMPARE(edit->placeholderText(), QString("12.5000 Hz"));
}

// The range is 1 to 4000 with both ends allowed. It applies after the prefix: "4.001" alone would
// lie inside, but with k it is 4001 and is refused.
void TestUnitEdit::rangeRefuses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("commits");
    QTest::newRow("lowest allowed") << "1" << int(Qt::Key_Return) << true;
    QTest::newRow("highest allowed") << "4" << int(Qt::Key_K) << true;
    QTest::newRow("below") << "0.5" << int(Qt::Key_Return) << false;
    QTest::newRow("negative") << "-1" << int(Qt::Key_K) << false;
    QTest::newRow("above, by its prefix") << "4.001" << int(Qt::Key_K) << false;
}

void TestUnitEdit::rangeRefuses()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(bool, commits);
    makeEdit(" k");
    edit->setRange(1, 4000);
    QSignalSpy spy(edit, &SIUnitEdit::valueChanged);
    QTest::keyClicks(edit, typed);
    QTest::keyClick(edit, Qt::Key(key));
    QCOMPARE(spy.count(), commits ? 1 : 0);
    // The typed text goes whether the entry was accepted or refused.
    QCOMPARE(edit->text(), QString());
    if (!commits) {
        QCOMPARE(edit->value(), 42.0);
        QCOMPARE(edit->placeholderText(), QString("42.0000 Hz"));
    }
    // The program's own values are not the user's to refuse.
    edit->setValue(0);
    QCOMPARE(edit->value(), 0.0);
}

// Losing the focus commits like Return does, and text that is empty or unreadable leaves the 42 in
// place without a signal.
void TestUnitEdit::focusLoss_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<double>("value");
    QTest::newRow("typed text commits once") << "12" << 1 << 12.0;
    QTest::newRow("empty keeps value") << "" << 0 << 42.0;
    QTest::newRow("unreadable keeps value") << "." << 0 << 42.0;
}

void TestUnitEdit::focusLoss()
{
    QFETCH(QString, typed);
    QFETCH(int, emitted);
    QFETCH(double, value);
    makeEdit(" kMG");
    QSignalSpy spy(edit, &SIUnitEdit::valueChanged);
    QTest::keyClicks(edit, typed);
    other->setFocus();
    QVERIFY(other->hasFocus());
    QCOMPARE(spy.count(), emitted);
    QCOMPARE(edit->value(), value);
    QCOMPARE(edit->text(), QString());
    // Unit, prefixes and precision must match those makeEdit() gives the edit; 12 is then expected
    // as "12.0000 Hz".
    QCOMPARE(edit->placeholderText(), Unit::ToString(value, "Hz", " kMG", 6));
}

void TestUnitEdit::readsPointWhateverTheLocale()
{
    // Set before makeEdit() so that the edit is created under a locale whose decimal separator is
    // the comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    makeEdit(" kMG");
    QSignalSpy spy(edit, &SIUnitEdit::valueChanged);
    QTest::keyClicks(edit, "1.5");
    QCOMPARE(edit->text(), QString("1.5"));
    QTest::keyClick(edit, Qt::Key_K);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(edit->value(), 1500.0);
    QCOMPARE(edit->placeholderText(), QString("1.50000kHz"));
}

void TestUnitEdit::groupSeparatorRefused()
{
    makeEdit(" kMG");
    QTest::keyClicks(edit, "1,5");
    // Only the comma is dropped; the digits around it are accepted, so "1,5" leaves 15 and not
    // 1.5.
    QCOMPARE(edit->text(), QString("15"));
}

void TestUnitEdit::setValueAlwaysEmits()
{
    SIUnitEdit e("Hz", " kMG", 4, nullptr);
    QSignalSpy spy(&e, &SIUnitEdit::valueChanged);
    e.setValue(1e6);
    // Setting an equal value emits again, so a receiver cannot take the signal as proof of a
    // change.
    e.setValue(1e6);
    QCOMPARE(spy.count(), 2);
    e.setValueQuiet(2e6);
    e.setUnit("Ohm");
    e.setPrefixes(" k");
    e.setPrecision(3);
    QCOMPARE(spy.count(), 2);
    // All four quiet setters show in this text: 2e6 in Ohm, and with no M in the set it stays at
    // 2000k, four digits in spite of the precision of 3.
    QCOMPARE(e.placeholderText(), QString("2000kOhm"));
}

void TestUnitEdit::startsAtZero()
{
    SIUnitEdit e;
    QCOMPARE(e.value(), 0.0);
    e.setUnit("Hz");
    // Zero is shown without decimals, and a unit set later refreshes the placeholder.
    QCOMPARE(e.placeholderText(), QString("0 Hz"));
}

// Giving up the focus normally commits typed text. Here the 55 has to be discarded instead, or it
// would replace the 3e9 just set.
void TestUnitEdit::setValueQuietDropsTypedText()
{
    makeEdit(" kMG");
    QTest::keyClicks(edit, "55");
    edit->setValueQuiet(3e9);
    QCOMPARE(edit->text(), QString());
    QVERIFY(!edit->hasFocus());
    QCOMPARE(edit->placeholderText(), QString("3.00000GHz"));
}

void TestUnitEdit::toggleSwitchSignals()
{
    ToggleSwitch s(nullptr, false);
    QSignalSpy spy(&s, &ToggleSwitch::toggled);
    // Unlike SIUnitEdit::setValue(), setting the state it already has emits nothing.
    s.setState(false);
    QCOMPARE(spy.count(), 0);
    s.setState(true);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toBool(), true);
    s.toggle();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy[1][0].toBool(), false);
    // toggleSwitchPaints() picks its sample points for a switch of this size.
    QCOMPARE(s.sizeHint(), QSize(128, 24));
}

void TestUnitEdit::toggleSwitchMouse()
{
    ToggleSwitch s(nullptr, true);
    s.resize(s.sizeHint());
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    QSignalSpy spy(&s, &ToggleSwitch::toggled);
    QSignalSpy clicked(&s, &QAbstractButton::clicked);
    // Only the left button switches; the right one must leave the state and the signal alone.
    QTest::mouseClick(&s, Qt::RightButton);
    QCOMPARE(spy.count(), 0);
    QTest::mouseClick(&s, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toBool(), false);
    // The clicked signal of the base class has to arrive too, and once per click.
    QCOMPARE(clicked.count(), 1);
}

void TestUnitEdit::toggleSwitchPaints()
{
    // Where the lit half is and in which colour, enabled and disabled.
    struct Case
    {
        bool state;
        bool enabled;
        // Sample point in the middle of one half of the 128 pixel width: x = 32 when the switch is
        // off, x = 96 when it is on.
        QPoint lit;
        QColor colour;
    };
    const Case cases[] = {
        {false, true, QPoint(32, 4), QColor("#AA090E")},
        {true, true, QPoint(96, 4), QColor(Qt::darkGreen)},
        {false, false, QPoint(32, 4), QColor(Qt::lightGray)},
        {true, false, QPoint(96, 4), QColor(Qt::gray)},
    };
    for (const auto &c : cases) {
        ToggleSwitch s(nullptr, c.state);
        s.resize(128, 24);
        s.setEnabled(c.enabled);
        QImage image(128, 24, QImage::Format_ARGB32);
        image.fill(Qt::white);
        // DrawChildren alone leaves out the window background, which would otherwise cover the
        // white that the blended colours are computed from.
        s.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(image.pixelColor(c.lit), c.colour);
        const QPoint dark = c.state ? QPoint(32, 4) : QPoint(96, 4);
        // The unlit half shows the translucent black bar over the white.
        const int expected = c.enabled ? qRound(255 * (1 - 0.38)) : qRound(255 * (1 - 0.12));
        QVERIFY2(qAbs(image.pixelColor(dark).red() - expected) <= 2, qPrintable(image.pixelColor(dark).name()));
    }
}

// Widgets need an application object, which this macro creates before the tests run.
QTEST_MAIN(TestUnitEdit)
#include "tst_unitedit.moc"
