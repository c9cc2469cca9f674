#include "regularfile.h"

#include <cerrno>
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
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        ssize_t n;
        do {
            n = ::read(fd, data.data(), data.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            // Reported by the stream as badbit.
            throw std::ios_base::failure("read error");
        }
        if (n == 0) {
            return traits_type::eof();
        }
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
    const int flags = ::fcntl(d, F_GETFL);
    if (flags >= 0) {
        ::fcntl(d, F_SETFL, flags & ~O_NONBLOCK);
    }
    fd = d;
    fileSize = uint64_t(st.st_size);
}

RegularFile::~RegularFile()
{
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
        if (fd < 0) {
            in->setstate(std::ios::failbit);
        }
    }
    return *in;
}

bool RegularFile::blocksWriter(const std::string &filename)
{
    struct stat st;
    return ::stat(filename.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}
