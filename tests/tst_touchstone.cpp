/*
 * Checks reading, writing, sorting, interpolating and reducing sets of S-parameters. Most reader
 * tests compare texts: a helper runs a read and turns the set, or the error's message, into a
 * string, so successes and failures are checked the same way. The same input is read through a
 * stream, which arrives in pieces, and from memory, and both must agree, also with other line
 * ends. Tests that could block, crash or use up memory run in a forked child with limits, whose
 * answer comes back through a pipe.
 */
#include "support/commalocale.h"
#include "support/lineends.h"
#include "touchstone.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <charconv>
#include <clocale>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <limits>
#include <poll.h>
#include <random>
#include <sstream>
#include <streambuf>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using C = std::complex<double>;
// Lets test tables store these types in a QVariant. The macro has to stand outside any namespace
// and before addColumn() and QFETCH use the type.
Q_DECLARE_METATYPE(Touchstone::Unit)
Q_DECLARE_METATYPE(Touchstone::Format)
Q_DECLARE_METATYPE(std::vector<C>)

#if defined(__SANITIZE_ADDRESS__)
#define IXO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IXO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define IXO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define IXO_TSAN 1
#endif
#endif

namespace {

// Value i is (base + i) - j (base + i / 10), so values of a point differ and show where they went.
// With base 1, value 3 of a 2-port is 4 - 1.3j; with base 7, the single value of a 1-port is 7 -
// 7j.
Touchstone::Datapoint pointAt(double f, unsigned int ports, double base = 0.0)
{
    Touchstone::Datapoint p;
    p.frequency = f;
    for (unsigned int i = 0; i < ports * ports; i++) {
        p.S.push_back(C(base + i, -base - i / 10.0));
    }
    return p;
}

// A set with values of all magnitudes and phases, frequencies in whole Hz.
Touchstone randomSet(unsigned int ports, unsigned int points, unsigned int seed)
{
    // The seed alone decides the values, so a failing row fails again with the same data.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> mag(1e-3, 2.0), phase(-3.1, 3.1);
    Touchstone t(ports);
    double f = 1e6;
    for (unsigned int i = 0; i < points; i++) {
        Touchstone::Datapoint p;
        p.frequency = f;
        // The step is rounded down to whole hertz and is at least about 2 kHz, so frequencies rise
        // strictly and a file with 12 decimals of a GHz can hold them exactly.
        f += 1000.0 + std::floor(mag(gen) * 1e6);
        for (unsigned int k = 0; k < ports * ports; k++) {
            p.S.push_back(std::polar(mag(gen), phase(gen)));
        }
        t.AddDatapoint(p);
    }
    return t;
}

// Opened without the Text flag, so line ends come back as they are in the file. If the file can't
// be opened, the result is empty and the caller's comparison fails.
std::string readAll(const QString &name)
{
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
}

void writeFile(const QString &name, const QByteArray &content)
{
    QFile f(name);
    // QVERIFY returns from this function only. The test is marked as failed, but the caller goes
    // on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The streamed way into the reader. Touchstone::fromText() is the other one, and agreedOutcome()
// compares the two.
Touchstone parse(const std::string &text, unsigned int ports)
{
    std::istringstream in(text);
    return Touchstone::fromStream(in, ports);
}

// Every frequency and value a read came to, or the error's text: two reads
// that agree compare equal.
std::string fullOutcome(const std::function<Touchstone()> &read)
{
    // Only std::runtime_error, the type the reader reports with, becomes text. Any other exception
    // leaves this function and fails the test.
    try {
        const Touchstone t = read();
        std::string s = std::to_string(t.ports()) + " ports\n";
        char buf[64];
        // std::to_chars() writes the shortest text that reads back as the same double, whatever
        // the locale, so different numbers can't print alike. Such a text has at most 24
        // characters, and 64 leave room.
        auto number = [&](double v) { s.append(buf, std::to_chars(buf, buf + sizeof(buf), v).ptr); };
        for (unsigned int i = 0; i < t.points(); i++) {
            const auto p = t.point(int(i));
            number(p.frequency);
            for (const C &v : p.S) {
                s += ' ';
                number(v.real());
                s += ' ';
                number(v.imag());
            }
            s += '\n';
        }
        return s;
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

// What the text reads as, when the streamed and the in-memory reads agree.
std::string agreedOutcome(const std::string &text, unsigned int ports)
{
    // If the two reads differ, the result holds both texts. That matches no expected outcome, so
    // the comparison in the test fails and prints the two side by side.
    const std::string streamed = fullOutcome([&]() { return parse(text, ports); });
    const std::string memory = fullOutcome([&]() { return Touchstone::fromText(text.data(), text.size(), ports); });
    return streamed == memory ? streamed : "streamed: " + streamed + "\nfrom memory: " + memory;
}

// The reader's limit on a line's characters before any comment.
constexpr size_t maxLineLength = size_t(1) << 20;

// A stream of a head, then one line repeated until the stream holds `size`
// bytes, made as it is read: far more text than any test keeps.
class RepeatingStream : public std::streambuf
{
public:
    // `line` must not be empty, because underflow() takes a remainder by its length. `size` counts
    // the head too, and the last line is cut wherever the bytes run out.
    RepeatingStream(std::string head, std::string line, uint64_t size)
        : head(std::move(head)), line(std::move(line)), left(size), piece(1 << 16)
    {
    }

protected:
    // Called by the stream when the current piece is used up. It fills the next piece from the
    // head and then from the repeated line, so memory stays at 64 KiB whatever the size.
    int_type underflow() override
    {
        if (left == 0) {
            return traits_type::eof();
        }
        size_t n = 0;
        while (n < piece.size() && left > 0) {
            const std::string &from = sent < head.size() ? head : line;
            // `sent` is the position in the whole text. With a head of 15 bytes and a line of
            // 4091, position 5000 is (5000 - 15) % 4091 = 894 bytes into the line.
            const size_t offset = sent < head.size() ? sent : (sent - head.size()) % line.size();
            // The smallest of three limits: the rest of the head or line, the room in the piece
            // and the bytes still to make. It keeps the copy inside both buffers.
            const size_t take = std::min<uint64_t>({from.size() - offset, piece.size() - n, left});
            memcpy(piece.data() + n, from.data() + offset, take);
            n += take;
            sent += take;
            left -= take;
        }
        // Only the n bytes just made are offered; the last piece is usually shorter than the
        // buffer.
        setg(piece.data(), piece.data(), piece.data() + n);
        // The character is returned but not consumed, as underflow() requires. to_int_type() keeps
        // a byte of 0xFF from looking like the end of the stream.
        return traits_type::to_int_type(piece[0]);
    }

private:
    const std::string head, line;
    // Bytes still to make; 0 means that the stream is at its end. Together with `sent` it is the
    // only state kept between pieces.
    uint64_t left;
    uint64_t sent = 0;
    std::vector<char> piece;
};

// "N points" for a set read, the error's text for a failure.
std::string outcome(const std::function<Touchstone()> &read)
{
    // Keeps no text of the values, unlike fullOutcome(), which would itself use much memory in the
    // tests that limit it. One point gives "1 points".
    try {
        return std::to_string(read().points()) + " points";
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

// Nothing here holds the text as a whole, so the memory used is what the reader itself takes.
std::string readRepeating(const std::string &head, const std::string &line, uint64_t size, unsigned int ports)
{
    RepeatingStream buffer(head, line, size);
    std::istream in(&buffer);
    return outcome([&]() { return Touchstone::fromStream(in, ports); });
}

// The first number in statm is the process's address space in pages, which is what RLIMIT_AS
// limits. With 4096-byte pages, 1000 pages are 4096000 bytes. If the file can't be read, the
// result is 0.
uint64_t addressSpace()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// A good run has finished and exited set. A crash or an escaped exception has finished set but not
// exited. A timeout, or a pipe or child that could not be made, leaves both false.
struct ChildResult
{
    bool finished = false; // false: killed after the time allowed
    bool exited = false;   // answered and exited, not ended by an exception or a signal
    std::string answer;    // what the child's body returned
};

// Runs `body` in a child process that may map at most `extraMemory` bytes
// beyond what it has at the start (0: no limit) and gives it `seconds` to
// answer; an exception it lets escape ends it without an answer.
ChildResult inChild(const std::function<std::string()> &body, uint64_t extraMemory, int seconds)
{
    ChildResult result;
    int fds[2];
    // Without a pipe there is no way to get an answer, so the result says not finished.
    if (pipe(fds) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child only writes. Each side closes the end it doesn't use.
        close(fds[0]);
        // An abort ends the child at once, without the test framework's handler or a core.
        for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
            signal(sig, SIG_DFL);
        }
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (extraMemory > 0) {
            // Measured in the child, after the fork, so the allowance comes on top of what the
            // test program has already mapped. Without the sum, a larger test program would leave
            // less for the reader.
            const rlimit limit{addressSpace() + extraMemory, addressSpace() + extraMemory};
            setrlimit(RLIMIT_AS, &limit);
        }
        // Nothing may reach the test framework, which would go on running tests here.
        try {
            const std::string answer = body();
            // The answers are short texts that fit into the pipe's buffer, so the child can write
            // and exit without waiting for the parent.
            if (write(fds[1], answer.data(), answer.size()) < 0) {
                _exit(2);
            }
        } catch (...) {
            // Another exit code than 0, so the parent sees `exited` as false. This is how an
            // exception other than the reader's own error shows, such as std::bad_alloc.
            _exit(3);
        }
        // _exit() ends the child without running destructors of static objects or flushing output
        // buffers copied from the parent, which would print test output twice.
        _exit(0);
    }
    // The parent must close its own copy of the write end. While a copy is open, read() would not
    // report the end of the data after the child has exited.
    close(fds[1]);
    QElapsedTimer timer;
    timer.start();
    // `open` says that the child may still write. After a failed fork it starts as false and the
    // loop is skipped.
    bool open = pid > 0;
    while (open && timer.elapsed() < seconds * 1000) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so the time limit is checked even when the child writes
        // nothing. A timeout and an interrupted call both just go round again.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n > 0) {
            result.answer.append(buf, size_t(n));
        }
        // A read of 0 bytes means that the child has closed its end by exiting, however it ended.
        // An error stops the loop as well.
        open = n > 0;
    }
    close(fds[0]);
    if (pid <= 0) {
        return result;
    }
    int status = 0;
    // Still open after the time allowed. The child is killed and then waited for, so that no
    // zombie process is left. `finished` stays false.
    if (open) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    // The pipe is closed, so the child is at its end and this wait is short.
    waitpid(pid, &status, 0);
    result.finished = true;
    // True only for exit code 0. Codes 2 and 3 from the child, and an end by a signal, give false.
    result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// Used as the body of a child as well as directly in the test process, so the same question can be
// asked with and without limits.
std::string fromFileAnswer(const QString &name)
{
    return outcome([&]() { return Touchstone::fromFile(name.toStdString()); });
}

} // namespace

// Each test builds its own sets and files, the files in a temporary folder that is removed when
// the test returns. A slot runs once for each row of its _data slot.
class TestTouchstone : public QObject
{
    Q_OBJECT

private slots:
    void insertionKeepsOrder();
    void insertionRejectsWrongSize();
    void descendingInsertionIsOrdered();
    void interpolate_data();
    void interpolate();
    void emptySet();
    void reduce();
    void reduceErrors_data();
    void reduceErrors();

    void roundTrip_data();
    void roundTrip();
    void twoPortFileOrder();
    void writerLayout_data();
    void writerLayout();
    void dbWritesMinusInfForZero();
    void nonFiniteValuesAreNotWritten();
    void writerNamesFile_data();
    void writerNamesFile();
    void writerReportsFailures();

    void optionLines_data();
    void optionLines();
    void malformed_data();
    void malformed();
    void fileNames_data();
    void fileNames();
    void realWorldFile();
    void multiLinePoints();
    void pointLayouts_data();
    void pointLayouts();
    void streamReadsLikeText();
    void longLines_data();
    void longLines();
    void memoryHoldsPointsNotText();
    void outOfMemoryIsReported();
    void onlyRegularFiles();
    void lineEndsReadAlike();
    void descendingFileIsSorted();
    void fileWithoutPoints();
    void cLocale();
};

void TestTouchstone::insertionKeepsOrder()
{
    // Points go in at 3, 1, 2 and 2 GHz and must come out sorted. The base makes each value tell
    // which insertion it came from.
    Touchstone t(1);
    t.AddDatapoint(pointAt(3e9, 1, 3));
    t.AddDatapoint(pointAt(1e9, 1, 1));
    t.AddDatapoint(pointAt(2e9, 1, 2));
    t.AddDatapoint(pointAt(2e9, 1, 5));
    QCOMPARE(t.points(), 4u);
    QCOMPARE(t.point(0).frequency, 1e9);
    QCOMPARE(t.point(1).frequency, 2e9);
    QCOMPARE(t.point(2).frequency, 2e9);
    QCOMPARE(t.point(3).frequency, 3e9);
    // both points at 2 GHz are kept
    QCOMPARE(t.point(1).S[0].real() + t.point(2).S[0].real(), 7.0);
    // The index is signed, so a value below zero has to be refused as well as one past the end.
    QVERIFY_EXCEPTION_THROWN(t.point(4), std::out_of_range);
    QVERIFY_EXCEPTION_THROWN(t.point(-1), std::out_of_range);
}

void TestTouchstone::insertionRejectsWrongSize()
{
    // A 2-port point needs 2 * 2 = 4 values. The sizes tried lie on both sides of 4, with 0 and
    // the neighbours 3 and 5 among them.
    Touchstone t(2);
    t.AddDatapoint(pointAt(1e9, 2));
    for (unsigned int n : {0u, 1u, 3u, 5u}) {
        Touchstone::Datapoint p;
        p.frequency = 2e9;
        p.S.resize(n);
        try {
            t.AddDatapoint(p);
            QFAIL("accepted a point of the wrong size");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), QString("Invalid number of parameters"));
        }
    }
    // A refused point must leave the set as it was, with the one good point.
    QCOMPARE(t.points(), 1u);
}

void TestTouchstone::descendingInsertionIsOrdered()
{
    Touchstone t(1);
    // Each new point belongs ahead of the ones already stored. Its value equals its frequency, so
    // the check also shows that both move together.
    for (int i = 1000; i > 0; i--) {
        t.AddDatapoint(pointAt(i, 1, i));
    }
    for (int i = 0; i < 1000; i++) {
        QCOMPARE(t.point(i).frequency, double(i + 1));
        QCOMPARE(t.point(i).S[0].real(), double(i + 1));
    }
}

void TestTouchstone::interpolate_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("expectedFrequency");
    QTest::addColumn<double>("expectedValue"); // real part of S11; S22 is ten times it

    // points at 1, 2 and 3 GHz with S11 = 1, 2, 4
    QTest::newRow("midpoint") << 1.5e9 << 1.5e9 << 1.5;
    QTest::newRow("quarter") << 1.25e9 << 1.25e9 << 1.25;
    QTest::newRow("below first") << 0.5e9 << 1e9 << 1.0;
    QTest::newRow("at first") << 1e9 << 1e9 << 1.0;
    QTest::newRow("exact inner") << 2e9 << 2e9 << 2.0;
    QTest::newRow("last interval") << 2.5e9 << 2.5e9 << 3.0;
    QTest::newRow("at last") << 3e9 << 3e9 << 4.0;
    QTest::newRow("above last") << 7e9 << 3e9 << 4.0;
}

void TestTouchstone::interpolate()
{
    QFETCH(double, frequency);
    QFETCH(double, expectedFrequency);
    QFETCH(double, expectedValue);
    Touchstone t(2);
    for (auto [f, v] : {std::pair{1e9, 1.0}, {2e9, 2.0}, {3e9, 4.0}}) {
        Touchstone::Datapoint p;
        p.frequency = f;
        // S11 has an imaginary part and S22 is ten times as large, so the parts of a value and the
        // values of a point are seen to be interpolated separately.
        p.S = {C(v, -v), C(0, 0), C(0, 0), C(10 * v, 0)};
        t.AddDatapoint(p);
    }
    const auto p = t.interpolate(frequency);
    QCOMPARE(p.frequency, expectedFrequency);
    QCOMPARE(p.S.size(), size_t(4));
    // Compared exactly: the fractions used are 0, 0.25 and 0.5, which a double holds without
    // rounding.
    QCOMPARE(p.S[0], C(expectedValue, -expectedValue));
    QCOMPARE(p.S[3], C(10 * expectedValue, 0));
}

void TestTouchstone::emptySet()
{
    Touchstone t(2);
    // Without points there is no lowest or highest frequency, and NaN says so. interpolate() has
    // no nearest point to fall back on and throws.
    QVERIFY(std::isnan(t.minFreq()));
    QVERIFY(std::isnan(t.maxFreq()));
    try {
        t.interpolate(1e9);
        QFAIL("interpolated an empty set");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("Trying to interpolate empty touchstone data"));
    }
}

void TestTouchstone::reduce()
{
    // 4-port set with S(row)(col) = row + j col (1-based)
    Touchstone four(4);
    Touchstone::Datapoint p;
    p.frequency = 1e9;
    for (int row = 1; row <= 4; row++) {
        for (int col = 1; col <= 4; col++) {
            // Each value carries its own 1-based position, so an expected value can be read
            // directly: C(3, 1) is row 3, column 1.
            p.S.push_back(C(row, col));
        }
    }
    four.AddDatapoint(p);

    Touchstone t = four;
    // Port numbers in the call count from 0, those in the values from 1. Ports 0 and 2 keep rows
    // and columns 1 and 3.
    t.reduceTo2Port(0, 2);
    QCOMPARE(t.ports(), 2u);
    QCOMPARE(t.point(0).S, (std::vector<C>{C(1, 1), C(1, 3), C(3, 1), C(3, 3)}));
    QCOMPARE(four.ports(), 4u); // copies are independent

    t = four;
    // The order of the arguments is the order of the new ports: the old port 2 becomes the first,
    // so the matrix comes out turned round in rows and columns.
    t.reduceTo2Port(2, 0);
    QCOMPARE(t.point(0).S, (std::vector<C>{C(3, 3), C(3, 1), C(1, 3), C(1, 1)}));

    t = four;
    t.reduceTo1Port(3);
    QCOMPARE(t.ports(), 1u);
    QCOMPARE(t.point(0).S, std::vector<C>{C(4, 4)});

    Touchstone two = t;
    // `two` was a 1-port set. The assignment has to bring the port count along with the points, or
    // the reduction to ports 1 and 3 would be refused.
    two = four;
    two.reduceTo2Port(1, 3);
    Touchstone same = two;
    // Reducing a 2-port to its own two ports in order changes nothing. The call after it swaps
    // them.
    same.reduceTo2Port(0, 1);
    QCOMPARE(same.point(0).S, two.point(0).S);
    same.reduceTo2Port(1, 0);
    QCOMPARE(same.point(0).S, (std::vector<C>{C(4, 4), C(4, 2), C(2, 4), C(2, 2)}));

    Touchstone one(1);
    one.AddDatapoint(pointAt(1e9, 1, 7));
    // The smallest case is allowed: a 1-port set reduced to its only port stays as it is.
    one.reduceTo1Port(0);
    QCOMPARE(one.point(0).S, std::vector<C>{C(7, -7)});
}

void TestTouchstone::reduceErrors_data()
{
    QTest::addColumn<unsigned int>("ports");
    QTest::addColumn<int>("port1"); // -1: reduce to one port
    QTest::addColumn<unsigned int>("port2");
    // Ports count from 0, so the highest valid number is one less than the port count: port 2 is
    // already beyond a 2-port set, port 4 beyond a 4-port one.
    QTest::newRow("equal ports") << 2u << 1 << 1u;
    QTest::newRow("port beyond 2-port") << 2u << 0 << 2u;
    QTest::newRow("first beyond") << 3u << 3 << 0u;
    QTest::newRow("1-port reduced to 2") << 1u << 0 << 1u;
    QTest::newRow("1-port, port 1") << 1u << -1 << 1u;
    QTest::newRow("4-port, port 4") << 4u << -1 << 4u;
}

void TestTouchstone::reduceErrors()
{
    QFETCH(unsigned int, ports);
    QFETCH(int, port1);
    QFETCH(unsigned int, port2);
    Touchstone t(ports);
    t.AddDatapoint(pointAt(1e9, ports, 1));
    // Kept to show that a refused reduction leaves both the port count and the values untouched,
    // with no point half reduced.
    const auto before = t.point(0).S;
    try {
        if (port1 < 0) {
            t.reduceTo1Port(port2);
        } else {
            t.reduceTo2Port(unsigned(port1), port2);
        }
        QFAIL("reduction accepted");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("Invalid port number"));
    }
    QCOMPARE(t.ports(), ports);
    QCOMPARE(t.point(0).S, before);
}

void TestTouchstone::roundTrip_data()
{
    QTest::addColumn<unsigned int>("ports");
    QTest::addColumn<Touchstone::Unit>("unit");
    QTest::addColumn<Touchstone::Format>("format");
    const std::pair<Touchstone::Unit, const char *> units[] = {{Touchstone::Unit::Hz, "Hz"},
                                                               {Touchstone::Unit::kHz, "kHz"},
                                                               {Touchstone::Unit::MHz, "MHz"},
                                                               {Touchstone::Unit::GHz, "GHz"}};
    const std::pair<Touchstone::Format, const char *> formats[] = {{Touchstone::Format::DBAngle, "DB"},
                                                                   {Touchstone::Format::MagnitudeAngle, "MA"},
                                                                   {Touchstone::Format::RealImaginary, "RI"}};
    // Every port count is combined with all units and formats, 6 * 4 * 3 = 72 rows. 2 ports have
    // an order of their own in the file, 3 and more take a line or several per row, and 5 and 9
    // split a row after four pairs.
    for (unsigned int ports : {1u, 2u, 3u, 4u, 5u, 9u}) {
        for (auto [unit, uname] : units) {
            for (auto [format, fname] : formats) {
                QTest::addRow("%u-port %s %s", ports, uname, fname) << ports << unit << format;
            }
        }
    }
}

void TestTouchstone::roundTrip()
{
    QFETCH(unsigned int, ports);
    QFETCH(Touchstone::Unit, unit);
    QFETCH(Touchstone::Format, format);
    QTemporaryDir dir;
    // The seed depends on the row, so the rows work on different values, yet the same ones in each
    // run.
    Touchstone written = randomSet(ports, 25, ports * 100 + unsigned(unit) * 10 + unsigned(format));
    // zero, unit and negative real values are the corner cases of the polar formats
    Touchstone::Datapoint corner = pointAt(written.maxFreq() + 1000.0, ports);
    // Zero is minus infinity in dB, and -1 lies at 180 degrees. For a 1-port both lines set the
    // same value, so -1 is the one that stays.
    corner.S[0] = 0.0;
    corner.S[ports * ports - 1] = C(-1.0, 0.0);
    written.AddDatapoint(corner);

    written.toFile(dir.filePath("set").toStdString(), unit, format);
    // toFile() was given a name without an extension and adds the one that matches the port count.
    const QString name = dir.filePath(QString("set.s%1p").arg(ports));
    QVERIFY(QFile::exists(name));
    Touchstone read = Touchstone::fromFile(name.toStdString());

    QCOMPARE(read.ports(), ports);
    QCOMPARE(read.points(), written.points());
    // Twelve decimals leave at most 5e-13 in each part, about 7e-13 for the complex value, so
    // 1e-12 holds for RI. In dB the error grows with the value: for the largest, near 79, it is
    // about 79 * 0.115 * 5e-13 = 4.5e-12, hence the wider limit.
    const double tol = format == Touchstone::Format::RealImaginary ? 1e-12 : 1e-10;
    for (unsigned int i = 0; i < read.points(); i++) {
        const auto a = written.point(int(i));
        const auto b = read.point(int(i));
        // 12 decimals of the unit: a milli-hertz in GHz
        QVERIFY2(std::abs(a.frequency - b.frequency) < 1e-3, qPrintable(QString::number(b.frequency - a.frequency)));
        for (unsigned int k = 0; k < ports * ports; k++) {
            QVERIFY2(
                std::abs(a.S[k] - b.S[k]) < tol,
                qPrintable(QString("point %1 value %2 differs by %3").arg(i).arg(k).arg(std::abs(a.S[k] - b.S[k]))));
        }
    }
}

void TestTouchstone::twoPortFileOrder()
{
    // A 2-port file lists S11 S21 S12 S22, while a point keeps its values by rows, S11 S12 S21
    // S22. So 0.9, second in the file, ends up at index 2, and 0.8 at index 1.
    const auto t = parse("# GHZ S RI R 50\n1 0.1 0 0.9 0 0.8 0 0.2 0\n", 2);
    QCOMPARE(t.points(), 1u);
    auto p = t.point(0);
    QCOMPARE(p.frequency, 1e9);
    QCOMPARE(p.S, (std::vector<C>{C(0.1, 0), C(0.8, 0), C(0.9, 0), C(0.2, 0)}));

    // and the writer puts S21 second again
    std::ostringstream out;
    t.toStream(out, Touchstone::Unit::GHz, Touchstone::Format::RealImaginary);
    QCOMPARE(out.str(), std::string("# GHZ S RI R 50\n1.000000000000 0.100000000000 0.000000000000 0.900000000000 "
                                    "0.000000000000 0.800000000000 0.000000000000 0.200000000000 0.000000000000\n"));
}

void TestTouchstone::writerLayout_data()
{
    QTest::addColumn<unsigned int>("ports");
    QTest::addColumn<QString>("expected"); // v<k> stands for value k as "k.000000000000 0.000000000000"

    // The blank before a line end is part of the layout: it is there for 3 ports and on a row's
    // last, short line, but not after a full line of four pairs. The comparison is exact, so a
    // change in the writer's blanks shows here.
    QTest::newRow("1 port") << 1u << "f v0\n";
    QTest::newRow("3 ports: blank before line end") << 3u << "f v0 v1 v2 \nv3 v4 v5 \nv6 v7 v8 \n";
    QTest::newRow("4 ports: one line per row") << 4u << "f v0 v1 v2 v3\nv4 v5 v6 v7\nv8 v9 v10 v11\nv12 v13 v14 v15\n";
    QTest::newRow("5 ports: 4 then 1")
        << 5u
        << "f v0 v1 v2 v3\nv4 \nv5 v6 v7 v8\nv9 \nv10 v11 v12 v13\nv14 \nv15 v16 v17 v18\nv19 \n"
           "v20 v21 v22 v23\nv24 \n";
    QTest::newRow("9 ports: 4, 4, 1") << 9u << "";
}

void TestTouchstone::writerLayout()
{
    QFETCH(unsigned int, ports);
    QFETCH(QString, expected);
    Touchstone t(ports);
    Touchstone::Datapoint p;
    p.frequency = 2e9;
    for (unsigned int k = 0; k < ports * ports; k++) {
        // Value k has the real part k, so a number in the output tells which value was written
        // there.
        p.S.push_back(C(k, 0));
    }
    t.AddDatapoint(p);
    std::ostringstream out;
    t.toStream(out, Touchstone::Unit::GHz, Touchstone::Format::RealImaginary);
    const QString text = QString::fromStdString(out.str());
    const QString header = "# GHZ S RI R 50\n";
    QVERIFY(text.startsWith(header));
    QString body = text.mid(header.size());
    // abbreviate the numbers back to the notation of the table
    QVERIFY(body.startsWith("2.000000000000 "));
    // The frequency must go before the pattern is applied. Its text, "2.000000000000 ", has 15
    // characters, and with the zero that follows it would itself look like a value and be replaced
    // by v2.
    body = "f " + body.mid(15);
    body.replace(QRegularExpression("(\\d+)\\.000000000000 0\\.000000000000"), "v\\1");
    if (ports == 9) {
        const QStringList lines = body.split('\n', Qt::SkipEmptyParts);
        // 81 values at 4, 4 and 1 a line make three lines for each of the nine rows. The third
        // line of row 2 holds only value 2 * 9 + 8 = 26.
        QCOMPARE(lines.size(), 27);
        for (int row = 0; row < 9; row++) {
            QCOMPARE(lines[row * 3].count('v'), 4);
            QCOMPARE(lines[row * 3 + 1].count('v'), 4);
            QCOMPARE(lines[row * 3 + 2], QString("v%1 ").arg(row * 9 + 8));
        }
    } else {
        QCOMPARE(body, expected);
    }
    // what it wrote reads back
    std::istringstream in(out.str());
    // Whole numbers survive twelve decimals unchanged, so the values can be compared exactly. It
    // also shows that the reader takes a blank before the line end.
    QCOMPARE(Touchstone::fromStream(in, ports).point(0).S, p.S);
}

void TestTouchstone::dbWritesMinusInfForZero()
{
    Touchstone t(1);
    Touchstone::Datapoint p{1e9, {C(0, 0)}};
    t.AddDatapoint(p);
    std::ostringstream out;
    t.toStream(out, Touchstone::Unit::GHz, Touchstone::Format::DBAngle);
    // 20 * log10(0) is minus infinity. The writer puts it out as -inf, and the reader must accept
    // exactly this in a dB column, since 10^(-inf / 20) is 0 again.
    QCOMPARE(out.str(), std::string("# GHZ S DB R 50\n1.000000000000 -inf 0.000000000000\n"));
    const auto back = parse(out.str(), 1);
    QCOMPARE(back.point(0).S[0], C(0, 0));
}

void TestTouchstone::nonFiniteValuesAreNotWritten()
{
    // The reader refuses NaN and infinity, so the writer never puts them in
    // a file, and a file already there stays as it was.
    const double inf = std::numeric_limits<double>::infinity();
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    QTemporaryDir dir;
    const QString name = dir.filePath("kept.s2p");
    writeFile(name, "# HZ\n");
    const struct
    {
        double frequency;
        unsigned int index; // row-major
        C value;
        const char *error;
    } cases[] = {
        {1.5e9, 2, C(qnan, 0), "S21 at 1500000000 Hz is not a finite number"},
        {2e9, 1, C(0, -inf), "S12 at 2000000000 Hz is not a finite number"},
        {qnan, 0, C(0, 0), "The frequency of point 2 is not a finite number"},
    };
    for (const auto &c : cases) {
        Touchstone t(2);
        // The first point can be written. The error comes from the second, so output made point by
        // point would already have begun when it is found.
        t.AddDatapoint(pointAt(1e6, 2));
        auto p = pointAt(c.frequency, 2);
        p.S[c.index] = c.value;
        t.AddDatapoint(p);
        std::ostringstream out;
        // Returning the set only serves outcome(), which would give "2 points" if the write were
        // accepted and so fail the comparison.
        QCOMPARE(outcome([&]() {
                     t.toStream(out, Touchstone::Unit::GHz, Touchstone::Format::MagnitudeAngle);
                     return t;
                 }),
                 std::string(c.error));
        // Not even the option line may be out: the whole set is checked before anything is
        // written.
        QCOMPARE(out.str(), std::string());
        QCOMPARE(outcome([&]() {
                     t.toFile(dir.filePath("kept").toStdString(), Touchstone::Unit::GHz,
                              Touchstone::Format::RealImaginary);
                     return t;
                 }),
                 "Unable to write file " + name.toStdString() + ": " + c.error);
        // The old content must still be there, so the file may not be opened for overwriting
        // before the set has passed the check.
        QCOMPARE(readAll(name), std::string("# HZ\n"));
    }
}

void TestTouchstone::writerNamesFile_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("written");
    // The extension follows the port count, whatever was given. Only the part after the last dot
    // of the file name is replaced, and a dot in a folder name doesn't count, so run.2/meas gets
    // its extension added.
    QTest::newRow("other extension") << "meas.txt"
                                     << "meas.s2p";
    QTest::newRow("no extension") << "meas"
                                  << "meas.s2p";
    QTest::newRow("right extension") << "meas.s2p"
                                     << "meas.s2p";
    QTest::newRow("two dots") << "meas.v1.s1p"
                              << "meas.v1.s2p";
    QTest::newRow("dotted folder") << "run.2/meas"
                                   << "run.2/meas.s2p";
}

void TestTouchstone::writerNamesFile()
{
    QFETCH(QString, given);
    QFETCH(QString, written);
    QTemporaryDir dir;
    // Made for every row, though only one writes into it; the count below looks into both folders.
    QDir(dir.path()).mkdir("run.2");
    Touchstone t(2);
    t.AddDatapoint(pointAt(1e9, 2));
    t.toFile(dir.filePath(given).toStdString(), Touchstone::Unit::GHz, Touchstone::Format::RealImaginary);
    QVERIFY(QFile::exists(dir.filePath(written)));
    // Exactly one file in both folders together: nothing under the name as given and no temporary
    // file left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size() + QDir(dir.filePath("run.2")).entryList(QDir::Files).size(),
             1);
}

void TestTouchstone::writerReportsFailures()
{
    QTemporaryDir dir;
    Touchstone t(2);
    t.AddDatapoint(pointAt(1e9, 2));
    // cannot be created
    QVERIFY_EXCEPTION_THROWN(
        t.toFile(dir.filePath("missing/meas").toStdString(), Touchstone::Unit::GHz, Touchstone::Format::RealImaginary),
        std::runtime_error);
    // A folder already has the name the file would get, so the file can't be created or put in its
    // place.
    QDir(dir.path()).mkdir("taken.s2p");
    QVERIFY_EXCEPTION_THROWN(
        t.toFile(dir.filePath("taken").toStdString(), Touchstone::Unit::GHz, Touchstone::Format::RealImaginary),
        std::runtime_error);
    // a device is no file to replace
    if (QFile::exists("/dev/full")) {
        // The link has a valid name and extension, so the writer has to look at what the link
        // leads to.
        QVERIFY(QFile::link("/dev/full", dir.filePath("full.s2p")));
        try {
            t.toFile(dir.filePath("full").toStdString(), Touchstone::Unit::GHz, Touchstone::Format::RealImaginary);
            QFAIL("a device was written");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), "Unable to create file " + dir.filePath("full.s2p") + ": not a regular file");
        }
    }
}

void TestTouchstone::optionLines_data()
{
    QTest::addColumn<QString>("optionLine");
    QTest::addColumn<double>("frequency"); // of the data line "2 -6.0206 90"
    QTest::addColumn<double>("real");
    QTest::addColumn<double>("imag");

    // The data line is read by the format in force. DB takes -6.0206 as dB at 90 degrees, so
    // 10^(-0.30103), about 0.5, on the imaginary axis. MA takes it as a magnitude at 90 degrees,
    // giving 0 - 6.0206j. RI keeps -6.0206 + 90j. A row thus shows by its value which format was
    // chosen, and by its frequency which unit.
    const double half = std::pow(10.0, -6.0206 / 20.0);
    QTest::newRow("lower case words") << "# MHz s db r 50" << 2e6 << 0.0 << half;
    QTest::newRow("no R") << "# khz db" << 2e3 << 0.0 << half;
    // With no words at all the reader uses GHz and RI, so 2 becomes 2e9.
    QTest::newRow("defaults GHz RI") << "#" << 2e9 << -6.0206 << 90.0;
    QTest::newRow("no blank after #") << "#MHz S RI R 50" << 2e6 << -6.0206 << 90.0;
    // Words after the impedance still count when they are known options: DB and HZ both take
    // effect here.
    QTest::newRow("options after R 50") << "# DB R 50 HZ" << 2.0 << 0.0 << half;
    QTest::newRow("R first") << "# R 50 MHz S MA" << 2e6 << 0.0 << -6.0206;
    // An unknown word is passed over only after R 50. Before it, the same kind of word is an
    // error, as a row of malformed_data() shows.
    QTest::newRow("words after R 50 ignored") << "# HZ S MA R 50 EXTRA" << 2.0 << 0.0 << -6.0206;
    QTest::newRow("R 50.0") << "# GHZ S RI R 50.0" << 2e9 << -6.0206 << 90.0;
    QTest::newRow("R 5.0E+01") << "# GHZ S RI R 5.0E+01" << 2e9 << -6.0206 << 90.0;
    // The impedance is compared as a number, so other spellings of 50 pass, and it may be given
    // twice as long as both are 50.
    QTest::newRow("R 50.000, then r 0.5e2") << "# r 50.000 hz r 0.5e2" << 2.0 << -6.0206 << 90.0;
    QTest::newRow("any order") << "# DB HZ R 50" << 2.0 << 0.0 << half;
    QTest::newRow("tabs and CR") << "#\tma\tGHZ\r" << 2e9 << 0.0 << -6.0206;
    // R 75 would be refused, but it stands in a comment, which has to be cut off before the words
    // are looked at.
    QTest::newRow("comment after options") << "# MA HZ !R 75" << 2.0 << 0.0 << -6.0206;
}

void TestTouchstone::optionLines()
{
    QFETCH(QString, optionLine);
    QFETCH(double, frequency);
    QFETCH(double, real);
    QFETCH(double, imag);
    const std::string text = optionLine.toStdString() + "\n2 -6.0206 90\n";
    auto t = parse(text, 1);
    // The line must mean the same to both ways of reading; t itself came through the stream.
    QCOMPARE(agreedOutcome(text, 1), fullOutcome([&]() { return t; }));
    QCOMPARE(t.points(), 1u);
    const auto p = t.point(0);
    QCOMPARE(p.frequency, frequency);
    // The cosine of 90 degrees comes out near 6e-17 and not as 0, so the polar rows need a small
    // tolerance.
    QVERIFY2(std::abs(p.S[0] - C(real, imag)) < 1e-12,
             qPrintable(QString("%1 %2").arg(p.S[0].real()).arg(p.S[0].imag())));
}

void TestTouchstone::malformed_data()
{
    QTest::addColumn<unsigned int>("ports");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    // A second option line is refused for being there, even after data. The later row with "# X"
    // shows that its words are not judged first.
    QTest::newRow("second option line") << 1u << "# GHZ\n1 0 0\n# MHZ\n"
                                        << "Additional option line present";
    QTest::newRow("R 75") << 1u << "# GHZ S RI R 75\n"
                          << "Invalid reference impedance, only 50Ohm is supported";
    QTest::newRow("R word") << 1u << "# GHZ S RI R fifty\n"
                            << "Invalid reference impedance, only 50Ohm is supported";
    // Near misses of 50: another number that starts with 50, a unit stuck to it, a digit too few
    // or too many, a sign, and nan. Comparing only the first characters would let several through.
    for (const char *r : {"50.5", "50e3", "50Ohm", "5", "500", "-50", "nan"}) {
        QTest::addRow("R %s", r) << 1u << QString("# GHZ S RI R %1\n").arg(r)
                                 << "Invalid reference impedance, only 50Ohm is supported";
    }
    // Each R is checked, not just the first, and a parameter type that isn't supported is refused
    // even after R 50, where other words are passed over.
    QTest::newRow("R 50, then R 75") << 1u << "# R 50 GHZ R 75\n"
                                     << "Invalid reference impedance, only 50Ohm is supported";
    QTest::newRow("R 50, then Z") << 1u << "# R 50 S Z\n"
                                  << "Z parameters not supported";
    // The number has 23 digits, more than a 64-bit integer can hold. It has to come out as an
    // unsupported impedance and not as another kind of error.
    QTest::newRow("R huge") << 1u << "# R 99999999999999999999999\n"
                            << "Invalid reference impedance, only 50Ohm is supported";
    QTest::newRow("R last") << 1u << "# GHZ S RI R\n"
                            << "Missing reference impedance after R in option line";
    QTest::newRow("R last with CR") << 1u << "# GHZ S RI R \r\n"
                                    << "Missing reference impedance after R in option line";
    QTest::newRow("Y") << 2u << "# GHZ Y RI\n"
                       << "Y parameters not supported";
    QTest::newRow("Z") << 2u << "# z\n"
                       << "Z parameters not supported";
    QTest::newRow("G") << 2u << "# G MA\n"
                       << "G parameters not supported";
    QTest::newRow("H") << 2u << "# H\n"
                       << "H parameters not supported";
    QTest::newRow("unknown option") << 1u << "# GHZ S RI R 50\n# X\n"
                                    << "Additional option line present";
    QTest::newRow("unexpected option") << 1u << "# GHZ S XY R 50\n"
                                       << "Unexpected option in option line";
    // Without an option line the unit and format of the numbers are unknown, so data ahead of it
    // can't be read.
    QTest::newRow("data first") << 1u << "1 0 0\n# GHZ\n"
                                << "First dataline before option line";
    QTest::newRow("version 2") << 2u
                               << "[Version] 2.0\n# GHz S MA R 50\n[Number of Ports] 2\n[Number of Frequencies] 1\n"
                                  "[Network Data]\n1 0.5 0 0.5 0 0.5 0 0.5 0\n[End]\n"
                               << "Touchstone version 2 files are not supported";
    // The keyword is recognised in lower case, indented and below a comment.
    QTest::newRow("version 2, lower case after a comment") << 1u << "! from another program\n  [version] 2.1\n"
                                                           << "Touchstone version 2 files are not supported";
    // A 2-port point laid out on one line needs four pairs. The second point has three, and the
    // message names its line.
    QTest::newRow("missing pair") << 2u << "# GHZ\n1 0.1 0 0.9 0 0.8 0 0.2 0\n2 0.1 0 0.9 0 0.8 0\n"
                                  << "Missing number in line 3";
    QTest::newRow("half a pair on the first point's line") << 2u << "# GHZ\n1 0.1 0 0.9 0 0.8\n0 0.2 0\n"
                                                           << "Missing number in line 2";
    QTest::newRow("frequency alone") << 1u << "# GHZ\n1\n0.5 0\n"
                                     << "Missing number in line 2";
    QTest::newRow("missing imaginary") << 1u << "! c\n# GHZ\n\n1 0.5\n"
                                       << "Missing number in line 4";
    QTest::newRow("word for number") << 1u << "# GHZ\n1 0.5 x\n"
                                     << "Invalid number in line 2";
    // no measurement, whatever the spelling
    for (const char *v : {"nan", "NaN", "-nan", "inf", "+Inf", "-INF", "infinity", "1e400"}) {
        // 1e400 is spelled as a plain number but is beyond the largest double, about 1.8e308, so
        // it is refused together with the words for infinity.
        QTest::addRow("%s real part", v) << 1u << QString("# GHZ\n1 %1 0\n").arg(v) << "Invalid number in line 2";
        QTest::addRow("%s imaginary part", v) << 1u << QString("# GHZ\n1 0 %1\n").arg(v) << "Invalid number in line 2";
    }
    QTest::newRow("infinite magnitude") << 1u << "# MA\n1 inf 0\n"
                                        << "Invalid number in line 2";
    QTest::newRow("infinite angle") << 1u << "# MA\n1 0 -inf\n"
                                    << "Invalid number in line 2";
    // In dB only minus infinity means something, a value of zero. Plus infinity is refused here,
    // and minus infinity is refused in the other formats.
    QTest::newRow("infinite dB") << 1u << "# DB\n1 inf 0\n"
                                 << "Invalid number in line 2";
    // 7000 dB is 10^350. The number itself reads well; only the value computed from it overflows,
    // so the check has to come after the conversion as well.
    QTest::newRow("dB beyond the double range") << 1u << "# DB\n1 7000 0\n"
                                                << "Invalid number in line 2";
    // The message names the line the bad number stands in, not the line where its point starts.
    QTest::newRow("nan in a 3-port point's second line") << 3u << "# GHZ\n1 0 0 0 0 0 0\n0 0 NAN 0 0 0\n"
                                                         << "Invalid number in line 3";
    QTest::newRow("comma decimal") << 1u << "# GHZ\n1 0,5 0\n"
                                   << "Invalid number in line 2";
    QTest::newRow("trailing junk") << 1u << "# GHZ\n1 0.5 0.1v\n"
                                   << "Invalid number in line 2";
    QTest::newRow("bad frequency") << 1u << "# GHZ\n1GHz 0.5 0\n"
                                   << "Invalid number in line 2";
    // 1e300 is a valid double, but in GHz it becomes 1e309 Hz, which overflows. The check has to
    // be made on the frequency in hertz, and it has its own message.
    QTest::newRow("infinite frequency") << 1u << "# GHZ\n1e300 0.5 0\n"
                                        << "Invalid frequency in line 2";
    QTest::newRow("inf frequency") << 1u << "# HZ\ninf 0.5 0\n"
                                   << "Invalid frequency in line 2";
    QTest::newRow("nan frequency") << 1u << "# HZ\n1 0 0\nnan 0.5 0\n"
                                   << "Invalid frequency in line 3";
    QTest::newRow("3-port short row") << 3u
                                      << "# GHZ\n1 0 0 0 0 0 0\n0 0 0 0 0 0\n0 0 0 0 0 0\n"
                                         "2 0 0 0 0 0 0\n0 0 0 0\n0 0 0 0 0 0\n"
                                      << "Missing number in line 6";

    // The first point's lines are the file's layout; a later point laid out
    // otherwise is refused at its line, never filled from the next point.
    const QString rows = "1 0 0 0 0 0 0\n0 0 0 0 0 0\n0 0 0 0 0 0\n";
    // A frequency and nine pairs on one line. Putting "2" in front of this text, or of the rows,
    // joins it to the leading 1, so the second point's frequency reads 21.
    const QString oneLine = "1" + QString(" 0").repeated(18) + "\n";
    QTest::newRow("3-port rows, then one line")
        << 3u << "# GHZ\n" + rows + "2" + oneLine << "Too many numbers in line 5";
    QTest::newRow("3-port one line, then rows") << 3u << "# GHZ\n" + oneLine + "2" + rows << "Missing number in line 3";
    QTest::newRow("2-port one line, then two") << 2u << "# GHZ\n1 0 0 0 0 0 0 0 0\n2 0 0 0 0\n0 0 0 0\n"
                                               << "Missing number in line 3";
    QTest::newRow("2-port two lines, then one") << 2u << "# GHZ\n1 0 0 0 0\n0 0 0 0\n2 0 0 0 0 0 0 0 0\n"
                                                << "Too many numbers in line 4";
    // This line doesn't complete the point, so what follows its pairs is checked: a word is an
    // invalid number, a further number one too many. multiLinePoints() has the other case, the
    // line that completes a point, where the rest is ignored.
    QTest::newRow("word after a line's pairs") << 2u << "# GHZ\n1 0 0 0 0\n0 0 0 0\n2 0 0 0 0 x\n"
                                               << "Invalid number in line 4";

    // An interrupted copy: the file ends at a line end inside a point.
    QTest::newRow("3 ports, cut inside the last point")
        << 3u << "# GHZ\n" + rows + "2 0 0 0 0 0 0\n0 0 0 0 0 0\n! copied so far\n\n"
        << "File ends inside the point that starts in line 5";
    QTest::newRow("3 ports, cut inside the first point") << 3u << "# GHZ\n1 0 0 0 0 0 0\n"
                                                         << "File ends inside the point that starts in line 2";
    // Four pairs, then one, are the first row of five. The point is unfinished although the row is
    // complete.
    QTest::newRow("5 ports, cut inside a row") << 5u << "# GHZ\n1" + QString(" 0").repeated(8) + "\n0 0\n"
                                               << "File ends inside the point that starts in line 2";
    QTest::newRow("2 ports on two lines, cut") << 2u << "# GHZ\n1 0 0 0 0\n0 0 0 0\n2 0 0 0 0\n"
                                               << "File ends inside the point that starts in line 4";

    // Noise parameters end the network data of a 2-port file.
    const QString network = "# GHZ\n1 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0\n";
    QTest::newRow("short noise line") << 2u << network + "1 1.5 0.3 20 0.4\n2 1.5 0.3 20\n"
                                      << "Missing number in line 5";
    QTest::newRow("nan in the noise block") << 2u << network + "1 1.5 0.3 20 0.4\n2 1.5 nan 20 0.4\n"
                                            << "Invalid number in line 5";
    // Once the noise block has begun there is no way back to network data, even at a higher
    // frequency.
    QTest::newRow("network data after noise") << 2u << network + "1 1.5 0.3 20 0.4\n3 0 0 0 0 0 0 0 0\n"
                                              << "Too many numbers in line 5";
    // The same five numbers at frequency 3, above the last point, are read as the next point,
    // which then lacks two pairs. The frequency is what separates the two kinds.
    QTest::newRow("five numbers above the last point") << 2u << network + "3 1.5 0.3 20 0.4\n"
                                                       << "Missing number in line 4";
    // With no point before it, the line can't be noise. It is taken as a frequency and two pairs,
    // the first half of a point on two lines, and the second half never comes.
    QTest::newRow("five numbers first: half a point") << 2u << "# GHZ\n1 1.5 0.3 20 0.4\n"
                                                      << "File ends inside the point that starts in line 2";
    // Noise parameters are known only for 2 ports. Here the line is a point's first row with two
    // pairs where three are due.
    QTest::newRow("noise data in a 3-port file") << 3u << "# GHZ\n" + rows + "1 1.5 0.3 20 0.4\n"
                                                 << "Missing number in line 5";
}

void TestTouchstone::malformed()
{
    QFETCH(unsigned int, ports);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // The port count is in the file name, from which fromFile() takes it. The in-memory reads
    // below get it as a parameter.
    const QString name = dir.filePath(QString("bad.s%1p").arg(ports));
    writeFile(name, text.toUtf8());
    try {
        Touchstone::fromFile(name.toStdString());
        QFAIL("malformed file accepted");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), error);
    }
    // the same line named from memory and with every line end
    if (!text.contains('\r')) {
        for (const char *lineEnd : {"\n", "\r", "\r\n"}) {
            // Each error must come out with the same line number in every form. Texts that already
            // hold a CR are left out, because turning their line ends round would change what they
            // test.
            QCOMPARE(QString::fromStdString(agreedOutcome(withLineEnds(text.toStdString(), lineEnd), ports)), error);
        }
    }
}

void TestTouchstone::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ports"); // 0: "Invalid filename extension", -1: "Unable to open file"

    // The port count is the digit between s and p right after the last dot. What follows the p is
    // ignored, capitals are not accepted, and neither is 0.
    QTest::newRow("s1p") << "data.s1p" << 1;
    QTest::newRow("s9p") << "data.s9p" << 9;
    QTest::newRow("characters after p") << "data.s2px" << 2;
    QTest::newRow("upper case") << "data.S2P" << 0;
    QTest::newRow("s0p") << "data.s0p" << 0;
    QTest::newRow("short extension") << "data.s2" << 0;
    QTest::newRow("one character") << "data.s" << 0;
    QTest::newRow("dot last") << "data." << 0;
    // Without a dot the name itself is looked at from its start: s3pdata begins with s3p and
    // counts as 3 ports.
    QTest::newRow("no dot, reads first characters") << "s3pdata" << 3;
    QTest::newRow("no dot, short") << "s3" << 0;
    QTest::newRow("no dot, no match") << "abc" << 0;
    // The dot belongs to the folder, so the file's own name decides, and "measurement" doesn't
    // begin with a port count.
    QTest::newRow("dotted folder, no extension") << "run.s2p/measurement" << 0;
    QTest::newRow("dotted folder, no dot in the name") << "run.s2p/s1pdata" << 1;
    // A row without a name stands for missing.s2p, whose extension is good, so the read gets as
    // far as opening the file.
    QTest::newRow("missing file") << "" << -1;
}

void TestTouchstone::fileNames()
{
    QFETCH(QString, name);
    QFETCH(int, ports);
    QTemporaryDir dir;
    QString path = dir.filePath(name.isEmpty() ? "missing.s2p" : name);
    if (!name.isEmpty()) {
        QDir().mkpath(QFileInfo(path).path());
        // An option line alone is a valid file without points, so the only thing that can fail is
        // the name.
        writeFile(path, "# GHZ\n");
    }
    // the name without a dot is looked at as given: run it from the folder
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // From here the name is relative and carries no temporary folder in front, whose own
    // characters might hold a dot.
    if (!name.isEmpty()) {
        path = name;
    }
    QString error;
    unsigned int read = 0;
    try {
        read = Touchstone::fromFile(path.toStdString()).ports();
    } catch (const std::runtime_error &e) {
        error = e.what();
    }
    // Set back before the comparisons, which return at once when they fail and would leave later
    // tests in a folder that is deleted.
    QDir::setCurrent(old);
    if (ports > 0) {
        QCOMPARE(error, QString());
        QCOMPARE(read, unsigned(ports));
    } else {
        QCOMPARE(error, QString(ports == 0 ? "Invalid filename extension" : "Unable to open file"));
    }
}

void TestTouchstone::realWorldFile()
{
    auto t = Touchstone::fromFile(IXO_TEST_DATA_DIR "/ts_realworld.s2p");
    QCOMPARE(t.ports(), 2u);
    QCOMPARE(t.points(), 3u);
    QCOMPARE(t.point(0).frequency, 100e6);
    QCOMPARE(t.point(1).frequency, 150e6);
    QCOMPARE(t.point(2).frequency, 200e6);
    // The first and the last point hold the same four values. The one between is checked by its
    // S12 alone, below.
    for (int i : {0, 2}) {
        const auto S = t.point(i).S;
        QVERIFY(std::abs(S[0] - C(0, -0.5)) < 1e-12);                   // S11 0.5 at -90
        QVERIFY(std::abs(S[1] - std::polar(0.125, -M_PI / 4)) < 1e-12); // S12 from the fourth pair
        QVERIFY(std::abs(S[2] - std::polar(0.25, M_PI / 4)) < 1e-12);   // S21 from the second pair
        QVERIFY(std::abs(S[3] - C(-0.75, 0)) < 1e-12);                  // S22 0.75 at 180
    }
    QCOMPARE(t.point(1).S[1], C(0.3, 0));
}

void TestTouchstone::multiLinePoints()
{
    auto t = Touchstone::fromFile(IXO_TEST_DATA_DIR "/ts_threeport.s3p");
    QCOMPARE(t.points(), 2u);
    for (int i = 0; i < 2; i++) {
        const auto p = t.point(i);
        QCOMPARE(p.frequency, (i + 1) * 1e9);
        for (int row = 0; row < 3; row++) {
            for (int col = 0; col < 3; col++) {
                // Real and imaginary part both tell the position: for the first point, row 2 and
                // column 3 give 0.23 + 0.06j. A reader that swapped rows and columns would find
                // 0.32 there.
                const C expected(i + (row + 1) * 0.1 + (col + 1) * 0.01, i + (row * 3 + col + 1) * 0.01);
                QVERIFY(std::abs(p.S[row * 3 + col] - expected) < 1e-12);
            }
        }
    }

    // 5 ports: each row on two lines, comments between and after, the rest
    // of the line that completes a point ignored
    std::string text = "# HZ S RI R 50\n";
    // Each row is broken after four pairs by a comment and a line end, and the fifth pair stands
    // on a line of its own. The value is its index plus j times the frequency.
    for (int f = 1; f <= 3; f++) {
        text += std::to_string(f);
        for (int row = 0; row < 5; row++) {
            for (int col = 0; col < 5; col++) {
                text += " " + std::to_string(row * 5 + col) + " " + std::to_string(f);
                if (col == 3) {
                    text += " ! four pairs\n";
                }
            }
            // Row 4 completes the point, so the two numbers and the word after it must be passed
            // over. The earlier rows end in a comment line, which must not count as a line of the
            // point.
            text += row == 4 ? " 99 99 x ! ignored\n" : "\n! between rows\n";
        }
    }
    auto five = parse(text, 5);
    QCOMPARE(five.points(), 3u);
    for (int f = 1; f <= 3; f++) {
        const auto p = five.point(f - 1);
        QCOMPARE(p.frequency, double(f));
        for (int k = 0; k < 25; k++) {
            QCOMPARE(p.S[k], C(k, f));
        }
    }
}

void TestTouchstone::pointLayouts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<double>>("frequencies");
    QTest::addColumn<std::vector<C>>("values"); // row-major, point after point

    // Keeps the expected values close to the files: a magnitude of 0.5 at 90 degrees is 0.5 * j,
    // at -90 degrees -0.5 * j.
    const C j(0, 1);
    QTest::newRow("3 ports, a point a line, MA")
        << "ts_oneline.s3p" << QList<double>{100e6, 200e6}
        << std::vector<C>{0.11,    0.12 * j, -0.13,      -0.21 * j, 0.22, 0.23 * j, -0.31, -0.32 * j, 0.33, // 100 MHz
                          0.5 * j, 0.25,     -0.125 * j, -1.0,      0.75, 0.5 * j,  0.25,  -0.125,    -0.0625 * j};
    std::vector<C> four{1.0,   0.1 * j, -0.01, -0.1 * j, 0.1 * j,  -1.0, 0.01, 0.1, // 1 GHz
                        -0.01, 0.01,    -j,    -0.1,     -0.1 * j, 0.1,  -0.1, j};
    // In a 4 x 4 matrix kept by rows the diagonal has the indices 0, 5, 10 and 15, the multiples
    // of 5.
    for (int k = 0; k < 16; k++) {
        four.push_back(k % 5 == 0 ? C(-1.0) : 0.01 * j); // 2 GHz: -1 on the diagonal
    }
    QTest::newRow("4 ports, a point a line, DB") << "ts_oneline.s4p" << QList<double>{1e9, 2e9} << four;
    // The values are listed by rows, as a point keeps them, not as they stand in the file: there
    // S21, here 0.3 + 0.4j, comes before S12, 0.5 + 0.6j.
    QTest::newRow("2 ports, S11 S21 then S12 S22, RI")
        << "ts_wrapped.s2p" << QList<double>{1e9, 2e9}
        << std::vector<C>{C(0.1, 0.2), C(0.5, 0.6),  C(0.3, 0.4), C(0.7, 0.8), // S11 S12 S21 S22
                          C(-0.1, 0),  C(0.25, 0.5), C(0, -0.3),  C(-0.75, 1)};
    std::vector<C> wrapped;
    // The pairs run on past the end of a row, so the nine values are simply numbered: k - jk in
    // the first point, 0.1 k in the second.
    for (int k = 1; k <= 9; k++) {
        wrapped.push_back(C(k, -k));
    }
    for (int k = 1; k <= 9; k++) {
        wrapped.push_back(C(0.1 * k, 0));
    }
    QTest::newRow("3 ports, 4 pairs a line across rows, RI")
        << "ts_wrapped.s3p" << QList<double>{1000, 2000} << wrapped;

    // Noise parameters after the network data are not kept.
    const double r3 = std::sqrt(3.0);
    QTest::newRow("2 ports, then noise parameters, MA") << "ts_noise.s2p" << QList<double>{100e6, 200e6}
                                                        << std::vector<C>{-0.5 * j,
                                                                          C(0.01 / M_SQRT2, 0.01 / M_SQRT2),
                                                                          C(-2.0),
                                                                          C(0.25), // S11 S12 S21 S22
                                                                          C(-0.2, -0.2 * r3),
                                                                          C(0.01 * r3, 0.01),
                                                                          1.5 * j,
                                                                          -0.2 * j};
    // The point at 1 GHz comes first here although the files list the higher frequency first,
    // since a set is kept in ascending order.
    const std::vector<C> descending{C(-0.1),     C(0.25, 0.5), C(0, -0.3),  C(-0.75, 1), // 1 GHz
                                    C(0.1, 0.2), C(0.5, 0.6),  C(0.3, 0.4), C(0.7, 0.8)};
    QTest::newRow("2 ports on two lines, descending, then noise parameters")
        << "ts_noise_wrapped.s2p" << QList<double>{1e9, 2e9} << descending;
    QTest::newRow("2 ports on two lines, then a single line of noise parameters")
        << "ts_noise_single.s2p" << QList<double>{1e9, 2e9} << descending;
}

void TestTouchstone::pointLayouts()
{
    QFETCH(QString, file);
    QFETCH(QList<double>, frequencies);
    QFETCH(std::vector<C>, values);
    // Only a set to assign to, so that t outlives the try block; a failed read ends the test with
    // the reader's message.
    Touchstone t(0);
    try {
        t = Touchstone::fromFile(QString(IXO_TEST_DATA_DIR "/%1").arg(file).toStdString());
    } catch (const std::runtime_error &e) {
        QFAIL(e.what());
    }
    const unsigned int n = t.ports();
    // The port count a read gives and the one the file's name gives must be the same.
    QCOMPARE(n, Touchstone::portsFromFilename(file.toStdString()));
    // streamed and from memory, with every line end
    const std::string expected = fullOutcome([&]() { return t; });
    const std::string lf = readAll(QString(IXO_TEST_DATA_DIR "/%1").arg(file));
    for (const char *lineEnd : {"\n", "\r", "\r\n"}) {
        // The file's text with each of the three line ends must give the same set as fromFile()
        // did, down to the last digit, both streamed and from memory.
        QCOMPARE(agreedOutcome(withLineEnds(lf, lineEnd), n), expected);
    }
    QCOMPARE(t.points(), unsigned(frequencies.size()));
    for (int i = 0; i < frequencies.size(); i++) {
        const auto p = t.point(i);
        QCOMPARE(p.frequency, frequencies[i]);
        for (unsigned int k = 0; k < n * n; k++) {
            // Points follow one another in one list. For 3 ports, S21 of the second point has k =
            // 3 and stands at 1 * 9 + 3 = 12.
            const C expected = values[i * n * n + k];
            QVERIFY2(std::abs(p.S[k] - expected) < 1e-12, qPrintable(QString("point %1 S%2%3 is %4%5%6j")
                                                                         .arg(i)
                                                                         .arg(k / n + 1)
                                                                         .arg(k % n + 1)
                                                                         .arg(p.S[k].real())
                                                                         .arg(p.S[k].imag() < 0 ? "" : "+")
                                                                         .arg(p.S[k].imag())));
        }
    }
}

void TestTouchstone::streamReadsLikeText()
{
    // Several pieces of a streamed read, with lines of every length across
    // their borders, comments and blank lines between.
    std::ostringstream out;
    randomSet(4, 400, 7).toStream(out, Touchstone::Unit::MHz, Touchstone::Format::RealImaginary);
    std::mt19937 gen(3);
    std::string text;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        text += line + "\n";
        // About one line in four gets an indented comment of random length and a blank line after
        // it, which moves the following lines to other places relative to the borders of the
        // pieces.
        if (gen() % 4 == 0) {
            text += std::string(gen() % 300, ' ') + "! " + std::string(gen() % 3000, 'c') + "\n\n";
        }
    }
    // Makes sure that the text covers more than four pieces of 64 KiB. With less, a streamed read
    // might not cross a border at all.
    QVERIFY(text.size() > 4 * (1 << 16));
    const auto fromText = Touchstone::fromText(text.data(), text.size(), 4);
    const auto streamed = parse(text, 4);
    QCOMPARE(streamed.points(), 400u);
    QCOMPARE(fromText.points(), 400u);
    for (int i = 0; i < 400; i++) {
        // Compared exactly: both ways have to turn the same characters into the same double.
        QCOMPARE(streamed.point(i).frequency, fromText.point(i).frequency);
        QCOMPARE(streamed.point(i).S, fromText.point(i).S);
    }
    // and an error deep in the stream names the same line
    const std::string broken = text + "1e3 0 0\n";
    const std::string fromTextError = outcome([&]() { return Touchstone::fromText(broken.data(), broken.size(), 4); });
    const auto lineCount = std::count(broken.begin(), broken.end(), '\n');
    QCOMPARE(QString::fromStdString(fromTextError), QString("Missing number in line %1").arg(lineCount));
    QCOMPARE(outcome([&]() { return parse(broken, 4); }), fromTextError);
}

void TestTouchstone::longLines_data()
{
    QTest::addColumn<QByteArray>("line"); // the second line, after "# HZ"
    QTest::addColumn<QString>("result");

    const QByteArray point = "1 0.5 0";
    // The blanks fill the line up so that it has exactly 1048576 characters with the point. The
    // next row has one more and is refused, which fixes the limit to the character.
    QTest::newRow("longest line") << QByteArray(maxLineLength - point.size(), ' ') + point << "1 points";
    QTest::newRow("one character more") << QByteArray(maxLineLength + 1 - point.size(), ' ') + point
                                        << "Too many characters in line 2";
    // One number with more than a million digits, whose leading zeros don't change it: it reads as
    // 1.
    QTest::newRow("long leading zeros") << QByteArray(maxLineLength - point.size(), '0') + point << "1 points";
    QTest::newRow("digits without end") << QByteArray(3 * maxLineLength, '7') << "Too many characters in line 2";
    // Characters of a comment don't count towards the limit, however many there are.
    QTest::newRow("long comment") << point + " !" + QByteArray(3 * maxLineLength, 'c') << "1 points";
    // Exactly as many characters as allowed, then the comment sign. The reader has to look one
    // character past the limit before it may refuse the line.
    QTest::newRow("comment just past the limit")
        << QByteArray(maxLineLength - point.size(), ' ') + point + "!" + QByteArray(maxLineLength, '!') << "1 points";
    // A comment doesn't save a line whose text before it is already one character too long.
    QTest::newRow("comment one past the limit") << QByteArray(maxLineLength + 1 - point.size(), ' ') + point + "!"
                                                << "Too many characters in line 2";
}

void TestTouchstone::longLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, result);
    // the same from memory and streamed, with the long line last or followed
    // by another, with every line end
    for (const QByteArray &after : {QByteArray(), QByteArray("\n2 0.5 0\n")}) {
        // With CR LF the end of the line is two characters, and neither may count towards the
        // limit.
        for (const char *lineEnd : {"\n", "\r", "\r\n"}) {
            const std::string text = withLineEnds(("# HZ\n" + line + after).toStdString(), lineEnd);
            const std::string fromText = outcome([&]() { return Touchstone::fromText(text.data(), text.size(), 1); });
            const std::string streamed = outcome([&]() { return parse(text, 1); });
            QString expected = result;
            if (!after.isEmpty() && result == "1 points") {
                expected = "2 points";
            }
            QCOMPARE(QString::fromStdString(fromText), expected);
            QCOMPARE(QString::fromStdString(streamed), expected);
        }
    }
}

void TestTouchstone::memoryHoldsPointsNotText()
{
#ifdef IXO_ASAN
    QSKIP("the address sanitizer maps more than the limit allows");
#endif
    // Far more text than the memory allowed: 512 MiB of a point and a comment
    // a line, each point at the same frequency as the last, and a line of
    // digits without end.
    const uint64_t limit = 48 << 20;
    const std::string head = "# HZ S RI R 50\n";
    const std::string line = "1 0.5 0 ! " + std::string(4080, 'c') + "\n";
    // Rounded down to whole lines, so the last one is complete. A line has 10 + 4080 + 1 = 4091
    // bytes, which gives 131232 points.
    const uint64_t size = head.size() + (uint64_t(512) << 20) / line.size() * line.size();
    auto points = inChild([&]() { return readRepeating(head, line, size, 1); }, limit, 120);
    QVERIFY2(points.finished, "no answer in time");
    QVERIFY2(points.exited, "the reader ended without an answer");
    QCOMPARE(QString::fromStdString(points.answer), QString("%1 points").arg((size - head.size()) / line.size()));

    // 1 GiB of a single digit, with no line end after the head. The reader has to stop at the
    // limit for a line and not collect the digits until memory runs out.
    auto digits = inChild([&]() { return readRepeating(head, "7", uint64_t(1) << 30, 1); }, limit, 60);
    QVERIFY2(digits.finished, "no answer in time");
    QVERIFY2(digits.exited, "the reader ended without an answer");
    QCOMPARE(QString::fromStdString(digits.answer), QString("Too many characters in line 2"));
}

void TestTouchstone::outOfMemoryIsReported()
{
#ifdef IXO_ASAN
    QSKIP("the address sanitizer maps more than the limit allows");
#endif
#ifdef IXO_TSAN
    QSKIP("the thread sanitizer's allocator aborts under the memory limit instead of failing");
#endif
    // Three million points need far more than the memory allowed.
    QTemporaryDir dir;
    const QString name = dir.filePath("huge.s1p");
    {
        // In a block of its own, so that the file is flushed and closed before the child reads it.
        std::ofstream file(name.toStdString(), std::ios::binary);
        file << "# HZ S RI R 50\n";
        // Built once and written 3000 times: 3000 * 1000 lines of 6 bytes make a file of about 18
        // MB.
        const std::string block = [] {
            std::string b;
            for (int i = 0; i < 1000; i++) {
                b += "0 0 0\n";
            }
            return b;
        }();
        for (int i = 0; i < 3000; i++) {
            file << block;
        }
    }
    // 64 MiB for three million points is 22 bytes each, while the frequency and one complex value
    // alone take 8 + 16 = 24. The failed allocation must come back as the reader's own error; a
    // std::bad_alloc that got through would end the child without an answer.
    auto result = inChild([&]() { return fromFileAnswer(name); }, 64 << 20, 120);
    QVERIFY2(result.finished, "no answer in time");
    QVERIFY2(result.exited, "the reader ended without an answer");
    QCOMPARE(QString::fromStdString(result.answer), QString("Not enough memory to read the file"));
    // without the limit it reads
    QCOMPARE(fromFileAnswer(name), std::string("3000000 points"));
}

void TestTouchstone::onlyRegularFiles()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.s2p");
    // The pipe has a valid extension, so the reader gets past the name and has to notice what kind
    // of file it is.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A reader blocked on the pipe would wait for a writer for ever.
    auto result = inChild([&]() { return fromFileAnswer(fifo); }, 0, 20);
    QVERIFY2(result.finished, "the reader blocked on a named pipe");
    QVERIFY(result.exited);
    QCOMPARE(QString::fromStdString(result.answer), QString("Unable to open file: not a regular file"));
    // A writer would wait for a reader for ever.
    auto written = inChild(
        [&]() {
            try {
                // A set without points is enough, since the writer should refuse the target before
                // any data matters. The name already has the right extension, so it is used as it
                // is.
                Touchstone(2).toFile(QFile::encodeName(fifo).toStdString(), Touchstone::Unit::GHz,
                                     Touchstone::Format::RealImaginary);
                return std::string("written");
            } catch (const std::runtime_error &e) {
                return std::string(e.what());
            }
        },
        0, 20);
    QVERIFY2(written.finished, "the writer blocked on a named pipe");
    QCOMPARE(QString::fromStdString(written.answer), "Unable to create file " + fifo + ": not a regular file");

    // A folder gets the plain message, without the words about a regular file that a pipe gets.
    QDir(dir.path()).mkdir("folder.s2p");
    QCOMPARE(fromFileAnswer(dir.filePath("folder.s2p")), std::string("Unable to open file"));
}

void TestTouchstone::lineEndsReadAlike()
{
    // Holds what could be counted wrongly: a comment first, an empty line, a line of blanks and a
    // tab, and a comment after data.
    const std::string lf =
        "! header\n# MHZ S MA R 50\n1 0.5 10 0.1 20 0.2 30 0.3 40\n\n  \t\n2 0.4 1 0.1 2 0.2 3 0.3 4 ! c\n";
    const std::string expected = agreedOutcome(lf, 2);
    // Shows that the text reads well. Without this check, the comparisons would also pass if every
    // form failed with the same error.
    QCOMPARE(parse(lf, 2).points(), 2u);
    QCOMPARE(agreedOutcome(withLineEnds(lf, "\r\n"), 2), expected);
    QCOMPARE(agreedOutcome(withLineEnds(lf, "\r"), 2), expected);
    // all three in one file
    QCOMPARE(agreedOutcome("! header\r# MHZ S MA R 50\r\n1 0.5 10 0.1 20 0.2 30 0.3 40\n\r\n  \t\r"
                           "2 0.4 1 0.1 2 0.2 3 0.3 4 ! c",
                           2),
             expected);

    // A CR LF split between two pieces of the streamed read is one line end.
    const size_t piece = 1 << 16;
    for (size_t crAt : {piece - 1, piece, piece + 1}) {
        // The comment is made so long that the CR is character crAt. For 65535 it is the last one
        // of the first 64 KiB and the LF the first of the next. The other two places put the CR
        // first and second after the border.
        const std::string text = "!" + std::string(crAt - 1, 'c') + "\r\n# HZ\r\n\r\n1 0.5\r\n";
        QCOMPARE(text[crAt], '\r');
        QCOMPARE(agreedOutcome(text, 1), std::string("Missing number in line 4"));
    }
}

void TestTouchstone::descendingFileIsSorted()
{
    std::string text = "# HZ\n";
    const int n = 20000;
    for (int i = n; i > 0; i--) {
        // Whole-number division puts two points at most frequencies: 19999 and 19998 both give
        // 9999. The ends stand alone: 20000 gives 10000 and 1 gives 0. So the order has to hold
        // with equal neighbours too.
        text += std::to_string(i / 2) + " " + std::to_string(i) + " 0\n";
    }
    auto t = parse(text, 1);
    QCOMPARE(t.points(), unsigned(n));
    for (int i = 1; i < n; i++) {
        QVERIFY(t.point(i - 1).frequency <= t.point(i).frequency);
    }
    QCOMPARE(t.minFreq(), 0.0);
    QCOMPARE(t.maxFreq(), double(n / 2));
}

void TestTouchstone::fileWithoutPoints()
{
    // Without data no option line is needed either, and the port count comes from the argument.
    auto empty = parse("! nothing but comments\n", 4);
    QCOMPARE(empty.ports(), 4u);
    QCOMPARE(empty.points(), 0u);
    auto onlyOptions = parse("# GHZ S RI R 50\n", 2);
    QCOMPARE(onlyOptions.points(), 0u);
}

void TestTouchstone::cLocale()
{
    QTemporaryDir dir;
    // The helper gets the folder, in which it may set up a locale. Where none is to be had, the
    // test is skipped.
    if (!setCommaLocale(dir)) {
        QSKIP("no locale with a decimal comma can be set up");
    }
    Touchstone t(1);
    t.AddDatapoint(Touchstone::Datapoint{1.5e9, {C(0.25, -0.5)}});
    t.toFile(dir.filePath("loc").toStdString(), Touchstone::Unit::GHz, Touchstone::Format::RealImaginary);
    // Writing and reading both happen while the comma locale is in force. The text is kept first,
    // because a writer and a reader that both used commas would still agree with each other.
    const std::string text = readAll(dir.filePath("loc.s1p"));
    Touchstone back = Touchstone::fromFile(dir.filePath("loc.s1p").toStdString());
    // Set back before the comparisons, since a failing one returns at once and would leave the
    // comma locale to the tests after it.
    std::setlocale(LC_NUMERIC, "C");
    QCOMPARE(text, std::string("# GHZ S RI R 50\n1.500000000000 0.250000000000 -0.500000000000\n"));
    QCOMPARE(back.point(0).frequency, 1.5e9);
    QCOMPARE(back.point(0).S[0], C(0.25, -0.5));
}

// No application object is made: the reader and the writer need neither an event loop nor widgets.
QTEST_APPLESS_MAIN(TestTouchstone)
#include "tst_touchstone.moc"
