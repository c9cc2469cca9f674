#include "regularfile.h"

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
        std::string content(200000, 'x');
        content += "end";
        std::ofstream(name, std::ios::binary) << content;
        RegularFile f(name);
        QVERIFY(f.isOpen());
        QCOMPARE(f.size(), uint64_t(content.size()));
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
        QVERIFY(!d.notRegular());
        QCOMPARE(d.errorNumber(), EISDIR);

        RegularFile m(dir.filePath("missing").toStdString());
        QVERIFY(!m.isOpen());
        QCOMPARE(m.errorNumber(), ENOENT);
    }
};

QTEST_APPLESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
