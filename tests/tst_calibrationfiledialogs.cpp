// The boxes and file questions of the calibration, shown by the dialog layer
// from what the library reports.

#include "calibration.h"
#include "support/calibrationhelpers.h"
#include "support/calmodel.h"
#include "support/dialoganswerer.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/resource.h>

using namespace calmodel;
using M = Calibration::Measurement;
using T = Calibration::Type;

namespace {

// Carries the calibration file's path to the child process. A non-empty value makes main run
// openUnderMemoryLimit; unset or empty, main runs the tests.
const char *const childVariable = "IXO_OPEN_UNDER_MEMORY_LIMIT";

std::string text(const Calibration &cal)
{
    std::ostringstream s;
    s << cal;
    return s.str();
}

// A port 1 calibration over 1 MHz to 6 GHz, measured on an ideal kit.
void fill(Calibration &cal)
{
    std::mt19937 rng(29);
    const auto freqs = sweepFrequencies(1000000, 6000000000, 21);
    std::vector<ErrorTerms> terms;
    for (size_t i = 0; i < freqs.size(); i++) {
        terms.push_back(randomErrorTerms(rng));
    }
    measureStandards(cal, cal.getCalibrationKit(), freqs, terms, {M::Port1Open, M::Port1Short, M::Port1Load});
    Calibration::Notices notices;
    // Open, short and load on port 1 are the three measurements Port1SOL is built from. The checks
    // of getType() in the tests rely on this build having set the type.
    QVERIFY(cal.buildErrorTerms(T::Port1SOL, notices));
}

QByteArray readAll(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate drops what the file held before, so this also serves to overwrite a good file with a
// broken one.
void writeAll(const QString &name, const QByteArray &data)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The first number in statm is the total program size in pages, so it is multiplied by the page
// size: 50000 pages of 4096 bytes are 204800000 bytes. If the file cannot be read the result is 0.
uint64_t addressSpace()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// The child's part of outOfMemoryIsReported: opens the file with the address
// space limited to a little more than the process uses now, answers the
// boxes and prints what they said.
int openUnderMemoryLimit(const QString &filename)
{
    DialogAnswerer boxes(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    boxes.acceptBoxes();
    boxes.answerFileDialog(QString());
    // Everything a box needs is loaded before the limit.
    QMessageBox::information(nullptr, "warm-up", "warm-up", QMessageBox::Ok);
    boxes.clear();
    rlimit before;
    getrlimit(RLIMIT_AS, &before);
    rlimit limited = before;
    // Lowers the soft limit alone. The hard limit stays, which is what lets the process raise the
    // soft one again below. 96u << 20 is 100663296 bytes, the 96 MiB left for opening the file.
    limited.rlim_cur = addressSpace() + (96u << 20);
    // Without the limit the run would prove nothing. Code 2 fails the parent's exit code check,
    // which then shows the perror text.
    if (setrlimit(RLIMIT_AS, &limited) != 0) {
        perror("setrlimit");
        return 2;
    }
    Calibration cal;
    const bool opened = cal.openFromFile(filename);
    // The limit is lifted before anything is printed, so that building the output strings cannot
    // run out of memory in turn.
    setrlimit(RLIMIT_AS, &before);
    // The parent parses this output: one line "opened 0" or "opened 1", then a line "title: text"
    // for each box. Change the format here and in outOfMemoryIsReported together.
    printf("opened %d\n", opened);
    for (int i = 0; i < boxes.boxTitles().size(); i++) {
        printf("%s: %s\n", qPrintable(boxes.boxTitles()[i]), qPrintable(boxes.boxTexts()[i]));
    }
    return 0;
}

} // namespace

// The tests share two objects, the temporary directory and the dialog answerer, both made anew by
// init for each test function and data row. A test provokes a situation, lets the answerer deal
// with the boxes, then compares the titles, texts, icons or formats it recorded.
class TestCalibrationFileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openShowsWhatTheLibraryReports_data();
    void openShowsWhatTheLibraryReports();
    void saveFailureIsShown();
    void markupShownAsText_data();
    void markupShownAsText();
    void replacingAsksAboutEveryFile_data();
    void replacingAsksAboutEveryFile();
    void kitSpanIsShown();
    void cancelledQuestions();
    void outOfMemoryIsReported();

private:
    QString path(const QString &name) { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DialogAnswerer> boxes;
};

void TestCalibrationFileDialogs::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    boxes = std::make_unique<DialogAnswerer>(QMessageBox::Ok, DialogAnswerer::Watch::ActiveModal);
    boxes->acceptBoxes();
    // An empty name stands for a cancelled file dialog, which is what cancelledQuestions depends
    // on.
    boxes->answerFileDialog(QString());
}

void TestCalibrationFileDialogs::cleanup()
{
    boxes.reset();
    dir.reset();
}

// The test matches the problem column partly with contains and partly with ==. So "no kit,
// malformed" both removes the kit and breaks the calibration file, while "garbage" and "narrow
// kit" have to match in full.
void TestCalibrationFileDialogs::openShowsWhatTheLibraryReports_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<QMessageBox::Icon>>("icons");
    const auto warning = QMessageBox::Warning, critical = QMessageBox::Critical;
    QTest::newRow("none") << "none" << true << QStringList{} << QList<QMessageBox::Icon>{};
    QTest::newRow("kit missing") << "no kit" << true << QStringList{"Missing calibration kit"}
                                 << QList<QMessageBox::Icon>{warning};
    QTest::newRow("calibration file malformed")
        << "malformed" << false << QStringList{"File parsing error"} << QList<QMessageBox::Icon>{warning};
    // The order of the titles is checked too: the kit is reported before the calibration file.
    QTest::newRow("both") << "no kit, malformed" << false
                          << QStringList{"Missing calibration kit", "File parsing error"}
                          << QList<QMessageBox::Icon>{warning, warning};
    QTest::newRow("not a calibration file")
        << "garbage" << false << QStringList{"File parsing error"} << QList<QMessageBox::Icon>{warning};
    // The file itself loads, so the result is true, but no error terms can be built from it, hence
    // the critical box.
    QTest::newRow("kit does not cover the span")
        << "narrow kit" << true << QStringList{"Unable to perform calibration"} << QList<QMessageBox::Icon>{critical};
}

void TestCalibrationFileDialogs::openShowsWhatTheLibraryReports()
{
    QFETCH(QString, problem);
    QFETCH(bool, result);
    QFETCH(QStringList, titles);
    QFETCH(QList<QMessageBox::Icon>, icons);
    Calibration saved;
    fill(saved);
    saved.writeFiles(path("cal.cal"));
    if (problem.contains("no kit")) {
        QVERIFY(QFile::remove(path("cal.calkit")));
    }
    if (problem.contains("malformed")) {
        // The tenth field of the point line, "x", is the real part of S22: three leading fields
        // and two for each of the other three S-parameters make 3 + 3 * 2 = 9 before it.
        writeAll(path("cal.cal"), "Port 1 Open\n1700000000\n1\n0 1000000 0 1 0 0 0 0 0 x\n");
    } else if (problem == "garbage") {
        writeAll(path("cal.cal"), "\x01\x02 nothing here\n");
    } else if (problem == "narrow kit") {
        // The open's data stop at 3 GHz while fill measured up to 6 GHz. The kit file written
        // below replaces the one saved with the calibration.
        writeTouchstone(path("open.s1p").toStdString(), 1, {{1e6, {1.0}}, {3e9, {1.0}}});
        KitValues v;
        v.openFile = path("open.s1p").toStdString();
        makeKit(v).toFile(path("cal.calkit").toStdString());
    }

    Calibration cal;
    QCOMPARE(cal.openFromFile(path("cal.cal")), result);
    QCOMPARE(boxes->boxTitles(), titles);
    QCOMPARE(boxes->boxIcons(), icons);
    if (problem == "malformed") {
        QCOMPARE(boxes->boxTexts().last(),
                 QString("Failed to parse measurement \"Port 1 Open\", aborting calibration data "
                         "import. Point 1 of 1: the real part of S22 \"x\" is not a number."));
    }
    // The == keeps "no kit, malformed" out of the first case, unlike contains above. A calibration
    // that fails to parse or has too narrow a kit ends with None.
    QCOMPARE(cal.getType(), problem == "none" || problem == "no kit" ? T::Port1SOL : T::None);
}

void TestCalibrationFileDialogs::saveFailureIsShown()
{
    Calibration cal;
    fill(cal);
    const QString base = path("missing/cal");
    QVERIFY(!cal.saveToFile(base + ".cal"));
    QCOMPARE(boxes->boxTitles(), QStringList{"Unable to save calibration"});
    QCOMPARE(boxes->boxTexts(), QStringList{"The calibration file \"" + base +
                                            ".cal\" could not be created (No such file or directory)."});
    QVERIFY(cal.saveToFile(path("cal.cal")));
    QCOMPARE(boxes->boxTitles().size(), 1);
    QVERIFY(QFile::exists(path("cal.calkit")));
}

void TestCalibrationFileDialogs::markupShownAsText_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("title");
    QTest::newRow("name of a file not saved") << "name"
                                              << "Unable to save calibration";
    QTest::newRow("text of a kit file") << "kit"
                                        << "Missing calibration kit";
    QTest::newRow("text of a calibration file") << "timestamp"
                                                << "File parsing error";
}

// File names and file text reach the boxes as they are, never as markup.
void TestCalibrationFileDialogs::markupShownAsText()
{
    QFETCH(QString, where);
    QFETCH(QString, title);
    Calibration cal;
    fill(cal);
    QString markup;
    boxes->setHandler([&](QWidget *w) {
        if (qobject_cast<QMessageBox *>(w)) {
            w->grab().save(QString(IXO_SCREENSHOT_DIR) + "/calibration-markup-" + where + ".png");
        }
        return false;
    });
    if (where == "name") {
        markup = "<b>x</b>";
        // The slash in "</b>" splits the name into a folder and a file. Neither that folder nor
        // "missing" exists, so the save fails, and the box has to quote the path with the tags
        // whole.
        QVERIFY(!cal.saveToFile(path("missing/" + markup + ".cal")));
    } else {
        cal.writeFiles(path("cal.cal"));
        if (where == "kit") {
            markup = "<h1>BIG</h1>";
            // The tag stands where the first flag of a kit file belongs. An unreadable kit gets
            // the same title as a missing one.
            writeAll(path("cal.calkit"), markup.toUtf8() + "\n");
        } else {
            markup = "<b>bold</b>";
            writeAll(path("cal.cal"), "Port 1 Open\n" + markup.toUtf8() + "\n1\n0 1000000 0 1 0 0 0 0 0 0\n");
        }
        cal.openFromFile(path("cal.cal"));
    }
    QCOMPARE(boxes->boxTitles(), QStringList{title});
    QVERIFY2(boxes->boxTexts()[0].contains(markup), qPrintable(boxes->boxTexts()[0]));
    // With PlainText the tags appear as characters; under Qt's default AutoText the box could take
    // them for rich text and render them.
    QCOMPARE(boxes->boxFormats(), QList<Qt::TextFormat>{Qt::PlainText});
}

void TestCalibrationFileDialogs::replacingAsksAboutEveryFile_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("asked");
    for (bool yes : {false, true}) {
        const char *a = yes ? "Yes" : "No";
        const QStringList pair{"mycal.cal", "mycal.calkit"};
        // No to the first question: the second is not asked.
        QTest::addRow("mycal, %s", a) << "mycal" << pair << yes << (yes ? pair : QStringList{"mycal.cal"});
        QTest::addRow("mycal.txt, %s", a) << "mycal.txt" << pair << yes << (yes ? pair : QStringList{"mycal.cal"});
        QTest::addRow("other.cal beside other.calkit, %s", a)
            << "other.cal" << QStringList{"other.calkit"} << yes << QStringList{"other.calkit"};
    }
}

// The name typed becomes base.cal and base.calkit: each of the two that
// exists is asked about, No by default, and a No writes neither.
void TestCalibrationFileDialogs::replacingAsksAboutEveryFile()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, existing);
    QFETCH(bool, yes);
    QFETCH(QStringList, asked);
    for (const QString &f : existing) {
        writeAll(path(f), "kept " + f.toUtf8());
    }
    // The questions are answered with Yes or No, while the answerer from init was made with Ok, so
    // a new one takes its place.
    boxes =
        std::make_unique<DialogAnswerer>(yes ? QMessageBox::Yes : QMessageBox::No, DialogAnswerer::Watch::ActiveModal);
    boxes->answerFileDialog(path(typed));
    QList<QMessageBox::StandardButton> defaults;
    boxes->setHandler([&](QWidget *w) {
        if (auto box = qobject_cast<QMessageBox *>(w)) {
            defaults << box->standardButton(box->defaultButton());
        }
        return false;
    });
    Calibration cal;
    fill(cal);
    QCOMPARE(cal.saveToFile(QString()), yes);

    QStringList texts;
    for (const QString &f : asked) {
        texts << f + " already exists.\nDo you want to replace it?";
        // value() returns a default for a box that never came, so the comparison fails instead of
        // reading past the end of the list.
        QCOMPARE(boxes->boxTitles().value(texts.size() - 1), QString("Save calibration data"));
        QCOMPARE(boxes->boxFormats().value(texts.size() - 1), Qt::PlainText);
        QCOMPARE(defaults.value(texts.size() - 1), QMessageBox::No);
    }
    QCOMPARE(boxes->boxTexts(), texts);
    // Cuts at the last dot: in "mycal.txt" it is at 5, which gives "mycal"; for "mycal"
    // lastIndexOf returns -1 and the whole name stays.
    const QString base = typed.left(typed.lastIndexOf('.') < 0 ? typed.size() : typed.lastIndexOf('.'));
    for (const QString &f : {base + ".cal", base + ".calkit"}) {
        const QByteArray now = QFile::exists(path(f)) ? readAll(path(f)) : QByteArray();
        if (yes) {
            // "kept mycal.calkit" is 17 bytes long, so more than 100 bytes show that the file was
            // written anew.
            QVERIFY2(now.size() > 100, qPrintable(f));
        } else {
            QCOMPARE(now, existing.contains(f) ? "kept " + f.toUtf8() : QByteArray());
        }
    }
}

void TestCalibrationFileDialogs::kitSpanIsShown()
{
    Calibration cal;
    fill(cal);
    writeTouchstone(path("open.s1p").toStdString(), 1, {{1e6, {1.0}}, {3e9, {1.0}}});
    KitValues v;
    v.openFile = path("open.s1p").toStdString();
    cal.setCalibrationKit(makeKit(v));
    QVERIFY(!cal.constructErrorTerms(T::Port1SOL));
    QCOMPARE(boxes->boxTitles(), QStringList{"Unable to perform calibration"});
    QCOMPARE(boxes->boxTexts(), QStringList{"The calibration kit does not support the complete span. Please choose a "
                                            "different calibration kit or a narrower span."});
    QCOMPARE(boxes->boxIcons(), QList<QMessageBox::Icon>{QMessageBox::Critical});
    // A failed rebuild keeps the type that was in force, whereas opening a file with such a kit
    // ends with None.
    QCOMPARE(cal.getType(), T::Port1SOL);
}

void TestCalibrationFileDialogs::cancelledQuestions()
{
    Calibration cal;
    fill(cal);
    const std::string before = text(cal);
    QVERIFY(!cal.saveToFile(QString()));
    QVERIFY(!cal.openFromFile(QString()));
    // The inner parentheses keep the comma in the list from splitting the macro's arguments.
    QCOMPARE(boxes->fileDialogTitles, (QStringList{"Save calibration data", "Load calibration data"}));
    QVERIFY(boxes->boxTitles().isEmpty());
    QCOMPARE(cal.getType(), T::Port1SOL);
    QVERIFY(text(cal) == before);
    QVERIFY(QDir(dir->path()).entryList(QDir::Files).isEmpty());
}

// Starts this same program again as a child, because an address space limit holds for a whole
// process and would hit the test run too. The child opens a calibration with a huge kit file, and
// the parent judges its exit code and output.
void TestCalibrationFileDialogs::outOfMemoryIsReported()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer ends the process on an allocation beyond the limit instead of throwing");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("AddressSanitizer ends the process on an allocation beyond the limit instead of throwing");
#endif
#endif
#if defined(__SANITIZE_THREAD__)
    QSKIP("ThreadSanitizer's allocator aborts under the memory limit instead of throwing");
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    QSKIP("ThreadSanitizer's allocator aborts under the memory limit instead of throwing");
#endif
#endif
    // A calibration whose kit names a Touchstone file of three million
    // points: far more than the child's limit leaves room for.
    Calibration saved;
    fill(saved);
    saved.writeFiles(path("cal.cal"));
    {
        std::ofstream huge(path("huge.s1p").toStdString());
        huge << "# HZ S RI R 50\n";
        // The counter is the frequency, so the points rise from 1 Hz to 3 MHz. At up to 12
        // characters a line the file comes to about 35 MB.
        for (int i = 1; i <= 3000000; i++) {
            huge << i << " 1 0\n";
        }
        QVERIFY(huge.good());
    }
    KitValues v;
    v.openFile = path("huge.s1p").toStdString();
    makeKit(v).toFile(path("cal.calkit").toStdString());

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(childVariable, path("cal.cal"));
    child.setProcessEnvironment(env);
    // No arguments are passed: the environment variable alone tells main to act as the child.
    child.start(QCoreApplication::applicationFilePath(), QStringList{});
    QVERIFY(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out + err));
    // One box says why; whatever the reader's own limits, it did not load.
    QVERIFY2(out.startsWith("opened 0\nFile parsing error: ") && out.count('\n') == 2, qPrintable(out));
    if (out.contains("memory")) {
        QVERIFY2(out.contains("Not enough memory to read the "), qPrintable(out));
    }
}

// Written out instead of using QTEST_MAIN because the program has two roles. Both show widgets, so
// the QApplication comes before the choice.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString child = qEnvironmentVariable(childVariable);
    if (!child.isEmpty()) {
        return openUnderMemoryLimit(child);
    }
    TestCalibrationFileDialogs test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calibrationfiledialogs.moc"
