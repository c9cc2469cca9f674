// A failed save leaves what was saved: every writer, given a full disk, a
// read-only target or a file-size limit, keeps the old file byte for byte,
// leaves no partial or empty file behind and says why.

#include "Device/devicelog.h"
#include "calibration.h"
#include "calkitdialog.h"
#include "support/calmodel.h"
#include "support/dialoganswerer.h"
#include "support/fifowatchdog.h"
#include "support/owningtracemodel.h"
#include "trace.h"
#include "traceexportdialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <map>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace calmodel;
using M = Calibration::Measurement;

namespace {

// A tmpfs of a few pages mounted over a temporary folder while it lives.
// Mounting needs the right to (root in CI); without it mounted() is false.
class SmallDisk
{
public:
    SmallDisk()
    {
        isMounted = dir.isValid() &&
                    ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallDisk()
    {
        if (isMounted) {
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
        }
    }
    bool mounted() const { return isMounted; }
    QString path() const { return dir.path(); }

    // Takes every free block, so that nothing more can be written.
    bool fill()
    {
        QFile filler(dir.filePath("filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return false;
        }
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        const QByteArray byte(1, 'f');
        while (filler.write(byte) == 1) {
        }
        return true;
    }
    bool makeReadOnly()
    {
        return ::mount(nullptr, QFile::encodeName(dir.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
    }

private:
    QTemporaryDir dir;
    bool isMounted = false;
};

// Files may grow to `bytes` while it lives; SIGXFSZ is ignored as the
// program ignores it, so that a write beyond fails instead of ending it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = bytes;
        ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    }
    bool ok = false;

private:
    rlimit before;
    void (*previous)(int);
};

QByteArray contents(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

bool writeContents(const QString &name, const QByteArray &data)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Measurements of one standard, enough to outgrow the file-size limit.
void fill(Calibration &cal)
{
    for (uint16_t i = 0; i < 21; i++) {
        auto d = datapoint(1000000 + 100000000ull * i, i, {0.9, 0.01 * i, 0.02, 0.1});
        cal.addMeasurement(M::Port1Open, d);
    }
}

QPushButton *saveButton(QWidget *w)
{
    return w->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
}

} // namespace

class TestSaveFailures : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void oldFileKept_data();
    void oldFileKept();
    void calibrationPairKeptTogether_data();
    void calibrationPairKeptTogether();

private:
    // Saves through the writer's own dialog under this name, answering Yes
    // to replacing it; returns the warnings shown, and any box not in plain
    // text.
    QList<DialogAnswerer::Box> save(const QString &writer, const QString &name);
    // A path that is no file: a question about replacing it counts as a
    // warning, as nothing should be asked about it.
    QString nothingToAskAbout;
};

void TestSaveFailures::cleanup()
{
    nothingToAskAbout.clear();
    // A dialog a failed check left open.
    closeDialogs();
}

QList<DialogAnswerer::Box> TestSaveFailures::save(const QString &writer, const QString &name)
{
    DialogAnswerer answerer(QMessageBox::Yes);
    answerer.skipOverwriteQuestion();
    answerer.answerFileDialog(name);
    if (writer == "calibration") {
        Calibration cal;
        fill(cal);
        cal.saveToFile(QString());
    } else if (writer == "kit") {
        Calkit kit;
        auto d = new CalkitDialog(kit);
        d->show();
        saveButton(d)->click();
        d->close();
    } else if (writer == "export") {
        OwningTraceModel model;
        auto t = new Trace("S11");
        t->fromLivedata(Trace::LivedataType::Overwrite, Trace::LiveParameter::S11);
        for (int s = 0; s < 50; s++) {
            t->addData({1e9 + 1e6 * s, std::complex<double>(0.5, s / 100.0)});
        }
        model.addTrace(t);
        TraceExportDialog d(model);
        d.setAttribute(Qt::WA_DeleteOnClose, false);
        d.setPortNum(1);
        d.setTrace(0, 0, t);
        d.show();
        saveButton(&d)->click();
    } else {
        DeviceLog log;
        for (int i = 0; i < 20; i++) {
            log.addLine(QString("[%1,INF] a new line of the log").arg(i));
        }
        log.findChild<QPushButton *>("bToFile")->click();
    }
    QList<DialogAnswerer::Box> warnings;
    for (const auto &b : answerer.boxes) {
        // The questions about replacing too: names as they are.
        if (b.format != Qt::PlainText) {
            warnings << DialogAnswerer::Box{b.title, "shown as markup: " + b.text, b.icon, b.format};
        } else if (b.icon == QMessageBox::Warning ||
                   (!nothingToAskAbout.isEmpty() && b.text.contains(nothingToAskAbout))) {
            warnings << b;
        }
    }
    return warnings;
}

void TestSaveFailures::oldFileKept_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("failure");
    // The name the user picks and the files the writer replaces.
    for (const char *writer : {"calibration", "kit", "export", "log"}) {
        for (const char *failure : {"full disk", "read-only", "file-size limit", "named pipe"}) {
            QTest::addRow("%s, %s", writer, failure) << QString(writer) << QString(failure);
        }
    }
}

void TestSaveFailures::oldFileKept()
{
    QFETCH(QString, writer);
    QFETCH(QString, failure);
    const bool root = geteuid() == 0;
    SmallDisk disk;
    QTemporaryDir plain;
    const bool needsDisk = failure == "full disk" || (failure == "read-only" && root);
    if (needsDisk && !disk.mounted()) {
        QSKIP("no right to mount a small file system here");
    }
    const QString folder = needsDisk ? disk.path() : plain.path();
    const std::map<QString, QStringList> replaced = {{"calibration", {"saved.cal", "saved.calkit"}},
                                                     {"kit", {"saved.calkit"}},
                                                     {"export", {"saved.s1p"}},
                                                     {"log", {"saved.txt"}}};
    const QStringList files = replaced.at(writer);
    std::map<QString, QByteArray> old;
    for (const QString &f : files) {
        old[f] = "what was saved before in " + f.toUtf8() + "\n";
        QVERIFY(writeContents(folder + "/" + f, old[f]));
    }

    QString reason;
    std::unique_ptr<FileSizeLimit> limit;
    std::unique_ptr<FifoWatchdog> watchdog;
    if (failure == "full disk") {
        QVERIFY(disk.fill());
        reason = "No space left on device";
    } else if (failure == "read-only" && root) {
        QVERIFY(disk.makeReadOnly());
        reason = "is not writable";
    } else if (failure == "read-only") {
        for (const QString &f : files) {
            QVERIFY(QFile::setPermissions(folder + "/" + f, QFileDevice::ReadOwner));
        }
        reason = "is not writable";
    } else if (failure == "file-size limit") {
        limit = std::make_unique<FileSizeLimit>(64);
        QVERIFY(limit->ok);
        reason = "File too large";
    } else {
        // Refused before anything is asked or written, never waited on.
        const QByteArray pipe = QFile::encodeName(folder + "/" + files.first());
        QVERIFY(QFile::remove(folder + "/" + files.first()));
        QCOMPARE(mkfifo(pipe.constData(), 0600), 0);
        watchdog = std::make_unique<FifoWatchdog>(pipe.toStdString());
        old[files.first()] = "(a named pipe)";
        nothingToAskAbout = files.first() + " already exists";
        reason = "not a regular file";
    }
    const QStringList before = entries(folder);

    const auto warnings = save(writer, folder + "/" + files.first());
    limit.reset();

    for (const QString &f : files) {
        struct stat st;
        const bool pipe = ::stat(QFile::encodeName(folder + "/" + f).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
        QCOMPARE(pipe ? QByteArray("(a named pipe)") : contents(folder + "/" + f), old[f]);
    }
    QCOMPARE(entries(folder), before);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].text.contains(folder + "/saved.") && warnings[0].text.contains(reason),
             qPrintable(warnings[0].text));
}

void TestSaveFailures::calibrationPairKeptTogether_data()
{
    QTest::addColumn<QString>("unwritable");
    QTest::newRow("kit file") << "pair.calkit";
    QTest::newRow("calibration file") << "pair.cal";
}

// The two files of a calibration are replaced together or not at all: old
// measurements never meet a new kit, nor new measurements an old kit.
void TestSaveFailures::calibrationPairKeptTogether()
{
    QFETCH(QString, unwritable);
    SmallDisk disk;
    QTemporaryDir dir;
    const QString base = dir.filePath("pair");
    QVERIFY(writeContents(base + ".cal", "old measurements\n"));
    QVERIFY(writeContents(base + ".calkit", "old kit\n"));
    const QString elsewhere = disk.path() + "/" + unwritable;
    if (disk.mounted()) {
        // The one file lives, through a link, on a disk that is full.
        QVERIFY(QFile::rename(dir.filePath(unwritable), elsewhere));
        QVERIFY(QFile::link(elsewhere, dir.filePath(unwritable)));
        QVERIFY(disk.fill());
    } else if (geteuid() != 0) {
        QVERIFY(QFile::setPermissions(dir.filePath(unwritable), QFileDevice::ReadOwner));
    } else {
        QSKIP("no right to mount a small file system here");
    }

    const auto warnings = save("calibration", base + ".cal");
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].text.contains(unwritable), qPrintable(warnings[0].text));
    QCOMPARE(contents(base + ".cal"), QByteArray("old measurements\n"));
    QCOMPARE(contents(base + ".calkit"), QByteArray("old kit\n"));
    QCOMPARE(entries(dir.path()), (QStringList{"pair.cal", "pair.calkit"}));
    if (disk.mounted()) {
        QCOMPARE(entries(disk.path()), (QStringList{"filler", unwritable}));
    }
}

QTEST_MAIN(TestSaveFailures)
#include "tst_savefailures.moc"
