/*
 * Checks reading through RegularFile and replacing through ReplacingFile on real files, links,
 * FIFOs and folders. Each test works in its own temporary folder and shares only readAll().
 * Written data must stay apart from the target until commit(), and a refused target must stay as
 * it was with nothing left beside it.
 */
#include "regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fstream>
#include <sys/stat.h>

class TestRegularFile : public QObject
{
    Q_OBJECT
private slots:
    void readsRegularFile()
    {
        QTemporaryDir dir;
        const std::string name = dir.filePath("a.txt").toStdString();
        // Long enough to take more than one buffer fill; the different ending shows whether the
        // last part arrived.
        std::string content(200000, 'x');
        content += "end";
        // The unnamed stream is closed at the end of this statement, so the data is on file before
        // it is opened for reading.
        std::ofstream(name, std::ios::binary) << content;
        RegularFile f(name);
        QVERIFY(f.isOpen());
        QCOMPARE(f.size(), uint64_t(content.size()));
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string read((std::istreambuf_iterator<char>(f.stream())), std::istreambuf_iterator<char>());
        QVERIFY(read == content);
        QVERIFY(!f.stream().bad());
    }
    void refusesOthers()
    {
        QTemporaryDir dir;
        const std::string fifo = dir.filePath("pipe.s2p").toStdString();
        QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
        // Opening a FIFO without a writer would block for ever without O_NONBLOCK.
        RegularFile p(fifo);
        QVERIFY(!p.isOpen());
        QVERIFY(p.notRegular());
        QVERIFY(p.stream().fail());

        RegularFile d(dir.path().toStdString());
        QVERIFY(!d.isOpen());
        // A folder is reported through the error number and not through notRegular(), which is for
        // things like the FIFO above.
        QVERIFY(!d.notRegular());
        QCOMPARE(d.errorNumber(), EISDIR);

        RegularFile m(dir.filePath("missing").toStdString());
        QVERIFY(!m.isOpen());
        QCOMPARE(m.errorNumber(), ENOENT);
    }

    // Replaced whole on commit, with the old file's permissions, through a
    // link to the file it names; nothing at all before.
    void replacesOnCommitOnly()
    {
        QTemporaryDir dir;
        const std::string name = dir.filePath("a.txt").toStdString();
        std::ofstream(name) << "old";
        // Differs from 0600 and 0644, which new files often get, so permissions that were not
        // carried over would show.
        QCOMPARE(chmod(name.c_str(), 0640), 0);
        QVERIFY(QFile::link(dir.filePath("a.txt"), dir.filePath("link.txt")));
        {
            ReplacingFile f(dir.filePath("link.txt").toStdString());
            QVERIFY(f.isOpen());
            f.stream() << std::string(100000, 'n');
            QVERIFY(f.flush());
            // Even flushed data must not be visible under the old name yet.
            QCOMPARE(readAll(name), std::string("old"));
            // Gone without commit: the old file stays, no temporary is left.
        }
        QCOMPARE(readAll(name), std::string("old"));
        // The file and its link. Hidden is listed too, so a leftover temporary with a leading dot
        // would be counted.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

        ReplacingFile f(dir.filePath("link.txt").toStdString());
        f.stream() << "new";
        QVERIFY(f.commit());
        QCOMPARE(readAll(name), std::string("new"));
        // Renaming onto the link's own name would have put a plain file in its place.
        QVERIFY(QFileInfo(dir.filePath("link.txt")).isSymLink());
        struct stat st;
        QCOMPARE(::stat(name.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0640u);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void refusesToReplaceOthers()
    {
        QTemporaryDir dir;
        const std::string fifo = dir.filePath("pipe").toStdString();
        QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
        for (const std::string &name : {fifo, dir.path().toStdString(), std::string("/dev/null")}) {
            ReplacingFile f(name);
            QVERIFY(!f.isOpen());
            // Writing to a refused file has to be harmless, and commit() must still report
            // failure.
            f.stream() << "x";
            QVERIFY(!f.commit());
            QCOMPARE(QString::fromStdString(f.errorString()),
                     name == fifo || name == "/dev/null" ? QString("not a regular file") : QString("it is a folder"));
        }
        // Without QDir::System the listing would leave out the FIFO.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"pipe"});
    }

private:
    // A missing file reads as an empty string, which differs from each content compared here.
    static std::string readAll(const std::string &name)
    {
        std::ifstream in(name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

QTEST_APPLESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
