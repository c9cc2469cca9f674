/*
 * Puts standard streams over two kinds of file access: reading through a bare descriptor and
 * writing through a QSaveFile. Each class has its own streambuf with a 64 KiB block (1 << 16),
 * which spares a system call per character. The reader settles in its constructor whether the path
 * is usable and keeps the reason for a refusal; its stream is built on first use. The writer's
 * commit() runs flush() before the rename and then drops the stream, so one object serves one
 * commit.
 */
#include "regularfile.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class RegularFile::Buffer : public std::streambuf
{
public:
    explicit Buffer(int fd) : fd(fd), data(1 << 16) {}

protected:
    int_type underflow() override
    {
        // Characters still waiting are returned without a read, as refilling here would lose them.
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        ssize_t n;
        do {
            // A signal can interrupt read() before any byte arrives; that is no failure, so it is
            // tried again.
            n = ::read(fd, data.data(), data.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            // Reported by the stream as badbit.
            throw std::ios_base::failure("read error");
        }
        if (n == 0) {
            return traits_type::eof();
        }
        // A read may be short: the get area ends after the n bytes received, not at the end of the
        // block.
        setg(data.data(), data.data(), data.data() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd;
    std::vector<char> data;
};

RegularFile::RegularFile(const std::string &filename)
{
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int d = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (d < 0) {
        openErrno = errno;
        return;
    }
    struct stat st;
    if (::fstat(d, &st) != 0) {
        openErrno = errno;
        ::close(d);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        openErrno = EISDIR;
        ::close(d);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        notRegularFile = true;
        ::close(d);
        return;
    }
    // Non-blocking mode was needed for the open alone; the other status flags are kept.
    const int flags = ::fcntl(d, F_GETFL);
    if (flags >= 0) {
        ::fcntl(d, F_SETFL, flags & ~O_NONBLOCK);
    }
    fd = d;
    fileSize = uint64_t(st.st_size);
}

RegularFile::~RegularFile()
{
    // The stream points to the buffer and the buffer reads from the descriptor, so they go in this
    // order.
    in.reset();
    buffer.reset();
    if (fd >= 0) {
        ::close(fd);
    }
}

std::istream &RegularFile::stream()
{
    if (!in) {
        buffer = std::make_unique<Buffer>(fd);
        in = std::make_unique<std::istream>(buffer.get());
        // Without a descriptor the stream starts out failed, so extraction stops before read() is
        // tried on -1.
        if (fd < 0) {
            in->setstate(std::ios::failbit);
        }
    }
    return *in;
}

class ReplacingFile::Buffer : public std::streambuf
{
public:
    Buffer(QSaveFile &file, int &failure) : file(file), failure(failure), data(1 << 16)
    {
        setp(data.data(), data.data() + data.size());
    }

protected:
    int_type overflow(int_type c) override
    {
        // Emptying the block first makes room for c; an eof argument asks for the emptying alone.
        if (!writeOut()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return writeOut() ? 0 : -1; }

private:
    bool writeOut()
    {
        const qint64 n = pptr() - pbase();
        // Cleared so that a short write that sets no errno is recorded as 0, not as some older
        // error.
        errno = 0;
        if (n > 0 && file.write(pbase(), n) != n) {
            failure = errno;
            return false;
        }
        setp(data.data(), data.data() + data.size());
        return true;
    }

    QSaveFile &file;
    int &failure;
    std::vector<char> data;
};

ReplacingFile::ReplacingFile(const std::string &filename)
{
    // A path that stat() cannot resolve passes this check, since the file may simply not exist
    // yet.
    struct stat st;
    // stat follows a link: the file written is the one it points to.
    if (::stat(filename.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
        return;
    }
    auto f = std::make_unique<QSaveFile>(QFile::decodeName(filename.c_str()));
    if (!f->open(QIODevice::WriteOnly)) {
        error = f->errorString().toStdString();
        return;
    }
    file = std::move(f);
    buffer = std::make_unique<Buffer>(*file, writeErrno);
    out = std::make_unique<std::ostream>(buffer.get());
}

// The temporary file goes with the QSaveFile unless it was committed.
ReplacingFile::~ReplacingFile() = default;

bool ReplacingFile::isOpen() const
{
    return file != nullptr;
}

std::ostream &ReplacingFile::stream()
{
    if (!out) {
        // Nothing to write into: every write fails.
        out = std::make_unique<std::ostream>(nullptr);
    }
    return *out;
}

bool ReplacingFile::flush()
{
    // True after a failed open and after a finished commit(); error keeps what it held.
    if (!file) {
        return false;
    }
    errno = 0;
    out->flush();
    // The errno saved at the failing write comes first, since later calls may have changed the
    // current one.
    if (!*out || !file->flush()) {
        // Qt names no reason for a write cut short, as by a file-size limit.
        const int e = writeErrno ? writeErrno : errno;
        error = e ? std::string(std::strerror(e)) : file->errorString().toStdString();
        return false;
    }
    // So that the rename of commit() is all that is left to fail.
    if (::fsync(file->handle()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool ReplacingFile::commit()
{
    if (!flush()) {
        return false;
    }
    const bool committed = file->commit();
    if (!committed) {
        error = file->errorString().toStdString();
    }
    // Reverse order of construction, as the buffer holds a reference to *file. From here on
    // isOpen() is false.
    out.reset();
    buffer.reset();
    file.reset();
    return committed;
}

std::string ReplacingFile::errorString() const
{
    return error.empty() ? std::string("unknown error") : error;
}
